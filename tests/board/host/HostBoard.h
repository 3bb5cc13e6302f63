#ifndef TEVRANO_HOST_BOARD_H
#define TEVRANO_HOST_BOARD_H

// The test's side of a sketch built for the PC: the board's clock, its pins
// and its serial line, and what went over the line.

#include <string>
#include <vector>

namespace hostBoard {

void setMillis(unsigned long now);
// The serial line: bytes are read from and written to this descriptor,
// which is made non-blocking. -1: a line with nothing on it.
void attachSerial(int fd);
unsigned long serialRate();
// A pin's level as the sketch reads it (HIGH unless set: a pull-up).
void setPin(int pin, int level);
int pinLevel(int pin);

// A line that went over the serial line, with the board's clock when its
// carriage return passed.
struct Line {
    unsigned long at;
    std::string text;
};
// What the board received and what it sent, line by line.
std::vector<Line> received();
std::vector<Line> sent();
void clearLines();

}

#endif
