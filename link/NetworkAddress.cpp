#include "link/NetworkAddress.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QRegularExpression>

namespace {

const QLatin1String ConnectScheme("socket://");
const QLatin1String ListenScheme("listen://");

// A host name as the name services take one: labels of letters, digits,
// hyphens and underscores, parted by dots.
bool isHostName(const QString& host)
{
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]{0,62})(\\.[A-Za-z0-9_]([A-Za-z0-9_-]{0,62}))*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

// An address written out, read as the system reads one (inet_pton): IPv4 in
// its four decimal parts only, IPv6 with an interface after "%" where it
// needs one (fe80::1%wlan0). Read here without QtNetwork, which only an
// open network port loads.
struct AddressLiteral {
    enum class Family { None, IPv4, IPv6 } family = Family::None;
    in_addr ipv4{};
    in6_addr ipv6{};

    // Every network (0.0.0.0, ::, ::ffff:0.0.0.0), one to many
    // (multicast), or all of one (255.255.255.255): none is one address of
    // this machine. An IPv4 address in IPv6 form is taken as itself.
    bool isAny() const { return family == Family::IPv6 && !mapped() ? IN6_IS_ADDR_UNSPECIFIED(&ipv6) : v4() == 0; }
    bool isMulticast() const
    {
        return family == Family::IPv6 && !mapped() ? IN6_IS_ADDR_MULTICAST(&ipv6) : (v4() & 0xf0000000U) == 0xe0000000U;
    }
    bool isBroadcast() const { return v4() == 0xffffffffU && (family == Family::IPv4 || mapped()); }

    bool mapped() const { return family == Family::IPv6 && IN6_IS_ADDR_V4MAPPED(&ipv6); }
    // The IPv4 address, of the host's order; of an IPv6 one its last four bytes.
    quint32 v4() const
    {
        if (family == Family::IPv4)
            return ntohl(ipv4.s_addr);
        quint32 last = 0;
        std::memcpy(&last, ipv6.s6_addr + 12, sizeof last);
        return ntohl(last);
    }
};

AddressLiteral literalOf(const QString& host)
{
    AddressLiteral literal;
    static const QRegularExpression allowed(QStringLiteral("^[0-9A-Fa-f:.]+(%[A-Za-z0-9_.-]{1,15})?$"));
    if (!allowed.match(host).hasMatch())
        return literal;
    const QByteArray text = host.toLatin1();
    if (::inet_pton(AF_INET, text.constData(), &literal.ipv4) == 1) {
        literal.family = AddressLiteral::Family::IPv4;
        return literal;
    }
    const qsizetype scope = text.indexOf('%');
    if (::inet_pton(AF_INET6, text.left(scope < 0 ? text.size() : scope).constData(), &literal.ipv6) == 1)
        literal.family = AddressLiteral::Family::IPv6;
    return literal;
}

std::optional<NetworkAddress> refuse(QString* problem, const QString& reason)
{
    if (problem)
        *problem = reason;
    return std::nullopt;
}

}

QString NetworkAddress::hostAndPort() const
{
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

QString NetworkAddress::unknownHost(int waitMs) const
{
    if (literalOf(host).family != AddressLiteral::Family::None)
        return {};
    // On a thread of its own, which a caller that stops waiting leaves to
    // finish alone: the system's resolver may take far longer than the wait.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int result = 0;
    };
    auto lookup = std::make_shared<Lookup>();
    const QByteArray name = host.toUtf8();
    std::thread([lookup, name] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int result = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
        if (found)
            ::freeaddrinfo(found);
        const std::lock_guard lock(lookup->mutex);
        lookup->finished = true;
        lookup->result = result;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return lookup->finished; }))
        return {};
    if (lookup->result == EAI_NONAME || lookup->result == EAI_NODATA || lookup->result == EAI_FAIL)
        return QStringLiteral("the name %1 does not resolve").arg(host);
    return {};
}

QString NetworkAddress::text() const
{
    return (listens() ? QString(ListenScheme) : QString(ConnectScheme)) + hostAndPort();
}

bool NetworkAddress::isNetworkName(const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.startsWith(ConnectScheme, Qt::CaseInsensitive) ||
        trimmed.startsWith(ListenScheme, Qt::CaseInsensitive);
}

std::optional<NetworkAddress> NetworkAddress::parse(const QString& name, QString* problem)
{
    const QString trimmed = name.trimmed();
    NetworkAddress address;
    if (trimmed.startsWith(ListenScheme, Qt::CaseInsensitive))
        address.role = Role::Listen;
    else if (!trimmed.startsWith(ConnectScheme, Qt::CaseInsensitive))
        return refuse(problem,
                      QStringLiteral("it is no network address (socket://HOST:PORT or listen://ADDRESS:PORT)"));
    const QString scheme = address.listens() ? QString(ListenScheme) : QString(ConnectScheme);
    const QString form =
        address.listens() ? QStringLiteral("listen://ADDRESS:PORT") : QStringLiteral("socket://HOST:PORT");
    const QString rest = trimmed.mid(scheme.size());
    if (rest.isEmpty())
        return refuse(problem, QStringLiteral("%1 needs a host and a port: %2").arg(scheme, form));

    // The host, and after its last colon the port; an IPv6 address in brackets.
    QString host;
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(problem, QStringLiteral("\"%1\" lacks its closing bracket").arg(rest));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return refuse(problem, QStringLiteral("\"%1\" after the address is no port").arg(after));
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        if (literalOf(host).family != AddressLiteral::Family::IPv6)
            return refuse(problem, QStringLiteral("\"%1\" is no IPv6 address").arg(host));
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? rest : rest.left(colon);
        hasPort = colon >= 0;
        portText = colon < 0 ? QString() : rest.mid(colon + 1);
        if (host.contains(QLatin1Char(':')))
            return refuse(problem, QStringLiteral("an IPv6 address goes in brackets: %1[%2]:PORT").arg(scheme, host));
        if (host.isEmpty())
            return refuse(problem, QStringLiteral("%1 needs a host before the port: %2").arg(scheme, form));
        static const QRegularExpression dotted(QStringLiteral("^[0-9.]+$"));
        const bool isAddress = literalOf(host).family == AddressLiteral::Family::IPv4;
        if (!isAddress && (dotted.match(host).hasMatch() || !isHostName(host)))
            return refuse(problem, QStringLiteral("\"%1\" is no host name or address").arg(host));
    }
    if (!hasPort || portText.isEmpty())
        return refuse(problem, QStringLiteral("it needs a port after the host: %1").arg(form));
    bool number = false;
    const uint port = portText.toUInt(&number);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(portText).hasMatch() || !number)
        return refuse(problem, QStringLiteral("its port, \"%1\", is no number from 1 to 65535").arg(portText));
    if (port < 1 || port > 65535)
        return refuse(problem, QStringLiteral("its port, %1, is not from 1 to 65535").arg(portText));
    address.host = host;
    address.port = quint16(port);

    if (address.listens()) {
        // Only the address given: a port open on every network is never
        // chosen for the user.
        const AddressLiteral literal = literalOf(host);
        if (literal.family == AddressLiteral::Family::None)
            return refuse(problem,
                          QStringLiteral("listen:// takes an address of this machine, not a name: 127.0.0.1 for this "
                                         "machine alone, or its address on the network the board is on"));
        if (literal.isAny())
            return refuse(problem,
                          QStringLiteral("%1 stands for every network, and listen:// listens on one address "
                                         "only: 127.0.0.1 for this machine alone, or its address on the "
                                         "network the board is on")
                              .arg(host));
        if (literal.isMulticast() || literal.isBroadcast())
            return refuse(problem, QStringLiteral("%1 is no address of this machine").arg(host));
    }
    return address;
}
