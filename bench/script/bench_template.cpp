// Lines of the user's own layout: what a template with six placeholders costs
// beyond its sources.
//
// 1. In process, over the fake sources: the time to make the line, against
//    the time the same six sources take when asked directly (the anchor);
//    the difference is the template's own cost. Target: under 20 us.
// 2. In process, a parse of the same template (done once, when the script is
//    set, and for each board's request).
// 3. The board's side of a pseudo-terminal, the engine answering: the round
//    trip of GET_FORMAT: with that template against GET_SYS_TIME in the same
//    run, p50 and p99.

#include "app/core/Engine.h"
#include "base/Commands.h"
#include "base/LineTemplate.h"
#include "tests/fixtures/base/FakeValueSources.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QByteArray SixPlaceholders = "${SYS_DATE} ${SYS_TIME} CPU${OHM_SENSOR:4|>4.0f}% "
                                   "${WINAMP_TITLE|<20.20} ${WINAMP_STATUS|json} ${TIME:HH:mm}";

template <typename Work>
double nanosecondsEach(Work work, int rounds)
{
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < rounds; ++k)
        work();
    return double(clock.nsecsElapsed()) / rounds;
}

// A line sink the compiler cannot drop.
std::atomic<qsizetype> sink{0};

bool benchInProcess()
{
    FakeValueSources sources;
    sources.sensorCount = 8;
    auto parsed = LineTemplate::parse(SixPlaceholders);
    const LineTemplate& line = std::get<LineTemplate>(parsed);
    constexpr int Rounds = 200'000;
    const auto clearNow = [&] {
        if (sources.calls.size() > 1000)
            sources.calls.clear();
    };
    const double direct = nanosecondsEach(
        [&] {
            qsizetype bytes = sources.GetSystemValue(SystemValueKind::Date, {}).size();
            bytes += sources.GetSystemValue(SystemValueKind::Time, {}).size();
            bytes += sensorValueIfReadable(sources, 4).size();
            bytes += sources.GetPlayerValue(PlayerValueKind::Title).size();
            bytes += sources.GetPlayerValue(PlayerValueKind::Status).size();
            bytes += sources.GetSystemValue(SystemValueKind::TimeByPattern, "HH:mm").size();
            sources.textRules();
            sink += bytes;
            clearNow();
        },
        Rounds);
    const double rendered = nanosecondsEach(
        [&] {
            sink += line.render(sources).size();
            clearNow();
        },
        Rounds);
    const double parse = nanosecondsEach([&] { sink += LineTemplate::parse(SixPlaceholders).index(); }, Rounds);
    const double own = (rendered - direct) / 1000.0;
    std::printf("a line of six placeholders, in process: %.2f us to make, %.2f us its sources asked directly "
                "(anchor): the template's own %.2f us (target under 20 us)%s\n",
                rendered / 1000.0, direct / 1000.0, own, own < 20 ? "" : "  MISSED");
    std::printf("its parse: %.2f us\n", parse / 1000.0);
    std::printf("the line: %s\n", line.render(sources).constData());
    return own < 20;
}

struct Trips {
    double p50 = 0, p99 = 0;
};

Trips roundTrips(const PtyPair& pty, const QByteArray& request, int rounds)
{
    std::vector<double> trips;
    QByteArray pending;
    for (int k = 0; k < rounds; ++k) {
        QElapsedTimer clock;
        clock.start();
        pty.write(request + '\r');
        while (!pending.contains('\r')) {
            pollfd fd{pty.masterFd(), POLLIN, 0};
            if (::poll(&fd, 1, 3000) <= 0)
                return {};
            char buffer[4096];
            const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, n);
        }
        trips.push_back(double(clock.nsecsElapsed()) / 1000.0);
        pending.remove(0, pending.indexOf('\r') + 1);
    }
    std::sort(trips.begin(), trips.end());
    return {trips[trips.size() / 2], trips[trips.size() * 99 / 100]};
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool ok = benchInProcess();

    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);
    Engine engine(QDBusConnection(QStringLiteral("no player bus")));
    engine.FormCreate();
    engine.link().BtnComOpenClick();
    if (!engine.link().portCountsOpen()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    std::atomic<bool> done{false};
    Trips time, format;
    std::thread board([&] {
        roundTrips(pty, "GET_SYS_TIME", 200);  // warm-up
        time = roundTrips(pty, "GET_SYS_TIME", 3000);
        format = roundTrips(pty, "GET_FORMAT:" + SixPlaceholders, 3000);
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    board.join();
    std::printf("the board's round trip over a pseudo-terminal, 3000 each: GET_SYS_TIME p50 %.1f p99 %.1f us "
                "(anchor); GET_FORMAT: with six placeholders p50 %.1f p99 %.1f us\n",
                time.p50, time.p99, format.p50, format.p99);
    ok = ok && format.p50 > 0;
    return ok ? 0 : 1;
}
