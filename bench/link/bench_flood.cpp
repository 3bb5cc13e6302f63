// A board that floods the program with requests for 30 s (or the seconds
// given): a pseudo-terminal's master side writes a mix of requests (the time,
// the date, sensors out of range, pings of the loopback, junk, control bytes,
// overlong lines) as fast as the program takes them and reads every answer on
// a thread of its own, while the engine and its real request handler answer.
// Reports the answer rate under the flood, the memory the program holds over
// time, how long the event loop went without turning, and how deep the
// receive events nested.

#include "app/core/Engine.h"
#include "bench/Verdict.h"
#include "platform/regional/RegionalSettings.h"
#include "tests/fixtures/link/BoardReader.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/RequestFlood.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

namespace {

long residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);
    RegionalSettings region;
    RegionalSettingsProvider::setOverride(region);

    Engine engine;
    engine.FormCreate();
    engine.link().BtnComOpenClick();
    TComPortN& port = engine.link().ComPort();
    if (!port.Connected()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }

    int deepest = 0;
    QObject::connect(&port, &TComPortN::OnRxChar, &engine, [&] { deepest = std::max(deepest, port.receiveDepth()); });
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer loopWatch;
    QObject::connect(&loopWatch, &QTimer::timeout, [&] {
        if (sinceTick.isValid())
            longestGapMs = std::max(longestGapMs, sinceTick.restart());
        else
            sinceTick.start();
    });
    loopWatch.start(20);
    long mostResidentKb = 0;
    QTimer memoryWatch;
    QObject::connect(&memoryWatch, &QTimer::timeout, [&] { mostResidentKb = std::max(mostResidentKb, residentKb()); });
    memoryWatch.start(250);

    const long residentBefore = residentKb();
    BoardReader reader(pty.masterFd(), true, false);
    std::atomic<long> answersDue{0};
    std::atomic<long> requests{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        std::mt19937 random(20260115);
        QElapsedTimer clock;
        clock.start();
        long due = 0;
        while (clock.elapsed() < seconds * 1000LL) {
            QByteArray chunk;
            for (int i = 0; i < 200; ++i) {
                const Request& request = randomRequest(random);
                chunk += request.bytes;
                due += request.answer != Answer::None;
            }
            requests += 200;
            answersDue = due;
            pty.write(chunk);
        }
        written = true;
    });

    QElapsedTimer clock;
    clock.start();
    long answeredAtEnd = 0;
    double floodSeconds = 0;
    while (!(written && reader.lineCount() >= answersDue) && clock.elapsed() < seconds * 1000LL + 120000) {
        reader.waitForLines(std::numeric_limits<qsizetype>::max(), 50);
        if (written && floodSeconds == 0) {
            floodSeconds = double(clock.nsecsElapsed()) / 1e9;
            answeredAtEnd = long(reader.lineCount());
        }
    }
    const double totalSeconds = double(clock.nsecsElapsed()) / 1e9;
    writer.join();
    const long answered = long(reader.lineCount());

    std::printf("flood of %d s: %ld requests written, %ld answers due, %ld answered (%s)\n", seconds, requests.load(),
                answersDue.load(), answered, answered == answersDue ? "all" : "MISSING");
    std::printf("answer rate under the flood: %.0f answers/s (%ld answered while it lasted, %.1f s); the rest %.2f s "
                "after it ended\n",
                double(answeredAtEnd) / floodSeconds, answeredAtEnd, floodSeconds, totalSeconds - floodSeconds);
    std::printf("memory: %ld kB resident before, at most %ld kB during (peak of the process %ld kB)\n", residentBefore,
                mostResidentKb, peakRssKb());
    std::printf("event loop: longest gap between 20 ms ticks %lld ms; receive events nested at most %d deep\n",
                qlonglong(longestGapMs), deepest);
    RegionalSettingsProvider::clearOverride();

    // The window's side of a flood (its reactions, its memory) is bench_windowflood's.
    bench::Verdicts verdicts;
    verdicts.beginCase(QStringLiteral("the engine under an unthrottled flood of mixed requests"),
                       QStringLiteral("every request answered; memory during the flood at most 10 % above the "
                                      "memory before it"));
    const bool flat = mostResidentKb <= residentBefore + residentBefore / 10;
    verdicts.run(QStringLiteral("%1 of %2 answers, %3 kB -> at most %4 kB")
                     .arg(answered)
                     .arg(answersDue.load())
                     .arg(residentBefore)
                     .arg(mostResidentKb),
                 answered == answersDue && flat);
    verdicts.finish();
    return answered == answersDue ? 0 : 1;
}
