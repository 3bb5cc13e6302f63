// The whole program end to end: the real window headless, a pseudo-terminal
// as the microcontroller, a fixture sensor tree, the tests' own media player on
// a private session bus and loopback pings.

#include "app/window/MainWindow.h"
#include "link/SerialLink.h"
#include "link/page/ComSettingsPage.h"
#include "platform/icmp/IcmpEcho.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/ui/LedCheck.h"
#include "script/page/ScriptPage.h"
#include "script/runner/ScriptRunner.h"
#include "sources/monitor/MonitorReader.h"
#include "sources/page/MonitorPage.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/sensors/SensorTree.h"
#include "tests/fixtures/ui/MessageBoxCatcher.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <thread>

namespace {

// MPRIS players own bus names that begin with org.mpris.MediaPlayer2, so the prefix has to stay if
// the name changes.
const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.e2e");

// A loopback ping answers in milliseconds where this user may send ICMP, and
// with the no-answer text where the system allows no ICMP socket.
QString loopbackPingValue()
{
    // Both results are patterns, as a round-trip time varies from run to run. They carry no
    // anchors, so callers wrap them in anchoredPattern() to keep trailing text from passing.
    return icmp::usableEchoSocket() ? QStringLiteral("Value=\\d+") : QStringLiteral("Value=timeout");
}

}

// Qt Test calls initTestCase() once and init()/cleanup() around each test function and each data
// row. Every row therefore gets its own pseudo-terminal, engine and window, while the sensor tree,
// the bus and the player live through the whole run. What a test does to the player carries over
// to the next one, except the recorded calls, which init() clears. The application and the tests
// share one thread, so requests are handled only while a test lets events run.
class TestRequestsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void requests_data();
    void requests();
    void sensorRequestGivesTheLoadedSensorsValue();
    void requestsStartAndStopTheScript();
    void scriptWithEveryDataCommand();
    void scriptWithLinesOfItsOwnLayout();
    void parameterErrorsAreScriptErrors_data();
    void parameterErrorsAreScriptErrors();
    // Freezes the player: stays last.
    void requestsWaitingWhenAPingStartsAreAnsweredFirst();

private:
    // Sends one request and collects its answers. More lines than asked for may come back when
    // they arrive together, so callers check the contents as well as the first line.
    QList<QByteArray> exchange(const QByteArray& request, int answers);
    // Gives the number used in GET_OHM_SENSOR requests, or -1 when the grid has no such name.
    int sensorNumberOf(const QString& name) const;
    // Puts the text in the editor and presses "start"; true when it runs.
    bool runScript(const QString& text);

    std::unique_ptr<SensorTree> sensorTree;
    std::unique_ptr<PrivateSessionBus> bus;
    // Handed out by bus->startPlayer() and not deleted here; usable only while the bus exists.
    TestMprisPlayer* player = nullptr;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<MessageBoxCatcher> boxes;
    // Declared before the form because the form is built on a reference to it: members are
    // destroyed in reverse order, so the form would go first even without cleanup().
    std::unique_ptr<Engine> engine;
    std::unique_ptr<TForm1> form;
};

void TestRequestsEndToEnd::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    sensorTree = std::make_unique<SensorTree>();
    QVERIFY(sensorTree->isValid());
    sensorTree->buildStandard();

    bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus->isValid(), qPrintable(bus->error()));
    // Has to be set before anything in this process opens the session bus, because the address is
    // read when the connection is made. Later changes would not move an existing connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toLocal8Bit());
    player = bus->startPlayer(PlayerName);
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    // MPRIS counts in microseconds: this is 23.5 s, which the tests expect as 0.23, minutes before
    // the point and whole seconds after it.
    QVERIFY(player->setPositionUs(23'500'000));
    // The types matter as much as the values: MPRIS defines the artist as a list of strings and
    // the length as a 64-bit integer. 331 s is 5 min 31 s, hence the expected 5.31.
    QVERIFY(player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("Thriller")},
                                 {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Michael Jackson")}},
                                 {QStringLiteral("mpris:length"), qlonglong(331'000'000)}}));

    RegionalSettings region;  // point, comma, 24 hours with leading zero
    // Fixes the separators and the clock format, so the date, time and decimal patterns below hold
    // whatever locale the machine uses.
    RegionalSettingsProvider::setOverride(region);
}

void TestRequestsEndToEnd::init()
{
    // The terminal must exist and be mapped to port 1 before the click on BtnComOpen below, and
    // the box catcher precedes the window so that boxes raised during its construction are counted
    // too.
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    pty->mapTo(1);
    boxes = std::make_unique<MessageBoxCatcher>();
    engine = std::make_unique<Engine>();
    form = std::make_unique<TForm1>(*engine);
    form->comSettingsPage->BtnComOpen->click();
    QVERIFY(form->link->ComPort().Connected());
    form->monitorPage->BtnCheckOHM->click();
    // Other tests build on this count: with 20 sensors loaded, 21 is the first valid number that
    // has no sensor behind it.
    QCOMPARE(form->state().SensorCount, 20);
    QCOMPARE(boxes->count(), 0);
    // Comes last, so that calls made by the previous row or by this window's start do not count as
    // the test's own.
    player->clearCalls();
}

void TestRequestsEndToEnd::cleanup()
{
    // Reverse of init(): the form refers to the engine and has the port open, so it goes before
    // both.
    form.reset();
    engine.reset();
    boxes.reset();
    pty.reset();
}

void TestRequestsEndToEnd::cleanupTestCase()
{
    RegionalSettingsProvider::clearOverride();
    bus.reset();
    sensorTree.reset();
}

QList<QByteArray> TestRequestsEndToEnd::exchange(const QByteArray& request, int answers)
{
    pty->write(request + '\r');
    return pty->readLines(answers, 5000);
}

int TestRequestsEndToEnd::sensorNumberOf(const QString& name) const
{
    // The row index itself is the sensor number, so the search starts at 1; number 0 is refused by
    // the program. With duplicate names the lowest row wins.
    const QTableWidget& grid = *form->monitorPage->SG2;
    for (int row = 1; row < gridRowCount(grid); ++row) {
        if (gridCell(grid, row, 2) == name)
            return row;
    }
    return -1;
}

// The state is read straight after the click, so the result tells whether the script started, not
// whether its lines succeed. A bad line shows up later, as parameterErrorsAreScriptErrors() relies
// on.
bool TestRequestsEndToEnd::runScript(const QString& text)
{
    form->scriptPage->Script->setPlainText(text);
    form->scriptPage->BtnStart->click();
    return form->script->running();
}

void TestRequestsEndToEnd::requests_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QByteArray>("request");
    // The pattern must match the whole line, so literal dots, question marks and dollar signs are
    // escaped.
    QTest::addColumn<QString>("answer");  // a pattern; empty: no answer at all
    // Text to look for among the player's recorded calls; when empty, a running row checks instead
    // that no control call was made.
    QTest::addColumn<QString>("playerCall");

    auto row = [](const char* name, bool running, const char* request, const QString& answer, const char* call = "") {
        QTest::newRow(name) << running << QByteArray(request) << answer << QString::fromLatin1(call);
    };
    row("date", false, "GET_SYS_DATE", "Value=\\d\\d\\.\\d\\d\\.\\d{4}");
    row("time", false, "GET_SYS_TIME", "Value=\\d\\d:\\d\\d:\\d\\d");
    row("ping the loopback", false, "PING_IP:127.0.0.1", loopbackPingValue());
    row("ping localhost", false, "PING_IP:localhost", loopbackPingValue());
    row("ping alone", false, "PING_IP:", "NACK");
    // A well-formed number without a sensor gets a question mark as its value, whereas 0 and
    // letters are refused as malformed.
    row("sensor beyond the loaded", false, "GET_OHM_SENSOR:21", "Value=\\?");
    row("sensor 0", false, "GET_OHM_SENSOR:0", "NACK");
    row("sensor letters", false, "GET_OHM_SENSOR:cpu", "NACK");
    row("title", false, "GET_WINAMP_TITLE", "Value=Michael Jackson - Thriller");
    row("status", false, "GET_WINAMP_STATUS", "Value=PLAY");
    row("position", false, "GET_WINAMP_TIME", "Value=0\\.23");
    row("length", false, "GET_WINAMP_LEN", "Value=5\\.31");
    // The dollar sign marks hexadecimal: $FF is 255, the highest volume accepted, and 256 in the
    // next row is the first one refused.
    row("volume", false, "SET_WINAMP_VOL=$FF", "ACK", "Set Volume");
    row("volume out of range", false, "SET_WINAMP_VOL=256", "NACK");
    row("next", false, "WINAMP_NEXT", "ACK", "Next");
    // The length 5.31 with one decimal becomes 5.3, right-aligned in six columns and so preceded
    // by three spaces. The doubled dollar sign comes out as a single one.
    row("a line of the board's layout", false, "GET_FORMAT:${WINAMP_STATUS}/${WINAMP_LEN|>6.1f}/$$",
        "Value=PLAY/   5\\.3/\\$");
    row("a layout with an unknown name", false, "GET_FORMAT:${WINAMP_STATUS}${CPU}", "NACK");
    row("a layout while running", true, "GET_FORMAT:${WINAMP_STATUS}", "NACK");
    row("ack", false, "ACK", "");
    row("nack", false, "NACK", "");
    // Commands are case-sensitive: only the upper-case form is taken silently, this one counts as
    // unknown.
    row("lower case", false, "ack", "NACK");
    row("unknown", false, "HELLO", "NACK");
    row("stop while stopped", false, "SCRIPT_STOP", "ACK");
    // While a script runs, data and player requests are refused; starting again is still
    // acknowledged and leaves the script running.
    row("date while running", true, "GET_SYS_DATE", "NACK");
    row("play while running", true, "WINAMP_PLAY", "NACK");
    row("ping while running", true, "PING_IP:127.0.0.1", "NACK");
    row("title while running", true, "GET_WINAMP_TITLE", "NACK");
    row("ack while running", true, "ACK", "");
    row("start while running", true, "SCRIPT_START", "ACK");
}

void TestRequestsEndToEnd::requests()
{
    QFETCH(bool, running);
    QFETCH(QByteArray, request);
    QFETCH(QString, answer);
    QFETCH(QString, playerCall);

    // A script of one comment keeps running without putting anything on the wire, so the lines
    // read below can only be answers.
    if (running)
        QVERIFY(runScript(QStringLiteral("// nothing to send\n")));
    // A line that is always refused follows, so that "no answer" shows as the
    // refusal coming first.
    pty->write(request + "\rHELLO\r");
    const QList<QByteArray> lines = pty->readLines(answer.isEmpty() ? 1 : 2, 5000);
    // A failed comparison leaves the function, so first() and last() below are never called on an
    // empty list.
    QCOMPARE(lines.size(), qsizetype(answer.isEmpty() ? 1 : 2));
    if (!answer.isEmpty()) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(answer));
        QVERIFY2(pattern.match(QString::fromLatin1(lines.first())).hasMatch(), lines.first().constData());
    }
    QCOMPARE(lines.last(), QByteArray("NACK"));
    QCOMPARE(form->script->running(), running);
    // The player runs behind the bus and may record the call after the acknowledgement is out,
    // hence the retry. For refused requests, reading calls are tolerated and only control calls
    // count as a failure.
    if (!playerCall.isEmpty())
        QTRY_VERIFY(player->calls().join(QLatin1Char('|')).contains(playerCall));
    else if (running)
        QVERIFY(player->calls().filter(QRegularExpression(QStringLiteral("^(Play|Next|Set)"))).isEmpty());
}

void TestRequestsEndToEnd::sensorRequestGivesTheLoadedSensorsValue()
{
    // Looked up by name, so the test does not depend on the order in which the sensors were
    // loaded.
    const int cputin = sensorNumberOf(QStringLiteral("CPUTIN"));
    QVERIFY(cputin > 0);
    QCOMPARE(exchange("GET_OHM_SENSOR:" + QByteArray::number(cputin), 1), QList<QByteArray>{"Value=31.70"});
    // A leading zero reads the same sensor.
    QCOMPARE(exchange("GET_OHM_SENSOR:0" + QByteArray::number(cputin), 1), QList<QByteArray>{"Value=31.70"});
}

void TestRequestsEndToEnd::requestsStartAndStopTheScript()
{
    // Only the text is set here; the start has to come from the serial request, not from the
    // button.
    form->scriptPage->Script->setPlainText(QStringLiteral("SPEED=10\nTICK\n"));
    // The script's first line may follow its start's answer within the read.
    const QList<QByteArray> started = exchange("SCRIPT_START", 1);
    QVERIFY(!started.isEmpty());
    QCOMPARE(started.first(), QByteArray("ACK"));
    for (const QByteArray& line : started.mid(1))
        QCOMPARE(line, QByteArray("TICK"));
    QVERIFY(form->script->running());
    QVERIFY(pty->read(2000, "TICK\r").contains("TICK\r"));
    pty->write("SCRIPT_STOP\r");
    // Retrying lets events run, which the window needs in order to receive the request at all.
    QTRY_VERIFY(!form->script->running());
    const QByteArray tail = pty->read(300);
    // Ticks sent before the stop may still precede the acknowledgement, so it is searched for; the
    // silence after it shows that the script has really ended.
    QVERIFY2(tail.contains("ACK\r"), tail.constData());
    QVERIFY(pty->read(300).isEmpty());
}

void TestRequestsEndToEnd::scriptWithEveryDataCommand()
{
    const int cputin = sensorNumberOf(QStringLiteral("CPUTIN"));
    QVERIFY(cputin > 0);
    const QString sensorLine = QStringLiteral("GET_OHM_SENSOR:%1").arg(cputin);
    QVERIFY(runScript(QStringLiteral("SPEED=10\n"
                                     "GET_SYS_DATE\n"
                                     "GET_SYS_TIME\n"
                                     "PING_IP:127.0.0.1\n") +
                      sensorLine +
                      QStringLiteral("\nGET_OHM_SENSOR:21\n"
                                     "GET_WINAMP_TITLE\n"
                                     "GET_WINAMP_STATUS\n"
                                     "GET_WINAMP_TIME\n"
                                     "GET_WINAMP_LEN\n"
                                     "SET_WINAMP_VOL=255\n"
                                     "WINAMP_PLAY\n"
                                     "WINAMP_STOP\n"
                                     "WINAMP_PAUSE\n"
                                     "WINAMP_NEXT\n"
                                     "WINAMP_PREV\n"
                                     "PAGE=9\n")));
    // PAGE=9 is the script's last line and is sent as it stands, so it marks the end of a pass.
    const QByteArray wire = pty->read(10000, "PAGE=9\r");
    form->scriptPage->BtnStop->click();
    QList<QByteArray> lines = wire.split('\r');
    // One pass; the next may have begun within the same read.
    lines = lines.mid(0, lines.indexOf("PAGE=9") + 1);

    const QList<QByteArray> head{"GET_SYS_DATE", "Value=", "GET_SYS_TIME", "Value=", "PING_IP:127.0.0.1", "Value="};
    // Nine data commands each send their own text and a value, 18 lines, and PAGE=9 makes 19.
    // SPEED and the player controls add nothing to the wire. If PAGE=9 never came, indexOf() gives
    // -1, the list is empty and the test stops here, before any indexing.
    QCOMPARE(lines.size(), 19);
    for (int i = 0; i < head.size(); ++i)
        QVERIFY2(lines[i].startsWith(head[i]), lines[i].constData());
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(loopbackPingValue()))
                 .match(QString::fromLatin1(lines[5]))
                 .hasMatch(),
             lines[5].constData());
    const QList<QByteArray> rest{sensorLine.toLatin1(),
                                 "Value=31.70",
                                 "GET_OHM_SENSOR:21",
                                 "Value=?",
                                 "GET_WINAMP_TITLE",
                                 "Value=Michael Jackson - Thriller",
                                 "GET_WINAMP_STATUS",
                                 "Value=PLAY",
                                 "GET_WINAMP_TIME",
                                 "Value=0.23",
                                 "GET_WINAMP_LEN",
                                 "Value=5.31",
                                 "PAGE=9"};
    // The first six lines hold the date, the time and the ping, whose values vary; from index 6 on
    // everything is fixed and compared exactly.
    QCOMPARE(lines.mid(6), rest);

    QStringList controls;
    for (const QString& call : player->calls()) {
        // Reading calls are dropped, and the first two words are kept so that "Set Volume" loses
        // its argument while one-word calls stay whole. The order must be that of the script.
        if (!call.startsWith(QLatin1String("Get")))
            controls << call.section(QLatin1Char(' '), 0, 1);
    }
    QCOMPARE(controls, (QStringList{"Set Volume", "Play", "Stop", "Pause", "Next", "Previous"}));
}

void TestRequestsEndToEnd::scriptWithLinesOfItsOwnLayout()
{
    // The three layouts of the README, on the wire byte for byte: a line of
    // name:value pairs, two rows of a 20-column LCD, a JSON object.
    const int cputin = sensorNumberOf(QStringLiteral("CPUTIN"));
    QVERIFY(cputin > 0);
    QVERIFY(runScript(QStringLiteral("SPEED=10\n"
                                     "FORMAT=CPU:${OHM_SENSOR:%1|.0f},T:${SENSOR:CPUTIN|.1f}\n"
                                     "FORMAT=${WINAMP_TITLE|<20.20}\n"
                                     "FORMAT=${WINAMP_STATUS|<5} ${WINAMP_TIME|>5}/${WINAMP_LEN|>5}$$ \n"
                                     "FORMAT={\"cpu\":${OHM_SENSOR:%1|json},\"title\":${WINAMP_TITLE|json},"
                                     "\"fan\":${OHM_SENSOR:21|json}}\n"
                                     "PAGE=9\n")
                          .arg(cputin)));
    const QByteArray wire = pty->read(10000, "PAGE=9\r");
    form->scriptPage->BtnStop->click();
    // 31.70 rounds to 32 without decimals and to 31.7 with one. The title is cut to 20 characters;
    // PLAY is padded to five, then a space and 0.23 right-aligned in five give three spaces. The
    // space at the line's end survives. As JSON, the sensor that is not loaded becomes null
    // instead of a question mark.
    QCOMPARE(wire,
             QByteArray("CPU:32,T:31.7\r"
                        "Michael Jackson - Th\r"
                        "PLAY   0.23/ 5.31$ \r"
                        "{\"cpu\":31.70,\"title\":\"Michael Jackson - Thriller\",\"fan\":null}\r"
                        "PAGE=9\r"));
    QCOMPARE(boxes->count(), 0);
}

void TestRequestsEndToEnd::parameterErrorsAreScriptErrors_data()
{
    QTest::addColumn<QString>("line");
    // 100 is an error here, unlike 21, which is merely not loaded. The number with a trailing
    // space shows that parameters are not trimmed.
    for (const char* line : {"GET_OHM_SENSOR:0", "GET_OHM_SENSOR:100", "GET_OHM_SENSOR:", "GET_OHM_SENSOR:4 ",
                             "PING_IP:", "SET_WINAMP_VOL=256", "SET_WINAMP_VOL=-1", "SET_WINAMP_VOL=", "FORMAT=${CPU}",
                             "FORMAT=${SYS_TIME", "FORMAT=${OHM_SENSOR:0}", "FORMAT=${SYS_TIME|>x}"})
        QTest::newRow(line) << QString::fromLatin1(line);
}

void TestRequestsEndToEnd::parameterErrorsAreScriptErrors()
{
    QFETCH(QString, line);
    QVERIFY(runScript(QStringLiteral("SPEED=10\nFIRST\n") + line + QStringLiteral("\nNEVER\n")));
    QTRY_VERIFY_WITH_TIMEOUT(!form->script->running(), 5000);
    // Lines are counted from 0: SPEED is 0, FIRST is 1 and the faulty line is 2.
    QCOMPARE(boxes->texts(), QStringList{QStringLiteral("ScriptError in Line : 2")});
    // Neither the faulty line nor the one after it may reach the wire: the script ends at the
    // error.
    QCOMPARE(pty->read(300), QByteArray("FIRST\r"));
    QVERIFY(player->calls().filter(QStringLiteral("Set Volume")).isEmpty());
}

void TestRequestsEndToEnd::requestsWaitingWhenAPingStartsAreAnsweredFirst()
{
    // A player that no longer answers holds the first request of the burst for
    // the player's time limit. The time request that arrives meanwhile waits in
    // the queue when the ping lets pending events run, so its answer leaves
    // before the ping's value.
    QVERIFY(player->freeze());
    // Needs its own thread, because this one is the application's and is held up by the frozen
    // player. The delay lets the burst below arrive first, yet must end before the player's time
    // limit does.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pty->write("GET_SYS_TIME\r");
    });
    pty->write("WINAMP_PLAY\rPING_IP:127.0.0.1\r");
    const QList<QByteArray> lines = pty->readLines(3, 5000);
    // Joined before any check: a failing check returns at once, and destroying a thread that is
    // still joinable terminates the program.
    late.join();
    QCOMPARE(lines.size(), 3);
    // The play command is acknowledged even though the player never replied.
    QCOMPARE(lines[0], QByteArray("ACK"));
    QVERIFY2(QRegularExpression(QStringLiteral("^Value=\\d\\d:\\d\\d:\\d\\d$"))
                 .match(QString::fromLatin1(lines[1]))
                 .hasMatch(),
             lines[1].constData());
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(loopbackPingValue()))
                 .match(QString::fromLatin1(lines[2]))
                 .hasMatch(),
             lines[2].constData());
}

// Creates the QApplication that the widgets need. The moc include after it is required because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestRequestsEndToEnd)
#include "tst_requests_e2e.moc"
