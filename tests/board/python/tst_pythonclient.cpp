// The Python client of the protocol's documentation, a board on a
// pseudo-terminal of its own, against the real program headless: it asks
// for values, is refused, starts the script, takes its value pairs and
// plain lines and stops it again. The test reads what the client printed.
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestPythonClient : public QObject {
    Q_OBJECT
private slots:
    void clientTalksToTheProgram();
};

void TestPythonClient::clientTalksToTheProgram()
{
    const QString python = QStringLiteral("/usr/bin/python3");
    QVERIFY2(QFile::exists(python), "python3 is missing: ./tevrano.sh test installs it");
    PtyPair::pointAllPortsNowhere();
    SensorTree sensors;
    QVERIFY(sensors.isValid());
    sensors.addChip(0, QStringLiteral("pythontest"));
    sensors.addInput(0, QStringLiteral("temp1"), "42500", QStringLiteral("Board"));
    // Sensors 2 and 3 stand for the processor's and the memory's load.
    sensors.addInput(0, QStringLiteral("temp2"), "45200", QStringLiteral("Processor"));
    sensors.addInput(0, QStringLiteral("temp3"), "29800", QStringLiteral("Memory"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A pair, and a template line of named fields.
    const QString script = dir.filePath(QStringLiteral("client.txt"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("SPEED=50\r\nGET_SYS_TIME\r\nFORMAT=CPU:${OHM_SENSOR:2|.0f},RAM:${OHM_SENSOR:3|.0f}\r\n");
    }

    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(python, {QStringLiteral(TEVRANO_PYTHON_CLIENT)});
    QVERIFY(client.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains('\n') && clock.elapsed() < 10000 && client.state() == QProcess::Running) {
        client.waitForReadyRead(100);
        output += client.readAll();
    }
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("^board: (/dev/pts/\\d+)\\n")).match(QString::fromUtf8(output));
    QVERIFY2(port.hasMatch(), output.constData());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir.filePath(QStringLiteral("tevrano.conf")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("DISPLAY"));
    program.setProcessEnvironment(environment);
    program.setStandardErrorFile(dir.filePath(QStringLiteral("program.log")));
    program.start(QStringLiteral(TEVRANO_BINARY), {"--headless", "--port", port.captured(1), "--script", script});
    QVERIFY(program.waitForStarted(5000));

    while (!output.contains("\nend\n") && clock.elapsed() < 40000 && client.state() == QProcess::Running) {
        client.waitForReadyRead(200);
        output += client.readAll();
    }
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    client.waitForFinished(5000);
    QFile log(dir.filePath(QStringLiteral("program.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString diagnosis = QStringLiteral("the client printed:\n%1\nthe program said:\n%2")
                                  .arg(QString::fromUtf8(output), QString::fromLocal8Bit(log.readAll()));
    QVERIFY2(output.contains("\nend\n"), qPrintable(diagnosis));
    QCOMPARE(client.exitCode(), 0);

    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    const auto has = [&](const QString& pattern) {
        return !lines.filter(QRegularExpression(QRegularExpression::anchoredPattern(pattern))).isEmpty();
    };
    const QDate today = QDate::currentDate();
    const QString date = QStringLiteral("(%1|%2)").arg(today.toString(QStringLiteral("dd\\.MM\\.yyyy")),
                                                       today.addDays(1).toString(QStringLiteral("dd\\.MM\\.yyyy")));
    QStringList missing;
    for (const QString& pattern : {
             QStringLiteral("date: Value ") + date,
             QStringLiteral("time: Value \\d\\d:\\d\\d:\\d\\d"),
             QStringLiteral("sensor 1: Value 42\\.50"),
             QStringLiteral("sensor 1 as a number: 42\\.5"),
             QStringLiteral("unknown: NACK"),
             QStringLiteral("start: ACK"),
             QStringLiteral("pair GET_SYS_TIME = \\d\\d:\\d\\d:\\d\\d"),
             QStringLiteral("line CPU:45,RAM:30 CPU=45 RAM=30"),
             QStringLiteral("date while running: NACK"),
             QStringLiteral("stop: ACK"),
         }) {
        if (!has(pattern))
            missing << pattern;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n')) + QLatin1Char('\n') + diagnosis));
    // No answer was taken for a line of the script, nor the script's value
    // for an answer: every other line is a late answer to the first asks,
    // made before the program had opened the port.
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("line ")) && !line.startsWith(QLatin1String("line CPU:45,RAM:30")))
            QVERIFY2(
                QRegularExpression(QStringLiteral("^line Value=") + date + QLatin1Char('$')).match(line).hasMatch(),
                qPrintable(diagnosis));
    }
    QVERIFY2(lines.filter(QStringLiteral("pair GET_SYS_TIME")).size() >= 3, qPrintable(diagnosis));
}

QTEST_GUILESS_MAIN(TestPythonClient)
#include "tst_pythonclient.moc"
