#include "LiquidCrystal.h"

namespace {

enum : uint8_t {
    ClearDisplay = 0x01,
    ReturnHome = 0x02,
    EntryMode = 0x04,
    EntryIncrement = 0x02,
    DisplayControl = 0x08,
    DisplayOn = 0x04,
    FunctionSet = 0x20,
    TwoLines = 0x08,
    SetGlyphAddress = 0x40,
    SetTextAddress = 0x80,
};

}

LiquidCrystal::LiquidCrystal(uint8_t rs, uint8_t enable, uint8_t d4, uint8_t d5, uint8_t d6, uint8_t d7)
    : rs_(rs), enable_(enable), data_{d4, d5, d6, d7}, columns_(16), rows_(2), control_(DisplayControl | DisplayOn)
{
}

void LiquidCrystal::begin(uint8_t columns, uint8_t rows)
{
    columns_ = columns;
    rows_ = rows;
    pinMode(rs_, OUTPUT);
    pinMode(enable_, OUTPUT);
    for (uint8_t pin : data_)
        pinMode(pin, OUTPUT);
    digitalWrite(rs_, LOW);
    digitalWrite(enable_, LOW);

    // After power-up the controller needs 40 ms, then three times the 8-bit
    // function set, whatever mode it was left in, then the switch to 4 bits.
    delayMicroseconds(50000);
    writeNibble(0x03);
    delayMicroseconds(4500);
    writeNibble(0x03);
    delayMicroseconds(4500);
    writeNibble(0x03);
    delayMicroseconds(150);
    writeNibble(0x02);

    command(FunctionSet | (rows > 1 ? TwoLines : 0));
    command(control_);
    clear();
    command(EntryMode | EntryIncrement);
}

void LiquidCrystal::clear()
{
    command(ClearDisplay);
    delayMicroseconds(2000);
}

void LiquidCrystal::home()
{
    command(ReturnHome);
    delayMicroseconds(2000);
}

void LiquidCrystal::setCursor(uint8_t column, uint8_t row)
{
    // Rows 3 and 4 of a four-row display continue rows 1 and 2 in memory.
    const uint8_t offsets[4] = {0x00, 0x40, columns_, static_cast<uint8_t>(0x40 + columns_)};
    if (row >= rows_)
        row = static_cast<uint8_t>(rows_ - 1);
    if (row > 3)
        row = 3;
    command(static_cast<uint8_t>(SetTextAddress | (column + offsets[row])));
}

void LiquidCrystal::createChar(uint8_t slot, uint8_t rows[])
{
    command(static_cast<uint8_t>(SetGlyphAddress | ((slot & 0x07) << 3)));
    for (uint8_t row = 0; row < 8; ++row)
        send(rows[row], true);
}

void LiquidCrystal::display()
{
    control_ |= DisplayOn;
    command(control_);
}

void LiquidCrystal::noDisplay()
{
    control_ &= static_cast<uint8_t>(~DisplayOn);
    command(control_);
}

size_t LiquidCrystal::write(uint8_t character)
{
    send(character, true);
    return 1;
}

void LiquidCrystal::command(uint8_t value)
{
    send(value, false);
}

void LiquidCrystal::send(uint8_t value, bool data)
{
    digitalWrite(rs_, data ? HIGH : LOW);
    writeNibble(static_cast<uint8_t>(value >> 4));
    writeNibble(value);
}

void LiquidCrystal::writeNibble(uint8_t value)
{
    for (uint8_t bit = 0; bit < 4; ++bit)
        digitalWrite(data_[bit], (value >> bit) & 0x01 ? HIGH : LOW);
    pulseEnable();
}

void LiquidCrystal::pulseEnable()
{
    // The data are taken on the falling edge; a command takes 37 us.
    digitalWrite(enable_, HIGH);
    delayMicroseconds(1);
    digitalWrite(enable_, LOW);
    delayMicroseconds(50);
}
