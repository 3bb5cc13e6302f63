#include "link/SerialLink.h"

#include "base/Guard.h"
#include "base/Notices.h"
#include "link/NetworkAddress.h"
#include "link/TcpTransport.h"
#include "platform/charset/BoardCharset.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/SerialDeviceWatcher.h"
#include "platform/timer/PrecTimer.h"

namespace {

// The causes that a start waits out: the device is not there yet, or another
// program has it for a while (an upload, a serial monitor).
bool waitedForAtStart(OpenFailureCause cause)
{
    return cause == OpenFailureCause::NoDeviceForName || cause == OpenFailureCause::NoSuchDevice ||
        cause == OpenFailureCause::DeviceGone || cause == OpenFailureCause::HeldByProgram;
}

}

SerialLink::SerialLink(TPrecTimer& txTimer, QByteArray& rxLine, QObject* parent)
    : QObject(parent), txTimer_(txTimer), assembler_(rxLine)
{
    // A child, so that the host finds its serial component by name; as a
    // member it leaves the parent's list before the parent tears down.
    port_.setParent(this);
    port_.setObjectName(QStringLiteral("ComPort"));
    connect(&port_, &TComPortN::OnRxChar, this, [this](int count) {
        // During the start-up wait a board's boot loader may talk: its bytes
        // are no requests.
        if (opening_) {
            port_.DiscardInput();
            return;
        }
        if (idleDropSeconds_ > 0 && network_.started())
            idle_.start();
        runGuarded([&] { ComPortRxChar(count); });
    });
    connect(&port_, &TComPortN::connectionLost, this, &SerialLink::onConnectionLost);
    // A line that had to wait and was not taken in time fails after SendLine
    // has returned: it is reported like a write error that SendLine raised.
    connect(&port_, &TComPortN::writeFailed, this, [](const QString& error) { showErrorReport(error); });
    // Each line that is not sent is in the log; the page says that the board
    // takes none, and then how many were not sent meanwhile.
    connect(&port_, &TComPortN::outputDropped, this, [this](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines)
            logTraffic("TX dropped:", line);
        notSentInStall_ += lines.size();
    });
    connect(&port_, &TComPortN::outputStalledChanged, this, [this](bool stalled) {
        if (stalled)
            notSentInStall_ = 0;
        notSentInLastStall_ = stalled ? 0 : notSentInStall_;
        refreshDeviceText();
    });
    connect(&txTimer_, &TPrecTimer::OnTimer, this, guarded([this] { Timer_TxTimer(); }));
    startupWait_.setSingleShot(true);
    connect(&startupWait_, &QTimer::timeout, this, &SerialLink::endStartupWait);
    connect(&waiter_, &DeviceWaiter::waitingChanged, this, &SerialLink::waitingChanged);
    connect(&waiter_, &DeviceWaiter::textChanged, this, &SerialLink::setDeviceText);
    connect(&waiter_, &DeviceWaiter::deviceBack, this, &SerialLink::onDeviceBack);
    releaseEnd_.setSingleShot(true);
    connect(&releaseEnd_, &QTimer::timeout, this, guarded([this] { takePort(); }));
    releaseLook_.setInterval(RetryIntervalMs);
    connect(&releaseLook_, &QTimer::timeout, this, guarded([this] { lookForReleasedDevice(); }));
    connect(&network_, &NetworkPort::waitingChanged, this, &SerialLink::waitingChanged);
    connect(&network_, &NetworkPort::textChanged, this, [this] { refreshDeviceText(); });
    connect(&network_, &NetworkPort::notice, this, &SerialLink::tell);
    connect(&network_, &NetworkPort::boardConnected, this, &SerialLink::onBoardConnected);
    connect(&network_, &NetworkPort::attemptFailed, this, &SerialLink::onAttemptFailed);
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, guarded([this] { onIdle(); }));
}

SerialLink::~SerialLink() = default;

const QList<int>& SerialLink::baudRates()
{
    static const QList<int> rates{4800, 9600, 14400, 19200, 38400, 57600, 115200};
    return rates;
}

void SerialLink::setChosenPort(const QString& name)
{
    if (name == chosenPort_)
        return;
    chosenPort_ = name;
    refreshDeviceText();
    emit chosenPortChanged(name);
}

bool SerialLink::setChosenBaudRate(int rate)
{
    if (rate != 0 && !baudRates().contains(rate))
        return false;
    if (rate != chosenBaudRate_) {
        chosenBaudRate_ = rate;
        emit chosenBaudRateChanged(rate);
    }
    return true;
}

void SerialLink::setDebugEnabled(bool enabled)
{
    if (enabled == debugEnabled_)
        return;
    debugEnabled_ = enabled;
    emit debugEnabledChanged(enabled);
}

void SerialLink::setReconnect(bool on)
{
    if (on == reconnect_)
        return;
    reconnect_ = on;
    if (!on && network_.waiting() && !network_.address().listens() && networkConnectedOnce_) {
        const QString text = network_.text();
        network_.stop();
        setDeviceText(QStringLiteral("connection lost: %1").arg(text));
    }
    if (!on && waiter_.waiting()) {
        const QString reason = waiter_.reason();
        waiter_.stop();
        setDeviceText(QStringLiteral("connection lost: %1").arg(reason));
    }
}

void SerialLink::setIdleDropSeconds(int seconds)
{
    idleDropSeconds_ = qBound(0, seconds, MaxIdleDropSeconds);
    idle_.setInterval(idleDropSeconds_ * 1000);
    if (idleDropSeconds_ == 0)
        idle_.stop();
    else if (network_.started() && port_.Connected())
        idle_.start();
}

void SerialLink::tell(const QString& line)
{
    log_.append(line);
    emit notice(line);
}

void SerialLink::setStartupWaitMs(int milliseconds)
{
    startupWaitMs_ = qMax(0, milliseconds);
}

void SerialLink::setOpening(bool opening)
{
    if (opening == opening_)
        return;
    opening_ = opening;
    emit openingChanged(opening);
}

void SerialLink::setPortCountsOpen(bool open)
{
    if (open == portCountsOpen_)
        return;
    portCountsOpen_ = open;
    emit portCountsOpenChanged(open);
}

void SerialLink::setActivity(bool lit)
{
    if (lit == activity_)
        return;
    activity_ = lit;
    emit activityChanged(lit);
}

QString SerialLink::deviceText() const
{
    if (!deviceDescribed_) {
        deviceText_ = describeDevice();
        deviceDescribed_ = true;
    }
    return deviceText_;
}

void SerialLink::setDeviceText(const QString& text)
{
    deviceDescribed_ = true;
    if (text == deviceText_)
        return;
    deviceText_ = text;
    emit deviceTextChanged(text);
}

void SerialLink::signalActivity()
{
    setActivity(true);
    txTimer_.setEnabled(true);
}

void SerialLink::logTraffic(const char* prefix, const QByteArray& text)
{
    if (debugEnabled_)
        log_.append(QLatin1String(prefix) + boardCharset().decode(text));
}

QString SerialLink::openFailureDetail(const QString& portName, const ComPortError& error)
{
    return detailOf(error, diagnoseOpenFailure(FailedOpen::from(portName, error)));
}

QString SerialLink::detailOf(const ComPortError& error, const OpenFailure& failure)
{
    // The serial layer's own words first, then the cause found on the spot
    // (who holds the device, the group the user lacks, ...) and its fix.
    return error.text() + QLatin1Char('\n') + failure.text();
}

void SerialLink::closeQuietly()
{
    try {
        port_.Close();
    } catch (const std::exception&) {
    }
}

void SerialLink::BtnComOpenClick()
{
    open(OpenFrom::User);
}

void SerialLink::openAtStart()
{
    open(OpenFrom::Start);
}

void SerialLink::open(OpenFrom from)
{
    const QString name = chosenPort_;
    endRelease();
    waiter_.stop();
    network_.stop();
    idle_.stop();
    const bool wasOpening = opening_;
    startupWait_.stop();
    setOpening(false);
    if (portCountsOpen_ || wasOpening || port_.Connected())
        closeQuietly();
    if (NetworkAddress::isNetworkName(name)) {
        openNetwork(name, from);
        return;
    }

    if (chosenBaudRate_ > 0)
        port_.setBaudRate(chosenBaudRate_);

    QString detail;
    OpenFailure failure;
    QString refused;
    try {
        port_.setPort(name);
        port_.Open();
    } catch (const ComPortError& error) {
        failure = diagnoseOpenFailure(FailedOpen::from(name, error), roots_);
        detail = detailOf(error, failure);
        if (failure.cause == OpenFailureCause::HeldByProgram)
            refused = error.device();
        closeQuietly();
    }

    if (port_.Connected()) {
        identity_ = identityOfPath(port_.openDevice(), roots_);
        onOpened();
        emit portOpened();
        return;
    }
    closeQuietly();
    setPortCountsOpen(false);
    if (from == OpenFrom::Start && reconnect_ && !name.isEmpty() && waitedForAtStart(failure.cause)) {
        // Headless, or "open the port at start", before the board is plugged
        // in, or while another program has it.
        identity_ = {};
        waiter_.waitFor(identity_, name, failure.detail);
        if (!refused.isEmpty())
            waiter_.refused(refused, failure.detail);
        return;
    }
    refreshDeviceText();
    showMessage(QStringLiteral("Error : cant open comport"), detail);
}

void SerialLink::openNetwork(const QString& name, OpenFrom from)
{
    port_.setPort(name);
    setPortCountsOpen(false);
    QString problem;
    const std::optional<NetworkAddress> address = NetworkAddress::parse(name, &problem);
    if (!address || !network_.start(*address, &problem, from == OpenFrom::Start && reconnect_)) {
        refreshDeviceText();
        showMessage(QStringLiteral("Error : cant open comport"),
                    QStringLiteral("Cannot open %1: %2").arg(name, problem));
        return;
    }
    networkFrom_ = from;
    networkConnectedOnce_ = false;
    identity_ = {};
    refreshDeviceText();
}

void SerialLink::onBoardConnected(TcpTransport* transport)
{
    const NetworkAddress address = network_.address();
    const QString device =
        address.listens() ? QStringLiteral("%1, board %2").arg(address.text(), transport->peer()) : address.text();
    port_.OpenTransport(transport, device);
    if (!port_.Connected()) {
        network_.boardGone(QStringLiteral("the connection could not be taken"));
        return;
    }
    if (idleDropSeconds_ > 0)
        idle_.start();
    onOpened();
    if (!networkConnectedOnce_) {
        networkConnectedOnce_ = true;
        emit portOpened();
    }
}

void SerialLink::onAttemptFailed(const QString& reason)
{
    // "Open", or a start without reconnect, is told that the board cannot be
    // had; a start with reconnect on, and a board that was there, are waited for.
    if (networkConnectedOnce_ || (networkFrom_ == OpenFrom::Start && reconnect_))
        return;
    const QString name = network_.address().text();
    network_.stop();
    refreshDeviceText();
    showMessage(QStringLiteral("Error : cant open comport"), QStringLiteral("Cannot open %1: %2").arg(name, reason));
}

void SerialLink::onIdle()
{
    if (!network_.started() || !port_.Connected() || idleDropSeconds_ == 0)
        return;
    const QString reason = QStringLiteral("it sent nothing for %1 s").arg(idleDropSeconds_);
    tell(QStringLiteral("dropped the board on %1: %2").arg(port_.openDevice(), reason));
    closeQuietly();
    onConnectionLost(reason);
}

void SerialLink::onOpened()
{
    notSentInLastStall_ = 0;
    // A network port has no boot loader to wait out.
    if (startupWaitMs_ > 0 && !network_.started()) {
        setOpening(true);
        startupWait_.start(startupWaitMs_);
        refreshDeviceText();
        return;
    }
    setPortCountsOpen(true);
    refreshDeviceText();
}

void SerialLink::endStartupWait()
{
    if (!opening_)
        return;
    // What came in since the last receive event is the boot loader's too.
    port_.DiscardInput();
    const bool open = port_.Connected();
    setOpening(false);
    setPortCountsOpen(open);
    refreshDeviceText();
}

void SerialLink::BtnComCloseClick()
{
    endRelease();
    waiter_.stop();
    network_.stop();
    idle_.stop();
    startupWait_.stop();
    setOpening(false);
    closeQuietly();
    setPortCountsOpen(false);
    refreshDeviceText();
}

bool SerialLink::lineStillUp()
{
    // Without reconnect a write to a line that is gone fails and says so, as
    // it always did.
    if (!reconnect_ || !port_.Connected())
        return true;
    return port_.CheckLine();
}

void SerialLink::SendLine(const QByteArray& text)
{
    // Not while the port is down or the start-up wait runs (the lamp is not
    // lit then), nor to a line that has just hung up (with reconnect on, the
    // script goes on meanwhile).
    if (text.isEmpty() || !portCountsOpen_ || !lineStillUp())
        return;
    signalActivity();
    QByteArray bytes = text;
    bytes.append('\r');
    port_.Write(bytes.constData(), bytes.size());
    logTraffic("TX:", text);
}

void SerialLink::BtnSendClick(const QString& text)
{
    SendLine(boardCharset().encode(text).bytes);
}

void SerialLink::BtnClearClick()
{
    log_.clear();
}

void SerialLink::ComPortRxChar(int)
{
    signalActivity();
    // The bytes are taken from what is really there: an event nested in a
    // handler may have taken the rest. What was waiting when the event began
    // bounds what it takes, so that it returns to the event loop under a
    // flood; the port raises another event for what is left.
    for (qint64 budget = port_.InputCount(); budget > 0;) {
        const QByteArrayView waiting = port_.peekWaiting();
        if (waiting.isEmpty())
            break;
        // Up to the end of one line; the bytes after it stay with the port
        // while the line is handled.
        qsizetype used = 0;
        std::optional<QByteArray> line = assembler_.feed(waiting.first(qMin<qint64>(waiting.size(), budget)), used);
        port_.consume(used);
        budget -= used;
        if (line) {
            logTraffic("RX:", *line);
            if (requestHandler_)
                requestHandler_(*line);
        } else if (assembler_.endedOverlongLine()) {
            // The line is gone, but a board that waits for one answer a line
            // must not wait in vain: it is refused like any unknown line.
            logTraffic("RX:",
                       "(a line longer than " + QByteArray::number(LineAssembler::MaxLineLength) +
                           " characters, dropped)");
            SendLine("NACK");
        }
    }
}

void SerialLink::Timer_TxTimer()
{
    setActivity(false);
    txTimer_.setEnabled(false);
}

void SerialLink::onConnectionLost(const QString& reason)
{
    startupWait_.stop();
    setOpening(false);
    setPortCountsOpen(false);
    if (network_.started()) {
        idle_.stop();
        // A listening port always waits for the next board.
        if (network_.address().listens() || reconnect_) {
            network_.boardGone(reason);
            return;
        }
        network_.stop();
        tell(QStringLiteral("the board on %1 is gone: %2").arg(port_.Port(), reason));
        setDeviceText(QStringLiteral("connection lost: %1").arg(reason));
        return;
    }
    if (reconnect_ && !identity_.isEmpty()) {
        waiter_.waitFor(identity_, chosenPort_, reason);
        return;
    }
    setDeviceText(QStringLiteral("connection lost: %1").arg(reason));
}

void SerialLink::onDeviceBack(const QString& device)
{
    try {
        port_.OpenDevice(device);
    } catch (const ComPortError& error) {
        closeQuietly();
        waiter_.refused(device, diagnoseOpenFailure(FailedOpen::from(port_.Port(), error), roots_).detail);
        return;
    }
    // Only a port that is open now counts: a device that went away while it
    // opened is waited for again.
    if (!port_.Connected()) {
        waiter_.refused(device, QStringLiteral("%1 went away while it was being opened").arg(device));
        return;
    }
    if (identity_.isEmpty())
        identity_ = identityOfPath(port_.openDevice(), roots_);
    waiter_.stop();
    onOpened();
}

bool SerialLink::releasePort(int seconds)
{
    if (!released_ && !portCountsOpen_ && !opening_ && !waiting())
        return false;
    releaseEnd_.start(qBound(1, seconds, MaxReleaseSeconds) * 1000);
    if (released_)
        return true;
    // What was open, or waited for, is what is taken back.
    releasedName_ = waiter_.waiting() ? waiter_.portName() : QString();
    // A network port lets go of its connection and its listening: the
    // address is free for another program until it is taken back.
    releasedNetwork_ = network_.started();
    waiter_.stop();
    network_.stop();
    idle_.stop();
    startupWait_.stop();
    setOpening(false);
    closeQuietly();
    setPortCountsOpen(false);
    released_ = true;
    releasedDeviceGone_ = false;
    if (reconnect_ && !releasedNetwork_) {
        releaseWatcher_ = new SerialDeviceWatcher(roots_, this);
        const QString path = identity_.isEmpty() ? deviceForPortName(releasedName_, roots_) : identity_.path;
        releaseWatcher_->watchFolderOf(path);
        if (!identity_.byIdPath.isEmpty())
            releaseWatcher_->watchFolderOf(identity_.byIdPath);
        connect(releaseWatcher_, &SerialDeviceWatcher::devicesChanged, this,
                guarded([this] { lookForReleasedDevice(); }));
        // A change that gives no event (a link's target that comes back) is
        // found by looking now and then.
        releaseLook_.start();
    }
    emit releasedChanged(true);
    refreshDeviceText();
    return true;
}

void SerialLink::lookForReleasedDevice()
{
    if (!released_ || !reconnect_ || releasedNetwork_)
        return;
    if (DeviceWaiter::presentDevice(identity_, releasedName_, roots_).isEmpty())
        releasedDeviceGone_ = true;
    else if (releasedDeviceGone_)
        takePort();
}

void SerialLink::endRelease()
{
    if (!released_)
        return;
    released_ = false;
    releaseEnd_.stop();
    releaseLook_.stop();
    if (releaseWatcher_) {
        // Its own signal may be what called here.
        releaseWatcher_->deleteLater();
        releaseWatcher_ = nullptr;
    }
    emit releasedChanged(false);
}

bool SerialLink::takePort()
{
    if (!released_)
        return false;
    endRelease();
    if (releasedNetwork_) {
        // The same address again; with reconnect on, a board that is not
        // back yet is waited for.
        open(reconnect_ ? OpenFrom::Start : OpenFrom::User);
        return true;
    }
    if (!reconnect_) {
        // As "Open" would: the same choice, and a message when it fails.
        open(OpenFrom::User);
        return true;
    }
    // The board may still be on its way back from the upload's reset: it is
    // waited for as after an unplug, and opened at once when it is there.
    waiter_.waitFor(identity_, identity_.isEmpty() ? releasedName_ : chosenPort_,
                    QStringLiteral("taken back after an upload"));
    waiter_.lookNow();
    return true;
}

void SerialLink::refreshDeviceText()
{
    setDeviceText(describeDevice());
}

QString SerialLink::describeDevice() const
{
    if (released_)
        return QStringLiteral("released for an upload");
    if (waiter_.waiting())
        return waiter_.text();
    if (network_.waiting())
        return network_.text();
    const QString& name = chosenPort_;
    const QString open = port_.openDevice();
    QString text;
    if (!open.isEmpty() && opening_)
        text = QStringLiteral("opening: %1").arg(open);
    else if (!open.isEmpty() && name == port_.Port() && port_.outputStalled())
        text = QStringLiteral("open: %1 (the board takes no bytes: lines are not sent)").arg(open);
    else if (!open.isEmpty() && name == port_.Port() && notSentInLastStall_ > 0)
        text = QStringLiteral("open: %1 (%2 not sent while the board took no bytes)")
                   .arg(open,
                        notSentInLastStall_ == 1 ? QStringLiteral("1 line")
                                                 : QStringLiteral("%1 lines").arg(notSentInLastStall_));
    else if (!open.isEmpty() && name == port_.Port())
        text = QStringLiteral("open: %1").arg(open);
    else if (name.isEmpty())
        text = QStringLiteral("no port chosen");
    else if (NetworkAddress::isNetworkName(name)) {
        QString problem;
        text = NetworkAddress::parse(name, &problem) ? QStringLiteral("network: %1").arg(name)
                                                     : QStringLiteral("not an address: %1").arg(problem);
    } else {
        const QString device = deviceForPortName(name, roots_);
        text = device.isEmpty() ? QStringLiteral("no device for %1").arg(name) : QStringLiteral("= %1").arg(device);
    }
    return text;
}
