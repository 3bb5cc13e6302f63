// The program itself, headless, with the outside parties its values come
// from: a name server that never answers, inside a network namespace of the
// test's own. What the board sees, and how soon SIGTERM ends the program.
#include "platform/icmp/HostLookup.h"
#include "tests/fixtures/link/PtyPair.h"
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
    return all;
}

}

class TestOutsideParties : public QObject {
    Q_OBJECT
private slots:
    void silentNameServer();
};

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
