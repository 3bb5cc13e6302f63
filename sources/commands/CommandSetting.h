#pragma once

#include <QString>
#include <QStringList>

// One named command as the settings give it: the program that prints a value
// and its arguments (already split, see CommandArguments.h), how often it
// runs and how long it may take.
struct CommandSetting {
    static constexpr int DefaultSeconds = 5;
    static constexpr int MaxIntervalSeconds = 24 * 60 * 60;
    static constexpr int MaxTimeoutSeconds = 60 * 60;

    QString name;
    QString command;        // as written in the settings
    QStringList arguments;  // the program first
    int intervalSeconds = DefaultSeconds;
    int timeoutSeconds = DefaultSeconds;

    friend bool operator==(const CommandSetting&, const CommandSetting&) = default;
};
