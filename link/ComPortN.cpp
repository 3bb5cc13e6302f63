#include "link/ComPortN.h"

#include "link/NetworkAddress.h"
#include "link/SerialTransport.h"
#include "platform/serial/PortNames.h"

#include <QScopeGuard>

#include <cstring>
#include <utility>

TComPortN::TComPortN(QObject* parent) : QObject(parent)
{
    output_.setPortName(port_);
    connect(&output_, &OutputQueue::stalledChanged, this, [this](bool stalled) {
        // The requests held back meanwhile come in now and their answers
        // fail at once, also while the report of the failure is open.
        if (stalled)
            resumeDelivery();
        emit outputStalledChanged(stalled);
    });
    // Lines held back while the answers could not leave come in now.
    connect(&output_, &OutputQueue::drained, this, &TComPortN::resumeDelivery);
    connect(&output_, &OutputQueue::linesDropped, this, &TComPortN::outputDropped);
    connect(&output_, &OutputQueue::failed, this, &TComPortN::writeFailed);
}

TComPortN::~TComPortN()
{
    closeTransport();
}

void TComPortN::setPort(const QString& name)
{
    port_ = name;
    output_.setPortName(name);
}

void TComPortN::setBaudRate(int rate)
{
    if (rate == baudRate_)
        return;
    baudRate_ = rate;
    if (Connected() && !transport_->setBaudRate(rate))
        fail(QStringLiteral("Cannot set the rate of %1").arg(port_), openDevice_, ComPortErrorKind::Settings,
             transport_->systemError(), transport_->errorString());
}

QString TComPortN::mappedDevice() const
{
    return deviceForPortName(port_);
}

bool TComPortN::Connected() const
{
    return transport_ && transport_->isOpen();
}

void TComPortN::fail(const QString& operation, const QString& device, ComPortErrorKind kind, int systemError,
                     const QString& reason) const
{
    throw ComPortError(QStringLiteral("%1: %2").arg(operation, reason), reason, kind, device, systemError);
}

void TComPortN::Open()
{
    if (Connected())
        return;
    if (NetworkAddress::isNetworkName(port_)) {
        const QString reason = QStringLiteral("a network port is opened by its connection, not as a device");
        throw ComPortError(QStringLiteral("Cannot open %1: %2").arg(port_, reason), reason, ComPortErrorKind::NoDevice);
    }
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
    if (Connected())
        return;
    auto* serial = new SerialTransport(this);
    if (!serial->open(device, baudRate_, modemLinesOn_)) {
        const SerialLine::Error error = serial->lastError();
        delete serial;
        fail(QStringLiteral("Cannot open %1 (%2)").arg(port_, device), device, error.kind, error.systemError,
             error.reason);
    }
    attach(serial, device);
}

void TComPortN::OpenTransport(LinkTransport* transport, const QString& device)
{
    if (Connected()) {
        delete transport;
        return;
    }
    transport->setParent(this);
    attach(transport, device);
}

void TComPortN::attach(LinkTransport* transport, const QString& device)
{
    ++openCount_;
    transport_ = transport;
    connect(transport_, &LinkTransport::readable, this, &TComPortN::onReadable);
    output_.attach(transport_);
    openDevice_ = device;
    updateReadWatch();
}

void TComPortN::closeTransport()
{
    if (!transport_)
        return;
    output_.attach(nullptr);
    receiveHeld_ = false;
    deferred_ = false;
    rxBegin_ = rxEnd_ = 0;
    // Later, since its own report may be what got here.
    LinkTransport* transport = std::exchange(transport_, nullptr);
    disconnect(transport, nullptr, this, nullptr);
    transport->close();
    transport->deleteLater();
}

void TComPortN::setModemLinesOn(bool on)
{
    if (on == modemLinesOn_)
        return;
    modemLinesOn_ = on;
    // A line that refuses them now is gone: the settings that asked cannot help it.
    if (Connected() && !transport_->setModemLines(on))
        loseLineLater(transport_->errorString());
}

void TComPortN::DiscardInput()
{
    if (!Connected())
        return;
    transport_->discardInput();
    rxBegin_ = rxEnd_ = 0;
    updateReadWatch();
}

void TComPortN::Close()
{
    if (!Connected())
        return;
    transport_->discardInput();
    transport_->discardOutput();
    closeTransport();
}

void TComPortN::Write(const char* data, qint64 count)
{
    output_.write(data, count);
}

int TComPortN::InputCount() const
{
    if (!Connected())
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
    if (rxBegin_ == rxEnd_ && Connected() && !fillReadBuffer())
        loseLineLater(transport_->errorString());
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
    if (!Connected())
        return true;
    if (rxBegin_ > 0) {
        std::memmove(rx_, rx_ + rxBegin_, size_t(rxEnd_ - rxBegin_));
        rxEnd_ -= rxBegin_;
        rxBegin_ = 0;
    }
    if (rxEnd_ < ReadBufferSize) {
        const qint64 got = transport_->read(rx_ + rxEnd_, ReadBufferSize - rxEnd_);
        if (got < 0) {
            transport_->watchReadable(false);
            return false;
        }
        rxEnd_ += got;
    }
    updateReadWatch();
    return true;
}

void TComPortN::updateReadWatch()
{
    // The transport is asked for more only while there is room for it: a
    // backlog stays with the system, and a full buffer costs no wake-ups.
    if (Connected())
        transport_->watchReadable(rxEnd_ - rxBegin_ < ReadBufferSize);
}

void TComPortN::onReadable()
{
    if (!Connected())
        return;
    if (!fillReadBuffer()) {
        loseLine(transport_->errorString());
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

void TComPortN::resumeDelivery()
{
    if (std::exchange(receiveHeld_, false))
        scheduleDelivery();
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
    if (!Connected())
        return;
    if (depth_ >= MaxReceiveDepth) {
        deferred_ = true;
        return;
    }
    // What the system holds comes into the read buffer now, not when the
    // event loop next looks at the device.
    if (!fillReadBuffer()) {
        loseLineLater(transport_->errorString());
        return;
    }
    deliver();
}

void TComPortN::deliver()
{
    if (!Connected())
        return;
    // A receive event nested in a nested one would let a flood of requests
    // that each let events run (pings) pile up without end: the bytes wait
    // until the nested event has returned, and are handled then, in order.
    if (depth_ >= MaxReceiveDepth) {
        deferred_ = true;
        return;
    }
    // Answers that cannot leave must not pile up either: the requests wait
    // with the system until the output has room (or has timed out: then
    // they come in and their answers fail at once).
    if (output_.holdsBack()) {
        receiveHeld_ = true;
        return;
    }
    const int count = InputCount();
    if (count <= 0)
        return;
    ++depth_;
    {
        const bool outerGathering = output_.beginGathering();
        const auto leave = qScopeGuard([this, outerGathering] {
            --depth_;
            output_.endGathering(outerGathering);
        });
        emit OnRxChar(count);
    }
    // What is left, or came in unreported while the handler ran, gets an
    // event of its own from the event loop: it keeps turning under a flood.
    if (Connected() && depth_ < MaxReceiveDepth && (InputCount() > 0 || std::exchange(deferred_, false)))
        scheduleDelivery();
}

bool TComPortN::CheckLine()
{
    if (!Connected())
        return false;
    if (transport_->lineUp())
        return true;
    loseLine(QStringLiteral("the line hung up"));
    return false;
}

void TComPortN::loseLine(const QString& reason)
{
    if (!Connected())
        return;
    closeTransport();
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
