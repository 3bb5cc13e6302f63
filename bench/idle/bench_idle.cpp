// Idle cost of the headless program, measured from outside as a
// service runs it: its CPU time and wake-ups (context switches of all its
// threads) per second from /proc,
//  (a) with the port open and no traffic, no session bus;
//  (b) the same with a session bus and a player on it that plays steadily;
//  (c) while it waits for a device that is not there;
//  (d) running the example script (the board's side reads what it sends);
// beside tio holding a port open in the same run (the anchor: a serial
// program that sleeps until something happens). The start-up is
// bench_startup's.
//
// Targets: with no traffic, no script and no change on the bus (a, b) no
// wake-up at all in the window, as tio; waiting (c) under 0.2 % of a core and
// 20 wake-ups a second; the script (d) has no target, it works on a timer.

#include "bench/HeadlessProgram.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Cost {
    double cpuPercent = 0;  // from /proc/<pid>/stat
    double runPercent = 0;  // from the threads' schedstat, finer
    long long wakeUps = 0;  // in the window
    double wakeUpsPerSecond = 0;
    double mainThreadWakeUpsPerSecond = 0;
};

Cost measure(qint64 pid, int seconds)
{
    const bench::ProcessSample start = bench::sample(pid);
    QElapsedTimer clock;
    clock.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const bench::ProcessSample end = bench::sample(pid);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    return {100.0 * (end.cpuSeconds - start.cpuSeconds) / elapsed,
            100.0 * (end.runSeconds - start.runSeconds) / elapsed, end.contextSwitches - start.contextSwitches,
            double(end.contextSwitches - start.contextSwitches) / elapsed,
            double(end.mainThreadSwitches - start.mainThreadSwitches) / elapsed};
}

enum class Target { None, NoWakeUp, Waiting };

// One line a case; false when it has a target and missed it.
bool print(const char* what, const Cost& cost, Target target)
{
    bool met = true;
    const char* aim = "";
    switch (target) {
    case Target::None:
        break;
    case Target::NoWakeUp:
        met = cost.wakeUps == 0;
        aim = met ? "  target 0 wake-ups: met" : "  target 0 wake-ups: NOT met";
        break;
    case Target::Waiting:
        met = cost.cpuPercent < 0.2 && cost.wakeUpsPerSecond < 20;
        aim = met ? "  target under 0.2 % and 20/s: met" : "  target under 0.2 % and 20/s: NOT met";
        break;
    }
    std::printf("%-42s CPU %.3f %% of one core (stat; schedstat %.4f %%), %lld wake-ups, %.1f/s (main thread "
                "%.1f/s)%s\n",
                what, cost.cpuPercent, cost.runPercent, cost.wakeUps, cost.wakeUpsPerSecond,
                cost.mainThreadWakeUpsPerSecond, aim);
    return met;
}

// Reads and drops what the program sends, as a board would, on a thread of its own.
class Drain {
public:
    explicit Drain(int fd)
        : thread_([this, fd] {
              while (!stop_) {
                  pollfd line{fd, POLLIN, 0};
                  if (::poll(&line, 1, 50) > 0 && (line.revents & POLLIN)) {
                      char buffer[4096];
                      if (::read(fd, buffer, sizeof buffer) > 0)
                          ++reads_;
                  } else if (line.revents & (POLLHUP | POLLERR)) {
                      ::usleep(10000);
                  }
              }
          })
    {
    }
    ~Drain()
    {
        stop_ = true;
        thread_.join();
    }
    long reads() const { return reads_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> reads_{0};
    std::thread thread_;
};

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    int failed = 0;
    bool met = true;
    std::printf("Each case measured for %d s, a second after it began.\n", seconds);

    {
        PtyPair board;
        board.releaseSlave();
        bench::HeadlessProgram program;
        if (!program.start({QStringLiteral("--port"), board.slavePath()}) ||
            !program.waitForLog(QStringLiteral("port: open: "))) {
            std::fprintf(stderr, "(a) the port did not open:\n%s\n", qPrintable(program.log()));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the start's own work done
        met &= print("(a) port open, no traffic, no bus:", measure(program.pid(), seconds), Target::NoWakeUp);
    }
    {
        PrivateSessionBus bus;
        TestMprisPlayer* player =
            bus.isValid() ? bus.startPlayer(QStringLiteral("org.mpris.MediaPlayer2.bench")) : nullptr;
        if (!player) {
            std::fprintf(stderr, "(b) no player on a private bus: %s\n", qPrintable(bus.error()));
            return 1;
        }
        player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("Playing on")},
                             {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}});
        player->setStatus(QStringLiteral("Playing"));
        player->setClockRunning(true);
        player->setAnnouncing(false);
        PtyPair board;
        board.releaseSlave();
        bench::HeadlessProgram program;
        program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        if (!program.start({QStringLiteral("--port"), board.slavePath()}) ||
            !program.waitForLog(QStringLiteral("port: open: "))) {
            std::fprintf(stderr, "(b) the port did not open:\n%s\n", qPrintable(program.log()));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        met &= print("(b) the same, a player playing on the bus:", measure(program.pid(), seconds), Target::NoWakeUp);
    }
    {
        // tio needs a terminal: a pseudo-terminal of its own stands in for the user's.
        const QString tio = QStandardPaths::findExecutable(QStringLiteral("tio"));
        PtyPair board;
        PtyPair terminal;
        board.releaseSlave();
        terminal.releaseSlave();
        QProcess anchor;
        anchor.setStandardInputFile(terminal.slavePath());
        anchor.setStandardOutputFile(terminal.slavePath());
        anchor.setStandardErrorFile(terminal.slavePath());
        if (!tio.isEmpty())
            anchor.start(tio, {QStringLiteral("--mute"), board.slavePath()});
        if (tio.isEmpty() || !anchor.waitForStarted(5000)) {
            std::printf("%-42s (tio is not installed or does not start: no anchor in this run)\n", "anchor: tio");
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (anchor.state() == QProcess::Running)
                print("anchor: tio, port open, no traffic:", measure(anchor.processId(), seconds), Target::None);
            else
                std::printf("%-42s (tio ended: %s)\n", "anchor: tio", qPrintable(terminal.read(200)));
            anchor.terminate();
            anchor.waitForFinished(3000);
        }
    }
    {
        bench::HeadlessProgram program;
        if (!program.start({QStringLiteral("--port"), program.path("ttyNotPluggedIn")}) ||
            !program.waitForLog(QStringLiteral("port: waiting for "))) {
            std::fprintf(stderr, "(c) the program does not wait:\n%s\n", qPrintable(program.log()));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        met &= print("(c) waiting for a device:", measure(program.pid(), seconds), Target::Waiting);
    }
    {
        PtyPair board;
        board.releaseSlave();
        bench::HeadlessProgram program;
        Drain drain(board.masterFd());
        if (!program.start({QStringLiteral("--run"), QStringLiteral("--port"), board.slavePath()}) ||
            !program.waitForLog(QStringLiteral("script started"))) {
            std::fprintf(stderr, "(d) the script did not start:\n%s\n", qPrintable(program.log()));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Cost cost = measure(program.pid(), seconds);
        print("(d) running the example script:", cost, Target::None);
        failed |= drain.reads() == 0;
    }

    std::printf("result: %s\n", met ? "targets met" : "targets NOT met");
    return failed;
}
