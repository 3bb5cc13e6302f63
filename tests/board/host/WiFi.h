#ifndef TEVRANO_HOST_WIFI_H
#define TEVRANO_HOST_WIFI_H

// Stand-ins for the ESP32 and ESP8266 cores' WiFi, WiFiClient and WiFiServer,
// for building the ESP examples on the PC: their toolchains are not in
// Debian. The connections are real TCP connections, on the loopback only:
// whatever address a sketch dials, the stand-in connects to 127.0.0.1 at
// the port the test chose (HostNetwork.h), and a WiFiServer listens on
// 127.0.0.1 at a port of the system's choosing. No other address is ever
// reached.

#include "Arduino.h"

#include <memory>

enum wl_status_t : uint8_t { WL_IDLE_STATUS = 0, WL_CONNECTED = 3, WL_DISCONNECTED = 6 };
enum WiFiMode_t : uint8_t { WIFI_OFF = 0, WIFI_STA = 1, WIFI_AP = 2, WIFI_AP_STA = 3 };

class IPAddress : public Printable {
public:
    IPAddress() = default;
    IPAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes_{a, b, c, d} { }
    uint8_t operator[](int index) const { return bytes_[index]; }
    size_t printTo(Print& to) const override;

private:
    uint8_t bytes_[4] = {0, 0, 0, 0};
};

class WiFiClass {
public:
    bool mode(WiFiMode_t mode);
    wl_status_t begin(const char* name, const char* password);
    wl_status_t status();
    IPAddress localIP();
};

extern WiFiClass WiFi;

// A TCP connection; copies share it, as on the ESP cores.
class WiFiClient : public Stream {
public:
    WiFiClient() = default;
    explicit WiFiClient(int fd);
    int connect(const char* host, uint16_t port);
    int connect(const IPAddress& address, uint16_t port);
    uint8_t connected();
    void stop();
    explicit operator bool() { return connected() != 0; }
    int available() override;
    int read() override;
    int peek() override;
    size_t write(uint8_t byte) override;
    size_t write(const uint8_t* bytes, size_t length) override;
    using Print::write;

private:
    struct Socket;
    std::shared_ptr<Socket> socket_;
};

class WiFiServer {
public:
    explicit WiFiServer(uint16_t port) : port_(port) { }
    ~WiFiServer();
    void begin();
    // A new connection, or one that is not connected when none waits.
    WiFiClient accept();
    WiFiClient available() { return accept(); }

private:
    uint16_t port_;
    int fd_ = -1;
};

#endif
