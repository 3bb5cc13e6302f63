#pragma once

#include <QString>

// The kernel's lock on one lock file, held while the program runs: what one
// instance alone may use (a settings file, a network port) is a flock on a
// file of its own. The kernel drops it when the process ends however it ends,
// so nothing left behind can refuse a later start, and a second instance is
// told which process holds it.
class FileLock {
public:
    // `lockPath`: the lock file, made when it is not there.
    explicit FileLock(QString lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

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
