#pragma once

#include "base/Failure.h"

#include <QString>

// What kind of failure the serial layer met, in the terms that the diagnosis
// of a failed open (OpenFailure.h) and the link go by.
enum class ComPortErrorKind {
    NoDevice,      // no device stands for the name, or nothing is at the path
    NotATerminal,  // the path is a file, a folder or a device of another kind
    Permission,    // the system refused this user
    Busy,          // another program has it: its kernel lock, or exclusive use
    DeviceGone,    // no device answers behind the path, or it went away
    Settings,      // the line's settings were refused
    NotOpen,       // the port is not open
    Write,         // the system refused the bytes
    Timeout,       // the board took no bytes in time
    Other,
};

// An error of the serial layer: its message names the operation and the port,
// and carries the system's reason. An open that failed also names the device
// it tried and the system's error number, for diagnoseOpenFailure to find the
// cause.
class ComPortError : public Failure {
public:
    ComPortError(const QString& text, const QString& reason, ComPortErrorKind kind, const QString& device = {},
                 int systemError = 0)
        : Failure(text), reason_(reason), kind_(kind), device_(device), systemError_(systemError)
    {
    }
    QString reason() const { return reason_; }
    ComPortErrorKind kind() const { return kind_; }
    QString device() const { return device_; }
    int systemError() const { return systemError_; }

private:
    QString reason_;
    ComPortErrorKind kind_;
    QString device_;
    int systemError_;
};
