#pragma once

#include "sources/commands/CommandSetting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSettings;

// The "commands" group of the settings file, as QSettings writes it:
//
//     [commands]
//     weather\command="sh -c 'curl -s wttr.in/?format=%t'"
//     weather\interval=600
//     weather\timeout=10
//
// A command with a comma, a quote or a backslash is written in double quotes,
// as QSettings does. `group` is the group's keys as QSettings gives them
// ("weather/command"). Every entry that cannot be used is left out with a
// sentence in `problems`; nothing in the group is changed.
QList<CommandSetting> readCommandSettings(const QVariantMap& group, const QString& fileShown, QStringList& problems);

// The group's keys and values as the file holds them, and the same written
// back: a save of the settings keeps the group whole, entries that cannot be
// used included.
QVariantMap commandsGroupOf(QSettings& file);
void writeCommandsGroup(QSettings& file, const QVariantMap& group);
