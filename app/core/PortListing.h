#pragma once

#include "platform/serial/SerialDevices.h"

#include <QList>
#include <QString>

// The serial devices as --list-ports prints them: each with its path and the
// COM name it has now, its by-id name, what it is (USB product, maker, ids),
// and whether this user may open it, with the reason and the fix when not,
// as a failed open gives them.
QString portListing(const QList<SerialDevice>& devices, const SerialRoots& roots = {});
