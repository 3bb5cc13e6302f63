/*
 * Fills a LinkLog and checks it from two sides: the entries read through size() and at(), and the
 * signals and data a view gets from it as a Qt model. Data tables vary the capacity, where 0 means
 * no limit, and the tests compare which entries stay, which rows are told as removed or inserted,
 * and the running count of appends. Spies are set up after the log is filled, so that they count
 * only the signals of the step under test.
 */
#include "link/LinkLog.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The link's traffic log: entries in order, the oldest making room for new
// ones past the capacity, and the list model that the page's view reads.
class TestLinkLog : public QObject {
    Q_OBJECT
private slots:
    void keepsTheNewestWithinItsCapacity_data();
    void keepsTheNewestWithinItsCapacity();
    void anAppendPastTheCapacityDropsOneAndAddsOne();
    void lowerCapacityDropsAtOnce_data();
    void lowerCapacityDropsAtOnce();
    void clearStartsTheCountAgain();
    void clearOfANewLogTellsNoView();
    void modelRows_data();
    void modelRows();

private:
    static QStringList entries(const LinkLog& log);
};

// Reads through at() and not through data(), so a fault in the model's side does not hide in these
// comparisons; modelRows() checks data().
QStringList TestLinkLog::entries(const LinkLog& log)
{
    QStringList all;
    for (qsizetype i = 0; i < log.size(); ++i)
        all << log.at(i);
    return all;
}

void TestLinkLog::keepsTheNewestWithinItsCapacity_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appends");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("no limit keeps every entry") << 0 << 5 << QStringList{"TX:0", "TX:1", "TX:2", "TX:3", "TX:4"};
    QTest::newRow("fewer than the capacity") << 8 << 3 << QStringList{"TX:0", "TX:1", "TX:2"};
    QTest::newRow("exactly the capacity") << 3 << 3 << QStringList{"TX:0", "TX:1", "TX:2"};
    // Entries are numbered from 0 as they are appended: five appends with room for three drop TX:0
    // and TX:1.
    QTest::newRow("two past the capacity") << 3 << 5 << QStringList{"TX:2", "TX:3", "TX:4"};
    QTest::newRow("a capacity of one") << 1 << 4 << QStringList{"TX:3"};
    QTest::newRow("nothing appended") << 3 << 0 << QStringList{};
}

void TestLinkLog::keepsTheNewestWithinItsCapacity()
{
    QFETCH(int, capacity);
    QFETCH(int, appends);
    QFETCH(QStringList, kept);

    LinkLog log(capacity);
    // The tester listens to the model's signals and checks its row counts and indexes at each
    // change; in this mode what it finds wrong fails the test. It has to be there before the
    // appends to see them.
    QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < appends; ++i)
        log.append(QStringLiteral("TX:%1").arg(i));

    QCOMPARE(entries(log), kept);
    QCOMPARE(log.rowCount(), int(kept.size()));
    // Dropped entries count as appended: at(i) is the (appended() - size() + i)-th.
    QCOMPARE(log.appended(), quint64(appends));
    // With capacity 3 and 5 appends, at(0) is number 5 - 3 + 0 = 2, so "TX:2". A reader can thus
    // tell from appended() and size() which entry a row holds, even after older ones went.
    for (qsizetype i = 0; i < log.size(); ++i)
        QCOMPARE(log.at(i), QStringLiteral("TX:%1").arg(log.appended() - quint64(log.size()) + quint64(i)));
}

void TestLinkLog::anAppendPastTheCapacityDropsOneAndAddsOne()
{
    // The log is full before the spies start, so the third append is the only one they see.
    LinkLog log(2);
    log.append(QStringLiteral("TX:a"));
    log.append(QStringLiteral("RX:b"));
    QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&log, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&log, &QAbstractItemModel::modelReset);

    log.append(QStringLiteral("TX:c"));

    // A view sees the oldest row go and the new one come, never a reset of
    // the whole list.
    QCOMPARE(removed.size(), 1);
    // The arguments of rowsRemoved and rowsInserted are the parent, the first row and the last
    // row; 1 and 2 are thus the range, here row 0 alone.
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 0);
    QCOMPARE(inserted.size(), 1);
    // Row 1, not 2, shows that the oldest row goes first: the log is down to one row when the new
    // one is put behind it.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(entries(log), (QStringList{"RX:b", "TX:c"}));
}

void TestLinkLog::lowerCapacityDropsAtOnce_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("removedRows");

    // The log holds TX:0 to TX:4 in each row of this table; down to two, the three oldest go.
    QTest::newRow("down to two") << 2 << QStringList{"TX:3", "TX:4"} << 3;
    QTest::newRow("to what it holds") << 5 << QStringList{"TX:0", "TX:1", "TX:2", "TX:3", "TX:4"} << 0;
    QTest::newRow("up, above what it holds") << 9 << QStringList{"TX:0", "TX:1", "TX:2", "TX:3", "TX:4"} << 0;
    QTest::newRow("to no limit") << 0 << QStringList{"TX:0", "TX:1", "TX:2", "TX:3", "TX:4"} << 0;
}

void TestLinkLog::lowerCapacityDropsAtOnce()
{
    QFETCH(int, capacity);
    QFETCH(QStringList, kept);
    QFETCH(int, removedRows);

    LinkLog log;
    for (int i = 0; i < 5; ++i)
        log.append(QStringLiteral("TX:%1").arg(i));
    // Attached once the log is filled, the tester watches the change of capacity and the append
    // after it.
    QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);

    log.setCapacity(capacity);

    QCOMPARE(log.capacity(), qsizetype(capacity));
    QCOMPARE(entries(log), kept);
    // All dropped rows go in one signal, not one signal each, and a capacity that drops nothing
    // sends none.
    QCOMPARE(removed.size(), removedRows > 0 ? 1 : 0);
    // Both ends of the range count: rows 0 to 2 are 2 - 0 + 1 = 3 rows.
    if (removedRows > 0)
        QCOMPARE(removed.at(0).at(2).toInt() - removed.at(0).at(1).toInt() + 1, removedRows);
    // Dropping entries does not lower the count of appends, or the numbering of the rows that stay
    // would shift.
    QCOMPARE(log.appended(), quint64(5));

    // The new capacity holds for what comes next.
    log.append(QStringLiteral("RX:next"));
    QCOMPARE(log.at(log.size() - 1), QStringLiteral("RX:next"));
    // Capacity 0 sets no limit, so there is no bound to check.
    if (capacity > 0)
        QVERIFY(log.size() <= capacity);
}

void TestLinkLog::clearStartsTheCountAgain()
{
    // Before the clear the log holds 3 entries and counts 5 appends, so a clear that reset only
    // one of the two would show.
    LinkLog log(3);
    for (int i = 0; i < 5; ++i)
        log.append(QStringLiteral("TX:%1").arg(i));
    QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&log, &QAbstractItemModel::modelReset);

    log.clear();

    QCOMPARE(reset.size(), 1);
    QCOMPARE(log.size(), 0);
    QCOMPARE(log.rowCount(), 0);
    QCOMPARE(log.appended(), quint64(0));
    // A clear empties the log but leaves its capacity as it was.
    QCOMPARE(log.capacity(), qsizetype(3));
    log.append(QStringLiteral("RX:first again"));
    QCOMPARE(log.appended(), quint64(1));
    QCOMPARE(entries(log), QStringList{"RX:first again"});
}

void TestLinkLog::clearOfANewLogTellsNoView()
{
    LinkLog log;
    QSignalSpy reset(&log, &QAbstractItemModel::modelReset);
    log.clear();
    // With nothing ever appended there is nothing for a view to forget, so no reset is sent.
    QCOMPARE(reset.size(), 0);

    // Once something was appended a clear tells, even when the capacity
    // already dropped every entry.
    log.append(QStringLiteral("TX:x"));
    log.setCapacity(1);
    log.clear();
    QCOMPARE(reset.size(), 1);
}

void TestLinkLog::modelRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("first row shown") << 0 << int(Qt::DisplayRole) << QVariant(QStringLiteral("TX:GET_SYS_TIME"));
    QTest::newRow("last row shown") << 1 << int(Qt::DisplayRole) << QVariant(QStringLiteral("RX:Value=12:34:56"));
    QTest::newRow("read out to assistive technology")
        << 1 << int(Qt::AccessibleTextRole) << QVariant(QStringLiteral("RX:Value=12:34:56"));
    // An invalid QVariant is how a Qt model says that it has nothing for a role.
    QTest::newRow("no other role") << 0 << int(Qt::ToolTipRole) << QVariant();
    // The log has two rows, 0 and 1, so row 2 is the first one past the end.
    QTest::newRow("no row past the end") << 2 << int(Qt::DisplayRole) << QVariant();
}

void TestLinkLog::modelRows()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, value);

    LinkLog log;
    log.append(QStringLiteral("TX:GET_SYS_TIME"));
    log.append(QStringLiteral("RX:Value=12:34:56"));

    QCOMPARE(log.data(log.index(row), role), value);
    // A list: no row has children.
    QCOMPARE(log.rowCount(log.index(0)), 0);
}

QTEST_GUILESS_MAIN(TestLinkLog)
#include "tst_linklog.moc"
