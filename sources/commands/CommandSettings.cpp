/*
 * Turns the flat keys of a settings group into command records, and moves that group between a
 * QSettings file and a map. Reading takes two passes: the keys are first gathered under the name
 * before their slash, then each name's entries are checked and made into one command. A name
 * without a usable command is skipped, while unusable seconds only fall back to the default;
 * either adds a sentence to `problems`, and reading goes on.
 */
#include "sources/commands/CommandSettings.h"

#include "base/StrictInt.h"
#include "sources/commands/CommandArguments.h"
#include "sources/pushed/ValueName.h"

#include <QMap>
#include <QSettings>

namespace {

// The seconds of one key, or its default with a problem named.
int seconds(const QVariantMap& entry, const QString& name, const char* key, int high, const QString& fileShown,
            QStringList& problems)
{
    const QVariant raw = entry.value(QLatin1String(key));
    // A key that is not there is no problem: the default is taken without a sentence.
    if (!raw.isValid())
        return CommandSetting::DefaultSeconds;
    // QSettings gives 1,5 without quotes as a list, and toString() of a list with several items is
    // empty. Joined again, the message can show the text.
    const QString text =
        raw.typeId() == QMetaType::QStringList ? raw.toStringList().join(QLatin1Char(',')) : raw.toString();
    const std::optional<std::int32_t> parsed = strictToInt(text.trimmed());
    // Both ends are allowed: an interval may be 1 to 86400 seconds, a timeout 1 to 3600.
    if (parsed && *parsed >= 1 && *parsed <= high)
        return *parsed;
    problems << QStringLiteral("The setting commands/%1/%2 in %3 is \"%4\", which is not a number of seconds from 1 "
                               "to %5; it stays %6.")
                    .arg(name, QLatin1String(key), fileShown, text)
                    .arg(high)
                    .arg(CommandSetting::DefaultSeconds);
    return CommandSetting::DefaultSeconds;
}

}

QList<CommandSetting> readCommandSettings(const QVariantMap& group, const QString& fileShown, QStringList& problems)
{
    // The keys by the command they belong to, in the order of their names.
    QMap<QString, QVariantMap> entries;
    for (auto it = group.constBegin(); it != group.constEnd(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0) {
            problems << QStringLiteral("The setting commands/%1 in %2 belongs to no command: write "
                                       "NAME\\command=, NAME\\interval= or NAME\\timeout=; it is left out.")
                            .arg(it.key(), fileShown);
            continue;
        }
        // The first slash divides the key: "a/b/c" goes to command a as "b/c", which the second
        // pass reports as an unknown key.
        entries[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }

    QList<CommandSetting> commands;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QString& name = it.key();
        const QVariantMap& entry = it.value();
        const auto leaveOut = [&](const QString& why) {
            problems << QStringLiteral("The named command \"%1\" in %2 is not run: %3.").arg(name, fileShown, why);
        };
        if (const QString problem = valueNameProblem(name); !problem.isEmpty()) {
            leaveOut(problem);
            continue;
        }
        // An unknown key costs a sentence but not the command, which is still read below.
        for (const QString& key : entry.keys()) {
            if (key != QLatin1String("command") && key != QLatin1String("interval") && key != QLatin1String("timeout"))
                problems << QStringLiteral("The setting commands/%1/%2 in %3 is none of command, interval and "
                                           "timeout; it is left out.")
                                .arg(name, key, fileShown);
        }
        const QVariant raw = entry.value(QStringLiteral("command"));
        // Catches only a missing key. A command that is there but empty gets past this and is
        // refused by the split, as it names no program.
        if (!raw.isValid()) {
            leaveOut(QStringLiteral("it has no %1\\command=").arg(name));
            continue;
        }
        // QSettings reads a text with a comma outside double quotes as a
        // list, and no longer knows the blanks around the comma.
        if (raw.typeId() == QMetaType::QStringList) {
            leaveOut(QStringLiteral("its command holds a comma; write the whole command in double quotes, as "
                                    "%1\\command=\"…\"")
                         .arg(name));
            continue;
        }
        CommandSetting command;
        command.name = name;
        command.command = raw.toString();
        QString error;
        const std::optional<QStringList> arguments = splitCommandArguments(command.command, &error);
        if (!arguments) {
            leaveOut(QStringLiteral("its command \"%1\" cannot be split into words: %2").arg(command.command, error));
            continue;
        }
        // A successful split has at least one word, so the program that NamedCommands takes from
        // the front of the list exists.
        command.arguments = *arguments;
        // Read only now, so a command that is left out adds no sentences about its times.
        command.intervalSeconds =
            seconds(entry, name, "interval", CommandSetting::MaxIntervalSeconds, fileShown, problems);
        command.timeoutSeconds =
            seconds(entry, name, "timeout", CommandSetting::MaxTimeoutSeconds, fileShown, problems);
        commands << command;
    }
    return commands;
}

QVariantMap commandsGroupOf(QSettings& file)
{
    QVariantMap group;
    file.beginGroup(QStringLiteral("commands"));
    // allKeys() goes down into subgroups and gives paths relative to the open group, such as
    // "weather/command": the form that readCommandSettings divides at the slash.
    for (const QString& key : file.allKeys())
        group.insert(key, file.value(key));
    // Without this the file would stay in the group, and later keys would be looked up under
    // "commands/".
    file.endGroup();
    return group;
}

void writeCommandsGroup(QSettings& file, const QVariantMap& group)
{
    // Adds or replaces the keys given; a key that only the file has is not removed.
    file.beginGroup(QStringLiteral("commands"));
    for (auto it = group.constBegin(); it != group.constEnd(); ++it)
        file.setValue(it.key(), it.value());
    file.endGroup();
}
