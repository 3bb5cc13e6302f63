// The program itself on a private session bus: a headless instance with its
// board on a pseudo-terminal, and the same program run again as the command
// line's client of it, with the exit statuses a script relies on.
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/serial/PortHolderProcess.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

struct Finished {
    int status = -1;
    QString out;
    QString err;
};

// One instance: the headless program with a settings file of its own.
class Instance {
public:
    Instance(const QString& busAddress, const QString& settings) : settings_(settings)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TEVRANO_CONFIG"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        process_.setProcessEnvironment(environment);
        process_.setProgram(QStringLiteral(TEVRANO_BINARY));
    }
    ~Instance()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }

    bool start(const QString& port)
    {
        process_.setArguments(
            {QStringLiteral("--headless"), QStringLiteral("--config"), settings_, QStringLiteral("--port"), port});
        process_.start();
        return process_.waitForStarted(5000);
    }

    // Waits until the log holds a line matching the pattern.
    bool waitForLog(const QString& pattern, int waitMs = 5000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        while (!expression.match(log_).hasMatch()) {
            if (clock.elapsed() > waitMs || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
            log_ += QString::fromUtf8(process_.readAllStandardError());
        }
        return true;
    }
    QString log() const { return log_; }

private:
    QString settings_;
    QProcess process_;
    QString log_;
};

}

class TestBusClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noInstanceRuns();
    void setValueForms_data();
    void setValueForms();
    void theInstanceRefusesWhatItCannotTake();
    void anUnattendedUpload();
    void statusTellsWhatAStatusBarShows();
    void twoInstancesWithTheirOwnNames();
    void namedCommandsForTheBoardAndTheLog();
    void aCallerOfAnotherUserIsRefused();

private:
    // The program as the command line's client, with the instance's settings.
    Finished client(const QStringList& arguments, const QString& settings = {});
    QByteArray ask(PtyPair& board, const QByteArray& request);
    // The instance of tevrano.conf, its board on `pty`.
    bool startMain();

    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<Instance> instance;
};

void TestBusClient::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus->isValid(), qPrintable(bus->error()));
}

void TestBusClient::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestBusClient::cleanup()
{
    instance.reset();
    pty.reset();
    dir.reset();
}

bool TestBusClient::startMain()
{
    pty = std::make_unique<PtyPair>();
    if (!pty->isValid())
        return false;
    pty->releaseSlave();
    instance = std::make_unique<Instance>(bus->address(), dir->filePath(QStringLiteral("tevrano.conf")));
    return instance->start(pty->slavePath()) && instance->waitForLog(QStringLiteral("port: open")) &&
        instance->waitForLog(QStringLiteral("on the session bus as io\\.github\\.tevrano\\.Tevrano\\b"));
}

Finished TestBusClient::client(const QStringList& arguments, const QString& settings)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    environment.insert(QStringLiteral("TEVRANO_CONFIG"),
                       settings.isEmpty() ? dir->filePath(QStringLiteral("tevrano.conf")) : settings);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TEVRANO_BINARY), arguments);
    Finished finished;
    if (!process.waitForFinished(10000))
        return finished;
    finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

QByteArray TestBusClient::ask(PtyPair& board, const QByteArray& request)
{
    board.write(request + '\r');
    return board.readLines(1, 3000).value(0);
}

void TestBusClient::noInstanceRuns()
{
    for (const QStringList& arguments :
         {QStringList{"--status"}, QStringList{"--set-value", "x=1"}, QStringList{"--take-port"}}) {
        const Finished finished = client(arguments);
        QCOMPARE(finished.status, 1);
        QCOMPARE(finished.err, QStringLiteral("tevrano: no Tevrano runs as io.github.tevrano.Tevrano.\n"));
        QVERIFY(finished.out.isEmpty());
    }
    // Without a session bus at all, the same.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TEVRANO_BINARY), {QStringLiteral("--status")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QString said = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(said.endsWith(QStringLiteral("there is no session bus to find one on.\n")) && said.count('\n') == 1,
             qPrintable(said));
}

void TestBusClient::setValueForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("a value") << QStringList{"--set-value", "outside=21 \u00b0C"} << 0 << QString()
                             << QByteArray("GET_VAR:outside")
                             << QByteArray("Value=21 \xB0"
                                           "C");
    QTest::newRow("a value for a while") << QStringList{"--set-value", "build=green", "--for", "60"} << 0 << QString()
                                         << QByteArray("GET_VAR:build") << QByteArray("Value=green");
    QTest::newRow("shell characters are only text") << QStringList{"--set-value=cmd=$(reboot); `id`"} << 0 << QString()
                                                    << QByteArray("GET_VAR:cmd") << QByteArray("Value=$(reboot); `id`");
    QTest::newRow("a name that cannot be one")
        << QStringList{"--set-value", "my value=1"} << 2
        << QStringLiteral("tevrano: --set-value: the name holds U+0020: a name is letters, digits and \"_\".\n")
        << QByteArray("GET_VAR:my") << QByteArray("Value=?");
    QTest::newRow("a text with a carriage return")
        << QStringList{"--set-value", "inject=1\rSCRIPT_STOP"} << 2
        << QStringLiteral("tevrano: --set-value: the text holds the control character U+000D, which a board's "
                          "line cannot carry.\n")
        << QByteArray("GET_VAR:inject") << QByteArray("Value=?");
    QTest::newRow("--for 0") << QStringList{"--set-value", "zero=1", "--for", "0"} << 2
                             << QStringLiteral("tevrano: --for takes a number of seconds from 1 to 31536000 (365 "
                                               "days), not \"0\".\n")
                             << QByteArray("GET_VAR:zero") << QByteArray("Value=?");
}

void TestBusClient::setValueForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QVERIFY(startMain());
    const Finished finished = client(arguments);
    QCOMPARE(finished.status, status);
    QCOMPARE(finished.err, said);
    QCOMPARE(ask(*pty, request), answer);
}

void TestBusClient::theInstanceRefusesWhatItCannotTake()
{
    QVERIFY(startMain());
    for (int n = 0; n < 256; ++n) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("io.github.tevrano.Tevrano"), QStringLiteral("/io/github/tevrano/Tevrano"),
            QStringLiteral("io.github.tevrano.Tevrano"), QStringLiteral("SetValue"));
        call << QStringLiteral("v%1").arg(n) << QStringLiteral("x");
        QCOMPARE(bus->connection().call(call, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    }
    const Finished finished = client({QStringLiteral("--set-value"), QStringLiteral("one_more=1")});
    QCOMPARE(finished.status, 2);
    QCOMPARE(finished.err,
             QStringLiteral("tevrano: io.github.tevrano.Tevrano: 256 names hold a value already, the "
                            "most there may be: clear one first.\n"));
}

void TestBusClient::anUnattendedUpload()
{
    // tevrano --release-port 30 && upload ... ; tevrano --take-port
    QVERIFY(startMain());
    Finished finished = client({QStringLiteral("--release-port"), QStringLiteral("30")});
    QCOMPARE(finished.status, 0);
    QVERIFY(finished.err.isEmpty());
    QVERIFY(instance->waitForLog(QStringLiteral("port: released for an upload")));
    {
        // The uploader has the line to itself: the instance answers nothing.
        PortHolderProcess uploader;
        QVERIFY(uploader.start(pty->slavePath()));
        pty->write("GET_SYS_DATE\r");
        QCOMPARE(pty->readLines(1, 500), QList<QByteArray>());
    }
    finished = client({QStringLiteral("--take-port")});
    QCOMPARE(finished.status, 0);
    QVERIFY(finished.err.isEmpty());
    QVERIFY(instance->waitForLog(QStringLiteral("port: open")));
    QVERIFY(ask(*pty, "GET_SYS_DATE").startsWith("Value="));

    // A release of seconds out of range is refused before the instance hears of it.
    finished = client({QStringLiteral("--release-port"), QStringLiteral("0")});
    QCOMPARE(finished.status, 2);
    QCOMPARE(finished.err,
             QStringLiteral("tevrano: --release-port takes a number of seconds from 1 to 3600, not \"0\".\n"));
    QVERIFY(ask(*pty, "GET_SYS_DATE").startsWith("Value="));
    QVERIFY2(!instance->log().contains(QStringLiteral("error")), qPrintable(instance->log()));
}

void TestBusClient::statusTellsWhatAStatusBarShows()
{
    QVERIFY(startMain());
    const Finished finished = client({QStringLiteral("--status")});
    QCOMPARE(finished.status, 0);
    QVERIFY(finished.err.isEmpty());
    const QStringList lines = finished.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("instance: io.github.tevrano.Tevrano"));
    QCOMPARE(lines[1], QStringLiteral("port: open %1 (open: %1)").arg(pty->slavePath()));
    QCOMPARE(lines[2], QStringLiteral("script: stopped"));
    QCOMPARE(lines[3], QStringLiteral("last error: none"));
}

void TestBusClient::twoInstancesWithTheirOwnNames()
{
    PtyPair lcdBoard;
    PtyPair clockBoard;
    QVERIFY(lcdBoard.isValid() && clockBoard.isValid());
    lcdBoard.releaseSlave();
    clockBoard.releaseSlave();
    const QString lcdSettings = dir->filePath(QStringLiteral("lcd.conf"));
    const QString clockSettings = dir->filePath(QStringLiteral("clock.conf"));
    Instance lcd(bus->address(), lcdSettings);
    Instance clock(bus->address(), clockSettings);
    QVERIFY(lcd.start(lcdBoard.slavePath()));
    QVERIFY(clock.start(clockBoard.slavePath()));
    QVERIFY2(lcd.waitForLog(QStringLiteral("on the session bus as io\\.github\\.tevrano\\.Tevrano\\.lcd\\b")),
             qPrintable(lcd.log()));
    QVERIFY2(clock.waitForLog(QStringLiteral("on the session bus as io\\.github\\.tevrano\\.Tevrano\\.clock\\b")),
             qPrintable(clock.log()));
    QVERIFY(lcd.waitForLog(QStringLiteral("port: open")) && clock.waitForLog(QStringLiteral("port: open")));

    // Each reached by the settings file that started it.
    QCOMPARE(client({QStringLiteral("--set-value"), QStringLiteral("who=lcd")}, lcdSettings).status, 0);
    QCOMPARE(
        client({QStringLiteral("--config"), clockSettings, QStringLiteral("--set-value"), QStringLiteral("who=clock")})
            .status,
        0);
    QCOMPARE(ask(lcdBoard, "GET_VAR:who"), QByteArray("Value=lcd"));
    QCOMPARE(ask(clockBoard, "GET_VAR:who"), QByteArray("Value=clock"));
    QCOMPARE(client({QStringLiteral("--status")}, clockSettings).out.split(QLatin1Char('\n')).value(0),
             QStringLiteral("instance: io.github.tevrano.Tevrano.clock"));

    // The default instance does not run: the ones that do are named.
    const Finished none = client({QStringLiteral("--status")});
    QCOMPARE(none.status, 1);
    QCOMPARE(none.err,
             QStringLiteral("tevrano: no Tevrano runs as io.github.tevrano.Tevrano (running: "
                            "io.github.tevrano.Tevrano.clock, io.github.tevrano.Tevrano.lcd; choose one "
                            "with --config).\n"));
}

void TestBusClient::namedCommandsForTheBoardAndTheLog()
{
    QFile settings(dir->filePath(QStringLiteral("tevrano.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(
        "[commands]\nanswer\\command=echo 42\nbroken\\command=\"sh -c 'echo no such mailbox >&2; exit 3'\"\n");
    settings.close();
    QVERIFY(startMain());
    QVERIFY2(instance->waitForLog(QStringLiteral("warning: the command \"broken\": exit status 3: no such mailbox")),
             qPrintable(instance->log()));
    QTRY_COMPARE(ask(*pty, "GET_CMD:answer"), QByteArray("Value=42"));
    QCOMPARE(ask(*pty, "GET_CMD:broken"), QByteArray("Value=?"));
    QCOMPARE(ask(*pty, "GET_CMD:echo 42"), QByteArray("Value=?"));
    QCOMPARE(instance->log().count(QStringLiteral("the command \"broken\"")), 1);
}

void TestBusClient::aCallerOfAnotherUserIsRefused()
{
    // A session bus admits its user only; on a bus that lets everyone in, the
    // service still answers only the user who runs it.
    if (::geteuid() != 0)
        QSKIP("only root can run a caller as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv (util-linux) is needed to run as another user");
    PrivateSessionBus everyone(PrivateSessionBus::Users::Everyone);
    QVERIFY2(everyone.isValid(), qPrintable(everyone.error()));
    PtyPair board;
    QVERIFY(board.isValid());
    board.releaseSlave();
    Instance own(everyone.address(), dir->filePath(QStringLiteral("tevrano.conf")));
    QVERIFY(own.start(board.slavePath()));
    QVERIFY2(own.waitForLog(QStringLiteral("on the session bus as io\\.github\\.tevrano\\.Tevrano\\b")),
             qPrintable(own.log()));
    QVERIFY(own.waitForLog(QStringLiteral("port: open")));

    QProcess stranger;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), everyone.address());
    stranger.setProcessEnvironment(environment);
    stranger.start(QStringLiteral("setpriv"),
                   {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(TEVRANO_BINARY), "--set-value",
                    "intruder=1"});
    QVERIFY(stranger.waitForFinished(10000));
    QCOMPARE(stranger.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(stranger.readAllStandardError()),
             QStringLiteral("tevrano: io.github.tevrano.Tevrano did not do it: only the user who runs Tevrano may "
                            "call it\n"));
    QCOMPARE(ask(board, "GET_VAR:intruder"), QByteArray("Value=?"));
}

QTEST_GUILESS_MAIN(TestBusClient)
#include "tst_busclient.moc"
