#include "base/ValueSources.h"
#include "script/commands/DataCommands.h"

#include <QTest>

namespace {

// Records every source call and every line sent, in one order, so that a test
// sees that a value is fetched before its two lines go out.
class Recorder : public ValueSources {
public:
    std::uint8_t monitorIdle = 1;
    std::int32_t sensorCount = 0;
    QStringList events;

    QByteArray GetSystemValue(std::int32_t kind, const QByteArray& host) override
    {
        events << QStringLiteral("system %1 [%2]").arg(kind).arg(QString::fromLatin1(host));
        static const QByteArray values[] = {"01.03.2016", "9:05:07", "timeout"};
        return values[kind];
    }
    std::uint8_t MonitorIdle() const override { return monitorIdle; }
    std::int32_t SensorCount() const override { return sensorCount; }
    QByteArray ReadSensorValue(std::int32_t n) override
    {
        events << QStringLiteral("sensor %1").arg(n);
        return "1,234.50";
    }
    QByteArray GetPlayerValue(std::int32_t kind) override
    {
        events << QStringLiteral("player %1").arg(kind);
        static const QByteArray values[] = {"Thriller", "PLAY", "0.23", "5.31"};
        return values[kind];
    }
    void ControlPlayer(std::int32_t kind, std::int32_t value) override
    {
        events << QStringLiteral("control %1 %2").arg(kind).arg(value);
    }
};

}

Q_DECLARE_METATYPE(DataCommandResult)

class TestDataCommands : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
};

void TestDataCommands::commands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("sensorCount");
    QTest::addColumn<int>("monitorIdle");
    QTest::addColumn<DataCommandResult>("result");
    QTest::addColumn<QStringList>("events");

    using R = DataCommandResult;
    auto row = [](const char* name, const char* line, R result, QStringList events, int sensors = 0, int idle = 1) {
        QTest::newRow(name) << QByteArray(line) << sensors << idle << result << events;
    };

    row("date", "GET_SYS_DATE", R::Done, {"system 0 []", "sent GET_SYS_DATE", "sent Value=01.03.2016"});
    row("time", "GET_SYS_TIME", R::Done, {"system 1 []", "sent GET_SYS_TIME", "sent Value=9:05:07"});
    row("date with a blank is a plain line", "GET_SYS_DATE ", R::NotMine, {});
    row("date in lower case", "get_sys_date", R::NotMine, {});
    row("ping", "PING_IP:www.wikipedia.org", R::Done,
        {"system 2 [www.wikipedia.org]", "sent PING_IP:www.wikipedia.org", "sent Value=timeout"});
    row("ping host taken as written", "PING_IP: a b", R::Done,
        {"system 2 [ a b]", "sent PING_IP: a b", "sent Value=timeout"});
    row("ping alone", "PING_IP:", R::InvalidParameter, {});
    row("sensor 1", "GET_OHM_SENSOR:1", R::Done, {"sensor 1", "sent GET_OHM_SENSOR:1", "sent Value=1,234.50"}, 20);
    row("sensor 99", "GET_OHM_SENSOR:99", R::Done, {"sensor 99", "sent GET_OHM_SENSOR:99", "sent Value=1,234.50"}, 99);
    row("sensor beyond the loaded", "GET_OHM_SENSOR:5", R::Done, {"sent GET_OHM_SENSOR:5", "sent Value=?"}, 3);
    row("sensor before a check", "GET_OHM_SENSOR:5", R::Done, {"sent GET_OHM_SENSOR:5", "sent Value=?"}, 0);
    row("sensor during a query", "GET_OHM_SENSOR:5", R::Done, {"sent GET_OHM_SENSOR:5", "sent Value=?"}, 20, 0);
    row("sensor 0", "GET_OHM_SENSOR:0", R::InvalidParameter, {}, 20);
    row("sensor 100", "GET_OHM_SENSOR:100", R::InvalidParameter, {}, 99);
    row("sensor alone", "GET_OHM_SENSOR:", R::InvalidParameter, {}, 20);
    row("sensor word", "GET_OHM_SENSOR:cpu", R::InvalidParameter, {}, 20);
    row("sensor trailing blank", "GET_OHM_SENSOR:4 ", R::InvalidParameter, {}, 20);
    row("title", "GET_WINAMP_TITLE", R::Done, {"player 0", "sent GET_WINAMP_TITLE", "sent Value=Thriller"});
    row("status", "GET_WINAMP_STATUS", R::Done, {"player 1", "sent GET_WINAMP_STATUS", "sent Value=PLAY"});
    row("position", "GET_WINAMP_TIME", R::Done, {"player 2", "sent GET_WINAMP_TIME", "sent Value=0.23"});
    row("length", "GET_WINAMP_LEN", R::Done, {"player 3", "sent GET_WINAMP_LEN", "sent Value=5.31"});
    row("volume 0", "SET_WINAMP_VOL=0", R::Done, {"control 0 0"});
    row("volume 255", "SET_WINAMP_VOL=255", R::Done, {"control 0 255"});
    row("volume word counts as 0", "SET_WINAMP_VOL=loud", R::Done, {"control 0 0"});
    row("volume 256", "SET_WINAMP_VOL=256", R::InvalidParameter, {});
    row("volume -1", "SET_WINAMP_VOL=-1", R::InvalidParameter, {});
    row("volume alone", "SET_WINAMP_VOL=", R::InvalidParameter, {});
    row("play", "WINAMP_PLAY", R::Done, {"control 1 0"});
    row("stop", "WINAMP_STOP", R::Done, {"control 2 0"});
    row("pause", "WINAMP_PAUSE", R::Done, {"control 3 0"});
    row("next", "WINAMP_NEXT", R::Done, {"control 4 0"});
    row("previous", "WINAMP_PREV", R::Done, {"control 5 0"});
    row("plain line", "PAGE=1", R::NotMine, {});
}

void TestDataCommands::commands()
{
    QFETCH(QByteArray, line);
    QFETCH(int, sensorCount);
    QFETCH(int, monitorIdle);
    QFETCH(DataCommandResult, result);
    QFETCH(QStringList, events);

    Recorder recorder;
    recorder.sensorCount = sensorCount;
    recorder.monitorIdle = std::uint8_t(monitorIdle);
    DataCommands commands(recorder, [&](const QByteArray& text) {
        recorder.events << QStringLiteral("sent ") + QString::fromLatin1(text);
    });
    QCOMPARE(commands.RunDataCommand(line), result);
    QCOMPARE(recorder.events, events);
}

QTEST_APPLESS_MAIN(TestDataCommands)
#include "tst_datacommands.moc"
