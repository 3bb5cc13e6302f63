#include "platform/sensors/SensorFamily.h"

namespace sensors {

namespace {

std::uint64_t nextPassId()
{
    static std::uint64_t last = 0;
    return ++last;
}

}

ReadPass::ReadPass(bool shared) : id_(nextPassId()), shared_(shared)
{
}

HardwareRow& FamilyRows::addHardware(const QString& identifier, const QString& name, const QString& type)
{
    HardwareRow row{identifier, name, type};
    for (int second = 2; !identifiers_.insert(row.identifier).second; ++second)
        row.identifier = identifier + QStringLiteral("#%1").arg(second);
    hardware.push_back(row);
    return hardware.back();
}

SensorRow& FamilyRows::addSensor(const HardwareRow& hardware, const QString& segment, int number, const QString& name,
                                 const QString& type, std::shared_ptr<SensorSource> source, int index)
{
    SensorRow row;
    row.identifier = hardware.identifier + QLatin1Char('/') + segment + QLatin1Char('/') + QString::number(number);
    row.name = name;
    row.type = type;
    row.parent = hardware.identifier;
    row.index = index;
    row.source = std::move(source);
    sensors.push_back(std::move(row));
    return sensors.back();
}

QString identifierPart(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char(':') ||
            c == QLatin1Char('+');
        safe += plain ? c : QLatin1Char('_');
    }
    return safe.isEmpty() ? QStringLiteral("_") : safe;
}

}
