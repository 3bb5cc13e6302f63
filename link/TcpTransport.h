#pragma once

#include "link/LinkTransport.h"
#include "link/TcpSockets.h"

#include <memory>

// The link's bytes over a TCP connection to the board, in either direction
// of its making (socket:// or listen://). The connection is unbuffered: what
// the board sent stays with the system until the link reads it, as on a
// serial line, so a board that floods waits on TCP's own flow control. What
// the system has no room for, the connection keeps, up to WriteRoom bytes;
// beyond that the transport takes nothing, and the link's output queue waits
// and times out as it does on a serial line.
class TcpTransport : public LinkTransport {
    Q_OBJECT
public:
    // Takes the connection, connected (TcpSockets hands them over so).
    explicit TcpTransport(std::unique_ptr<TcpConnection> connection, QObject* parent = nullptr);
    ~TcpTransport() override;

    // What the connection holds of written bytes that the system had no room for.
    static constexpr qint64 WriteRoom = 4096;

    // The board's address and port: "192.168.1.50:5800".
    QString peer() const { return peer_; }

    bool isOpen() const override { return open_; }
    void close() override;
    qint64 write(const char* data, qint64 count) override;
    qint64 read(char* buffer, qint64 count) override;
    void discardInput() override;
    void discardOutput() override;
    bool lineUp() const override;
    QString errorString() const override { return error_; }
    int systemError() const override { return 0; }
    void watchReadable(bool on) override;
    void watchWritable(bool on) override;

private:
    void onReadyRead();
    void onBytesWritten();
    void emitLater(void (LinkTransport::*signal)());
    void fail(const QString& reason);

    std::unique_ptr<TcpConnection> connection_;
    QString peer_;
    QString error_;
    bool open_ = true;
    bool watchingReadable_ = false;
    bool watchingWritable_ = false;
    bool readablePending_ = false;  // bytes came while nobody watched
};
