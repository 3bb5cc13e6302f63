#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// A port that is a network address, in the form serial tools give one:
//   socket://HOST:PORT     the board listens there, and Tevrano connects;
//   listen://ADDRESS:PORT  Tevrano listens on that one address of this
//                          machine, and the board connects.
// HOST is a name or an address, ADDRESS an address (never a name, never the
// wildcard that stands for every interface: a port open to every network is
// no default). An IPv6 address goes in brackets: listen://[::1]:5800.
struct NetworkAddress {
    enum class Role { Connect, Listen };

    Role role = Role::Connect;
    QString host;  // as given, without the brackets of an IPv6 address
    quint16 port = 0;

    bool listens() const { return role == Role::Listen; }
    // The host and the port: "192.168.1.50:5800", "[::1]:5800".
    QString hostAndPort() const;
    // The port's name again: "socket://192.168.1.50:5800".
    QString text() const;

    // Why the host is no name the system knows ("the name board.lan does
    // not resolve"); empty for an address, a name it knows, and a name the
    // name services have not answered for within `waitMs` (that one is
    // tried when the port opens). Blocks for up to the wait.
    QString unknownHost(int waitMs = 3000) const;

    friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;

    // Whether the name means a network address (it begins socket:// or
    // listen://), right or wrong.
    static bool isNetworkName(const QString& name);
    // The address the name gives; nothing, and why not ("it needs a port
    // after the host: socket://HOST:PORT"), for a name that gives none.
    static std::optional<NetworkAddress> parse(const QString& name, QString* problem = nullptr);
};
