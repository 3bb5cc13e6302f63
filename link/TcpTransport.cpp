#include "link/TcpTransport.h"

#include <poll.h>

TcpTransport::TcpTransport(std::unique_ptr<TcpConnection> connection, QObject* parent)
    : LinkTransport(parent), connection_(std::move(connection)), peer_(connection_->peer())
{
    // A connection found gone while it writes what it holds comes as
    // readable: the read path tells the link, as it does a board that closed.
    connection_->setEvents({[this] { onReadyRead(); }, [this] { onBytesWritten(); }});
}

TcpTransport::~TcpTransport()
{
    close();
}

void TcpTransport::close()
{
    if (!open_)
        return;
    open_ = false;
    connection_->setEvents({});
    // At once: what waits to be sent is dropped with the connection, as a
    // closed serial port drops its output.
    connection_->abort();
}

void TcpTransport::fail(const QString& reason)
{
    error_ = reason.isEmpty() ? QStringLiteral("the connection failed") : reason;
}

qint64 TcpTransport::write(const char* data, qint64 count)
{
    if (!open_ || !connection_->connected()) {
        fail(open_ ? connection_->errorText() : QStringLiteral("the connection is closed"));
        return -1;
    }
    const qint64 room = WriteRoom - connection_->bytesToWrite();
    if (room <= 0 || count <= 0)
        return 0;
    const qint64 taken = connection_->write(data, qMin(count, room));
    if (taken < 0) {
        fail(connection_->errorText());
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
    if (!connection_->connected()) {
        fail(connection_->errorText());
        return -1;
    }
    if (count <= 0)
        return 0;
    const qint64 got = connection_->read(buffer, count);
    if (got < 0) {
        fail(connection_->errorText());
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
    // what the connection still holds goes with close(), which follows a
    // discard.
}

bool TcpTransport::lineUp() const
{
    if (!open_ || !connection_->connected())
        return false;
    // The board's end closed (or reset) though nothing has read that yet.
    pollfd watched{connection_->descriptor(), POLLRDHUP, 0};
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
    if (on && connection_->bytesToWrite() < WriteRoom)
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
            else if (signal == &LinkTransport::writable && watchingWritable_ && connection_->bytesToWrite() < WriteRoom)
                emit writable();
        },
        Qt::QueuedConnection);
}

void TcpTransport::onReadyRead()
{
    if (!open_)
        return;
    // Unbuffered, the connection says so once until the bytes are read: a
    // link that cannot take them now is told again when it watches.
    if (watchingReadable_)
        emit readable();
    else
        readablePending_ = true;
}

void TcpTransport::onBytesWritten()
{
    if (open_ && watchingWritable_ && connection_->bytesToWrite() < WriteRoom)
        emit writable();
}
