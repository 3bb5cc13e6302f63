#ifndef TEVRANO_H
#define TEVRANO_H

// The board's side of Tevrano, the PC program that feeds a board the date,
// the time, ping round trips, hardware sensors and the media player's state.
//
//   #include <Tevrano.h>
//   TevranoLink tevrano(Serial);
//
//   void setup() { tevrano.begin(115200); tevrano.onValue(showValue); }
//   void loop() { tevrano.update(); }
//
// See the examples (File > Examples > Tevrano), TevranoProtocol.h for every
// call, and the display helpers: TevranoScroller, TevranoBar, TevranoPages,
// TevranoScreen, TevranoLinkHealth, TevranoClock, TevranoFields and
// tevranoParseDecimal.

#include <Arduino.h>

#include "tevrano/TevranoBar.h"
#include "tevrano/TevranoClock.h"
#include "tevrano/TevranoFields.h"
#include "tevrano/TevranoLinkHealth.h"
#include "tevrano/TevranoNumber.h"
#include "tevrano/TevranoPages.h"
#include "tevrano/TevranoProtocol.h"
#include "tevrano/TevranoScreen.h"
#include "tevrano/TevranoScroller.h"

// The link over a Stream: a hardware serial port, the USB serial of a
// Leonardo, a SoftwareSerial, an ESP's WiFiClient.
class TevranoStreamPort : public TevranoPort {
public:
    explicit TevranoStreamPort(Stream& stream) : stream_(stream) { }
    int read() override;
    void write(const char* bytes, size_t length) override;
    unsigned long milliseconds() override;
    void idle() override;

protected:
    Stream& stream_;
};

class TevranoLink : private TevranoStreamPort, public TevranoProtocol {
public:
    // Any stream: Serial, Serial1, a SoftwareSerial, a WiFiClient.
    template <class Connection>
    explicit TevranoLink(Connection& connection)
        : TevranoStreamPort(connection),
          TevranoProtocol(static_cast<TevranoPort&>(*this)),
          start_(&startConnection<Connection>)
    {
    }

    // Optional, as with other Arduino libraries: starts a serial port at the
    // rate set in Tevrano (Serial.begin(rate) does the same). True when the
    // stream has a begin(rate) that was called; a stream without one (a
    // WiFiClient) is the sketch's to connect, and this gives false.
    bool begin(unsigned long rate) { return start_(stream_, rate); }
    // For a stream the sketch has begun itself: nothing to do.
    void begin() { }

private:
    // begin(rate) of the connection's own type, where it has one.
    template <class Connection>
    static auto startWith(Connection& connection, unsigned long rate, int) -> decltype(connection.begin(rate), bool())
    {
        connection.begin(rate);
        return true;
    }
    template <class Connection>
    static bool startWith(Connection&, unsigned long, long)
    {
        return false;
    }
    template <class Connection>
    static bool startConnection(Stream& stream, unsigned long rate)
    {
        return startWith(static_cast<Connection&>(stream), rate, 0);
    }

    bool (*start_)(Stream&, unsigned long);
};

#endif
