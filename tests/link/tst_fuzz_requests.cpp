// Random bytes through the receive path into the request handler. Runs for
// TEVRANO_FUZZ_SECONDS (a few seconds in the suite; longer through the README's
// fuzz command) from a fixed seed, so a failure can be replayed: the seed and
// the round are printed.

#include "base/ScriptControl.h"
#include "link/LineAssembler.h"
#include "link/RequestHandler.h"
#include "tests/fixtures/base/FakeValueSources.h"
#include "tests/fixtures/base/RecordingLineSender.h"
#include "tests/fixtures/link/RandomRequests.h"

#include <QElapsedTimer>
#include <QTest>

#include <random>

namespace {

// The board's start and stop take effect at once.
class ScriptSwitch : public ScriptControl {
public:
    bool lamp = false;
    bool running() const override { return lamp; }
    void BtnStartClick() override { lamp = true; }
    void BtnStopClick() override { lamp = false; }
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
    // The fake sources ping nothing, so any host may be asked for.
    const RandomRequests requests({});

    // The fake sources throw on any call outside their callers' promises.
    FakeValueSources sources;
    sources.sensorCount = 12;
    ScriptSwitch script;
    RecordingLineSender sender;
    RequestHandler handler(sources, script, sender);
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

            sender.sent.clear();
            sources.calls.clear();
            try {
                handler.HandleRequest(*line);
            } catch (const std::exception& error) {
                QFAIL(qPrintable(QStringLiteral("seed %1 round %2 line \"%3\": %4")
                                     .arg(seed)
                                     .arg(round)
                                     .arg(QString::fromLatin1(*line), error.what())));
            }
            const bool silent = *line == "ACK" || *line == "NACK";
            QCOMPARE(sender.sent.size(), silent ? 0 : 1);
            if (!silent)
                QVERIFY2(isAnswer(sender.sent.first()), sender.sent.first().constData());
        }
        QCOMPARE(bulkLines, byteLines);
        QCOMPARE(bulkLine, rxLine);
    }
    qInfo("%ld rounds, %ld lines in %d s", round, lines, seconds);
    QVERIFY(lines > 0);
}

QTEST_APPLESS_MAIN(FuzzRequests)
#include "tst_fuzz_requests.moc"
