#include "platform/timer/PrecTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <thread>

// The timing checks here use wide margins: they tell a restarted countdown
// from one that was left alone, not how precise the ticks are (that is the
// benchmark's business).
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
    void destroyingDropsQueuedTicks();

private:
    static qint64 firstTickAfter(TPrecTimer& timer, qint64 start, int waitMs);
};

qint64 TestPrecTimer::firstTickAfter(TPrecTimer& timer, qint64 start, int waitMs)
{
    qint64 tick = -1;
    auto connection = connect(&timer, &TPrecTimer::OnTimer, [&](qint64) {
        if (tick < 0)
            tick = TPrecTimer::nowMs() - start;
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
    timer.setInterval(600);
    // Left alone the tick comes 600 ms after the start, restarted it would be 900.
    const qint64 tick = firstTickAfter(timer, start, 3000);
    QVERIFY2(tick >= 590 && tick < 800, qPrintable(QString::number(tick)));
}

void TestPrecTimer::newIntervalRestartsTheCountdown()
{
    TPrecTimer timer;
    timer.setInterval(400);
    const qint64 start = TPrecTimer::nowMs();
    timer.setEnabled(true);
    QTest::qWait(200);
    timer.setInterval(600);
    // One full new interval after the change: about 800 ms, not 400.
    const qint64 tick = firstTickAfter(timer, start, 3000);
    QVERIFY2(tick >= 790 && tick < 1100, qPrintable(QString::number(tick)));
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
    QTest::qWait(200);
    timer.setEnabled(true);  // already on: the countdown goes on
    const qint64 tick = firstTickAfter(timer, start, 3000);
    QVERIFY2(tick >= 390 && tick < 580, qPrintable(QString::number(tick)));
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
    int handlerCalls = 0;
    connect(&timer, &TPrecTimer::OnTimer, [&](qint64) { ++handlerCalls; });
    timer.setEnabled(true);

    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the GUI thread is busy
    QCOMPARE(handlerCalls, 0);
    QCoreApplication::processEvents();
    QVERIFY2(handlerCalls >= 9 && handlerCalls <= 11, qPrintable(QString::number(handlerCalls)));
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
