#include "base/ValueSources.h"
#include "link/RequestHandler.h"

#include <QTest>

namespace {

// Records what the handler asked of its owner and of the sources, in order.
class Recorder : public RequestHandler::Host, public ValueSources {
public:
    bool running = false;
    std::uint8_t monitorIdle = 1;
    std::int32_t sensorCount = 0;
    QList<QByteArray> sent;
    QStringList calls;

    bool scriptRunning() const override { return running; }
    void BtnStartClick() override { calls << QStringLiteral("start"); }
    void BtnStopClick() override { calls << QStringLiteral("stop"); }
    void SendLine(const QByteArray& text) override { sent << text; }

    QByteArray GetSystemValue(std::int32_t kind, const QByteArray& host) override
    {
        calls << QStringLiteral("system %1 [%2]").arg(kind).arg(QString::fromLatin1(host));
        static const QByteArray values[] = {"21.12.2015", "11:16:43", "53"};
        return kind >= 0 && kind < 3 ? values[kind] : QByteArray("?");
    }
    std::uint8_t MonitorIdle() const override { return monitorIdle; }
    std::int32_t SensorCount() const override { return sensorCount; }
    QByteArray ReadSensorValue(std::int32_t n) override
    {
        calls << QStringLiteral("sensor %1").arg(n);
        return "31.70";
    }
    QByteArray GetPlayerValue(std::int32_t kind) override
    {
        calls << QStringLiteral("player %1").arg(kind);
        return kind == 1 ? "PLAY" : "?";
    }
    void ControlPlayer(std::int32_t kind, std::int32_t value) override
    {
        calls << QStringLiteral("control %1 %2").arg(kind).arg(value);
    }
};

}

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
    auto row = [](const char* name, const char* line, bool running, A answers, C calls, int sensors = 0, int idle = 1) {
        QTest::newRow(name) << QByteArray(line) << running << sensors << idle << answers << calls;
    };

    row("stop while stopped", "SCRIPT_STOP", false, {"ACK"}, {"stop"});
    row("stop while running", "SCRIPT_STOP", true, {"ACK"}, {"stop"});
    row("start while stopped", "SCRIPT_START", false, {"ACK"}, {"start"});
    row("start while running", "SCRIPT_START", true, {"ACK"}, {"start"});
    row("date", "GET_SYS_DATE", false, {"Value=21.12.2015"}, {"system 0 []"});
    row("time", "GET_SYS_TIME", false, {"Value=11:16:43"}, {"system 1 []"});
    row("date while running", "GET_SYS_DATE", true, {"NACK"}, {});
    row("ping", "PING_IP:www.wikipedia.org", false, {"Value=53"}, {"system 2 [www.wikipedia.org]"});
    row("ping keeps blanks", "PING_IP: localhost ", false, {"Value=53"}, {"system 2 [ localhost ]"});
    row("ping alone", "PING_IP:", false, {"NACK"}, {});
    row("ping while running", "PING_IP:localhost", true, {"NACK"}, {});
    row("sensor loaded", "GET_OHM_SENSOR:5", false, {"Value=31.70"}, {"sensor 5"}, 8);
    row("sensor leading zero", "GET_OHM_SENSOR:05", false, {"Value=31.70"}, {"sensor 5"}, 8);
    row("sensor hex", "GET_OHM_SENSOR:$a", false, {"Value=31.70"}, {"sensor 10"}, 20);
    row("sensor beyond the loaded", "GET_OHM_SENSOR:5", false, {"Value=?"}, {}, 3);
    row("sensor before any check", "GET_OHM_SENSOR:1", false, {"Value=?"}, {}, 0);
    row("sensor during a query", "GET_OHM_SENSOR:1", false, {"Value=?"}, {}, 8, 0);
    row("sensor 0", "GET_OHM_SENSOR:0", false, {"NACK"}, {}, 8);
    row("sensor 100", "GET_OHM_SENSOR:100", false, {"NACK"}, {}, 99);
    row("sensor 99", "GET_OHM_SENSOR:99", false, {"Value=31.70"}, {"sensor 99"}, 99);
    row("sensor letters", "GET_OHM_SENSOR:abc", false, {"NACK"}, {}, 8);
    row("sensor trailing blank", "GET_OHM_SENSOR:5 ", false, {"NACK"}, {}, 8);
    row("sensor alone", "GET_OHM_SENSOR:", false, {"NACK"}, {}, 8);
    row("title", "GET_WINAMP_TITLE", false, {"Value=?"}, {"player 0"});
    row("status", "GET_WINAMP_STATUS", false, {"Value=PLAY"}, {"player 1"});
    row("position", "GET_WINAMP_TIME", false, {"Value=?"}, {"player 2"});
    row("length", "GET_WINAMP_LEN", false, {"Value=?"}, {"player 3"});
    row("title while running", "GET_WINAMP_TITLE", true, {"NACK"}, {});
    row("volume 255", "SET_WINAMP_VOL=255", false, {"ACK"}, {"control 0 255"});
    row("volume $FF", "SET_WINAMP_VOL=$FF", false, {"ACK"}, {"control 0 255"});
    row("volume 256", "SET_WINAMP_VOL=256", false, {"NACK"}, {});
    row("volume -1", "SET_WINAMP_VOL=-1", false, {"NACK"}, {});
    row("volume letters", "SET_WINAMP_VOL=loud", false, {"ACK"}, {"control 0 0"});
    row("volume trailing blank", "SET_WINAMP_VOL=20 ", false, {"ACK"}, {"control 0 0"});
    row("volume alone", "SET_WINAMP_VOL=", false, {"NACK"}, {});
    row("volume while running", "SET_WINAMP_VOL=10", true, {"NACK"}, {});
    row("play", "WINAMP_PLAY", false, {"ACK"}, {"control 1 0"});
    row("stop player", "WINAMP_STOP", false, {"ACK"}, {"control 2 0"});
    row("pause", "WINAMP_PAUSE", false, {"ACK"}, {"control 3 0"});
    row("next", "WINAMP_NEXT", false, {"ACK"}, {"control 4 0"});
    row("previous", "WINAMP_PREV", false, {"ACK"}, {"control 5 0"});
    row("play while running", "WINAMP_PLAY", true, {"NACK"}, {});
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

    Recorder recorder;
    recorder.running = running;
    recorder.sensorCount = sensorCount;
    recorder.monitorIdle = std::uint8_t(monitorIdle);
    RequestHandler handler(recorder, recorder);
    handler.HandleRequest(line);
    QCOMPARE(recorder.sent, answers);
    QCOMPARE(recorder.calls, calls);
}

QTEST_APPLESS_MAIN(TestRequestHandler)
#include "tst_requesthandler.moc"
