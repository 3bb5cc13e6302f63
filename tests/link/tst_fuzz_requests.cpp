// Random bytes through the receive path into the request handler. Runs for
// TEVRANO_FUZZ_SECONDS (a few seconds in the suite; longer through the README's
// fuzz command) from a fixed seed, so a failure can be replayed: the seed and
// the round are printed.

#include "base/ValueSources.h"
#include "link/LineAssembler.h"
#include "link/RequestHandler.h"
#include "tests/fixtures/link/RandomRequests.h"

#include <QElapsedTimer>
#include <QTest>

#include <random>

namespace {

class FakeWindow : public RequestHandler::Host, public ValueSources {
public:
    bool running = false;
    std::int32_t sensorCount = 12;
    QList<QByteArray> sent;

    bool scriptRunning() const override { return running; }
    void BtnStartClick() override { running = true; }
    void BtnStopClick() override { running = false; }
    void SendLine(const QByteArray& text) override { sent << text; }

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
        return "1.00";
    }
    QByteArray GetPlayerValue(std::int32_t kind) override
    {
        if (kind < 0 || kind > 3)
            throw std::logic_error("player kind out of range");
        return "?";
    }
    void ControlPlayer(std::int32_t kind, std::int32_t value) override
    {
        if (kind < 0 || kind > 5 || (kind == 0 && (value < 0 || value > 255)) || (kind > 0 && value != 0))
            throw std::logic_error("player control out of range");
    }
};

}

class FuzzRequests : public QObject {
    Q_OBJECT
private slots:
    void randomBytesThroughTheReceivePath();
};

void FuzzRequests::randomBytesThroughTheReceivePath()
{
    const int seconds =
        qEnvironmentVariableIsSet("TEVRANO_FUZZ_SECONDS") ? qEnvironmentVariableIntValue("TEVRANO_FUZZ_SECONDS") : 3;
    const unsigned seed = 20261222;
    std::mt19937 random(seed);
    // The fake window pings nothing, so any host may be asked for.
    const RandomRequests requests({});

    FakeWindow window;
    RequestHandler handler(window, window);
    QByteArray rxLine;
    LineAssembler assembler(rxLine);
    // The same bytes through the feed of many at once must make the same lines.
    QByteArray bulkLine;
    LineAssembler bulk(bulkLine);

    QElapsedTimer clock;
    clock.start();
    long round = 0;
    long lines = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        ++round;
        const QByteArray chunk = requests.chunk(random);
        QList<QByteArray> bulkLines;
        for (QByteArrayView rest(chunk); !rest.isEmpty();) {
            qsizetype used = 0;
            if (std::optional<QByteArray> line = bulk.feed(rest, used))
                bulkLines << *line;
            rest = rest.sliced(used);
        }
        QList<QByteArray> byteLines;
        for (char byte : chunk) {
            std::optional<QByteArray> line = assembler.feed(byte);
            QVERIFY2(rxLine.size() <= LineAssembler::MaxLineLength, qPrintable(QString::number(round)));
            if (!line)
                continue;
            byteLines << *line;
            ++lines;
            QVERIFY(!line->isEmpty() && line->size() <= LineAssembler::MaxLineLength);
            for (char c : *line)
                QVERIFY2(c >= 32 && c <= 126, qPrintable(QStringLiteral("round %1").arg(round)));

            window.sent.clear();
            try {
                handler.HandleRequest(*line);
            } catch (const std::exception& error) {
                QFAIL(qPrintable(QStringLiteral("seed %1 round %2 line \"%3\": %4")
                                     .arg(seed)
                                     .arg(round)
                                     .arg(QString::fromLatin1(*line), error.what())));
            }
            const bool silent = *line == "ACK" || *line == "NACK";
            QCOMPARE(window.sent.size(), silent ? 0 : 1);
            if (!silent)
                QVERIFY2(isAnswer(window.sent.first()), window.sent.first().constData());
        }
        QCOMPARE(bulkLines, byteLines);
        QCOMPARE(bulkLine, rxLine);
    }
    qInfo("%ld rounds, %ld lines in %d s", round, lines, seconds);
    QVERIFY(lines > 0);
}

QTEST_APPLESS_MAIN(FuzzRequests)
#include "tst_fuzz_requests.moc"
