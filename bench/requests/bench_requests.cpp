// A request's round trip over a pseudo-terminal: the microcontroller's side
// writes "GET_SYS_TIME" and a carriage return and reads the "Value=" line.
// Reports the median and 99th percentile of the round trip, and the sustained
// rate of requests one after another and of requests sent back to back, beside
// the time the same bytes take on a 115200 bd line.

#include "app/window/MainWindow.h"
#include "link/SerialLink.h"
#include "link/page/ComSettingsPage.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the master until `lines` carriage returns arrived.
bool readAnswers(int fd, int lines, QByteArray& pending)
{
    while (pending.count('\r') < lines) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, n);
    }
    return true;
}

}

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);

    Engine engine;

    TForm1 form(engine);
    form.comSettingsPage->BtnComOpen->click();
    if (!form.link->ComPort().Connected()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }

    const QByteArray request("GET_SYS_TIME\r");
    const int rounds = 5000;
    const int burst = 20000;
    std::vector<double> roundTrips;
    std::atomic<bool> done{false};
    double sequentialSeconds = 0;
    double burstSeconds = 0;
    int answerLength = 0;
    bool ok = true;

    std::thread controller([&] {
        QByteArray pending;
        for (int i = 0; i < 200 && ok; ++i) {  // warm-up
            pty.write(request);
            ok = readAnswers(pty.masterFd(), 1, pending);
            pending.clear();
        }
        const auto sequentialStart = Clock::now();
        for (int i = 0; i < rounds && ok; ++i) {
            const auto start = Clock::now();
            pty.write(request);
            ok = readAnswers(pty.masterFd(), 1, pending);
            roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            answerLength = int(pending.indexOf('\r')) + 1;
            pending.clear();
        }
        sequentialSeconds = std::chrono::duration<double>(Clock::now() - sequentialStart).count();

        QByteArray many;
        for (int i = 0; i < burst; ++i)
            many += request;
        const auto burstStart = Clock::now();
        std::thread writer([&] { pty.write(many); });
        ok = ok && readAnswers(pty.masterFd(), burst, pending);
        if (!ok)
            std::fprintf(stderr, "burst: %lld answers arrived\n", (long long)pending.count('\r'));
        writer.join();
        burstSeconds = std::chrono::duration<double>(Clock::now() - burstStart).count();
        done = true;
    });

    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    controller.join();
    if (!ok)
        std::fprintf(stderr, "connected %d, waiting in the port %d, %s\n", int(form.link->ComPort().Connected()),
                     form.link->ComPort().InputCount(), qPrintable(form.comSettingsPage->Lbl_Device->text()));
    if (!ok || roundTrips.empty()) {
        std::fprintf(stderr, "answers missing after %zu round trips\n", roundTrips.size());
        return 1;
    }

    std::sort(roundTrips.begin(), roundTrips.end());
    const double median = roundTrips[roundTrips.size() / 2];
    const double p99 = roundTrips[roundTrips.size() * 99 / 100];
    // 8N1: ten bits a byte, request and answer one after the other.
    const double wireUs = double(request.size() + answerLength) * 10.0 / 115200.0 * 1e6;
    std::printf("round trip over a pseudo-terminal (%d requests): median %.1f us, p99 %.1f us\n", rounds, median, p99);
    std::printf(
        "the same %d bytes on a 115200 bd line: %.0f us; program's share at the median: %.2f %% (target < 5 %%)\n",
        int(request.size()) + answerLength, wireUs, median / wireUs * 100.0);
    std::printf("sustained, one after another: %.0f requests/s\n", rounds / sequentialSeconds);
    std::printf("sustained, %d sent back to back: %.0f requests/s\n", burst, burst / burstSeconds);
    return 0;
}
