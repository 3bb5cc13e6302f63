/*
 * Builds the set of source locations from the defaults and the environment, and turns it into a
 * text by which two sets can be compared. Trailing slashes are dropped from the two tree roots
 * before they are stored, so spellings that differ only there give the same key.
 */
#include "platform/sensors/SourceRoots.h"

#include <QtGlobal>

namespace sensors {

namespace {

QString withoutTrailingSlash(QString path)
{
    // Stops at one character, so "/" stays the root while "/tmp/sys//" becomes "/tmp/sys".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

}

SourceRoots SourceRoots::fromEnvironment()
{
    SourceRoots roots;
    if (const QByteArray sysfs = qgetenv("TEVRANO_SYSFS_ROOT"); !sysfs.isEmpty())
        roots.sysfs = QString::fromLocal8Bit(sysfs);
    if (const QByteArray procfs = qgetenv("TEVRANO_PROCFS_ROOT"); !procfs.isEmpty())
        roots.procfs = QString::fromLocal8Bit(procfs);
    if (const QByteArray config = qgetenv("TEVRANO_SENSORS_CONFIG"); !config.isEmpty())
        roots.sensorsConfig = QString::fromLocal8Bit(config);
    // Set but empty: no library at all.
    if (qEnvironmentVariableIsSet("TEVRANO_NVML_LIBRARY"))
        roots.nvidiaLibrary = QString::fromLocal8Bit(qgetenv("TEVRANO_NVML_LIBRARY"));
    // Only the exact text "1" turns this on; "true" or "01" leaves it off.
    roots.loopbackNetwork = qgetenv("TEVRANO_SENSORS_LOOPBACK") == "1";
    roots.sysfs = withoutTrailingSlash(roots.sysfs);
    roots.procfs = withoutTrailingSlash(roots.procfs);
    return roots;
}

QString SourceRoots::key() const
{
    return sysfs + QLatin1Char('\n') + procfs + QLatin1Char('\n') + sensorsConfig + QLatin1Char('\n') + nvidiaLibrary +
        (loopbackNetwork ? QStringLiteral("\nlo") : QString());
}

}
