#pragma once

#include "app/core/CommandLine.h"

// Loads the window's module (app/WindowModule.h, found as ModuleLoader.h
// says) and runs the window in it. When the module is missing or does not
// load, one line on standard error names the file and the reason, and the
// status is ExitNoWindowModule.
int runWindowModule(int argc, char** argv, const CommandLine& line);
