#include "TevranoLinkHealth.h"

TevranoLinkHealth::TevranoLinkHealth(TevranoProtocol& protocol, unsigned long lostAfterMs)
    : protocol_(protocol),
      lostAfterMs_(lostAfterMs),
      linesSeen_(0),
      startedAt_(0),
      silence_(0),
      state_(Waiting),
      started_(false)
{
}

bool TevranoLinkHealth::update()
{
    const unsigned long now = protocol_.milliseconds();
    if (!started_) {
        started_ = true;
        startedAt_ = now;
    }
    const State before = state_;
    const unsigned long lines = protocol_.linesReceived();
    if (lines != linesSeen_) {
        linesSeen_ = lines;
        state_ = Up;
    }
    silence_ = lines == 0 ? now - startedAt_ : now - protocol_.lastLineAt();
    if (state_ == Up && silence_ >= lostAfterMs_)
        state_ = Lost;
    return state_ != before;
}
