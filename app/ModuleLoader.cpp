#include "app/ModuleLoader.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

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

LoadedModule refused(const QString& problem)
{
    return {nullptr, problem};
}

}

QStringList moduleCandidates(const QString& programFolder, const QString& fileName)
{
    return {programFolder + QLatin1Char('/') + fileName,
            QFileInfo(programFolder + QStringLiteral("/" TEVRANO_MODULE_DIR "/") + fileName).absoluteFilePath()};
}

LoadedModule loadModule(const QString& fileName, const char* entryName)
{
    const QString folder = programFolder();
    if (folder.isEmpty())
        return refused(QStringLiteral("the program's own folder is unknown (/proc/self/exe)"));
    const QStringList candidates = moduleCandidates(folder, fileName);
    QString module;
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            module = candidate;
            break;
        }
    }
    if (module.isEmpty())
        return refused(QStringLiteral("its module is missing (%1)").arg(candidates.join(QStringLiteral(", "))));
    void* handle = ::dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return refused(QStringLiteral("%1 does not load: %2").arg(module, loaderError()));
    void* entry = ::dlsym(handle, entryName);
    if (!entry) {
        const QString reason = loaderError();
        ::dlclose(handle);
        return refused(QStringLiteral("%1 has no entry %2: %3").arg(module, QLatin1String(entryName), reason));
    }
    // Never unloaded: objects and Qt's plugins may still refer to its code
    // while the program ends.
    return {entry, {}};
}
