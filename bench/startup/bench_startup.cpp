// Start-up as the board sees it: from the moment the headless program is
// started (as a service starts it) to its first answer on the board's side
// of a pseudo-terminal, and when it had the port open (the board's side
// stops seeing a hang-up). The board asked before the port was open, as a
// board that does not reset at the open does; the request waits on the line.
//
// Cases, in turn in each round so that the machine's load falls on all
// alike: the program without a session bus; the program with a session bus
// and a player playing on it (a desktop's session); and the anchor, tio,
// whose time to an open port is the floor of a serial program's start.
// Beside them, how long the program takes to load and end doing nothing
// else (tevrano --version): what the start owes to its libraries alone.
//
// Target: the first answer under 15 ms after the start, in every start, with
// and without the bus. Usage: bench_startup [rounds]

#include "bench/BoardSide.h"
#include "bench/HeadlessProgram.h"
#include "bench/Verdict.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <optional>

namespace {

constexpr double TargetMs = 15.0;
const QByteArray Request("GET_SYS_DATE\r");

struct StartFigures {
    double openMs = -1;    // the slave side opened
    double answerMs = -1;  // the first answer's carriage return arrived (-1: none, or not asked)
};

// Watches the board's side from `startNs` until the port is open and, when
// `answer` is asked for, the first line that begins with it has come.
StartFigures watchStart(int masterFd, std::int64_t startNs, const QByteArray& answer, int waitMs)
{
    StartFigures figures;
    QByteArray received;
    const std::int64_t end = startNs + std::int64_t(waitMs) * 1000000;
    while (bench::monotonicNs() < end) {
        pollfd line{masterFd, POLLIN, 0};
        ::poll(&line, 1, 0);
        const std::int64_t now = bench::monotonicNs();
        if (figures.openMs < 0 && !(line.revents & POLLHUP))
            figures.openMs = double(now - startNs) / 1e6;
        if (line.revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
            const qsizetype at = received.indexOf(answer);
            if (!answer.isEmpty() && at >= 0 && received.indexOf('\r', at) > at) {
                figures.answerMs = double(now - startNs) / 1e6;
                return figures;
            }
        }
        if (figures.openMs >= 0 && answer.isEmpty())
            return figures;
        ::usleep(50);
    }
    return figures;
}

StartFigures startProgram(const std::optional<QString>& busAddress)
{
    PtyPair board;
    board.releaseSlave();
    bench::HeadlessProgram program;
    if (busAddress)
        program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), *busAddress);
    if (::write(board.masterFd(), Request.constData(), size_t(Request.size())) != Request.size())
        return {};
    const std::int64_t start = bench::monotonicNs();
    if (!program.start({QStringLiteral("--port"), board.slavePath()}))
        return {};
    return watchStart(board.masterFd(), start, "Value=", 5000);
}

StartFigures startTio(const QString& tio)
{
    // tio needs a terminal: a pseudo-terminal of its own stands in for the user's.
    PtyPair board;
    PtyPair terminal;
    board.releaseSlave();
    terminal.releaseSlave();
    QProcess anchor;
    anchor.setStandardInputFile(terminal.slavePath());
    anchor.setStandardOutputFile(terminal.slavePath());
    anchor.setStandardErrorFile(terminal.slavePath());
    const std::int64_t start = bench::monotonicNs();
    anchor.start(tio, {QStringLiteral("--mute"), board.slavePath()});
    if (!anchor.waitForStarted(5000))
        return {};
    const StartFigures figures = watchStart(board.masterFd(), start, {}, 5000);
    anchor.terminate();
    if (!anchor.waitForFinished(3000)) {
        anchor.kill();
        anchor.waitForFinished(3000);
    }
    return figures;
}

// From the start to the end of `tevrano --version`, in milliseconds.
double versionMs()
{
    QProcess version;
    version.setStandardOutputFile(QProcess::nullDevice());
    const std::int64_t start = bench::monotonicNs();
    version.start(QStringLiteral(TEVRANO_BINARY), {QStringLiteral("--version")});
    if (!version.waitForFinished(5000))
        return -1;
    return double(bench::monotonicNs() - start) / 1e6;
}

QString figuresText(const StartFigures& f)
{
    return QStringLiteral("port open after %1 ms, first answer after %2 ms")
        .arg(f.openMs, 0, 'f', 1)
        .arg(f.answerMs, 0, 'f', 1);
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    PtyPair::pointAllPortsNowhere();

    PrivateSessionBus bus;
    TestMprisPlayer* player = bus.isValid() ? bus.startPlayer(QStringLiteral("org.mpris.MediaPlayer2.bench")) : nullptr;
    if (player) {
        player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("Playing on")},
                             {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}});
        player->setStatus(QStringLiteral("Playing"));
        player->setClockRunning(true);
    }
    const QString tio = QStandardPaths::findExecutable(QStringLiteral("tio"));

    std::printf("Start-up of the headless program to its first answer, %d rounds; in each round the program\n"
                "without a session bus, the program with a session bus and a player playing, and tio.\n",
                rounds);
    bench::printMachineLoad("before the runs");
    std::vector<StartFigures> alone;
    std::vector<StartFigures> withBus;
    std::vector<double> tioOpens;
    std::vector<double> versions;
    for (int round = 0; round < rounds; ++round) {
        if (const double ms = versionMs(); ms >= 0)
            versions.push_back(ms);
        alone.push_back(startProgram(std::nullopt));
        if (player)
            withBus.push_back(startProgram(bus.address()));
        if (!tio.isEmpty()) {
            const StartFigures anchor = startTio(tio);
            if (anchor.openMs >= 0)
                tioOpens.push_back(anchor.openMs);
        }
    }
    bench::printMachineLoad("after the runs");

    bench::Verdicts verdicts;
    verdicts.beginCase(QStringLiteral("anchor: tio, from its start to the port open"), {});
    if (tioOpens.empty()) {
        verdicts.notMeasured(tio.isEmpty() ? QStringLiteral("tio is not installed")
                                           : QStringLiteral("tio did not open the port"));
    } else {
        const bench::Spread spread = bench::spreadOf(tioOpens);
        bench::Verdicts::note(QStringLiteral("%1 starts: p50 %2 ms, worst %3 ms")
                                  .arg(spread.count)
                                  .arg(spread.p50, 0, 'f', 1)
                                  .arg(spread.worst, 0, 'f', 1));
    }
    verdicts.beginCase(QStringLiteral("the program loaded and ended at once (tevrano --version)"), {});
    const bench::Spread loaded = bench::spreadOf(versions);
    bench::Verdicts::note(QStringLiteral("%1 runs: p50 %2 ms, worst %3 ms")
                              .arg(loaded.count)
                              .arg(loaded.p50, 0, 'f', 1)
                              .arg(loaded.worst, 0, 'f', 1));
    const auto report = [&](const QString& what, const std::vector<StartFigures>& starts) {
        verdicts.beginCase(what, QStringLiteral("first answer under %1 ms after the start").arg(TargetMs),
                           QStringLiteral("starts"));
        std::vector<double> answers;
        std::vector<double> opens;
        for (const StartFigures& f : starts) {
            verdicts.run(figuresText(f), f.answerMs >= 0 && f.answerMs < TargetMs);
            if (f.answerMs >= 0)
                answers.push_back(f.answerMs);
            if (f.openMs >= 0)
                opens.push_back(f.openMs);
        }
        const bench::Spread answer = bench::spreadOf(answers);
        const bench::Spread open = bench::spreadOf(opens);
        const double anchor = tioOpens.empty() ? 0 : bench::spreadOf(tioOpens).p50;
        bench::Verdicts::note(QStringLiteral("port open p50 %1 ms, first answer p50 %2 ms, worst %3 ms; tio's open "
                                             "p50 %4 ms in the same rounds")
                                  .arg(open.p50, 0, 'f', 1)
                                  .arg(answer.p50, 0, 'f', 1)
                                  .arg(answer.worst, 0, 'f', 1)
                                  .arg(anchor, 0, 'f', 1));
    };
    report(QStringLiteral("headless, no session bus"), alone);
    if (player) {
        report(QStringLiteral("headless, a session bus with a player playing"), withBus);
    } else {
        verdicts.beginCase(QStringLiteral("headless, a session bus with a player playing"), {});
        verdicts.notMeasured(QStringLiteral("no private bus: ") + bus.error());
    }
    return verdicts.finish();
}
