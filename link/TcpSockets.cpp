/*
 * Keeps one replaceable source of sockets and asks it anew on each tcpSockets() call.
 */
#include "link/TcpSockets.h"

namespace {

TcpSocketsSource source_ = nullptr;

}

void setTcpSocketsSource(TcpSocketsSource source)
{
    source_ = source;
}

TcpSockets* tcpSockets(QString* problem)
{
    if (!source_) {
        *problem = QStringLiteral("this program has no network sockets");
        return nullptr;
    }
    TcpSockets* sockets = source_(problem);
    // The source's own reason is kept, and so is text left in problem beforehand.
    if (!sockets && problem->isEmpty())
        *problem = QStringLiteral("the network sockets are not to be had");
    return sockets;
}
