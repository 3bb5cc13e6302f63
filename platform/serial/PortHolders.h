#pragma once

#include "platform/serial/SerialRoots.h"

#include <QList>
#include <QString>
#include <QStringList>

// A program that holds a serial device: it has the device open, it holds the
// kernel's lock on it, or a lock file (LCK..ttyACM0) names it while it runs.
struct PortHolder {
    qint64 pid = 0;
    QString name;            // "minicom", "ModemManager"
    QString commandLine;     // its arguments, separated by blanks
    bool hasItOpen = false;  // one of its file descriptors points at the device
    bool locksIt = false;    // it holds the kernel's lock on the device
    QString lockFile;        // the lock file that names it, when one does

    // "minicom (pid 4242)"
    QString describe() const;
};

// A lock file of a device.
struct SerialLockFile {
    enum class State {
        Held,        // its process runs and has the device open (or cannot be looked into)
        Stale,       // its process is gone, or runs without the device open (a pid used again)
        Unreadable,  // it names no process
    };
    QString path;
    qint64 pid = 0;
    QString program;  // the program it names, in the form that Qt writes
    State state = State::Unreadable;
};

struct PortUsers {
    QList<PortHolder> holders;
    // Processes that have a pseudo-terminal's slave open and also hold its
    // master (socat, an emulator that offers its UART this way): the line's
    // other end, which is no competing user.
    QList<PortHolder> lineEnds;
    QList<SerialLockFile> staleLocks;
    QList<SerialLockFile> unreadableLocks;
    // Some processes' descriptors could not be read (another user's): a holder
    // may be among them.
    bool someProcessesUnseen = false;
};

// Who holds the device now, found in the open file descriptors of every
// process under /proc, in the kernel's list of locks (/proc/locks) and in the
// lock folders (the lock file in the old text form, the binary form or Qt's
// form). This process never counts, nor does the other end of a
// pseudo-terminal.
//
// The kernel lists its locks only after a wait of its own (an RCU grace
// period: 20 ms and more, the slowest step of an open): an open that takes
// the kernel's lock itself leaves the list out (KernelLocks::Skip) and reads
// it only to name the holder when the kernel refuses it the lock.
enum class KernelLocks { Read, Skip };
PortUsers findPortUsers(const QString& devicePath, const SerialRoots& roots = {},
                        KernelLocks kernelLocks = KernelLocks::Read);

// Starts the look into every process's descriptors for the device now, on
// threads of its own, and returns: the program's start makes the rest of
// itself meanwhile, where the look is most of the time to the port's open.
// The next findPortUsers() takes what it found, waiting for it if need be,
// when it asks of the same device within ScanAheadMaxAgeMs of the start;
// any other, and any later one, looks again.
inline constexpr int ScanAheadMaxAgeMs = 100;
void scanPortUsersAhead(const QString& devicePath, const SerialRoots& roots = {});
// Until the scan ahead (if one runs) has looked at every process; what it
// found stays for the next look.
void waitForScanAhead();

// The lock file names serial programs use for a device: "LCK..ttyACM0" (the
// path below /dev, slashes as underscores: "LCK..pts_3"), and lockdev's
// "LCK.166.000" by device number.
QStringList lockFileNames(const QString& devicePath, const SerialRoots& roots = {});

// The running processes with one of these names (compared without case), for
// the programs that act on a board without holding it all the time.
QList<PortHolder> processesNamed(const QStringList& names, const SerialRoots& roots = {});
