// The window under a flood, as a user and assistive technology see it: a
// board writes a mix of requests (values, junk, control bytes, overlong
// lines, pings of the loopback) as fast as the program takes them, and reads
// every answer, while an accessibility client asks the window for its name
// over AT-SPI every 20 ms, as a screen reader does, and times each answer:
// the window's reaction to a query, which waits for whatever holds its thread,
// as a user's click would. The window's memory is read from /proc meanwhile.
//
// Cases: the window as it starts (its first page), and the COM-Settings page
// with the log on, which shows the flood; on an Xvfb of its own where
// installed, else offscreen. The window's session bus and its accessibility
// bus are private buses; this benchmark tells the window where the second
// is, as a desktop's at-spi-bus-launcher does (org.a11y.Bus).
// Anchor: the same query while nothing floods the window, in the same run.
//
// Targets, in every case: the slowest reaction under 250 ms; memory flat
// (the most held in the flood's last third at most 5 % above the most in its
// first third); every request answered. Usage: bench_windowflood [seconds]

#include "app/core/Engine.h"
#include "app/window/MainWindow.h"
#include "bench/BoardSide.h"
#include "bench/HeadlessProgram.h"
#include "bench/Verdict.h"
#include "bench/WindowScreen.h"
#include "link/page/ComSettingsPage.h"
#include "tests/fixtures/link/BoardReader.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/RequestFlood.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTabWidget>

#include <cstring>
#include <random>

namespace {

constexpr double TargetSlowestMs = 250;
constexpr double TargetGrowthPercent = 5;
constexpr int QueryEveryMs = 20;

int runWindow(int argc, char* argv[], const char* device, const char* page)
{
    QApplication application(argc, argv);
    Engine engine;
    engine.FormCreate();
    TForm1 form(engine);
    if (std::strcmp(page, "log") == 0) {
        form.PageControl1->setCurrentWidget(form.comSettingsPage);
        form.link->setDebugEnabled(true);
    }
    form.show();
    form.link->setChosenPort(QString::fromLocal8Bit(device));
    form.link->BtnComOpenClick();
    return form.link->ComPort().Connected() ? application.exec() : 1;
}

// org.a11y.Bus on the session bus: where the accessibility bus is.
class AccessibilityBusLauncher : public QDBusVirtualObject {
public:
    explicit AccessibilityBusLauncher(QString address) : address_(std::move(address)) { }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.a11y.Bus") || message.member() != QLatin1String("GetAddress"))
            return false;
        connection.send(message.createReply(address_));
        return true;
    }

private:
    QString address_;
};

// The window's name, asked of its root accessible object: milliseconds to the
// answer, or -1 when none came within the wait.
double queryMs(QDBusConnection& bus, const QString& window, int waitMs)
{
    QDBusMessage ask =
        QDBusMessage::createMethodCall(window, QStringLiteral("/org/a11y/atspi/accessible/root"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
    const std::int64_t start = bench::monotonicNs();
    const QDBusMessage reply = bus.call(ask, QDBus::Block, waitMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    return double(bench::monotonicNs() - start) / 1e6;
}

// The connection on the accessibility bus that answers for a window.
QString findWindow(QDBusConnection& bus, int waitMs)
{
    const std::int64_t end = bench::monotonicNs() + std::int64_t(waitMs) * 1000000;
    while (bench::monotonicNs() < end) {
        for (const QString& name : bus.interface()->registeredServiceNames().value()) {
            if (name.startsWith(QLatin1Char(':')) && name != bus.baseService() && queryMs(bus, name, 200) >= 0)
                return name;
        }
        // The window asks for the accessibility bus meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return {};
}

struct Run {
    bench::Spread reactionMs;
    int unanswered = 0;
    long firstThirdKb = 0;
    long lastThirdKb = 0;
    long requests = 0;
    long answersDue = 0;
    long answered = 0;
};

// Queries every QueryEveryMs for `seconds`, flooding the line meanwhile when asked.
Run measure(PtyPair& line, QDBusConnection& bus, const QString& window, qint64 pid, int seconds, bool flood)
{
    Run run;
    BoardReader reader(line.masterFd(), true, false);
    std::atomic<bool> stop{false};
    std::atomic<long> due{0};
    std::atomic<long> written{0};
    std::thread writer;
    if (flood) {
        writer = std::thread([&] {
            std::mt19937 random(20260115);
            while (!stop) {
                QByteArray chunk;
                long answers = 0;
                for (int i = 0; i < 200; ++i) {
                    const Request& request = randomRequest(random);
                    chunk += request.bytes;
                    answers += request.answer != Answer::None;
                }
                line.write(chunk);
                due += answers;
                written += 200;
            }
        });
    }
    std::vector<double> reactions;
    const std::int64_t start = bench::monotonicNs();
    const std::int64_t end = start + std::int64_t(seconds) * 1000000000;
    long mostFirst = 0;
    long mostLast = 0;
    while (bench::monotonicNs() < end) {
        const double ms = queryMs(bus, window, 5000);
        if (ms < 0)
            ++run.unanswered;
        else
            reactions.push_back(ms);
        const double part = double(bench::monotonicNs() - start) / double(end - start);
        const long rss = long(bench::sample(pid).rssKb);
        if (part < 1.0 / 3)
            mostFirst = std::max(mostFirst, rss);
        else if (part > 2.0 / 3)
            mostLast = std::max(mostLast, rss);
        QThread::msleep(QueryEveryMs);
    }
    stop = true;
    if (writer.joinable())
        writer.join();
    // Every answer owed comes.
    reader.waitForLines(due, 60000);
    run.reactionMs = bench::spreadOf(reactions);
    run.firstThirdKb = mostFirst;
    run.lastThirdKb = mostLast;
    run.requests = written;
    run.answersDue = due;
    run.answered = long(reader.lineCount());
    return run;
}

}

int main(int argc, char* argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "--flood-window") == 0)
        return runWindow(argc, argv, argv[2], argv[3]);
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    PtyPair::pointAllPortsNowhere();

    PrivateSessionBus session;
    PrivateSessionBus accessibility;
    AccessibilityBusLauncher launcher(accessibility.address());
    if (!session.isValid() || !accessibility.isValid() ||
        !session.connection().registerVirtualObject(QStringLiteral("/org/a11y/bus"), &launcher) ||
        !session.connection().registerService(QStringLiteral("org.a11y.Bus"))) {
        std::fprintf(stderr, "no private buses for the session and accessibility: %s %s\n", qPrintable(session.error()),
                     qPrintable(accessibility.error()));
        return 1;
    }
    QDBusConnection bus = accessibility.connection();
    const bench::WindowScreen screen;
    std::printf("The window under an unthrottled flood of mixed requests for %d s a case, on %s; an\n"
                "accessibility client asks for the window's name every %d ms over AT-SPI (a private bus).\n",
                seconds, qPrintable(screen.description()), QueryEveryMs);
    bench::printMachineLoad("before the runs");

    bench::Verdicts verdicts;
    for (const char* page : {"first", "log"}) {
        const QString what = std::strcmp(page, "log") == 0
            ? QStringLiteral("the COM-Settings page, the log on, under the flood")
            : QStringLiteral("the window as it starts (its first page), under the flood");
        verdicts.beginCase(what,
                           QStringLiteral("slowest reaction under %1 ms; memory in the last third at most %2 % above "
                                          "the first third's; every request answered")
                               .arg(TargetSlowestMs)
                               .arg(TargetGrowthPercent));
        PtyPair line;
        line.releaseSlave();
        QProcessEnvironment environment = screen.environment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        // As when a screen reader runs.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        bench::BenchChild child;
        const QString window =
            child.start({QStringLiteral("--flood-window"), line.slavePath(), QLatin1String(page)}, environment)
            ? findWindow(bus, 10000)
            : QString();
        if (window.isEmpty()) {
            verdicts.notMeasured(QStringLiteral("the window did not answer on the accessibility bus"));
            continue;
        }
        const Run quiet = measure(line, bus, window, child.pid(), 3, false);
        bench::Verdicts::note(QStringLiteral("anchor, no flood: reaction p50 %1 ms, p99 %2 ms, slowest %3 ms")
                                  .arg(quiet.reactionMs.p50, 0, 'f', 2)
                                  .arg(quiet.reactionMs.p99, 0, 'f', 2)
                                  .arg(quiet.reactionMs.worst, 0, 'f', 2));
        const Run flooded = measure(line, bus, window, child.pid(), seconds, true);
        const double growth =
            100.0 * double(flooded.lastThirdKb - flooded.firstThirdKb) / double(std::max(1L, flooded.firstThirdKb));
        const bool met = flooded.unanswered == 0 && flooded.reactionMs.worst < TargetSlowestMs &&
            growth <= TargetGrowthPercent && flooded.answered >= flooded.answersDue;
        verdicts.run(QStringLiteral("reaction p50 %1 ms, p99 %2 ms, slowest %3 ms (%4 queries, %5 unanswered); "
                                    "memory %6 kB -> %7 kB (%8 %); %9 requests, %10 of %11 answers")
                         .arg(flooded.reactionMs.p50, 0, 'f', 2)
                         .arg(flooded.reactionMs.p99, 0, 'f', 2)
                         .arg(flooded.reactionMs.worst, 0, 'f', 1)
                         .arg(flooded.reactionMs.count)
                         .arg(flooded.unanswered)
                         .arg(flooded.firstThirdKb)
                         .arg(flooded.lastThirdKb)
                         .arg(growth, 0, 'f', 1)
                         .arg(flooded.requests)
                         .arg(flooded.answered)
                         .arg(flooded.answersDue),
                     met);
    }
    bench::printMachineLoad("after the runs");
    return verdicts.finish();
}
