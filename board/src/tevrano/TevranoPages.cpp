#include "TevranoPages.h"

TevranoPages::TevranoPages(const TevranoPage* pages, uint8_t count, unsigned long showMs)
    : pages_(pages),
      count_(count),
      current_(0),
      showMs_(showMs),
      refreshMs_(DefaultRefreshMs),
      enteredAt_(0),
      drawnAt_(0),
      enter_(true),
      refresh_(false)
{
}

void TevranoPages::update(unsigned long now)
{
    if (count_ == 0)
        return;
    if (!enter_ && showMs_ != 0 && count_ > 1 && now - enteredAt_ >= showMs_) {
        current_ = static_cast<uint8_t>((current_ + 1) % count_);
        enter_ = true;
    }
    if (enter_) {
        enter_ = false;
        refresh_ = false;
        enteredAt_ = now;
        drawnAt_ = now;
        pages_[current_](true);
        return;
    }
    if (refresh_ || now - drawnAt_ >= refreshMs_) {
        refresh_ = false;
        drawnAt_ = now;
        pages_[current_](false);
    }
}

void TevranoPages::next()
{
    if (count_ == 0)
        return;
    current_ = static_cast<uint8_t>((current_ + 1) % count_);
    enter_ = true;
}

void TevranoPages::previous()
{
    if (count_ == 0)
        return;
    current_ = static_cast<uint8_t>((current_ + count_ - 1) % count_);
    enter_ = true;
}

void TevranoPages::show(uint8_t index)
{
    if (index >= count_)
        return;
    current_ = index;
    enter_ = true;
}
