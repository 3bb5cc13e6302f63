#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// The TCP sockets under a network port, behind plain C++ interfaces. Qt's
// sockets (QtNetwork, and the dozen libraries it brings: Kerberos, the proxy
// resolver, ...) would cost every start of the program several milliseconds
// to load, and only a network port needs them: the program takes them from a
// module of its own (tevrano-network.so, app/NetworkModule.h), loaded when the
// first network port opens; tests and the window's tests link them
// (link/tcp/QtTcpSockets.h).
//
// Nothing here is a QObject, and no type of the module's is one of ours: the
// link's QObject classes (LinkTransport, TcpTransport, NetworkPort) and their
// meta-objects exist once, in the program, while the module holds Qt's own
// sockets only and shares nothing else with it. Every call and every event
// runs on the thread of the event loop.

// A connection to a board, connected when it is handed over. Destroying it
// ends the connection at once.
class TcpConnection {
public:
    struct Events {
        // Bytes have arrived, or the connection ended or failed.
        std::function<void()> readable;
        // Bytes the connection held went to the system.
        std::function<void()> written;
    };

    virtual ~TcpConnection() = default;

    // Replaces the events told; empty ones are not told.
    virtual void setEvents(Events events) = 0;
    virtual bool connected() const = 0;
    // The bytes read now (0: none wait), -1 when the connection failed.
    virtual qint64 read(char* buffer, qint64 count) = 0;
    // The bytes taken, which the connection holds until the system has
    // room; -1 when it failed.
    virtual qint64 write(const char* data, qint64 count) = 0;
    // What it holds of written bytes that the system has not taken yet.
    virtual qint64 bytesToWrite() const = 0;
    // The system's socket, -1 when there is none.
    virtual int descriptor() const = 0;
    // Why it failed or ended: "the board closed the connection", ...
    virtual QString errorText() const = 0;
    // Ends the connection now; what it holds is dropped.
    virtual void abort() = 0;
    // The board's address and port: "192.168.1.50:5800", "[fd00::50]:5800".
    virtual QString peer() const = 0;
};

// A connection under way (socket://). Destroying it gives it up. Its events
// come from the event loop, never from within connectTo().
class TcpAttempt {
public:
    struct Events {
        std::function<void(std::unique_ptr<TcpConnection>)> connected;
        // Why not: "connection refused", "the name board.lan does not resolve".
        std::function<void(const QString& reason)> failed;
    };
    virtual ~TcpAttempt() = default;
};

// Listening on one address (listen://). Destroying it stops the listening.
class TcpListener {
public:
    using Incoming = std::function<void(std::unique_ptr<TcpConnection>)>;
    virtual ~TcpListener() = default;
};

class TcpSockets {
public:
    virtual ~TcpSockets() = default;

    // Connects to the host (a name or an address) and port. The connection
    // it hands over reads and writes without a buffer of Qt's in between,
    // sends each line at once and notices a board gone without a word.
    virtual std::unique_ptr<TcpAttempt> connectTo(const QString& host, quint16 port, TcpAttempt::Events events) = 0;

    enum class ListenError { None, AddressNotAvailable, Other };
    // Listens on the address (never a name) and port; each board that
    // connects is handed over as connectTo()'s are. Nothing, with the reason
    // and its kind, when it cannot.
    virtual std::unique_ptr<TcpListener> listen(const QString& address, quint16 port, TcpListener::Incoming incoming,
                                                QString* error, ListenError* kind) = 0;
};

// Where the link takes its sockets from: the program sets the loader of its
// module, a test the sockets it links. Until one is set, or when it gives
// none, a network port does not open, for the reason given.
using TcpSocketsSource = TcpSockets* (*)(QString* problem);
void setTcpSocketsSource(TcpSocketsSource source);
// The sockets, or nothing and why not.
TcpSockets* tcpSockets(QString* problem);
