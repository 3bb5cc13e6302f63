#pragma once

#include "app/core/CommandLine.h"

// The window host is a module of its own (tevrano-window.so) that the program
// loads only to show the window: the GUI libraries (QtWidgets, QtGui and the
// thirty libraries they bring) take longer to load than the headless start
// may take to its first answer, and the headless program, the listings and
// the requests to a running instance need none of them.
//
// Its one entry, exported by this name: runs the window with the command line
// already read. argc and argv are main()'s, whole: Qt takes its own options
// (-platform, -style, ...) from them.
using RunWindowEntry = int(int argc, char** argv, const CommandLine* line);
inline constexpr char RunWindowEntryName[] = "tevranoRunWindow";
inline constexpr char WindowModuleFileName[] = "tevrano-window.so";
