#ifndef TEVRANO_LINK_HEALTH_H
#define TEVRANO_LINK_HEALTH_H

#include "TevranoProtocol.h"

#include <stdint.h>

// Whether the PC is there: the time since its last line, and "lost" after a
// silence the sketch chooses, until its next line. A sketch shows stale
// values otherwise for ever once the PC sleeps or the program ends; with
// this it can fall back to its own clock (TevranoClock) and say so.
//
// Any line counts: the script's, and answers to the board's requests. A PC
// without a running script sends nothing by itself: ask it something now
// and then (the examples ask the time while the link is lost), so that a
// program that is back but idle is seen.
class TevranoLinkHealth {
public:
    enum State : uint8_t {
        Waiting,  // nothing heard since the start
        Up,
        Lost,
    };
    enum : unsigned long { DefaultLostAfterMs = 5000 };

    explicit TevranoLinkHealth(TevranoProtocol& protocol, unsigned long lostAfterMs = DefaultLostAfterMs);

    // Call on every turn of loop(), after the protocol's update(). True when
    // the state changed since the call before.
    bool update();

    State state() const { return state_; }
    bool up() const { return state_ == Up; }
    bool lost() const { return state_ == Lost; }
    // Milliseconds since the PC's last line, at the last update(); since the
    // start while nothing was heard.
    unsigned long silence() const { return silence_; }
    void setLostAfter(unsigned long lostAfterMs) { lostAfterMs_ = lostAfterMs; }

private:
    TevranoProtocol& protocol_;
    unsigned long lostAfterMs_;
    unsigned long linesSeen_;
    unsigned long startedAt_;
    unsigned long silence_;
    State state_;
    bool started_;
};

#endif
