#pragma once

#include "platform/serial/ComPortError.h"
#include "platform/serial/PortHolders.h"
#include "platform/serial/SerialRoots.h"

#include <QList>
#include <QString>

enum class OpenFailureCause {
    NoPortName,         // nothing was chosen
    NoDeviceForName,    // the name stands for no device now (COM3 with one board)
    NoSuchDevice,       // the path does not exist
    DeviceGone,         // it was there and went away (a link to nothing, a device that does not answer)
    NotASerialDevice,   // the path is a file, a folder or a device of another kind
    HeldByProgram,      // another program has it open or locked
    PermissionDenied,   // this user may not open it
    GroupNotActiveYet,  // the user was given the device's group after this session began
    Other,
};

// Why a port did not open, found on the spot, and what to do about it.
struct OpenFailure {
    OpenFailureCause cause = OpenFailureCause::Other;
    QString detail;  // what is wrong, naming the device, the program or the group
    QString fix;     // what the user can do
    QList<PortHolder> holders;

    // The detail and the fix, on two lines.
    QString text() const;
};

// A failed open as the serial layer reported it.
struct FailedOpen {
    QString portName;    // what the user chose: "COM3", a path, a by-id name
    QString devicePath;  // what it stood for; empty when it stood for nothing
    ComPortErrorKind error = ComPortErrorKind::Other;
    int systemError = 0;  // errno of the failed open, 0 when not known
    QString reason;       // the serial layer's own text

    static FailedOpen from(const QString& portName, const ComPortError& error);
};

// Finds out why the open failed, looking at the path, the lock files, the
// processes and the groups as they are now.
OpenFailure diagnoseOpenFailure(const FailedOpen& open, const SerialRoots& roots = {});

// Why this user may not open the device at the path and what to do about it,
// in the words of a failed open's diagnosis, without opening anything: for
// listing devices that the user cannot open.
OpenFailure accessFailure(const QString& devicePath, const SerialRoots& roots = {});
