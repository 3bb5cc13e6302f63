#include "platform/serial/ComPortN.h"

#include "platform/serial/PortHolders.h"
#include "platform/serial/PortNames.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QScopeGuard>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <limits>
#include <utility>

namespace {

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

}

TComPortN::TComPortN(QObject* parent) : QObject(parent)
{
    writeDeadline_.setSingleShot(true);
    writeDeadline_.setTimerType(Qt::PreciseTimer);
    connect(&writeDeadline_, &QTimer::timeout, this, &TComPortN::onWriteDeadline);
    // Whatever lets the event loop run (a ping, a box, a blocking wait) may
    // take long: the gathered answers leave first, and what is written from
    // then on in this receive event, or in events run meanwhile, goes at once.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        const auto leaveForTheEventLoop = [this] {
            if (!gathering_)
                return;
            gathering_ = false;
            flushGathered();
        };
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, leaveForTheEventLoop);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, leaveForTheEventLoop);
        canGather_ = true;
    }
}

TComPortN::~TComPortN()
{
    if (line_.isOpen()) {
        resetDataPath();
        line_.close();
    }
}

void TComPortN::setPort(const QString& name)
{
    port_ = name;
}

void TComPortN::setBaudRate(int rate)
{
    if (rate == baudRate_)
        return;
    baudRate_ = rate;
    if (line_.isOpen() && !line_.setBaudRate(rate))
        fail(QStringLiteral("Cannot set the rate of %1").arg(port_), openDevice_);
}

QString TComPortN::mappedDevice() const
{
    return deviceForPortName(port_);
}

bool TComPortN::Connected() const
{
    return line_.isOpen();
}

void TComPortN::fail(const QString& operation, const QString& device) const
{
    const SerialLine::Error& error = line_.lastError();
    throw ComPortError(QStringLiteral("%1: %2").arg(operation, error.reason), error.reason, error.kind, device,
                       error.systemError);
}

void TComPortN::Open()
{
    if (line_.isOpen())
        return;
    const QString device = mappedDevice();
    if (device.isEmpty()) {
        const QString reason = port_.isEmpty() ? QStringLiteral("no port name given")
                                               : QStringLiteral("no serial device stands for %1").arg(port_);
        throw ComPortError(QStringLiteral("Cannot open %1: %2").arg(port_, reason), reason, ComPortErrorKind::NoDevice);
    }
    OpenDevice(device);
}

void TComPortN::OpenDevice(const QString& device)
{
    if (line_.isOpen())
        return;
    checkNotHeld(device);
    if (!line_.open(device, baudRate_, modemLinesOn_))
        fail(QStringLiteral("Cannot open %1 (%2)").arg(port_, device), device);
    ++openCount_;
    readable_ = new QSocketNotifier(line_.descriptor(), QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, &TComPortN::onReadable);
    openDevice_ = device;
}

void TComPortN::setModemLinesOn(bool on)
{
    if (on == modemLinesOn_)
        return;
    modemLinesOn_ = on;
    // A line that refuses them now is gone: the settings that asked cannot help it.
    if (line_.isOpen() && !line_.setModemLines(on))
        loseLineLater(line_.lastError().reason);
}

void TComPortN::DiscardInput()
{
    if (!line_.isOpen())
        return;
    line_.discardInput();
    rxBegin_ = rxEnd_ = 0;
    updateReadWatch();
}

void TComPortN::checkNotHeld(const QString& device) const
{
    // The kernel's locks keep out the programs that take them, and exclusive
    // use most others; a program that has the device open without either (a
    // serial monitor, cat) is found among the processes, and keeps it.
    const PortUsers users = findPortUsers(device);
    if (users.holders.isEmpty())
        return;
    QStringList holders;
    for (const PortHolder& holder : users.holders)
        holders << holder.describe();
    const QString reason = QStringLiteral("in use by %1").arg(holders.join(QStringLiteral(" and ")));
    throw ComPortError(QStringLiteral("Cannot open %1 (%2): %3").arg(port_, device, reason), reason,
                       ComPortErrorKind::Busy, device, EBUSY);
}

void TComPortN::Close()
{
    if (!line_.isOpen())
        return;
    line_.discardInput();
    line_.discardOutput();
    resetDataPath();
    line_.close();
}

void TComPortN::resetDataPath()
{
    // The notifiers watch the descriptor: they go before the descriptor does.
    delete readable_;
    readable_ = nullptr;
    delete outputReady_;
    outputReady_ = nullptr;
    waiting_.clear();
    writeDeadline_.stop();
    stalled_ = false;
    receiveHeld_ = false;
    deferred_ = false;
    rxBegin_ = rxEnd_ = 0;
    gathered_.clear();
    gatheredLines_.clear();
}

QString TComPortN::timeoutText() const
{
    return QStringLiteral("Write timeout on %1").arg(port_);
}

QString TComPortN::writeErrorText(int systemError) const
{
    return QStringLiteral("Write error on %1: %2").arg(port_, qt_error_string(systemError));
}

qint64 TComPortN::pendingOutput() const
{
    qint64 bytes = 0;
    for (const WaitingWrite& write : waiting_)
        bytes += write.bytes.size() - write.taken;
    return bytes;
}

void TComPortN::Write(const char* data, qint64 count)
{
    if (!line_.isOpen())
        throw ComPortError(QStringLiteral("Write error on %1: the port is not open").arg(port_),
                           QStringLiteral("the port is not open"), ComPortErrorKind::NotOpen);
    // The board has not read since a write timed out: waiting the whole
    // timeout again for each line would hold the program for nothing.
    if (stalled_) {
        ++droppedLines_;
        const QByteArray line(data, qMax<qint64>(0, count));
        emit outputDropped({line.endsWith('\r') ? line.chopped(1) : line});
        throw ComPortError(timeoutText(), QStringLiteral("the board takes no bytes"), ComPortErrorKind::Timeout);
    }
    if (count <= 0)
        return;
    const qint64 deadline = nowMs() + writeTimeoutMs(count);
    if (gathering_) {
        gathered_.append(data, count);
        gatheredLines_.push_back({gathered_.size(), deadline});
        if (gathered_.size() >= GatherLimit)
            flushGathered();
        return;
    }
    // Straight to the descriptor: the serial layer's own blocking write reads
    // input while it waits, and gives up as soon as its bounded read buffer
    // is full. Behind bytes that wait already, the new ones wait too.
    const qint64 taken = waiting_.empty() ? writeNow(data, count) : 0;
    if (taken < count)
        queueWaiting(QByteArray(data + taken, count - taken), deadline, taken > 0);
}

void TComPortN::queueWaiting(QByteArray bytes, qint64 deadlineMs, bool begun)
{
    waiting_.push_back({std::move(bytes), 0, deadlineMs, begun});
    watchOutput(true);
    armWriteDeadline();
}

void TComPortN::flushGathered()
{
    if (gathered_.isEmpty())
        return;
    const QByteArray bytes = std::exchange(gathered_, QByteArray());
    const std::vector<GatheredLine> lines = std::exchange(gatheredLines_, {});
    if (!line_.isOpen())
        return;
    qint64 taken = 0;
    if (waiting_.empty()) {
        try {
            taken = writeNow(bytes.constData(), bytes.size());
        } catch (const ComPortError& error) {
            // The lines' SendLine calls have returned: the failure is told
            // the way a late one is.
            emit writeFailed(error.text());
            return;
        }
    }
    // What the system has no room for waits, each line with its own deadline.
    qsizetype begin = 0;
    for (const GatheredLine& line : lines) {
        const qsizetype from = qMax<qsizetype>(begin, taken);
        if (from < line.end)
            queueWaiting(bytes.mid(from, line.end - from), line.deadlineMs, from > begin);
        begin = line.end;
    }
}

qint64 TComPortN::writeNow(const char* data, qint64 count)
{
    // Straight to the system, which takes what it has room for and no more.
    const qint64 taken = line_.write(data, count);
    if (taken < 0) {
        const SerialLine::Error& error = line_.lastError();
        throw ComPortError(writeErrorText(error.systemError), error.reason, ComPortErrorKind::Write);
    }
    return taken;
}

void TComPortN::watchOutput(bool on)
{
    if (!outputReady_) {
        if (!on)
            return;
        outputReady_ = new QSocketNotifier(line_.descriptor(), QSocketNotifier::Write, this);
        connect(outputReady_, &QSocketNotifier::activated, this, &TComPortN::onOutputReady);
    }
    outputReady_->setEnabled(on);
}

void TComPortN::armWriteDeadline()
{
    if (waiting_.empty()) {
        writeDeadline_.stop();
        return;
    }
    const qint64 left = waiting_.front().deadlineMs - nowMs();
    writeDeadline_.start(int(qBound<qint64>(0, left, qint64(std::numeric_limits<int>::max()))));
}

void TComPortN::onOutputReady()
{
    if (!line_.isOpen())
        return;
    try {
        while (!waiting_.empty()) {
            WaitingWrite& head = waiting_.front();
            const qint64 taken = writeNow(head.bytes.constData() + head.taken, head.bytes.size() - head.taken);
            head.taken += taken;
            head.begun = head.begun || taken > 0;
            if (head.taken < head.bytes.size())
                break;
            waiting_.pop_front();
        }
    } catch (const ComPortError& error) {
        endStall();
        dropWaitingOutput();
        emit writeFailed(error.text());
        return;
    }
    if (stalled_) {
        // The system has room again: the board reads. The line that was
        // begun before the stall gets the time a line gets for the rest.
        endStall();
        if (!waiting_.empty()) {
            WaitingWrite& head = waiting_.front();
            head.deadlineMs = nowMs() + writeTimeoutMs(head.bytes.size() - head.taken);
        }
    }
    if (!waiting_.empty()) {
        armWriteDeadline();
        return;
    }
    dropWaitingOutput();
}

void TComPortN::onWriteDeadline()
{
    if (waiting_.empty() || !line_.isOpen() || stalled_)
        return;
    if (waiting_.front().deadlineMs > nowMs()) {
        armWriteDeadline();
        return;
    }
    // The board took no bytes in time. A line that the system has begun to
    // send goes whole once the board reads again: cut short, its start and
    // the end of a later line would reach the board as one line that nobody
    // sent. The lines not begun do not happen, and are told; what the system
    // holds already is whole lines, and stays.
    auto from = waiting_.begin();
    if (from->begun)
        ++from;
    QList<QByteArray> dropped;
    for (auto it = from; it != waiting_.end(); ++it)
        dropped << (it->bytes.endsWith('\r') ? it->bytes.chopped(1) : it->bytes);
    waiting_.erase(from, waiting_.end());
    writeDeadline_.stop();
    droppedLines_ += dropped.size();
    // Until the system has room again every further write fails at once; the
    // requests held back meanwhile come in now and fail so, also while the
    // report of this failure is open.
    stalled_ = true;
    watchOutput(true);
    if (std::exchange(receiveHeld_, false))
        scheduleDelivery();
    emit outputStalledChanged(true);
    if (!dropped.isEmpty())
        emit outputDropped(dropped);
    emit writeFailed(timeoutText());
}

void TComPortN::endStall()
{
    if (!std::exchange(stalled_, false))
        return;
    emit outputStalledChanged(false);
}

void TComPortN::dropWaitingOutput()
{
    waiting_.clear();
    writeDeadline_.stop();
    watchOutput(false);
    // Lines held back while the answers could not leave come in now.
    if (std::exchange(receiveHeld_, false))
        scheduleDelivery();
}

int TComPortN::InputCount() const
{
    if (!line_.isOpen())
        return 0;
    return int(rxEnd_ - rxBegin_);
}

qint64 TComPortN::Read(char* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const QByteArrayView waiting = peekWaiting();
    const qint64 taken = qMin<qint64>(count, waiting.size());
    std::memcpy(buffer, waiting.data(), size_t(taken));
    consume(taken);
    return taken;
}

QByteArrayView TComPortN::peekWaiting()
{
    if (rxBegin_ == rxEnd_ && line_.isOpen() && !fillReadBuffer())
        loseLineLater(line_.lastError().reason);
    return QByteArrayView(rx_ + rxBegin_, rxEnd_ - rxBegin_);
}

void TComPortN::consume(qint64 count)
{
    rxBegin_ += qBound<qint64>(0, count, rxEnd_ - rxBegin_);
    if (rxBegin_ == rxEnd_)
        rxBegin_ = rxEnd_ = 0;
    updateReadWatch();
}

bool TComPortN::fillReadBuffer()
{
    if (!line_.isOpen())
        return true;
    if (rxBegin_ > 0) {
        std::memmove(rx_, rx_ + rxBegin_, size_t(rxEnd_ - rxBegin_));
        rxEnd_ -= rxBegin_;
        rxBegin_ = 0;
    }
    if (rxEnd_ < ReadBufferSize) {
        const qint64 got = line_.read(rx_ + rxEnd_, ReadBufferSize - rxEnd_);
        if (got < 0) {
            if (readable_)
                readable_->setEnabled(false);
            return false;
        }
        rxEnd_ += got;
    }
    updateReadWatch();
    return true;
}

void TComPortN::updateReadWatch()
{
    // The system is asked for more only while there is room for it: a
    // backlog stays there, and a full buffer costs no wake-ups.
    if (readable_)
        readable_->setEnabled(rxEnd_ - rxBegin_ < ReadBufferSize);
}

void TComPortN::onReadable()
{
    if (!line_.isOpen())
        return;
    if (!fillReadBuffer()) {
        loseLine(line_.lastError().reason);
        return;
    }
    if (rxBegin_ == rxEnd_)
        return;
    // The first event leaves the notifier's report before the handler runs.
    // Bytes that arrive while a handler lets events run are a receive event
    // of their own, nested in that handler, as a microcontroller's requests
    // expect; deliver() bounds how deep that goes.
    if (depth_ == 0)
        scheduleDelivery();
    else
        deliver();
}

void TComPortN::scheduleDelivery()
{
    if (deliveryQueued_)
        return;
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deliveryQueued_ = false;
            deliver();
        },
        Qt::QueuedConnection);
}

void TComPortN::deliverWaiting()
{
    if (!line_.isOpen())
        return;
    if (depth_ >= MaxReceiveDepth) {
        deferred_ = true;
        return;
    }
    // What the system holds comes into the read buffer now, not when the
    // event loop next looks at the device.
    if (!fillReadBuffer()) {
        loseLineLater(line_.lastError().reason);
        return;
    }
    deliver();
}

void TComPortN::deliver()
{
    if (!line_.isOpen())
        return;
    // A receive event nested in a nested one would let a flood of requests
    // that each let events run (pings) pile up without end: the bytes wait
    // until the nested event has returned, and are handled then, in order.
    if (depth_ >= MaxReceiveDepth) {
        deferred_ = true;
        return;
    }
    // Answers that cannot leave must not pile up either: the requests wait
    // with the system until the output has room (or has timed out: then they
    // come in and their answers fail at once).
    if (!waiting_.empty() && !stalled_) {
        receiveHeld_ = true;
        return;
    }
    const int count = InputCount();
    if (count <= 0)
        return;
    ++depth_;
    {
        const bool outerGathering = std::exchange(gathering_, canGather_);
        const auto leave = qScopeGuard([this, outerGathering] {
            --depth_;
            flushGathered();
            gathering_ = outerGathering;
        });
        emit OnRxChar(count);
    }
    // What is left, or came in unreported while the handler ran, gets an
    // event of its own from the event loop: it keeps turning under a flood.
    if (line_.isOpen() && depth_ < MaxReceiveDepth && (InputCount() > 0 || std::exchange(deferred_, false)))
        scheduleDelivery();
}

bool TComPortN::CheckLine()
{
    if (!line_.isOpen())
        return false;
    if (!line_.hungUp())
        return true;
    loseLine(QStringLiteral("the line hung up"));
    return false;
}

void TComPortN::loseLine(const QString& reason)
{
    if (!line_.isOpen())
        return;
    resetDataPath();
    line_.close();
    emit connectionLost(reason.isEmpty() ? QStringLiteral("the line hung up") : reason);
}

void TComPortN::loseLineLater(const QString& reason)
{
    // Only the line that failed: not one opened since.
    QMetaObject::invokeMethod(
        this,
        [this, reason, opened = openCount_] {
            if (opened == openCount_)
                loseLine(reason);
        },
        Qt::QueuedConnection);
}
