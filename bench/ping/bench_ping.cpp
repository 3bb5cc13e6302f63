// The cost of one ping of 127.0.0.1 in the program (lookup, probe and timed
// echo, as GetSystemValue does it) beside one run of the system's
// `ping -c 1 127.0.0.1`, measured in the same run.

#include "platform/icmp/IcmpEcho.h"
#include "sources/system/SystemValues.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int InProcessPings = 500;
constexpr int SystemPingRuns = 20;
// Limit for each run, in milliseconds; a run that exceeds it is killed and ends the benchmark with
// exit code 1.
constexpr int SystemPingWaitMs = 10'000;

using Clock = std::chrono::steady_clock;

// Converts to floating point, so fractions of a microsecond survive: 1500 ns gives 1.5.
double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Spread {
    double median;
    double low;   // 10th percentile
    double high;  // 90th percentile
};

// Needs at least one sample, since the index is reckoned from size() - 1. The vector is taken by
// value, so sorting leaves the caller's order alone.
Spread spreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // The index is cut down to a whole number, with no interpolation: 20 samples give 9 for the
    // median (0.5 * 19 = 9.5), 1 for the 10th percentile and 17 for the 90th.
    auto at = [&](double share) { return samples[std::size_t(share * double(samples.size() - 1))]; };
    return {at(0.5), at(0.1), at(0.9)};
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);

    // Asked before any timing; having no usable socket counts as nothing to measure, so the exit
    // code stays 0.
    const auto socket = icmp::usableEchoSocket();
    if (!socket) {
        std::printf("in-process ping: no ICMP socket can be opened (neither in the ping group nor "
                    "CAP_NET_RAW); nothing to measure\n");
        return 0;
    }
    std::printf("echo socket: %s\n", *socket == icmp::EchoSocket::Datagram ? "datagram (unprivileged)" : "raw");

    const SystemValues values;
    std::vector<double> inProcess;
    int timeouts = 0;
    values.GetSystemValue(SystemValueKind::Ping, "127.0.0.1");  // warm the name service and the caches
    for (int i = 0; i < InProcessPings; ++i) {
        const Clock::time_point start = Clock::now();
        const QByteArray value = values.GetSystemValue(SystemValueKind::Ping, "127.0.0.1");
        // The clock is read before the vector grows, so its reallocation is not timed. A ping that
        // timed out keeps its place among the samples and is also counted below.
        inProcess.push_back(microseconds(Clock::now() - start));
        if (value == "timeout")
            ++timeouts;
    }
    const Spread own = spreadOf(inProcess);
    std::printf("in-process ping of 127.0.0.1: median %.1f us (10%%: %.1f us, 90%%: %.1f us) over %d pings, "
                "%d timeouts\n",
                own.median, own.low, own.high, InProcessPings, timeouts);

    // Resolved once, so that the search of PATH stays out of the timed runs.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (program.isEmpty()) {
        std::printf("system ping: no `ping` program on PATH (Debian package iputils-ping); "
                    "that half is skipped\n");
        return 0;
    }
    std::vector<double> system;
    for (int i = 0; i < SystemPingRuns; ++i) {
        QProcess ping;
        // Brings ping's error output into readAll() for the failure message below.
        ping.setProcessChannelMode(QProcess::MergedChannels);
        // The time covers starting the process as well as the echo and the exit.
        const Clock::time_point start = Clock::now();
        ping.start(program, {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("127.0.0.1")});
        const bool finished = ping.waitForFinished(SystemPingWaitMs);
        const Clock::duration took = Clock::now() - start;
        if (!finished || ping.exitStatus() != QProcess::NormalExit || ping.exitCode() != 0) {
            // Still running after the limit: kill it and wait for its end before the QProcess is
            // destroyed.
            if (!finished) {
                ping.kill();
                ping.waitForFinished();
            }
            std::printf("system ping: `%s -c 1 127.0.0.1` failed: %s\n", qPrintable(program),
                        ping.readAll().trimmed().constData());
            return 1;
        }
        system.push_back(microseconds(took));
    }
    const Spread theirs = spreadOf(system);
    std::printf("system `ping -c 1 127.0.0.1` (a process each): median %.1f us (10%%: %.1f us, 90%%: %.1f us) "
                "over %d runs\n",
                theirs.median, theirs.low, theirs.high, SystemPingRuns);
    // The verdict compares the medians themselves, not the rounded ratio: 0.96 prints as 1.0 and
    // is still NOT met. It does not change the exit code.
    std::printf("ratio system / in-process (medians): %.1f (target: the in-process ping no slower than the "
                "system's, a ratio of 1 or more): %s\n",
                theirs.median / own.median, theirs.median >= own.median ? "met" : "NOT met");
    return 0;
}
