#pragma once

#include <QString>

// The kernel's lock on one settings file, held while the program runs, so that
// two instances never share a settings file (each would lose the other's
// changes). It is a flock on "<file>.lock" beside the file: the kernel drops it
// when the process ends however it ends, so nothing left behind can refuse a
// later start. A second instance is told which process holds it.
class SettingsLock {
public:
    // `lockPath`: the lock file, "<settings file>.lock".
    explicit SettingsLock(QString lockPath);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    enum class Outcome {
        Held,           // this process holds it (now or already)
        HeldElsewhere,  // another process holds it: holder() says which
        Unavailable,    // no lock file can be made here (a folder this user may not write)
    };
    Outcome acquire();
    bool held() const { return fd_ >= 0; }

    // Who holds it, as the last acquire() found: "pid 1234, tevrano@lcd.service"
    // or "pid 1234: tevrano --headless"; "another process" when the system
    // does not say.
    QString holder() const { return holder_; }
    // Why the lock file could not be made, for Unavailable.
    QString error() const { return error_; }

private:
    QString lockPath_;
    int fd_ = -1;
    QString holder_;
    QString error_;
};

// Who holds a flock on the file with this device and inode, from /proc/locks
// and the holder's /proc entries; empty when no process is named there.
QString flockHolder(quint64 device, quint64 inode, const QString& procRoot = QStringLiteral("/proc"));
