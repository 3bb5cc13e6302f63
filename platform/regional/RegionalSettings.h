#pragma once

#include <QLocale>
#include <QString>

#include <optional>

// The user's regional settings as the values that reach the microcontroller
// need them: separators for numbers and the parts of the long time format.
struct RegionalSettings {
    QString decimalSeparator = QStringLiteral(".");
    QString thousandsSeparator = QStringLiteral(",");

    QString timeSeparator = QStringLiteral(":");
    bool hourLeadingZero = true;
    bool twelveHour = false;
    QString amText = QStringLiteral("am");
    QString pmText = QStringLiteral("pm");
    bool designatorFirst = false;

    static RegionalSettings fromLocale(const QLocale& locale);
};

// The one place the program asks for regional settings. On Linux they come from
// Qt's system locale, read again when the system announces a change; tests put
// their own settings in place.
class RegionalSettingsProvider {
public:
    static const RegionalSettings& current();

    // Read the system's settings afresh (called on a locale change).
    static void refresh();

    // Tests: use these settings until cleared.
    static void setOverride(const RegionalSettings& settings);
    static void clearOverride();
};
