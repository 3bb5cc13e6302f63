#include "base/Notices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Until a host installs its own, nothing may pass silently.
class StandardErrorSink : public NoticeSink {
public:
    void message(const QString& text, const QString& detail) override
    {
        const QString line = detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
        std::fprintf(stderr, "%s: %s\n", qPrintable(applicationTitle()), qPrintable(line));
    }
    void errorReport(const QString& text) override
    {
        std::fprintf(stderr, "%s: error: %s\n", qPrintable(applicationTitle()), qPrintable(text));
    }
};

// The sinks installed, the newest last; each leaves the list when it goes,
// whatever the order.
std::vector<NoticeSink*>& installedSinks()
{
    static std::vector<NoticeSink*> sinks;
    return sinks;
}

// The error reports being shown now, the innermost last.
struct ShownReport {
    QString text;
    int repeats = 0;
};

std::vector<ShownReport*>& shownReports()
{
    static std::vector<ShownReport*> shown;
    return shown;
}

std::vector<ScopedNoticeObserver::Observer*>& observers()
{
    static std::vector<ScopedNoticeObserver::Observer*> list;
    return list;
}

void tellObservers(const QString& text)
{
    // A copy: an observer may come or go meanwhile.
    const std::vector<ScopedNoticeObserver::Observer*> now = observers();
    for (ScopedNoticeObserver::Observer* observer : now)
        (*observer)(text);
}

NoticeSink& current()
{
    static StandardErrorSink fallback;
    return installedSinks().empty() ? static_cast<NoticeSink&>(fallback) : *installedSinks().back();
}

}

void showMessage(const QString& text, const QString& detail)
{
    tellObservers(detail.isEmpty() ? text : text + QStringLiteral(": ") + detail);
    current().message(text, detail);
}

void showErrorReport(const QString& text)
{
    const QString report = errorReportText(text);
    tellObservers(report);
    auto& shown = shownReports();
    for (ShownReport* open : shown) {
        if (open->text == report) {
            current().errorReportRepeated(report, ++open->repeats);
            return;
        }
    }
    ShownReport mine{report};
    shown.push_back(&mine);
    const auto closed = qScopeGuard([&shown, &mine] { shown.erase(std::find(shown.begin(), shown.end(), &mine)); });
    current().errorReport(report);
}

QString errorReportText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

QString applicationTitle()
{
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return base.isEmpty() ? QStringLiteral("tevrano") : base;
}

ScopedNoticeSink::ScopedNoticeSink(NoticeSink& sink) : sink_(&sink)
{
    installedSinks().push_back(sink_);
}

ScopedNoticeSink::~ScopedNoticeSink()
{
    auto& sinks = installedSinks();
    sinks.erase(std::find(sinks.rbegin(), sinks.rend(), sink_).base() - 1);
}

ScopedNoticeObserver::ScopedNoticeObserver(Observer observer) : observer_(std::move(observer))
{
    observers().push_back(&observer_);
}

ScopedNoticeObserver::~ScopedNoticeObserver()
{
    auto& list = observers();
    list.erase(std::find(list.begin(), list.end(), &observer_));
}
