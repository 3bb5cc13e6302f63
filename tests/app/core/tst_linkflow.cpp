// The link against a misbehaving board, through the engine and its real
// request handler, with a pseudo-terminal as the board: a flood of requests
// faster than they can be answered, a board that stops reading, and a stop
// that comes while a script line waits for a host that does not answer.

#include "app/core/Engine.h"
#include "link/LineAssembler.h"
#include "platform/regional/RegionalSettings.h"
#include "tests/fixtures/base/RunQueueWait.h"
#include "tests/fixtures/link/BoardReader.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/RequestFlood.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/sources/system/OwnNetwork.h"

#include <QDate>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

namespace {

QList<Answer> withoutPings(const QList<Answer>& answers)
{
    QList<Answer> rest;
    for (Answer answer : answers) {
        if (answer != Answer::Ping)
            rest << answer;
    }
    return rest;
}

// The largest gap between the ticks of a short timer: how long the event loop
// went without turning. The time the thread stood ready without a processor
// (other programs had them) is not the program's and does not count. Nor,
// for the busy gap, is the time it slept: a ping waits for its echo as it
// must (the loopback's answer comes late on a busy machine); what the busy
// gap bounds is the program's own work between two turns.
class LoopWatch : public QObject {
public:
    LoopWatch()
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 waited = runQueueWaitNs();
            const qint64 busy = threadCpuNs();
            if (clock_.isValid()) {
                const qint64 gapNs = clock_.nsecsElapsed() - (waited - waitedBefore_);
                longestGapMs = qMax(longestGapMs, gapNs / 1'000'000);
                longestBusyGapMs = qMax(longestBusyGapMs, (busy - busyBefore_) / 1'000'000);
                wallLongestGapMs = qMax(wallLongestGapMs, clock_.elapsed());
            }
            clock_.start();
            waitedBefore_ = waited;
            busyBefore_ = busy;
        });
        timer_.start();
    }
    qint64 longestGapMs = 0;
    qint64 longestBusyGapMs = 0;
    qint64 wallLongestGapMs = 0;  // with the waits for a processor: reported, not bounded

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 waitedBefore_ = 0;
    qint64 busyBefore_ = 0;
};

int floodSeconds()
{
    return qEnvironmentVariableIsSet("TEVRANO_FLOOD_SECONDS") ? qEnvironmentVariableIntValue("TEVRANO_FLOOD_SECONDS")
                                                              : 3;
}

// A script whose first line pings a host that does not answer: the
// namespace's own loopback with its echo replies switched off.
void scriptStopDuringAPing(ownnetwork::Report& report)
{
    if (!ownnetwork::setLoopbackUp(true) || !ownnetwork::writeSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1")) {
        report["skip"] = "cannot make the loopback silent in the namespace";
        return;
    }
    PtyPair::pointAllPortsNowhere();
    PtyPair pty;
    pty.mapTo(1);
    NoticeRecorder notices;
    Engine engine;
    engine.FormCreate();
    engine.link().BtnComOpenClick();
    if (!engine.link().ComPort().Connected()) {
        report["failure"] = "cannot open the pseudo-terminal";
        return;
    }
    engine.script().setScriptText(QStringLiteral("PING_IP:127.0.0.1\nB\n"));
    engine.script().BtnStartClick();
    // The first tick comes within 100 ms and its ping waits a second: the
    // stop comes in the middle of it.
    std::thread board([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        pty.write("SCRIPT_STOP\r");
    });
    const QList<QByteArray> wire = pty.readLines(4, 3000);
    board.join();
    report["wire"] = wire.join('|');
    report["running"] = engine.script().running() ? "yes" : "no";
    report["notices"] = QByteArray::number(notices.count());
}

}

class TestLinkFlow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void floodOfMixedRequestsIsAnsweredInOrder();
    void aBoardThatStopsReadingGetsWholeLinesOnly();
    void scriptStopDuringAScriptPingWins();

private:
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<Engine> engine;
};

void TestLinkFlow::initTestCase()
{
    RegionalSettings region;  // 24 hours with leading zero
    RegionalSettingsProvider::setOverride(region);
}

void TestLinkFlow::cleanupTestCase()
{
    RegionalSettingsProvider::clearOverride();
}

void TestLinkFlow::init()
{
    PtyPair::pointAllPortsNowhere();
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    pty->mapTo(1);
    notices = std::make_unique<NoticeRecorder>();
    engine = std::make_unique<Engine>();
    engine->FormCreate();
    engine->link().BtnComOpenClick();
    QVERIFY(engine->link().ComPort().Connected());
}

void TestLinkFlow::cleanup()
{
    engine.reset();
    notices.reset();
    pty.reset();
}

void TestLinkFlow::floodOfMixedRequestsIsAnsweredInOrder()
{
    // The board writes as fast as the program takes its bytes and reads
    // everything on a thread of its own.
    TComPortN& port = engine->link().ComPort();
    int deepest = 0;
    qint64 mostWaitingInput = 0;
    qint64 mostWaitingOutput = 0;
    qsizetype longestRxLine = 0;
    const auto sample = [&] {
        deepest = qMax(deepest, port.receiveDepth());
        mostWaitingInput = qMax<qint64>(mostWaitingInput, port.InputCount());
        mostWaitingOutput = qMax(mostWaitingOutput, port.pendingOutput());
        longestRxLine = qMax(longestRxLine, engine->state().RxLine.size());
    };
    connect(&port, &TComPortN::OnRxChar, this, sample);
    LoopWatch loop;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, sample);
    sampler.start(5);

    BoardReader reader(pty->masterFd());
    QList<Answer> expected;  // the writer's until it has finished
    std::atomic<qsizetype> answersDue{0};
    std::atomic<bool> written{false};
    long requests = 0;
    std::thread writer([&] {
        std::mt19937 random(20260115);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < floodSeconds() * 1000LL) {
            QByteArray chunk;
            for (int i = 0; i < 200; ++i) {
                const Request& request = randomRequest(random);
                chunk += request.bytes;
                if (request.answer != Answer::None)
                    expected << request.answer;
                ++requests;
            }
            answersDue = expected.size();
            pty->write(chunk);
        }
        written = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!(written && reader.lineCount() >= answersDue) && clock.elapsed() < floodSeconds() * 1000LL + 60000)
        reader.waitForLines(std::numeric_limits<qsizetype>::max(), 50);
    writer.join();
    // Nothing more comes.
    reader.waitForLines(expected.size() + 1, 300);

    QList<Answer> received;
    int garbled = 0;
    for (const QByteArray& line : reader.lines()) {
        received << answerOf(line);
        garbled += received.last() == Answer::Garbled;
    }
    qInfo("%ld requests, %lld answers; deepest nesting %d; at most %lld bytes in, %lld out waiting; event loop's "
          "longest gap %lld ms busy, %lld ms awake, %lld ms on the wall clock",
          requests, qlonglong(received.size()), deepest, mostWaitingInput, mostWaitingOutput, loop.longestBusyGapMs,
          loop.longestGapMs, loop.wallLongestGapMs);
    QCOMPARE(garbled, 0);
    QCOMPARE(received.size(), expected.size());
    // Once each, in order; a ping's answer may follow the lines that were
    // handled while it waited.
    QCOMPARE(received.count(Answer::Ping), expected.count(Answer::Ping));
    QVERIFY(withoutPings(received) == withoutPings(expected));
    QVERIFY(deepest >= 1 && deepest <= TComPortN::MaxReceiveDepth);
    // However long the flood, the program's work between two turns stays short.
    QVERIFY2(loop.longestBusyGapMs < 250, qPrintable(QString::number(loop.longestBusyGapMs)));
    // What the program holds stays within its bounds, however long the flood.
    QVERIFY(mostWaitingInput <= 3 * TComPortN::ReadBufferSize);
    QVERIFY2(mostWaitingOutput < qint64(256) * 1024, qPrintable(QString::number(mostWaitingOutput)));
    QVERIFY(longestRxLine <= LineAssembler::MaxLineLength);
    QCOMPARE(notices->count(), 0);
    QVERIFY(port.Connected());
}

void TestLinkFlow::aBoardThatStopsReadingGetsWholeLinesOnly()
{
    // The board asks for the date and stops reading. Once the system's
    // buffers are full, the answer that cannot leave times out: one report,
    // and while it is open every further answer fails at once and is counted
    // in it. Then the board reads again and asks for the time. What it gets
    // is whole answers only: what the system held, then the times. Every
    // answer that was not sent is counted and logged, and never comes.
    TComPortN& port = engine->link().ComPort();
    SerialLink& link = engine->link();
    link.setDebugEnabled(true);
    QStringList deviceTexts;
    connect(&link, &SerialLink::deviceTextChanged, this, [&](const QString& text) { deviceTexts << text; });
    BoardReader reader(pty->masterFd(), false);
    std::atomic<bool> stopAsking{false};
    std::atomic<bool> readingAgain{false};
    std::atomic<int> dateRequests{0};
    const int timeRequests = 50;
    std::thread board([&] {
        const QByteArray date("GET_SYS_DATE\r");
        QByteArray burst;
        for (int i = 0; i < 2000; ++i)
            burst += date;
        pty->write(burst);
        dateRequests += 2000;
        while (!stopAsking) {
            pty->write(date);
            ++dateRequests;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (!readingAgain)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < timeRequests; ++i) {
            pty->write("GET_SYS_TIME\r");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    LoopWatch loop;
    bool stalledWhileShown = false;
    // The report's box stays open while the board does not read, and a while
    // after it reads again, as a user reads it.
    notices->whileShown = [&](const NoticeRecorder::Notice&) {
        QTest::qWait(1500);
        stalledWhileShown = port.outputStalled();
        stopAsking = true;
        QTest::qWait(300);
        reader.setReading(true);
        readingAgain = true;
        QTest::qWait(1500);
    };
    QElapsedTimer clock;
    clock.start();
    while (!readingAgain && clock.elapsed() < 30000)
        QTest::qWait(20);
    QVERIFY(readingAgain);
    board.join();
    QVERIFY(reader.waitForLines(1, 2000));
    QTest::qWait(300);

    QCOMPARE(notices->count(), 1);
    const NoticeRecorder::Notice report = notices->notices().first();
    QVERIFY(report.errorReport);
    QCOMPARE(report.text, QStringLiteral("Write timeout on COM1."));
    QVERIFY2(report.repeats > 0, "the answers during the stall failed at once");
    QVERIFY(stalledWhileShown);
    QVERIFY(!port.outputStalled());
    QVERIFY2(loop.longestGapMs < 250, qPrintable(QString::number(loop.longestGapMs)));

    // Only whole lines: no line cut short, none run into another.
    const QList<QByteArray> lines = reader.lines();
    QList<Answer> answers;
    for (const QByteArray& line : lines)
        answers << answerOf(line);
    QVERIFY2(reader.partial().isEmpty(), reader.partial().constData());
    QCOMPARE(answers.count(Answer::Garbled), 0);
    const qsizetype dates = answers.count(Answer::Date);
    QCOMPARE(answers, QList<Answer>(dates, Answer::Date) + QList<Answer>(timeRequests, Answer::Time));

    // Each date request was answered on the wire or counted as not sent.
    const qint64 notSent = port.droppedLines();
    QVERIFY(notSent > 0);
    QCOMPARE(dates + notSent, qint64(dateRequests));
    qsizetype logged = 0;
    for (qsizetype row = 0; row < link.log().size(); ++row)
        logged += link.log().at(row).startsWith(QStringLiteral("TX dropped:Value="));
    QCOMPARE(logged, notSent);
    const QString open = QStringLiteral("open: ") + pty->slavePath();
    QVERIFY2(deviceTexts.contains(open + QStringLiteral(" (the board takes no bytes: lines are not sent)")),
             qPrintable(deviceTexts.join('\n')));
    QCOMPARE(deviceTexts.last(),
             open + QStringLiteral(" (%1 lines not sent while the board took no bytes)").arg(notSent));
    qInfo("%d date requests: %lld answers came, %lld not sent; %d time requests answered", dateRequests.load(),
          qlonglong(dates), qlonglong(notSent), timeRequests);
}

void TestLinkFlow::scriptStopDuringAScriptPingWins()
{
    // The ticks that queue up behind the ping come after the stop that came
    // in during it: the stop's answer follows the ping's lines, and no
    // further script line goes out.
    cleanup();
    OWN_NETWORK_SCENARIO(report, "scriptStopDuringAPing");
    QCOMPARE(report.value("wire"), QByteArray("PING_IP:127.0.0.1|Value=timeout|ACK"));
    QCOMPARE(report.value("running"), QByteArray("no"));
    QCOMPARE(report.value("notices"), QByteArray("0"));
}

int main(int argc, char** argv)
{
    if (const int child = ownnetwork::runChildIfAsked(argc, argv, {{"scriptStopDuringAPing", scriptStopDuringAPing}});
        child >= 0)
        return child;
    QCoreApplication application(argc, argv);
    TestLinkFlow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linkflow.moc"
