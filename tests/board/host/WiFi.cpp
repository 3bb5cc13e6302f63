/*
 * Gives a sketch WiFi calls backed by real loopback sockets. The test and the sketch meet in one
 * Network: hostNetwork sets the station state and the port to dial, and reads back what the sketch
 * asked for. A client holds its descriptor in a shared Socket with one byte of look-ahead;
 * available(), read() and peek() rely on connected() to fetch that byte. Both connect() and
 * accept() wrap a fresh descriptor in a WiFiClient, whose constructor makes it non-blocking.
 */
#include "WiFi.h"

#include "HostNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Network {
    bool begun = false;
    bool up = true;
    uint16_t connectPort = 0;
    std::string lastHost;
    uint16_t lastPort = 0;
    uint16_t serverAskedPort = 0;
    uint16_t serverPort = 0;
};

Network& network()
{
    static Network instance;
    return instance;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}

WiFiClass WiFi;

namespace hostNetwork {

void setStationUp(bool up)
{
    network().up = up;
}

void connectTo(uint16_t loopbackPort)
{
    network().connectPort = loopbackPort;
}

std::string lastHost()
{
    return network().lastHost;
}

uint16_t lastPort()
{
    return network().lastPort;
}

uint16_t serverAskedPort()
{
    return network().serverAskedPort;
}

uint16_t serverPort()
{
    return network().serverPort;
}

}

size_t IPAddress::printTo(Print& to) const
{
    size_t written = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0)
            written += to.print('.');
        written += to.print(static_cast<unsigned>(bytes_[part]));
    }
    return written;
}

bool WiFiClass::mode(WiFiMode_t)
{
    return true;
}

wl_status_t WiFiClass::begin(const char*, const char*)
{
    network().begun = true;
    return status();
}

wl_status_t WiFiClass::status()
{
    // Joining takes no time: begin() alone connects the station, unless the test has taken it
    // down.
    return network().begun && network().up ? WL_CONNECTED : WL_DISCONNECTED;
}

IPAddress WiFiClass::localIP()
{
    return status() == WL_CONNECTED ? IPAddress(127, 0, 0, 1) : IPAddress();
}

// Shared by the copies of a client: the descriptor closes when the last copy goes, or for all of
// them at the first stop().
struct WiFiClient::Socket {
    int fd = -1;
    int peeked = -1;
    bool open = false;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

WiFiClient::WiFiClient(int fd) : socket_(std::make_shared<Socket>())
{
    socket_->fd = fd;
    socket_->open = fd >= 0;
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

int WiFiClient::connect(const char* host, uint16_t port)
{
    // Noted before the checks, so the test sees the address asked for even when the attempt fails.
    network().lastHost = host;
    network().lastPort = port;
    if (WiFi.status() != WL_CONNECTED || network().connectPort == 0)
        return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const sockaddr_in address = loopback(network().connectPort);
    // The socket is still blocking here, so the result is final when the call returns.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    *this = WiFiClient(fd);
    return 1;
}

int WiFiClient::connect(const IPAddress& address, uint16_t port)
{
    const std::string host = std::to_string(address[0]) + '.' + std::to_string(address[1]) + '.' +
        std::to_string(address[2]) + '.' + std::to_string(address[3]);
    return connect(host.c_str(), port);
}

uint8_t WiFiClient::connected()
{
    if (!socket_ || !socket_->open)
        return 0;
    // A connection that the far side closed reads as ended, once the bytes
    // it sent before are taken.
    if (socket_->peeked < 0) {
        unsigned char byte = 0;
        // Zero means the far side closed, EAGAIN only that nothing has come yet. If it sends one
        // byte and closes, connected() returns 1 until read() takes the byte, and the next call
        // finds the end.
        const ssize_t got = ::recv(socket_->fd, &byte, 1, 0);
        if (got == 1)
            socket_->peeked = byte;
        else if (got == 0 || (errno != EAGAIN && errno != EINTR))
            socket_->open = false;
    }
    return socket_->open || socket_->peeked >= 0 ? 1 : 0;
}

void WiFiClient::stop()
{
    if (socket_ && socket_->fd >= 0) {
        ::close(socket_->fd);
        socket_->fd = -1;
        socket_->open = false;
        socket_->peeked = -1;
    }
}

int WiFiClient::available()
{
    return peek() >= 0 ? 1 : 0;
}

int WiFiClient::read()
{
    const int byte = peek();
    // Without a byte, socket_ may be null, so it is touched only after a successful peek.
    if (byte >= 0)
        socket_->peeked = -1;
    return byte;
}

int WiFiClient::peek()
{
    if (!socket_ || socket_->fd < 0)
        return -1;
    if (socket_->peeked < 0)
        connected();
    return socket_->peeked;
}

size_t WiFiClient::write(uint8_t byte)
{
    return write(&byte, 1);
}

size_t WiFiClient::write(const uint8_t* bytes, size_t length)
{
    if (!socket_ || !socket_->open)
        return 0;
    size_t written = 0;
    while (written < length) {
        // MSG_NOSIGNAL turns a closed far side into an error instead of a SIGPIPE, which by
        // default ends the process. A full send buffer also ends the loop, and the caller gets the
        // count sent so far.
        const ssize_t result = ::send(socket_->fd, bytes + written, length - written, MSG_NOSIGNAL);
        if (result > 0)
            written += static_cast<size_t>(result);
        else if (result < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return written;
}

WiFiServer::~WiFiServer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WiFiServer::begin()
{
    if (fd_ >= 0)
        return;
    network().serverAskedPort = port_;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Port 0 lets the system pick a free one, and getsockname() tells which, for the test to dial.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    network().serverPort = ntohs(address.sin_port);
}

WiFiClient WiFiServer::accept()
{
    if (fd_ < 0)
        return WiFiClient();
    // The listener is non-blocking, so with nobody waiting this fails at once and the sketch's
    // loop goes on.
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? WiFiClient(fd) : WiFiClient();
}
