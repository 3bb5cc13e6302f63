#pragma once

#include "link/TcpSockets.h"

// A network port's sockets are Qt's (QTcpSocket, QTcpServer), in a module of
// their own (tevrano-network.so): QtNetwork and the dozen libraries it brings
// (Kerberos, GSSAPI, the proxy resolver, ...) add a few milliseconds to every
// start of the program, and only a socket:// or listen:// port needs them. The
// program loads it when such a port first opens (NetworkLoader.h).
//
// The module and the program share the plain interfaces of TcpSockets.h only:
// its one entry, exported by this name, gives the sockets, which live as long
// as the program.
using TcpSocketsEntry = TcpSockets*();
inline constexpr char TcpSocketsEntryName[] = "tevranoTcpSockets";
inline constexpr char NetworkModuleFileName[] = "tevrano-network.so";
