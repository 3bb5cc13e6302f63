// The engine without a window: the rooms wired together answer a board on a
// pseudo-terminal and run the script, with no widget and no display.
#include "app/core/Engine.h"
#include "platform/timer/ThreadSlice.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/notices/NoticeRecorder.h"

#include <QRegularExpression>
#include <QTest>

// Drives an Engine built anew in each test and checks what comes back on the pseudo-terminal, in
// the link's log or from the engine's own parts. The serial tests map the terminal to port 1,
// build the engine, call FormCreate and then BtnComOpenClick before they expect an answer. The
// ordering tests gather log entries and callbacks in one list, so that work put off by a "Soon"
// call can be placed before or after the answer. The waits between the steps give the engine time
// to do that work.
class TestEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }
    void answersTheBoardAndRunsTheScript();
    void cyclicReadAndScriptExcludeEachOther();
    void aRunningScriptTicksWithAShortSlice();
    void theStartsTablesComeAfterTheRequestsWaiting_data();
    void theStartsTablesComeAfterTheRequestsWaiting();
    void theStartsBusComesAfterTheRequestsWaiting_data();
    void theStartsBusComesAfterTheRequestsWaiting();
};

void TestEngine::answersTheBoardAndRunsTheScript()
{
    // Locals are destroyed in reverse order, so the engine goes first, while the terminal it has
    // open and the recorder still exist.
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    NoticeRecorder notices;
    Engine engine;
    engine.FormCreate();
    engine.link().BtnComOpenClick();
    QVERIFY(engine.link().portCountsOpen());

    // Three requests go out in one write, so the engine has to split them at each "\r" and answer
    // them in order. The size check keeps the indexing below in range when an answer is late.
    pty.write("GET_SYS_DATE\rGET_OHM_SENSOR:1\rWHAT\r");
    const QList<QByteArray> answers = pty.readLines(3, 5000);
    QCOMPARE(answers.size(), 3);
    // The date changes from run to run, so only its shape is checked: two digits, two digits and
    // four digits, with dots between.
    QVERIFY2(QRegularExpression(QStringLiteral("^Value=\\d\\d\\.\\d\\d\\.\\d{4}$"))
                 .match(QString::fromLatin1(answers[0]))
                 .hasMatch(),
             answers[0].constData());
    QCOMPARE(answers[1], QByteArray("Value=?"));  // no status check yet
    QCOMPARE(answers[2], QByteArray("NACK"));

    engine.script().setScriptText(QStringLiteral("HELLO\n"));
    pty.write("SCRIPT_START\r");
    // value(0) gives an empty array when no line came in time, so a timeout fails the comparison
    // instead of reading past the end of the list.
    QCOMPARE(pty.readLines(1, 5000).value(0), QByteArray("ACK"));
    QVERIFY(engine.script().running());
    // The script's timer ticks on its own: its line goes out.
    QCOMPARE(pty.readLines(1, 5000).value(0), QByteArray("HELLO"));
    // While the script runs the request is refused; the script's lines go on around the answer.
    pty.write("GET_SYS_TIME\r");
    QList<QByteArray> lines;
    // HELLO lines may arrive before the refusal, so up to 20 reads of at most 500 ms each, about
    // 10 seconds in all, look for it.
    for (int reads = 0; reads < 20 && !lines.contains("NACK"); ++reads)
        lines += pty.readLines(1, 500);
    QVERIFY2(lines.contains("NACK"), lines.join(' ').constData());
    lines.removeAll("NACK");
    // With the refusals taken out, whatever is left must be the script's own line. HELLO, NACK,
    // HELLO leaves 2 of 2, while a stray "Value=" line would make the size larger than the count.
    QCOMPARE(lines.count("HELLO"), lines.size());
    QCOMPARE(notices.count(), 0);
}

void TestEngine::cyclicReadAndScriptExcludeEachOther()
{
    NoticeRecorder notices;
    Engine engine;
    engine.monitor().setCyclicRead(true);
    engine.script().BtnStartClick();
    QVERIFY(!engine.script().running());
    engine.monitor().setCyclicRead(false);
    engine.script().BtnStartClick();
    QVERIFY(engine.script().running());
    // This is not the setting itself: it is true again after the stop, although the last call was
    // setCyclicRead(false). It tells whether cyclic reading can be chosen, which a running script
    // prevents.
    QVERIFY(!engine.monitor().cyclicReadEnabled());
    engine.script().BtnStopClick();
    QVERIFY(engine.monitor().cyclicReadEnabled());
}

void TestEngine::aRunningScriptTicksWithAShortSlice()
{
    // Taken before the script starts, as the value the stop has to restore. It is empty where the
    // kernel has no slice per thread, and then there is nothing to compare.
    const std::optional<std::chrono::nanoseconds> standard = threadslice::current();
    if (!standard)
        QSKIP("this kernel keeps one time slice for every thread");
    NoticeRecorder notices;
    Engine engine;
    engine.script().BtnStartClick();
    QVERIFY(engine.script().running());
    QCOMPARE(threadslice::current(), threadslice::ShortSliceHold::ShortSlice);
    engine.script().BtnStopClick();
    QCOMPARE(threadslice::current(), standard);
}

// The date needs no tables, so its answer goes out before the read that was put off. A sensor
// value does need them, so the request itself brings the read forward, between RX and TX.
void TestEngine::theStartsTablesComeAfterTheRequestsWaiting_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("the date, answered first")
        << QByteArray("GET_SYS_DATE") << QStringLiteral("^Value=\\d\\d\\.\\d\\d\\.\\d{4}$")
        << QStringList{"RX:GET_SYS_DATE", "TX:Value=", "tables"};
    // The first character after an optional minus must be a digit, so the "?" of a sensor not yet
    // read does not pass.
    QTest::newRow("a sensor, which reads the tables first")
        << QByteArray("GET_OHM_SENSOR:1") << QStringLiteral("^Value=-?[0-9][0-9.,]*$")
        << QStringList{"RX:GET_OHM_SENSOR:1", "tables", "TX:Value="};
}

void TestEngine::theStartsTablesComeAfterTheRequestsWaiting()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, answer);
    QFETCH(QStringList, order);
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    NoticeRecorder notices;
    Engine engine;
    engine.FormCreate();
    engine.link().setDebugEnabled(true);
    QStringList happened;
    // The log's entries, values cut after their "=".
    connect(
        &engine.link().log(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
            // rowsInserted gives both ends of the range as inclusive, and one signal may cover
            // several rows.
            for (int row = first; row <= last; ++row) {
                const QString entry = engine.link().log().at(row);
                // Cuts what varies from run to run: "TX:Value=12.5" becomes "TX:Value=", while
                // "RX:GET_SYS_DATE" has no "=" and stays whole.
                happened << (entry.contains(QLatin1Char('=')) ? entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=')
                                                              : entry);
            }
        });
    connect(&engine.monitor(), &MonitorReader::onlineChanged, this, [&](bool online) {
        if (online)
            happened << QStringLiteral("tables");
    });
    // The board asked before the port was open, as a board that does not
    // reset does; the start opens the port and reads the tables soon.
    pty.write(request + '\r');
    engine.link().BtnComOpenClick();
    engine.readSensorTablesSoon();
    // Still 0 straight after the call, which shows that the read was only scheduled and the
    // waiting request can come first.
    QCOMPARE(engine.state().SensorCount, 0);
    const QList<QByteArray> answers = pty.readLines(1, 5000);
    QCOMPARE(answers.size(), 1);
    QVERIFY2(QRegularExpression(answer).match(QString::fromLatin1(answers[0])).hasMatch(), answers[0].constData());
    // In the date row the tables arrive after the answer, so the test must go on waiting here
    // before it compares the order.
    QTRY_VERIFY(engine.state().SensorCount > 0);
    QCOMPARE(happened, order);
    QCOMPARE(notices.count(), 0);
}

void TestEngine::theStartsBusComesAfterTheRequestsWaiting_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("the date, answered before the bus is opened")
        << QByteArray("GET_SYS_DATE") << QStringList{"RX:GET_SYS_DATE", "TX:Value=", "bus"};
    QTest::newRow("a player value, which opens the bus first")
        << QByteArray("GET_WINAMP_STATUS") << QStringList{"RX:GET_WINAMP_STATUS", "bus", "TX:Value="};
}

void TestEngine::theStartsBusComesAfterTheRequestsWaiting()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, order);
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    NoticeRecorder notices;
    // Declared before the engine, which is given a callback that refers to this list.
    QStringList happened;
    // No bus is there to be had: the player's values are "?".
    Engine engine([&] {
        happened << QStringLiteral("bus");
        // Attaching to a name under which no connection was opened opens nothing and gives a
        // connection that is not connected.
        return QDBusConnection(QStringLiteral("tst-engine-no-bus"));
    });
    engine.FormCreate();
    engine.link().setDebugEnabled(true);
    connect(
        &engine.link().log(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) {
                const QString entry = engine.link().log().at(row);
                happened << (entry.contains(QLatin1Char('=')) ? entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=')
                                                              : entry);
            }
        });
    pty.write(request + '\r');
    engine.link().BtnComOpenClick();
    engine.followPlayersSoon();
    // Neither the request nor the bus has been handled inside the calls above; both wait for the
    // event loop.
    QCOMPARE(happened, QStringList());
    const QList<QByteArray> answers = pty.readLines(1, 5000);
    QCOMPARE(answers.size(), 1);
    QVERIFY2(answers[0].startsWith("Value="), answers[0].constData());
    // In the date row the bus is opened only after the answer, so its entry may still be missing
    // when the answer has been read.
    QTRY_COMPARE(happened.count(QStringLiteral("bus")), 1);
    // Opened once, whichever came first.
    QTest::qWait(50);
    // In the player row the request has opened the bus before the scheduled call gets its turn. If
    // that call opened it again, a second "bus" would make the list longer than the expected three
    // entries.
    QCOMPARE(happened, order);
    QCOMPARE(notices.count(), 0);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
