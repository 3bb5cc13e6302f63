#pragma once

#include "platform/icmp/HostLookup.h"

#include <QByteArray>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

// One ICMP echo to an IPv4 host, with its own socket opened and closed inside
// the call. Nothing is shown or logged: every failure is "no reply".
namespace icmp {

// How long an echo waits for its reply: a reachable host answers well within
// it, an unreachable one costs no more than this.
inline constexpr std::chrono::milliseconds EchoReplyWait{1000};

enum class EchoSocket {
    Datagram,  // unprivileged ICMP socket, where the system's ping group allows it
    Raw,       // raw ICMP socket, needs CAP_NET_RAW
};

// The round-trip time of one echo, or nothing when no reply of ours came back
// within `wait` (or the program was asked to end meanwhile). Uses a datagram
// socket where allowed, else a raw one (the kind that opened last is tried
// first). The address with all bits set is never probed.
std::optional<std::chrono::nanoseconds> echo(Ipv4Address address, std::chrono::milliseconds wait = EchoReplyWait);

// The same over the given kind of socket only.
std::optional<std::chrono::nanoseconds> echoOver(EchoSocket kind, Ipv4Address address,
                                                 std::chrono::milliseconds wait = EchoReplyWait);

// The kind that echo() would use now, or nothing when neither can be opened.
std::optional<EchoSocket> usableEchoSocket();

// What identifies our request in a reply.
struct EchoRequest {
    Ipv4Address address = NoIpv4Address;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::array<unsigned char, 8> token{};
};

// The internet checksum of the bytes, as the two bytes in wire order give it
// when read big-endian.
std::uint16_t checksum(std::span<const unsigned char> bytes);

// The echo request's ICMP message (header and token, checksum filled in).
QByteArray requestMessage(const EchoRequest& request);

// True when `packet`, received from `from`, is the echo reply to `request`.
// Raw sockets deliver the IP header in front of the ICMP message.
bool isReplyTo(const EchoRequest& request, std::span<const unsigned char> packet, bool withIpHeader, Ipv4Address from);

}
