#ifndef TEVRANO_EXTRAS_LIQUIDCRYSTAL_H
#define TEVRANO_EXTRAS_LIQUIDCRYSTAL_H

// A driver for an HD44780 text LCD on four data lines, with the interface of
// the Arduino IDE's LiquidCrystal library, for building the examples without
// the IDE: Debian packages the AVR core but not that library. A sketch built
// in the IDE gets the IDE's own; this one is not compiled there (extras/).
//
// Timing by the HD44780's data sheet, with delayMicroseconds() only, which
// counts cycles and so also runs on an emulated Uno.

#include <Arduino.h>

class LiquidCrystal : public Print {
public:
    LiquidCrystal(uint8_t rs, uint8_t enable, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7);

    void begin(uint8_t columns, uint8_t rows);
    void clear();
    void home();
    void setCursor(uint8_t column, uint8_t row);
    // Slot 0 to 7, eight rows of five pixels. Set the cursor afterwards: the
    // next characters would go to the glyph memory.
    void createChar(uint8_t slot, uint8_t rows[]);
    void display();
    void noDisplay();

    size_t write(uint8_t character) override;
    using Print::write;

private:
    void command(uint8_t value);
    void send(uint8_t value, bool data);
    void writeNibble(uint8_t value);
    void pulseEnable();

    uint8_t rs_;
    uint8_t enable_;
    uint8_t data_[4];
    uint8_t columns_;
    uint8_t rows_;
    uint8_t control_;
};

#endif
