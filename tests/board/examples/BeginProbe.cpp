// TevranoLink::begin() on streams with and without a begin(rate) of their
// own, in a file of its own: the stand-in core's macros clash with Qt's.
#include "BeginProbe.h"

#include <Tevrano.h>
#include <WiFi.h>

BeginOutcome probeBegin()
{
    WiFiClient client;
    TevranoLink overTheNetwork(client);
    TevranoLink overSerial(Serial);
    BeginOutcome outcome;
    outcome.networkStarted = overTheNetwork.begin(9600);
    outcome.serialStarted = overSerial.begin(57600);
    return outcome;
}
