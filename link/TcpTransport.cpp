#include "link/TcpTransport.h"

#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// The address as the user reads it: an IPv4 board through an IPv6 socket
// is still 192.168.1.50.
QString addressText(const QHostAddress& address, quint16 port)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QStringLiteral("%1:%2").arg(QHostAddress(ipv4).toString()).arg(port);
    return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
}

QString reasonOf(const QTcpSocket& socket)
{
    if (socket.error() == QAbstractSocket::RemoteHostClosedError)
        return QStringLiteral("the board closed the connection");
    return socket.errorString();
}

}

TcpTransport::TcpTransport(QTcpSocket* socket, QObject* parent)
    : LinkTransport(parent), socket_(socket), peer_(addressText(socket->peerAddress(), socket->peerPort()))
{
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &TcpTransport::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &TcpTransport::onBytesWritten);
    // A connection that Qt finds gone while it writes what it holds: the
    // read path tells the link, as it does a board that closed.
    connect(socket_, &QTcpSocket::disconnected, this, &TcpTransport::onReadyRead);
    connect(socket_, &QTcpSocket::errorOccurred, this, &TcpTransport::onReadyRead);
}

TcpTransport::~TcpTransport()
{
    close();
}

void TcpTransport::tune(QTcpSocket& socket)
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

void TcpTransport::close()
{
    if (!open_)
        return;
    open_ = false;
    disconnect(socket_, nullptr, this, nullptr);
    // At once: what waits to be sent is dropped with the connection, as a
    // closed serial port drops its output.
    socket_->abort();
}

void TcpTransport::fail(const QString& reason)
{
    error_ = reason.isEmpty() ? QStringLiteral("the connection failed") : reason;
}

qint64 TcpTransport::write(const char* data, qint64 count)
{
    if (!open_ || socket_->state() != QAbstractSocket::ConnectedState) {
        fail(open_ ? reasonOf(*socket_) : QStringLiteral("the connection is closed"));
        return -1;
    }
    const qint64 room = WriteRoom - socket_->bytesToWrite();
    if (room <= 0 || count <= 0)
        return 0;
    const qint64 taken = socket_->write(data, qMin(count, room));
    if (taken < 0) {
        fail(socket_->errorString());
        return -1;
    }
    return taken;
}

qint64 TcpTransport::read(char* buffer, qint64 count)
{
    if (!open_) {
        fail(QStringLiteral("the connection is closed"));
        return -1;
    }
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        fail(reasonOf(*socket_));
        return -1;
    }
    if (count <= 0)
        return 0;
    const qint64 got = socket_->read(buffer, count);
    if (got < 0) {
        fail(reasonOf(*socket_));
        return -1;
    }
    return got;
}

void TcpTransport::discardInput()
{
    // What the system holds for the link now, read and dropped; a board
    // that floods meanwhile does not keep it here.
    char scrap[4096];
    for (qint64 dropped = 0; dropped < (qint64(1) << 20);) {
        const qint64 got = read(scrap, sizeof scrap);
        if (got <= 0)
            return;
        dropped += got;
    }
}

void TcpTransport::discardOutput()
{
    // Bytes the system has taken cannot be called back on a connection;
    // what Qt still holds goes with close(), which follows a discard.
}

bool TcpTransport::lineUp() const
{
    if (!open_ || socket_->state() != QAbstractSocket::ConnectedState)
        return false;
    // The board's end closed (or reset) though nothing has read that yet.
    pollfd watched{int(socket_->socketDescriptor()), POLLRDHUP, 0};
    if (watched.fd < 0)
        return false;
    return ::poll(&watched, 1, 0) <= 0 || !(watched.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void TcpTransport::watchReadable(bool on)
{
    watchingReadable_ = on;
    if (on && readablePending_) {
        readablePending_ = false;
        emitLater(&LinkTransport::readable);
    }
}

void TcpTransport::watchWritable(bool on)
{
    watchingWritable_ = on;
    // Told while there is room, as a serial line's notifier tells it.
    if (on && socket_->bytesToWrite() < WriteRoom)
        emitLater(&LinkTransport::writable);
}

void TcpTransport::emitLater(void (LinkTransport::*signal)())
{
    QMetaObject::invokeMethod(
        this,
        [this, signal] {
            if (!open_)
                return;
            if (signal == &LinkTransport::readable && watchingReadable_)
                emit readable();
            else if (signal == &LinkTransport::writable && watchingWritable_ && socket_->bytesToWrite() < WriteRoom)
                emit writable();
        },
        Qt::QueuedConnection);
}

void TcpTransport::onReadyRead()
{
    if (!open_)
        return;
    // Unbuffered, Qt says so once until the bytes are read: a link that
    // cannot take them now is told again when it watches.
    if (watchingReadable_)
        emit readable();
    else
        readablePending_ = true;
}

void TcpTransport::onBytesWritten()
{
    if (open_ && watchingWritable_ && socket_->bytesToWrite() < WriteRoom)
        emit writable();
}
