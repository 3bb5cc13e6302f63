/*
 * Runs a table of request lines through RequestHandler, one row per test. Qt Test calls
 * requests_data() once to fill the table, then requests() once for each row with new fakes, so no
 * row sees another's state. The fake sources and the run control write into one shared list, so a
 * single comparison covers both what was asked and in which order. An empty list in a row means
 * the request had to be answered without touching either of them.
 */
#include "base/ScriptControl.h"
#include "link/RequestHandler.h"
#include "tests/fixtures/base/FakeValueSources.h"
#include "tests/fixtures/base/RecordingLineSender.h"

#include <QTest>

namespace {

// The run control as the request handler sees it: the lamp, and the clicks
// written into the sources' record so that they stand in order with the rest.
class ScriptSwitch : public ScriptControl {
public:
    // The list is kept by reference, so its owner must outlive this object.
    explicit ScriptSwitch(QStringList& log) : log_(log) { }
    // Set by the test alone: a click is recorded but does not change what running() returns.
    bool lamp = false;
    bool running() const override { return lamp; }
    void BtnStartClick() override { log_ << QStringLiteral("start click"); }
    void BtnStopClick() override { log_ << QStringLiteral("stop click"); }

private:
    QStringList& log_;
};

}

// Each request's answer and what it asked of the sources and the script. The
// parameters' ranges are the command table's (tst_commands).
class TestRequestHandler : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
};

void TestRequestHandler::requests_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("sensorCount");
    QTest::addColumn<int>("monitorIdle");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<QStringList>("calls");

    using A = QList<QByteArray>;
    using C = QStringList;
    auto row = [](const char* name, const char* line, bool running, const A& answers, const C& calls, int sensors = 0,
                  int idle = 1) {
        // The values must be streamed in the order and with the exact types of the addColumn
        // calls, which is not the order of the lambda's own parameters.
        QTest::newRow(name) << QByteArray(line) << running << sensors << idle << answers << calls;
    };

    // The click is passed on whatever the lamp shows; the handler does not filter a redundant
    // start or stop.
    row("stop while stopped", "SCRIPT_STOP", false, {"ACK"}, {"stop click"});
    row("stop while running", "SCRIPT_STOP", true, {"ACK"}, {"stop click"});
    row("start while stopped", "SCRIPT_START", false, {"ACK"}, {"start click"});
    row("start while running", "SCRIPT_START", true, {"ACK"}, {"start click"});
    row("date", "GET_SYS_DATE", false, {"Value=21.12.2015"}, {"date"});
    row("time", "GET_SYS_TIME", false, {"Value=11:16:43"}, {"time"});
    row("date while running", "GET_SYS_DATE", true, {"NACK"}, {});
    row("ping", "PING_IP:www.wikipedia.org", false, {"Value=53"}, {"ping [www.wikipedia.org]"});
    // The brackets in the record make visible that the parameter's blanks arrive untrimmed.
    row("ping keeps blanks", "PING_IP: localhost ", false, {"Value=53"}, {"ping [ localhost ]"});
    row("ping while running", "PING_IP:localhost", true, {"NACK"}, {});
    row("sensor loaded", "GET_OHM_SENSOR:5", false, {"Value=31.70"}, {"sensor 5"}, 8);
    // Sensor 5 of 3 loaded is a valid request without a value: the answer is a question mark, not
    // NACK, and no sensor is read.
    row("sensor beyond the loaded", "GET_OHM_SENSOR:5", false, {"Value=?"}, {}, 3);
    row("sensor before any check", "GET_OHM_SENSOR:1", false, {"Value=?"}, {}, 0);
    row("sensor during a query", "GET_OHM_SENSOR:1", false, {"Value=?"}, {}, 8, 0);
    // Eight sensors are loaded and the monitor is idle, so only the parameter 0 can cause this
    // NACK.
    row("an invalid parameter gets NACK, asks nothing", "GET_OHM_SENSOR:0", false, {"NACK"}, {}, 8);
    row("title", "GET_WINAMP_TITLE", false, {"Value=Thriller"}, {"title"});
    row("status", "GET_WINAMP_STATUS", false, {"Value=PLAY"}, {"status"});
    row("position", "GET_WINAMP_TIME", false, {"Value=0.23"}, {"position"});
    row("length", "GET_WINAMP_LEN", false, {"Value=5.31"}, {"length"});
    row("title while running", "GET_WINAMP_TITLE", true, {"NACK"}, {});
    row("volume", "SET_WINAMP_VOL=255", false, {"ACK"}, {"volume 255"});
    row("volume letters set 0", "SET_WINAMP_VOL=loud", false, {"ACK"}, {"volume 0"});
    row("volume while running", "SET_WINAMP_VOL=10", true, {"NACK"}, {});
    row("play", "WINAMP_PLAY", false, {"ACK"}, {"play"});
    row("stop player", "WINAMP_STOP", false, {"ACK"}, {"stop"});
    row("pause", "WINAMP_PAUSE", false, {"ACK"}, {"pause"});
    row("next", "WINAMP_NEXT", false, {"ACK"}, {"next"});
    row("previous", "WINAMP_PREV", false, {"ACK"}, {"previous"});
    row("play while running", "WINAMP_PLAY", true, {"NACK"}, {});
    // The sensor's 31.70 under >4.0f is rounded to 32 and right-aligned to four characters, hence
    // two blanks after the C.
    row("a line of the board's layout", "GET_FORMAT:C${OHM_SENSOR:5|>4.0f} ${WINAMP_STATUS}", false,
        {"Value=C  32 PLAY"}, {"sensor 5", "status"}, 8);
    row("a layout of text alone", "GET_FORMAT:$$ and }", false, {"Value=$ and }"}, {});
    // The first placeholder is valid, yet no time is asked for: the whole layout is checked before
    // any source is used.
    row("a bad layout gets NACK, asks nothing", "GET_FORMAT:${SYS_TIME}${NOPE}", false, {"NACK"}, {});
    row("a layout with a bad format", "GET_FORMAT:${SYS_TIME|#}", false, {"NACK"}, {});
    row("a layout alone", "GET_FORMAT:", false, {"NACK"}, {});
    row("a layout while running", "GET_FORMAT:${SYS_TIME}", true, {"NACK"}, {});
    row("the script's FORMAT= is no request", "FORMAT=${SYS_TIME}", false, {"NACK"}, {});
    // An empty answer list means that nothing at all is sent back, unlike the NACK for an unknown
    // line.
    row("ack", "ACK", false, {}, {});
    row("nack while running", "NACK", true, {}, {});
    row("ack lower case", "ack", false, {"NACK"}, {});
    row("nack with a blank", "NACK ", false, {"NACK"}, {});
    row("date with a blank", "GET_SYS_DATE ", false, {"NACK"}, {});
    row("stop in mixed case", "Script_Stop", false, {"NACK"}, {});
    row("unknown", "HELLO", false, {"NACK"}, {});
}

void TestRequestHandler::requests()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, running);
    QFETCH(int, sensorCount);
    QFETCH(int, monitorIdle);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QStringList, calls);

    // Declared before the switch, which holds a reference to its list of calls.
    FakeValueSources sources;
    sources.sensorCount = sensorCount;
    sources.monitorIdle = std::uint8_t(monitorIdle);
    ScriptSwitch script(sources.calls);
    script.lamp = running;
    RecordingLineSender sender;
    RequestHandler handler(sources, script, sender);
    // The results are compared straight after this call, so the answer must be sent before it
    // returns.
    handler.HandleRequest(line);
    QCOMPARE(sender.sent, answers);
    QCOMPARE(sources.calls, calls);
}

// No application object is created, so nothing exercised here may depend on a running event loop.
QTEST_APPLESS_MAIN(TestRequestHandler)
#include "tst_requesthandler.moc"
