#include "link/OutputQueue.h"

#include "link/LinkTransport.h"
#include "platform/serial/ComPortError.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>

#include <limits>
#include <utility>

namespace {

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

QByteArray withoutLineEnd(const QByteArray& line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

}

OutputQueue::OutputQueue(QObject* parent) : QObject(parent)
{
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &OutputQueue::onDeadline);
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

void OutputQueue::attach(LinkTransport* transport)
{
    if (transport_)
        disconnect(transport_, nullptr, this, nullptr);
    transport_ = transport;
    waiting_.clear();
    deadline_.stop();
    gathered_.clear();
    gatheredLines_.clear();
    setStalled(false);
    if (transport_)
        connect(transport_, &LinkTransport::writable, this, &OutputQueue::onWritable);
}

QString OutputQueue::timeoutText() const
{
    return QStringLiteral("Write timeout on %1").arg(portName_);
}

QString OutputQueue::writeErrorText(int systemError) const
{
    return QStringLiteral("Write error on %1: %2")
        .arg(portName_, systemError != 0 ? qt_error_string(systemError) : transport_->errorString());
}

qint64 OutputQueue::pendingBytes() const
{
    qint64 bytes = 0;
    for (const WaitingLine& line : waiting_)
        bytes += line.bytes.size() - line.taken;
    return bytes;
}

void OutputQueue::write(const char* data, qint64 count)
{
    if (!transport_ || !transport_->isOpen())
        throw ComPortError(QStringLiteral("Write error on %1: the port is not open").arg(portName_),
                           QStringLiteral("the port is not open"), ComPortErrorKind::NotOpen);
    // The board has not read since a line timed out: waiting the whole
    // timeout again for each line would hold the program for nothing.
    if (stalled_) {
        ++droppedLines_;
        emit linesDropped({withoutLineEnd(QByteArray(data, qMax<qint64>(0, count)))});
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
    // Behind lines that wait already, the new one waits too.
    const qint64 taken = waiting_.empty() ? writeNow(data, count) : 0;
    if (taken < count)
        queue(QByteArray(data + taken, count - taken), deadline, taken > 0);
}

qint64 OutputQueue::writeNow(const char* data, qint64 count)
{
    const qint64 taken = transport_->write(data, count);
    if (taken < 0)
        throw ComPortError(writeErrorText(transport_->systemError()), transport_->errorString(),
                           ComPortErrorKind::Write);
    return taken;
}

void OutputQueue::queue(QByteArray bytes, qint64 deadlineMs, bool begun)
{
    waiting_.push_back({std::move(bytes), 0, deadlineMs, begun});
    transport_->watchWritable(true);
    armDeadline();
}

bool OutputQueue::beginGathering()
{
    return std::exchange(gathering_, canGather_);
}

void OutputQueue::endGathering(bool outer)
{
    flushGathered();
    gathering_ = outer;
}

void OutputQueue::flushGathered()
{
    if (gathered_.isEmpty())
        return;
    const QByteArray bytes = std::exchange(gathered_, QByteArray());
    const std::vector<GatheredLine> lines = std::exchange(gatheredLines_, {});
    if (!transport_ || !transport_->isOpen())
        return;
    qint64 taken = 0;
    if (waiting_.empty()) {
        try {
            taken = writeNow(bytes.constData(), bytes.size());
        } catch (const ComPortError& error) {
            // The lines' writes have returned: the failure is told the way
            // a late one is.
            emit failed(error.text());
            return;
        }
    }
    // What the transport has no room for waits, each line with its own deadline.
    qsizetype begin = 0;
    for (const GatheredLine& line : lines) {
        const qsizetype from = qMax<qsizetype>(begin, taken);
        if (from < line.end)
            queue(bytes.mid(from, line.end - from), line.deadlineMs, from > begin);
        begin = line.end;
    }
}

void OutputQueue::armDeadline()
{
    if (waiting_.empty() || stalled_) {
        deadline_.stop();
        return;
    }
    const qint64 left = waiting_.front().deadlineMs - nowMs();
    deadline_.start(int(qBound<qint64>(0, left, qint64(std::numeric_limits<int>::max()))));
}

void OutputQueue::onWritable()
{
    if (!transport_ || !transport_->isOpen())
        return;
    try {
        while (!waiting_.empty()) {
            WaitingLine& head = waiting_.front();
            const qint64 taken = writeNow(head.bytes.constData() + head.taken, head.bytes.size() - head.taken);
            head.taken += taken;
            head.begun = head.begun || taken > 0;
            if (head.taken < head.bytes.size())
                break;
            waiting_.pop_front();
        }
    } catch (const ComPortError& error) {
        setStalled(false);
        dropWaiting();
        emit failed(error.text());
        return;
    }
    if (stalled_) {
        // The transport has room again: the board reads. The line it had
        // begun before the stall gets the time a line gets for its rest.
        if (!waiting_.empty()) {
            WaitingLine& head = waiting_.front();
            head.deadlineMs = nowMs() + writeTimeoutMs(head.bytes.size() - head.taken);
        }
        setStalled(false);
    }
    if (!waiting_.empty()) {
        armDeadline();
        return;
    }
    dropWaiting();
}

void OutputQueue::onDeadline()
{
    if (waiting_.empty() || stalled_ || !transport_ || !transport_->isOpen())
        return;
    if (waiting_.front().deadlineMs > nowMs()) {
        armDeadline();
        return;
    }
    // The lines that were not begun do not happen; what the transport holds
    // already is whole lines, and stays.
    auto from = waiting_.begin();
    if (from->begun)
        ++from;
    QList<QByteArray> dropped;
    for (auto it = from; it != waiting_.end(); ++it)
        dropped << withoutLineEnd(it->bytes);
    waiting_.erase(from, waiting_.end());
    droppedLines_ += dropped.size();
    // Room again is the board reading: the stall ends then.
    transport_->watchWritable(true);
    setStalled(true);
    if (!dropped.isEmpty())
        emit linesDropped(dropped);
    emit failed(timeoutText());
}

void OutputQueue::setStalled(bool stalled)
{
    if (stalled == stalled_)
        return;
    stalled_ = stalled;
    deadline_.stop();
    emit stalledChanged(stalled);
}

void OutputQueue::dropWaiting()
{
    waiting_.clear();
    deadline_.stop();
    if (transport_)
        transport_->watchWritable(false);
    emit drained();
}
