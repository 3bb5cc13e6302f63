#pragma once

#include "link/OutputQueue.h"
#include "platform/serial/ComPortError.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

class LinkTransport;

// The link's port: the program sets its name ("COM1" to "COM20", mapped onto
// a device when the port opens, a device's path, or a network address whose
// connection the link makes), the rate and the modem lines, and opens it. It
// holds what lies above the bytes, whatever carries them (LinkTransport.h):
// the read buffer with its receive event, nested in a handler that lets
// events run, and the output queue (OutputQueue.h). A serial line is 8 data
// bits, no parity, one stop bit, no flow control, DTR and RTS off unless
// asked for.
class TComPortN : public QObject {
    Q_OBJECT
public:
    explicit TComPortN(QObject* parent = nullptr);
    ~TComPortN() override;

    QString Port() const { return port_; }
    void setPort(const QString& name);

    int BaudRate() const { return baudRate_; }
    // Takes effect at the next open, or at once on an open port.
    void setBaudRate(int rate);

    // Opens the device named by Port for exclusive use (SerialLine.h: kernel
    // locks only, so nothing a killed run leaves behind refuses it) and
    // applies every setting; throws ComPortError and leaves the port closed on
    // failure. A device that another program has open or locked is not
    // opened; the line's other end (the socat or emulator that made a
    // pseudo-terminal) is no such program. A device that goes away before the
    // open is done did not open.
    void Open();
    // The same for a device named outright (a path, a by-id link), with the
    // port name kept: a link that reconnects opens the device it found.
    void OpenDevice(const QString& device);
    // The port over a transport that is open already (a connection the link
    // made to a board on the network): the same read buffer, receive events
    // and output queue as over a device. The port takes it over; `device`
    // is what openDevice() says of it. Nothing when the port is open.
    void OpenTransport(LinkTransport* transport, const QString& device);
    // Discards pending input and output and closes; nothing when closed.
    void Close();
    // Drops every received byte that waits, without a receive event.
    void DiscardInput();

    // DTR and RTS while open: off by default; on for boards whose USB serial
    // sends only while DTR is on. Takes effect at the next open, or at once.
    void setModemLinesOn(bool on);
    bool modemLinesOn() const { return modemLinesOn_; }
    bool Connected() const;
    // True while open and the line is up. A line that hung up (the device went
    // away, and the receive path has not noticed yet) is closed here, with
    // connectionLost, and gives false.
    bool CheckLine();

    // The device that Port stands for now (empty: none), and the one in use.
    QString mappedDevice() const;
    QString openDevice() const { return Connected() ? openDevice_ : QString(); }

    // One line, ended already, to the output queue (OutputQueue.h): whole or
    // not at all, and without waiting. Throws ComPortError when the port is
    // not open, the board takes no bytes, or the system refuses.
    void Write(const char* data, qint64 count);
    // Received bytes waiting to be read.
    int InputCount() const;
    // Takes up to `count` waiting bytes without waiting for more.
    qint64 Read(char* buffer, qint64 count);
    // The waiting bytes at the front, to be looked at where they are (empty:
    // none); consume() takes the first `count` of them, as Read would. Until
    // then they are still waiting, for an event nested in a handler too.
    QByteArrayView peekWaiting();
    void consume(qint64 count);

    static qint64 writeTimeoutMs(qint64 count) { return OutputQueue::writeTimeoutMs(count); }

    // The most received bytes the port holds: the device is read only as fast
    // as the receive handler takes them, so that a backlog stays with the
    // system and a board's writes wait, as flow control on a line would.
    static constexpr qint64 ReadBufferSize = 4096;
    // Receive events run one inside another at most this deep: one nested in
    // a handler that lets events run, none in that one.
    static constexpr int MaxReceiveDepth = 2;

    // Raises the receive event now for the bytes the system holds (a handler
    // that must see them first, the script's tick, calls this); nothing when
    // none are waiting or the nesting is as deep as it may go.
    void deliverWaiting();

    // Receive events in progress now, nested ones included.
    int receiveDepth() const { return depth_; }
    // Bytes that Write was given and the system has not taken yet.
    qint64 pendingOutput() const { return output_.pendingBytes(); }
    // True after a write timed out, until the board takes bytes again.
    bool outputStalled() const { return output_.stalled(); }
    // Lines that timed out and were not sent, since the port was made.
    qint64 droppedLines() const { return output_.droppedLines(); }

signals:
    // Bytes have arrived; count is what was waiting when the event was raised.
    void OnRxChar(int count);
    // The device went away while open (unplugged, hung up); the port is closed.
    void connectionLost(const QString& reason);
    // A write timed out: the board takes no bytes (true), or it takes them
    // again (false).
    void outputStalledChanged(bool stalled);
    // Lines that are not sent because the board takes no bytes. Without
    // their carriage return.
    void outputDropped(const QList<QByteArray>& lines);
    // Lines that had to wait were not taken in time, or the system refused
    // them later. `error` is the message for the user.
    void writeFailed(const QString& error);

private:
    void onReadable();
    // Takes what the transport holds into the read buffer, as far as it has
    // room; false when the line hung up.
    bool fillReadBuffer();
    void updateReadWatch();
    // The line went away: the port is closed, and connectionLost says why. Later
    // (from the event loop) where a handler may be running now.
    void loseLine(const QString& reason);
    void loseLineLater(const QString& reason);
    void resumeDelivery();
    void scheduleDelivery();
    void deliver();
    void attach(LinkTransport* transport, const QString& device);
    void closeTransport();
    [[noreturn]] void fail(const QString& operation, const QString& device, ComPortErrorKind kind, int systemError,
                           const QString& reason) const;

    LinkTransport* transport_ = nullptr;  // a child, while open
    OutputQueue output_;
    quint64 openCount_ = 0;  // tells a late report of a line that has gone from the one open now
    QString port_ = QStringLiteral("COM1");
    QString openDevice_;
    int baudRate_ = 9600;
    bool modemLinesOn_ = false;
    bool deliveryQueued_ = false;
    bool deferred_ = false;     // bytes came in while the nesting was at its deepest
    bool receiveHeld_ = false;  // received bytes wait until the output has room
    int depth_ = 0;             // receive events in progress, nested ones included

    // Received bytes taken from the transport and not yet handed out by Read().
    char rx_[ReadBufferSize] = {};
    qint64 rxBegin_ = 0;
    qint64 rxEnd_ = 0;
};
