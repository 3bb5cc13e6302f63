#include "platform/timer/PrecTimer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <thread>
#include <utility>

// The timing checks look at the time each tick fell due, which the tick
// carries, measured from the moment of the call under test: that holds on a
// loaded machine, where the tick's delivery comes late. How precise delivery
// is, is the benchmark's business.
class TestPrecTimer : public QObject {
    Q_OBJECT
private slots:
    void periodicTicksKeepComing();
    void outOfRangeIntervalIsIgnored_data();
    void outOfRangeIntervalIsIgnored();
    void sameIntervalChangesNothing();
    void newIntervalRestartsTheCountdown();
    void oneShotTicksOnceAndIsNotRestartedWhileOn();
    void ticksQueuedWhileBusyAreEachDelivered();
    void aHandlerThatChangesTheTimerEndsTheQueuedRow_data();
    void aHandlerThatChangesTheTimerEndsTheQueuedRow();
    void ticksDuringANestedLoopComeOnceEach();
    void ticksOwedGoToALoopThatAHandlerRuns();
    void nextDueIsTheNextTicksTime();
    void destroyingDropsQueuedTicks();

private:
    // When the first tick from now on fell due, counted from `start`; -1 when
    // none came within the wait.
    static qint64 firstTickAfter(TPrecTimer& timer, qint64 start, int waitMs);
};

qint64 TestPrecTimer::firstTickAfter(TPrecTimer& timer, qint64 start, int waitMs)
{
    qint64 tick = -1;
    auto connection = connect(&timer, &TPrecTimer::OnTimer, [&](qint64 due) {
        if (tick < 0)
            tick = due - start;
    });
    QElapsedTimer waited;
    waited.start();
    while (tick < 0 && waited.elapsed() < waitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    disconnect(connection);
    return tick;
}

void TestPrecTimer::periodicTicksKeepComing()
{
    TPrecTimer timer;
    timer.setInterval(20);
    QSignalSpy ticks(&timer, &TPrecTimer::OnTimer);
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 5, 2000);
    // The tick carries the time it fell due, in rising order.
    QVERIFY(ticks.at(1).at(0).toLongLong() > ticks.at(0).at(0).toLongLong());
    QCOMPARE(ticks.at(4).at(0).toLongLong() - ticks.at(0).at(0).toLongLong(), 80);
}

void TestPrecTimer::outOfRangeIntervalIsIgnored_data()
{
    QTest::addColumn<int>("interval");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    QTest::newRow("beyond the longest") << TPrecTimer::MaxInterval + 1;
}

void TestPrecTimer::outOfRangeIntervalIsIgnored()
{
    QFETCH(int, interval);
    TPrecTimer timer;
    timer.setInterval(250);
    timer.setInterval(interval);
    QCOMPARE(timer.Interval(), 250);
}

void TestPrecTimer::sameIntervalChangesNothing()
{
    TPrecTimer timer;
    timer.setInterval(600);
    const qint64 start = TPrecTimer::nowMs();
    timer.setEnabled(true);
    QTest::qWait(300);
    const qint64 changed = TPrecTimer::nowMs();
    timer.setInterval(600);
    // Left alone the tick falls due 600 ms after the start; restarted, it
    // would fall due 600 ms after the change, 300 ms or more later.
    const qint64 tick = firstTickAfter(timer, start, 3000);
    QVERIFY2(tick >= 600 && tick < changed - start + 600, qPrintable(QString::number(tick)));
}

void TestPrecTimer::newIntervalRestartsTheCountdown()
{
    TPrecTimer timer;
    timer.setInterval(400);
    timer.setEnabled(true);
    QTest::qWait(200);
    const qint64 changed = TPrecTimer::nowMs();
    timer.setInterval(600);
    const qint64 returned = TPrecTimer::nowMs();
    // One full new interval after the change, not the old countdown's end.
    const qint64 tick = firstTickAfter(timer, changed, 3000);
    QVERIFY2(tick >= 600 && tick <= returned - changed + 600, qPrintable(QString::number(tick)));
    QCOMPARE(timer.Interval(), 600);
}

void TestPrecTimer::oneShotTicksOnceAndIsNotRestartedWhileOn()
{
    TPrecTimer timer;
    timer.setPeriodic(false);
    timer.setInterval(400);
    QSignalSpy ticks(&timer, &TPrecTimer::OnTimer);
    const qint64 start = TPrecTimer::nowMs();
    timer.setEnabled(true);
    const qint64 enabled = TPrecTimer::nowMs();
    QTest::qWait(200);
    timer.setEnabled(true);  // already on: the countdown goes on
    const qint64 tick = firstTickAfter(timer, start, 3000);
    QVERIFY2(tick >= 400 && tick <= enabled - start + 400, qPrintable(QString::number(tick)));
    QTest::qWait(900);
    QCOMPARE(ticks.count(), 1);
    QVERIFY(timer.Enabled());

    // Off and on again starts a new countdown.
    timer.setEnabled(false);
    timer.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(ticks.count(), 2, 3000);
}

void TestPrecTimer::ticksQueuedWhileBusyAreEachDelivered()
{
    TPrecTimer timer;
    timer.setInterval(100);
    QList<qint64> dues;
    connect(&timer, &TPrecTimer::OnTimer, [&](qint64 due) { dues << due; });
    const qint64 start = TPrecTimer::nowMs();
    timer.setEnabled(true);

    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the GUI thread is busy
    QVERIFY(dues.isEmpty());
    const qint64 busy = TPrecTimer::nowMs() - start;
    QCoreApplication::processEvents();
    // Every tick that fell due meanwhile arrives, each on its own, 100 ms apart.
    QVERIFY2(dues.size() >= busy / 100 - 1 && dues.size() <= busy / 100 + 1, qPrintable(QString::number(dues.size())));
    for (qsizetype i = 1; i < dues.size(); ++i)
        QCOMPARE(dues[i] - dues[i - 1], 100);
}

void TestPrecTimer::aHandlerThatChangesTheTimerEndsTheQueuedRow_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("switched off") << QStringLiteral("off");
    QTest::newRow("a new interval") << QStringLiteral("interval");
    QTest::newRow("off and on again") << QStringLiteral("off and on");
}

void TestPrecTimer::aHandlerThatChangesTheTimerEndsTheQueuedRow()
{
    QFETCH(QString, change);
    TPrecTimer timer;
    timer.setInterval(50);
    QList<qint64> dues;
    qint64 changed = 0;
    connect(&timer, &TPrecTimer::OnTimer, [&](qint64 due) {
        dues << due;
        if (dues.size() > 1)
            return;
        changed = TPrecTimer::nowMs();
        if (change == QLatin1String("interval")) {
            timer.setInterval(2000);
        } else {
            timer.setEnabled(false);
            if (change == QLatin1String("off and on"))
                timer.setEnabled(true);
        }
    });
    timer.setEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // about twelve ticks fall due
    QCoreApplication::processEvents();
    // The ticks still owed belong to the old setting: none of them comes.
    QCOMPARE(dues.size(), 1);
    if (change == QLatin1String("off and on")) {
        // Switched on again, the timer counts from then.
        QTRY_VERIFY_WITH_TIMEOUT(dues.size() >= 2, 3000);
        QVERIFY2(dues[1] >= changed + 50, qPrintable(QString::number(dues[1] - changed)));
    } else {
        QTest::qWait(300);
        QCOMPARE(dues.size(), 1);
    }
}

void TestPrecTimer::ticksDuringANestedLoopComeOnceEach()
{
    // A handler that lets events run (a message box, a ping) sees the ticks
    // that fall due meanwhile, each once; the ones owed before it are not
    // delivered twice.
    TPrecTimer timer;
    timer.setInterval(20);
    QList<qint64> dues;
    bool nested = false;
    connect(&timer, &TPrecTimer::OnTimer, [&](qint64 due) {
        dues << due;
        if (std::exchange(nested, true))
            return;
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    });
    timer.setEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // owed before the first handler call
    QTRY_VERIFY_WITH_TIMEOUT(dues.size() >= 25, 5000);
    for (qsizetype i = 1; i < dues.size(); ++i)
        QCOMPARE(dues[i] - dues[i - 1], 20);
}

void TestPrecTimer::ticksOwedGoToALoopThatAHandlerRuns()
{
    // As queued tick messages would: the ticks owed after a long handler go
    // to the event loop that the next handler runs (a ping lets the window's
    // messages run), not after it.
    TPrecTimer timer;
    timer.setInterval(20);
    int depth = 0;
    QList<int> depthOfCall;
    connect(&timer, &TPrecTimer::OnTimer, [&](qint64) {
        depthOfCall << depth;
        if (depthOfCall.size() == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // about fifteen ticks fall due
        } else if (depthOfCall.size() == 2) {
            ++depth;
            QCoreApplication::processEvents();
            --depth;
        }
    });
    timer.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(depthOfCall.size() >= 14, 5000);
    QCOMPARE(depthOfCall.mid(0, 2), (QList<int>{0, 0}));
    QCOMPARE(depthOfCall.mid(2, 12), QList<int>(12, 1));
}

void TestPrecTimer::nextDueIsTheNextTicksTime()
{
    TPrecTimer timer;
    timer.setInterval(300);
    QCOMPARE(timer.nextDueNs(), -1);
    const qint64 before = TPrecTimer::nowMs();
    timer.setEnabled(true);
    const qint64 after = TPrecTimer::nowMs();
    const qint64 dueMs = timer.nextDueNs() / 1000000;
    QVERIFY2(dueMs >= before + 300 && dueMs <= after + 300, qPrintable(QString::number(dueMs - before)));

    qint64 ticked = -1;
    qint64 nextAtTick = -1;
    connect(&timer, &TPrecTimer::OnTimer, [&](qint64 due) {
        ticked = due;
        nextAtTick = timer.nextDueNs();
    });
    QTRY_VERIFY_WITH_TIMEOUT(ticked >= 0, 3000);
    QCOMPARE(ticked, dueMs);
    // In the handler the next tick is already the one after.
    QCOMPARE(nextAtTick / 1000000, dueMs + 300);

    timer.setPeriodic(false);
    timer.setEnabled(false);
    QCOMPARE(timer.nextDueNs(), -1);
    timer.setEnabled(true);
    QVERIFY(timer.nextDueNs() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(timer.nextDueNs() == -1, 3000);  // a one-shot owes nothing after its tick
    QVERIFY(timer.Enabled());
}

void TestPrecTimer::destroyingDropsQueuedTicks()
{
    int handlerCalls = 0;
    {
        TPrecTimer timer;
        timer.setInterval(5);
        connect(&timer, &TPrecTimer::OnTimer, [&](qint64) { ++handlerCalls; });
        timer.setEnabled(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    QCoreApplication::processEvents();
    QCOMPARE(handlerCalls, 0);
}

QTEST_MAIN(TestPrecTimer)
#include "tst_prectimer.moc"
