#include "link/tcp/QtTcpSockets.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// The address as the user reads it: an IPv4 board through an IPv6 socket
// is still 192.168.1.50.
QString peerOf(const QTcpSocket& socket)
{
    bool isIpv4 = false;
    const quint32 ipv4 = socket.peerAddress().toIPv4Address(&isIpv4);
    if (isIpv4)
        return QStringLiteral("%1:%2").arg(QHostAddress(ipv4).toString()).arg(socket.peerPort());
    return QStringLiteral("[%1]:%2").arg(socket.peerAddress().toString()).arg(socket.peerPort());
}

// Sets a connection up the way the link uses it: lines leave at once (no
// Nagle delay), and a board that is gone without a word (its power cut) is
// noticed within about half a minute by the system's keep-alive and its
// timeout for bytes the board does not acknowledge.
void tune(QTcpSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0)
        return;
    // Idle 10 s, then a probe every 5 s, gone after 3 unanswered; bytes not
    // acknowledged for 30 s end the connection as well. Best effort: a
    // system without these keeps its own, longer times.
    const int idle = 10;
    const int interval = 5;
    const int probes = 3;
    const unsigned int unacknowledgedMs = 30000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
}

// A socket or server that the caller may let go of from within one of its
// own signals leaves with the event loop's next turn; until then the
// application holds it, so that one let go of as the program ends (when no
// turn follows) goes with the application. (Each wrapper below connects to
// its socket with a context object of its own, so that its connections end
// with it.)
void deleteSoon(QObject* object)
{
    object->setParent(QCoreApplication::instance());
    object->deleteLater();
}

void release(QTcpSocket* socket)
{
    if (!socket)
        return;
    socket->disconnect();
    socket->abort();
    deleteSoon(socket);
}

// Calls a copy of the event: the one called may replace or destroy the
// event's owner meanwhile.
template <typename Event, typename... Args>
void tell(const Event& event, Args&&... args)
{
    if (const Event copy = event)
        copy(std::forward<Args>(args)...);
}

class QtTcpConnection final : public TcpConnection {
public:
    explicit QtTcpConnection(QTcpSocket* socket) : socket_(socket)
    {
        socket_->setParent(nullptr);
        tune(*socket_);
        peer_ = peerOf(*socket_);
        const auto readable = [this] { tell(events_.readable); };
        QObject::connect(socket_, &QTcpSocket::readyRead, &context_, readable);
        QObject::connect(socket_, &QTcpSocket::disconnected, &context_, readable);
        QObject::connect(socket_, &QTcpSocket::errorOccurred, &context_, readable);
        QObject::connect(socket_, &QTcpSocket::bytesWritten, &context_, [this] { tell(events_.written); });
    }
    ~QtTcpConnection() override { release(socket_); }

    void setEvents(Events events) override { events_ = std::move(events); }
    bool connected() const override { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }
    qint64 read(char* buffer, qint64 count) override { return socket_ ? socket_->read(buffer, count) : -1; }
    qint64 write(const char* data, qint64 count) override { return socket_ ? socket_->write(data, count) : -1; }
    qint64 bytesToWrite() const override { return socket_ ? socket_->bytesToWrite() : 0; }
    int descriptor() const override { return socket_ ? int(socket_->socketDescriptor()) : -1; }
    QString errorText() const override
    {
        if (!socket_)
            return QStringLiteral("the connection is closed");
        if (socket_->error() == QAbstractSocket::RemoteHostClosedError)
            return QStringLiteral("the board closed the connection");
        return socket_->errorString();
    }
    void abort() override
    {
        if (socket_)
            socket_->abort();
    }
    QString peer() const override { return peer_; }

private:
    QPointer<QTcpSocket> socket_;
    QString peer_;
    Events events_;
    QObject context_;
};

QString attemptFailure(const QTcpSocket& socket, const QString& host)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("the name %1 does not resolve").arg(host);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("the board closed the connection");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("the network is unreachable");
    default:
        return socket.errorString();
    }
}

class QtTcpAttempt final : public TcpAttempt {
public:
    QtTcpAttempt(const QString& host, quint16 port, Events events) : socket_(new QTcpSocket), events_(std::move(events))
    {
        QObject::connect(socket_, &QTcpSocket::connected, &context_, [this] {
            // The connection takes the socket; the attempt has none left.
            QTcpSocket* socket = std::exchange(socket_, nullptr);
            QObject::disconnect(socket, nullptr, &context_, nullptr);
            tell(events_.connected, std::make_unique<QtTcpConnection>(socket));
        });
        QObject::connect(socket_, &QTcpSocket::errorOccurred, &context_,
                         [this, host] { tell(events_.failed, attemptFailure(*socket_, host)); });
        // From the event loop: a refusal that Qt tells at once would reach
        // the caller before it holds the attempt.
        QMetaObject::invokeMethod(
            &context_,
            [this, host, port] {
                if (socket_)
                    socket_->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
            },
            Qt::QueuedConnection);
    }
    ~QtTcpAttempt() override { release(socket_); }

private:
    QPointer<QTcpSocket> socket_;
    Events events_;
    QObject context_;
};

// Takes each connection unbuffered, as the link reads it: what a board
// sends stays with the system until the link has room for it.
class UnbufferedServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                         QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }
};

class QtTcpListener final : public TcpListener {
public:
    QtTcpListener(UnbufferedServer* server, Incoming incoming) : server_(server), incoming_(std::move(incoming))
    {
        QObject::connect(server_, &QTcpServer::newConnection, &context_, [this] { takeConnections(); });
    }
    ~QtTcpListener() override
    {
        server_->close();
        // Its own report may be what ends the listening.
        deleteSoon(server_);
    }

private:
    void takeConnections()
    {
        // The one told may stop the listening: the server is closed then.
        const QPointer<UnbufferedServer> server = server_;
        while (server && server->isListening() && server->hasPendingConnections())
            tell(incoming_, std::make_unique<QtTcpConnection>(server->nextPendingConnection()));
    }

    UnbufferedServer* server_;
    Incoming incoming_;
    QObject context_;
};

class QtSockets final : public TcpSockets {
public:
    std::unique_ptr<TcpAttempt> connectTo(const QString& host, quint16 port, TcpAttempt::Events events) override
    {
        return std::make_unique<QtTcpAttempt>(host, port, std::move(events));
    }

    std::unique_ptr<TcpListener> listen(const QString& address, quint16 port, TcpListener::Incoming incoming,
                                        QString* error, ListenError* kind) override
    {
        auto* server = new UnbufferedServer;
        // One board at a time: a second one is taken only to be refused.
        server->setMaxPendingConnections(4);
        if (!server->listen(QHostAddress(address), port)) {
            *error = server->errorString();
            *kind = server->serverError() == QAbstractSocket::SocketAddressNotAvailableError
                ? ListenError::AddressNotAvailable
                : ListenError::Other;
            delete server;
            return nullptr;
        }
        *kind = ListenError::None;
        return std::make_unique<QtTcpListener>(server, std::move(incoming));
    }
};

}

TcpSockets& qtTcpSockets()
{
    static QtSockets sockets;
    return sockets;
}
