// A request's round trip as the board sees it, for every kind of request:
// the board's side of a pseudo-terminal writes the request and a carriage
// return and times the answer line, one request at a time.
//
// Three servers, each on a pseudo-terminal of its own, all running at once
// (in rounds, each of fresh processes); they take turns, each answering one
// request of every kind before the next one's turn (who goes first moves on
// each time), so that the machine's load, which moves from one millisecond
// to the next, falls on all alike.
// All three listen to the player, so each Set's announcement goes to three
// connections, whichever server made it:
//  - the anchor: a plain responder, which answers every line at once, in one
//    write: the floor of the line itself (the pseudo-terminal's transit both
//    ways and two wake-ups). What a request asks of another it does first,
//    as plainly as that can be done: for a control of the player the same
//    Set of the player's property, with its reply, on a QtDBus connection
//    of its own that listens to the player's announcements as the program's
//    does (taken in after the answer, as the program takes them in); for a
//    ping the two echoes of the loopback that the program's ping makes (its
//    probe, then the measured one), through the same ICMP layer, each with
//    its socket opened and closed;
//  - the headless program (tevrano --headless), as a service runs it;
//  - the window, shown on the COM-Settings page with the log on (it follows
//    every line, the activity lamp blinks), on an Xvfb of its own where
//    installed, else offscreen.
// The player values come from the tests' player on a private session bus,
// playing; the sensor is the first of this machine's.
//
// The other's work is timed by the anchor at the pace of the requests, not
// in a loop of its own: a D-Bus call made back to back with the last one
// finds the bus daemon, the player and the caller's threads awake and takes
// 200 to 300 us less than one made a few milliseconds after the last, as a
// board's requests make them.
//
// Target: the program's own time, its median round trip less the anchor's
// for the same request, under 5 % of what the request and its answer take on
// a 115200 bd line (8N1), for every kind, headless and with the window shown.
// The pseudo-terminal's own transit is the line's, not the program's: a
// board on a real line waits for the wire, plus the program's own time.
// Usage: bench_requests [rounds [requests of each kind a round]]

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

#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr double TargetSharePercent = 5.0;

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.bench");

struct Kind {
    const char* request;
    const char* answerStart;  // what the program's answer begins with
};

const Kind Kinds[] = {
    {"GET_SYS_DATE", "Value="},
    {"GET_SYS_TIME", "Value="},
    {"PING_IP:127.0.0.1", "Value="},
    {"GET_OHM_SENSOR:1", "Value="},
    {"GET_WINAMP_TITLE", "Value="},
    {"GET_WINAMP_STATUS", "Value="},
    {"GET_WINAMP_TIME", "Value="},
    {"GET_WINAMP_LEN", "Value="},
    {"SET_WINAMP_VOL=128", "ACK"},
    {"SCRIPT_STOP", "ACK"},
    {"HELLO", "NACK"},
};

// Counts the player's announcements that reach the anchor's connection.
class Announcements : public QObject {
    Q_OBJECT
public:
    int heard = 0;
public slots:
    void changed(const QDBusMessage&) { ++heard; }
};

// The anchor's role: reads lines on the pseudo-terminal's slave side and
// answers each at once, after what the request asks of another.
int runAnchor(int argc, char* argv[], const char* slave, const QString& busAddress)
{
    QCoreApplication application(argc, argv);
    const int fd = bench::openRawSlave(slave);
    if (fd < 0)
        return 1;
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("bench-anchor"));
    Announcements announcements;
    bus.connect(QString(), QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("PropertiesChanged"), &announcements, SLOT(changed(QDBusMessage)));
    const QByteArray control("SET_WINAMP_VOL=");
    const QByteArray ping("PING_IP:");
    QByteArray line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\r') {
                line += buffer[i];
                continue;
            }
            QByteArray answer("Value=12:34:56\r");
            const bool controls = line.startsWith(control);
            if (controls) {
                QDBusMessage set = QDBusMessage::createMethodCall(PlayerName, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                  QStringLiteral("Set"));
                set << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("Volume")
                    << QVariant::fromValue(QDBusVariant(line.mid(control.size()).toDouble() / 255.0));
                answer = bus.call(set, QDBus::Block, 500).type() == QDBusMessage::ReplyMessage ? "ACK\r" : "NACK\r";
            } else if (line.startsWith(ping)) {
                const Ipv4Address address = hostlookup::parseIPv4(line.mid(ping.size()));
                answer = icmp::echo(address) && icmp::echo(address) ? "Value=0\r" : "Value=timeout\r";
            }
            line.clear();
            if (::write(fd, answer.constData(), std::size_t(answer.size())) < 0)
                return 0;
            // The player's announcements are taken in after the answer.
            if (controls)
                QCoreApplication::processEvents();
        }
    }
    if (announcements.heard == 0)
        std::fprintf(stderr, "the anchor heard none of the player's announcements\n");
    return 0;
}

enum class Server { Anchor, Headless, Window };
const char* nameOf(Server server)
{
    switch (server) {
    case Server::Anchor:
        return "anchor";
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
        case Server::Anchor:
            started_ = child_.start({QStringLiteral("--anchor"), line.slavePath(), busAddress});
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
    if (argc >= 4 && std::strcmp(argv[1], "--anchor") == 0)
        return runAnchor(argc, argv, argv[2], QString::fromLocal8Bit(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "--requests-window") == 0)
        return runWindow(argc, argv, argv[2]);
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The control's round trips spread over milliseconds under load: with 60
    // of each kind a round, three rounds' medians moved by some 4 % of its
    // wire time from run to run, near the whole target.
    const int perRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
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
    std::printf("Round trips on the board's side of three pseudo-terminals, %d rounds: the anchor (a plain\n"
                "responder that does first what a control or a ping asks of another), the headless program and the\n"
                "window (COM-Settings page, log on, on %s), all running, answer in turn one request of\n"
                "each kind at a time, %d of each kind a round.\n",
                rounds, qPrintable(screen.description()), perRound);
    bench::printMachineLoad("before the runs");

    constexpr Server Servers[] = {Server::Anchor, Server::Headless, Server::Window};
    std::array<PtyPair, std::size(Servers)> lines;
    for (PtyPair& line : lines)
        line.releaseSlave();
    std::map<std::pair<Server, int>, std::vector<double>> times;
    std::map<std::pair<Server, int>, QByteArray> answers;
    bench::Verdicts verdicts;
    bool measured = true;
    for (int round = 1; round <= rounds && measured; ++round) {
        std::array<std::unique_ptr<Round>, std::size(Servers)> serving;
        for (std::size_t s = 0; s < std::size(Servers) && measured; ++s) {
            serving[s] = std::make_unique<Round>(Servers[s], lines[s], bus.address(), screen);
            if (!serving[s]->started()) {
                std::fprintf(stderr, "round %d: the %s does not answer\n%s\n", round, nameOf(Servers[s]),
                             qPrintable(serving[s]->log()));
                measured = false;
            }
        }
        for (int n = 0; n < perRound && measured; ++n) {
            // Who goes first moves on each time: none always follows the same one.
            for (std::size_t turn = 0; turn < std::size(Servers) && measured; ++turn) {
                const std::size_t s = (turn + std::size_t(n)) % std::size(Servers);
                const Server server = Servers[s];
                for (int k = 0; k < int(std::size(Kinds)); ++k) {
                    QByteArray answer;
                    const double us =
                        bench::roundTripUs(lines[s].masterFd(), QByteArray(Kinds[k].request) + '\r', answer);
                    // The anchor's answer tells only whether the other's part (the call, the echoes) went well.
                    const bool answered = server == Server::Anchor ? answer != "NACK" && answer != "Value=timeout"
                                                                   : answer.startsWith(Kinds[k].answerStart);
                    if (us < 0 || !answered) {
                        std::fprintf(stderr, "%s: %s answered \"%s\"\n", nameOf(server), Kinds[k].request,
                                     answer.constData());
                        measured = false;
                        break;
                    }
                    times[{server, k}].push_back(us);
                    answers[{server, k}] = answer;
                }
            }
        }
    }
    bench::printMachineLoad("after the runs");
    if (!measured)
        return 1;

    std::printf("\n%-19s %-22s | %19s | %19s | %19s\n", "", "", "anchor", "headless", "window shown");
    std::printf("%-19s %-22s | %9s %9s | %9s %9s | %9s %9s | %s\n", "request", "answer (headless)", "p50 us", "p99 us",
                "p50 us", "p99 us", "p50 us", "p99 us", "own share of 115200 bd: headless, window");
    struct Share {
        double headless = 0;
        double window = 0;
    };
    std::vector<Share> shares;
    for (int k = 0; k < int(std::size(Kinds)); ++k) {
        const bench::Spread anchor = bench::spreadOf(times[{Server::Anchor, k}]);
        const bench::Spread headless = bench::spreadOf(times[{Server::Headless, k}]);
        const bench::Spread window = bench::spreadOf(times[{Server::Window, k}]);
        const QByteArray& answer = answers[{Server::Headless, k}];
        // 8N1: ten bits a byte; the request and its answer, each with its carriage return.
        const double wireUs = double(std::strlen(Kinds[k].request) + 1 + answer.size() + 1) * 10.0 / 115200.0 * 1e6;
        const Share share{(headless.p50 - anchor.p50) / wireUs * 100.0, (window.p50 - anchor.p50) / wireUs * 100.0};
        shares.push_back(share);
        std::printf("%-19s %-22.22s | %9.1f %9.1f | %9.1f %9.1f | %9.1f %9.1f | %5.2f %%, %5.2f %% of %.0f us\n",
                    Kinds[k].request, answer.constData(), anchor.p50, anchor.p99, headless.p50, headless.p99,
                    window.p50, window.p99, share.headless, share.window, wireUs);
    }
    verdicts.beginCase(QStringLiteral("the program's own share of a request's time on a 115200 bd line, headless"),
                       QStringLiteral("under %1 % for every kind (its median less the anchor's, against the wire "
                                      "time of the request and its answer; the anchor makes a control's call and a "
                                      "ping's two echoes itself)")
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
