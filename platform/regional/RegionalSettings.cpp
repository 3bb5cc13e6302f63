#include "platform/regional/RegionalSettings.h"

#include <QRegularExpression>

namespace {

std::optional<RegionalSettings>& overrideSlot()
{
    static std::optional<RegionalSettings> slot;
    return slot;
}

std::optional<RegionalSettings>& systemSlot()
{
    static std::optional<RegionalSettings> slot;
    return slot;
}

}

RegionalSettings RegionalSettings::fromLocale(const QLocale& locale)
{
    RegionalSettings settings;
    if (!locale.decimalPoint().isEmpty())
        settings.decimalSeparator = locale.decimalPoint();
    settings.thousandsSeparator = locale.groupSeparator();

    const QString format = locale.timeFormat(QLocale::LongFormat);
    settings.twelveHour = format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    settings.hourLeadingZero = format.contains(settings.twelveHour ? QStringLiteral("hh")
                                                                   : QStringLiteral("HH"))
        || format.contains(QStringLiteral("hh"));
    const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[Hh]")));
    if (hour >= 0) {
        qsizetype after = hour;
        while (after < format.size() && (format[after] == QLatin1Char('H') || format[after] == QLatin1Char('h')))
            ++after;
        if (after < format.size() && !format[after].isLetter())
            settings.timeSeparator = format[after];
    }
    if (!locale.amText().isEmpty())
        settings.amText = locale.amText();
    if (!locale.pmText().isEmpty())
        settings.pmText = locale.pmText();
    const qsizetype designator = format.indexOf(QLatin1Char('a'), 0, Qt::CaseInsensitive);
    settings.designatorFirst = settings.twelveHour && hour >= 0 && designator < hour;
    return settings;
}

const RegionalSettings& RegionalSettingsProvider::current()
{
    if (overrideSlot())
        return *overrideSlot();
    if (!systemSlot())
        refresh();
    return *systemSlot();
}

void RegionalSettingsProvider::refresh()
{
    systemSlot() = RegionalSettings::fromLocale(QLocale::system());
}

void RegionalSettingsProvider::setOverride(const RegionalSettings& settings)
{
    overrideSlot() = settings;
}

void RegionalSettingsProvider::clearOverride()
{
    overrideSlot().reset();
}
