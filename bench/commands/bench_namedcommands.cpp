// Named commands and the event loop: the longest that any one event held the
// loop while commands start, print, flood, hang and are ended. The time the
// thread stood ready without a processor (other programs had it) is taken
// off, as the tests do; what is left is the program's own. Target: under
// 10 ms for every event, each kind of command run ten times.

#include "bench/Verdict.h"
#include "sources/commands/CommandArguments.h"
#include "sources/commands/NamedCommands.h"
#include "tests/fixtures/base/TimedApplication.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

CommandSetting command(const QString& text, int timeoutSeconds)
{
    CommandSetting setting;
    setting.name = QStringLiteral("bench");
    setting.command = text;
    setting.arguments = splitCommandArguments(text, nullptr).value_or(QStringList());
    setting.intervalSeconds = 3600;
    setting.timeoutSeconds = timeoutSeconds;
    return setting;
}

}

int main(int argc, char** argv)
{
    TimedApplication application(argc, argv);
    bench::Verdicts verdicts;
    struct Kind {
        const char* name;
        QString text;
        int timeoutSeconds;
    };
    const std::vector<Kind> kinds{
        {"prints a line", QStringLiteral("printf '21.5\\n'"), 5},
        {"floods its output", QStringLiteral("yes 73"), 5},
        {"prints 501 bytes", QStringLiteral("printf %0501d 1"), 5},
        {"hangs until its timeout", QStringLiteral("sleep 60"), 1},
        {"cannot start", QStringLiteral("/nonexistent/tevrano-bench-tool"), 5},
    };
    verdicts.beginCase(QStringLiteral("the longest one event held the event loop while a command ran"),
                       QStringLiteral("under 10 ms"), QStringLiteral("kinds"));
    for (const Kind& kind : kinds) {
        std::vector<double> longestMs;
        for (int run = 0; run < 10; ++run) {
            NamedCommands commands;
            TimedApplication::resetLongestHold();
            commands.setCommands({command(kind.text, kind.timeoutSeconds)});
            const bool ended = QTest::qWaitFor(
                [&] {
                    const auto status = commands.status(u"bench");
                    return status && status->runs >= 1 && !status->running;
                },
                10000);
            if (!ended) {
                verdicts.notMeasured(QStringLiteral("\"%1\" did not end within 10 s").arg(kind.text));
                return verdicts.finish();
            }
            longestMs.push_back(double(TimedApplication::longestHoldNs()) / 1e6);
        }
        std::sort(longestMs.begin(), longestMs.end());
        verdicts.item(QString::fromLatin1(kind.name),
                      QStringLiteral("median %1 ms, most %2 ms of 10 runs")
                          .arg(longestMs[longestMs.size() / 2], 0, 'f', 2)
                          .arg(longestMs.back(), 0, 'f', 2),
                      longestMs.back() < 10.0);
    }
    return verdicts.finish();
}
