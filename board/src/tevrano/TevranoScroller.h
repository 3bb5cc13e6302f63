#ifndef TEVRANO_SCROLLER_H
#define TEVRANO_SCROLLER_H

#include <stddef.h>
#include <stdint.h>

// A text in a field narrower than the text, such as a player's title on a
// 16-column row. A text that fits stands still, padded with blanks. A longer
// one stands still for pauseMs at its start, then moves one character to the
// left every stepMs until its end shows, stands still there for pauseMs, and
// starts again from its beginning (a pause lasts one step at least). A new text starts from its beginning; the
// same text again (the script sends the title every few seconds) changes
// nothing.
//
// One character is one byte: on an HD44780 choose its character set (or
// Latin-1) in Tevrano, not UTF-8. The text is copied; no heap.
class TevranoScroller {
public:
    enum : uint8_t {
        // A received line's longest value ("Value=" and 74 characters).
        MaxTextLength = 80,
    };

    explicit TevranoScroller(uint8_t width, unsigned long stepMs = 400, unsigned long pauseMs = 2000);

    // A longer text is cut to MaxTextLength.
    void setText(const char* text);
    const char* text() const { return text_; }
    uint8_t width() const { return width_; }
    bool scrolls() const { return length_ > width_; }

    // The field at `now` (the board's milliseconds): exactly width()
    // characters and a '\0', into `field`, which holds width() + 1 bytes.
    // True when it differs from the frame given before, so that a sketch
    // writes to its display only then.
    bool frame(unsigned long now, char* field);
    // Which character of the text stands first in the field at `now`.
    uint8_t offset(unsigned long now);

private:
    char text_[MaxTextLength + 1];
    uint8_t length_;
    uint8_t width_;
    unsigned long stepMs_;
    unsigned long pauseMs_;
    unsigned long startedAt_;
    bool restart_;  // the next frame starts the text from its beginning
    bool shown_;    // a frame of this text has been given
    uint8_t shownOffset_;
};

#endif
