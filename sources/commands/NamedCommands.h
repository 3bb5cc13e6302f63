#pragma once

#include "sources/commands/CommandSetting.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

// The named commands of the settings: programs that print a value, each run
// on its own interval, never through a shell, never waited for. The first
// line a command prints is its value until the next run ends; the script and
// the board read that value at once and never start a run, so that nothing a
// board sends ever becomes part of a command line.
//
// Each run is bounded: what it prints past MaxOutputBytes and what it prints
// after its timeout are cut, and the run is ended (the process and everything
// it started: it runs in a process group of its own). A run that fails (an
// exit status other than 0, a signal of its own, a program that cannot start)
// leaves no value ("?"). Each outcome that is not a value is told once, as one
// log line, when it first happens.
class NamedCommands : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxOutputBytes = 500;
    // An ended run gets SIGTERM, and SIGKILL if it is still there after this.
    static constexpr int EndGraceMs = 500;

    // The state of one command, as the Options page lists it.
    struct Status {
        std::optional<QString> value;  // the last run's, nothing for "?"
        QString outcome;               // empty, or why there is no value or the run was ended
        bool running = false;
        qint64 runs = 0;  // runs that ended
    };

    explicit NamedCommands(QObject* parent = nullptr);
    ~NamedCommands() override;

    // Commands no longer given are ended and forgotten; new or changed ones
    // run at once and then on their interval; the others go on as they were.
    void setCommands(const QList<CommandSetting>& commands);
    // In the order of their names.
    QList<CommandSetting> commands() const;

    // The value as the board gets it (in the display's character set): "?"
    // for a name that is not configured, before the first run has ended and
    // after a run that failed.
    QByteArray value(QStringView name) const;
    // Nothing for a name that is not configured.
    std::optional<Status> status(QStringView name) const;

signals:
    void commandsChanged();
    // A run of the command began or ended.
    void statusChanged(const QString& name);
    // One line for the log: a command failed, was ended, or printed nothing.
    void logLine(const QString& text);

private:
    class Scheduled;
    void reportOutcome(const QString& name, const QString& line);

    std::map<QString, std::unique_ptr<Scheduled>, std::less<>> commands_;
};
