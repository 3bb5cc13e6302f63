#include "link/LinkLog.h"
#include "link/page/LogViewModel.h"
#include "platform/timer/PrecTimer.h"
#include "platform/ui/TickGuard.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <chrono>

// The link's log as the COM-Settings page shows it: the log's entries,
// brought up to date in one step an interval however many lines came, and
// at once when the log is cleared; a step that would come just before a
// script tick comes after it.
class TestLogViewModel : public QObject {
    Q_OBJECT
private slots:
    void showsTheLogAsItIsWhenMade();
    void linesThatComeShowInOneStepAnInterval();
    void catchingUpShowsWhatTheLogHolds_data();
    void catchingUpShowsWhatTheLogHolds();
    void clearShowsAtOnce();
    void aStepDueJustBeforeATickComesAfterIt();
    void rowsOfTheView_data();
    void rowsOfTheView();

private:
    static QStringList shown(const LogViewModel& view);
    static QStringList held(const LinkLog& log);
};

QStringList TestLogViewModel::shown(const LogViewModel& view)
{
    QStringList rows;
    for (int row = 0; row < view.rowCount(); ++row)
        rows << view.data(view.index(row)).toString();
    return rows;
}

QStringList TestLogViewModel::held(const LinkLog& log)
{
    QStringList entries;
    for (qsizetype i = 0; i < log.size(); ++i)
        entries << log.at(i);
    return entries;
}

void TestLogViewModel::showsTheLogAsItIsWhenMade()
{
    LinkLog log(2);
    log.append(QStringLiteral("TX:a"));
    log.append(QStringLiteral("TX:b"));
    log.append(QStringLiteral("RX:c"));
    const LogViewModel view(log);
    QCOMPARE(shown(view), (QStringList{"TX:b", "RX:c"}));
}

void TestLogViewModel::linesThatComeShowInOneStepAnInterval()
{
    LinkLog log;
    LogViewModel view(log, 50);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&view, &QAbstractItemModel::rowsInserted);

    for (int i = 0; i < 100; ++i)
        log.append(QStringLiteral("RX:GET_SYS_TIME %1").arg(i));
    // Nothing yet: the view waits for its interval.
    QCOMPARE(view.rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(view.rowCount(), 100, 5000);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(shown(view), held(log));
}

void TestLogViewModel::catchingUpShowsWhatTheLogHolds_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("before");       // entries shown when the view was made
    QTest::addColumn<int>("meanwhile");    // entries appended before it catches up
    QTest::addColumn<int>("lowerTo");      // a capacity set meanwhile; 0 for none
    QTest::addColumn<int>("removedRows");  // rows the view drops from its top

    QTest::newRow("new lines below the old ones") << 10 << 3 << 4 << 0 << 0;
    QTest::newRow("some old lines pushed out") << 5 << 5 << 2 << 0 << 2;
    QTest::newRow("every old line pushed out") << 3 << 3 << 3 << 0 << 3;
    QTest::newRow("more came than the log holds") << 3 << 3 << 10 << 0 << 3;
    QTest::newRow("more came than the log holds, into an empty view") << 3 << 0 << 10 << 0 << 0;
    QTest::newRow("capacity lowered, nothing new") << 0 << 6 << 0 << 2 << 4;
    QTest::newRow("capacity lowered, then new lines") << 0 << 6 << 3 << 4 << 5;
    QTest::newRow("no limit, nothing new") << 0 << 4 << 0 << 0 << 0;
}

void TestLogViewModel::catchingUpShowsWhatTheLogHolds()
{
    QFETCH(int, capacity);
    QFETCH(int, before);
    QFETCH(int, meanwhile);
    QFETCH(int, lowerTo);
    QFETCH(int, removedRows);

    LinkLog log(capacity);
    int next = 0;
    for (; next < before; ++next)
        log.append(QStringLiteral("TX:%1").arg(next));
    LogViewModel view(log, 60000);  // it catches up only when told
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(shown(view), held(log));
    QSignalSpy removed(&view, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&view, &QAbstractItemModel::modelReset);

    if (lowerTo > 0)
        log.setCapacity(lowerTo);
    for (int i = 0; i < meanwhile; ++i, ++next)
        log.append(QStringLiteral("RX:%1").arg(next));
    view.catchUp();

    QCOMPARE(shown(view), held(log));
    int removedTotal = 0;
    for (const QList<QVariant>& rows : removed)
        removedTotal += rows.at(2).toInt() - rows.at(1).toInt() + 1;
    QCOMPARE(removedTotal, removedRows);
    // Rows go and come; the list is never reset while lines arrive.
    QCOMPARE(reset.size(), 0);
    // Catching up again changes nothing.
    QSignalSpy changed(&view, &QAbstractItemModel::rowsInserted);
    view.catchUp();
    QCOMPARE(changed.size(), 0);
    QCOMPARE(shown(view), held(log));
}

void TestLogViewModel::clearShowsAtOnce()
{
    LinkLog log;
    log.append(QStringLiteral("TX:a"));
    LogViewModel view(log, 60000);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::QtTest);
    log.append(QStringLiteral("TX:b"));  // waits for the interval

    log.clear();
    QCOMPARE(view.rowCount(), 0);
    // What comes after the clear follows as usual.
    log.append(QStringLiteral("RX:c"));
    view.catchUp();
    QCOMPARE(shown(view), QStringList{"RX:c"});
}

void TestLogViewModel::aStepDueJustBeforeATickComesAfterIt()
{
    QWidget window;
    TPrecTimer timer;
    const TickGuard guard(&window, timer);
    LinkLog log;
    LogViewModel view(log, 10);
    QStringList order;
    connect(&timer, &TPrecTimer::OnTimer, this, [&] { order << QStringLiteral("tick"); });
    connect(&view, &QAbstractItemModel::rowsInserted, this, [&] { order << QStringLiteral("step"); });
    timer.setInterval(500);
    timer.setEnabled(true);
    // The step falls due about a millisecond before the tick.
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    while (timer.nextDueNs() - nowNs() > 11000000) {
    }
    log.append(QStringLiteral("RX:GET_SYS_TIME"));
    QTRY_VERIFY(order.contains(QStringLiteral("step")));
    QCOMPARE(order.first(), QStringLiteral("tick"));
    QCOMPARE(shown(view), QStringList{"RX:GET_SYS_TIME"});
}

void TestLogViewModel::rowsOfTheView_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("a row shown") << 0 << int(Qt::DisplayRole) << QVariant(QStringLiteral("TX:PAGE=2"));
    QTest::newRow("read out to assistive technology")
        << 0 << int(Qt::AccessibleTextRole) << QVariant(QStringLiteral("TX:PAGE=2"));
    QTest::newRow("no other role") << 0 << int(Qt::DecorationRole) << QVariant();
    QTest::newRow("no row past the end") << 1 << int(Qt::DisplayRole) << QVariant();
}

void TestLogViewModel::rowsOfTheView()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, value);

    LinkLog log;
    log.append(QStringLiteral("TX:PAGE=2"));
    const LogViewModel view(log);
    QCOMPARE(view.data(view.index(row), role), value);
    QCOMPARE(view.rowCount(view.index(0)), 0);
}

QTEST_MAIN(TestLogViewModel)
#include "tst_logviewmodel.moc"
