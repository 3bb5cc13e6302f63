#pragma once

#include "link/TcpSockets.h"

#include <QString>

// The sockets of the network's module (NetworkModule.h), which is loaded at
// the first call; nothing, and why not ("no network sockets: its module is
// missing (...)", "... A does not load: <the loader's reason>"), when it
// cannot be had. Tried again at the next call then.
TcpSockets* networkModuleSockets(QString* problem);
// Makes them the link's sockets (TcpSockets.h). Each host calls it at its
// start: the window's module has a link of its own.
void useNetworkModule();
