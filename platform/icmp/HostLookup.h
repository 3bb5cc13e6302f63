#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

// An IPv4 address in network byte order, as the socket calls take it.
using Ipv4Address = std::uint32_t;

// All bits set: "no address". 255.255.255.255 cannot be told apart from it.
inline constexpr Ipv4Address NoIpv4Address = 0xFFFFFFFFu;

// The system's name services, one call each, nothing kept between calls.
namespace hostlookup {

// How long a caller waits for the name services: a name the system knows
// resolves well within it, and a name server that does not answer costs no
// more than this.
inline constexpr std::chrono::milliseconds LookupWait{1000};

// Names whose lookup is still underway after their callers stopped waiting
// (each holds a thread until the system gives up); beyond this many, a new
// name gets no lookup at all.
inline constexpr int MaxLookupsUnderway = 8;

// The local host's own name; nothing when the system gives none.
std::optional<QByteArray> localHostName();

// Dotted text of the first IPv4 address that the system lists for the name
// (an address in dotted text gives itself); empty when it does not resolve,
// when the name services have not answered within `wait`, or once the
// program is asked to end. The lookup runs on a thread of its own, which a
// caller that stops waiting leaves to finish alone; a caller asking for a
// name whose lookup is still underway waits for that one.
QByteArray firstIPv4Address(const QByteArray& name, std::chrono::milliseconds wait = LookupWait);

// The address of dotted text; NoIpv4Address for empty or invalid text.
Ipv4Address parseIPv4(const QByteArray& dotted);

}
