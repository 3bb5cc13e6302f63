// Random scripts through the script pass, with the real data commands over
// fake sources. Runs for TEVRANO_FUZZ_SECONDS (a few seconds in the suite;
// longer through the README's fuzz command) from a fixed seed.

#include "base/Failure.h"
#include "base/ValueSources.h"
#include "script/commands/DataCommands.h"
#include "script/runner/ScriptStep.h"
#include "tests/fixtures/script/StoredScriptHost.h"

#include <QElapsedTimer>
#include <QTest>

#include <random>

namespace {

class FakeSources : public ValueSources {
public:
    std::int32_t sensorCount = 10;
    QByteArray GetSystemValue(std::int32_t kind, const QByteArray&) override
    {
        return kind == 2 ? "timeout" : "01.01.2000";
    }
    std::uint8_t MonitorIdle() const override { return 1; }
    std::int32_t SensorCount() const override { return sensorCount; }
    QByteArray ReadSensorValue(std::int32_t n) override
    {
        if (n < 1 || n > sensorCount)
            throw std::logic_error("sensor read outside the loaded sensors");
        return "2.00";
    }
    QByteArray GetPlayerValue(std::int32_t) override { return "?"; }
    void ControlPlayer(std::int32_t kind, std::int32_t value) override
    {
        if (kind < 0 || kind > 5 || (kind == 0 && (value < 0 || value > 255)))
            throw std::logic_error("player control out of range");
    }
};

class FakeHost : public StoredScriptHost {
public:
    explicit FakeHost(ValueSources& sources)
        : commands_(sources, [this](const QByteArray& text) { SendLine(text); }) { }

    int interval = 100;
    bool running = true;
    std::uint64_t stops = 0;
    int sentThisPass = 0;
    int errors = 0;
    bool failNextSend = false;

    void setInterval(int milliseconds) override { interval = milliseconds; }
    DataCommandResult RunDataCommand(const QByteArray& text) override { return commands_.RunDataCommand(text); }
    void SendLine(const QByteArray& text) override
    {
        if (std::exchange(failNextSend, false))
            throw Failure(QStringLiteral("Write error on COM1"));
        if (text.contains('\r'))
            throw std::logic_error("a carriage return inside a line");
        ++sentThisPass;
    }
    void showScriptError(const QString&) override { ++errors; }
    void stopScript() override
    {
        if (!running)
            return;
        running = false;
        ++stops;
        pointer = QStringLiteral("0");
        delay = repeat = loopStart = 0;
        interval = 100;
    }
    bool isRunning() const override { return running; }
    std::uint64_t stopCount() const override { return stops; }

private:
    DataCommands commands_;
};

QByteArray randomLine(std::mt19937& random)
{
    static const QList<QByteArray> keywords{"SPEED=",
                                            "DELAY=",
                                            "REPEAT=",
                                            "DO",
                                            "//",
                                            "",
                                            "GET_SYS_DATE",
                                            "GET_SYS_TIME",
                                            "PING_IP:",
                                            "GET_OHM_SENSOR:",
                                            "GET_WINAMP_TITLE",
                                            "GET_WINAMP_LEN",
                                            "SET_WINAMP_VOL=",
                                            "WINAMP_NEXT",
                                            "PAGE=1",
                                            " DO",
                                            "do",
                                            "/"};
    static const QList<QByteArray> parameters{"",    "0",   "1",   "5",    "9",          "10",       "99",
                                              "100", "255", "256", "1000", "1001",       "-1",       "$64",
                                              "0x",  " 7",  "7 ",  "abc",  "2147483648", "localhost"};
    auto pick = [&](const auto& list) {
        return list[std::uniform_int_distribution<int>(0, int(list.size()) - 1)(random)];
    };
    QByteArray line = pick(keywords);
    if (line.endsWith('=') || line.endsWith(':'))
        line += pick(parameters);
    if (std::uniform_int_distribution<int>(0, 20)(random) == 0)
        line += char(std::uniform_int_distribution<int>(1, 255)(random));
    line.replace('\r', ' ').replace('\n', ' ');
    return line;
}

}

class FuzzScript : public QObject {
    Q_OBJECT
private slots:
    void randomScriptsThroughThePass();
};

void FuzzScript::randomScriptsThroughThePass()
{
    const int seconds =
        qEnvironmentVariableIsSet("TEVRANO_FUZZ_SECONDS") ? qEnvironmentVariableIntValue("TEVRANO_FUZZ_SECONDS") : 3;
    const unsigned seed = 20261222;
    std::mt19937 random(seed);
    FakeSources sources;

    QElapsedTimer clock;
    clock.start();
    long scripts = 0;
    long passes = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        ++scripts;
        FakeHost host(sources);
        const int count = std::uniform_int_distribution<int>(0, 40)(random);
        for (int i = 0; i < count; ++i)
            host.lines << randomLine(random);

        const int passesForThisScript = std::uniform_int_distribution<int>(1, 400)(random);
        for (int pass = 0; pass < passesForThisScript; ++pass) {
            if (!host.running) {
                host.running = true;  // started again, as a click on "start" does
            }
            host.failNextSend = std::uniform_int_distribution<int>(0, 300)(random) == 0;
            host.sentThisPass = 0;
            ++passes;
            try {
                ScriptStep(host);
            } catch (const Failure&) {
                QVERIFY2(!host.running, "a failed pass leaves the script running");
            } catch (const std::exception& error) {
                QFAIL(qPrintable(QStringLiteral("seed %1 script %2: %3").arg(seed).arg(scripts).arg(error.what())));
            }
            const QString where = QStringLiteral("seed %1 script %2 pass %3").arg(seed).arg(scripts).arg(pass);
            QVERIFY2(host.stepIdle == 1, qPrintable(where));
            QVERIFY2(host.sentThisPass <= 2, qPrintable(where));
            bool isNumber = false;
            const int pointer = host.pointer.toInt(&isNumber);
            QVERIFY2(isNumber && pointer >= 0 && (pointer < count || pointer == 0), qPrintable(where));
            QVERIFY2(host.interval >= 10 && host.interval <= 1000, qPrintable(where));
            QVERIFY2(host.delay >= 0 && host.delay <= 99, qPrintable(where));
            QVERIFY2(host.repeat >= 0 && host.repeat <= 98, qPrintable(where));
            QVERIFY2(host.loopStart >= 0 && (host.loopStart < count || host.loopStart == 0), qPrintable(where));
        }
    }
    qInfo("%ld scripts, %ld passes in %d s", scripts, passes, seconds);
    QVERIFY(passes > 0);
}

QTEST_APPLESS_MAIN(FuzzScript)
#include "tst_fuzz_script.moc"
