#ifndef TEVRANO_HOST_NETWORK_H
#define TEVRANO_HOST_NETWORK_H

// The test's side of the stand-in WiFi (WiFi.h), without the stand-in
// core's macros.

#include <cstdint>
#include <string>

namespace hostNetwork {

// Whether the board's Wi-Fi is up (it is after begin() unless told).
void setStationUp(bool up);
// Every connect() of a WiFiClient goes to 127.0.0.1 at this port.
void connectTo(uint16_t loopbackPort);
// What the sketch asked for at its last connect().
std::string lastHost();
uint16_t lastPort();
// The port a WiFiServer asked for, and the loopback port it listens on (0
// before its begin()).
uint16_t serverAskedPort();
uint16_t serverPort();

}

#endif
