// Reconnect: the headless program, run as a service runs it, has its board
// unplugged and plugged back 100 times (a pseudo-terminal behind a device path
// that goes and comes, once made anew and once as a by-id link moved onto the
// new line). Reports the time from the board's return to the first answered
// request, median and worst, and the program's memory and descriptors before
// and after the cycles.

#include "bench/HeadlessProgram.h"
#include "tests/fixtures/link/PluggableBoard.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <vector>

namespace {

const QByteArray Request("GET_SYS_DATE\r");
const QByteArray Answer("Value=");

int run(const char* title, const QString& name, PluggableBoard::Return how, int cycles)
{
    bench::HeadlessProgram program;
    QDir().mkpath(program.path("dev/serial/by-id"));
    PluggableBoard board(program.path("dev/") + name, how, PluggableBoard::OpenedBy::AnotherProcess);
    if (!board.plugIn() || !program.start({QStringLiteral("--port"), board.path()})) {
        std::fprintf(stderr, "cannot start the program or make the board\n");
        return 1;
    }
    if (bench::msUntilAnswered(board.board()->masterFd(), Request, Answer, 5000) < 0) {
        std::fprintf(stderr, "no first answer:\n%s\n", qPrintable(program.log()));
        return 1;
    }
    const bench::ProcessSample before = bench::sample(program.pid());

    std::vector<double> times;
    int lost = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        board.unplug();
        if (!program.waitForLog(QStringLiteral("port: waiting for "), 5000)) {
            std::fprintf(stderr, "cycle %d: the program did not notice the unplug:\n%s\n", cycle,
                         qPrintable(program.log()));
            return 1;
        }
        if (!board.plugIn())
            return 1;
        const double ms = bench::msUntilAnswered(board.board()->masterFd(), Request, Answer, 5000);
        if (ms < 0)
            ++lost;
        else
            times.push_back(ms);
        program.waitForLog(QStringLiteral("port: open: "), 1000);
    }
    const bench::ProcessSample after = bench::sample(program.pid());
    const double worst = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    std::printf("%s: %d cycles, answered again after: median %.1f ms, worst %.1f ms (target: median under 300 ms, "
                "every cycle answered); %d without an answer within 5 s: %s\n",
                title, cycles, bench::median(times), worst, lost,
                bench::median(times) < 300 && lost == 0 ? "met" : "NOT met");
    std::printf("  program: %lld kB resident before, %lld kB after; %d descriptors before, %d after\n", before.rssKb,
                after.rssKb, before.descriptors, after.descriptors);
    return 0;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int cycles = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    int failed =
        run("same path, a new pty behind it", QStringLiteral("ttyBoard"), PluggableBoard::Return::NewLink, cycles);
    failed |= run("by-id link moved to a new pty", QStringLiteral("serial/by-id/usb-Tevrano_Bench_Board_0001-if00"),
                  PluggableBoard::Return::MovedLink, cycles);
    return failed;
}
