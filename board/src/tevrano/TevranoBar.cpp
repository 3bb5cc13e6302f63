#include "TevranoBar.h"

#include <limits.h>

TevranoBar::TevranoBar(uint8_t width, long low, long high, Style style, uint8_t firstSlot)
    : width_(width),
      style_(style),
      firstSlot_(firstSlot < 1       ? 1
                     : firstSlot > 3 ? 3
                                     : firstSlot),
      low_(0),
      high_(0)
{
    setRange(low, high);
}

void TevranoBar::setRange(long low, long high)
{
    low_ = low;
    high_ = high;
}

uint16_t TevranoBar::stepCount() const
{
    return style_ == Blocks ? static_cast<uint16_t>(width_ * ColumnsPerCell) : width_;
}

uint16_t TevranoBar::steps(long value) const
{
    const uint16_t count = stepCount();
    if (high_ <= low_)
        return value >= high_ ? count : 0;
    if (value <= low_)
        return 0;
    if (value >= high_)
        return count;
    // In unsigned arithmetic, where high - low always fits; halved while the
    // product would not.
    unsigned long span = static_cast<unsigned long>(high_) - static_cast<unsigned long>(low_);
    unsigned long part = static_cast<unsigned long>(value) - static_cast<unsigned long>(low_);
    while (part > ULONG_MAX / count) {
        part >>= 1;
        span >>= 1;
    }
    const unsigned long product = part * count;
    unsigned long lit = product / span;
    const unsigned long rest = product % span;
    if (rest >= span - rest)
        ++lit;
    return lit > count ? count : static_cast<uint16_t>(lit);
}

void TevranoBar::render(long value, char* cells) const
{
    uint16_t lit = steps(value);
    for (uint8_t cell = 0; cell < width_; ++cell) {
        if (style_ == Plain) {
            cells[cell] = lit > cell ? static_cast<char>(PlainLit) : static_cast<char>(PlainUnlit);
            continue;
        }
        const uint8_t columns =
            lit >= ColumnsPerCell ? static_cast<uint8_t>(ColumnsPerCell) : static_cast<uint8_t>(lit);
        lit = static_cast<uint16_t>(lit - columns);
        cells[cell] = columns == 0 ? ' ' : static_cast<char>(firstSlot_ + columns - 1);
    }
    cells[width_] = '\0';
}

void TevranoBar::glyph(uint8_t columns, uint8_t rows[GlyphRows])
{
    if (columns > ColumnsPerCell)
        columns = ColumnsPerCell;
    // The leftmost pixel is the highest of the five bits.
    const uint8_t pattern = static_cast<uint8_t>((0x1F << (ColumnsPerCell - columns)) & 0x1F);
    for (uint8_t row = 0; row < GlyphRows; ++row)
        rows[row] = row == GlyphRows - 1 ? 0 : pattern;
}
