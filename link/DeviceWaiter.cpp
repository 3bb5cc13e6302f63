#include "link/DeviceWaiter.h"

#include "base/Guard.h"
#include "platform/serial/PortNames.h"
#include "platform/serial/SerialDeviceWatcher.h"

#include <QFileInfo>

DeviceWaiter::DeviceWaiter(QObject* parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this,
            guarded([this] { look(changedSinceLook_ ? Look::Thorough : Look::Quick); }));
}

DeviceWaiter::~DeviceWaiter() = default;

QString DeviceWaiter::name() const
{
    return identity_.isEmpty() ? portName_ : identity_.stableName();
}

QString DeviceWaiter::text() const
{
    const QString waitedFor = name();
    // A reason that begins with the name says it once: "waiting for
    // /dev/ttyACM0 (does not exist)".
    QString reason = reason_;
    if (reason.startsWith(waitedFor + QLatin1Char(' ')))
        reason.remove(0, waitedFor.size() + 1);
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason.isEmpty() ? QStringLiteral("waiting for %1").arg(waitedFor)
                            : QStringLiteral("waiting for %1 (%2)").arg(waitedFor, reason);
}

void DeviceWaiter::waitFor(const SerialDeviceIdentity& identity, const QString& portName, const QString& reason)
{
    reason_ = reason;
    if (!waiting_) {
        waiting_ = true;
        identity_ = identity;
        portName_ = portName;
        retryMs_ = RetryIntervalMs;
        // Woken when a folder that holds the device changes; the retry also
        // finds what gives no such event (a link's target that comes back).
        watcher_ = new SerialDeviceWatcher(roots_, this);
        watcher_->watchFolderOf(identity_.isEmpty() ? deviceForPortName(portName_, roots_) : identity_.path);
        if (!identity_.byIdPath.isEmpty())
            watcher_->watchFolderOf(identity_.byIdPath);
        connect(watcher_, &SerialDeviceWatcher::devicesChanged, this, guarded([this] { onDevicesChanged(); }));
        emit waitingChanged(true);
    }
    emit textChanged(text());
    scheduleLook(retryMs_);
}

void DeviceWaiter::stop()
{
    answered_ = true;
    if (!waiting_)
        return;
    waiting_ = false;
    retry_.stop();
    refusedDevice_.clear();
    lastRefusal_.invalidate();
    changedSinceLook_ = false;
    // Its own signal may be what called here.
    watcher_->deleteLater();
    watcher_ = nullptr;
    identity_ = {};
    portName_.clear();
    emit waitingChanged(false);
}

void DeviceWaiter::refused(const QString& device, const QString& reason)
{
    answered_ = true;
    if (!waiting_)
        return;
    // There, but not to be had yet (udev still setting its group, a program
    // probing it or holding it): tried again, less often each time, and at
    // once when the device is closed or its permissions change.
    refusedDevice_ = device;
    watcher_->watchDevice(device);
    lastRefusal_.start();
    reason_ = reason;
    emit textChanged(text());
    retryMs_ = qMin(retryMs_ * 2, MaxRetryIntervalMs);
    scheduleLook(retryMs_);
}

void DeviceWaiter::onDevicesChanged()
{
    retryMs_ = RetryIntervalMs;
    // Not sooner after a refused open than the quickest retry: an open that
    // is refused may make an event of its own.
    const qint64 since = lastRefusal_.isValid() ? lastRefusal_.elapsed() : RetryIntervalMs;
    if (since >= RetryIntervalMs) {
        look(Look::Thorough);
        return;
    }
    changedSinceLook_ = true;
    scheduleLook(int(RetryIntervalMs - since));
}

void DeviceWaiter::scheduleLook(int milliseconds)
{
    retry_.start(milliseconds);
}

QString DeviceWaiter::presentDevice(const SerialDeviceIdentity& identity, const QString& portName,
                                    const SerialRoots& roots)
{
    if (!identity.isEmpty())
        return findPresentDevice(identity, roots);
    const QString device = deviceForPortName(portName, roots);
    return !device.isEmpty() && QFileInfo::exists(device) ? device : QString();
}

void DeviceWaiter::lookNow()
{
    look(Look::Thorough);
}

QString DeviceWaiter::quicklyPresentDevice() const
{
    // Without a watcher, no change is told: every look is thorough.
    if (!watcher_ || !watcher_->isActive())
        return presentDevice(identity_, portName_, roots_);
    const auto there = [](const QString& path) { return QFileInfo::exists(path) ? path : QString(); };
    // A device that did not open (a program held it) may open now, with no
    // change to tell.
    if (!refusedDevice_.isEmpty())
        return there(refusedDevice_);
    if (!identity_.isEmpty()) {
        if (!identity_.byIdPath.isEmpty())
            return there(identity_.byIdPath);
        // A USB device without a by-id name may come back under another name:
        // its node's arrival in /dev is a change the watcher tells.
        return identity_.hasUsbIds ? QString() : there(identity_.path);
    }
    // A start's name: a path, or a COM name given a path of its own.
    const int com = comNumberOf(portName_);
    if (portName_.startsWith(QLatin1Char('/')) ||
        (com > 0 && qEnvironmentVariableIsSet(QByteArray("TEVRANO_COM" + QByteArray::number(com)).constData())))
        return presentDevice(identity_, portName_, roots_);
    return {};
}

void DeviceWaiter::look(Look how)
{
    if (!waiting_)
        return;
    const QString device = how == Look::Thorough ? presentDevice(identity_, portName_, roots_) : quicklyPresentDevice();
    refusedDevice_.clear();
    changedSinceLook_ = false;
    if (device.isEmpty()) {
        scheduleLook(RetryIntervalMs);
        return;
    }
    answered_ = false;
    emit deviceBack(device);
    // An owner that said nothing has not got it: the waiting goes on.
    if (waiting_ && !answered_)
        scheduleLook(retryMs_);
}
