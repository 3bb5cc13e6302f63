#pragma once

#include "app/core/CommandLine.h"

#include <QString>
#include <QStringList>

// Where the window's module is looked for, first found first: beside the
// program (the build tree), then where the install puts it relative to the
// program's own folder (bin/../lib/tevrano/), so that an installed tree works
// wherever it was installed or unpacked. Never a path from the environment or
// the working folder.
QStringList windowModuleCandidates(const QString& programFolder);

// Loads the window's module and runs the window in it. When the module is
// missing or does not load, one line on standard error names the file and the
// reason, and the status is ExitNoWindowModule.
int runWindowModule(int argc, char** argv, const CommandLine& line);
