// The FormatLine example, built for the PC with a stand-in LCD that records
// what it shows, its serial line a pseudo-terminal that the real program
// opens headless with the example's own script. The board's clock runs four
// times as fast as the test's, and the script's speed is set four times as
// fast to match. The screen is checked against the lines the board
// received, on the board's clock: the two rows follow each line of named
// fields as the memory's load changes; then the program ends and the
// screen says so.
#include "ExampleProgram.h"
#include "tests/board/host/HostBoard.h"
#include "tests/board/host/HostDisplay.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

// The sketch's.
void setup();
void loop();

namespace {

const int Speedup = 4;
const unsigned long MaxStepMs = 20;

struct Sample {
    unsigned long at;
    QByteArray top;
    QByteArray bottom;
};

// The last line the board had received by `at`, and when.
const hostBoard::Line* lastLineBy(const std::vector<hostBoard::Line>& lines, unsigned long at)
{
    const hostBoard::Line* found = nullptr;
    for (const hostBoard::Line& line : lines) {
        if (line.at > at)
            break;
        found = &line;
    }
    return found;
}

QString shown(const QByteArray& row)
{
    return QString::fromLatin1(row.toPercentEncoding(" :%-"));
}

}

class TestFormatLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void theRowsFollowTheLinesOfTheShippedScript();

private:
    // Runs the sketch until the board's clock reaches `until`, a sample of
    // the screen every quarter of a board's second.
    void runBoard(unsigned long until);

    std::unique_ptr<SensorTree> sensors;
    QElapsedTimer clock;
    unsigned long boardNow = 0;
    // The first turn whose screen said the link was lost.
    std::optional<unsigned long> lostShownAt;
    QList<Sample> samples;
};

void TestFormatLine::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    // One processor, 45.2 % busy since the start; memory 28 % in use.
    sensors = std::make_unique<SensorTree>();
    QVERIFY(sensors->isValid());
    sensors->setCpuInfo({SensorTree::Cpu()});
    sensors->setStat({{400, 0, 52, 548, 0, 0, 0, 0}});
    sensors->setMemInfo(10'000'000, 7'200'000);
}

void TestFormatLine::cleanupTestCase()
{
    hostBoard::attachSerial(-1);
    sensors.reset();
}

void TestFormatLine::runBoard(unsigned long until)
{
    unsigned long nextSample = samples.isEmpty() ? 0 : samples.last().at + 250;
    for (;;) {
        // A millisecond at least each turn, so that no two turns share a
        // time and a sample's time tells which lines had come before it.
        // At most MaxStepMs, so that a late turn (the test had no processor
        // for a while) does not make the board's clock leap; the turns after
        // it catch up.
        const auto test = static_cast<unsigned long>(clock.elapsed() * Speedup);
        const auto now = std::clamp(test, boardNow + 1, boardNow + MaxStepMs);
        boardNow = now;
        hostBoard::setMillis(now);
        loop();
        if (!lostShownAt && hostDisplay::row(0).rfind("PC link lost", 0) == 0)
            lostShownAt = now;
        if (now >= nextSample) {
            samples << Sample{now, QByteArray::fromStdString(hostDisplay::row(0)),
                              QByteArray::fromStdString(hostDisplay::row(1))};
            nextSample = now + 250;
        }
        if (now >= until)
            return;
        QThread::usleep(300);
    }
}

void TestFormatLine::theRowsFollowTheLinesOfTheShippedScript()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The example's script, four times as fast.
    QFile shipped(QStringLiteral(TEVRANO_EXAMPLES_DIR "/FormatLine/FormatLine.txt"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray script = shipped.readAll();
    QVERIFY(script.contains("\nSPEED=1000\n"));
    script.replace("\nSPEED=1000\n", "\nSPEED=250\n");
    const QString scriptFile = dir.filePath(QStringLiteral("format.txt"));
    {
        QFile file(scriptFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
    }
    const QString log = dir.filePath(QStringLiteral("program.log"));

    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    hostBoard::attachSerial(pty.masterFd());
    hostBoard::clearLines();
    clock.start();
    hostBoard::setMillis(0);
    setup();
    QVERIFY(hostDisplay::begun());
    QCOMPARE(hostDisplay::columns(), 16);
    QCOMPARE(hostDisplay::rows(), 2);
    QCOMPARE(hostBoard::serialRate(), 115200ul);

    ExampleProgram program;
    QVERIFY(program.start(dir.filePath(QStringLiteral("tevrano.conf")), log,
                          {"--headless", "--port", pty.slavePath(), "--script", scriptFile, "--run"}));
    // Ten seconds of the board's, then more memory in use.
    runBoard(10000);
    sensors->setMemInfo(10'000'000, 3'900'000);
    runBoard(samples.last().at + 8000);
    const unsigned long stopped = samples.last().at;
    program.stop();

    const std::vector<hostBoard::Line> received = hostBoard::received();
    const QString diagnosis = QStringLiteral("program said: ") + readFile(log);
    QVERIFY2(!received.empty(), qPrintable(diagnosis));
    QCOMPARE(samples.first().top, QByteArray("Waiting for PC").leftJustified(16));

    // What each line shows: the bar has 35 steps in 7 characters (the
    // custom characters 1 to 5 are one to five columns lit), the number is
    // at the right.
    const QByteArray full(1, '\x05');
    const QHash<QByteArray, QByteArray> rowOf{
        {"CPU:45", "CPU " + full.repeated(3) + "\x01" + QByteArray(5, ' ') + "45%"},
        {"RAM:28", "RAM " + full.repeated(2) + QByteArray(7, ' ') + "28%"},
        {"RAM:61", "RAM " + full.repeated(4) + "\x01" + QByteArray(4, ' ') + "61%"},
    };
    QSet<QByteArray> lines;
    QStringList faults;
    for (const Sample& sample : std::as_const(samples)) {
        if (sample.at > stopped)
            break;
        const hostBoard::Line* line = lastLineBy(received, sample.at);
        if (!line)
            continue;
        const QByteArray text = QByteArray::fromStdString(line->text);
        lines << text;
        const QList<QByteArray> fields = text.split(',');
        if (fields.size() != 2 || !rowOf.contains(fields[0]) || !rowOf.contains(fields[1])) {
            faults << QStringLiteral("at %1 ms, a line \"%2\"").arg(sample.at).arg(QString::fromLatin1(text));
            continue;
        }
        if (sample.top != rowOf[fields[0]] || sample.bottom != rowOf[fields[1]])
            faults << QStringLiteral("at %1 ms after \"%2\": \"%3\" | \"%4\"")
                          .arg(sample.at)
                          .arg(QString::fromLatin1(text), shown(sample.top), shown(sample.bottom));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 3).join(QLatin1Char('\n')) + QLatin1Char('\n') + diagnosis));
    // Both memory readings reached the screen.
    QCOMPARE(lines, (QSet<QByteArray>{"CPU:45,RAM:28", "CPU:45,RAM:61"}));

    // The program ended: five seconds of the board's later, the link is
    // lost. What the program wrote before it ended may reach the board only
    // now: the last line is the last it read.
    runBoard(stopped + 8000);
    const unsigned long lastLine = hostBoard::received().back().at;
    const auto firstLost = std::find_if(samples.cbegin(), samples.cend(), [&](const Sample& sample) {
        return sample.at > lastLine && sample.top.startsWith("PC link lost");
    });
    QVERIFY2(firstLost != samples.cend(), qPrintable(shown(samples.last().top)));
    // Taken on the turn whose screen first showed it, not from the samples.
    QVERIFY(lostShownAt);
    QVERIFY2(*lostShownAt >= lastLine + 5000 && *lostShownAt <= lastLine + 5000 + 300,
             qPrintable(QStringLiteral("%1 after the last line").arg(*lostShownAt - lastLine)));
    for (auto sample = firstLost; sample != samples.cend(); ++sample) {
        QCOMPARE(sample->top, QByteArray("PC link lost").leftJustified(16));
        QCOMPARE(sample->bottom, QByteArray(16, ' '));
    }
    // The board only listened.
    QVERIFY(hostBoard::sent().empty());
}

QTEST_GUILESS_MAIN(TestFormatLine)
#include "tst_formatline.moc"
