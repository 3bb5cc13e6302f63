#include "app/NetworkLoader.h"

#include "app/ModuleLoader.h"
#include "app/NetworkModule.h"

TcpSockets* networkModuleSockets(QString* problem)
{
    static TcpSockets* sockets = nullptr;
    if (sockets)
        return sockets;
    const LoadedModule module = loadModule(QString::fromLatin1(NetworkModuleFileName), TcpSocketsEntryName);
    if (!module.entry) {
        *problem = QStringLiteral("no network sockets: %1").arg(module.problem);
        return nullptr;
    }
    sockets = reinterpret_cast<TcpSocketsEntry*>(module.entry)();
    if (!sockets)
        *problem = QStringLiteral("no network sockets: the module gave none");
    return sockets;
}

void useNetworkModule()
{
    setTcpSocketsSource(networkModuleSockets);
}
