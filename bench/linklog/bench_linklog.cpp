// What the link's log costs while it runs all day: one second of a board's
// 100 requests a second, through the real receive path, answered, logged and
// shown on the COM-Settings page, after 0, 10 000 and 1 000 000 lines were
// logged before; with the GUI thread's CPU time and the resident memory.
#include "app/window/MainWindow.h"
#include "link/page/ComSettingsPage.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);

    Engine engine;

    TForm1 form(engine);
    form.PageControl1->setCurrentWidget(form.comSettingsPage);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        std::fprintf(stderr, "the window was not shown: the figures are without painting\n");
    form.comSettingsPage->BtnComOpen->click();
    form.link->setDebugEnabled(true);
    if (!form.link->portCountsOpen()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    std::printf("log keeps %lld entries; one second of 100 requests/s, answered and logged, on the page:\n",
                static_cast<long long>(form.link->log().capacity()));

    long logged = 0;
    double first = -1;
    bool ok = true;
    for (long before : {0L, 10000L, 1000000L}) {
        for (; logged < before; ++logged)
            form.link->log().append(QStringLiteral("RX:GET_SYS_TIME %1").arg(logged));
        QCoreApplication::processEvents();

        // The board: a request every 10 ms for a second, its answers read
        // after. Three seconds at each length; their median counts.
        std::vector<double> seconds;
        int answered = 0;
        for (int round = 0; round < 3; ++round) {
            std::atomic<bool> done{false};
            std::thread board([&] {
                for (int i = 0; i < 100; ++i) {
                    pty.write("GET_SYS_TIME\r");
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                done = true;
            });
            const double cpuStart = threadCpuMs();
            QEventLoop second;
            QTimer::singleShot(1050, &second, &QEventLoop::quit);
            second.exec();
            while (!done)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            seconds.push_back(threadCpuMs() - cpuStart);
            board.join();
            answered += int(pty.readLines(100, 2000).size());
            logged += 200;
        }
        std::sort(seconds.begin(), seconds.end());
        const double cpu = seconds[1];
        if (first < 0)
            first = cpu;
        const double ratio = cpu / first;
        ok = ok && answered == 300 && ratio < 1.2;
        std::printf("  after %8ld lines logged: %6.1f ms of GUI-thread CPU a second (median of 3: %.1f %.1f %.1f; "
                    "%.2fx the first), %d of 300 answered, %ld kB resident, %lld entries kept\n",
                    before, cpu, seconds[0], seconds[1], seconds[2], ratio, answered, residentKb(),
                    static_cast<long long>(form.link->log().size()));
    }
    std::printf(ok ? "no dearer at any length (at most 20 %% above the first)\n" : "COST GROWS WITH THE LOG\n");
    return ok ? 0 : 1;
}
