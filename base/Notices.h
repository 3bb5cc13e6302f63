#pragma once

#include <QString>

#include <functional>

// What the program tells the user, in two kinds: its own messages ("Error :
// cant open comport", "ScriptError in Line : 7"), and the general error report
// for an error that escaped an event handler. The engine only calls the two
// functions below; the host decides how the user is told. The window shows a
// modal box and returns once it is closed; the headless host writes a log line
// and returns at once. Either way the program then goes on.
class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    virtual void message(const QString& text, const QString& detail) = 0;
    // `text` is already the report's text (errorReportText applied).
    virtual void errorReport(const QString& text) = 0;
    // The same report came again, `repeats` times so far, while this sink's
    // errorReport() for it has not returned (its box is open): the repeats
    // are counted instead of shown, and a sink whose report stays open says
    // how many there were.
    virtual void errorReportRepeated(const QString& text, int repeats)
    {
        Q_UNUSED(text);
        Q_UNUSED(repeats);
    }
};

// The program's own message; the detail, when given, tells the reason.
void showMessage(const QString& text, const QString& detail = {});

// The general error report of an error's text. While the report of the same
// text is still shown, the sink is told of the repeat instead: one report at
// a time for the same failure.
void showErrorReport(const QString& text);

// The report's text: a full stop is appended when the last character sorts
// after "." (so a text already ending in a point, a digit or a bracket keeps it).
QString errorReportText(const QString& text);

// The executable's file name without its extension: the caption of the boxes.
QString applicationTitle();

// Installs the sink for as long as this object lives; the newest one living is
// the one in use. Without any, notices go to standard error.
class ScopedNoticeSink {
public:
    explicit ScopedNoticeSink(NoticeSink& sink);
    ~ScopedNoticeSink();
    ScopedNoticeSink(const ScopedNoticeSink&) = delete;
    ScopedNoticeSink& operator=(const ScopedNoticeSink&) = delete;

private:
    NoticeSink* sink_;
};

// Told of every notice as it is given, whichever sink shows it: what a status
// display keeps as the last error (the session bus's LastError). The text is
// the message with its detail after ": ", or the report's text. Installed for
// as long as it lives; observers do not show anything themselves.
class ScopedNoticeObserver {
public:
    using Observer = std::function<void(const QString& text)>;
    explicit ScopedNoticeObserver(Observer observer);
    ~ScopedNoticeObserver();
    ScopedNoticeObserver(const ScopedNoticeObserver&) = delete;
    ScopedNoticeObserver& operator=(const ScopedNoticeObserver&) = delete;

private:
    Observer observer_;
};
