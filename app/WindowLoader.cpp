#include "app/WindowLoader.h"

#include "app/WindowModule.h"
#include "app/core/ExitStatus.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

namespace {

// The folder of the running program itself, not of whatever name started it.
QString programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || size_t(length) >= sizeof path)
        return {};
    return QFileInfo(QFile::decodeName(QByteArray(path, length))).absolutePath();
}

QString loaderError()
{
    const char* error = ::dlerror();
    return error ? QString::fromLocal8Bit(error) : QStringLiteral("no reason given");
}

int cannotLoad(const QString& what)
{
    std::fprintf(stderr, "tevrano: the window cannot start: %s; tevrano --headless runs without it.\n",
                 qPrintable(what));
    return ExitNoWindowModule;
}

}

QStringList windowModuleCandidates(const QString& programFolder)
{
    const QString name = QString::fromLatin1(WindowModuleFileName);
    return {programFolder + QLatin1Char('/') + name,
            QFileInfo(programFolder + QStringLiteral("/" TEVRANO_WINDOW_MODULE_DIR "/") + name).absoluteFilePath()};
}

int runWindowModule(int argc, char** argv, const CommandLine& line)
{
    const QString folder = programFolder();
    if (folder.isEmpty())
        return cannotLoad(QStringLiteral("the program's own folder is unknown (/proc/self/exe)"));
    const QStringList candidates = windowModuleCandidates(folder);
    QString module;
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            module = candidate;
            break;
        }
    }
    if (module.isEmpty())
        return cannotLoad(QStringLiteral("its module is missing (%1)").arg(candidates.join(QStringLiteral(", "))));
    // Bound at once, so that a module that does not fit the program fails
    // here, with its reason, and not at its first call; kept apart from the
    // program's own symbols.
    void* handle = ::dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return cannotLoad(QStringLiteral("%1 does not load: %2").arg(module, loaderError()));
    auto* entry = reinterpret_cast<RunWindowEntry*>(::dlsym(handle, RunWindowEntryName));
    if (!entry) {
        const QString reason = loaderError();
        ::dlclose(handle);
        return cannotLoad(
            QStringLiteral("%1 has no entry %2: %3").arg(module, QLatin1String(RunWindowEntryName), reason));
    }
    // Never unloaded: the window's objects and Qt's plugins may still refer to
    // its code while the program ends.
    return entry(argc, argv, &line);
}
