#pragma once

#include "platform/serial/SerialRoots.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;

// Tells when serial devices may have come or gone: inotify on /dev and on
// /dev/serial/by-id (watched from /dev/serial or /dev while it does not exist,
// since udev makes and removes it with the first and last USB serial device),
// plus any folder a caller adds. It wakes only when one of those folders
// changes, so it costs nothing while nothing happens. A burst of changes (the
// node, its permissions, its by-id link) gives one signal.
class SerialDeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit SerialDeviceWatcher(const SerialRoots& roots = {}, QObject* parent = nullptr);
    ~SerialDeviceWatcher() override;

    // False when the system gave no inotify instance; errorString says why.
    bool isActive() const { return fd_ >= 0; }
    QString errorString() const { return error_; }

    // Also watches the folder that holds this path, for a device named by a
    // path outside /dev (a link to a pseudo-terminal, a link of one's own).
    void watchFolderOf(const QString& path);
    // Also watches the device itself (a link is followed) for a program that
    // closes it or for new permissions: a device that another program held,
    // or that udev had not given its group yet, may open now. Until it goes.
    void watchDevice(const QString& path);
    // The folders being watched now (a missing one is watched from the nearest
    // folder above it that exists).
    QStringList watchedFolders() const;

    // How long a burst of changes is gathered before the signal.
    static constexpr int SettleMs = 20;

signals:
    void devicesChanged();

private:
    void onEvents();
    void updateWatches();

    SerialRoots roots_;
    QStringList wanted_;
    QHash<int, QString> watches_;        // inotify watch -> folder
    QHash<int, QString> deviceWatches_;  // inotify watch -> device
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    QString error_;
};
