// The window's own work waits for a timer tick that falls due: a repaint
// asked for just before a tick comes after it, one asked for far from a tick
// comes at once, and nothing waits while the timer is off.
#include "platform/timer/PrecTimer.h"
#include "platform/ui/TickGuard.h"

#include <QPainter>
#include <QTest>
#include <QWidget>

#include <chrono>

namespace {

// Notes each repaint in the order of events it shares with the ticks.
class PaintedWindow : public QWidget {
public:
    explicit PaintedWindow(QStringList& order) : order_(order) { resize(200, 100); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        order_ << QStringLiteral("paint");
    }

private:
    QStringList& order_;
};

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Holds the thread, without letting events run, until the timer's next tick
// is less than `aheadNs` away (or overdue).
void waitUntilTickIsNear(const TPrecTimer& timer, std::int64_t aheadNs)
{
    while (timer.nextDueNs() - nowNs() > aheadNs) {
    }
}

}

class TestTickGuard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void repaintBeforeATickComesAfterIt_data();
    void repaintBeforeATickComesAfterIt();
    void repaintFarFromATickComesAtOnce();
    void nothingWaitsWhileTheTimerIsOff();
    void theGuardIsHalfAShortInterval();

private:
    std::unique_ptr<PaintedWindow> window_;
    std::unique_ptr<TPrecTimer> timer_;
    QStringList order_;
};

void TestTickGuard::init()
{
    order_.clear();
    window_ = std::make_unique<PaintedWindow>(order_);
    timer_ = std::make_unique<TPrecTimer>();
    connect(timer_.get(), &TPrecTimer::OnTimer, this, [this] { order_ << QStringLiteral("tick"); });
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY(order_.contains(QStringLiteral("paint")));
    order_.clear();
}

void TestTickGuard::repaintBeforeATickComesAfterIt_data()
{
    QTest::addColumn<int>("aheadUs");
    QTest::newRow("a millisecond before the tick") << 1000;
    QTest::newRow("as the tick falls due") << 0;
}

void TestTickGuard::repaintBeforeATickComesAfterIt()
{
    QFETCH(int, aheadUs);
    TickGuard guard(window_.get(), *timer_);
    timer_->setInterval(400);
    timer_->setEnabled(true);
    waitUntilTickIsNear(*timer_, std::int64_t(aheadUs) * 1000);
    QVERIFY(guard.msToWait() > 0);
    // Unguarded, the request posted now is handled before the tick, which
    // the event loop takes up after the events posted to it.
    window_->update();
    QTRY_VERIFY(order_.contains(QStringLiteral("paint")));
    QCOMPARE(order_.first(), QStringLiteral("tick"));
}

void TestTickGuard::repaintFarFromATickComesAtOnce()
{
    TickGuard guard(window_.get(), *timer_);
    timer_->setInterval(2000);
    timer_->setEnabled(true);
    QCOMPARE(guard.msToWait(), 0);
    window_->update();
    QTRY_VERIFY(order_.contains(QStringLiteral("paint")));
    QCOMPARE(order_.first(), QStringLiteral("paint"));
}

void TestTickGuard::nothingWaitsWhileTheTimerIsOff()
{
    TickGuard guard(window_.get(), *timer_);
    timer_->setInterval(10);
    QCOMPARE(guard.msToWait(), 0);
    QCOMPARE(TickGuard::windowWorkWaitMs(), 0);
    window_->update();
    QTRY_VERIFY(order_.contains(QStringLiteral("paint")));
    QVERIFY(!order_.contains(QStringLiteral("tick")));
}

void TestTickGuard::theGuardIsHalfAShortInterval()
{
    TickGuard guard(window_.get(), *timer_);
    timer_->setInterval(100);
    QCOMPARE(guard.guardNs(), TickGuard::MaxGuardNs);
    timer_->setInterval(4);
    QCOMPARE(guard.guardNs(), 2000000);
    // And the program's own guard is this one while it lives.
    timer_->setEnabled(true);
    waitUntilTickIsNear(*timer_, 1000000);
    QVERIFY(TickGuard::windowWorkWaitMs() > 0);
}

QTEST_MAIN(TestTickGuard)
#include "tst_tickguard.moc"
