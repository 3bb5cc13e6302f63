// Requests in and answers out through the real receive path: a pseudo-
// terminal's master side writes "GET_SYS_TIME" lines as fast as the program
// takes them and reads every answer on a thread of its own, while the engine
// assembles the lines, the request handler answers each and the answers go out
// through SendLine. Reports the answered lines per second beside what a
// 115200 bd line carries, the GUI thread's CPU time per line and the peak
// memory; then a peer that never ends its line.

#include "app/core/Engine.h"
#include "bench/Verdict.h"
#include "link/SerialLink.h"
#include "platform/regional/RegionalSettings.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The board's reading side: counts answer lines and keeps the last bytes.
struct AnswerReader {
    explicit AnswerReader(int fd) : fd_(fd) { }

    void run(long expected, int giveUpMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (lines < expected && clock.elapsed() < giveUpMs) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\r') {
                    ++lines;
                    last = current;
                    current.clear();
                } else {
                    current += buffer[i];
                }
            }
        }
        done = true;
    }

    int fd_;
    std::atomic<long> lines{0};
    std::atomic<bool> done{false};
    QByteArray current;
    QByteArray last;
};

// Runs the engine's event loop until the reader is done.
void runUntil(const AnswerReader& reader)
{
    while (!reader.done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);
    RegionalSettings region;  // 24 hours with leading zero: a fixed answer length
    RegionalSettingsProvider::setOverride(region);

    Engine engine;
    engine.FormCreate();
    engine.link().BtnComOpenClick();
    if (!engine.link().ComPort().Connected()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }

    const QByteArray request("GET_SYS_TIME\r");
    const qsizetype answerBytes = qsizetype(sizeof "Value=12:34:56\r") - 1;
    const long lines = 1000000;
    // 8N1: ten bits a byte. Both directions run at once; the answers, the
    // longer lines, are what limits a real line.
    const double requestsPerWireSecond = 115200.0 / 10.0 / double(request.size());
    const double answersPerWireSecond = 115200.0 / 10.0 / double(answerBytes);

    AnswerReader reader(pty.masterFd());
    std::thread readerThread([&] { reader.run(lines, 120000); });
    std::thread writer([&] {
        QByteArray chunk;
        for (int i = 0; i < 1000; ++i)
            chunk += request;
        for (long sent = 0; sent < lines; sent += 1000)
            pty.write(chunk);
    });

    const long rssBefore = peakRssKb();
    const double cpuStart = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runUntil(reader);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuStart;
    writer.join();
    readerThread.join();

    const long answered = reader.lines;
    const double rate = double(answered) / seconds;
    std::printf("requests answered: %ld of %ld in %.3f s, the last \"%s\"\n", answered, lines, seconds,
                reader.last.constData());
    std::printf("answer rate: %.0f lines/s = %.0f x the %.0f answers/s of a 115200 bd line (%.0f x its %.0f "
                "requests/s; target >= 200 x)\n",
                rate, rate / answersPerWireSecond, answersPerWireSecond, rate / requestsPerWireSecond,
                requestsPerWireSecond);
    std::printf("GUI thread CPU: %.2f us per line\n", cpu / double(answered) * 1e6);
    std::printf("peak memory: %ld kB before, %ld kB after\n", rssBefore, peakRssKb());

    // A peer that never ends its line: 20 MB without a carriage return, then
    // one more request. The long line is refused, the next one answered.
    const long floodBefore = peakRssKb();
    AnswerReader tail(pty.masterFd());
    std::thread tailThread([&] { tail.run(2, 120000); });
    std::thread flooder([&] {
        const QByteArray chunk(qsizetype(64) * 1024, 'A');
        for (int i = 0; i < 320; ++i)
            pty.write(chunk);
        pty.write("\rGET_SYS_DATE\r");
    });
    clock.restart();
    runUntil(tail);
    flooder.join();
    tailThread.join();
    const bool refusedThenAnswered = tail.lines == 2 && tail.last.startsWith("Value=");
    std::printf("20 MB without a line end: %s in %.3f s, peak memory %ld kB -> %ld kB\n",
                refusedThenAnswered ? "refused, the next line answered" : "ANSWERS MISSING",
                double(clock.nsecsElapsed()) / 1e9, floodBefore, peakRssKb());
    RegionalSettingsProvider::clearOverride();

    bench::Verdicts verdicts;
    verdicts.beginCase(QStringLiteral("1 000 000 GET_SYS_TIME requests back to back, answered through the engine"),
                       QStringLiteral("every one answered, at least 200 x the answers a 115200 bd line carries"));
    verdicts.run(
        QStringLiteral("%1 of %2 answered, %3 x").arg(answered).arg(lines).arg(rate / answersPerWireSecond, 0, 'f', 0),
        answered == lines && rate / answersPerWireSecond >= 200);
    verdicts.beginCase(QStringLiteral("20 MB without a line end, then a request"),
                       QStringLiteral("the long line refused, the request after it answered"));
    verdicts.run(refusedThenAnswered ? QStringLiteral("refused, then answered") : QStringLiteral("answers missing"),
                 refusedThenAnswered);
    verdicts.finish();
    return answered == lines && refusedThenAnswered ? 0 : 1;
}
