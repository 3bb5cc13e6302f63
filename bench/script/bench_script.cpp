// Script runner figures: how many passes per second a pass manages when it
// has to walk the whole script (comments and DO lines only, nothing sent),
// and how late the script's ticks reach the board (TickTiming.h), in every
// run: bench_script [runs [ticks]].

#include "bench/BoardSide.h"
#include "bench/script/TickTiming.h"
#include "platform/timer/PrecTimer.h"
#include "script/runner/ScriptRunner.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/script/RunnerRig.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

QList<QByteArray> worstCaseScript(int lines)
{
    QList<QByteArray> script;
    for (int k = 0; k < lines; ++k)
        script << (k % 2 ? QByteArray("DO") : QByteArray("// comment line ") + QByteArray::number(k));
    return script;
}

template <typename Pass>
double passesPerSecond(Pass pass, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    qint64 passes = 0;
    while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
        pass();
        ++passes;
    }
    return passes / (clock.nsecsElapsed() / 1e9);
}

void benchPasses(int lines)
{
    RunnerRig rig;
    rig.setLines(worstCaseScript(lines));
    rig.runner.BtnStartClick();
    const double passes = passesPerSecond([&] { rig.runner.ScriptStep(); }, 1.0);
    std::printf("pass over %6d comment/DO lines: %10.0f passes/s (%6.1f M lines/s)\n", lines, passes,
                passes * lines / 1e6);
}

}

int main(int argc, char** argv)
{
    if (const int role = bench::runAnchorRole(argc, argv); role >= 0)
        return role;
    if (const int role = runTickWindowRole(argc, argv); role >= 0)
        return role;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int lines : {100, 1000, 10000})
        benchPasses(lines);

    PtyPair::pointAllPortsNowhere();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int ticks = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    const bool met = reportTickTiming(runs, ticks);
    std::printf("result: %s\n", met ? "every target met in every run" : "a target NOT met in some run");
    return 0;
}
