#include "platform/icmp/IcmpEcho.h"

#include "base/Interruption.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace icmp {

namespace {

constexpr unsigned char EchoRequestType = 8;
constexpr unsigned char EchoReplyType = 0;
constexpr std::size_t HeaderSize = 8;
constexpr std::size_t kIpv4MinHeader = 20;
constexpr unsigned char IcmpProtocol = 1;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) { }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

int openSocket(EchoSocket kind)
{
    const int type = kind == EchoSocket::Datagram ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// The kind that opened last is tried first, so that where the ping group
// leaves the datagram socket out, a ping does not ask for it in vain every
// time; the other kind is still tried whenever that one fails.
std::atomic<EchoSocket> lastOpened{EchoSocket::Datagram};

std::pair<int, EchoSocket> openUsableSocket()
{
    const EchoSocket first = lastOpened.load(std::memory_order_relaxed);
    const EchoSocket second = first == EchoSocket::Datagram ? EchoSocket::Raw : EchoSocket::Datagram;
    for (EchoSocket kind : {first, second}) {
        if (const int fd = openSocket(kind); fd >= 0) {
            lastOpened.store(kind, std::memory_order_relaxed);
            return {fd, kind};
        }
    }
    return {-1, first};
}

std::uint16_t readBigEndian16(const unsigned char* bytes)
{
    return std::uint16_t((bytes[0] << 8) | bytes[1]);
}

std::optional<std::chrono::nanoseconds> exchange(const Socket& socket, EchoSocket kind, Ipv4Address address,
                                                 std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const bool raw = kind == EchoSocket::Raw;
    if (raw) {
        // Only echo replies reach the socket; the rest of the host's ICMP
        // traffic would just be read and dropped. Not fatal when refused.
        icmp_filter filter{};
        filter.data = ~(1u << ICMP_ECHOREPLY);
        ::setsockopt(socket.fd(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }

    EchoRequest request;
    request.address = address;
    // One draw for the identifier, the sequence and the token: each draw of
    // the system's generator is a processor instruction or a system call.
    std::array<std::uint32_t, 1 + sizeof request.token / sizeof(std::uint32_t)> drawn{};
    QRandomGenerator::system()->fillRange(drawn.data(), drawn.size());
    request.identifier = std::uint16_t(drawn[0]);
    request.sequence = std::uint16_t(drawn[0] >> 16);
    std::memcpy(request.token.data(), drawn.data() + 1, request.token.size());
    const QByteArray message = requestMessage(request);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;

    const Clock::time_point start = Clock::now();
    ssize_t sent;
    do {
        sent = ::sendto(socket.fd(), message.constData(), std::size_t(message.size()), 0,
                        reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } while (sent < 0 && errno == EINTR);
    if (sent != message.size())
        return std::nullopt;

    if (!raw) {
        // The kernel puts the socket's own identifier into the request.
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return std::nullopt;
        request.identifier = ntohs(local.sin_port);
    }

    const Clock::time_point deadline = start + wait;
    std::array<unsigned char, 2048> buffer;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        if (interruption::requested())
            return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // The request to end wakes the wait as a reply would.
        std::array<pollfd, 2> watched{{{socket.fd(), POLLIN, 0}, {interruption::descriptor(), POLLIN, 0}}};
        const int ready =
            ::poll(watched.data(), watched[1].fd >= 0 ? 2 : 1, int(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0 || !(watched[0].revents & POLLIN))
            continue;

        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t received = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &fromLength);
        const Clock::time_point arrived = Clock::now();
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (fromLength < sizeof from || from.sin_family != AF_INET)
            continue;
        if (isReplyTo(request, std::span(buffer.data(), std::size_t(received)), raw, from.sin_addr.s_addr))
            return arrived - start;
    }
}

}

std::uint16_t checksum(std::span<const unsigned char> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += std::uint32_t(bytes[i] << 8) | bytes[i + 1];
    if (i < bytes.size())
        sum += std::uint32_t(bytes[i] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

QByteArray requestMessage(const EchoRequest& request)
{
    QByteArray message(qsizetype(HeaderSize + request.token.size()), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(message.data());
    bytes[0] = EchoRequestType;
    bytes[1] = 0;
    bytes[4] = std::uint8_t(request.identifier >> 8);
    bytes[5] = std::uint8_t(request.identifier);
    bytes[6] = std::uint8_t(request.sequence >> 8);
    bytes[7] = std::uint8_t(request.sequence);
    std::memcpy(bytes + HeaderSize, request.token.data(), request.token.size());
    const std::uint16_t sum = checksum(std::span<const unsigned char>(bytes, std::size_t(message.size())));
    bytes[2] = std::uint8_t(sum >> 8);
    bytes[3] = std::uint8_t(sum);
    return message;
}

bool isReplyTo(const EchoRequest& request, std::span<const unsigned char> packet, bool withIpHeader, Ipv4Address from)
{
    if (request.address == NoIpv4Address || from != request.address)
        return false;
    if (withIpHeader) {
        if (packet.size() < kIpv4MinHeader || (packet[0] >> 4) != 4)
            return false;
        const std::size_t headerLength = std::size_t(packet[0] & 0x0F) * 4;
        if (headerLength < kIpv4MinHeader || headerLength > packet.size() || packet[9] != IcmpProtocol)
            return false;
        Ipv4Address source;
        std::memcpy(&source, packet.data() + 12, sizeof source);
        if (source != request.address)
            return false;
        packet = packet.subspan(headerLength);
    }
    if (packet.size() < HeaderSize + request.token.size())
        return false;
    return packet[0] == EchoReplyType && packet[1] == 0 && readBigEndian16(packet.data() + 4) == request.identifier &&
        readBigEndian16(packet.data() + 6) == request.sequence &&
        std::equal(request.token.begin(), request.token.end(), packet.begin() + HeaderSize);
}

std::optional<std::chrono::nanoseconds> echoOver(EchoSocket kind, Ipv4Address address, std::chrono::milliseconds wait)
{
    if (address == NoIpv4Address)
        return std::nullopt;
    const Socket socket(openSocket(kind));
    if (!socket.valid())
        return std::nullopt;
    return exchange(socket, kind, address, wait);
}

std::optional<std::chrono::nanoseconds> echo(Ipv4Address address, std::chrono::milliseconds wait)
{
    if (address == NoIpv4Address)
        return std::nullopt;
    const auto [fd, kind] = openUsableSocket();
    const Socket socket(fd);
    if (!socket.valid())
        return std::nullopt;
    return exchange(socket, kind, address, wait);
}

std::optional<EchoSocket> usableEchoSocket()
{
    const auto [fd, kind] = openUsableSocket();
    if (const Socket socket(fd); socket.valid())
        return kind;
    return std::nullopt;
}

}
