#pragma once

#include "base/Notices.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

class Engine;
class Session;

// Whether the stream on this descriptor is the journal's: JOURNAL_STREAM names
// its device and inode. The variable is inherited, so a program that a service
// starts with its standard error on a pipe still has it.
bool isJournalStream(int fd, const QByteArray& journalStream);

// Log lines on standard error, one an event, with a level. On a terminal the
// level is coloured; on the journal's own stream it is the journal's priority
// prefix; elsewhere plain text. An error report that comes again and again
// (a board that stopped reading fails every answer) is one line, then a line
// with the count of its repeats: RepeatSummaryMs after the first repeat, or
// before any other line, whichever comes first.
class LogLines : public NoticeSink {
public:
    enum class Level { Error, Warning, Info, Debug };

    static constexpr int RepeatSummaryMs = 2000;
    // A report that comes again within this long counts as a repeat.
    static constexpr qint64 RepeatWindowMs = 10000;

    explicit LogLines(std::FILE* out = stderr);
    ~LogLines() override;

    void write(Level level, const QString& text);

    // Qt's own messages, and those the platform layers give through Qt's
    // logging (NVIDIA, lm-sensors, the media players, ping), become lines of
    // this log, in its form, from now until this log ends or another takes
    // them. A message from another thread is written at once, apart from
    // the count of repeats.
    void takeQtMessages();

    // What a message box would show: the program's own messages and the error report.
    void message(const QString& text, const QString& detail) override;
    void errorReport(const QString& text) override;

private:
    static void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);
    void writeLine(Level level, const QString& text);
    void writeRepeats();

    std::FILE* out_;
    // Where the repeats are counted; other threads only write whole lines.
    QThread* thread_;
    QMutex writing_;
    QtMessageHandler previousHandler_ = nullptr;
    bool takesQtMessages_ = false;
    bool colours_;
    bool journal_;
    QString lastReport_;
    QElapsedTimer sinceLastReport_;
    int repeats_ = 0;
    QTimer repeatSummary_;
};

// The engine with no window and no display: it tells the user in log lines,
// ends on SIGINT and SIGTERM (the script stopped and the port closed first),
// and reads its settings and script again on SIGHUP.
class HeadlessHost : public QObject {
    Q_OBJECT
public:
    // The log is the caller's, so that it can take Qt's messages before
    // the engine is made.
    HeadlessHost(Engine& engine, Session& session, LogLines& log, bool verbose, QObject* parent = nullptr);
    ~HeadlessHost() override;

    // Opens the port and reads the sensor tables; starts the script when the
    // command line or the settings ask for it. Then the event loop runs.
    int run();

signals:
    // The start's own steps are done (the port opened or waited for, the
    // script started when asked); what the board's first answers need not
    // wait for comes after.
    void started();

private:
    void onSignal();
    void stop();

    Engine& engine_;
    Session& session_;
    LogLines& log_;
    ScopedNoticeSink noticeScope_{log_};
    QSocketNotifier* signals_ = nullptr;
};
