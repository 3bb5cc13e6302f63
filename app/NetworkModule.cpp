#include "app/NetworkModule.h"

#include "link/tcp/QtTcpSockets.h"

// The module's only exported symbol (it is built with hidden visibility, and
// its version script keeps every other one to itself).
extern "C" Q_DECL_EXPORT TcpSockets* tevranoTcpSockets()
{
    static_assert(std::is_same_v<decltype(tevranoTcpSockets), TcpSocketsEntry>);
    return &qtTcpSockets();
}
