// The StatusScreen20x4 example, built for the PC with a stand-in LCD that
// records what it shows, its serial line a pseudo-terminal that the real
// program opens headless with the example's own script. The board's clock
// runs four times as fast as the test's, and the script's speed is set four
// times as fast to match, so that a minute of the board passes in fifteen
// seconds. What the screen shows is checked against the lines the board
// received, on the board's clock: the clock and date, the load bar, the
// temperature, the scrolling title, the pages taking turns; then the
// program ends, the screen falls back to the board's own clock and asks the
// PC for the time; the program comes back without its script and the
// board's questions bring the pages back (with the board's clock at the
// test's own speed, as a real board's). The board's clock follows the
// test's but never leaps: a turn that came late (the test had no processor
// for a while) moves it on by MaxStepMs at most, and the turns after it
// catch up, so that the board sees every moment a real board would.
#include "ExampleProgram.h"
#include "tests/board/host/HostBoard.h"
#include "tests/board/host/HostDisplay.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

// The sketch's.
void setup();
void loop();

namespace {

const int Speedup = 4;
const unsigned long MaxStepMs = 20;
const unsigned long RefreshMs = 100;  // the pages' own
const QByteArray Title = "Board Tester - A Title Longer Than Twenty";

struct Sample {
    unsigned long at;
    QList<QByteArray> rows;
};

enum class Page { Waiting, Status, Player, Lost, Other };

Page pageOf(const Sample& sample)
{
    if (sample.rows[0].startsWith("Waiting for the PC"))
        return Page::Waiting;
    if (sample.rows[0].startsWith("No line from the PC"))
        return Page::Lost;
    if (sample.rows[2].startsWith("Temperature"))
        return Page::Status;
    if (sample.rows[1].startsWith("PLAY"))
        return Page::Player;
    return Page::Other;
}

QByteArray padded(const QByteArray& text)
{
    return text.leftJustified(20, ' ', true);
}

// The latest value line of this form the board had received at `at`, and
// when it came.
struct Received {
    unsigned long at = 0;
    QByteArray value;
};
Received latest(const std::vector<hostBoard::Line>& lines, unsigned long at, const QRegularExpression& form)
{
    Received found;
    for (const hostBoard::Line& line : lines) {
        if (line.at > at)
            break;
        const QByteArray text = QByteArray::fromStdString(line.text);
        if (text.startsWith("Value=") && form.match(QString::fromLatin1(text.mid(6))).hasMatch())
            found = {line.at, text.mid(6)};
    }
    return found;
}

// Whether the board had received this line, and the value after it, by `at`.
bool receivedBefore(const std::vector<hostBoard::Line>& lines, unsigned long at, const std::string& text)
{
    for (size_t line = 0; line + 1 < lines.size() && lines[line + 1].at <= at; ++line) {
        if (lines[line].text == text)
            return true;
    }
    return false;
}

// The clock row as the board should show it at `at`: the last time it got,
// gone on by the board's clock, and the last date.
QByteArray expectedClockRow(const std::vector<hostBoard::Line>& lines, unsigned long at)
{
    static const QRegularExpression timeForm(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    static const QRegularExpression dateForm(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d\\d\\d$"));
    const Received time = latest(lines, at, timeForm);
    const Received date = latest(lines, at, dateForm);
    if (time.value.isEmpty() || date.value.isEmpty())
        return {};
    const QTime then = QTime::fromString(QString::fromLatin1(time.value), QStringLiteral("HH:mm:ss"));
    const QByteArray now = then.addSecs(int((at - time.at) / 1000)).toString(QStringLiteral("HH:mm:ss")).toLatin1();
    return now + "  " + date.value;
}

}

class TestStatusScreen20x4 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void aMinuteOfTheProgramAndTheLinkLost();

private:
    // Runs the sketch until the board's clock reaches `until` or `done`
    // says so, a sample of the screen every quarter of a board's second.
    void runBoard(unsigned long until, const std::function<bool(const Sample&)>& done = {});

    std::unique_ptr<SensorTree> sensors;
    std::unique_ptr<PrivateSessionBus> bus;
    QElapsedTimer clock;
    // How much faster than the test's the board's clock runs now, and where
    // it would be without the step limit.
    int speedup = Speedup;
    qint64 lastWall = 0;
    qint64 boardTarget = 0;
    unsigned long boardNow = 0;
    QList<Sample> samples;
    // The first turn whose screen said the link was lost.
    std::optional<unsigned long> lostShownAt;
};

void TestStatusScreen20x4::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    // Sensor 1 stands for the load (45) and sensor 2 is the temperature.
    sensors = std::make_unique<SensorTree>();
    QVERIFY(sensors->isValid());
    sensors->addChip(0, QStringLiteral("screentest"));
    sensors->addInput(0, QStringLiteral("temp1"), "45000", QStringLiteral("Load"));
    sensors->addInput(0, QStringLiteral("temp2"), "42500", QStringLiteral("Board"));

    bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus->isValid(), qPrintable(bus->error()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toLocal8Bit());
    TestMprisPlayer* player = bus->startPlayer(QStringLiteral("org.mpris.MediaPlayer2.screen"));
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    QVERIFY(player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("A Title Longer Than Twenty")},
                                 {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Board Tester")}},
                                 {QStringLiteral("mpris:length"), qlonglong(200'000'000)}}));
    QVERIFY(player->setPositionUs(12'000'000));
}

void TestStatusScreen20x4::cleanupTestCase()
{
    hostBoard::attachSerial(-1);
    bus.reset();
    sensors.reset();
}

void TestStatusScreen20x4::runBoard(unsigned long until, const std::function<bool(const Sample&)>& done)
{
    unsigned long nextSample = samples.isEmpty() ? 0 : samples.last().at + 250;
    for (;;) {
        // A millisecond at least each turn, so that no two turns share a
        // time and a sample's time tells which lines had come before it.
        const qint64 wall = clock.elapsed();
        boardTarget += (wall - lastWall) * speedup;
        lastWall = wall;
        const auto now = std::clamp(static_cast<unsigned long>(boardTarget), boardNow + 1, boardNow + MaxStepMs);
        boardNow = now;
        hostBoard::setMillis(now);
        loop();
        if (!lostShownAt && hostDisplay::row(0).rfind("No line from the PC", 0) == 0)
            lostShownAt = now;
        if (now >= nextSample) {
            Sample sample{now, {}};
            for (int row = 0; row < 4; ++row)
                sample.rows << QByteArray::fromStdString(hostDisplay::row(row));
            samples << sample;
            nextSample = now + 250;
            if (done && done(sample))
                return;
        }
        if (now >= until)
            return;
        // A turn takes more of the test's time than the board's millisecond.
        QThread::usleep(1200 / speedup);
    }
}

void TestStatusScreen20x4::aMinuteOfTheProgramAndTheLinkLost()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The example's script, four times as fast.
    QFile shipped(QStringLiteral(TEVRANO_EXAMPLES_DIR "/StatusScreen20x4/StatusScreen20x4.txt"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray script = shipped.readAll();
    QVERIFY(script.contains("\nSPEED=250\n"));
    script.replace("\nSPEED=250\n", "\nSPEED=62\n");
    const QString scriptFile = dir.filePath(QStringLiteral("screen.txt"));
    {
        QFile file(scriptFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
    }
    const QString settings = dir.filePath(QStringLiteral("tevrano.conf"));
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
    QCOMPARE(hostDisplay::columns(), 20);
    QCOMPARE(hostDisplay::rows(), 4);
    QCOMPARE(hostBoard::serialRate(), 115200ul);
    // The bar's glyphs: five, one more column each.
    QCOMPARE(QByteArray::fromStdString(hostDisplay::glyph(1)), QByteArray("\x10\x10\x10\x10\x10\x10\x10\0", 8));
    QCOMPARE(QByteArray::fromStdString(hostDisplay::glyph(5)), QByteArray("\x1f\x1f\x1f\x1f\x1f\x1f\x1f\0", 8));

    // A minute of the program's script.
    auto program = std::make_unique<ExampleProgram>();
    QVERIFY(program->start(settings, log, {"--headless", "--port", pty.slavePath(), "--script", scriptFile, "--run"}));
    runBoard(2000);
    const unsigned long started = samples.last().at;
    runBoard(started + 60000);
    const unsigned long stopped = samples.last().at;
    program->stop();

    std::vector<hostBoard::Line> received = hostBoard::received();
    const QString diagnosis = QStringLiteral("program said: ") + readFile(log);
    QVERIFY2(received.size() > 100, qPrintable(diagnosis));
    QCOMPARE(pageOf(samples.first()), Page::Waiting);
    QCOMPARE(hostDisplay::strayWrites(), 0);

    const QByteArray loadRow = "CPU  45% " + QByteArray(5, '\x05') + QByteArray(6, ' ');
    const QByteArray temperatureRow = padded("Temperature 42.5\xdf"
                                             "C");
    // 12 s of 200: 6 of the bar's 100 steps.
    const QByteArray positionRow = QByteArray("\x05\x01") + QByteArray(18, ' ');
    QList<Page> runs;  // the pages in the order they took turns
    QList<unsigned long> runStarts;
    QSet<QByteArray> titleFrames;
    QStringList faults;
    for (const Sample& sample : std::as_const(samples)) {
        if (sample.at > stopped)
            break;
        const Page page = pageOf(sample);
        if (page == Page::Waiting)
            continue;
        if (runs.isEmpty() || runs.last() != page) {
            runs << page;
            runStarts << sample.at;
        }
        const auto fault = [&](const char* what, const QByteArray& got, const QByteArray& expected) {
            if (got != expected)
                faults << QStringLiteral("at %1 ms, %2: \"%3\", expected \"%4\"")
                              .arg(sample.at)
                              .arg(QLatin1String(what), QString::fromLatin1(got.toPercentEncoding(" :./-")),
                                   QString::fromLatin1(expected.toPercentEncoding(" :./-")));
        };
        if (page == Page::Status) {
            // The title's frame is checked once its first line has come.
            // The page draws every 100 ms, and at once when a value came.
            const QByteArray clockRow = expectedClockRow(received, sample.at);
            if (!clockRow.isEmpty() && sample.rows[0] != expectedClockRow(received, sample.at - RefreshMs))
                fault("clock", sample.rows[0], clockRow);
            // Before the sensors' first values: no number, an empty bar.
            fault("load", sample.rows[1],
                  receivedBefore(received, sample.at, "GET_OHM_SENSOR:1") ? loadRow : padded("CPU"));
            if (receivedBefore(received, sample.at, "GET_OHM_SENSOR:2"))
                fault("temperature", sample.rows[2], temperatureRow);
            if (sample.rows[3].trimmed().size() > 0) {
                titleFrames << sample.rows[3];
                if (!Title.contains(sample.rows[3]))
                    fault("title", sample.rows[3], "a part of the title");
            }
        } else if (page == Page::Player) {
            titleFrames << sample.rows[0];
            if (!Title.contains(sample.rows[0]))
                fault("title", sample.rows[0], "a part of the title");
            fault("position", sample.rows[1], padded("PLAY  0.12 / 3.20"));
            fault("position bar", sample.rows[2], positionRow);
            fault("load", sample.rows[3], loadRow);
        } else {
            fault("page", sample.rows.join('|'), "the status or the player page");
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 10).join(QLatin1Char('\n')) + QLatin1Char('\n') + diagnosis));
    // Eight seconds a page: status, player, status ... over the minute.
    QVERIFY2(runs.size() >= 7, qPrintable(QString::number(runs.size())));
    for (int run = 0; run < runs.size(); ++run) {
        QCOMPARE(runs[run], run % 2 == 0 ? Page::Status : Page::Player);
        if (run > 0 && run + 1 < runs.size()) {
            const long length = long(runStarts[run + 1] - runStarts[run]);
            QVERIFY2(length >= 8000 - 250 && length <= 8000 + 250, qPrintable(QString::number(length)));
        }
    }
    // The title moved through its frames: it is 41 characters in 20 columns.
    QVERIFY2(titleFrames.size() >= 10, qPrintable(QString::number(titleFrames.size())));
    QVERIFY(titleFrames.contains(Title.left(20)));
    QVERIFY(titleFrames.contains(Title.right(20)));

    // The program ended: five seconds later the board's own clock. What the
    // program wrote before it ended may reach the board only now (the test
    // had no processor for a while): the last line is the last it read.
    runBoard(stopped + 12000);
    received = hostBoard::received();
    const unsigned long lastLine = received.back().at;
    const std::vector<hostBoard::Line> sentWhileLost = hostBoard::sent();
    QList<unsigned long> asked;
    for (const hostBoard::Line& line : sentWhileLost) {
        if (line.at > lastLine && line.text == "GET_SYS_TIME")
            asked << line.at;
    }
    QVERIFY2(lostShownAt, qPrintable(samples.last().rows.join('|')));
    QVERIFY2(*lostShownAt >= lastLine + 5000 && *lostShownAt <= lastLine + 5000 + 300,
             qPrintable(QStringLiteral("%1 after the last line").arg(*lostShownAt - lastLine)));
    const auto firstLost = std::find_if(samples.cbegin(), samples.cend(), [&](const Sample& sample) {
        return sample.at > stopped - 1000 && pageOf(sample) == Page::Lost;
    });
    QVERIFY2(firstLost != samples.cend(), qPrintable(samples.last().rows.join('|')));
    for (auto sample = firstLost; sample != samples.cend(); ++sample) {
        QCOMPARE(pageOf(*sample), Page::Lost);
        // Drawn on every turn while the link is lost.
        QCOMPARE(sample->rows[1], padded(expectedClockRow(received, sample->at)));
        const QByteArray silence = QByteArray::number((sample->at - lastLine) / 1000);
        QCOMPARE(sample->rows[2], padded("for " + silence + " s"));
        QCOMPARE(sample->rows[3], padded("(the board's clock)"));
    }
    // Meanwhile it asks for the time every three seconds.
    QVERIFY2(asked.size() >= 3, qPrintable(QString::number(asked.size())));
    for (int at = 1; at < asked.size(); ++at)
        QVERIFY(asked[at] - asked[at - 1] >= 3000);

    // The program is back, its script not started: the board's question is
    // answered, and its date after it; the pages come back. The board's
    // clock runs as the test's from here, so that the program's answers
    // take as long for the board as they would for a real one (under the
    // sanitizers on a busy machine a second or more, which at four times
    // would be the five seconds after which the board takes the link for
    // lost again).
    speedup = 1;
    ExampleProgram back;
    QVERIFY(back.start(settings, log, {"--headless", "--port", pty.slavePath()}));
    const unsigned long restarted = samples.last().at;
    // The pages are back, at the one whose turn it is on the board's clock.
    const auto pagesBack = [](const Sample& sample) {
        return pageOf(sample) == Page::Status || pageOf(sample) == Page::Player;
    };
    runBoard(restarted + 60000, pagesBack);
    QVERIFY2(pagesBack(samples.last()), qPrintable(samples.last().rows.join('|') + "\n" + readFile(log).toLatin1()));
    // The date's question waits for the line to settle after those answers;
    // then its answer comes, as soon as the program gives it.
    static const QRegularExpression dateAnswer(QStringLiteral("^Value=\\d\\d\\.\\d\\d\\.\\d{4}$"));
    const auto dateAnswered = [&] {
        for (const hostBoard::Line& line : hostBoard::received()) {
            if (line.at > restarted && dateAnswer.match(QString::fromStdString(line.text)).hasMatch())
                return true;
        }
        return false;
    };
    runBoard(samples.last().at + 40000, [&](const Sample&) { return dateAnswered(); });
    // The status page, drawn since (within a page's eight seconds): the
    // clock row has the date.
    runBoard(samples.last().at + 20000, [](const Sample& sample) { return pageOf(sample) == Page::Status; });
    QCOMPARE(pageOf(samples.last()), Page::Status);
    received = hostBoard::received();
    const std::vector<hostBoard::Line> sent = hostBoard::sent();
    QStringList wire;
    auto sentLine = sent.cbegin();
    for (const hostBoard::Line& line : received) {
        if (line.at <= restarted)
            continue;
        for (; sentLine != sent.cend() && sentLine->at <= line.at; ++sentLine) {
            if (sentLine->at > restarted)
                wire << QStringLiteral("board: ") + QString::fromStdString(sentLine->text);
        }
        wire << QStringLiteral("pc: ") + QString::fromStdString(line.text);
    }
    QVERIFY2(wire.size() >= 4, qPrintable(wire.join(QLatin1Char('\n'))));
    // The requests of the board that waited while the program was away are
    // answered first, all of them; then the board asks the date.
    const QRegularExpression answered(
        QStringLiteral("^(board: GET_SYS_TIME\n)?(pc: Value=\\d\\d:\\d\\d:\\d\\d\n)+board: GET_SYS_DATE\npc: "
                       "Value=\\d\\d\\.\\d\\d\\.\\d{4}"));
    QVERIFY2(answered.match(wire.join(QLatin1Char('\n'))).hasMatch(), qPrintable(wire.join(QLatin1Char('\n'))));
    QCOMPARE(samples.last().rows[0], expectedClockRow(received, samples.last().at));
    back.stop();
}

QTEST_GUILESS_MAIN(TestStatusScreen20x4)
#include "tst_statusscreen20x4.moc"
