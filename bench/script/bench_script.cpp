// Script runner figures: how many passes per second a pass manages when it
// has to walk the whole script (comments and DO lines only, nothing sent),
// and how late the script tick comes at the fastest speed on the engine's own
// timer, five runs with the engine alone and five with the window painting
// and a board's requests answered meanwhile.

#include "app/window/MainWindow.h"
#include "link/page/ComSettingsPage.h"
#include "platform/timer/PrecTimer.h"
#include "script/runner/ScriptRunner.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/script/RunnerRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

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

struct Lateness {
    double median, p99, max;
};

// How late the script's ticks come at SPEED=10 on the engine's own timer,
// over `ticks` ticks: measured before the runner's handler, which then runs a
// real pass that sends a line.
Lateness tickLateness(Engine& engine, int ticks)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> arrivals;
    arrivals.reserve(std::size_t(ticks));
    QEventLoop loop;
    int seen = 0;
    TPrecTimer& timer = engine.Timer_Script();
    const auto measure = QObject::connect(&timer, &TPrecTimer::OnTimer, [&](qint64 due) {
        if (timer.Interval() != 10)
            return;  // the pass before SPEED=10 took effect
        (void)due;   // whole milliseconds only: the arrival times are taken finer
        arrivals.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count());
        if (++seen == ticks)
            loop.quit();
    });
    engine.script().setScriptText(QStringLiteral("SPEED=10\nLCD=tick\n"));
    engine.script().BtnStartClick();
    loop.exec();
    engine.script().BtnStopClick();
    QObject::disconnect(measure);
    // The ticks fall due 10 ms apart: each one's lateness is how much later it
    // came than the earliest of them, shifted to its place in the row.
    double anchor = arrivals.front();
    for (std::size_t k = 0; k < arrivals.size(); ++k)
        anchor = std::min(anchor, arrivals[k] - 10.0 * double(k));
    std::vector<double> lateness;
    for (std::size_t k = 0; k < arrivals.size(); ++k)
        lateness.push_back(arrivals[k] - 10.0 * double(k) - anchor);
    std::sort(lateness.begin(), lateness.end());
    const auto at = [&](double q) { return lateness[std::min(lateness.size() - 1, std::size_t(q * lateness.size()))]; };
    return {at(0.5), at(0.99), lateness.back()};
}

// Five runs of 1000 ticks; the worst p99 must stay under 2 ms in every one.
bool reportTicks(const char* condition, Engine& engine)
{
    double worst = 0;
    std::printf("tick lateness at SPEED=10, %s, 5 runs of 1000 ticks:\n", condition);
    for (int run = 1; run <= 5; ++run) {
        const Lateness l = tickLateness(engine, 1000);
        worst = std::max(worst, l.p99);
        std::printf("  run %d: median %.3f ms, p99 %.3f ms, max %.3f ms\n", run, l.median, l.p99, l.max);
    }
    std::printf("  worst p99 %.3f ms (target under 2 ms in every run)%s\n", worst, worst < 2.0 ? "" : "  MISSED");
    return worst < 2.0;
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int lines : {100, 1000, 10000})
        benchPasses(lines);

    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);
    // The board reads everything the script sends, so that no write waits.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            pty.read(20);
    });
    bool ok = true;
    {
        Engine engine;
        engine.link().BtnComOpenClick();
        ok = reportTicks("the engine alone", engine) && ok;
    }
    {
        // The window shown and painting (the log follows every line, a lamp
        // blinks with the traffic), and a board asking 200 times a second.
        Engine engine;
        TForm1 form(engine);
        form.PageControl1->setCurrentWidget(form.comSettingsPage);
        form.show();
        form.link->setDebugEnabled(true);
        form.link->BtnComOpenClick();
        std::atomic<bool> quiet{false};
        std::thread board([&] {
            while (!quiet) {
                pty.write("GET_SYS_TIME\r");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ok = reportTicks("with the window painting and the board asking 200 times a second", form.engine()) && ok;
        quiet = true;
        board.join();
    }
    stop = true;
    reader.join();
    return ok ? 0 : 1;
}
