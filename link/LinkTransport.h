#pragma once

#include <QObject>
#include <QString>

// The way the link's bytes go to the board and come back: a serial line
// (SerialTransport), or a network connection the same way. What lies above
// the bytes is the link's own and the same for each: the read buffer and the
// nesting of receive events (TComPortN), the output queue with its rule for
// a board that stops reading (OutputQueue). A transport never waits: it takes
// what the system has room for, gives what has arrived, and says when either
// changes. It is open from the start; it is made once its device (or its
// connection) is there.
class LinkTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // Lets go of the device or the connection; nothing when closed.
    virtual void close() = 0;

    // The bytes taken now, 0 when there is no room for any; -1 when the
    // transport refused them (errorString(), systemError()).
    virtual qint64 write(const char* data, qint64 count) = 0;
    // The bytes read now, 0 when none wait; -1 when the other side went away
    // or the transport failed (errorString()).
    virtual qint64 read(char* buffer, qint64 count) = 0;
    // Drops what has arrived and not been read, and what was taken and not
    // sent yet.
    virtual void discardInput() = 0;
    virtual void discardOutput() = 0;
    // False when the other side went away (hung up, disconnected), also where
    // the read path has not seen it yet.
    virtual bool lineUp() const = 0;

    virtual QString errorString() const = 0;
    virtual int systemError() const = 0;

    // The line's own settings; a transport without them takes them as done.
    virtual bool setBaudRate(int rate)
    {
        Q_UNUSED(rate);
        return true;
    }
    virtual bool setModemLines(bool on)
    {
        Q_UNUSED(on);
        return true;
    }

    // readable() comes, while watched, when bytes have arrived or the other
    // side went away; writable() while watched when there is room.
    virtual void watchReadable(bool on) = 0;
    virtual void watchWritable(bool on) = 0;

signals:
    void readable();
    void writable();
};
