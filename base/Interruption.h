#pragma once

// The request to end the program, which a host makes on SIGINT or SIGTERM
// (from inside the signal handler). Every wait on an outside party that can
// take long (a name lookup, an echo, a media player) watches it: once it is
// made, such a wait gives up at once with the answer that party's silence
// gives ("timeout", "?"), so that the program gets back to its event loop and
// ends. It is never taken back.
namespace interruption {

// Safe to call from a signal handler.
void request() noexcept;

bool requested() noexcept;

// Readable (for poll()) once the request is made; -1 when the system gave no
// descriptor, in which case waits see the request only when they end.
int descriptor() noexcept;

}
