#pragma once

#include <QString>
#include <QStringList>

// The program's modules (the window's, the network's) are looked for beside
// the program (the build tree), then where the install puts them relative to
// the program's own folder (bin/../lib/<multiarch>/tevrano/), so that an
// installed tree works wherever it was installed or unpacked. Never a path
// from the environment or the working folder.
QStringList moduleCandidates(const QString& programFolder, const QString& fileName);

// The module's entry, from the first candidate there is, opened with
// RTLD_NOW | RTLD_LOCAL: a module that does not fit the program fails here,
// with its reason, and not at its first call, and its libraries' symbols
// stay apart from the program's. Never unloaded. Nothing, and why not, when
// it is missing, does not load or has no such entry: "its module is missing
// (A, B)", "A does not load: <the loader's reason>".
struct LoadedModule {
    void* entry = nullptr;
    QString problem;
};
LoadedModule loadModule(const QString& fileName, const char* entryName);
