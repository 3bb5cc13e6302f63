#include "base/Failure.h"
#include "script/files/ScriptText.h"
#include "script/runner/ScriptStep.h"
#include "script/texts/ScriptTexts.h"
#include "tests/fixtures/script/StoredScriptHost.h"

#include <QTest>

#include <functional>

namespace {

// The window as a pass sees it: plain fields in place of the controls, the
// stop as the window does it, and a record of what went out.
class FakeHost : public StoredScriptHost {
public:
    int interval = 100;
    QList<int> intervalsSet;
    bool lamp = true;
    std::uint64_t stops = 0;
    std::uint8_t stepIdleAtStop = 255;

    int pass = 0;
    QStringList sent;    // "pass:line"
    QStringList errors;  // messages shown

    std::function<DataCommandResult(const QByteArray&)> dataCommands;
    std::function<void(const QByteArray&)> onSend;
    std::function<void()> onError;

    void setInterval(int milliseconds) override
    {
        interval = milliseconds;
        intervalsSet << milliseconds;
    }
    DataCommandResult RunDataCommand(const QByteArray& line) override
    {
        return dataCommands ? dataCommands(line) : DataCommandResult::NotMine;
    }
    void SendLine(const QByteArray& line) override
    {
        sent << QStringLiteral("%1:%2").arg(pass).arg(QString::fromLatin1(line));
        if (onSend)
            onSend(line);
    }
    void showScriptError(const QString& message) override
    {
        errors << message;
        if (onError)
            onError();
    }
    void stopScript() override
    {
        if (!lamp)
            return;
        stepIdleAtStop = stepIdle;
        ++stops;
        lamp = false;
        pointer = QStringLiteral("0");
        delay = repeat = loopStart = 0;
        setInterval(100);
    }
    bool isRunning() const override { return lamp; }
    std::uint64_t stopCount() const override { return stops; }

    void start() { lamp = true; }

    // The timer's tick: a pass only while running and no pass under way.
    void tick()
    {
        ++pass;
        if (lamp && stepIdle == 1)
            ScriptStep(*this);
    }
    void ticks(int count)
    {
        for (int k = 0; k < count; ++k)
            tick();
    }
};

// Data commands for the tables: "GET_OK" is carried out, "GET_BAD" has a bad
// parameter, everything else is no data command.
DataCommandResult tableDataCommands(const QByteArray& line)
{
    if (line == "GET_OK")
        return DataCommandResult::Done;
    if (line == "GET_BAD")
        return DataCommandResult::InvalidParameter;
    return DataCommandResult::NotMine;
}

QList<QByteArray> exampleLines()
{
    return scriptLinesOf(exampleScriptText());
}

}

class TestScriptStep : public QObject {
    Q_OBJECT
private slots:
    void lineKinds_data();
    void lineKinds();
    void passCounts_data();
    void passCounts();
    void pointer();
    void pointerBeyondEnd();
    void stepIdleDuringPass();
    void failureStopsAndRestores_data();
    void failureStopsAndRestores();
    void stopDuringPassWins_data();
    void stopDuringPassWins();
    void stopDuringErrorMessage();
    void countersSurviveWrap();
    void resetCountersDuringLoop();
    void exampleScript();
};

// One pass over each script: what it sends, which interval it sets, which
// error it shows, where the pointer stands and whether the script still runs.
void TestScriptStep::lineKinds_data()
{
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QList<int>>("intervals");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("pointer");

    using L = QByteArrayList;
    const QString none;
    const QString error0 = QStringLiteral("ScriptError in Line : 0");

    QTest::newRow("SPEED=10") << L{"SPEED=10", "A"} << QStringList{} << QList<int>{10} << none << "1";
    QTest::newRow("SPEED=1000") << L{"SPEED=1000", "A"} << QStringList{} << QList<int>{1000} << none << "1";
    QTest::newRow("SPEED= 100 (leading blank)")
        << L{"SPEED= 100", "A"} << QStringList{} << QList<int>{100} << none << "1";
    QTest::newRow("SPEED=$64") << L{"SPEED=$64", "A"} << QStringList{} << QList<int>{100} << none << "1";
    QTest::newRow("SPEED=0x0A") << L{"SPEED=0x0A", "A"} << QStringList{} << QList<int>{10} << none << "1";
    QTest::newRow("SPEED=9") << L{"SPEED=9", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("SPEED=1001") << L{"SPEED=1001", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("SPEED= nothing") << L{"SPEED=", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("SPEED=word") << L{"SPEED=fast", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("SPEED=100 trailing blank")
        << L{"SPEED=100 ", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("speed in lower case is sent")
        << L{"speed=100", "A"} << QStringList{"1:speed=100"} << QList<int>{} << none << "1";
    QTest::newRow("blank before SPEED is sent")
        << L{" SPEED=100", "A"} << QStringList{"1: SPEED=100"} << QList<int>{} << none << "1";

    QTest::newRow("// alone") << L{"//", "A"} << QStringList{"1:A"} << QList<int>{} << none << "0";
    QTest::newRow("// Hello") << L{"// Hello", "A"} << QStringList{"1:A"} << QList<int>{} << none << "0";
    QTest::newRow("empty line") << L{"", "A"} << QStringList{"1:A"} << QList<int>{} << none << "0";
    QTest::newRow("blank before // is sent") << L{" //", "A"} << QStringList{"1: //"} << QList<int>{} << none << "1";
    QTest::newRow("single / is sent") << L{"/ x", "A"} << QStringList{"1:/ x"} << QList<int>{} << none << "1";
    QTest::newRow("blank line is sent") << L{" ", "A"} << QStringList{"1: "} << QList<int>{} << none << "1";

    QTest::newRow("comment and DO go on")
        << L{"// c", "DO", "A", "B"} << QStringList{"1:A"} << QList<int>{} << none << "3";
    QTest::newRow("DO with trailing blank is sent")
        << L{"DO ", "A"} << QStringList{"1:DO "} << QList<int>{} << none << "1";
    QTest::newRow("blank before DO is sent") << L{" DO", "A"} << QStringList{"1: DO"} << QList<int>{} << none << "1";
    QTest::newRow("Do is sent") << L{"Do", "A"} << QStringList{"1:Do"} << QList<int>{} << none << "1";

    QTest::newRow("REPEAT=0") << L{"REPEAT=0", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("REPEAT=100") << L{"REPEAT=100", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("REPEAT= nothing") << L{"REPEAT=", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("REPEAT=-1") << L{"REPEAT=-1", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("REPEAT=99") << L{"A", "REPEAT=99", "B"} << QStringList{"1:A"} << QList<int>{} << none << "1";
    QTest::newRow("DELAY=0") << L{"DELAY=0", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("DELAY=100") << L{"DELAY=100", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("DELAY= nothing") << L{"DELAY=", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("DELAY=5x") << L{"DELAY=5x", "A"} << QStringList{} << QList<int>{100} << error0 << "0";
    QTest::newRow("DELAY=99 holds") << L{"DELAY=99", "A"} << QStringList{} << QList<int>{} << none << "0";

    QTest::newRow("error on the eighth line")
        << L{"// 0", "// 1", "", "DO", "// 4", "", "// 6", "DELAY=0", "A"} << QStringList{} << QList<int>{100}
        << QStringLiteral("ScriptError in Line : 7") << "0";

    QTest::newRow("data command done, nothing sent by the runner")
        << L{"GET_OK", "A"} << QStringList{} << QList<int>{} << none << "1";
    QTest::newRow("data command with bad parameter") << L{"// c", "GET_BAD", "A"} << QStringList{} << QList<int>{100}
                                                     << QStringLiteral("ScriptError in Line : 1") << "0";
    QTest::newRow("no data command, sent unchanged")
        << L{"GET_OTHER:4", "A"} << QStringList{"1:GET_OTHER:4"} << QList<int>{} << none << "1";
    QTest::newRow("8-bit bytes sent unchanged")
        << L{"LCD=\xDF\xA0\x01", "A"} << QStringList{QString::fromLatin1("1:LCD=\xDF\xA0\x01")} << QList<int>{} << none
        << "1";
}

void TestScriptStep::lineKinds()
{
    QFETCH(QByteArrayList, script);
    QFETCH(QStringList, sent);
    QFETCH(QList<int>, intervals);
    QFETCH(QString, error);
    QFETCH(QString, pointer);

    FakeHost host;
    host.lines = script;
    host.dataCommands = tableDataCommands;
    host.tick();

    QCOMPARE(host.sent, sent);
    QCOMPARE(host.intervalsSet, intervals);
    QCOMPARE(host.errors, error.isEmpty() ? QStringList{} : QStringList{error});
    QCOMPARE(host.pointer, pointer);
    // A script error stops the script; nothing else does.
    QCOMPARE(host.isRunning(), error.isEmpty());
    QCOMPARE(host.stepIdle, std::uint8_t(1));
}

// Many passes over a script: in which pass each line went out.
void TestScriptStep::passCounts_data()
{
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<int>("passes");
    QTest::addColumn<QStringList>("sent");

    using L = QByteArrayList;
    QTest::newRow("DELAY=1 takes two passes") << L{"DELAY=1", "A"} << 4 << QStringList{"3:A"};
    QTest::newRow("DELAY=5 takes six passes") << L{"DELAY=5", "A"} << 8 << QStringList{"7:A"};
    QTest::newRow("DELAY=1 between lines") << L{"A", "DELAY=1", "B"} << 5 << QStringList{"1:A", "4:B", "5:A"};
    QTest::newRow("A B alternate") << L{"A", "B"} << 3 << QStringList{"1:A", "2:B", "3:A"};
    QTest::newRow("one line on every tick") << L{"A"} << 3 << QStringList{"1:A", "2:A", "3:A"};
    QTest::newRow("REPEAT=3 sends three times")
        << L{"DO", "A", "REPEAT=3", "B"} << 8 << QStringList{"1:A", "3:A", "5:A", "7:B", "8:A"};
    QTest::newRow("REPEAT=1 never jumps") << L{"DO", "A", "REPEAT=1", "B"} << 4 << QStringList{"1:A", "3:B", "4:A"};
    QTest::newRow("loop in a loop circles inside") << L{"DO", "A", "DO", "B", "REPEAT=2", "REPEAT=3"} << 12
                                                   << QStringList{"1:A", "2:B", "4:B", "7:B", "9:B", "12:B"};
    QTest::newRow("REPEAT before any DO jumps to line 0, goes on with line 1")
        << L{"A", "B", "C", "REPEAT=2", "D"} << 9 << QStringList{"1:A", "2:B", "3:C", "5:B", "6:C", "8:D", "9:A"};
    QTest::newRow("comment only sends nothing") << L{"// x"} << 3 << QStringList{};
    QTest::newRow("empty script sends nothing") << L{} << 3 << QStringList{};
    QTest::newRow("comments and DO lines send nothing") << L{"// a", "DO", "", "DO", "// b"} << 3 << QStringList{};
}

void TestScriptStep::passCounts()
{
    QFETCH(QByteArrayList, script);
    QFETCH(int, passes);
    QFETCH(QStringList, sent);

    FakeHost host;
    host.lines = script;
    host.ticks(passes);
    QCOMPARE(host.sent, sent);
    QVERIFY(host.errors.isEmpty());
    QVERIFY(host.isRunning());
}

void TestScriptStep::pointer()
{
    FakeHost host;
    host.lines = {"A", "DELAY=2", "B"};
    QStringList seen;
    for (int k = 0; k < 6; ++k) {
        host.tick();
        seen << host.pointer;
    }
    // The pointer stays on the delay line while it holds, and shows 0 after
    // the last line.
    QCOMPARE(seen, (QStringList{"1", "1", "1", "2", "0", "1"}));
}

void TestScriptStep::pointerBeyondEnd()
{
    // A load while the script runs can leave the pointer past the new end:
    // the pass sets it to 0 and does nothing else.
    FakeHost host;
    host.lines = {"A", "B"};
    host.pointer = QStringLiteral("7");
    host.tick();
    QCOMPARE(host.pointer, QStringLiteral("0"));
    QVERIFY(host.sent.isEmpty());
    host.tick();
    QCOMPARE(host.sent, QStringList{"2:A"});

    // With no lines at all the pointer is not even written.
    FakeHost empty;
    empty.pointer = QStringLiteral("3");
    empty.tick();
    QCOMPARE(empty.pointer, QStringLiteral("3"));
    QCOMPARE(empty.stepIdle, std::uint8_t(1));
}

void TestScriptStep::stepIdleDuringPass()
{
    // While a line is sent or its error is shown, the pass holds StepIdle at
    // 0 and the field shows the line's index.
    FakeHost host;
    host.lines = {"// c", "", "DO", "A", "// d", "SPEED=5"};
    QList<int> idleSeen;
    QStringList pointerSeen;
    host.onSend = [&](const QByteArray&) {
        idleSeen << host.stepIdle;
        pointerSeen << host.pointer;
        host.tick();  // a tick inside the pass does nothing
    };
    host.onError = [&] {
        idleSeen << host.stepIdle;
        pointerSeen << host.pointer;
    };
    host.tick();
    host.tick();
    QCOMPARE(idleSeen, (QList<int>{0, 0}));
    QCOMPARE(pointerSeen, (QStringList{"3", "5"}));
    QCOMPARE(host.sent, QStringList{"1:A"});
    QCOMPARE(host.stepIdle, std::uint8_t(1));
    QCOMPARE(host.errors, QStringList{"ScriptError in Line : 5"});
}

void TestScriptStep::failureStopsAndRestores_data()
{
    QTest::addColumn<bool>("fromDataCommand");
    QTest::newRow("line sender fails") << false;
    QTest::newRow("data command fails") << true;
}

void TestScriptStep::failureStopsAndRestores()
{
    QFETCH(bool, fromDataCommand);

    FakeHost host;
    host.lines = {"X", "DO", "A", "REPEAT=3", "B"};
    host.ticks(3);  // into the loop: counters in use
    QCOMPARE(host.repeat, 2);
    QCOMPARE(host.loopStart, 1);
    QCOMPARE(host.pointer, QStringLiteral("2"));

    const auto fail = [] { throw Failure(QStringLiteral("write failed")); };
    if (fromDataCommand)
        host.dataCommands = [&](const QByteArray& line) {
            if (line == "A")
                fail();
            return DataCommandResult::NotMine;
        };
    else
        host.onSend = [&](const QByteArray&) { fail(); };

    bool caught = false;
    try {
        host.tick();
    } catch (const Failure& failure) {
        caught = true;
        QCOMPARE(failure.text(), QStringLiteral("write failed"));
    }
    QVERIFY(caught);
    // Stopped as the stop button does, while the pass still held StepIdle,
    // and StepIdle is 1 again before the error goes on.
    QVERIFY(!host.isRunning());
    QCOMPARE(host.stops, std::uint64_t(1));
    QCOMPARE(host.stepIdleAtStop, std::uint8_t(0));
    QCOMPARE(host.stepIdle, std::uint8_t(1));
    QCOMPARE(host.pointer, QStringLiteral("0"));
    QCOMPARE(host.loopStart, 0);
    QCOMPARE(host.repeat, 0);
    QCOMPARE(host.delay, 0);
    QCOMPARE(host.interval, 100);
    // No further pass retries the line.
    host.onSend = nullptr;
    host.dataCommands = nullptr;
    host.ticks(3);
    const QStringList expected = fromDataCommand ? QStringList{"1:X", "2:A"} : QStringList{"1:X", "2:A", "4:A"};
    QCOMPARE(host.sent, expected);
}

void TestScriptStep::stopDuringPassWins_data()
{
    QTest::addColumn<bool>("startAgain");
    QTest::addColumn<bool>("inDataCommand");
    QTest::newRow("stop while sending") << false << false;
    QTest::newRow("stop then start while sending") << true << false;
    QTest::newRow("stop then start in a data command") << true << true;
}

void TestScriptStep::stopDuringPassWins()
{
    QFETCH(bool, startAgain);
    QFETCH(bool, inDataCommand);

    FakeHost host;
    host.lines = {"A", "GET_OK", "C", "D"};
    host.dataCommands = tableDataCommands;
    host.ticks(2);
    QCOMPARE(host.pointer, QStringLiteral("2"));

    // The nested event: a stop (and perhaps a start) while the line is handled.
    const auto interrupt = [&] {
        host.stopScript();
        if (startAgain)
            host.start();
    };
    if (inDataCommand) {
        host.pointer = QStringLiteral("1");
        host.dataCommands = [&](const QByteArray& line) {
            if (line != "GET_OK")
                return tableDataCommands(line);
            interrupt();
            return DataCommandResult::Done;
        };
    } else {
        host.onSend = [&](const QByteArray& line) {
            if (line == "C")
                interrupt();
        };
    }
    host.tick();

    // The line was handled, but the pointer keeps the stop's 0.
    QCOMPARE(host.sent.size(), inDataCommand ? 1 : 2);
    QCOMPARE(host.pointer, QStringLiteral("0"));
    QCOMPARE(host.isRunning(), startAgain);
    QCOMPARE(host.stepIdle, std::uint8_t(1));
    if (startAgain) {
        host.onSend = nullptr;
        host.dataCommands = nullptr;
        host.tick();
        QCOMPARE(host.sent.last(), QStringLiteral("%1:A").arg(host.pass));
    }
}

void TestScriptStep::stopDuringErrorMessage()
{
    // A stop while the message is open: the runner's own stop finds the
    // script stopped and does nothing more.
    FakeHost host;
    host.lines = {"DELAY=0"};
    host.onError = [&] { host.stopScript(); };
    host.tick();
    QCOMPARE(host.stops, std::uint64_t(1));
    QCOMPARE(host.pointer, QStringLiteral("0"));
    QVERIFY(!host.isRunning());
}

void TestScriptStep::countersSurviveWrap()
{
    // The loop start and its count live on across the end of the script.
    FakeHost host;
    host.lines = {"REPEAT=3", "DO", "A"};
    host.ticks(3);
    // REPEAT with no DO before it jumped to line 0 and went on with line 1;
    // after the wrap its next arrival jumps to the DO that the first lap saw.
    QCOMPARE(host.sent, QStringList{"2:A"});
    QCOMPARE(host.repeat, 1);
    QCOMPARE(host.loopStart, 1);
    QCOMPARE(host.pointer, QStringLiteral("2"));
    host.ticks(3);
    QCOMPARE(host.sent, (QStringList{"2:A", "4:A", "6:A"}));
    QCOMPARE(host.repeat, 0);
}

void TestScriptStep::resetCountersDuringLoop()
{
    // The monitor reset zeroes the counters of a running loop: its next
    // REPEAT counts afresh and goes back to line 1.
    FakeHost host;
    host.lines = {"X", "DO", "A", "REPEAT=3", "B"};
    host.ticks(3);  // X; DO A; REPEAT (jump to DO)
    QCOMPARE(host.loopStart, 1);
    host.tick();  // A
    host.delay = host.repeat = host.loopStart = 0;
    host.tick();  // REPEAT=3 afresh: counter 2, jump to line 0
    QCOMPARE(host.repeat, 2);
    QCOMPARE(host.pointer, QStringLiteral("1"));
    host.tick();
    QCOMPARE(host.sent.last(), QStringLiteral("6:A"));
}

void TestScriptStep::exampleScript()
{
    FakeHost host;
    host.lines = exampleLines();
    QCOMPARE(host.lines.size(), 45);

    constexpr int Cycle = 558;
    host.ticks(Cycle);
    QCOMPARE(host.pointer, QStringLiteral("0"));
    QCOMPARE(host.delay, 0);
    QCOMPARE(host.repeat, 0);
    const QStringList firstCycle = host.sent;
    host.ticks(Cycle + 2);

    QStringList pages;
    for (const QString& entry : host.sent) {
        if (entry.contains(QLatin1String(":PAGE=")))
            pages << entry;
    }
    QCOMPARE(
        pages,
        (QStringList{"2:PAGE=1", "194:PAGE=2", "346:PAGE=3", "560:PAGE=1", "752:PAGE=2", "904:PAGE=3", "1118:PAGE=1"}));

    // Per cycle: three page lines, 20 x date and time, 20 x three sensors,
    // 20 x title, length and position.
    QCOMPARE(firstCycle.size(), 3 + 20 * 2 + 20 * 3 + 20 * 3);
    QCOMPARE(firstCycle.first(), QStringLiteral("2:PAGE=1"));
    QCOMPARE(firstCycle.at(1), QStringLiteral("14:GET_SYS_DATE"));
    QCOMPARE(firstCycle.at(2), QStringLiteral("15:GET_SYS_TIME"));
    QCOMPARE(firstCycle.last(), QStringLiteral("550:GET_WINAMP_TIME"));
    // The second cycle repeats the first exactly, one cycle later.
    for (qsizetype k = 0; k < firstCycle.size(); ++k) {
        const QString& entry = firstCycle.at(k);
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        const QString shifted = QString::number(entry.left(colon).toInt() + Cycle) + entry.mid(colon);
        QCOMPARE(host.sent.at(firstCycle.size() + k), shifted);
    }
    QCOMPARE(host.intervalsSet, (QList<int>{100, 100, 100}));
    QVERIFY(host.errors.isEmpty());
}

QTEST_APPLESS_MAIN(TestScriptStep)
#include "tst_scriptstep.moc"
