#include "sources/monitor/MonitorSources.h"

#include "platform/sensors/SourceFiles.h"

#include <QDir>

QStringList hardwareMonitorDrivers(const QString& sysfsRoot)
{
    QStringList drivers;
    QDir hwmon(sysfsRoot + QStringLiteral("/class/hwmon"));
    QStringList chips = hwmon.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(chips.begin(), chips.end(), [](const QString& a, const QString& b) {
        return a.mid(5).toInt() < b.mid(5).toInt();  // hwmon2 before hwmon10
    });
    for (const QString& chip : chips) {
        // A name file is read no further than a name can be long.
        const QString driver = sensors::readSmallText(hwmon.filePath(chip + QStringLiteral("/name")));
        if (!driver.isEmpty() && !drivers.contains(driver))
            drivers << driver;
    }
    return drivers;
}

QString monitorSourcesText(const QStringList& drivers)
{
    if (drivers.isEmpty())
        return QStringLiteral("1. CPU and memory from /proc; no hardware monitoring chips found");
    return QStringLiteral("1. from the kernel's hardware monitoring: %1").arg(drivers.join(QStringLiteral(", ")));
}
