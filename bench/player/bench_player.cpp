// Player values as the board sees them. The case: the headless program on a
// pseudo-terminal, the tests' player on a private session bus that also holds
// 500 other names (as a desktop session does), playing steadily since before
// the program started and announcing nothing meanwhile (as mpv does while it
// plays on). The board asks each kind of value one request at a time; the
// figures are the round trips on the board's side of the line.
//
// The anchor, in the same run on the same bus: playerctl asked for the same
// values, one process a value, as a user or a script asks.
//
// Targets: no call to the player for any value (the values come from the one
// snapshot taken when the player was found, and the clock), and a p99 round
// trip under 1 ms for every kind.

#include "bench/HeadlessProgram.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <vector>

namespace {

constexpr int OtherNames = 500;
constexpr int Warmup = 20;
constexpr int Requests = 300;  // of each kind
constexpr int AnchorRuns = 20;
constexpr double TargetP99Us = 1000;
const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.bench");

struct Kind {
    const char* request;
    QStringList playerctl;  // the same value asked of playerctl
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double worst = 0;
};

Figures figuresOf(const std::vector<double>& times)
{
    return {bench::median(times), bench::percentile(times, 0.99), bench::percentile(times, 1.0)};
}

// playerctl's wall time in microseconds for one value, and what it printed.
double playerctlUs(const QString& program, const QString& busAddress, const QStringList& arguments, QByteArray& said)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList{QStringLiteral("-p"), QStringLiteral("bench")} + arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return -1;
    const double elapsed = double(clock.nsecsElapsed()) / 1e3;
    said = process.readAllStandardOutput().trimmed();
    return elapsed;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    PrivateSessionBus bus;
    if (!bus.isValid()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.error()));
        return 1;
    }
    // The other names: one connection of their own holds them all.
    QDBusConnection crowd = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench-crowd"));
    for (int n = 0; n < OtherNames; ++n) {
        if (!crowd.registerService(QStringLiteral("org.tevrano.bench.crowd.name%1").arg(n))) {
            std::fprintf(stderr, "cannot own name %d: %s\n", n, qPrintable(crowd.lastError().message()));
            return 1;
        }
    }

    TestMprisPlayer* player = bus.startPlayer(PlayerName);
    if (!player) {
        std::fprintf(stderr, "no test player: %s\n", qPrintable(bus.error()));
        return 1;
    }
    player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("A title of some length, as titles go")},
                         {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Some Band")}},
                         {QStringLiteral("mpris:trackid"),
                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/tevrano/bench/track1")))},
                         {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}});
    player->setPositionUs(125000000);
    player->setStatus(QStringLiteral("Playing"));
    player->setClockRunning(true);
    // From here on it plays steadily and says nothing.
    player->setAnnouncing(false);
    player->clearCalls();

    PtyPair board;
    board.releaseSlave();
    bench::HeadlessProgram program;
    program.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    if (!program.start({QStringLiteral("--port"), board.slavePath()}) ||
        !program.waitForLog(QStringLiteral("port: open: "))) {
        std::fprintf(stderr, "the program did not open its port:\n%s\n", qPrintable(program.log()));
        return 1;
    }

    const QString playerctl = QStandardPaths::findExecutable(QStringLiteral("playerctl"));
    const std::vector<Kind> kinds{
        {"GET_WINAMP_TITLE", {QStringLiteral("metadata"), QStringLiteral("title")}},
        {"GET_WINAMP_STATUS", {QStringLiteral("status")}},
        {"GET_WINAMP_TIME", {QStringLiteral("position")}},
        {"GET_WINAMP_LEN", {QStringLiteral("metadata"), QStringLiteral("mpris:length")}},
    };

    std::printf("Player values on the board's side of a pseudo-terminal, through the headless program;\n"
                "the player on a private bus with %d other names, playing steadily since before the\n"
                "program started and announcing nothing. %d requests of each kind, one at a time.\n"
                "Anchor: playerctl -p bench ..., one process a value, %d runs, on the same bus.\n"
                "Targets: no call to the player for any value; board-side p99 under %.0f us for every kind.\n\n",
                OtherNames, Requests, AnchorRuns, TargetP99Us);
    struct Row {
        QByteArray answer;
        Figures ours;
        QByteArray said;
        double anchorP50 = 0;
        bool anchored = false;
    };
    std::vector<Row> rows;
    bool allWithin = true;
    int requestsMade = 0;
    for (const Kind& kind : kinds) {
        const QByteArray request = QByteArray(kind.request) + '\r';
        Row row;
        for (int n = 0; n < Warmup; ++n)
            bench::roundTripUs(board.masterFd(), request, row.answer);
        std::vector<double> times;
        times.reserve(Requests);
        bool answered = true;
        for (int n = 0; n < Requests && answered; ++n) {
            const double us = bench::roundTripUs(board.masterFd(), request, row.answer);
            answered = us >= 0 && row.answer.startsWith("Value=") && row.answer != "Value=?";
            times.push_back(us);
        }
        requestsMade += Warmup + Requests;
        if (!answered) {
            std::fprintf(stderr, "%s was not answered with a value: \"%s\"\n%s\n", kind.request, row.answer.constData(),
                         qPrintable(program.log()));
            return 1;
        }
        row.ours = figuresOf(times);
        allWithin = allWithin && row.ours.p99 < TargetP99Us;
        rows.push_back(row);
    }

    // What reached the player while the board asked: the program's snapshots
    // and any value asked of it. (playerctl, next, reads the player itself.)
    const QStringList calls = player->calls();
    qsizetype valueCalls = 0;
    for (const QString& call : calls)
        if (call.startsWith(QLatin1String("Get ")) && call != QLatin1String("Get Identity"))
            ++valueCalls;
    const qsizetype snapshots = calls.count(QStringLiteral("GetAll"));

    for (std::size_t k = 0; k < kinds.size() && !playerctl.isEmpty(); ++k) {
        std::vector<double> anchor;
        for (int n = 0; n < AnchorRuns; ++n) {
            const double us = playerctlUs(playerctl, bus.address(), kinds[k].playerctl, rows[k].said);
            if (us >= 0)
                anchor.push_back(us);
        }
        rows[k].anchored = !anchor.empty();
        rows[k].anchorP50 = bench::median(anchor);
    }

    std::printf("%-18s %-26s %8s %8s %8s | %-20s %9s | %s\n", "request", "answer", "p50 us", "p99 us", "worst us",
                "playerctl says", "p50 us", "ours/theirs");
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Row& row = rows[k];
        std::printf("%-18s %-26.26s %8.1f %8.1f %8.1f | %-20.20s %9.1f | %s\n", kinds[k].request,
                    row.answer.constData() + 6, row.ours.p50, row.ours.p99, row.ours.worst,
                    row.anchored ? row.said.constData() : "(no answer)", row.anchorP50,
                    row.anchored ? qPrintable(QStringLiteral("1/%1").arg(row.anchorP50 / row.ours.p50, 0, 'f', 0))
                                 : "-");
    }
    if (playerctl.isEmpty())
        std::printf("(playerctl is not installed: no anchor in this run)\n");
    std::printf("\ncalls to the player for %d requests: %lld value calls, %lld snapshots (the program's first\n"
                "look at the player, then at most one a second while values are asked)\n",
                requestsMade, qlonglong(valueCalls), qlonglong(snapshots));
    program.stop();
    const bool met = allWithin && valueCalls == 0;
    std::printf("result: %s\n", met ? "targets met" : "targets NOT met");
    return 0;
}
