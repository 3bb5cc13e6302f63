#include "app/WindowLoader.h"

#include "app/ModuleLoader.h"
#include "app/WindowModule.h"
#include "app/core/ExitStatus.h"

#include <cstdio>

int runWindowModule(int argc, char** argv, const CommandLine& line)
{
    const LoadedModule module = loadModule(QString::fromLatin1(WindowModuleFileName), RunWindowEntryName);
    if (!module.entry) {
        std::fprintf(stderr, "tevrano: the window cannot start: %s; tevrano --headless runs without it.\n",
                     qPrintable(module.problem));
        return ExitNoWindowModule;
    }
    return reinterpret_cast<RunWindowEntry*>(module.entry)(argc, argv, &line);
}
