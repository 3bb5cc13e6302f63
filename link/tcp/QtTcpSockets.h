#pragma once

#include "link/TcpSockets.h"

// The network port's sockets made of Qt's (QTcpSocket, QTcpServer). The
// program has them from its network module (app/NetworkModule.h); a test that
// opens network ports links them and calls useQtTcpSockets() first.
TcpSockets& qtTcpSockets();
// Sets them as the source of tcpSockets() (link/TcpSockets.h). Inline, so
// that only a caller takes the link's source with it, never the module.
inline void useQtTcpSockets()
{
    setTcpSocketsSource([](QString*) { return &qtTcpSockets(); });
}
