#include "TevranoScroller.h"

#include <string.h>

TevranoScroller::TevranoScroller(uint8_t width, unsigned long stepMs, unsigned long pauseMs)
    : length_(0),
      width_(width),
      stepMs_(stepMs == 0 ? 1 : stepMs),
      pauseMs_(pauseMs),
      startedAt_(0),
      restart_(true),
      shown_(false),
      shownOffset_(0)
{
    text_[0] = '\0';
}

void TevranoScroller::setText(const char* text)
{
    size_t length = strlen(text);
    if (length > MaxTextLength)
        length = MaxTextLength;
    if (length == length_ && memcmp(text, text_, length) == 0)
        return;
    memcpy(text_, text, length);
    text_[length] = '\0';
    length_ = static_cast<uint8_t>(length);
    restart_ = true;
    shown_ = false;
}

uint8_t TevranoScroller::offset(unsigned long now)
{
    if (restart_) {
        restart_ = false;
        startedAt_ = now;
    }
    if (!scrolls())
        return 0;
    const uint8_t last = static_cast<uint8_t>(length_ - width_);
    // One round: the pause at the start, the steps to the end, the pause
    // there; a pause lasts a step at least.
    const unsigned long pause = pauseMs_ > stepMs_ ? pauseMs_ : stepMs_;
    const unsigned long round = pause + static_cast<unsigned long>(last - 1) * stepMs_ + pause;
    const unsigned long at = (now - startedAt_) % round;
    if (at < pause)
        return 0;
    const unsigned long steps = (at - pause) / stepMs_ + 1;
    return steps >= last ? last : static_cast<uint8_t>(steps);
}

bool TevranoScroller::frame(unsigned long now, char* field)
{
    const uint8_t first = offset(now);
    uint8_t column = 0;
    for (; column < width_ && first + column < length_; ++column)
        field[column] = text_[first + column];
    for (; column < width_; ++column)
        field[column] = ' ';
    field[width_] = '\0';
    const bool changed = !shown_ || first != shownOffset_;
    shown_ = true;
    shownOffset_ = first;
    return changed;
}
