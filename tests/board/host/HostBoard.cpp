/*
 * Emulates the board for a sketch on the PC: a clock that moves only when told to, a table of pin
 * levels and a serial port on a file descriptor. It all sits in one Board, which the sketch
 * reaches through the Arduino calls and the test through hostBoard. The functions they call take
 * its mutex before touching it, so the two sides may run in different threads. Serial bytes in
 * both directions also pass through note(), which cuts them into time-stamped lines for the test.
 */
#include "HostBoard.h"

#include "Arduino.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

struct Board {
    std::mutex mutex;
    unsigned long now = 0;
    int fd = -1;
    unsigned long rate = 0;
    std::map<int, int> pins;
    int peeked = -1;
    std::vector<hostBoard::Line> received;
    std::vector<hostBoard::Line> sent;
    std::string receiving;
    std::string sending;
};

Board& board()
{
    // Built at the first call, so a global object whose constructor already uses the clock or the
    // serial port finds it ready.
    static Board instance;
    return instance;
}

void note(std::string& partial, std::vector<hostBoard::Line>& lines, uint8_t byte, unsigned long now)
{
    // Only a carriage return ends a line. A line feed is kept as text, so "A\r\nB\r" gives "A" and
    // then "\nB".
    if (byte == '\r') {
        lines.push_back({now, partial});
        partial.clear();
    } else {
        partial += static_cast<char>(byte);
    }
}

// The caller must hold the mutex: it is not recursive, so locking it here again would deadlock. A
// byte is noted when it leaves the descriptor, so one that was peeked first is not noted again
// when taken.
int readByte()
{
    Board& b = board();
    if (b.peeked >= 0) {
        const int byte = b.peeked;
        b.peeked = -1;
        return byte;
    }
    if (b.fd < 0)
        return -1;
    unsigned char byte = 0;
    if (::read(b.fd, &byte, 1) != 1)
        return -1;
    note(b.receiving, b.received, byte, b.now);
    return byte;
}

}

HardwareSerial Serial;

namespace hostBoard {

void setMillis(unsigned long now)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    board().now = now;
}

void attachSerial(int fd)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    board().fd = fd;
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

unsigned long serialRate()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    return board().rate;
}

void setPin(int pin, int level)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    board().pins[pin] = level;
}

int pinLevel(int pin)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    const auto found = board().pins.find(pin);
    return found == board().pins.end() ? HIGH : found->second;
}

std::vector<Line> received()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    return board().received;
}

std::vector<Line> sent()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    return board().sent;
}

void clearLines()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    // A line still in progress is kept, so it turns up whole after its carriage return.
    board().received.clear();
    board().sent.clear();
}

}

unsigned long millis()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    return board().now;
}

void delay(unsigned long ms)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    board().now += ms;
}

void yield()
{
}

void pinMode(uint8_t, uint8_t)
{
}

int digitalRead(uint8_t pin)
{
    return hostBoard::pinLevel(pin);
}

void digitalWrite(uint8_t pin, uint8_t level)
{
    hostBoard::setPin(pin, level);
}

size_t Print::write(const uint8_t* bytes, size_t length)
{
    size_t written = 0;
    for (size_t at = 0; at < length; ++at)
        written += write(bytes[at]);
    return written;
}

size_t Print::print(unsigned long number, int base)
{
    char digits[sizeof(unsigned long) * 8 + 1];
    size_t count = 0;
    do {
        const unsigned long digit = number % static_cast<unsigned long>(base);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        number /= static_cast<unsigned long>(base);
    } while (number != 0);
    size_t written = 0;
    // The digits were stored lowest first: 42 lies as '2', '4' and goes out from the end.
    while (count != 0)
        written += write(static_cast<uint8_t>(digits[--count]));
    return written;
}

size_t Print::print(long number, int base)
{
    // Only decimal shows a sign; other bases print the two's complement bits. Subtracting from 0UL
    // gives the right magnitude even for the lowest long, which negating as a long would overflow.
    if (number >= 0 || base != DEC)
        return print(static_cast<unsigned long>(number), base);
    return write('-') + print(0UL - static_cast<unsigned long>(number), base);
}

void HardwareSerial::begin(unsigned long rate)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    board().rate = rate;
}

int HardwareSerial::available()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    if (board().peeked < 0)
        board().peeked = readByte();
    return board().peeked >= 0 ? 1 : 0;
}

int HardwareSerial::read()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    return readByte();
}

int HardwareSerial::peek()
{
    std::lock_guard<std::mutex> lock(board().mutex);
    if (board().peeked < 0)
        board().peeked = readByte();
    return board().peeked;
}

size_t HardwareSerial::write(uint8_t byte)
{
    return write(&byte, 1);
}

// Reports the full length even when there is no descriptor or it takes no more, so the sketch sees
// no short write; the sent record holds all the bytes either way.
size_t HardwareSerial::write(const uint8_t* bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(board().mutex);
    Board& b = board();
    for (size_t at = 0; at < length; ++at)
        note(b.sending, b.sent, bytes[at], b.now);
    if (b.fd < 0)
        return length;
    size_t written = 0;
    while (written < length) {
        const ssize_t result = ::write(b.fd, bytes + written, length - written);
        if (result > 0)
            written += static_cast<size_t>(result);
        else if (result < 0 && errno == EINTR)
            continue;
        else
            break;  // nobody reads: a UART's bytes go nowhere then too
    }
    return length;
}
