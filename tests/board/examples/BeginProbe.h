/*
 * Hands a probe's two findings to the test.
 */
#pragma once

struct BeginOutcome {
    /* Both defaults fail the test unless overwritten. */
    bool networkStarted = true;
    bool serialStarted = false;
};

BeginOutcome probeBegin();
