#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

class LinkTransport;

// The lines on their way to the board. Each is handed to the transport at
// once where it has room for it; what it has no room for waits, behind what
// waits already, while the program goes on.
//
// A line reaches the board whole or not at all. One that the transport has
// not taken within writeTimeoutMs() of its length did not happen, nor did
// the lines waiting behind it: they are dropped and counted, and
// linesDropped() and failed() tell them; a line that the transport had begun
// to take goes whole once the board reads again, since cut short its start
// and the end of a later line would reach the board as one line that nobody
// sent. Until the board takes bytes again (the stall), every further line
// fails at once, counted as well.
//
// Within a receive event the answers are gathered and handed over in one
// write when the event ends, or before anything lets the event loop run (a
// ping, a box): a burst of requests then costs one system call for its
// answers, and an answer never waits behind a handler that waits.
class OutputQueue : public QObject {
    Q_OBJECT
public:
    explicit OutputQueue(QObject* parent = nullptr);

    // The transport the lines go to while it is open; null once it closed:
    // what waits then is let go, without a word (the port was closed).
    void attach(LinkTransport* transport);
    // The port the errors name ("Write timeout on COM1").
    void setPortName(const QString& name) { portName_ = name; }

    // One line, ended already. Throws ComPortError when no transport is
    // attached, when the board takes no bytes (the stall), or when the
    // transport refuses it.
    void write(const char* data, qint64 count);

    // Lines written from now on, until endGathering(), leave in one write.
    // Gives what endGathering() is to be given back (gathering may nest).
    bool beginGathering();
    void endGathering(bool outer);

    // Bytes that were written and the transport has not taken yet.
    qint64 pendingBytes() const;
    // True after a line timed out, until the board takes bytes again.
    bool stalled() const { return stalled_; }
    // Lines wait for room and the board still takes bytes: requests that
    // would add answers to them had better wait as well.
    bool holdsBack() const { return !waiting_.empty() && !stalled_; }
    // Lines that were not sent because the board took no bytes, in all.
    qint64 droppedLines() const { return droppedLines_; }

    static qint64 writeTimeoutMs(qint64 count) { return 100 * count + 1000; }

signals:
    // Nothing waits any more (all was taken, or dropped).
    void drained();
    void stalledChanged(bool stalled);
    // Lines not sent because the board took no bytes; without their
    // carriage return.
    void linesDropped(const QList<QByteArray>& lines);
    // A line that had to wait failed after write() had returned: it timed
    // out, or the transport refused it later. The message for the user.
    void failed(const QString& error);

private:
    struct WaitingLine {
        QByteArray bytes;  // what is left of the line
        qsizetype taken = 0;
        qint64 deadlineMs = 0;
        bool begun = false;  // the transport has the start of the line
    };
    // A line written within a receive event, not yet handed over.
    struct GatheredLine {
        qsizetype end = 0;
        qint64 deadlineMs = 0;
    };

    qint64 writeNow(const char* data, qint64 count);
    void queue(QByteArray bytes, qint64 deadlineMs, bool begun);
    void flushGathered();
    void onWritable();
    void onDeadline();
    void armDeadline();
    void setStalled(bool stalled);
    void dropWaiting();
    QString timeoutText() const;
    QString writeErrorText(int systemError) const;

    static constexpr qsizetype GatherLimit = qsizetype(16) * 1024;

    QPointer<LinkTransport> transport_;
    QString portName_;
    std::deque<WaitingLine> waiting_;
    QTimer deadline_;
    bool stalled_ = false;
    qint64 droppedLines_ = 0;

    bool canGather_ = false;  // only where the event loop says when it runs
    bool gathering_ = false;
    QByteArray gathered_;
    std::vector<GatheredLine> gatheredLines_;
};
