#ifndef TEVRANO_SCREEN_H
#define TEVRANO_SCREEN_H

#include <stdint.h>
#include <string.h>

// What a character display shows, kept on the board so that only the
// characters that changed are written. A text LCD takes about 40 us a
// character: writing four rows of 20 whole on every refresh would keep the
// board from reading the serial line long enough for its buffer to overflow.
//
// Works with any display that has setCursor(column, row) and write(byte)
// (LiquidCrystal and the libraries like it).
template <uint8_t Columns, uint8_t Rows>
class TevranoScreen {
public:
    TevranoScreen() { forget(); }

    // After the display was cleared or written by other means: every
    // character is written again by the next show().
    void forget() { memset(shown_, 0, sizeof shown_); }

    // Shows `text` on `row`, from column 0, padded with blanks to the
    // display's width; a longer text is cut. Characters 1 to 7 are the
    // display's custom characters, written as such.
    template <class Display>
    void show(Display& display, uint8_t row, const char* text)
    {
        showAt(display, 0, row, text, Columns);
    }

    // `width` columns from `column` on: the text, then blanks.
    template <class Display>
    void showAt(Display& display, uint8_t column, uint8_t row, const char* text, uint8_t width)
    {
        if (row >= Rows || column >= Columns)
            return;
        if (width > Columns - column)
            width = static_cast<uint8_t>(Columns - column);
        bool placed = false;  // the display's cursor stands at `at`
        bool ended = false;
        for (uint8_t at = column; at < column + width; ++at) {
            char wanted = ' ';
            if (!ended && *text != '\0')
                wanted = *text++;
            else
                ended = true;
            if (shown_[row][at] == wanted) {
                placed = false;
                continue;
            }
            if (!placed)
                display.setCursor(at, row);
            display.write(static_cast<uint8_t>(wanted));
            shown_[row][at] = wanted;
            placed = true;
        }
    }

    // The character shown at a place, as this screen last wrote it (0: not
    // written since forget()).
    char at(uint8_t column, uint8_t row) const { return column < Columns && row < Rows ? shown_[row][column] : 0; }

private:
    char shown_[Rows][Columns];
};

#endif
