// A request's round trip as the board sees it, for every kind of request:
// the board's side of a pseudo-terminal writes the request and a carriage
// return and times the answer line, one request at a time.
//
// On the same pseudo-terminal, in turn and in rounds (so that the machine's
// load falls on all alike):
//  - the anchor: a plain responder, which answers every line at once with a
//    "Value=" line as long as the time's: the floor of the line itself (the
//    pseudo-terminal's transit both ways and two wake-ups);
//  - the headless program (tevrano --headless), as a service runs it;
//  - the window, shown on the COM-Settings page with the log on (it follows
//    every line, the activity lamp blinks), on an Xvfb of its own where
//    installed, else offscreen.
// The player values come from the tests' player on a private session bus,
// playing; the sensor is the first of this machine's.
//
// Target: the program's own time, its median round trip less the plain
// responder's for the same request, under 5 % of what the request and its
// answer take on a 115200 bd line (8N1), for every kind, headless and with
// the window shown. The pseudo-terminal's own transit is the line's, not the
// program's: a board on a real line waits for the wire, plus the program's
// own time. What a request asks for that is another's is taken off too, at
// its median made from here: a control of the player is answered once the
// player has taken it (the same call on the same bus, with its reply, from a
// connection that listens to the player's announcements as the program's does,
// made while that server runs and hears the player's announcements too), a
// ping once the echo is back (an echo of the loopback through the same ICMP
// layer, its socket opened and closed). Usage: bench_requests [rounds [requests of each kind a round]]

#include "app/core/Engine.h"
#include "app/window/MainWindow.h"
#include "bench/BoardSide.h"
#include "bench/HeadlessProgram.h"
#include "bench/Verdict.h"
#include "bench/WindowScreen.h"
#include "link/page/ComSettingsPage.h"
#include "platform/icmp/IcmpEcho.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTabWidget>

#include <cstring>
#include <map>

namespace {

constexpr double TargetSharePercent = 5.0;

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.bench");

// What a request waits for that is another's work.
enum class Waits { Nothing, PlayerCall, Echo };

struct Kind {
    const char* request;
    const char* answerStart;  // what the program's answer begins with
    Waits waits = Waits::Nothing;
};

const Kind Kinds[] = {
    {"GET_SYS_DATE", "Value="},
    {"GET_SYS_TIME", "Value="},
    {"PING_IP:127.0.0.1", "Value=", Waits::Echo},
    {"GET_OHM_SENSOR:1", "Value="},
    {"GET_WINAMP_TITLE", "Value="},
    {"GET_WINAMP_STATUS", "Value="},
    {"GET_WINAMP_TIME", "Value="},
    {"GET_WINAMP_LEN", "Value="},
    {"SET_WINAMP_VOL=128", "ACK", Waits::PlayerCall},
    {"SCRIPT_STOP", "ACK"},
    {"HELLO", "NACK"},
};

// The echo that PING_IP:127.0.0.1 waits for, in microseconds.
std::vector<double> echoUs(int echoes)
{
    std::vector<double> times;
    for (int n = 0; n < echoes; ++n) {
        const std::int64_t start = bench::monotonicNs();
        if (icmp::echo(hostlookup::parseIPv4("127.0.0.1")))
            times.push_back(double(bench::monotonicNs() - start) / 1e3);
    }
    return times;
}

// Counts the player's announcements that reach the anchor's connection.
class Announcements : public QObject {
    Q_OBJECT
public:
    int heard = 0;
public slots:
    void changed(const QDBusMessage&) { ++heard; }
};

// The player's own time for the call that SET_WINAMP_VOL makes: the same
// property set on the same bus, with its reply, in microseconds. The caller
// listens to the player's announcements as the program does: the player
// announces the change before it replies, and a listener's connection takes
// that signal in before the reply reaches it.
std::vector<double> playerCallUs(const QString& busAddress, int calls)
{
    std::vector<double> times;
    {
        QDBusConnection caller = QDBusConnection::connectToBus(busAddress, QStringLiteral("bench-caller"));
        Announcements announcements;
        caller.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"),
                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                       &announcements, SLOT(changed(QDBusMessage)));
        for (int n = 0; n < calls && caller.isConnected(); ++n) {
            QDBusMessage message = QDBusMessage::createMethodCall(PlayerName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                  QStringLiteral("Set"));
            message << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("Volume")
                    << QVariant::fromValue(QDBusVariant(128.0 / 255.0));
            const std::int64_t start = bench::monotonicNs();
            if (caller.call(message, QDBus::Block, 500).type() == QDBusMessage::ReplyMessage)
                times.push_back(double(bench::monotonicNs() - start) / 1e3);
            // The announcement is taken in off the clock, as the program
            // takes it in after its answer.
            QCoreApplication::processEvents();
        }
        if (announcements.heard == 0)
            std::fprintf(stderr, "the anchor heard none of the player's announcements\n");
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-caller"));
    return times;
}

enum class Server { Plain, Headless, Window };
const char* nameOf(Server server)
{
    switch (server) {
    case Server::Plain:
        return "plain responder";
    case Server::Headless:
        return "headless";
    case Server::Window:
        return "window shown";
    }
    return "";
}

// The window's role: the program's window over its engine, the port open on
// the given device, the sensor tables read.
int runWindow(int argc, char* argv[], const char* device)
{
    QApplication application(argc, argv);
    Engine engine;
    TForm1 form(engine);
    form.PageControl1->setCurrentWidget(form.comSettingsPage);
    form.show();
    form.link->setDebugEnabled(true);
    form.link->setChosenPort(QString::fromLocal8Bit(device));
    form.link->BtnComOpenClick();
    if (!form.link->ComPort().Connected())
        return 1;
    form.monitor->BtnCheckOHMClick();
    return application.exec();
}

// One server on the board's line, for one round.
class Round {
public:
    Round(Server server, PtyPair& line, const QString& busAddress, const bench::WindowScreen& screen)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        switch (server) {
        case Server::Plain:
            started_ = child_.start({QStringLiteral("--plain-responder"), line.slavePath()});
            break;
        case Server::Headless:
            program_.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
            started_ = program_.start({QStringLiteral("--port"), line.slavePath()}) &&
                program_.waitForLog(QStringLiteral("sensors: "));
            break;
        case Server::Window:
            started_ =
                child_.start({QStringLiteral("--requests-window"), line.slavePath()}, screen.environment(environment));
            break;
        }
        // Answering: a request goes through.
        QByteArray answer;
        for (int tries = 0; started_ && tries < 100; ++tries) {
            if (bench::roundTripUs(line.masterFd(), "GET_SYS_TIME\r", answer, 100) >= 0)
                return;
        }
        started_ = false;
    }
    bool started() const { return started_; }
    QString log() const { return program_.log(); }

private:
    bench::HeadlessProgram program_;
    bench::BenchChild child_;
    bool started_ = false;
};

}

int main(int argc, char* argv[])
{
    if (const int role = bench::runAnchorRole(argc, argv); role >= 0)
        return role;
    if (argc >= 3 && std::strcmp(argv[1], "--requests-window") == 0)
        return runWindow(argc, argv, argv[2]);
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int perRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    PtyPair::pointAllPortsNowhere();

    PrivateSessionBus bus;
    TestMprisPlayer* player = bus.isValid() ? bus.startPlayer(PlayerName) : nullptr;
    if (!player) {
        std::fprintf(stderr, "no test player on a private bus: %s\n", qPrintable(bus.error()));
        return 1;
    }
    player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("A title of some length, as titles go")},
                         {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Some Band")}},
                         {QStringLiteral("mpris:trackid"),
                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/tevrano/bench/track1")))},
                         {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}});
    player->setStatus(QStringLiteral("Playing"));
    player->setClockRunning(true);

    const bench::WindowScreen screen;
    std::printf("Round trips on the board's side of one pseudo-terminal, %d rounds; in each round the plain\n"
                "responder, the headless program and the window (COM-Settings page, log on, on %s)\n"
                "answer %d requests of each kind in turn.\n",
                rounds, qPrintable(screen.description()), perRound);
    bench::printMachineLoad("before the runs");

    PtyPair line;
    line.releaseSlave();
    std::map<std::pair<Server, int>, std::vector<double>> times;
    std::map<std::pair<Server, int>, QByteArray> answers;
    // The player's own call, made while that server is on the bus: the
    // player then announces each change to the server too, as it does when
    // the server's control reaches it.
    std::map<Server, std::vector<double>> playerCalls;
    std::vector<double> echoes;
    bench::Verdicts verdicts;
    bool measured = true;
    for (int round = 1; round <= rounds && measured; ++round) {
        for (const Server server : {Server::Plain, Server::Headless, Server::Window}) {
            const Round serving(server, line, bus.address(), screen);
            if (!serving.started()) {
                std::fprintf(stderr, "round %d: the %s does not answer\n%s\n", round, nameOf(server),
                             qPrintable(serving.log()));
                measured = false;
                break;
            }
            for (int n = 0; n < perRound; ++n) {
                for (int k = 0; k < int(std::size(Kinds)); ++k) {
                    QByteArray answer;
                    const double us = bench::roundTripUs(line.masterFd(), QByteArray(Kinds[k].request) + '\r', answer);
                    if (us < 0 || (server != Server::Plain && !answer.startsWith(Kinds[k].answerStart))) {
                        std::fprintf(stderr, "%s: %s answered \"%s\"\n", nameOf(server), Kinds[k].request,
                                     answer.constData());
                        measured = false;
                        break;
                    }
                    times[{server, k}].push_back(us);
                    answers[{server, k}] = answer;
                }
            }
            if (server != Server::Plain) {
                const std::vector<double> calls = playerCallUs(bus.address(), perRound);
                playerCalls[server].insert(playerCalls[server].end(), calls.begin(), calls.end());
            }
        }
        const std::vector<double> echoed = echoUs(perRound);
        echoes.insert(echoes.end(), echoed.begin(), echoed.end());
    }
    bench::printMachineLoad("after the runs");
    if (!measured)
        return 1;

    std::printf("\n%-19s %-22s | %19s | %19s | %19s\n", "", "", "plain responder", "headless", "window shown");
    std::printf("%-19s %-22s | %9s %9s | %9s %9s | %9s %9s | %s\n", "request", "answer (headless)", "p50 us", "p99 us",
                "p50 us", "p99 us", "p50 us", "p99 us", "own share of 115200 bd: headless, window");
    struct Share {
        double headless = 0;
        double window = 0;
    };
    std::vector<Share> shares;
    const std::map<Server, bench::Spread> call{{Server::Headless, bench::spreadOf(playerCalls[Server::Headless])},
                                               {Server::Window, bench::spreadOf(playerCalls[Server::Window])}};
    const bench::Spread echo = bench::spreadOf(echoes);
    for (int k = 0; k < int(std::size(Kinds)); ++k) {
        const bench::Spread plain = bench::spreadOf(times[{Server::Plain, k}]);
        const bench::Spread headless = bench::spreadOf(times[{Server::Headless, k}]);
        const bench::Spread window = bench::spreadOf(times[{Server::Window, k}]);
        const QByteArray& answer = answers[{Server::Headless, k}];
        // 8N1: ten bits a byte; the request and its answer, each with its carriage return.
        const double wireUs = double(std::strlen(Kinds[k].request) + 1 + answer.size() + 1) * 10.0 / 115200.0 * 1e6;
        auto floorUs = [&](Server server) {
            const double othersUs = Kinds[k].waits == Waits::PlayerCall ? call.at(server).p50
                : Kinds[k].waits == Waits::Echo                         ? echo.p50
                                                                        : 0.0;
            return plain.p50 + othersUs;
        };
        const Share share{(headless.p50 - floorUs(Server::Headless)) / wireUs * 100.0,
                          (window.p50 - floorUs(Server::Window)) / wireUs * 100.0};
        shares.push_back(share);
        std::printf("%-19s %-22.22s | %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f | %5.2f %%, %5.2f %% of %.0f us\n",
                    Kinds[k].request, answer.constData(), plain.p50, plain.p99, headless.p50, headless.p99, window.p50,
                    window.p99, share.headless, share.window, wireUs);
    }
    std::printf("%-19s %-22s | %19s | %9.1f %9.1f | %9.1f %9.1f | (the player's own call, from here, while that "
                "one runs)\n",
                "the player's Set", "", "", call.at(Server::Headless).p50, call.at(Server::Headless).p99,
                call.at(Server::Window).p50, call.at(Server::Window).p99);
    std::printf("%-19s %-22s | %9.1f %9.1f | (the echo itself, from here; %zu of %d answered)\n", "echo of 127.0.0.1",
                "", echo.p50, echo.p99, echo.count, rounds * perRound);

    verdicts.beginCase(QStringLiteral("the program's own share of a request's time on a 115200 bd line, headless"),
                       QStringLiteral("under %1 % for every kind (its median less the plain responder's, against "
                                      "the wire time of the request and its answer; a control less the player's "
                                      "own call, a ping less the echo)")
                           .arg(TargetSharePercent),
                       QStringLiteral("kinds"));
    for (int k = 0; k < int(std::size(Kinds)); ++k)
        verdicts.item(QLatin1String(Kinds[k].request), QStringLiteral("%1 %").arg(shares[k].headless, 0, 'f', 2),
                      shares[k].headless < TargetSharePercent);
    verdicts.beginCase(QStringLiteral("the same with the window shown"),
                       QStringLiteral("under %1 % for every kind").arg(TargetSharePercent), QStringLiteral("kinds"));
    for (int k = 0; k < int(std::size(Kinds)); ++k)
        verdicts.item(QLatin1String(Kinds[k].request), QStringLiteral("%1 %").arg(shares[k].window, 0, 'f', 2),
                      shares[k].window < TargetSharePercent);
    return verdicts.finish();
}

#include "bench_requests.moc"
