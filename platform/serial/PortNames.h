#pragma once

#include <QString>
#include <QStringList>

// "COM1" to "COM20" stand for serial devices. TEVRANO_COMn names COMn's device
// outright (any path: /dev/ttyACM0, a pseudo-terminal). Otherwise COMn is the
// n-th serial device the system lists now: USB ACM devices first, then USB
// serial adapters, then the rest, each in natural order of name.
QString deviceForPortName(const QString& portName);

// The system's serial devices in the order above.
QStringList listedSerialDevices();

// Natural order: "ttyACM2" before "ttyACM10".
bool naturalLess(const QString& a, const QString& b);
