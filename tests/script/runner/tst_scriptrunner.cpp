#include "base/Failure.h"
#include "script/files/ScriptText.h"
#include "script/texts/ScriptTexts.h"
#include "tests/fixtures/script/RunnerRig.h"

#include <QTest>

namespace {

// The data commands over the fake sources: "GET_SYS_TIME" is carried out (and
// sends its two lines), "GET_OHM_SENSOR:0" has a bad parameter.
const QByteArray DataCommand = "GET_SYS_TIME";
const QByteArray BadDataCommand = "GET_OHM_SENSOR:0";

// StepIdle as it was at each stop, seen through the runner's own signal.
struct StopWatch {
    QList<int> stepIdleAtStops;
    explicit StopWatch(RunnerRig& rig)
    {
        QObject::connect(&rig.runner, &ScriptRunner::runningChanged, [this, &rig](bool running) {
            if (!running)
                stepIdleAtStops << rig.stepIdle;
        });
    }
};

}

class TestScriptRunner : public QObject {
    Q_OBJECT
private slots:
    // The pass.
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
    void formatErrorTellsWhy();
    void stopWhileAFormatWaitsWins();
    void countersSurviveWrap();
    void resetCountersDuringLoop();
    void exampleScript();
    // The run control.
    void startAndStop();
    void ticksWhileStoppedOrInPass();
    void repeatedStartAndStop();
    void cyclicRead();
    void scriptErrorMessage();
    void failureStopsBeforeReport();
    void stopClickDuringPassWins_data();
    void stopClickDuringPassWins();
    void bytesReachSendLine();
    void textReplacedWhileRunning();
    void textReplacedUnderAHoldingDelay_data();
    void textReplacedUnderAHoldingDelay();
    void longRunsOfComments();
    void dataCommands();
};

// One pass over each script: what it sends, which interval it leaves, which
// error it shows, where the pointer stands and whether the script still runs.
void TestScriptRunner::lineKinds_data()
{
    QTest::addColumn<QByteArrayList>("script");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("pointer");

    using L = QByteArrayList;
    const QString none;
    const QString error0 = QStringLiteral("ScriptError in Line : 0");

    QTest::newRow("SPEED=10") << L{"SPEED=10", "A"} << QStringList{} << 10 << none << "1";
    QTest::newRow("SPEED=1000") << L{"SPEED=1000", "A"} << QStringList{} << 1000 << none << "1";
    QTest::newRow("SPEED= 100 (leading blank)") << L{"SPEED= 100", "A"} << QStringList{} << 100 << none << "1";
    QTest::newRow("SPEED=$64") << L{"SPEED=$64", "A"} << QStringList{} << 100 << none << "1";
    QTest::newRow("SPEED=0x0A") << L{"SPEED=0x0A", "A"} << QStringList{} << 10 << none << "1";
    QTest::newRow("SPEED=9") << L{"SPEED=9", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("SPEED=1001") << L{"SPEED=1001", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("SPEED= nothing") << L{"SPEED=", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("SPEED=word") << L{"SPEED=fast", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("SPEED=100 trailing blank") << L{"SPEED=100 ", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("speed in lower case is sent")
        << L{"speed=100", "A"} << QStringList{"1:speed=100"} << 100 << none << "1";
    QTest::newRow("blank before SPEED is sent")
        << L{" SPEED=100", "A"} << QStringList{"1: SPEED=100"} << 100 << none << "1";

    QTest::newRow("// alone") << L{"//", "A"} << QStringList{"1:A"} << 100 << none << "0";
    QTest::newRow("// Hello") << L{"// Hello", "A"} << QStringList{"1:A"} << 100 << none << "0";
    QTest::newRow("empty line") << L{"", "A"} << QStringList{"1:A"} << 100 << none << "0";
    QTest::newRow("blank before // is sent") << L{" //", "A"} << QStringList{"1: //"} << 100 << none << "1";
    QTest::newRow("single / is sent") << L{"/ x", "A"} << QStringList{"1:/ x"} << 100 << none << "1";
    QTest::newRow("blank line is sent") << L{" ", "A"} << QStringList{"1: "} << 100 << none << "1";

    QTest::newRow("comment and DO go on") << L{"// c", "DO", "A", "B"} << QStringList{"1:A"} << 100 << none << "3";
    QTest::newRow("DO with trailing blank is sent") << L{"DO ", "A"} << QStringList{"1:DO "} << 100 << none << "1";
    QTest::newRow("blank before DO is sent") << L{" DO", "A"} << QStringList{"1: DO"} << 100 << none << "1";
    QTest::newRow("Do is sent") << L{"Do", "A"} << QStringList{"1:Do"} << 100 << none << "1";

    QTest::newRow("REPEAT=0") << L{"REPEAT=0", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("REPEAT=100") << L{"REPEAT=100", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("REPEAT= nothing") << L{"REPEAT=", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("REPEAT=-1") << L{"REPEAT=-1", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("REPEAT=99") << L{"A", "REPEAT=99", "B"} << QStringList{"1:A"} << 100 << none << "1";
    QTest::newRow("DELAY=0") << L{"DELAY=0", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("DELAY=100") << L{"DELAY=100", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("DELAY= nothing") << L{"DELAY=", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("DELAY=5x") << L{"DELAY=5x", "A"} << QStringList{} << 100 << error0 << "0";
    QTest::newRow("DELAY=99 holds") << L{"DELAY=99", "A"} << QStringList{} << 100 << none << "0";

    QTest::newRow("FORMAT= makes its line") << L{"FORMAT=CPU:${OHM_SENSOR:1|.0f} ${WINAMP_STATUS}", "A"}
                                            << QStringList{"1:CPU:? PLAY"} << 100 << none << "1";
    QTest::newRow("FORMAT= with $$ and no placeholder")
        << L{"FORMAT=$$5 a line", "A"} << QStringList{"1:$5 a line"} << 100 << none << "1";
    QTest::newRow("FORMAT= of nothing: an empty line, which the link does not send")
        << L{"FORMAT=", "A"} << QStringList{"1:"} << 100 << none << "1";
    QTest::newRow("FORMAT= in error") << L{"// c", "FORMAT=${NOPE}", "A"} << QStringList{} << 100
                                      << QStringLiteral("ScriptError in Line : 1") << "0";
    QTest::newRow("format= in lower case is sent")
        << L{"format=${NOPE}", "A"} << QStringList{"1:format=${NOPE}"} << 100 << none << "1";
    QTest::newRow("GET_FORMAT: is the board's, a plain line here")
        << L{"GET_FORMAT:${SYS_TIME}", "A"} << QStringList{"1:GET_FORMAT:${SYS_TIME}"} << 100 << none << "1";
    QTest::newRow("error on the eighth line")
        << L{"// 0", "// 1", "", "DO", "// 4", "", "// 6", "DELAY=0", "A"} << QStringList{} << 100
        << QStringLiteral("ScriptError in Line : 7") << "0";

    QTest::newRow("data command done, its own two lines sent")
        << L{DataCommand, "A"} << QStringList{"1:GET_SYS_TIME", "1:Value=11:16:43"} << 100 << none << "1";
    QTest::newRow("data command with bad parameter")
        << L{"// c", BadDataCommand, "A"} << QStringList{} << 100 << QStringLiteral("ScriptError in Line : 1") << "0";
    QTest::newRow("no data command, sent unchanged")
        << L{"GET_OTHER:4", "A"} << QStringList{"1:GET_OTHER:4"} << 100 << none << "1";
    QTest::newRow("8-bit bytes sent unchanged")
        << L{"LCD=\xDF\xA0\x01", "A"} << QStringList{QString::fromLatin1("1:LCD=\xDF\xA0\x01")} << 100 << none << "1";
}

void TestScriptRunner::lineKinds()
{
    QFETCH(QByteArrayList, script);
    QFETCH(QStringList, sent);
    QFETCH(int, interval);
    QFETCH(QString, error);
    QFETCH(QString, pointer);

    RunnerRig rig;
    rig.setLines(script);
    rig.run(1);

    QCOMPARE(rig.sender.stamped, sent);
    QCOMPARE(rig.interval(), interval);
    QCOMPARE(rig.notices.texts(), error.isEmpty() ? QStringList{} : QStringList{error});
    QCOMPARE(rig.pointer(), pointer);
    // A script error stops the script; nothing else does.
    QCOMPARE(rig.runner.running(), error.isEmpty());
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
}

// Many passes over a script: in which pass each line went out.
void TestScriptRunner::passCounts_data()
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

void TestScriptRunner::passCounts()
{
    QFETCH(QByteArrayList, script);
    QFETCH(int, passes);
    QFETCH(QStringList, sent);

    RunnerRig rig;
    rig.setLines(script);
    rig.run(passes);
    QCOMPARE(rig.sender.stamped, sent);
    QCOMPARE(rig.notices.count(), 0);
    QVERIFY(rig.runner.running());
}

void TestScriptRunner::pointer()
{
    RunnerRig rig;
    rig.setLines({"A", "DELAY=2", "B"});
    rig.runner.BtnStartClick();
    QStringList seen;
    for (int k = 0; k < 6; ++k) {
        rig.tick();
        seen << rig.pointer();
    }
    // The pointer stays on the delay line while it holds, and shows 0 after
    // the last line.
    QCOMPARE(seen, (QStringList{"1", "1", "1", "2", "0", "1"}));
}

void TestScriptRunner::pointerBeyondEnd()
{
    // A load while the script runs can leave the pointer past the new end:
    // the pass sets it to 0 and does nothing else.
    RunnerRig rig;
    rig.setLines({"A", "B", "C", "D"});
    rig.run(3);
    QCOMPARE(rig.pointer(), QStringLiteral("3"));
    rig.setLines({"A", "B"});
    rig.sender.stamped.clear();
    rig.tick();
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QVERIFY(rig.sender.stamped.isEmpty());
    rig.tick();
    QCOMPARE(rig.sender.stamped, QStringList{"5:A"});

    // With no lines at all the pointer is not even written.
    rig.runner.BtnStopClick();
    rig.setLines({"A", "B", "C", "D"});
    rig.run(3);
    QCOMPARE(rig.pointer(), QStringLiteral("3"));
    QList<QString> pointerWrites;
    QObject::connect(&rig.runner, &ScriptRunner::lineTextChanged, [&](const QString& text) { pointerWrites << text; });
    rig.setLines({});
    rig.tick();
    QCOMPARE(rig.pointer(), QStringLiteral("3"));
    QVERIFY(pointerWrites.isEmpty());
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
}

void TestScriptRunner::stepIdleDuringPass()
{
    // While a line is sent or its error is shown, the pass holds StepIdle at
    // 0 and the field shows the line's index.
    RunnerRig rig;
    rig.setLines({"// c", "", "DO", "A", "// d", "SPEED=5"});
    QList<int> idleSeen;
    QStringList pointerSeen;
    rig.sender.onSend = [&](const QByteArray&) {
        idleSeen << rig.stepIdle;
        pointerSeen << rig.pointer();
        rig.tick();  // a tick inside the pass does nothing
    };
    rig.notices.whileShown = [&](const NoticeRecorder::Notice&) {
        idleSeen << rig.stepIdle;
        pointerSeen << rig.pointer();
    };
    rig.run(2);
    QCOMPARE(idleSeen, (QList<int>{0, 0}));
    QCOMPARE(pointerSeen, (QStringList{"3", "5"}));
    QCOMPARE(rig.sender.stamped, QStringList{"1:A"});
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
    QCOMPARE(rig.notices.texts(), QStringList{"ScriptError in Line : 5"});
}

void TestScriptRunner::failureStopsAndRestores_data()
{
    QTest::addColumn<bool>("fromDataSource");
    QTest::newRow("line sender fails") << false;
    QTest::newRow("data source fails") << true;
}

void TestScriptRunner::failureStopsAndRestores()
{
    QFETCH(bool, fromDataSource);

    RunnerRig rig;
    StopWatch stops(rig);
    rig.setLines({"X", "DO", DataCommand, "REPEAT=3", "B"});
    rig.run(3);  // into the loop: counters in use
    QCOMPARE(rig.repeat, 2);
    QCOMPARE(rig.loopStart, 1);
    QCOMPARE(rig.pointer(), QStringLiteral("2"));

    const auto fail = [] { throw Failure(QStringLiteral("write failed")); };
    if (fromDataSource)
        rig.sources.onCall = [&](const QString&) { fail(); };
    else
        rig.sender.onSend = [&](const QByteArray&) { fail(); };

    // The pass itself lets the error go on, for the tick's guard to report.
    bool caught = false;
    try {
        rig.runner.Timer_ScriptTimer();
    } catch (const Failure& failure) {
        caught = true;
        QCOMPARE(failure.text(), QStringLiteral("write failed"));
    }
    QVERIFY(caught);
    // Stopped as the stop button does, while the pass still held StepIdle,
    // and StepIdle is 1 again before the error goes on.
    QVERIFY(!rig.runner.running());
    QCOMPARE(stops.stepIdleAtStops, QList<int>{0});
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.loopStart, 0);
    QCOMPARE(rig.repeat, 0);
    QCOMPARE(rig.delay, 0);
    QCOMPARE(rig.interval(), 100);
    // No further pass retries the line.
    rig.sender.onSend = nullptr;
    rig.sources.onCall = nullptr;
    rig.tick(3);
    const QStringList expected = fromDataSource
        ? QStringList{"1:X", "2:GET_SYS_TIME", "2:Value=11:16:43"}
        : QStringList{"1:X", "2:GET_SYS_TIME", "2:Value=11:16:43", "3:GET_SYS_TIME"};
    QCOMPARE(rig.sender.stamped, expected);
}

void TestScriptRunner::stopDuringPassWins_data()
{
    QTest::addColumn<bool>("startAgain");
    QTest::addColumn<bool>("inDataSource");
    QTest::newRow("stop while sending") << false << false;
    QTest::newRow("stop then start while sending") << true << false;
    QTest::newRow("stop then start while a source is asked") << true << true;
}

void TestScriptRunner::stopDuringPassWins()
{
    QFETCH(bool, startAgain);
    QFETCH(bool, inDataSource);

    RunnerRig rig;
    rig.setLines({"A", DataCommand, "C", "D"});
    rig.run(inDataSource ? 1 : 2);
    QCOMPARE(rig.pointer(), inDataSource ? QStringLiteral("1") : QStringLiteral("2"));

    // The nested event: a stop (and perhaps a start) while the line is handled.
    const auto interrupt = [&] {
        rig.runner.BtnStopClick();
        if (startAgain)
            rig.runner.BtnStartClick();
    };
    if (inDataSource)
        rig.sources.onCall = [&](const QString&) { interrupt(); };
    else
        rig.sender.onSend = [&](const QByteArray& line) {
            if (line == "C")
                interrupt();
        };
    rig.sender.sent.clear();
    rig.tick();

    // The line was handled (a data command still sends both its lines), but
    // the pointer keeps the stop's 0.
    QCOMPARE(rig.sender.sent,
             inDataSource ? (QList<QByteArray>{"GET_SYS_TIME", "Value=11:16:43"}) : QList<QByteArray>{"C"});
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.runner.running(), startAgain);
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
    if (startAgain) {
        rig.sender.onSend = nullptr;
        rig.sources.onCall = nullptr;
        rig.tick();
        QCOMPARE(rig.sender.stamped.last(), QStringLiteral("%1:A").arg(rig.ticks));
    }
}

void TestScriptRunner::stopDuringErrorMessage()
{
    // A stop while the message is open: the runner's own stop finds the
    // script stopped and does nothing more.
    RunnerRig rig;
    StopWatch stops(rig);
    rig.setLines({"DELAY=0"});
    rig.notices.whileShown = [&](const NoticeRecorder::Notice&) { rig.runner.BtnStopClick(); };
    rig.run(1);
    QCOMPARE(stops.stepIdleAtStops.size(), 1);
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QVERIFY(!rig.runner.running());
}

void TestScriptRunner::formatErrorTellsWhy()
{
    // The script error of a template names the line, as every script error
    // does, and tells the reason beside it; nothing of the line goes out.
    RunnerRig rig;
    rig.setLines({"A", "FORMAT=${OHM_SENSOR:100}", "B"});
    rig.run(3);
    QCOMPARE(rig.notices.count(), 1);
    const NoticeRecorder::Notice& notice = rig.notices.notices().first();
    QVERIFY(!notice.errorReport);
    QCOMPARE(notice.text, QStringLiteral("ScriptError in Line : 1"));
    QCOMPARE(notice.detail, QStringLiteral("\"${OHM_SENSOR:100}\": the number must lie in 1 to 99"));
    QCOMPARE(rig.sender.sent, QList<QByteArray>{"A"});
    QVERIFY(!rig.runner.running());
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
}

void TestScriptRunner::stopWhileAFormatWaitsWins()
{
    // As for a data command: a stop while a source is asked lets the line go
    // out with every value, and the pointer keeps the stop's 0.
    RunnerRig rig;
    rig.setLines({"FORMAT=${SYS_TIME} ${PING_IP:localhost} ${WINAMP_TITLE}", "B"});
    rig.sources.onCall = [&](const QString& call) {
        if (call.startsWith(QLatin1String("ping")))
            rig.runner.BtnStopClick();
    };
    rig.run(1);
    QCOMPARE(rig.sources.calls, (QStringList{"time", "ping [localhost]", "title"}));
    QCOMPARE(rig.sender.sent, QList<QByteArray>{"11:16:43 53 Thriller"});
    QVERIFY(!rig.runner.running());
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
}

void TestScriptRunner::countersSurviveWrap()
{
    // The loop start and its count live on across the end of the script.
    RunnerRig rig;
    rig.setLines({"REPEAT=3", "DO", "A"});
    rig.run(3);
    // REPEAT with no DO before it jumped to line 0 and went on with line 1;
    // after the wrap its next arrival jumps to the DO that the first lap saw.
    QCOMPARE(rig.sender.stamped, QStringList{"2:A"});
    QCOMPARE(rig.repeat, 1);
    QCOMPARE(rig.loopStart, 1);
    QCOMPARE(rig.pointer(), QStringLiteral("2"));
    rig.tick(3);
    QCOMPARE(rig.sender.stamped, (QStringList{"2:A", "4:A", "6:A"}));
    QCOMPARE(rig.repeat, 0);
}

void TestScriptRunner::resetCountersDuringLoop()
{
    // The monitor reset zeroes the counters of a running loop: its next
    // REPEAT counts afresh and goes back to line 1.
    RunnerRig rig;
    rig.setLines({"X", "DO", "A", "REPEAT=3", "B"});
    rig.run(3);  // X; DO A; REPEAT (jump to DO)
    QCOMPARE(rig.loopStart, 1);
    rig.tick();  // A
    rig.delay = rig.repeat = rig.loopStart = 0;
    rig.tick();  // REPEAT=3 afresh: counter 2, jump to line 0
    QCOMPARE(rig.repeat, 2);
    QCOMPARE(rig.pointer(), QStringLiteral("1"));
    rig.tick();
    QCOMPARE(rig.sender.stamped.last(), QStringLiteral("6:A"));
}

void TestScriptRunner::exampleScript()
{
    // The example with every source answering: the page lines come in passes
    // 2, 194 and 346, and each cycle of 558 passes repeats the first.
    RunnerRig rig;
    rig.sources.sensorCount = 20;
    QCOMPARE(rig.runner.scriptText(), exampleScriptText());
    QCOMPARE(scriptLinesOf(exampleScriptText().toLatin1()).size(), 45);
    rig.runner.BtnStartClick();

    constexpr int Cycle = 558;
    rig.tick(Cycle);
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.delay, 0);
    QCOMPARE(rig.repeat, 0);
    const QStringList firstCycle = rig.sender.stamped;
    rig.tick(Cycle + 2);

    QStringList pages;
    for (const QString& entry : rig.sender.stamped) {
        if (entry.contains(QLatin1String(":PAGE=")))
            pages << entry;
    }
    QCOMPARE(
        pages,
        (QStringList{"2:PAGE=1", "194:PAGE=2", "346:PAGE=3", "560:PAGE=1", "752:PAGE=2", "904:PAGE=3", "1118:PAGE=1"}));

    // Per cycle: three page lines, and each value command's two lines:
    // 20 x date and time, 20 x three sensors, 20 x title, length and position.
    QCOMPARE(firstCycle.size(), 3 + 2 * (20 * 2 + 20 * 3 + 20 * 3));
    QCOMPARE(firstCycle.first(), QStringLiteral("2:PAGE=1"));
    QCOMPARE(firstCycle.mid(1, 4),
             (QStringList{"14:GET_SYS_DATE", "14:Value=21.12.2015", "15:GET_SYS_TIME", "15:Value=11:16:43"}));
    QCOMPARE(firstCycle.mid(firstCycle.size() - 2), (QStringList{"550:GET_WINAMP_TIME", "550:Value=0.23"}));
    QVERIFY(firstCycle.contains(QStringLiteral("206:Value=31.70")));
    // The second cycle repeats the first exactly, one cycle later.
    for (qsizetype k = 0; k < firstCycle.size(); ++k) {
        const QString& entry = firstCycle.at(k);
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        const QString shifted = QString::number(entry.left(colon).toInt() + Cycle) + entry.mid(colon);
        QCOMPARE(rig.sender.stamped.at(firstCycle.size() + k), shifted);
    }
    QCOMPARE(rig.interval(), 100);
    QCOMPARE(rig.notices.count(), 0);
}

void TestScriptRunner::startAndStop()
{
    RunnerRig rig;
    QVERIFY(!rig.runner.running());
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QList<bool> runningSeen;
    QObject::connect(&rig.runner, &ScriptRunner::runningChanged, [&](bool running) { runningSeen << running; });

    rig.setScript("SPEED=500\nDO\nA\nDELAY=3\nREPEAT=2\n");
    rig.runner.BtnStartClick();
    QVERIFY(rig.runner.running());
    // The start changes neither pointer nor interval.
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.interval(), 100);

    rig.tick();
    QCOMPARE(rig.interval(), 500);
    QCOMPARE(rig.pointer(), QStringLiteral("1"));
    rig.tick(3);  // DO A; DELAY=3; hold
    QCOMPARE(rig.sender.sent, QList<QByteArray>{"A"});
    QCOMPARE(rig.pointer(), QStringLiteral("3"));
    QCOMPARE(rig.delay, 2);
    QCOMPARE(rig.loopStart, 1);
    rig.repeat = 5;

    rig.runner.BtnStopClick();
    QVERIFY(!rig.runner.running());
    QCOMPARE(runningSeen, (QList<bool>{true, false}));
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.delay, 0);
    QCOMPARE(rig.repeat, 0);
    QCOMPARE(rig.loopStart, 0);
    QCOMPARE(rig.interval(), 100);
    QCOMPARE(rig.stepIdle, std::uint8_t(1));

    // The next run begins at line 0.
    rig.runner.BtnStartClick();
    rig.tick();
    QCOMPARE(rig.interval(), 500);
    QCOMPARE(rig.pointer(), QStringLiteral("1"));
}

void TestScriptRunner::ticksWhileStoppedOrInPass()
{
    RunnerRig rig;
    rig.setScript("A\nB\n");
    rig.tick(3);
    QVERIFY(rig.sender.sent.isEmpty());
    QCOMPARE(rig.pointer(), QStringLiteral("0"));

    rig.runner.BtnStartClick();
    rig.stepIdle = 0;  // as if a pass were under way
    rig.tick();
    QVERIFY(rig.sender.sent.isEmpty());
    rig.stepIdle = 1;
    rig.tick(3);
    QCOMPARE(rig.sender.sent, (QList<QByteArray>{"A", "B", "A"}));
    QCOMPARE(rig.pointer(), QStringLiteral("1"));
}

void TestScriptRunner::repeatedStartAndStop()
{
    RunnerRig rig;
    rig.setScript("A\nB\nC\n");
    rig.runner.BtnStartClick();
    rig.tick(2);
    rig.runner.BtnStartClick();  // ignored: the run goes on where it stands
    QCOMPARE(rig.pointer(), QStringLiteral("2"));
    rig.runner.BtnStopClick();
    rig.timer.setInterval(300);
    rig.runner.BtnStopClick();  // ignored: the interval stays as it is
    QCOMPARE(rig.interval(), 300);
}

void TestScriptRunner::cyclicRead()
{
    RunnerRig rig;
    bool on = true;
    bool enabled = true;
    rig.runner.setCyclicRead({[&] { return on; }, [&](bool e) { enabled = e; }});

    rig.runner.BtnStartClick();
    QVERIFY(!rig.runner.running());
    QVERIFY(enabled);

    on = false;
    rig.runner.BtnStartClick();
    QVERIFY(rig.runner.running());
    QVERIFY(!enabled);

    rig.runner.BtnStopClick();
    QVERIFY(enabled);
}

void TestScriptRunner::scriptErrorMessage()
{
    RunnerRig rig;
    NoticeRecorder& catcher = rig.notices;
    rig.setScript("A\nB\nSPEED=9\nC\n");
    int passesStarted = 0;
    bool idleWhileOpen = true;
    catcher.whileShown = [&](const NoticeRecorder::Notice&) {
        idleWhileOpen = rig.stepIdle == 1;
        const QList<QByteArray> before = rig.sender.sent;
        rig.tick();  // ticks keep coming while the box is open
        passesStarted += rig.sender.sent != before;
    };
    rig.runner.BtnStartClick();
    rig.tick(3);

    QCOMPARE(catcher.count(), 1);
    QCOMPARE(catcher.messages(), 1);
    QCOMPARE(catcher.texts(), QStringList{"ScriptError in Line : 2"});
    QVERIFY(!idleWhileOpen);
    QCOMPARE(passesStarted, 0);
    QCOMPARE(rig.sender.sent, (QList<QByteArray>{"A", "B"}));
    QVERIFY(!rig.runner.running());
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
}

void TestScriptRunner::failureStopsBeforeReport()
{
    RunnerRig rig;
    NoticeRecorder& catcher = rig.notices;
    rig.setScript("A\nB\n");
    rig.sender.onSend = [](const QByteArray& line) {
        if (line == "B")
            throw Failure(QStringLiteral("Write error on /dev/ttyACM0"));
    };
    bool runningWhileOpen = true;
    int idleWhileOpen = -1;
    int reportsSeen = 0;
    catcher.whileShown = [&](const NoticeRecorder::Notice&) {
        if (++reportsSeen > 1)
            return;
        runningWhileOpen = rig.runner.running();
        idleWhileOpen = rig.stepIdle;
        rig.tick();  // no pass retries the line behind the report
    };
    rig.runner.BtnStartClick();
    rig.tick(2);

    QCOMPARE(catcher.errorReports(), 1);
    QCOMPARE(catcher.texts(), QStringList{"Write error on /dev/ttyACM0."});
    QVERIFY(!runningWhileOpen);
    QCOMPARE(idleWhileOpen, 1);
    QCOMPARE(rig.sender.sent, (QList<QByteArray>{"A", "B"}));
    QCOMPARE(rig.pointer(), QStringLiteral("0"));

    rig.sender.onSend = nullptr;
    rig.runner.BtnStartClick();
    rig.tick();
    QCOMPARE(rig.sender.sent.last(), QByteArray("A"));
}

void TestScriptRunner::stopClickDuringPassWins_data()
{
    QTest::addColumn<bool>("startAgain");
    QTest::newRow("stop") << false;
    QTest::newRow("stop, then start") << true;
}

void TestScriptRunner::stopClickDuringPassWins()
{
    QFETCH(bool, startAgain);
    RunnerRig rig;
    rig.setScript("A\nSPEED=200\nB\nC\n");
    rig.sender.onSend = [&](const QByteArray& line) {
        if (line != "B")
            return;
        // Clicks handled while the line is on its way.
        rig.runner.BtnStopClick();
        if (startAgain)
            rig.runner.BtnStartClick();
    };
    rig.runner.BtnStartClick();
    rig.tick(3);

    QCOMPARE(rig.sender.sent, (QList<QByteArray>{"A", "B"}));
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.runner.running(), startAgain);
    QCOMPARE(rig.interval(), 100);
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
    rig.tick();
    QCOMPARE(rig.sender.sent.size(), startAgain ? 3 : 2);
}

void TestScriptRunner::bytesReachSendLine()
{
    RunnerRig rig;
    rig.setScript("LCD=\xDF\xA0\xB0"
                  "C\n");
    rig.runner.BtnStartClick();
    rig.tick();
    QCOMPARE(rig.sender.sent,
             QList<QByteArray>{"LCD=\xDF\xA0\xB0"
                               "C"});
}

void TestScriptRunner::textReplacedWhileRunning()
{
    // A load that completes during a run: the runner carries on with the
    // new text, from line 0 when the pointer lies beyond its end.
    RunnerRig rig;
    rig.setScript("A\nB\nC\nD\n");
    rig.runner.BtnStartClick();
    rig.tick(3);
    QCOMPARE(rig.pointer(), QStringLiteral("3"));
    rig.setScript("X\nY");
    rig.tick();
    QCOMPARE(rig.pointer(), QStringLiteral("0"));
    QCOMPARE(rig.sender.sent.size(), 3);
    rig.tick(2);
    QCOMPARE(rig.sender.sent.mid(3), (QList<QByteArray>{"X", "Y"}));
}

void TestScriptRunner::textReplacedUnderAHoldingDelay_data()
{
    QTest::addColumn<QByteArray>("newText");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("pointer");

    // The delay counter stays as the held line left it; the line now at the
    // pointer is handled under it.
    QTest::newRow("a comment where the delay was: on to the next line")
        << QByteArray("A\n// c\nB\n") << QList<QByteArray>{"B"} << "2";
    QTest::newRow("a DO where the delay was: on to the next line")
        << QByteArray("A\nDO\nB\n") << QList<QByteArray>{"B"} << "2";
    QTest::newRow("only comments after it: the pass ends at the end")
        << QByteArray("A\n// c\n// d\n") << QList<QByteArray>{} << "0";
    QTest::newRow("a line that acts holds under the counter")
        << QByteArray("A\nC\nB\n") << QList<QByteArray>{"C"} << "1";
}

void TestScriptRunner::textReplacedUnderAHoldingDelay()
{
    // A load (or a reload of the service) while a delay holds its line: every
    // pass still ends, and a line that does nothing never holds it.
    QFETCH(QByteArray, newText);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, pointer);

    RunnerRig rig;
    rig.setScript("A\nDELAY=5\nB\n");
    rig.run(3);
    QCOMPARE(rig.pointer(), QStringLiteral("1"));
    QCOMPARE(rig.delay, 4);
    rig.setScript(newText);
    rig.sender.sent.clear();
    rig.tick();
    QCOMPARE(rig.sender.sent, sent);
    QCOMPARE(rig.pointer(), pointer);
    QCOMPARE(rig.stepIdle, std::uint8_t(1));
}

void TestScriptRunner::longRunsOfComments()
{
    // Lines that do nothing cost a pass nothing, and change nothing of what
    // it does: the same lines go out, in the same passes, with a hundred
    // thousand comments and empty lines around them.
    QByteArray comments;
    for (int k = 0; k < 50'000; ++k)
        comments += "// comment\n\n";
    RunnerRig plain;
    plain.setScript("SPEED=10\nDO\nA\nREPEAT=2\nB\n");
    RunnerRig padded;
    padded.setScript(comments + "SPEED=10\n" + comments + "DO\n" + comments + "A\n" + comments + "REPEAT=2\n" +
                     comments + "B\n" + comments);
    plain.run(12);
    padded.run(12);
    QCOMPARE(plain.sender.stamped, (QStringList{"2:A", "4:A", "6:B", "8:A", "10:A", "12:B"}));
    // The padded script takes a pass more a cycle: the one that walks from
    // B over the trailing comments to the end.
    QCOMPARE(padded.sender.stamped, (QStringList{"2:A", "4:A", "6:B", "9:A", "11:A"}));
    QCOMPARE(padded.interval(), 10);
    QCOMPARE(padded.runner.lines().count(), 6 * 100'000 + 5);
    QCOMPARE(padded.runner.lines().workingLineCount(), 5);
}

void TestScriptRunner::dataCommands()
{
    // Flow lines never reach the data commands; the rest do, and what is not
    // a data command is sent as it stands.
    RunnerRig rig;
    NoticeRecorder& catcher = rig.notices;
    rig.setScript("// c\nDO\nGET_SYS_TIME\nPAGE=1\nDELAY=1\nGET_OHM_SENSOR:0\n");
    rig.runner.BtnStartClick();
    rig.tick(5);
    QCOMPARE(rig.sources.calls, QStringList{"time"});
    QCOMPARE(rig.sender.sent, (QList<QByteArray>{"GET_SYS_TIME", "Value=11:16:43", "PAGE=1"}));
    QCOMPARE(catcher.texts(), QStringList{"ScriptError in Line : 5"});
    QVERIFY(!rig.runner.running());
}

QTEST_GUILESS_MAIN(TestScriptRunner)
#include "tst_scriptrunner.moc"
