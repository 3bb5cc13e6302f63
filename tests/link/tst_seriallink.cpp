#include "base/Guard.h"
#include "link/LineAssembler.h"
#include "link/SerialLink.h"
#include "platform/timer/PrecTimer.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/fixtures/serial/PortHolderProcess.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

// The link on its own, with its transmit timer and received line as the
// engine gives them, and a pseudo-terminal standing in for the
// microcontroller on COM1. The test takes the request lines itself.
class TestSerialLink : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void defaultOpenIsCom1At115200();
    void theDefaultPortIsDescribedWhenFirstAsked();
    void typedRateTextKeepsThePreviousRate();
    void openFailures_data();
    void openFailures();
    void openFailureNamesTheCauseAndItsFix();
    void closeOnAClosedPortShowsNothing();
    void reopenMovesTheLink();
    void helpGoesOutAsItsBytesAndACarriageReturn();
    void nothingIsSentWhileTheLampIsDark();
    void bytesOfALineAreSentUnchanged();
    void receivedLines_data();
    void receivedLines();
    void lineSplitOverTwoEventsArrivesOnce();
    void receiveIsLoggedBeforeTheAnswer();
    void nestedReceiveKeepsThePartialLine();
    void aNestedEventNestsNoOther();
    void overlongLines_data();
    void overlongLines();
    void burstOfRequestsKeepsTheLinkOpen();
    void activityLampGoesDarkAfterItsOneShot();
    void hangUpClosesTheLinkQuietly();
    void writeErrorReachesTheErrorReport();
    void startupWaitHoldsTheLinkBack();
    void closeEndsTheStartupWait();
    void modemLinesOnStillOpensALineWithout();

private:
    // Presses "Open"; true when the link then counts the port open.
    bool open();
    QList<QByteArray> waitForLines(int count, int waitMs = 3000);

    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<TPrecTimer> timerTx;
    QByteArray rxLine;
    std::unique_ptr<SerialLink> link;
    QList<QByteArray> handled;
};

void TestSerialLink::init()
{
    PtyPair::pointAllPortsNowhere();
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    pty->mapTo(1);
    notices = std::make_unique<NoticeRecorder>();
    // The activity lamp's one-shot, set up as the engine sets up Timer_Tx.
    timerTx = std::make_unique<TPrecTimer>();
    timerTx->setObjectName(QStringLiteral("Timer_Tx"));
    timerTx->setInterval(50);
    timerTx->setPeriodic(false);
    timerTx->setEnabled(false);
    rxLine.clear();
    link = std::make_unique<SerialLink>(*timerTx, rxLine);
    handled.clear();
    link->setRequestHandler([this](const QByteArray& line) { handled << line; });
}

void TestSerialLink::cleanup()
{
    link.reset();
    timerTx.reset();
    notices.reset();
    pty.reset();
}

bool TestSerialLink::open()
{
    link->BtnComOpenClick();
    return link->ComPort().Connected() && link->portCountsOpen();
}

QList<QByteArray> TestSerialLink::waitForLines(int count, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (handled.size() < count && clock.elapsed() < waitMs)
        QTest::qWait(5);
    return handled;
}

void TestSerialLink::defaultOpenIsCom1At115200()
{
    QCOMPARE(link->chosenPort(), QStringLiteral("COM1"));
    QCOMPARE(link->chosenBaudRate(), 115200);
    QVERIFY(open());
    QCOMPARE(pty->lineSpeed(), 115200);
    QVERIFY(link->portCountsOpen());
    QCOMPARE(notices->count(), 0);
    QVERIFY(link->deviceText().contains(pty->slavePath()));
}

// Describing COM1 lists every serial device: a link that is made and given
// its port at once (the headless start) never pays for it, and the text
// describes the devices present when it is first shown.
void TestSerialLink::theDefaultPortIsDescribedWhenFirstAsked()
{
    SerialTree tree;
    QVERIFY(tree.isValid());
    const QString board = tree.addUsbAcm(QStringLiteral("ttyACM0"), SerialTree::Usb{});
    qunsetenv("TEVRANO_COM1");
    SerialLink fresh(*timerTx, rxLine);
    fresh.setSerialRoots(tree.roots());
    QCOMPARE(fresh.deviceText(), QStringLiteral("= %1").arg(board));

    // A port chosen later is described at once, and said.
    QSignalSpy said(&fresh, &SerialLink::deviceTextChanged);
    fresh.setChosenPort(pty->slavePath());
    QCOMPARE(fresh.deviceText(), QStringLiteral("= %1").arg(pty->slavePath()));
    QCOMPARE(said.size(), 1);
}

void TestSerialLink::typedRateTextKeepsThePreviousRate()
{
    // Before any open the rate is the port's initial 9600 bd.
    QVERIFY(link->setChosenBaudRate(0));  // typed text that selects no entry
    QVERIFY(open());
    QCOMPARE(pty->lineSpeed(), 9600);

    QVERIFY(link->setChosenBaudRate(115200));
    QVERIFY(open());
    QCOMPARE(pty->lineSpeed(), 115200);

    // A rate the table does not have is no choice: the last one holds.
    QVERIFY(!link->setChosenBaudRate(300));
    QCOMPARE(link->chosenBaudRate(), 115200);

    QVERIFY(link->setChosenBaudRate(0));
    QVERIFY(open());
    QCOMPARE(pty->lineSpeed(), 115200);
}

void TestSerialLink::openFailures_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("detailPart");
    QTest::newRow("no port chosen") << QString() << QStringLiteral("no port name");
    QTest::newRow("port without a device") << QStringLiteral("COM2") << QStringLiteral("/nonexistent/");
}

void TestSerialLink::openFailures()
{
    QFETCH(QString, portText);
    QFETCH(QString, detailPart);

    link->setChosenPort(portText);
    link->BtnComOpenClick();

    QCOMPARE(notices->texts(), QStringList{QStringLiteral("Error : cant open comport")});
    QVERIFY2(notices->notices().first().detail.contains(detailPart), qPrintable(notices->notices().first().detail));
    QVERIFY(!link->ComPort().Connected());
    QVERIFY(!link->portCountsOpen());
}

void TestSerialLink::openFailureNamesTheCauseAndItsFix()
{
    // Through "Open" and its message: the detail that is found on the spot.
    PtyPair held;
    QVERIFY(held.isValid());
    held.releaseSlave();
    PortHolderProcess holder;
    QVERIFY(holder.start(held.slavePath()));
    link->setChosenPort(held.slavePath());
    link->BtnComOpenClick();
    QCOMPARE(notices->texts(), QStringList{QStringLiteral("Error : cant open comport")});
    const QString detail = notices->notices().first().detail;
    QVERIFY2(detail.contains(
                 QStringLiteral("is in use by %1 (pid %2)").arg(PortHolderProcess::programName()).arg(holder.pid())),
             qPrintable(detail));
    QVERIFY(!link->portCountsOpen());
    holder.stop();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    notices->clear();
    link->setChosenPort(file);
    link->BtnComOpenClick();
    QCOMPARE(notices->texts(), QStringList{QStringLiteral("Error : cant open comport")});
    QVERIFY2(notices->notices().first().detail.contains(QStringLiteral("is a file, not a device")),
             qPrintable(notices->notices().first().detail));
}

void TestSerialLink::closeOnAClosedPortShowsNothing()
{
    link->BtnComCloseClick();
    QCOMPARE(notices->count(), 0);
    QVERIFY(!link->portCountsOpen());

    QVERIFY(open());
    link->BtnComCloseClick();
    QVERIFY(!link->ComPort().Connected());
    QVERIFY(!link->portCountsOpen());
}

void TestSerialLink::reopenMovesTheLink()
{
    PtyPair second;
    second.mapTo(3);
    QVERIFY(open());
    link->setChosenPort(QStringLiteral("COM3"));
    link->BtnComOpenClick();
    QVERIFY(link->portCountsOpen());
    link->SendLine("MOVED");
    QCOMPARE(second.read(1000, "\r"), QByteArray("MOVED\r"));
    QCOMPARE(pty->read(100), QByteArray());
}

void TestSerialLink::helpGoesOutAsItsBytesAndACarriageReturn()
{
    QVERIFY(open());
    link->setDebugEnabled(true);
    link->BtnSendClick(QStringLiteral("Help"));
    QCOMPARE(pty->read(1000, "\r"), QByteArray("Help\r"));
    QCOMPARE(link->log().size(), 1);
    QCOMPARE(link->log().at(0), QStringLiteral("TX:Help"));
    QVERIFY(link->activity());

    link->BtnClearClick();
    QCOMPARE(link->log().size(), 0);
}

void TestSerialLink::nothingIsSentWhileTheLampIsDark()
{
    link->setDebugEnabled(true);
    link->SendLine("Help");  // port closed, lamp dark
    QVERIFY(!link->activity());
    QCOMPARE(link->log().size(), 0);

    QVERIFY(open());
    link->BtnSendClick(QString());  // empty text
    QCOMPARE(pty->read(200), QByteArray());
    QVERIFY(!link->activity());
    QCOMPARE(link->log().size(), 0);
    QCOMPARE(notices->count(), 0);
}

void TestSerialLink::bytesOfALineAreSentUnchanged()
{
    QVERIFY(open());
    const QByteArray line("Temp 31\xdf"
                          "C\x01\x7f\xff");
    link->SendLine(line);
    QCOMPARE(pty->read(1000, "\r"), line + '\r');
}

void TestSerialLink::receivedLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");
    using Lines = QList<QByteArray>;
    QTest::newRow("line feed dropped") << QByteArray("AB\nC\r") << Lines{"ABC"};
    QTest::newRow("two lines in one event") << QByteArray("ACK\rNACK\r") << Lines{"ACK", "NACK"};
    QTest::newRow("lone carriage return") << QByteArray("\r") << Lines{};
    QTest::newRow("unprintable only") << QByteArray("\x02\x7f\xe4\r") << Lines{};
}

void TestSerialLink::receivedLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);
    QVERIFY(open());
    link->setDebugEnabled(true);
    pty->write(bytes + "END\r");
    waitForLines(lines.size() + 1);
    QCOMPARE(handled, lines + QList<QByteArray>{"END"});
    QCOMPARE(link->log().size(), lines.size() + 1);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(link->log().at(i), QStringLiteral("RX:") + QString::fromLatin1(lines[i]));
    QVERIFY(link->activity());
}

void TestSerialLink::lineSplitOverTwoEventsArrivesOnce()
{
    QVERIFY(open());
    pty->write("GET_");
    QTest::qWait(100);
    QVERIFY(handled.isEmpty());
    pty->write("SYS_DATE\r");
    QCOMPARE(waitForLines(1), QList<QByteArray>{"GET_SYS_DATE"});
    QTest::qWait(50);
    QCOMPARE(handled.size(), 1);
}

void TestSerialLink::receiveIsLoggedBeforeTheAnswer()
{
    link->setRequestHandler([this](const QByteArray&) { link->SendLine("NACK"); });
    QVERIFY(open());
    link->setDebugEnabled(true);
    pty->write("HELLO\r");
    QCOMPARE(pty->read(2000, "\r"), QByteArray("NACK\r"));
    QCOMPARE(link->log().size(), 2);
    QCOMPARE(link->log().at(0), QStringLiteral("RX:HELLO"));
    QCOMPARE(link->log().at(1), QStringLiteral("TX:NACK"));
}

void TestSerialLink::nestedReceiveKeepsThePartialLine()
{
    // A handler that lets events run (as the ping does) while more bytes come
    // in: the nested receive event hands on its own line and keeps the start
    // of the next one, which the outer event must not throw away.
    bool nestedSeen = false;
    link->setRequestHandler([&](const QByteArray& line) {
        handled << line;
        if (line == "PING_IP:localhost") {
            pty->write("GET_SYS_TIME\rGET_SYS");
            QElapsedTimer clock;
            clock.start();
            while (!handled.contains("GET_SYS_TIME") && clock.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            nestedSeen = handled.contains("GET_SYS_TIME");
            QTest::qWait(50);
        }
    });
    QVERIFY(open());
    pty->write("PING_IP:localhost\r");
    waitForLines(2);
    pty->write("_DATE\r");
    QCOMPARE(waitForLines(3), (QList<QByteArray>{"PING_IP:localhost", "GET_SYS_TIME", "GET_SYS_DATE"}));
    // The line that came in while the first was handled ran nested, there and then.
    QVERIFY(nestedSeen);
}

void TestSerialLink::aNestedEventNestsNoOther()
{
    // Two requests that each let events run until told to go on, and a third
    // line that arrives while the second runs nested in the first: it waits
    // until the second has returned, and is handled then, still inside the
    // first, before that one's own answer.
    QStringList order;
    int deepest = 0;
    connect(&link->ComPort(), &TComPortN::OnRxChar, this,
            [&] { deepest = qMax(deepest, link->ComPort().receiveDepth()); });
    bool secondMayReturn = false;
    link->setRequestHandler([&](const QByteArray& line) {
        order << QString::fromLatin1(line);
        deepest = qMax(deepest, link->ComPort().receiveDepth());
        QElapsedTimer clock;
        clock.start();
        if (line == "WAIT1") {
            pty->write("WAIT2\r");
            while (!order.contains(QStringLiteral("THIRD")) && clock.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        } else if (line == "WAIT2") {
            pty->write("THIRD\r");
            // Long enough for the third line to be seen and held back, also
            // when something asks for the waiting bytes (as a script tick does).
            while (clock.elapsed() < 300) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                link->ComPort().deliverWaiting();
            }
            secondMayReturn = !order.contains(QStringLiteral("THIRD"));
        }
        order << QStringLiteral("end ") + QString::fromLatin1(line);
    });
    QVERIFY(open());
    pty->write("WAIT1\r");
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 6, 5000);
    QCOMPARE(order, (QStringList{"WAIT1", "WAIT2", "end WAIT2", "THIRD", "end THIRD", "end WAIT1"}));
    QVERIFY(secondMayReturn);
    QCOMPARE(deepest, TComPortN::MaxReceiveDepth);
}

void TestSerialLink::overlongLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("kept");
    const qsizetype longest = LineAssembler::MaxLineLength;
    QTest::newRow("the longest line kept") << QByteArray(longest, 'L') << true;
    QTest::newRow("one character more refused") << QByteArray(longest + 1, 'L') << false;
    QTest::newRow("a megabyte refused once") << QByteArray(1 << 20, 'M') << false;
    QTest::newRow("dropped bytes do not count") << QByteArray(longest, 'L') + QByteArray(300, '\x01') << true;
}

void TestSerialLink::overlongLines()
{
    // A board that waits for one answer a line gets one for a line that is
    // too long to keep: it is refused, and the next line comes through whole.
    QFETCH(QByteArray, line);
    QFETCH(bool, kept);
    QVERIFY(open());
    link->setDebugEnabled(true);
    std::thread board([&] { pty->write(line + "\rNEXT\r"); });
    const QList<QByteArray> expected =
        kept ? QList<QByteArray>{line.left(LineAssembler::MaxLineLength), "NEXT"} : QList<QByteArray>{"NEXT"};
    waitForLines(int(expected.size()), 10000);
    board.join();
    QCOMPARE(handled, expected);
    const QByteArray wire = pty->read(300);
    QCOMPARE(wire, kept ? QByteArray() : QByteArray("NACK\r"));
    if (!kept)
        QVERIFY2(link->log().at(0).startsWith(QStringLiteral("RX:(a line longer than")), qPrintable(link->log().at(0)));
    QVERIFY(rxLine.isEmpty());
}

void TestSerialLink::burstOfRequestsKeepsTheLinkOpen()
{
    // Answers go out while requests keep coming in: the serial layer then
    // meets input that another read already took, which is no lost device.
    link->setRequestHandler([this](const QByteArray&) { link->SendLine("Value=12:34:56"); });
    QVERIFY(open());
    const int requests = 3000;
    QByteArray burst;
    for (int i = 0; i < requests; ++i)
        burst += "GET_SYS_TIME\r";
    // The microcontroller's side writes and reads on threads of its own, so
    // that the test's main thread only runs the program.
    std::atomic<int> answered{0};
    std::atomic<bool> finished{false};
    std::thread writer([&] { pty->write(burst); });
    std::thread reader([&] {
        QElapsedTimer clock;
        clock.start();
        while (answered < requests && clock.elapsed() < 20000) {
            pollfd fd{pty->masterFd(), POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(pty->masterFd(), buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i)
                answered += buffer[i] == '\r';
        }
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    writer.join();
    reader.join();
    QCOMPARE(answered.load(), requests);
    QCOMPARE(notices->count(), 0);
    QVERIFY(link->ComPort().Connected());
    QVERIFY(link->portCountsOpen());
}

void TestSerialLink::activityLampGoesDarkAfterItsOneShot()
{
    QVERIFY(open());
    link->SendLine("A");
    QVERIFY(link->activity());
    QVERIFY(timerTx->Enabled());
    QTRY_VERIFY_WITH_TIMEOUT(!link->activity(), 2000);
    QVERIFY(!timerTx->Enabled());
    // The next activity lights it again.
    pty->write("X\r");
    QTRY_VERIFY_WITH_TIMEOUT(link->activity(), 2000);
}

void TestSerialLink::hangUpClosesTheLinkQuietly()
{
    QVERIFY(open());
    pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!link->portCountsOpen(), 3000);
    QVERIFY(!link->portCountsOpen());
    QVERIFY(!link->ComPort().Connected());
    QTest::qWait(200);
    QCOMPARE(notices->count(), 0);
    QVERIFY(link->deviceText().contains(QStringLiteral("connection lost")));

    // Once a device is back, "Open" works again.
    pty = std::make_unique<PtyPair>();
    pty->mapTo(1);
    QVERIFY(open());
    link->SendLine("BACK");
    QCOMPARE(pty->read(1000, "\r"), QByteArray("BACK\r"));
}

void TestSerialLink::writeErrorReachesTheErrorReport()
{
    QVERIFY(open());
    pty->closeMaster();
    // The send comes before the link noticed the hang-up: the write fails and
    // the error report shows the serial layer's message with the reason.
    runGuarded([this] { link->BtnSendClick(QStringLiteral("Help")); });
    QTRY_VERIFY_WITH_TIMEOUT(!link->portCountsOpen(), 3000);
    QCOMPARE(notices->errorReports(), 1);
    QVERIFY2(notices->notices().first().text.startsWith(QStringLiteral("Write error on COM1")),
             qPrintable(notices->notices().first().text));
    QVERIFY(notices->notices().first().errorReport);
}

void TestSerialLink::startupWaitHoldsTheLinkBack()
{
    // A board that resets at each open: its boot loader talks for a while.
    const int waitMs = 400;
    link->setStartupWaitMs(waitMs);
    QSignalSpy opening(link.get(), &SerialLink::openingChanged);
    QSignalSpy opened(link.get(), &SerialLink::portCountsOpenChanged);
    QElapsedTimer clock;
    clock.start();
    link->BtnComOpenClick();
    QVERIFY(link->ComPort().Connected());
    QVERIFY(link->opening());
    QVERIFY(!link->portCountsOpen());
    QCOMPARE(link->deviceText(), QStringLiteral("opening: %1").arg(pty->slavePath()));
    QCOMPARE(notices->count(), 0);

    // Lines are not sent and what comes in is dropped, requests included.
    link->SendLine("EARLY");
    pty->write(QByteArray("\x00\xff\x7f avrdude GET_SYS_DATE\r", 25));
    QTest::qWait(waitMs / 2);
    QCOMPARE(pty->read(20), QByteArray());
    QVERIFY(handled.isEmpty());
    pty->write("SCRIPT_START\r");

    QTRY_VERIFY_WITH_TIMEOUT(link->portCountsOpen(), 3000);
    QVERIFY2(clock.elapsed() >= waitMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!link->opening());
    QCOMPARE(opening.size(), 2);
    QCOMPARE(opening.at(0).at(0).toBool(), true);
    QCOMPARE(opening.at(1).at(0).toBool(), false);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(link->deviceText(), QStringLiteral("open: %1").arg(pty->slavePath()));

    // Then the link behaves as opened.
    link->SendLine("NOW");
    QCOMPARE(pty->read(1000, "\r"), QByteArray("NOW\r"));
    pty->write("PING\r");
    QCOMPARE(waitForLines(1), QList<QByteArray>{"PING"});
}

void TestSerialLink::closeEndsTheStartupWait()
{
    link->setStartupWaitMs(200);
    link->BtnComOpenClick();
    QVERIFY(link->opening());
    link->BtnComCloseClick();
    QVERIFY(!link->opening());
    QVERIFY(!link->ComPort().Connected());
    QTest::qWait(400);
    QVERIFY(!link->portCountsOpen());
    QVERIFY(!link->opening());
}

void TestSerialLink::modemLinesOnStillOpensALineWithout()
{
    // A pseudo-terminal has no DTR or RTS: asking for them costs the link nothing.
    link->setModemLinesOn(true);
    QVERIFY(link->ComPort().modemLinesOn());
    QVERIFY(open());
    link->SendLine("DTR");
    QCOMPARE(pty->read(1000, "\r"), QByteArray("DTR\r"));
    QCOMPARE(notices->count(), 0);
}

QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_seriallink.moc"
