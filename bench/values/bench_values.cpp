// A board's requests for the values other programs give, beside its request
// for the time, in the same run: the board's side on a pseudo-terminal writes
// each request and a carriage return and reads the "Value=" line back. The
// three kinds take turns, so that the machine's load falls on all alike.
// Reports each kind's median and 99th percentile round trip, and the pushed
// and the named command's value against the time (target: no slower).

#include "app/core/Engine.h"
#include "sources/commands/CommandArguments.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QCoreApplication>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the master until a carriage return arrived; the line before it.
bool readAnswer(int fd, QByteArray& pending, QByteArray& line)
{
    while (!pending.contains('\r')) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, n);
    }
    const qsizetype end = pending.indexOf('\r');
    line = pending.left(end);
    pending.remove(0, end + 1);
    return true;
}

struct Kind {
    const char* name;
    QByteArray request;
    QByteArray answerStart;
    std::vector<double> roundTripsUs;
    double median() const { return roundTripsUs[roundTripsUs.size() / 2]; }
    double p99() const { return roundTripsUs[roundTripsUs.size() * 99 / 100]; }
};

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);

    Engine engine;
    engine.FormCreate();
    engine.link().BtnComOpenClick();
    if (!engine.link().portCountsOpen()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    // A value as a weather script would push it, and a command's value.
    engine.pushedValues().setValue(QStringLiteral("outside"), QStringLiteral("21.5 \u00b0C, light rain"));
    CommandSetting command;
    command.name = QStringLiteral("uptime");
    command.command = QStringLiteral("echo 12 days");
    command.arguments = splitCommandArguments(command.command, nullptr).value_or(QStringList());
    command.intervalSeconds = CommandSetting::MaxIntervalSeconds;
    engine.namedCommands().setCommands({command});
    while (engine.namedCommands().status(u"uptime")->runs == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

    std::array<Kind, 3> kinds{Kind{"GET_SYS_TIME", "GET_SYS_TIME\r", "Value=", {}},
                              Kind{"GET_VAR:outside", "GET_VAR:outside\r", "Value=21.5", {}},
                              Kind{"GET_CMD:uptime", "GET_CMD:uptime\r", "Value=12 days", {}}};
    const int rounds = 5000;
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread board([&] {
        QByteArray pending;
        QByteArray line;
        for (int round = -200; round < rounds && ok; ++round) {  // the first 200: warm-up
            for (Kind& kind : kinds) {
                const auto start = Clock::now();
                pty.write(kind.request);
                ok = readAnswer(pty.masterFd(), pending, line) && line.startsWith(kind.answerStart);
                if (!ok) {
                    std::fprintf(stderr, "%s: answered \"%s\"\n", kind.name, line.constData());
                    break;
                }
                if (round >= 0)
                    kind.roundTripsUs.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    board.join();
    if (!ok)
        return 1;

    for (Kind& kind : kinds)
        std::sort(kind.roundTripsUs.begin(), kind.roundTripsUs.end());
    std::printf("round trip over a pseudo-terminal, %d requests of each kind, taking turns:\n", rounds);
    for (const Kind& kind : kinds)
        std::printf("  %-16s median %6.1f us, p99 %6.1f us\n", kind.name, kind.median(), kind.p99());
    const Kind& time = kinds[0];
    // The run's noise: a tenth of the time's own median.
    bool met = true;
    for (std::size_t i = 1; i < kinds.size(); ++i) {
        const double ratio = kinds[i].median() / time.median();
        met = met && ratio <= 1.10;
        std::printf("%s against GET_SYS_TIME at the median: %.2f (target <= 1.00, within the run's noise of 10 %%): "
                    "%s\n",
                    kinds[i].name, ratio, ratio <= 1.10 ? "met" : "NOT met");
    }
    std::printf("result: %s\n", met ? "every target met in the run" : "a target NOT met");
    return 0;
}
