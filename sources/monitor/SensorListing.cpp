#include "sources/monitor/SensorListing.h"

#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/SensorQuery.h"
#include "sources/monitor/MonitorReader.h"
#include "sources/monitor/SensorValueFormat.h"

SensorListing SensorListing::ofAllSensors()
{
    const auto services = sensors::SensorLocator::create(sensors::LocatorClassName)
                              .ConnectServer(QStringLiteral("."), sensors::MonitorNamespace, QString(), QString());
    auto set = services.ExecQuery(MonitorReader::SensorQuery, QStringLiteral("WQL"), sensors::FlagForwardOnly);
    const RegionalSettings regional = RegionalSettingsProvider::current();
    SensorListing listing;
    auto instances = set.NewEnum();
    while (const auto sensor = instances.Next()) {
        const QString identifier = sensor->text(QStringLiteral("Identifier"));
        QString value = QStringLiteral("?");
        try {
            if (const auto number = sensor->realIfPresent(QStringLiteral("Value")))
                value = formatSensorValue(*number, regional);
        } catch (const Failure& failure) {
            listing.problems << identifier + QStringLiteral(": ") + failure.text();
        }
        listing.text += identifier + QLatin1Char('\t') + sensor->text(QStringLiteral("Name")) + QLatin1Char('\t') +
            sensor->text(QStringLiteral("SensorType")) + QLatin1Char('\t') + value + QLatin1Char('\n');
    }
    return listing;
}
