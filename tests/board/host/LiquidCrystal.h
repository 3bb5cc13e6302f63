#ifndef TEVRANO_HOST_LIQUIDCRYSTAL_H
#define TEVRANO_HOST_LIQUIDCRYSTAL_H

// A stand-in for the Arduino LiquidCrystal library on the PC that records
// what an HD44780 would show: its display memory with the controller's own
// addressing (rows 3 and 4 of a 20x4 continue rows 1 and 2, a row written
// past its end runs on into another), its eight custom characters, and
// writes that went to the glyph memory after createChar() because the
// sketch set no cursor.

#include "Arduino.h"

#include <string>

class LiquidCrystal : public Print {
public:
    LiquidCrystal(uint8_t rs, uint8_t enable, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7);

    void begin(uint8_t columns, uint8_t rows);
    void clear();
    void home();
    void setCursor(uint8_t column, uint8_t row);
    void createChar(uint8_t slot, uint8_t rows[]);
    void display() { }
    void noDisplay() { }
    size_t write(uint8_t character) override;
    using Print::write;

    // What the display shows: one text a row, the characters' codes as
    // they are (0 to 7 the custom ones).
    std::string row(int row) const;
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    bool begun() const { return begun_; }
    // The pattern of a custom character, eight rows.
    std::string glyph(int slot) const { return std::string(glyphs_[slot & 7], 8); }
    // Characters written while the address pointed into the glyph memory.
    int strayWrites() const { return strayWrites_; }

private:
    uint8_t rowStart(int row) const;

    char memory_[0x80];
    char glyphs_[8][8];
    uint8_t address_ = 0;
    bool inGlyphs_ = false;
    uint8_t glyphAddress_ = 0;
    int columns_ = 16;
    int rows_ = 2;
    bool begun_ = false;
    int strayWrites_ = 0;
};

#endif
