#pragma once

// The board's side of a pseudo-terminal, and the anchors that a benchmark
// measures the program against on a line of their own: a plain responder
// (the least any program can take to answer a line), a clock_nanosleep loop
// (the least lateness any program's tick can have), and load (busy
// processes, one a core). The anchors run in processes of their own, started
// from the benchmark's own executable: runAnchorRole() in main, before
// anything else, takes the arguments that ask for one.

#include "platform/timer/ThreadSlice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

inline std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The machine's load average over the last minute, as uptime says it.
inline double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A line of uptime's, for the head of a benchmark's figures: how busy the
// machine was while they were taken.
inline void printMachineLoad(const char* when)
{
    std::printf("machine %s: load average %.2f over the last minute, %u cores\n", when, loadAverage(),
                std::thread::hardware_concurrency());
}

// A distribution's figures, in the unit of its values.
struct Spread {
    double p50 = 0;
    double p99 = 0;
    double worst = 0;
    std::size_t count = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const auto at = [&](double fraction) {
        return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5))];
    };
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.worst = values.back();
    return s;
}

// A line that arrived on the board's side, and when (monotonic, ns).
struct ArrivedLine {
    QByteArray text;
    std::int64_t atNs = 0;
};

// Reads a pseudo-terminal's master side on a thread of its own and notes
// each line (ended by a carriage return) with the time its end arrived: the
// board's view of the line. Lines are taken out with take().
class LineClock {
public:
    explicit LineClock(int masterFd) : fd_(masterFd), thread_([this] { run(); }) { }
    ~LineClock()
    {
        stop_ = true;
        thread_.join();
    }
    LineClock(const LineClock&) = delete;
    LineClock& operator=(const LineClock&) = delete;

    std::vector<ArrivedLine> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Waits until a line that begins with `start` has arrived (taking every
    // line up to it); false when none came within the wait.
    bool waitForLine(const QByteArray& start, int waitMs, std::vector<ArrivedLine>* taken = nullptr)
    {
        const std::int64_t end = monotonicNs() + std::int64_t(waitMs) * 1000000;
        while (monotonicNs() < end) {
            {
                const std::lock_guard lock(mutex_);
                for (std::size_t k = 0; k < lines_.size(); ++k) {
                    if (lines_[k].text.startsWith(start)) {
                        if (taken)
                            taken->assign(lines_.begin(), lines_.begin() + std::ptrdiff_t(k) + 1);
                        lines_.erase(lines_.begin(), lines_.begin() + std::ptrdiff_t(k) + 1);
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    void run()
    {
        // A board reads the moment a byte is in: on a busy machine the
        // reading thread must not add a wait of its own for another
        // program's time slice to end.
        QString refused;
        if (!threadslice::request(threadslice::ShortSliceHold::ShortSlice, &refused))
            std::fprintf(stderr, "board side: the reader keeps the kernel's time slice: %s\n", qPrintable(refused));
        QByteArray current;
        while (!stop_) {
            pollfd line{fd_, POLLIN, 0};
            const int ready = ::poll(&line, 1, 50);
            if (ready <= 0)
                continue;
            if (!(line.revents & POLLIN)) {
                ::usleep(1000);  // nobody has the slave side open yet
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            const std::int64_t now = monotonicNs();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    current += buffer[i];
                    continue;
                }
                const std::lock_guard lock(mutex_);
                lines_.push_back({std::exchange(current, {}), now});
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<ArrivedLine> lines_;
    std::thread thread_;
};

// How late ticks came that were due every `periodNs`: `ticks[k]` is the
// number of the tick that line k stands for, `arrivals[k]` when it arrived.
// The time each was due is unknown from outside: the row of due times is laid
// where the earliest arrival (after its place in the row) is on time, so the
// figures are lateness beyond the best tick of the run, the same for every
// ticker measured this way.
inline std::vector<double> latenessMs(const std::vector<std::int64_t>& ticks, const std::vector<std::int64_t>& arrivals,
                                      std::int64_t periodNs)
{
    std::vector<double> late;
    if (ticks.empty() || ticks.size() != arrivals.size())
        return late;
    std::int64_t origin = arrivals.front() - ticks.front() * periodNs;
    for (std::size_t k = 0; k < ticks.size(); ++k)
        origin = std::min(origin, arrivals[k] - ticks[k] * periodNs);
    late.reserve(ticks.size());
    for (std::size_t k = 0; k < ticks.size(); ++k)
        late.push_back(double(arrivals[k] - ticks[k] * periodNs - origin) / 1e6);
    return late;
}

// The slave side of a pseudo-terminal opened as a serial program opens it:
// raw, for reading and writing.
inline int openRawSlave(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

// The anchor of a tick: "T<n>" and a carriage return written at each
// absolute deadline of a clock_nanosleep loop, the n-th one `periodMs` after
// the start, with 1 ns of timer slack: as exact as the program's ticks,
// which come from a timerfd (whose expiry the kernel takes no slack from).
// With `shortSlice`, it also asks for the short time slice that the
// program's ticking thread runs with. Runs until the line hangs up.
inline int runTickFloor(const char* slave, int periodMs, bool shortSlice)
{
    const int fd = openRawSlave(slave);
    if (fd < 0)
        return 1;
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    QString refused;
    if (shortSlice && !threadslice::request(threadslice::ShortSliceHold::ShortSlice, &refused)) {
        std::fprintf(stderr, "tick floor: no short time slice: %s\n", qPrintable(refused));
        return 1;
    }
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (std::int64_t tick = 0;; ++tick) {
        due.tv_nsec += long(periodMs) * 1000000L;
        while (due.tv_nsec >= 1000000000L) {
            due.tv_nsec -= 1000000000L;
            ++due.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        char line[32];
        const int length = std::snprintf(line, sizeof line, "T%lld\r", static_cast<long long>(tick));
        if (::write(fd, line, size_t(length)) < 0)
            return 0;
    }
}

// The anchor of a round trip: reads lines and answers each at once with a
// "Value=" line as long as the program's answer to a time request, written
// in one write. It looks at nothing else, so it is the floor of the line
// itself: the pseudo-terminal's transit both ways and two wake-ups.
inline int runPlainResponder(const char* slave)
{
    const int fd = openRawSlave(slave);
    if (fd < 0)
        return 1;
    static const char answer[] = "Value=12:34:56\r";
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\r' && ::write(fd, answer, sizeof answer - 1) < 0)
                return 0;
        }
    }
}

// Load: a process that keeps one core busy until it is ended.
[[noreturn]] inline void runBusyLoop()
{
    volatile std::uint64_t spin = 0;
    for (;;)
        spin = spin + 1;
}

// In main, before the application object: runs the anchor that the
// arguments ask for and gives its exit status; -1 when they ask for none.
inline int runAnchorRole(int argc, char* argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "--tick-floor") == 0)
        return runTickFloor(argv[2], std::atoi(argv[3]), argc >= 5 && std::strcmp(argv[4], "short-slice") == 0);
    if (argc >= 3 && std::strcmp(argv[1], "--plain-responder") == 0)
        return runPlainResponder(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--busy-loop") == 0)
        runBusyLoop();
    return -1;
}

// This benchmark's own executable in another role (an anchor, a program
// under test), in a process of its own that is ended (by its pid, through
// QProcess) when this goes.
class BenchChild {
public:
    BenchChild() = default;
    ~BenchChild() { stop(); }
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    bool start(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        return process_.waitForStarted(5000);
    }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(3000);
    }

private:
    QProcess process_;
};

// One busy process a core, for as long as this lives.
class MachineLoad {
public:
    explicit MachineLoad(unsigned processes = std::max(1U, std::thread::hardware_concurrency()))
    {
        for (unsigned k = 0; k < processes; ++k) {
            busy_.push_back(std::make_unique<BenchChild>());
            busy_.back()->start({QStringLiteral("--busy-loop")});
        }
    }
    std::size_t processes() const { return busy_.size(); }

private:
    std::vector<std::unique_ptr<BenchChild>> busy_;
};

}
