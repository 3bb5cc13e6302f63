#include "sources/monitor/SensorValueFormat.h"

#include <cmath>

QString formatSensorValue(double value, const RegionalSettings& settings)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");

    const QString digits = QString::number(std::fabs(value), 'f', 2);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    const QString whole = digits.left(point);
    const QString fraction = digits.mid(point + 1);

    QString grouped;
    grouped.reserve(whole.size() + whole.size() / 3 * settings.thousandsSeparator.size());
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += settings.thousandsSeparator;
        grouped += whole[i];
    }
    const bool negative = value < 0 && (whole != QLatin1String("0") || fraction != QLatin1String("00"));
    return (negative ? QStringLiteral("-") : QString()) + grouped + settings.decimalSeparator + fraction;
}
