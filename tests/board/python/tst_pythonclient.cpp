// The Python client of the protocol's documentation, a board on a
// pseudo-terminal of its own, against the real program headless: it asks
// for values, is refused, starts the script, takes its value pairs and
// plain lines and stops it again. The test reads what the client printed.
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The client's class driven by a few lines of Python: it waits for an event
// the test names, asks for the date, and prints the answer and every line
// its handlers were given.
const char* const PairDriver = R"(
import sys, time
sys.path.insert(0, sys.argv[1])
import tevrano_board
events = []
board = tevrano_board.TevranoBoard.on_pseudo_terminal(
    on_value=lambda command, value: events.append(f"value {command} = {value}"),
    on_line=lambda line: events.append("line " + line))
print("board:", board.port, flush=True)
end = time.monotonic() + 10
while "line " + sys.argv[2] not in events and time.monotonic() < end:
    board.poll(0.02)
kind, text = board.request("GET_SYS_DATE")
board.poll(0.3)
print(f"answer {kind} {text}".rstrip(), flush=True)
for event in events:
    print(event, flush=True)
)";

// The PC's side of the client's pseudo-terminal, played by the test.
class PcSide {
public:
    explicit PcSide(const QString& path) : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~PcSide()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PcSide(const PcSide&) = delete;
    PcSide& operator=(const PcSide&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    bool write(const QByteArray& bytes) const
    {
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until the bytes end with `line` and its carriage return.
    bool waitFor(const QByteArray& line, int waitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!received_.endsWith(line + '\r') && clock.elapsed() < waitMs) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char bytes[256];
            const ssize_t count = ::read(fd_, bytes, sizeof bytes);
            if (count > 0)
                received_.append(bytes, count);
        }
        return received_.endsWith(line + '\r');
    }
    QByteArray received() const { return received_; }

private:
    int fd_;
    QByteArray received_;
};

}

class TestPythonClient : public QObject {
    Q_OBJECT
private slots:
    void clientTalksToTheProgram();
    void requestBetweenThePairsTwoLines_data();
    void requestBetweenThePairsTwoLines();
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

void TestPythonClient::requestBetweenThePairsTwoLines_data()
{
    // The PC's script runs and refuses the client's request, which it sends
    // after a pair; the pair's two lines take long to come, as on a loaded
    // PC or a slow link. Longer than the client's wait for a pair's value.
    QTest::addColumn<QString>("waitFor");      // the line the client waits for before it asks
    QTest::addColumn<QByteArray>("afterAsk");  // what the PC sends then
    QTest::addColumn<int>("gapMs");            // before the pair's value and the refusal
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("the command line comes while the request waits")
        << "PAGE=2" << QByteArray("GET_OHM_SENSOR:1\r") << 400
        << QStringList{"answer NACK", "line PAGE=2", "value GET_OHM_SENSOR:1 = 42.50"};
    QTest::newRow("the command line was given up on before the request")
        << "GET_OHM_SENSOR:1" << QByteArray() << 0
        << QStringList{"answer NACK", "line PAGE=2", "line GET_OHM_SENSOR:1", "line Value=42.50"};
}

void TestPythonClient::requestBetweenThePairsTwoLines()
{
    QFETCH(QString, waitFor);
    QFETCH(QByteArray, afterAsk);
    QFETCH(int, gapMs);
    QFETCH(QStringList, expected);

    const QString python = QStringLiteral("/usr/bin/python3");
    QVERIFY2(QFile::exists(python), "python3 is missing: ./tevrano.sh test installs it");
    QProcess client;
    client.start(python,
                 {QStringLiteral("-B"), QStringLiteral("-c"), QString::fromLatin1(PairDriver),
                  QFileInfo(QStringLiteral(TEVRANO_PYTHON_CLIENT)).path(), waitFor});
    QVERIFY(client.waitForStarted(5000));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains('\n') && clock.elapsed() < 10000 && client.state() == QProcess::Running) {
        client.waitForReadyRead(100);
        output += client.readAllStandardOutput();
    }
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("^board: (/dev/pts/\\d+)\\n")).match(QString::fromUtf8(output));
    QVERIFY2(port.hasMatch(), output.constData());

    PcSide pc(port.captured(1));
    QVERIFY(pc.isOpen());
    QVERIFY(pc.write(afterAsk.isEmpty() ? "PAGE=2\rGET_OHM_SENSOR:1\r" : "PAGE=2\r"));
    QVERIFY2(pc.waitFor("GET_SYS_DATE", 10000), pc.received().constData());
    QVERIFY(pc.write(afterAsk));
    QThread::msleep(static_cast<unsigned long>(gapMs));
    QVERIFY(pc.write("Value=42.50\rNACK\r"));
    QVERIFY(client.waitForFinished(10000));
    output += client.readAllStandardOutput();
    const QString errors = QString::fromUtf8(client.readAllStandardError());
    QVERIFY2(client.exitCode() == 0, qPrintable(errors));
    QStringList printed = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    printed.removeFirst();
    QCOMPARE(printed, expected);
}

QTEST_GUILESS_MAIN(TestPythonClient)
#include "tst_pythonclient.moc"
