#pragma once

#include <QLocale>
#include <QString>

#include <functional>

class QCoreApplication;

// The user's regional settings as the values that reach the microcontroller
// need them: separators for numbers and the parts of the long time format.
// Texts are as the region gives them (any Unicode); users encode them as UTF-8.
struct RegionalSettings {
    QString decimalSeparator = QStringLiteral(".");
    QString thousandsSeparator = QStringLiteral(",");

    // Between hour, minutes and seconds; empty stands for a colon.
    QString timeSeparator = QStringLiteral(":");
    bool hourLeadingZero = true;
    bool twelveHour = false;
    // Morning and afternoon designators as a 12-hour time shows them; empty
    // stands for "am" / "pm".
    QString amText = QStringLiteral("am");
    QString pmText = QStringLiteral("pm");
    bool designatorFirst = false;

    // The language of day and month names in a pattern of the user's.
    QLocale locale = QLocale::c();

    static RegionalSettings fromLocale(const QLocale& locale);

    friend bool operator==(const RegionalSettings&, const RegionalSettings&) = default;
};

// The one place the program asks for regional settings. On Linux they come from
// Qt's system locale, read again when the application receives a locale change;
// tests put their own settings in place.
class RegionalSettingsProvider {
public:
    // A copy, so that a caller never holds settings that a refresh replaces.
    static RegionalSettings current();

    // Read the system's settings afresh.
    static void refresh();

    // Makes refresh() run whenever `application` receives QEvent::LocaleChange.
    // current() does this by itself for the running application; calling it
    // again for the same application changes nothing.
    static void followLocaleChanges(QCoreApplication* application);

    // Tests: use these settings until cleared.
    static void setOverride(const RegionalSettings& settings);
    static void clearOverride();

    // Tests: where refresh() reads the "system" locale from; an empty function
    // restores QLocale::system().
    static void setSystemLocaleSource(std::function<QLocale()> source);
};
