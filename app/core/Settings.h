#pragma once

#include "platform/lock/FileLock.h"
#include "sources/commands/CommandSetting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// What Tevrano remembers between runs, and what the user chose on the
// "Options" page. With no settings file every value is its default, which is
// what the program does without any settings at all.
struct Settings {
    // Remembered as the user works.
    QString port;  // the port last opened: its stable name, else its path or COM name; empty: none yet
    int baud = 115200;
    QString scriptFile;  // the script last loaded or saved; empty: the example

    // Chosen on the "Options" page.
    bool openPortAtStart = false;
    bool runScriptAtStart = false;
    bool readSensorTablesAtStart = false;
    bool reconnect = true;
    bool modemLinesOn = false;  // DTR and RTS on while the port is open
    int startupWaitMs = 0;      // after each open, before the link counts the port open
    int idleDropSeconds = 0;    // a network board silent this long is dropped; 0: never (the file only)
    int logLines = 10000;       // entries the link's log keeps
    QString charset = QStringLiteral("windows-1252");
    QString preferredPlayer;  // an MPRIS bus name, or empty: the one in use

    // Written in the file only: the named commands, and their group as the
    // file holds it, which a save writes back whole (what cannot run too).
    QList<CommandSetting> commands;
    QVariantMap commandsGroup;

    static constexpr int MaxStartupWaitMs = 60000;
    static constexpr int MaxIdleDropSeconds = 86400;
    static constexpr int MinLogLines = 100;
    static constexpr int MaxLogLines = 10000000;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The settings file: QSettings in INI form, and the user's. It is read with a
// bound and never blocks: a file that is no regular file (a FIFO, a link to a
// device), larger than MaxFileBytes, not UTF-8 text or not parseable gives the
// defaults and one problem, and is left exactly as it is while the program
// remembers the user's work in memory only; the user's first change of a
// setting then moves it aside to "<file>.bad" and writes a new one. A value
// out of range gives that setting's default and a problem naming it. A save
// keeps the file's mode, writes through a symbolic link to its target, and
// replaces the file atomically. The store holds the kernel's lock on its file
// ("<file>.lock", FileLock.h) from the first lock() or save() on: one instance a file.
class SettingsStore {
public:
    static constexpr qint64 MaxFileBytes = 1 << 20;

    // The file in use: `explicitPath` (from --config) when given, else
    // TEVRANO_CONFIG, else tevrano/tevrano.conf in the XDG configuration folder.
    static QString defaultPath();
    static QString resolvePath(const QString& explicitPath);

    explicit SettingsStore(QString path);
    ~SettingsStore();

    QString path() const { return path_; }

    // Reads the file afresh. A missing file is no problem.
    Settings load();
    // What the last load found wrong, one sentence each.
    QStringList problems() const { return problems_; }
    // The last load found a file it could not read: it stays untouched until
    // the user changes a setting.
    bool keepsUnreadableFile() const { return unreadable_; }

    // The lock on the file, taken where the file exists (a start), else at
    // the first save. False when another process holds it; `holder` then
    // says which. Where no lock file can be made there is none to take.
    bool lock(QString* holder = nullptr);

    // Writes every setting; throws Failure with the reason when it cannot
    // (another instance holds the file, a full disk).
    void save(const Settings& settings);

private:
    // Where a save writes: the target of a link to a regular file (or to
    // none yet), else the path itself.
    QString writtenPath() const;
    bool takeLock(QString* holder);

    QString path_;
    QStringList problems_;
    bool unreadable_ = false;
    std::unique_ptr<FileLock> lock_;
};