// A board on the network against one on a cable, the headless program as a
// service runs it: the round trip of GET_SYS_TIME over socket:// on the
// loopback beside the same over a pseudo-terminal, both programs running at
// once and asked in turns so that both see the same load; and the time from
// a board that listens again, after its connection dropped, to its first
// answered request.

#include "bench/HeadlessProgram.h"
#include "bench/Verdict.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/TcpBoard.h"

#include <QCoreApplication>

#include <fcntl.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QByteArray Request("GET_SYS_TIME\r");
const QByteArray Answer("Value=");

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool roundTrips(bench::Verdicts& verdicts, int rounds, int perRound)
{
    verdicts.beginCase(QStringLiteral("GET_SYS_TIME round trip, socket:// on 127.0.0.1 against a pseudo-terminal"),
                       QStringLiteral("median over socket:// within 1.2 times the pseudo-terminal's"));
    PtyPair cable;
    TcpBoard wifi;
    if (!cable.isValid() || !wifi.listen()) {
        verdicts.notMeasured(QStringLiteral("no pseudo-terminal or no loopback port"));
        return false;
    }
    cable.releaseSlave();
    bench::HeadlessProgram onCable;
    bench::HeadlessProgram onNetwork;
    if (!onCable.start({QStringLiteral("--port"), cable.slavePath()}) ||
        !onNetwork.start({QStringLiteral("--port"), QStringLiteral("socket://127.0.0.1:%1").arg(wifi.port())}) ||
        !wifi.accept(5000)) {
        verdicts.notMeasured(QStringLiteral("the programs did not start or connect"));
        return false;
    }
    setNonBlocking(wifi.fd());
    if (bench::msUntilAnswered(cable.masterFd(), Request, Answer, 5000) < 0 ||
        bench::msUntilAnswered(wifi.fd(), Request, Answer, 5000) < 0) {
        verdicts.notMeasured(QStringLiteral("no first answer"));
        return false;
    }
    std::vector<double> overCable;
    std::vector<double> overNetwork;
    for (int round = 0; round < rounds; ++round) {
        // Turn about, so that a burst of load elsewhere falls on both.
        for (int i = 0; i < perRound; ++i) {
            QByteArray answer;
            const double cableUs = bench::roundTripUs(cable.masterFd(), Request, answer);
            if (cableUs >= 0 && answer.startsWith(Answer))
                overCable.push_back(cableUs);
            const double networkUs = bench::roundTripUs(wifi.fd(), Request, answer);
            if (networkUs >= 0 && answer.startsWith(Answer))
                overNetwork.push_back(networkUs);
        }
    }
    const double cableMedian = bench::median(overCable);
    const double networkMedian = bench::median(overNetwork);
    bench::Verdicts::note(QStringLiteral("pseudo-terminal: %1 answers, median %2 us, 99th percentile %3 us")
                              .arg(overCable.size())
                              .arg(cableMedian, 0, 'f', 1)
                              .arg(bench::percentile(overCable, 0.99), 0, 'f', 1));
    bench::Verdicts::note(QStringLiteral("socket://: %1 answers, median %2 us, 99th percentile %3 us")
                              .arg(overNetwork.size())
                              .arg(networkMedian, 0, 'f', 1)
                              .arg(bench::percentile(overNetwork, 0.99), 0, 'f', 1));
    const int asked = rounds * perRound;
    verdicts.run(
        QStringLiteral("socket:// %1 times the pseudo-terminal's median").arg(networkMedian / cableMedian, 0, 'f', 2),
        networkMedian <= 1.2 * cableMedian && int(overCable.size()) == asked && int(overNetwork.size()) == asked);
    return true;
}

bool reconnects(bench::Verdicts& verdicts, int cycles, int awayMs, bool targeted)
{
    // Away longer than a restart, the attempts grow rarer by design: its
    // figures have no target.
    verdicts.beginCase(
        QStringLiteral("answered again after the connection dropped and the board was away %1 ms").arg(awayMs),
        targeted ? QStringLiteral("median under 300 ms from listening again to the first answer, every cycle answered")
                 : QString());
    TcpBoard wifi;
    if (!wifi.listen()) {
        verdicts.notMeasured(QStringLiteral("no loopback port"));
        return false;
    }
    const quint16 port = wifi.port();
    bench::HeadlessProgram program;
    if (!program.start({QStringLiteral("--port"), QStringLiteral("socket://127.0.0.1:%1").arg(port)}) ||
        !wifi.accept(5000)) {
        verdicts.notMeasured(QStringLiteral("the program did not connect"));
        return false;
    }
    setNonBlocking(wifi.fd());
    if (bench::msUntilAnswered(wifi.fd(), Request, Answer, 5000) < 0) {
        verdicts.notMeasured(QStringLiteral("no first answer"));
        return false;
    }
    std::vector<double> times;
    int lost = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The board restarts: its connection and its listening go.
        wifi.stopListening();
        wifi.reset();
        if (!program.waitForLog(QStringLiteral("port: waiting for "), 5000)) {
            verdicts.notMeasured(QStringLiteral("the program did not notice the drop"));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));
        QElapsedTimer clock;
        clock.start();
        if (!wifi.listen(port)) {
            verdicts.notMeasured(QStringLiteral("the port could not be listened on again"));
            return false;
        }
        if (!wifi.accept(10000)) {
            ++lost;
            continue;
        }
        setNonBlocking(wifi.fd());
        const double answeredMs = bench::msUntilAnswered(wifi.fd(), Request, Answer, 5000);
        if (answeredMs < 0) {
            ++lost;
            continue;
        }
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        program.waitForLog(QStringLiteral("port: open: "), 1000);
    }
    const double median = bench::median(times);
    verdicts.run(QStringLiteral("%1 cycles: median %2 ms, worst %3 ms, %4 without an answer")
                     .arg(cycles)
                     .arg(median, 0, 'f', 1)
                     .arg(bench::percentile(times, 1.0), 0, 'f', 1)
                     .arg(lost),
                 !targeted || (median < 300 && lost == 0));
    return true;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int cycles = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    bench::Verdicts verdicts;
    roundTrips(verdicts, 10, 200);
    // A board whose Wi-Fi stack restarts at once, one that resets, one that
    // joins its Wi-Fi again; and one away long enough for the attempts to
    // grow rarer.
    for (const int awayMs : {0, 1000, 4000})
        reconnects(verdicts, cycles, awayMs, true);
    reconnects(verdicts, qMin(cycles, 5), 15000, false);
    return verdicts.finish();
}
