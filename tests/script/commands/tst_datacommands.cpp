/*
 * Runs single script lines through DataCommands against fake value sources and a recording sender,
 * then compares the result and the list of events. Sources and sender write into one shared list,
 * so a row fixes the order of fetching and sending as well as the text sent. commands_data()
 * supplies the rows for commands(); the format test does the same by hand for one parsed template.
 */
#include "base/LineTemplate.h"
#include "script/commands/DataCommands.h"
#include "tests/fixtures/base/FakeValueSources.h"
#include "tests/fixtures/base/RecordingLineSender.h"

#include <QTest>

// Lets the enum travel through a QTest data column and be fetched again with QFETCH.
Q_DECLARE_METATYPE(DataCommandResult)

// What each data command asks of the sources and sends, in one order, so that
// a test sees that a value is fetched before its two lines go out. The
// parameters' ranges are the command table's (tst_commands).
class TestDataCommands : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void formatSendsOneLineOnceItsValuesAreKnown();
};

void TestDataCommands::commands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("sensorCount");
    QTest::addColumn<int>("monitorIdle");
    QTest::addColumn<DataCommandResult>("result");
    QTest::addColumn<QStringList>("events");

    using R = DataCommandResult;
    // The defaults stand for no sensors loaded and an idle monitor, so a row names these two only
    // where the outcome depends on them.
    auto row = [](const char* name, const char* line, R result, const QStringList& events, int sensors = 0,
                  int idle = 1) { QTest::newRow(name) << QByteArray(line) << sensors << idle << result << events; };

    row("date", "GET_SYS_DATE", R::Done, {"date", "sent GET_SYS_DATE", "sent Value=21.12.2015"});
    row("time", "GET_SYS_TIME", R::Done, {"time", "sent GET_SYS_TIME", "sent Value=11:16:43"});
    row("date with a blank is a plain line", "GET_SYS_DATE ", R::NotMine, {});
    row("date in lower case", "get_sys_date", R::NotMine, {});
    row("ping", "PING_IP:www.wikipedia.org", R::Done,
        {"ping [www.wikipedia.org]", "sent PING_IP:www.wikipedia.org", "sent Value=53"});
    row("ping host taken as written", "PING_IP: a b", R::Done, {"ping [ a b]", "sent PING_IP: a b", "sent Value=53"});
    row("sensor", "GET_OHM_SENSOR:4", R::Done, {"sensor 4", "sent GET_OHM_SENSOR:4", "sent Value=31.70"}, 20);
    // Number 5 with 3 sensors loaded: no sensor is read, yet the line still goes out, followed by
    // "?" in place of a value, and the command counts as done.
    row("sensor beyond the loaded", "GET_OHM_SENSOR:5", R::Done, {"sent GET_OHM_SENSOR:5", "sent Value=?"}, 3);
    row("sensor before a check", "GET_OHM_SENSOR:5", R::Done, {"sent GET_OHM_SENSOR:5", "sent Value=?"}, 0);
    // 20 sensors would cover number 5, but the monitor is not idle, so the answer is "?" again and
    // no sensor is read.
    row("sensor during a query", "GET_OHM_SENSOR:5", R::Done, {"sent GET_OHM_SENSOR:5", "sent Value=?"}, 20, 0);
    row("an invalid parameter sends nothing, asks nothing", "GET_OHM_SENSOR:0", R::InvalidParameter, {}, 20);
    row("title", "GET_WINAMP_TITLE", R::Done, {"title", "sent GET_WINAMP_TITLE", "sent Value=Thriller"});
    row("status", "GET_WINAMP_STATUS", R::Done, {"status", "sent GET_WINAMP_STATUS", "sent Value=PLAY"});
    row("position", "GET_WINAMP_TIME", R::Done, {"position", "sent GET_WINAMP_TIME", "sent Value=0.23"});
    row("length", "GET_WINAMP_LEN", R::Done, {"length", "sent GET_WINAMP_LEN", "sent Value=5.31"});
    // The player's orders reach the sources and send nothing, unlike the GET_ commands, which send
    // their own line before the value.
    row("volume", "SET_WINAMP_VOL=255", R::Done, {"volume 255"});
    row("volume word counts as 0", "SET_WINAMP_VOL=loud", R::Done, {"volume 0"});
    row("play", "WINAMP_PLAY", R::Done, {"play"});
    row("stop", "WINAMP_STOP", R::Done, {"stop"});
    row("pause", "WINAMP_PAUSE", R::Done, {"pause"});
    row("next", "WINAMP_NEXT", R::Done, {"next"});
    row("previous", "WINAMP_PREV", R::Done, {"previous"});
    row("the board's orders are plain lines", "SCRIPT_STOP", R::NotMine, {});
    row("ACK is a plain line", "ACK", R::NotMine, {});
    row("plain line", "PAGE=1", R::NotMine, {});
}

void TestDataCommands::commands()
{
    QFETCH(QByteArray, line);
    QFETCH(int, sensorCount);
    QFETCH(int, monitorIdle);
    QFETCH(DataCommandResult, result);
    QFETCH(QStringList, events);

    FakeValueSources sources;
    sources.sensorCount = sensorCount;
    sources.monitorIdle = std::uint8_t(monitorIdle);
    RecordingLineSender sender;
    sender.log = &sources.calls;
    DataCommands commands(sources, sender);
    QCOMPARE(commands.RunDataCommand(line), result);
    QCOMPARE(sources.calls, events);
}

void TestDataCommands::formatSendsOneLineOnceItsValuesAreKnown()
{
    FakeValueSources sources;
    sources.sensorCount = 8;
    RecordingLineSender sender;
    sender.log = &sources.calls;
    DataCommands commands(sources, sender);
    const auto parsed = LineTemplate::parse("${SYS_DATE};${OHM_SENSOR:2|.1f};${WINAMP_TITLE|json}");
    QCOMPARE(commands.RunFormat(std::get<LineTemplate>(parsed)), DataCommandResult::Done);
    // Values are fetched in the order they stand in the template, and one line follows without an
    // echo of the command. ".1f" turns 31.70 into 31.7, and "json" puts the title in quotes.
    QCOMPARE(sources.calls, (QStringList{"date", "sensor 2", "title", "sent 21.12.2015;31.7;\"Thriller\""}));
}

QTEST_APPLESS_MAIN(TestDataCommands)
#include "tst_datacommands.moc"
