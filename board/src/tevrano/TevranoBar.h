#ifndef TEVRANO_BAR_H
#define TEVRANO_BAR_H

#include <stddef.h>
#include <stdint.h>

// A bar for a value in a range, drawn in `width` character cells.
//
// Blocks (for an HD44780 LCD): each cell has five columns of pixels, so a bar
// of 10 cells has 50 steps. It uses five custom characters, one for each
// count of lit columns, in the display's slots firstSlot to firstSlot + 4
// (1 to 5 unless told; slot 0 would end the row's text as a string).
// defineGlyphs() puts them into the display, after its begin().
//
// Plain (any display, a serial terminal): one step a cell, '#' lit and ' '
// not.
class TevranoBar {
public:
    enum Style : uint8_t { Blocks, Plain };
    enum : uint8_t {
        ColumnsPerCell = 5,
        GlyphCount = 5,
        GlyphRows = 8,
        PlainLit = '#',
        PlainUnlit = ' ',
    };

    // A value at or below `low` lights nothing, at or above `high` everything.
    // `firstSlot` 1 to 3 (the glyphs need five slots of the eight).
    TevranoBar(uint8_t width, long low, long high, Style style = Blocks, uint8_t firstSlot = 1);

    void setRange(long low, long high);
    void setStyle(Style style) { style_ = style; }
    Style style() const { return style_; }
    uint8_t width() const { return width_; }
    uint8_t firstSlot() const { return firstSlot_; }
    // 50 for 10 cells of Blocks, 10 for 10 cells of Plain.
    uint16_t stepCount() const;

    // How many steps `value` lights, rounded to the nearest.
    uint16_t steps(long value) const;
    // The cells for `value`: width() characters and a '\0', into `cells`,
    // which holds width() + 1 bytes.
    void render(long value, char* cells) const;

    // The pattern of the glyph with `columns` (1 to 5) lit columns from the
    // left: one byte a row, top first, the low five bits the pixels; the
    // bottom row (the cursor's) stays dark.
    static void glyph(uint8_t columns, uint8_t rows[GlyphRows]);

    // Puts the five glyphs into any display with createChar(slot, rows)
    // (LiquidCrystal and the libraries like it).
    template <class Display>
    void defineGlyphs(Display& display) const
    {
        for (uint8_t columns = 1; columns <= GlyphCount; ++columns) {
            uint8_t rows[GlyphRows];
            glyph(columns, rows);
            display.createChar(static_cast<uint8_t>(firstSlot_ + columns - 1), rows);
        }
    }

private:
    uint8_t width_;
    Style style_;
    uint8_t firstSlot_;
    long low_;
    long high_;
};

#endif
