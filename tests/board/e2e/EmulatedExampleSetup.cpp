// Runs an example sketch unchanged on the emulated Uno: the sketch is built
// with its setup() renamed to tevranoExampleSetup(), and this setup() starts
// the emulator's clock first (see EmulatedUnoClock.h).
#undef setup

#include "EmulatedUnoClock.h"

// Arduino.h declares setup() in C linkage, and so the renamed one too.
extern "C" void tevranoExampleSetup();

void setup()
{
    startEmulatedClock();
    tevranoExampleSetup();
}
