// Random bytes through the real receive path: a pseudo-terminal's master side
// writes them as fast as the program takes them, the engine assembles lines,
// its request handler answers (pinging the loopback among the rest) and the
// board's side reads every answer. Runs for TEVRANO_FUZZ_SECONDS (a few
// seconds in the suite; longer through the README's fuzz command) from a
// fixed seed; the sanitizer build runs it too.

#include "app/core/Engine.h"
#include "link/LineAssembler.h"
#include "tests/fixtures/link/BoardReader.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/RandomRequests.h"
#include "tests/fixtures/notices/NoticeRecorder.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>

namespace {

// The lines the bytes make, as the program's line assembler makes them.
struct Lines {
    QByteArray buffer;
    LineAssembler assembler{buffer};
    // Answers due: one a line but for "ACK" and "NACK", one for an overlong line.
    long answers = 0;
    long pings = 0;
    bool onlyLoopbackPings = true;

    void feed(const QByteArray& bytes)
    {
        for (char byte : bytes) {
            if (std::optional<QByteArray> line = assembler.feed(byte)) {
                answers += *line != "ACK" && *line != "NACK";
                if (line->startsWith("PING_IP:")) {
                    ++pings;
                    onlyLoopbackPings = onlyLoopbackPings && *line == "PING_IP:127.0.0.1";
                }
            } else if (assembler.endedOverlongLine()) {
                ++answers;
            }
        }
    }
};

}

class FuzzLink : public QObject {
    Q_OBJECT
private slots:
    void randomBytesThroughTheRealReceivePath();
};

void FuzzLink::randomBytesThroughTheRealReceivePath()
{
    const int seconds =
        qEnvironmentVariableIsSet("TEVRANO_FUZZ_SECONDS") ? qEnvironmentVariableIntValue("TEVRANO_FUZZ_SECONDS") : 3;
    const unsigned seed = 20260115;

    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    NoticeRecorder notices;
    // No player: its values are "?" at once.
    Engine engine(QDBusConnection(QStringLiteral("tevrano-fuzz-no-bus")));
    engine.FormCreate();
    // A started script sends nothing, so that every line on the wire is an answer.
    engine.script().setScriptText(QString());
    engine.link().BtnComOpenClick();
    QVERIFY(engine.link().ComPort().Connected());

    BoardReader reader(pty.masterFd());
    Lines sent;
    std::atomic<long> answersDue{0};
    std::atomic<bool> written{false};
    long rounds = 0;
    // Real pings go to the loopback alone.
    const RandomRequests requests({.pingKeyword = false, .loopbackPings = true, .maxPieces = 40, .overlongOneIn = 300});
    std::thread writer([&] {
        std::mt19937 random(seed);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000LL) {
            ++rounds;
            const QByteArray chunk = requests.chunk(random);
            sent.feed(chunk);
            answersDue = sent.answers;
            pty.write(chunk);
        }
        // Whatever line is still open ends, so that its answer is due too.
        sent.feed("\r");
        answersDue = sent.answers;
        pty.write("\r");
        written = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!(written && reader.lineCount() >= answersDue) && clock.elapsed() < seconds * 1000LL + 60000)
        reader.waitForLines(std::numeric_limits<qsizetype>::max(), 50);
    writer.join();
    reader.waitForLines(sent.answers + 1, 300);

    const QList<QByteArray> answers = reader.lines();
    qInfo("seed %u: %ld rounds, %ld answers, %ld pings in %d s", seed, rounds, long(answers.size()), sent.pings,
          seconds);
    QVERIFY(sent.onlyLoopbackPings);
    QVERIFY(sent.pings > 0);
    QCOMPARE(long(answers.size()), sent.answers);
    for (const QByteArray& answer : answers)
        QVERIFY2(isAnswer(answer), answer.constData());
    QVERIFY(reader.partial().isEmpty());
    QVERIFY(engine.state().RxLine.size() <= LineAssembler::MaxLineLength);
    QCOMPARE(notices.count(), 0);
    QVERIFY(engine.link().ComPort().Connected());
}

QTEST_GUILESS_MAIN(FuzzLink)
#include "tst_fuzz_link.moc"
