// The program itself, headless, with the outside parties its values come
// from: a media player on a private session bus (one that acts on a control
// only after answering it, and one that never answers), and a name server
// that never answers, inside a network namespace of the test's own. What the
// board sees, and how soon SIGTERM ends the program.
#include "platform/icmp/HostLookup.h"
#include "platform/mpris/MprisTypes.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/sources/system/OwnNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.fixture");
const QRegularExpression DateAnswer(QStringLiteral("^Value=\\d\\d\\.\\d\\d\\.\\d\\d\\d\\d$"));

// The program with a settings file of its own, no display and no bus but
// the one it is given.
struct Program {
    QTemporaryDir dir;
    QProcess process;
    QString log;

    Program()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir.filePath(QStringLiteral("tevrano.conf")));
        for (int n = 1; n <= 20; ++n)
            environment.insert(QStringLiteral("TEVRANO_COM%1").arg(n),
                               QStringLiteral("/nonexistent/tevrano-test-COM%1").arg(n));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TEVRANO_BINARY));
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    void setBus(const QString& address)
    {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        process.setProcessEnvironment(environment);
    }
    // Starts it on the pair's slave; true once the port is open.
    bool startOn(PtyPair& pty)
    {
        pty.releaseSlave();
        process.setArguments({QStringLiteral("--headless"), QStringLiteral("--port"), pty.slavePath()});
        process.start();
        return process.waitForStarted(5000) && waitForLog(QStringLiteral("port: open: "));
    }
    bool waitForLog(const QString& pattern, int waitMs = 5000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        while (!expression.match(log).hasMatch()) {
            if (clock.elapsed() >= waitMs)
                return false;
            process.waitForReadyRead(20);
            log += QString::fromUtf8(process.readAllStandardError());
        }
        return true;
    }
    // Sends SIGTERM; the milliseconds until the program ended, -1 when it did not.
    qint64 terminate()
    {
        QElapsedTimer clock;
        clock.start();
        process.terminate();
        if (!process.waitForFinished(15000))
            return -1;
        log += QString::fromUtf8(process.readAllStandardError());
        return clock.elapsed();
    }
};

QMap<QByteArray, ownnetwork::Scenario> scenarios()
{
    using ownnetwork::Report;
    QMap<QByteArray, ownnetwork::Scenario> all;

    all["silentNameServer"] = [](Report& report) {
        if (!ownnetwork::setLoopbackUp(true) || !ownnetwork::usesSilentNameServer()) {
            report["failure"] = "cannot prepare the namespace";
            return;
        }
        const ownnetwork::SilentNameServer server;
        if (!server.listening()) {
            report["failure"] = "the silent name server cannot listen";
            return;
        }
        PtyPair pty;
        Program program;
        if (!pty.isValid() || !program.startOn(pty)) {
            report["failure"] = "the program did not open its port: " + program.log.toUtf8().replace('\n', " | ");
            return;
        }

        // A ping of a name nobody answers, and a request behind it.
        QElapsedTimer clock;
        clock.start();
        pty.write("PING_IP:tevrano-silent.test\rGET_SYS_DATE\r");
        report["answers"] = pty.readLines(2, 15000).join('|');
        report["answeredMs"] = QByteArray::number(clock.elapsed());

        // SIGTERM while three of them wait.
        pty.write("PING_IP:tevrano-silent-1.test\rPING_IP:tevrano-silent-2.test\rPING_IP:tevrano-silent-3.test\r");
        std::this_thread::sleep_for(200ms);
        report["endedMs"] = QByteArray::number(program.terminate());
        report["exitCode"] = QByteArray::number(program.process.exitCode());
        report["queries"] = QByteArray::number(server.queries());
        report["warned"] = program.log.contains(QStringLiteral("the name services did not answer")) ? "yes" : "no";
    };
    all["unknownBoardName"] = [](Report& report) {
        // Names from the files alone, which know only localhost: the name
        // services say at once that the board's name is not known.
        if (!ownnetwork::setLoopbackUp(true) || !ownnetwork::replaceFile("/etc/hosts", "127.0.0.1 localhost\n") ||
            !ownnetwork::replaceFile("/etc/nsswitch.conf", "hosts: files\n")) {
            report["failure"] = "cannot prepare the namespace";
            return;
        }
        Program program;
        program.process.setArguments({QStringLiteral("--headless"), QStringLiteral("--port"),
                                      QStringLiteral("socket://tevrano-board.test:5800")});
        program.process.start();
        if (!program.process.waitForFinished(10000)) {
            report["failure"] = "the program did not end";
            return;
        }
        report["exitCode"] = QByteArray::number(program.process.exitCode());
        report["said"] = program.process.readAllStandardError().replace('\n', '|');
    };
    return all;
}

}

class TestOutsideParties : public QObject {
    Q_OBJECT
private slots:
    void statusAfterAControlShowsIt_data();
    void statusAfterAControlShowsIt();
    void playerRequestsWaitingAtTheStart_data();
    void playerRequestsWaitingAtTheStart();
    void silentPlayerHoldsOneRequestAtMost();
    void silentPlayerDoesNotHoldTheEnd();
    void silentNameServer();
    void anUnknownBoardNameEndsTheStart();
};

namespace {

// A private bus with the fixture player on it; null (with a warning) on failure.
TestMprisPlayer* startPlayer(PrivateSessionBus& bus)
{
    if (!bus.isValid()) {
        qWarning("%s", qPrintable(bus.error()));
        return nullptr;
    }
    TestMprisPlayer* player = bus.startPlayer(PlayerName);
    if (!player)
        qWarning("%s", qPrintable(bus.error()));
    return player;
}

}

void TestOutsideParties::statusAfterAControlShowsIt_data()
{
    QTest::addColumn<int>("actsAfterMs");
    // Players answer a control at once and act on it when they get to it.
    QTest::newRow("acts as it answers") << 0;
    QTest::newRow("acts 90 ms after it answers") << 90;
    QTest::newRow("acts 200 ms after it answers") << 200;
}

void TestOutsideParties::statusAfterAControlShowsIt()
{
    QFETCH(int, actsAfterMs);

    PrivateSessionBus bus;
    TestMprisPlayer* player = startPlayer(bus);
    QVERIFY(player);
    QVERIFY(player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("First")}}));
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    QVERIFY(player->setActing(true, actsAfterMs));
    PtyPair pty;
    QVERIFY(pty.isValid());
    Program program;
    program.setBus(bus.address());
    QVERIFY2(program.startOn(pty), qPrintable(program.log));

    // Each control and the read behind it in one write, as a board sends them.
    const QList<std::pair<QByteArray, QByteArray>> steps{
        {"WINAMP_PAUSE\rGET_WINAMP_STATUS\r", "Value=PAUSE"}, {"WINAMP_PLAY\rGET_WINAMP_STATUS\r", "Value=PLAY"},
        {"WINAMP_PAUSE\rGET_WINAMP_STATUS\r", "Value=PAUSE"}, {"WINAMP_STOP\rGET_WINAMP_STATUS\r", "Value=STOP"},
        {"WINAMP_PLAY\rGET_WINAMP_STATUS\r", "Value=PLAY"},   {"WINAMP_NEXT\rGET_WINAMP_TITLE\r", "Value=Track 2"},
        {"WINAMP_PREV\rGET_WINAMP_TITLE\r", "Value=Track 1"},
    };
    for (const auto& [requests, value] : steps) {
        pty.write(requests);
        const QList<QByteArray> answers = pty.readLines(2, 3000);
        QCOMPARE(answers, (QList<QByteArray>{"ACK", value}));
    }
    // The reads came from what the player announced, not from calls.
    QCOMPARE(player->callsBesideSnapshots(),
             (QStringList{"Pause", "Play", "Pause", "Stop", "Play", "Next", "Previous"}));
    QVERIFY(program.terminate() >= 0);
    QCOMPARE(program.process.exitCode(), 0);
}

void TestOutsideParties::playerRequestsWaitingAtTheStart_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("a pause and the status behind it")
        << QByteArray("WINAMP_PAUSE\rGET_WINAMP_STATUS\r") << QList<QByteArray>{"ACK", "Value=PAUSE"}
        << QStringList{QStringLiteral("Pause")};
    QTest::newRow("the date, then the title")
        << QByteArray("GET_SYS_DATE\rGET_WINAMP_TITLE\r") << QList<QByteArray>{"date", "Value=First"} << QStringList{};
}

void TestOutsideParties::playerRequestsWaitingAtTheStart()
{
    // The board asked before the program opened its port: the requests are
    // answered before the program looks at the bus on its own, so the first
    // player request makes that look itself, and what the player announces
    // reaches it at once.
    QFETCH(QByteArray, requests);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, calls);

    PrivateSessionBus bus;
    TestMprisPlayer* player = startPlayer(bus);
    QVERIFY(player);
    QVERIFY(player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("First")}}));
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    QVERIFY(player->setActing(true, 90));
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    pty.write(requests);
    Program program;
    program.setBus(bus.address());
    QVERIFY2(program.startOn(pty), qPrintable(program.log));

    const QList<QByteArray> got = pty.readLines(int(answers.size()), 3000);
    QCOMPARE(got.size(), answers.size());
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (answers.at(i) == "date")
            QVERIFY2(DateAnswer.match(QString::fromLatin1(got.at(i))).hasMatch(), got.at(i).constData());
        else
            QCOMPARE(got.at(i), answers.at(i));
    }
    // The status came from the player's announcement, not from a call of its own.
    QCOMPARE(player->callsBesideSnapshots(), calls);
    QVERIFY2(program.waitForLog(QStringLiteral("on the session bus as ")), qPrintable(program.log));
    QCOMPARE(program.log.count(QStringLiteral("on the session bus as ")), 1);
    QVERIFY(program.terminate() >= 0);
    QCOMPARE(program.process.exitCode(), 0);
}

void TestOutsideParties::silentPlayerHoldsOneRequestAtMost()
{
    PrivateSessionBus bus;
    TestMprisPlayer* player = startPlayer(bus);
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    QVERIFY(player->freeze());
    PtyPair pty;
    QVERIFY(pty.isValid());
    Program program;
    program.setBus(bus.address());
    QVERIFY2(program.startOn(pty), qPrintable(program.log));

    // A burst of player requests, a control and a date behind them.
    QElapsedTimer clock;
    clock.start();
    pty.write(QByteArray("GET_WINAMP_TITLE\r").repeated(20) + "WINAMP_PLAY\rGET_WINAMP_STATUS\rGET_SYS_DATE\r");
    const QList<QByteArray> answers = pty.readLines(23, 15000);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(answers.size(), 23);
    QCOMPARE(answers.mid(0, 20), QList<QByteArray>(20, "Value=?"));
    QCOMPARE(answers.mid(20, 2), (QList<QByteArray>{"ACK", "Value=?"}));
    QVERIFY2(DateAnswer.match(QString::fromLatin1(answers[22])).hasMatch(), answers[22].constData());
    // The silent player costs one player call's wait, not one a request
    // (which were 22 of them, 11 s).
    QVERIFY2(elapsed < qint64(4) * PlayerCallTimeoutMs, qPrintable(QString::number(elapsed)));

    // Thawed, it sees what reached it: the program's first look at it, no value or control.
    QVERIFY(player->thaw());
    QCOMPARE(player->callsBesideSnapshots(), QStringList());
    QVERIFY(program.terminate() >= 0);
    QCOMPARE(program.process.exitCode(), 0);
}

void TestOutsideParties::silentPlayerDoesNotHoldTheEnd()
{
    PrivateSessionBus bus;
    TestMprisPlayer* player = startPlayer(bus);
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    PtyPair pty;
    QVERIFY(pty.isValid());
    Program program;
    program.setBus(bus.address());
    QVERIFY2(program.startOn(pty), qPrintable(program.log));
    pty.write("GET_WINAMP_STATUS\r");
    QCOMPARE(pty.readLines(1, 3000), QList<QByteArray>{"Value=PLAY"});

    // It stops answering while the program uses it: the next control waits
    // for it when SIGTERM comes, with more requests queued behind.
    QVERIFY(player->freeze());
    pty.write("WINAMP_PAUSE\r" + QByteArray("GET_WINAMP_TITLE\rWINAMP_NEXT\r").repeated(10));
    std::this_thread::sleep_for(100ms);
    const qint64 endedMs = program.terminate();
    QVERIFY2(endedMs >= 0 && endedMs < 1000, qPrintable(QString::number(endedMs) + QLatin1Char(' ') + program.log));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY2(program.log.contains(QStringLiteral("ending on TERM")), qPrintable(program.log));
}

void TestOutsideParties::silentNameServer()
{
    OWN_NETWORK_SCENARIO(report, "silentNameServer");
    // The lookup reached the silent server: the wait below is its.
    QVERIFY2(report.value("queries").toInt() > 0, report.value("queries").constData());
    const QList<QByteArray> answers = report.value("answers").split('|');
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers[0], QByteArray("Value=timeout"));
    QVERIFY2(DateAnswer.match(QString::fromLatin1(answers[1])).hasMatch(), answers[1].constData());
    // A ping waits for the name services as long as for an echo, not as long
    // as the system's resolver tries (here 10 s).
    const qint64 answeredMs = report.value("answeredMs").toLongLong();
    QVERIFY2(answeredMs < hostlookup::LookupWait.count() + 1000, report.value("answeredMs").constData());
    QCOMPARE(report.value("warned"), QByteArray("yes"));

    const qint64 endedMs = report.value("endedMs").toLongLong();
    QVERIFY2(endedMs >= 0 && endedMs < 1000, report.value("endedMs").constData());
    QCOMPARE(report.value("exitCode"), QByteArray("0"));
}

void TestOutsideParties::anUnknownBoardNameEndsTheStart()
{
    OWN_NETWORK_SCENARIO(report, "unknownBoardName");
    QCOMPARE(report.value("exitCode"), QByteArray("2"));
    QCOMPARE(report.value("said"),
             QByteArray("tevrano: There is no port \"socket://tevrano-board.test:5800\": the name "
                        "tevrano-board.test does not resolve.|"));
}

int main(int argc, char** argv)
{
    if (const int child = ownnetwork::runChildIfAsked(argc, argv, scenarios()); child >= 0)
        return child;
    QCoreApplication application(argc, argv);
    TestOutsideParties test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outsideparties.moc"
