/*
 * Keeps the display's two memories as byte arrays, and an address that says where the next
 * character lands. Cursor calls point it into display memory, createChar() into glyph memory, and
 * write() goes wherever it points. The hostDisplay functions let the test read the last display
 * constructed, with empty, zero or false results while there is none.
 */
#include "LiquidCrystal.h"

#include "HostDisplay.h"

namespace {

const LiquidCrystal* lastDisplay = nullptr;

}

namespace hostDisplay {

bool exists()
{
    return lastDisplay != nullptr;
}

bool begun()
{
    return lastDisplay && lastDisplay->begun();
}

int columns()
{
    return lastDisplay ? lastDisplay->columns() : 0;
}

int rows()
{
    return lastDisplay ? lastDisplay->rows() : 0;
}

std::string row(int row)
{
    return lastDisplay ? lastDisplay->row(row) : std::string();
}

std::string glyph(int slot)
{
    return lastDisplay ? lastDisplay->glyph(slot) : std::string();
}

int strayWrites()
{
    return lastDisplay ? lastDisplay->strayWrites() : 0;
}

}

LiquidCrystal::LiquidCrystal(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t)
{
    lastDisplay = this;
    memset(memory_, ' ', sizeof memory_);
    memset(glyphs_, 0, sizeof glyphs_);
}

void LiquidCrystal::begin(uint8_t columns, uint8_t rows)
{
    columns_ = columns;
    rows_ = rows;
    begun_ = true;
    clear();
}

void LiquidCrystal::clear()
{
    memset(memory_, ' ', sizeof memory_);
    address_ = 0;
    inGlyphs_ = false;
}

void LiquidCrystal::home()
{
    address_ = 0;
    inGlyphs_ = false;
}

// With 20 columns the rows start at 0x00, 0x40, 0x14 and 0x54, so row 2 takes up where row 0 ends.
uint8_t LiquidCrystal::rowStart(int row) const
{
    const uint8_t starts[4] = {0x00, 0x40, static_cast<uint8_t>(columns_), static_cast<uint8_t>(0x40 + columns_)};
    return starts[row < 0 ? 0 : row > 3 ? 3 : row];
}

void LiquidCrystal::setCursor(uint8_t column, uint8_t row)
{
    if (row >= rows_)
        row = static_cast<uint8_t>(rows_ - 1);
    address_ = static_cast<uint8_t>((rowStart(row) + column) & 0x7F);
    inGlyphs_ = false;
}

void LiquidCrystal::createChar(uint8_t slot, uint8_t rows[])
{
    slot &= 7;
    for (int row = 0; row < 8; ++row)
        glyphs_[slot][row] = static_cast<char>(rows[row]);
    inGlyphs_ = true;
    // The address is left just past the pattern. After slot 7 it is 64, which write() wraps to
    // slot 0, row 0.
    glyphAddress_ = static_cast<uint8_t>((slot + 1) * 8);
}

size_t LiquidCrystal::write(uint8_t character)
{
    // Text sent now overwrites a glyph instead of showing, until setCursor(), home() or clear()
    // points back to display memory.
    if (inGlyphs_) {
        ++strayWrites_;
        glyphs_[(glyphAddress_ / 8) & 7][glyphAddress_ % 8] = static_cast<char>(character);
        glyphAddress_ = static_cast<uint8_t>((glyphAddress_ + 1) & 0x3F);
        return 1;
    }
    memory_[address_] = static_cast<char>(character);
    // Two lines of 40 characters: the first ends at 0x27, the second at 0x67.
    if (address_ == 0x27)
        address_ = 0x40;
    else if (address_ == 0x67)
        address_ = 0x00;
    else
        ++address_;
    return 1;
}

std::string LiquidCrystal::row(int row) const
{
    if (row < 0 || row >= rows_)
        return std::string();
    return std::string(memory_ + rowStart(row), static_cast<size_t>(columns_));
}
