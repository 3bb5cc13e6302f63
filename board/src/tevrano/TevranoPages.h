#ifndef TEVRANO_PAGES_H
#define TEVRANO_PAGES_H

#include <stdint.h>

// Draws the current page. `entered` is true on the first call after the
// page became the current one (clear the display and draw it whole), false
// on the calls that refresh it (draw what changed).
typedef void (*TevranoPage)(bool entered);

// Screens that take turns: each a function the sketch gives. They rotate every
// showMs (0: never by themselves), and on next() or previous(), for a button;
// a page chosen by hand is shown for a whole showMs again.
class TevranoPages {
public:
    enum : unsigned long { DefaultRefreshMs = 100 };

    // `pages` stays the sketch's: a table that lives as long as this.
    TevranoPages(const TevranoPage* pages, uint8_t count, unsigned long showMs);

    // Call on every turn of loop() with the board's milliseconds: moves on
    // when the current page's time is up, and calls the current page at once
    // when it changed, else every refresh interval.
    void update(unsigned long now);

    // Take effect at the next update().
    void next();
    void previous();
    void show(uint8_t index);
    // The current page whole again (entered = true), after the sketch
    // cleared the display for something else.
    void redraw() { enter_ = true; }
    // The current page's refresh at the next update(): a value it shows came.
    void refresh() { refresh_ = true; }

    uint8_t current() const { return current_; }
    uint8_t count() const { return count_; }
    void setShowTime(unsigned long showMs) { showMs_ = showMs; }
    void setRefreshTime(unsigned long refreshMs) { refreshMs_ = refreshMs; }

private:
    const TevranoPage* pages_;
    uint8_t count_;
    uint8_t current_;
    unsigned long showMs_;
    unsigned long refreshMs_;
    unsigned long enteredAt_;
    unsigned long drawnAt_;
    bool enter_;
    bool refresh_;
};

#endif
