#include "platform/serial/SerialDeviceWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t FolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A program that had the device open closed it; its mode or group changed.
constexpr uint32_t DeviceEvents = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_ATTRIB | IN_DELETE_SELF;

// The folder itself when it exists, else the nearest existing one above it.
QString existingFolderFor(const QString& folder)
{
    QString path = QDir::cleanPath(folder);
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return {};
        path = parent;
    }
    return path;
}

}

SerialDeviceWatcher::SerialDeviceWatcher(const SerialRoots& roots, QObject* parent) : QObject(parent), roots_(roots)
{
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, &SerialDeviceWatcher::devicesChanged);

    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error_ =
            QStringLiteral("cannot watch for serial devices: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SerialDeviceWatcher::onEvents);
    wanted_ << QDir::cleanPath(roots_.dev) << QDir::cleanPath(roots_.dev + QStringLiteral("/serial"))
            << QDir::cleanPath(roots_.byIdFolder());
    updateWatches();
}

SerialDeviceWatcher::~SerialDeviceWatcher()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SerialDeviceWatcher::watchFolderOf(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (wanted_.contains(folder))
        return;
    wanted_ << folder;
    updateWatches();
}

void SerialDeviceWatcher::watchDevice(const QString& path)
{
    if (fd_ < 0 || path.isEmpty())
        return;
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return;
    const int watch = ::inotify_add_watch(fd_, QFile::encodeName(device).constData(), DeviceEvents);
    if (watch >= 0)
        deviceWatches_.insert(watch, device);
    else if (error_.isEmpty())
        error_ = QStringLiteral("cannot watch %1: %2").arg(device, QString::fromLocal8Bit(std::strerror(errno)));
}

QStringList SerialDeviceWatcher::watchedFolders() const
{
    QStringList folders = watches_.values();
    folders.removeDuplicates();
    folders.sort();
    return folders;
}

void SerialDeviceWatcher::updateWatches()
{
    if (fd_ < 0)
        return;
    QSet<QString> folders;
    for (const QString& folder : std::as_const(wanted_)) {
        const QString existing = existingFolderFor(folder);
        if (!existing.isEmpty())
            folders.insert(existing);
    }
    // Watches of folders that are no longer wanted are dropped; the kernel
    // drops those of removed folders by itself (IN_IGNORED).
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (!folders.contains(it.value())) {
            ::inotify_rm_watch(fd_, it.key());
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& folder : std::as_const(folders)) {
        const int watch = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), FolderEvents);
        if (watch >= 0)
            watches_.insert(watch, folder);
        else if (error_.isEmpty())
            error_ = QStringLiteral("cannot watch %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void SerialDeviceWatcher::onEvents()
{
    alignas(inotify_event) char buffer[8192];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_IGNORED) {
                watches_.remove(event->wd);
                deviceWatches_.remove(event->wd);
            } else {
                changed = true;
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (!changed)
        return;
    // A folder may have come (by-id with the first board) or gone.
    updateWatches();
    if (!settle_.isActive())
        settle_.start();
}
