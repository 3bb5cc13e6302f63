// Long scripts and big script files, seen where the board and the user see
// them.
//
// 1. A script of 10, 10 000 and 1 000 000 comment lines around one sent line,
//    run at SPEED=10 by the headless program with its board on a
//    pseudo-terminal, 10 s each. A cycle is three passes (the speed line, the
//    comments and the sent line, the comments to the end), so the board should
//    get a line every 30 ms whatever the length: the lines it got against
//    that, their lateness against a 30 ms grid (anchor: a clock_nanosleep loop
//    of the same period in this run), the round trip of a request meanwhile,
//    the program's memory and how soon SIGTERM ends it. Then the time of one
//    pass, in process. Target: the figures of 1 000 000 lines those of 10.
// 2. A script file of the most a script may hold (16 MiB), loaded in the
//    window: when the runner has it, when the editor is full, the longest the
//    event loop waited meanwhile (target: under 100 ms, what a user feels as a
//    delay), the memory it took, and one keystroke in it.

#include "app/window/MainWindow.h"
#include "bench/HeadlessProgram.h"
#include "script/files/ScriptText.h"
#include "script/page/ScriptPage.h"
#include "script/runner/ScriptRunner.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/script/RunnerRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <malloc.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr double LinePeriodMs = 30.0;  // three passes of 10 ms
constexpr int RunSeconds = 10;

double nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Spread {
    double p50 = 0, p99 = 0, max = 0;
};

Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
    };
    return {at(0.5), at(0.99), values.back()};
}

// How much later than a fixed grid of the period each arrival came, the grid
// laid through the earliest of them.
std::vector<double> latenessOnGrid(const std::vector<double>& arrivals, double period)
{
    if (arrivals.empty())
        return {};
    double anchor = arrivals.front();
    for (std::size_t k = 0; k < arrivals.size(); ++k)
        anchor = std::min(anchor, arrivals[k] - period * double(k));
    std::vector<double> lateness;
    for (std::size_t k = 0; k < arrivals.size(); ++k)
        lateness.push_back(arrivals[k] - period * double(k) - anchor);
    return lateness;
}

// The floor of the system: a thread that sleeps to each point of the grid.
Spread nanosleepAnchor(int seconds)
{
    std::vector<double> arrivals;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    const int count = int(seconds * 1000 / LinePeriodMs);
    for (int k = 0; k < count; ++k) {
        due.tv_nsec += long(LinePeriodMs * 1e6);
        while (due.tv_nsec >= 1'000'000'000) {
            due.tv_nsec -= 1'000'000'000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        arrivals.push_back(nowMs());
    }
    return spreadOf(latenessOnGrid(arrivals, LinePeriodMs));
}

QByteArray scriptAround(int comments)
{
    QByteArray half;
    for (int k = 0; k < comments / 2; ++k)
        half += "// comment\r\n";
    return "SPEED=10\r\n" + half + "LCD=tick\r\n" + half;
}

// Takes every line the board gets; asks the time every 50 ms and times the answer.
struct Board {
    const PtyPair& pty;
    std::vector<double> tickArrivals;
    std::vector<double> roundTrips;

    void run(int seconds)
    {
        QByteArray pending;
        double asked = -1;
        double lastAsk = 0;
        const double end = nowMs() + seconds * 1000.0;
        while (nowMs() < end) {
            if (asked < 0 && nowMs() - lastAsk >= 50) {
                pty.write("GET_SYS_TIME\r");
                asked = lastAsk = nowMs();
            }
            pollfd fd{pty.masterFd(), POLLIN, 0};
            if (::poll(&fd, 1, 5) <= 0 || !(fd.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
            const double at = nowMs();
            if (n <= 0)
                continue;
            pending.append(buffer, n);
            for (qsizetype cr; (cr = pending.indexOf('\r')) >= 0; pending.remove(0, cr + 1)) {
                const QByteArray line = pending.left(cr);
                if (line == "LCD=tick")
                    tickArrivals.push_back(at);
                else if (asked >= 0 && (line == "NACK" || line.startsWith("Value="))) {
                    roundTrips.push_back(at - asked);
                    asked = -1;
                }
            }
        }
    }
};

bool benchRunning(int comments, const Spread& anchor)
{
    bench::HeadlessProgram program;
    const QString script = program.path("long.txt");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(scriptAround(comments)) < 0)
        return false;
    file.close();
    PtyPair pty;
    pty.releaseSlave();
    if (!program.start({"--run", "--port", pty.slavePath(), "--script", script}) ||
        !program.waitForLog(QStringLiteral("script started"), 10000)) {
        std::fprintf(stderr, "the program did not start the script:\n%s\n", qPrintable(program.log()));
        return false;
    }
    Board board{pty, {}, {}};
    board.run(1);  // the first cycles, at the interval before SPEED=10
    board.tickArrivals.clear();
    board.roundTrips.clear();
    board.run(RunSeconds);
    const bench::ProcessSample sample = bench::sample(program.pid());
    const long long peakKb = bench::statusField(QStringLiteral("/proc/%1/status").arg(program.pid()), "VmHWM");
    QElapsedTimer stopping;
    stopping.start();
    program.stop();
    const double stopMs = double(stopping.nsecsElapsed()) / 1e6;

    const double expected = RunSeconds * 1000.0 / LinePeriodMs;
    const Spread late = spreadOf(latenessOnGrid(board.tickArrivals, LinePeriodMs));
    const Spread trip = spreadOf(board.roundTrips);
    std::printf("%7d comment lines (%5.1f MB file): %4zu of %3.0f lines in %d s; lateness p50 %.2f p99 %.2f max "
                "%.2f ms (anchor p99 %.2f); request p50 %.2f p99 %.2f ms; RSS %lld kB, peak %lld kB; SIGTERM %.0f ms\n",
                comments, double(scriptAround(comments).size()) / 1e6, board.tickArrivals.size(), expected, RunSeconds,
                late.p50, late.p99, late.max, anchor.p99, trip.p50, trip.p99, sample.rssKb, peakKb, stopMs);
    return double(board.tickArrivals.size()) >= expected * 0.95;
}

// A line sender that only counts, so that a long measure keeps nothing.
struct Counter : LineSender {
    long long lines = 0;
    void SendLine(const QByteArray&) override { ++lines; }
};

void benchPass(int comments)
{
    RunnerRig rig;
    Counter counter;
    DataCommands commands(rig.sources, counter);
    ScriptRunner runner(rig.timer, rig.stepIdle, rig.delay, rig.repeat, rig.loopStart, commands, counter);
    const QByteArray bytes = scriptBytesFromFile(scriptAround(comments));
    runner.setScriptBytes({});
    const std::size_t before = mallinfo2().uordblks;
    runner.setScriptBytes(bytes);
    const long long held = (long long)mallinfo2().uordblks - (long long)before;
    runner.BtnStartClick();
    QElapsedTimer clock;
    clock.start();
    long long passes = 0;
    while (clock.elapsed() < 1000) {
        runner.ScriptStep();
        ++passes;
    }
    std::printf("%7d comment lines: %8.0f ns a pass (%lld passes, %lld lines sent); the index holds %lld bytes "
                "beside the script's %lld\n",
                comments, double(clock.nsecsElapsed()) / double(passes), passes, counter.lines, held,
                (long long)bytes.size());
}

bool benchWindowLoad()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    QByteArray file;
    while (file.size() + 24 <= MaxScriptFileBytes)
        file += "LCD=line " + QByteArray::number(file.size()).rightJustified(10, '0') + " \xB0\r\n";
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return false;
    out.close();

    Engine engine;
    TForm1 form(engine);
    form.PageControl1->setCurrentWidget(form.scriptPage);
    form.show();
    QApplication::processEvents();
    QPlainTextEdit& editor = *form.scriptPage->Script;
    form.scriptPage->setFileDialogRunner([&](QFileDialog&) { return std::optional<QString>(path); });
    const long long peakBefore = bench::statusField(QStringLiteral("/proc/self/status"), "VmHWM");

    // The event loop's pulse: the longest gap between two turns.
    double lastTurn = nowMs();
    double longestGap = 0;
    QTimer pulse;
    pulse.setInterval(0);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const double now = nowMs();
        longestGap = std::max(longestGap, now - lastTurn);
        lastTurn = now;
    });
    pulse.start();
    const double start = nowMs();
    lastTurn = start;
    form.scriptPage->BtnLoad->click();
    const double loaded = nowMs();
    const bool runnerHasIt = form.script->scriptBytes().size() == file.size() - file.count('\n');
    while (editor.isReadOnly())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const double full = nowMs();
    // The pulse's next turn measures the wait up to here.
    for (const double until = nowMs() + 20; nowMs() < until;)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    pulse.stop();
    const long long peakAfter = bench::statusField(QStringLiteral("/proc/self/status"), "VmHWM");

    QTextCursor cursor(editor.document());
    editor.setTextCursor(cursor);
    const double keyStart = nowMs();
    QTest::keyClick(&editor, Qt::Key_X);
    const double key = nowMs() - keyStart;

    std::printf("a %.1f MiB script (%lld lines) loaded in the window: the runner had it after %.0f ms%s, the "
                "editor was full after %.0f ms; the event loop waited at most %.0f ms meanwhile (target under "
                "100 ms)%s; peak memory +%lld kB; a keystroke in it %.0f ms\n",
                double(file.size()) / 1048576.0, (long long)file.count('\n'), loaded - start,
                runnerHasIt ? "" : " (NOT WHOLE)", full - start, longestGap, longestGap < 100 ? "" : "  MISSED",
                peakAfter - peakBefore, key);
    return runnerHasIt && longestGap < 100;
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PtyPair::pointAllPortsNowhere();

    bool ok = true;
    const Spread anchor = nanosleepAnchor(5);
    std::printf("anchor: a clock_nanosleep loop of %.0f ms: lateness p50 %.2f p99 %.2f max %.2f ms\n", LinePeriodMs,
                anchor.p50, anchor.p99, anchor.max);
    std::printf("the headless program at SPEED=10, a line expected every %.0f ms:\n", LinePeriodMs);
    for (int comments : {10, 10'000, 1'000'000})
        ok = benchRunning(comments, anchor) && ok;
    std::printf("one pass, in process:\n");
    for (int comments : {10, 10'000, 1'000'000})
        benchPass(comments);
    ok = benchWindowLoad() && ok;
    return ok ? 0 : 1;
}
