/*
 * Measures how late the lines of a ticking script reach the far end of a pseudo-terminal, and sets
 * that against plain loops of the same period running at the same time. The report writes the
 * script to a temporary file, then builds one case for each pairing of host (headless or window)
 * and load (alone or loaded). A case starts the program and three loops, each on a line and clock
 * of its own, and keeps them running over all its runs. Each run waits for one whole round of the
 * script, cuts the loops' lines to the same stretch of time and compares the p99 figures. The
 * window host is a child process that comes in through the role function below.
 */
#include "bench/script/TickTiming.h"

#include "app/window/MainWindow.h"
#include "bench/BoardSide.h"
#include "bench/HeadlessProgram.h"
#include "bench/WindowScreen.h"
#include "link/page/ComSettingsPage.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstring>
#include <optional>

namespace {

// The script's speed line and the period handed to the three loops must agree, or the rows would
// not be comparable.
constexpr int PeriodMs = 10;  // SPEED=10, the fastest the script goes
// The limit itself still counts as met: a program p99 of 3.0 ms over a floor p99 of 2.0 ms gives
// 1.5 and passes.
constexpr double TargetRatio = 1.5;

// "SPEED=10", then one line a tick: "T0" to "T<ticks - 1>". Each pass sends
// one line, so the line's number is its tick's; the pass that comes back to
// the speed line sends nothing, and ends a run.
QByteArray tickScript(int ticks)
{
    QByteArray script("SPEED=10\n");
    for (int n = 0; n < ticks; ++n)
        script += 'T' + QByteArray::number(n) + '\n';
    return script;
}

// A line "T<n>": n, else nothing.
std::optional<std::int64_t> tickNumber(const QByteArray& line)
{
    // A bare "T" is too short to carry a number, and the size test also keeps at(0) off an empty
    // line.
    if (line.size() < 2 || line.at(0) != 'T')
        return std::nullopt;
    bool ok = false;
    // The whole rest must be a number: "T12" gives 12, while "T1x" leaves ok false and gives
    // nothing.
    const std::int64_t n = line.mid(1).toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// Two parallel vectors: arrivals[i] is the time, in nanoseconds, at which the line of tick
// ticks[i] came. They must grow together.
struct TickRow {
    std::vector<std::int64_t> ticks;
    std::vector<std::int64_t> arrivals;
};

// Keeps the numbered lines that arrived between from and to, both ends included, so a round cut at
// its own first and last arrival loses neither.
TickRow tickRowOf(const std::vector<bench::ArrivedLine>& lines, std::int64_t from, std::int64_t to)
{
    TickRow row;
    for (const bench::ArrivedLine& line : lines) {
        const std::optional<std::int64_t> n = tickNumber(line.text);
        if (n && line.atNs >= from && line.atNs <= to) {
            row.ticks.push_back(*n);
            row.arrivals.push_back(line.atNs);
        }
    }
    return row;
}

// One run of the program: the lines T0 to T<ticks - 1> of one round of the
// script, as they arrived; empty when they did not all come in time.
std::vector<bench::ArrivedLine> oneRound(bench::LineClock& clock, int ticks)
{
    std::vector<bench::ArrivedLine> upToFirst;
    // The script repeats, so T0 may be almost a full round away when a run begins. The wait is
    // twice the nominal time plus 5 s: for 1000 ticks, 2 * 10 * 1002 + 5000 = 25040 ms.
    if (!clock.waitForLine("T0", 2 * PeriodMs * (ticks + 2) + 5000, &upToFirst))
        return {};
    std::vector<bench::ArrivedLine> rest;
    const QByteArray last = 'T' + QByteArray::number(ticks - 1);
    if (!clock.waitForLine(last, 2 * PeriodMs * ticks + 5000, &rest))
        return {};
    // Only the last line collected, T0 itself, opens the round; whatever came before it belongs to
    // an earlier round or is not a tick.
    std::vector<bench::ArrivedLine> round{upToFirst.back()};
    // Other lines, such as answers to the board's requests under load, can come between the ticks
    // and are dropped here.
    for (const bench::ArrivedLine& line : rest) {
        if (tickNumber(line.text))
            round.push_back(line);
    }
    return round;
}

// The outcome of one run. ratio and controlRatio are over the plain floor and are judged against
// the target; slicedRatio is the program over the short-slice loop and is only shown.
struct RunFigures {
    bench::Spread program;
    bench::Spread floor;
    bench::Spread control;
    bench::Spread slicedFloor;
    double ratio = 0;
    double controlRatio = 0;
    double slicedRatio = 0;
    bool met = false;
    bool controlMet = false;
};

double p99Ratio(const bench::Spread& measured, const bench::Spread& floor)
{
    // The lower bound of 1e-6 ms, one nanosecond, keeps a floor p99 of zero from causing a
    // division by zero.
    return measured.p99 / std::max(floor.p99, 1e-6);
}

enum class Host { Headless, Window };

// The window shown and painting: the COM-Settings page with the log on, which
// follows every line, and the activity lamp blinking with the traffic.
int runWindow(int argc, char* argv[], const char* slave, const char* scriptFile)
{
    QApplication application(argc, argv);
    QFile file(QString::fromLocal8Bit(scriptFile));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    Engine engine;
    TForm1 form(engine);
    form.PageControl1->setCurrentWidget(form.comSettingsPage);
    form.show();
    form.link->setDebugEnabled(true);
    form.link->setChosenPort(QString::fromLocal8Bit(slave));
    form.link->BtnComOpenClick();
    // The script must not start on a closed port; leaving here ends the child with status 1.
    if (!form.link->ComPort().Connected())
        return 1;
    form.script->setScriptText(QString::fromLatin1(file.readAll()));
    form.script->BtnStartClick();
    // Nothing in this function ends the event loop, so the script goes on repeating while the case
    // takes its runs.
    return application.exec();
}

// One host under one load condition, with its processes, lines and clocks. It is built once and
// then run several times, so later runs measure programs that are already going.
class TickCase {
public:
    TickCase(Host host, bool loaded, const bench::WindowScreen* screen, const QString& scriptFile)
    {
        programLine_.releaseSlave();
        floorLine_.releaseSlave();
        controlLine_.releaseSlave();
        slicedFloorLine_.releaseSlave();
        // The clocks are made before any child starts, so each master already has its clock when
        // the first line can come.
        programClock_ = std::make_unique<bench::LineClock>(programLine_.masterFd());
        floorClock_ = std::make_unique<bench::LineClock>(floorLine_.masterFd());
        controlClock_ = std::make_unique<bench::LineClock>(controlLine_.masterFd());
        slicedFloorClock_ = std::make_unique<bench::LineClock>(slicedFloorLine_.masterFd());
        if (host == Host::Headless) {
            headless_ = std::make_unique<bench::HeadlessProgram>();
            started_ = headless_->start({QStringLiteral("--run"), QStringLiteral("--script"), scriptFile,
                                         QStringLiteral("--port"), programLine_.slavePath()});
        } else {
            window_ = std::make_unique<bench::BenchChild>();
            // This branch alone uses screen, so it may be null for the headless host but not for
            // the window.
            started_ = window_->start({QStringLiteral("--tick-window"), programLine_.slavePath(), scriptFile},
                                      screen->environment());
        }
        // The chain stops at the first failure: if the program did not start, no loop is started
        // either.
        started_ = started_ &&
            floor_.start({QStringLiteral("--tick-floor"), floorLine_.slavePath(), QString::number(PeriodMs)}) &&
            control_.start({QStringLiteral("--tick-floor"), controlLine_.slavePath(), QString::number(PeriodMs)}) &&
            slicedFloor_.start({QStringLiteral("--tick-floor"), slicedFloorLine_.slavePath(), QString::number(PeriodMs),
                                QStringLiteral("short-slice")});
        if (loaded) {
            load_ = std::make_unique<bench::MachineLoad>();
            // A board that asks 200 times a second meanwhile (refused while
            // the script runs, but received, answered and logged).
            board_ = std::thread([this] {
                while (!quiet_) {
                    programLine_.write("GET_SYS_TIME\r");
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
    }
    ~TickCase()
    {
        // The flag must be set before the join, or the board's loop would never end. The join must
        // come before the members go, because the thread writes on programLine_ and destroying a
        // joinable std::thread terminates the process.
        quiet_ = true;
        if (board_.joinable())
            board_.join();
    }

    bool started() const { return started_; }

    std::optional<RunFigures> run(int ticks)
    {
        // The program's round is waited for first, because its first and last arrivals set the
        // window for the other three rows.
        const std::vector<bench::ArrivedLine> round = oneRound(*programClock_, ticks);
        if (round.empty())
            return std::nullopt;
        const std::int64_t from = round.front().atNs;
        const std::int64_t to = round.back().atNs;
        const TickRow program = tickRowOf(round, from, to);
        // The loops run freely and know nothing of rounds, so their numbers in the window may
        // begin anywhere. For 1000 ticks the window spans 999 periods, nominally 9.99 s.
        const TickRow floor = tickRowOf(floorClock_->take(), from, to);
        const TickRow control = tickRowOf(controlClock_->take(), from, to);
        const TickRow slicedFloor = tickRowOf(slicedFloorClock_->take(), from, to);
        RunFigures figures;
        // The period goes in as nanoseconds, the unit of the arrivals: 10 * 1000000 = 10000000.
        figures.program = bench::spreadOf(bench::latenessMs(program.ticks, program.arrivals, PeriodMs * 1000000LL));
        figures.floor = bench::spreadOf(bench::latenessMs(floor.ticks, floor.arrivals, PeriodMs * 1000000LL));
        figures.control = bench::spreadOf(bench::latenessMs(control.ticks, control.arrivals, PeriodMs * 1000000LL));
        figures.slicedFloor =
            bench::spreadOf(bench::latenessMs(slicedFloor.ticks, slicedFloor.arrivals, PeriodMs * 1000000LL));
        // A loop without a line in the window has no p99 to compare with. The program's row needs
        // no such test, since a round that is not empty holds at least T0.
        if (figures.floor.count == 0 || figures.control.count == 0 || figures.slicedFloor.count == 0)
            return std::nullopt;
        figures.ratio = p99Ratio(figures.program, figures.floor);
        figures.met = figures.ratio <= TargetRatio;
        figures.controlRatio = p99Ratio(figures.control, figures.floor);
        figures.controlMet = figures.controlRatio <= TargetRatio;
        figures.slicedRatio = p99Ratio(figures.program, figures.slicedFloor);
        return figures;
    }

private:
    // Members are destroyed in reverse order, so the clocks go before the lines whose master
    // descriptors they were given. Keep the lines declared first.
    PtyPair programLine_;
    PtyPair floorLine_;
    PtyPair controlLine_;
    PtyPair slicedFloorLine_;
    std::unique_ptr<bench::LineClock> programClock_;
    std::unique_ptr<bench::LineClock> floorClock_;
    std::unique_ptr<bench::LineClock> controlClock_;
    std::unique_ptr<bench::LineClock> slicedFloorClock_;
    std::unique_ptr<bench::HeadlessProgram> headless_;
    std::unique_ptr<bench::BenchChild> window_;
    bench::BenchChild floor_;
    bench::BenchChild control_;
    bench::BenchChild slicedFloor_;
    std::unique_ptr<bench::MachineLoad> load_;
    // Atomic because the destructor sets it while the board's thread reads it.
    std::atomic<bool> quiet_{false};
    std::thread board_;
    bool started_ = false;
};

}

int runTickWindowRole(int argc, char* argv[])
{
    // The argument order matches what TickCase passes: role, slave path, script file. With too few
    // arguments the role is not taken and the result is -1.
    if (argc >= 4 && std::strcmp(argv[1], "--tick-window") == 0)
        return runWindow(argc, argv, argv[2], argv[3]);
    return -1;
}

bool reportTickTiming(int runs, int ticks)
{
    // Must outlive every case, since the children open the script by its path and the folder is
    // removed with this object.
    QTemporaryDir folder;
    const QString scriptFile = folder.filePath(QStringLiteral("ticks.txt"));
    {
        // The inner block closes the file, and so flushes it, before any child can read it.
        QFile file(scriptFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(tickScript(ticks)) < 0)
            return false;
    }
    const bench::WindowScreen screen;
    // Empty when no slice could be told, which selects the other wording below; a slice of 2800000
    // ns is printed as "2.80 ms".
    const std::optional<std::chrono::nanoseconds> slice = threadslice::current();
    const QByteArray defaultSlice = slice ? "the kernel's default here: " +
            QByteArray::number(std::chrono::duration<double, std::milli>(*slice).count(), 'f', 2) + " ms"
                                          : QByteArray("a kernel before 6.12 ignores it: every loop has the default");
    std::printf("\nTick timing on the board's side: a script at SPEED=10 sends one line a tick (%d ticks a run);\n"
                "each line's lateness is its arrival on the board's side of a pseudo-terminal, after the\n"
                "best tick of the run. The floor, at the same time on a pseudo-terminal of its own: a plain\n"
                "clock_nanosleep loop (absolute deadlines, 1 ns timer slack) writing a line every 10 ms.\n"
                "The control: a second such loop, measured as the program is: how far two equal tickers\n"
                "differ in a run on this machine now.\n"
                "While the script runs, the program's ticking thread asks for a time slice of %lld us\n"
                "(%s), so that a tick need not wait for a busy program's slice\n"
                "to end. The floor keeps the default, as any plain program does; a third loop that asks for\n"
                "the same short slice is shown beside it, with the program's p99 over that loop's.\n"
                "The board's side reads with that short slice too, as a board reads at once.\n"
                "Under load: a busy process on every core and a board asking 200 times a second.\n"
                "The window: the COM-Settings page with the log on, shown on %s.\n"
                "Target: the program's p99 within %.1f times the floor's p99, in every run.\n",
                ticks, static_cast<long long>(threadslice::ShortSliceHold::ShortSlice.count()),
                defaultSlice.constData(), qPrintable(screen.description()), TargetRatio);
    bench::printMachineLoad("before the runs");
    bool allMet = true;
    for (const Host host : {Host::Headless, Host::Window}) {
        for (const bool loaded : {false, true}) {
            const char* name = host == Host::Headless ? "headless" : "window shown";
            std::printf("%s, %s:\n", name, loaded ? "under load" : "alone");
            // Lives for one pass of the loop, also when the pass is cut short, so one case's board
            // thread has ended before the next case begins.
            TickCase tickCase(host, loaded, &screen, scriptFile);
            if (!tickCase.started()) {
                std::printf("  the program or the floor did not start: nothing measured\n");
                allMet = false;
                continue;
            }
            int met = 0;
            int controlMet = 0;
            for (int run = 1; run <= runs; ++run) {
                const std::optional<RunFigures> f = tickCase.run(ticks);
                if (!f) {
                    std::printf("  run %d: the lines did not all arrive: nothing measured\n", run);
                    // A run without figures still counts among the runs: with 5 runs and one of
                    // them lost, met is at most 4 and the case fails.
                    continue;
                }
                met += f->met;
                controlMet += f->controlMet;
                std::printf("  run %d: program p50 %.3f p99 %.3f worst %.3f ms | floor p50 %.3f p99 %.3f worst "
                            "%.3f ms | p99 %.2f x the floor: %s | control p99 %.3f ms, %.2f x the floor | "
                            "short-slice loop p99 %.3f ms, program %.2f x that\n",
                            run, f->program.p50, f->program.p99, f->program.worst, f->floor.p50, f->floor.p99,
                            f->floor.worst, f->ratio, f->met ? "met" : "MISSED", f->control.p99, f->controlRatio,
                            f->slicedFloor.p99, f->slicedRatio);
            }
            std::printf("  %s, %s: target met in %d of %d runs%s; the control within %.1f x the floor in %d of %d\n",
                        name, loaded ? "under load" : "alone", met, runs, met == runs ? " (every run)" : "",
                        TargetRatio, controlMet, runs);
            // Only the program's own target decides the result; the control's count is printed but
            // does not change it.
            allMet = allMet && met == runs;
        }
    }
    bench::printMachineLoad("after the runs");
    return allMet;
}
