// Every Tevrano script shipped beside a board example, run as it is by the
// real program headless on a pseudo-terminal, with a fixture sensor tree:
// a whole round of it reaches the board without a script error (that the
// sketch beside it names it, tst_boardlibraryfiles checks).
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestExampleScripts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void runsWithoutAScriptError_data();
    void runsWithoutAScriptError();
};

void TestExampleScripts::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
}

void TestExampleScripts::runsWithoutAScriptError_data()
{
    QTest::addColumn<QString>("script");
    const QDir examples(QStringLiteral(TEVRANO_EXAMPLES_DIR));
    for (const QString& example : examples.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir folder(examples.filePath(example));
        for (const QString& script : folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(example + QLatin1Char('/') + script)) << folder.filePath(script);
    }
}

void TestExampleScripts::runsWithoutAScriptError()
{
    QFETCH(QString, script);
    SensorTree sensors;
    QVERIFY(sensors.isValid());
    sensors.buildStandard();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair board;
    QVERIFY(board.isValid());
    board.releaseSlave();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir.filePath(QStringLiteral("tevrano.conf")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TEVRANO_BINARY),
                  {"--headless", "--verbose", "--port", board.slavePath(), "--script", script, "--run"});
    QVERIFY(program.waitForStarted(5000));

    // A whole round: until the first line the script sent comes again.
    QList<QByteArray> lines;
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && program.state() == QProcess::Running &&
           (lines.isEmpty() || lines.count(lines.first()) < 2)) {
        lines += board.readLines(1, 200);
        log += program.readAll();
    }
    // What it said while it ran, before it ends and stops the script.
    const QByteArray running = log;
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    log += program.readAll();
    const QString diagnosis = QStringLiteral("the board got: %1\nthe program said:\n%2")
                                  .arg(QString::fromLatin1(lines.join('|')), QString::fromLocal8Bit(log));
    QVERIFY2(!lines.isEmpty() && lines.count(lines.first()) >= 2, qPrintable(diagnosis));
    QVERIFY2(!log.contains("ScriptError") && !log.contains(": error: "), qPrintable(diagnosis));
    QVERIFY2(running.contains("info: script started") && !running.contains("info: script stopped"),
             qPrintable(diagnosis));
}

QTEST_GUILESS_MAIN(TestExampleScripts)
#include "tst_examplescripts.moc"
