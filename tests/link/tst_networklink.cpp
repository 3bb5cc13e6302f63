// The link over a network port, with a board on the loopback that the test
// holds: one that listens (socket://), one that connects (listen://), one
// that drops and comes back, one that is refused for being the second, one
// that stays silent, one that is not there yet, one whose network comes
// back (inside a network namespace of the test's own); and the addresses
// that are no address. Lines, answers, the lamps and the "waiting for" text are those
// of a serial line.
#include "link/SerialLink.h"
#include "link/tcp/QtTcpSockets.h"
#include "platform/timer/PrecTimer.h"
#include "tests/fixtures/link/TcpBoard.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/sources/system/OwnNetwork.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A program whose network sockets cannot be had (their module is missing),
// and how often the link asked for them.
int socketsAsked = 0;
// Stands in as the source of sockets through setTcpSocketsSource. It returns null and leaves its
// reason in problem, which the link puts behind "Cannot open <name>: " in the notice.
// withoutSocketsAPortDoesNotOpenAndSaysWhy compares that text word for word, so the two change
// together.
TcpSockets* noSockets(QString* problem)
{
    ++socketsAsked;
    *problem = QStringLiteral("no network sockets: /opt/tevrano/tevrano-network.so does not load: it is broken");
    return nullptr;
}

// A link with reconnect on and its address locks in a folder of its own, as
// the child in a network namespace of the test's makes it.
struct NamespaceLink {
    // The lock folder is set before a port is chosen or opened, so the address locks of a run land
    // in this rig's own folder.
    NamespaceLink()
    {
        link.setNetworkLockFolder(locks.path());
        link.setReconnect(true);
    }
    QTemporaryDir locks;
    NoticeRecorder notices;
    TPrecTimer txTimer;
    QByteArray rxLine;
    // Stays the last member: it is built from txTimer and rxLine, and members are destroyed in
    // reverse order, so both outlive the link.
    SerialLink link{txTimer, rxLine};
};

// The namespace's loopback goes down under a link that connects to a board
// on it, and comes back while an attempt waits.
void networkComesBack(ownnetwork::Report& report)
{
    TcpBoard board;
    // The order matters: the board begins to listen while the loopback is up, and the loopback
    // goes down before the link exists. The link's first attempt thus has a board to reach but no
    // way to it.
    if (!ownnetwork::setLoopbackUp(true) || !board.listen() || !ownnetwork::setLoopbackUp(false)) {
        report["skip"] = "cannot take the namespace's loopback down under a board";
        return;
    }
    NamespaceLink rig;
    SerialLink& link = rig.link;
    const NoticeRecorder& notices = rig.notices;
    link.setChosenPort(QStringLiteral("socket://127.0.0.1:%1").arg(board.port()));
    link.openAtStart();
    QElapsedTimer clock;
    clock.start();
    // The attempt goes nowhere: its next try is the system's resend of the
    // connection request, 3 s after the first, or the attempt's timeout.
    QTest::qWait(1300);
    // Taken while the loopback is still down, so these two values describe the wait and not the
    // connection that follows.
    report["text"] = link.deviceText().toUtf8();
    report["waiting"] = link.waiting() ? "yes" : "no";
    // Restarted before the loopback comes up, so acceptedMs counts from there and includes the
    // time the switch itself takes.
    clock.restart();
    if (!ownnetwork::setLoopbackUp(true)) {
        report["failure"] = "cannot bring the loopback up again";
        return;
    }
    report["accepted"] = board.accept(3000) ? "yes" : "no";
    // Written whether or not the board got a connection; after a failed accept it holds roughly
    // the 3000 ms that were waited. The parent therefore looks at "accepted" first.
    report["acceptedMs"] = QByteArray::number(clock.elapsed());
    // The limit runs on the same clock as the accept: a connection that came after 2900 ms leaves
    // about 1100 ms for the link to count as open.
    while (!link.portCountsOpen() && clock.elapsed() < 4000)
        QTest::qWait(5);
    report["open"] = link.portCountsOpen() ? "yes" : "no";
    report["notices"] = QByteArray::number(notices.count());
}

// A start that listens on an address this machine does not have yet: one of
// the documentation's (192.0.2.7), given to the namespace's loopback later.
void addressComesLater(ownnetwork::Report& report)
{
    // A fixed number will do here, since the namespace has its ports to itself. The parent's
    // expected text names 5800 too.
    const quint16 port = 5800;
    if (!ownnetwork::setLoopbackUp(true)) {
        report["skip"] = "cannot bring the namespace's loopback up";
        return;
    }
    NamespaceLink rig;
    SerialLink& link = rig.link;
    const NoticeRecorder& notices = rig.notices;
    link.setChosenPort(QStringLiteral("listen://192.0.2.7:%1").arg(port));
    link.openAtStart();
    // Read straight after openAtStart with no event loop run between, so the link has to be
    // waiting by the time that call returns.
    report["waiting"] = link.waiting() ? "yes" : "no";
    report["text"] = link.deviceText().toUtf8();
    // Lets the event loop run before the address is given, so that the address arrives under a
    // link that already waits and not during its start.
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    // Blocks this thread until ip has ended, so the link can react no earlier than the first qWait
    // below. The clock already runs: the time ip takes counts towards connectedMs.
    if (QProcess::execute(QStringLiteral("ip"), {"address", "add", "192.0.2.7/32", "dev", "lo"}) != 0) {
        report["skip"] = "cannot give the loopback an address (ip from iproute2)";
        return;
    }
    QTcpSocket board;
    bool connected = false;
    // Link and board share this thread. The qWait gives the link its turn to start listening, then
    // the blocking waitForConnected gives the board up to 50 ms. A failed attempt is aborted so
    // that the same socket can connect again in the next round.
    while (!connected && clock.elapsed() < 3000) {
        QTest::qWait(5);
        board.connectToHost(QHostAddress(QStringLiteral("192.0.2.7")), port);
        connected = board.waitForConnected(50);
        if (!connected)
            board.abort();
    }
    // The word "never" needs a check of its own in the parent: toInt() makes 0 of it, which would
    // pass as less than 300 ms.
    report["connectedMs"] = connected ? QByteArray::number(clock.elapsed()) : QByteArray("never");
    while (!link.portCountsOpen() && clock.elapsed() < 4000)
        QTest::qWait(5);
    report["open"] = link.portCountsOpen() ? "yes" : "no";
    report["notices"] = QByteArray::number(notices.count());
}

}

// Qt Test calls init() before and cleanup() after each test function, and for each row of its
// data, so every run starts with a fresh link, lock folder and notice recorder. The tests drive
// the link through its public calls and watch it from three sides: the board's socket, the
// recorded notices, and the lists handled and told.
class TestNetworkLink : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aBoardThatListensIsConnectedAndAnswered();
    void aBoardThatConnectsIsTakenOneAtATime();
    void aListeningPortWaitsForTheNextBoard();
    void aDroppedBoardIsAnsweredAgainSoon();
    void aBoardNotThereYetIsTriedAgainLaterEachTime();
    void openTellsARefusedConnection();
    void withoutSocketsAPortDoesNotOpenAndSaysWhy_data();
    void withoutSocketsAPortDoesNotOpenAndSaysWhy();
    void aSilentBoardIsDropped_data();
    void aSilentBoardIsDropped();
    void badAddressesAreRefusedWithTheReason_data();
    void badAddressesAreRefusedWithTheReason();
    void anAddressIsOneLinksAtATime_data();
    void anAddressIsOneLinksAtATime();
    void releaseLetsGoOfTheAddressUntilTakenBack();
    void aNetworkThatComesBackIsTriedAtOnce();
    void aStartListensOnceTheAddressIsThere();

private:
    // A port of loopback that nobody listens on now.
    static quint16 freePort();
    std::unique_ptr<SerialLink> makeLink();
    QList<QByteArray> waitForLines(int count, int waitMs = 3000);

    std::unique_ptr<QTemporaryDir> locks;
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<TPrecTimer> timerTx;
    // Handed to the links by reference, so it has to outlive them; init() empties it between
    // tests.
    QByteArray rxLine;
    std::unique_ptr<SerialLink> link;
    // Lines the link passed to its request handler, in order of arrival and without their "\r".
    QList<QByteArray> handled;
    QStringList told;  // the link's notices
};

// Has the system pick a port by listening on it for a moment, then lets it go. The number is free
// when it is returned but not reserved. When the probe cannot listen, the result is 0.
quint16 TestNetworkLink::freePort()
{
    TcpBoard probe;
    if (!probe.listen())
        return 0;
    const quint16 port = probe.port();
    probe.stopListening();
    return port;
}

// Links made here share the timer, the line buffer and the lock folder. The shared folder is what
// lets two of them contend for one address in anAddressIsOneLinksAtATime. Reconnect is on; a test
// that wants it off says so itself.
std::unique_ptr<SerialLink> TestNetworkLink::makeLink()
{
    auto made = std::make_unique<SerialLink>(*timerTx, rxLine);
    made->setNetworkLockFolder(locks->path());
    made->setReconnect(true);
    return made;
}

// The link is made after the timer and the lock folder, since makeLink() uses both.
void TestNetworkLink::init()
{
    locks = std::make_unique<QTemporaryDir>();
    QVERIFY(locks->isValid());
    notices = std::make_unique<NoticeRecorder>();
    timerTx = std::make_unique<TPrecTimer>();
    timerTx->setInterval(50);
    timerTx->setPeriodic(false);
    timerTx->setEnabled(false);
    rxLine.clear();
    link = makeLink();
    handled.clear();
    told.clear();
    // Answers GET_SYS_TIME with a fixed time, so a test can compare the whole answer; other lines,
    // such as SCRIPT_STOP, are just recorded. A second link from makeLink() has neither this
    // handler nor the connection to told.
    link->setRequestHandler([this](const QByteArray& line) {
        handled << line;
        if (line == "GET_SYS_TIME")
            link->SendLine("Value=12:34:56");
    });
    connect(link.get(), &SerialLink::notice, this, [this](const QString& line) { told << line; });
}

// The link goes first because it holds a reference to the timer, and the lock folder goes last,
// when no link of the fixture uses it any more.
void TestNetworkLink::cleanup()
{
    link.reset();
    timerTx.reset();
    notices.reset();
    locks.reset();
}

// Runs the event loop in steps of 5 ms until enough lines have come or the time is up. It does not
// fail on a timeout but returns what there is, perhaps fewer lines than asked for, and leaves the
// verdict to the caller's comparison.
QList<QByteArray> TestNetworkLink::waitForLines(int count, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (handled.size() < count && clock.elapsed() < waitMs)
        QTest::qWait(5);
    return handled;
}

void TestNetworkLink::aBoardThatListensIsConnectedAndAnswered()
{
    TcpBoard board;
    QVERIFY(board.listen());
    const QString name = QStringLiteral("socket://127.0.0.1:%1").arg(board.port());
    link->setChosenPort(name);
    // Set up before the click, so that it catches the one signal an "Open" gives.
    QSignalSpy opened(link.get(), &SerialLink::portOpened);
    link->BtnComOpenClick();
    QVERIFY(board.accept());
    QTRY_VERIFY(link->portCountsOpen());
    QCOMPARE(opened.count(), 1);
    QVERIFY(!link->waiting());
    QCOMPARE(link->deviceText(), QStringLiteral("open: %1").arg(name));

    QVERIFY(board.send("GET_SYS_TIME\r"));
    QCOMPARE(board.read(3000, "\r"), QByteArray("Value=12:34:56\r"));
    // The board sent "GET_SYS_TIME\r"; the handler gets the line without its end.
    QCOMPARE(waitForLines(1), QList<QByteArray>{"GET_SYS_TIME"});
    QVERIFY(link->activity());
    QCOMPARE(notices->count(), 0);
    QVERIFY2(told.join('\n').contains(QStringLiteral("board 127.0.0.1:%1 connected on %2").arg(board.port()).arg(name)),
             qPrintable(told.join('\n')));

    link->BtnComCloseClick();
    QVERIFY(board.waitForClose());
    QVERIFY(!link->portCountsOpen());
    // A close by hand ends the matter: although reconnect is on, the link does not go on to wait
    // for the board.
    QVERIFY(!link->waiting());
}

void TestNetworkLink::aBoardThatConnectsIsTakenOneAtATime()
{
    const quint16 port = freePort();
    const QString name = QStringLiteral("listen://127.0.0.1:%1").arg(port);
    link->setChosenPort(name);
    link->BtnComOpenClick();
    QCOMPARE(notices->count(), 0);
    // A listening port with no board counts as waiting and not as open, and this is no error, so
    // no notice is given.
    QVERIFY(link->waiting());
    QVERIFY(!link->portCountsOpen());
    QCOMPARE(link->deviceText(), QStringLiteral("waiting for a board on %1").arg(name));

    TcpBoard first;
    QVERIFY(first.connectTo(port));
    QTRY_VERIFY(link->portCountsOpen());
    QCOMPARE(link->deviceText(), QStringLiteral("open: %1, board 127.0.0.1:%2").arg(name).arg(first.localPort()));
    QVERIFY(told.contains(QStringLiteral("board 127.0.0.1:%1 connected on %2").arg(first.localPort()).arg(name)));

    // The second board's connection is made before the link can turn it away, so connectTo
    // succeeds and the refusal shows as a close right after.
    TcpBoard second;
    QVERIFY(second.connectTo(port));
    QVERIFY(second.waitForClose());
    QVERIFY(told.contains(QStringLiteral("refused a board from 127.0.0.1:%1 on %2: one board at a time")
                              .arg(second.localPort())
                              .arg(name)));
    // The first is still the board.
    QVERIFY(first.send("GET_SYS_TIME\r"));
    QCOMPARE(first.read(3000, "\r"), QByteArray("Value=12:34:56\r"));
    QVERIFY(link->log().size() >= 2);
}

void TestNetworkLink::aListeningPortWaitsForTheNextBoard()
{
    // Without reconnect too: a listening port is there to be connected to.
    link->setReconnect(false);
    const quint16 port = freePort();
    const QString name = QStringLiteral("listen://127.0.0.1:%1").arg(port);
    link->setChosenPort(name);
    link->BtnComOpenClick();
    TcpBoard board;
    QVERIFY(board.connectTo(port));
    QTRY_VERIFY(link->portCountsOpen());
    board.close();
    // The link has to see the close before the next board connects; otherwise that board would be
    // refused as a second one.
    QTRY_VERIFY(link->waiting());
    QVERIFY(!link->portCountsOpen());
    QCOMPARE(link->deviceText(),
             QStringLiteral("waiting for a board on %1 (the board closed the connection)").arg(name));

    TcpBoard next;
    QVERIFY(next.connectTo(port));
    QTRY_VERIFY(link->portCountsOpen());
    QVERIFY(next.send("GET_SYS_TIME\r"));
    QCOMPARE(next.read(3000, "\r"), QByteArray("Value=12:34:56\r"));
    QCOMPARE(notices->count(), 0);
}

void TestNetworkLink::aDroppedBoardIsAnsweredAgainSoon()
{
    TcpBoard board;
    QVERIFY(board.listen());
    link->setChosenPort(QStringLiteral("socket://127.0.0.1:%1").arg(board.port()));
    link->BtnComOpenClick();
    QVERIFY(board.accept());
    QTRY_VERIFY(link->portCountsOpen());
    // Set up after the first opening, so a count of 0 at the end means that the reconnect gave no
    // signal of its own.
    QSignalSpy opened(link.get(), &SerialLink::portOpened);

    // The board restarts: its connection goes, it listens again at once.
    board.reset();
    QTRY_VERIFY(link->waiting());
    // Starts once the link has noticed the drop. One limit of 1000 ms then covers the new
    // connection, the request and its answer together.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(board.accept(1000));
    QVERIFY(board.send("GET_SYS_TIME\r"));
    QCOMPARE(board.read(1000, "\r"), QByteArray("Value=12:34:56\r"));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // A reconnect is no new "Open".
    QCOMPARE(opened.count(), 0);
    QCOMPARE(notices->count(), 0);
}

void TestNetworkLink::aBoardNotThereYetIsTriedAgainLaterEachTime()
{
    const quint16 port = freePort();
    link->setChosenPort(QStringLiteral("socket://127.0.0.1:%1").arg(port));
    // A start waits quietly where a click would report the refusal: compare
    // openTellsARefusedConnection, which has the same address with nobody there.
    link->openAtStart();
    QVERIFY(link->waiting());
    QCOMPARE(notices->count(), 0);
    // Every 100 ms for the first 10 s, as for a board that restarts.
    QTest::qWait(2000);
    // At one try every 100 ms, 2000 ms hold about 20 tries; asking for 10 leaves room for a slow
    // machine.
    QVERIFY2(link->networkPort().failedAttempts() >= 10,
             qPrintable(QString::number(link->networkPort().failedAttempts())));
    QCOMPARE(link->networkPort().retryIntervalMs(), NetworkPort::FirstRetryMs);
    QCOMPARE(link->deviceText(), QStringLiteral("waiting for socket://127.0.0.1:%1 (connection refused)").arg(port));
    // Then twice as long each time, up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(link->networkPort().retryIntervalMs() >= 800, NetworkPort::BriefOutageMs + 2000);
    // From 100 ms the interval reaches 800 after three doublings (200, 400, 800). The tries
    // between take some 700 ms, which the 2 s added to the timeout above cover.
    QVERIFY(link->networkPort().retryIntervalMs() <= NetworkPort::MaxRetryMs);

    TcpBoard board;
    QVERIFY(board.listen(port));
    // The pause under way when the board appears may be as long as MaxRetryMs, so the board waits
    // that long and a second more.
    QVERIFY(board.accept(NetworkPort::MaxRetryMs + 1000));
    QTRY_VERIFY(link->portCountsOpen());
    QVERIFY(!link->waiting());
    QCOMPARE(notices->count(), 0);
}

void TestNetworkLink::openTellsARefusedConnection()
{
    const quint16 port = freePort();
    link->setChosenPort(QStringLiteral("socket://127.0.0.1:%1").arg(port));
    link->BtnComOpenClick();
    // The refusal comes from the network after the click has returned, hence the wait for the
    // notice. A refused click is final: the link does not start waiting, even with reconnect on.
    QTRY_COMPARE(notices->count(), 1);
    QCOMPARE(notices->notices().first().text, QStringLiteral("Error : cant open comport"));
    QCOMPARE(notices->notices().first().detail,
             QStringLiteral("Cannot open socket://127.0.0.1:%1: connection refused").arg(port));
    QVERIFY(!link->waiting());
    QVERIFY(!link->portCountsOpen());
}

void TestNetworkLink::withoutSocketsAPortDoesNotOpenAndSaysWhy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("atStart");
    QTest::newRow("Open, socket://") << "socket://127.0.0.1:5800" << false;
    QTest::newRow("Open, listen://") << "listen://127.0.0.1:5800" << false;
    // A start with reconnect on waits for a board, never for sockets.
    QTest::newRow("the start, socket://") << "socket://127.0.0.1:5800" << true;
    QTest::newRow("the start, listen://") << "listen://127.0.0.1:5800" << true;
}

void TestNetworkLink::withoutSocketsAPortDoesNotOpenAndSaysWhy()
{
    QFETCH(QString, name);
    QFETCH(bool, atStart);
    setTcpSocketsSource(noSockets);
    // The source of sockets is shared by the whole program. A failing QCOMPARE returns from the
    // function at once, and the guard puts the Qt sockets back in that case too, so later tests
    // have them.
    const auto restore = qScopeGuard([] { useQtTcpSockets(); });
    // The count is a global that init() does not touch, so each row has to start it anew.
    socketsAsked = 0;
    link->setChosenPort(name);
    QCOMPARE(link->deviceText(), QStringLiteral("network: %1").arg(name));
    // Asked for when the port opens, not before.
    QCOMPARE(socketsAsked, 0);
    if (atStart)
        link->openAtStart();
    else
        link->BtnComOpenClick();
    QCOMPARE(socketsAsked, 1);
    QCOMPARE(notices->count(), 1);
    QCOMPARE(notices->notices().first().text, QStringLiteral("Error : cant open comport"));
    QCOMPARE(notices->notices().first().detail,
             QStringLiteral("Cannot open %1: no network sockets: /opt/tevrano/tevrano-network.so does not load: it "
                            "is broken")
                 .arg(name));
    QVERIFY(!link->waiting());
    QVERIFY(!link->portCountsOpen());
    // Each "Open" asks again: sockets that came meanwhile are taken.
    useQtTcpSockets();
    TcpBoard board;
    // The second opening uses a port found now instead of the 5800 of the row: the first row type
    // needs a board that listens there, the other a port that is free to listen on.
    if (name.startsWith(QLatin1String("socket"))) {
        QVERIFY(board.listen());
        link->setChosenPort(QStringLiteral("socket://127.0.0.1:%1").arg(board.port()));
        link->BtnComOpenClick();
        QVERIFY(board.accept());
    } else {
        const quint16 port = freePort();
        link->setChosenPort(QStringLiteral("listen://127.0.0.1:%1").arg(port));
        link->BtnComOpenClick();
        QVERIFY(board.connectTo(port));
    }
    QTRY_VERIFY(link->portCountsOpen());
    // Still the one notice from the failed opening; the one that worked added none.
    QCOMPARE(notices->count(), 1);
}

void TestNetworkLink::aSilentBoardIsDropped_data()
{
    // An idleSeconds of 0 switches the dropping off, and a sendEveryMs of 0 means that the board
    // sends nothing.
    QTest::addColumn<int>("idleSeconds");
    QTest::addColumn<int>("sendEveryMs");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("silent, 1 s allowed") << 1 << 0 << true;
    QTest::newRow("a line every 300 ms, 1 s allowed") << 1 << 300 << false;
    QTest::newRow("silent, no idle time set") << 0 << 0 << false;
}

void TestNetworkLink::aSilentBoardIsDropped()
{
    QFETCH(int, idleSeconds);
    QFETCH(int, sendEveryMs);
    QFETCH(bool, dropped);
    QCOMPARE(link->idleDropSeconds(), 0);  // off unless set
    link->setIdleDropSeconds(idleSeconds);
    const quint16 port = freePort();
    const QString name = QStringLiteral("listen://127.0.0.1:%1").arg(port);
    link->setChosenPort(name);
    link->BtnComOpenClick();
    TcpBoard board;
    QVERIFY(board.connectTo(port));
    QTRY_VERIFY(link->portCountsOpen());
    QElapsedTimer clock;
    clock.start();
    bool closed = false;
    // 2500 ms is well past the 1 s allowed, so a board still connected at the end was really kept
    // and not just looked at too early.
    while (clock.elapsed() < 2500 && !closed) {
        if (sendEveryMs > 0)
            QVERIFY(board.send("SCRIPT_STOP\r"));
        // Serves as the pause between two lines as well: a sending board waits 300 ms here, a
        // silent one looks every 100 ms.
        closed = board.waitForClose(sendEveryMs > 0 ? sendEveryMs : 100);
    }
    QCOMPARE(closed, dropped);
    QCOMPARE(link->portCountsOpen(), !dropped);
    if (dropped) {
        // Not a full 1000 ms, because the link may have begun to count the silence a little before
        // this clock was started.
        QVERIFY(clock.elapsed() >= 900);
        // The drop ends the connection but not the listening, so the next board can connect.
        QVERIFY(link->waiting());
        QVERIFY2(told.contains(QStringLiteral("dropped the board on %1, board 127.0.0.1:%2: it sent nothing for 1 s")
                                   .arg(name)
                                   .arg(board.localPort())),
                 qPrintable(told.join('\n')));
    }
}

void TestNetworkLink::badAddressesAreRefusedWithTheReason_data()
{
    QTest::addColumn<QString>("name");
    // A part of the notice's detail that has to appear in it, not the whole text.
    QTest::addColumn<QString>("reason");
    QTest::newRow("no host") << "socket://"
                             << "host";
    QTest::newRow("no port") << "socket://host"
                             << "port";
    QTest::newRow("port 0") << "socket://host:0"
                            << "1 to 65535";
    QTest::newRow("port past 65535") << "socket://host:99999"
                                     << "1 to 65535";
    QTest::newRow("every interface") << "listen://0.0.0.0:5800"
                                     << "0.0.0.0";
    QTest::newRow("a name to listen on") << "listen://localhost:5800"
                                         << "address";
    // Well formed, unlike the rows above, so it fails when the port is opened and not when it is
    // chosen. A click reports this at once, whereas a start waits for the address, as
    // addressComesLater shows.
    QTest::newRow("no address of this machine") << "listen://192.0.2.1:5800"
                                                << "cannot listen on 192.0.2.1:5800";
}

void TestNetworkLink::badAddressesAreRefusedWithTheReason()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    link->setChosenPort(name);
    // The other rows are known to be bad as soon as they are chosen, and deviceText says so before
    // any attempt to open.
    if (!name.contains(QLatin1String("192.0.2.1")))
        QVERIFY2(link->deviceText().startsWith(QLatin1String("not an address: ")), qPrintable(link->deviceText()));
    link->BtnComOpenClick();
    QCOMPARE(notices->count(), 1);
    QCOMPARE(notices->notices().first().text, QStringLiteral("Error : cant open comport"));
    const QString detail = notices->notices().first().detail;
    QVERIFY2(detail.startsWith(QStringLiteral("Cannot open %1: ").arg(name)), qPrintable(detail));
    QVERIFY2(detail.contains(reason), qPrintable(detail));
    QVERIFY(!link->waiting());
    QVERIFY(!link->portCountsOpen());
}

void TestNetworkLink::anAddressIsOneLinksAtATime_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // The %1 in both columns is filled with a free port when the test runs.
    QTest::newRow("the same address") << "socket://127.0.0.1:%1"
                                      << "socket://127.0.0.1:%1";
    QTest::newRow("a host name in other capitals") << "socket://localhost:%1"
                                                   << "socket://LocalHost:%1";
}

void TestNetworkLink::anAddressIsOneLinksAtATime()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const quint16 port = freePort();
    const QString name = first.arg(port);
    link->setChosenPort(name);
    link->openAtStart();
    // Nobody listens on the port, so the first link has no connection. Waiting for the address is
    // enough to hold it against others.
    QVERIFY(link->waiting());

    // A second link (another instance: the lock is the kernel's, per open
    // file) is refused, and told who holds the address.
    std::unique_ptr<SerialLink> other = makeLink();
    other->setChosenPort(second.arg(port));
    other->BtnComOpenClick();
    QCOMPARE(notices->count(), 1);
    const QString detail = notices->notices().first().detail;
    // The first arg fills both places of %1, so the text names the address as the second link
    // spelled it. The pid is that of this very process, since both links live in it.
    QVERIFY2(detail.startsWith(QStringLiteral("Cannot open %1: another instance uses %1 (pid %2")
                                   .arg(second.arg(port))
                                   .arg(QCoreApplication::applicationPid())),
             qPrintable(detail));
    QVERIFY(!other->waiting());

    // Closed, the address is free for the other.
    link->BtnComCloseClick();
    other->openAtStart();
    QVERIFY(other->waiting());
    // Still the notice of the refused click: the start that followed the release of the address
    // added none.
    QCOMPARE(notices->count(), 1);
}

void TestNetworkLink::releaseLetsGoOfTheAddressUntilTakenBack()
{
    const quint16 port = freePort();
    link->setChosenPort(QStringLiteral("listen://127.0.0.1:%1").arg(port));
    link->BtnComOpenClick();
    TcpBoard board;
    QVERIFY(board.connectTo(port));
    QTRY_VERIFY(link->portCountsOpen());

    QVERIFY(link->releasePort(30));
    QVERIFY(link->released());
    QCOMPARE(link->deviceText(), QStringLiteral("released for an upload"));
    // A release closes the connection to the board as well as the listening.
    QVERIFY(board.waitForClose());
    // Nobody listens meanwhile: another program may take the address.
    TcpBoard meanwhile;
    // The address can be listened on again here only because the link let go of it. The probe then
    // stops, or takePort() would find the address in use.
    QVERIFY(meanwhile.listen(port));
    meanwhile.stopListening();

    QVERIFY(link->takePort());
    QVERIFY(!link->released());
    // Taking the port back makes the link listen again without another "Open"; the board then has
    // to connect anew.
    QVERIFY(link->waiting());
    QVERIFY(board.connectTo(port));
    QTRY_VERIFY(link->portCountsOpen());
    QCOMPARE(notices->count(), 0);
}

void TestNetworkLink::aNetworkThatComesBackIsTriedAtOnce()
{
    // The name has to match an entry of the table in main(), which leads to the function that
    // fills this report.
    OWN_NETWORK_SCENARIO(report, "networkComesBack");
    QCOMPARE(report.value("waiting"), QByteArray("yes"));
    QVERIFY2(report.value("text").startsWith("waiting for socket://127.0.0.1:"), report.value("text").constData());
    QCOMPARE(report.value("accepted"), QByteArray("yes"));
    // Well before the attempt under way would have got through.
    QVERIFY2(report.value("acceptedMs").toInt() < 300, report.value("acceptedMs").constData());
    QCOMPARE(report.value("open"), QByteArray("yes"));
    QCOMPARE(report.value("notices"), QByteArray("0"));
}

void TestNetworkLink::aStartListensOnceTheAddressIsThere()
{
    OWN_NETWORK_SCENARIO(report, "addressComesLater");
    QCOMPARE(report.value("waiting"), QByteArray("yes"));
    // The part in brackets tells why the link waits: with the address missing it cannot listen
    // yet, which differs from listening with no board there.
    QCOMPARE(
        report.value("text"),
        QByteArray("waiting for a board on listen://192.0.2.7:5800 (192.0.2.7 is no address of this machine yet)"));
    // Told by the kernel, not found by a later look.
    QVERIFY2(report.value("connectedMs") != "never" && report.value("connectedMs").toInt() < 300,
             report.value("connectedMs").constData());
    QCOMPARE(report.value("open"), QByteArray("yes"));
    QCOMPARE(report.value("notices"), QByteArray("0"));
}

int main(int argc, char** argv)
{
    // Comes before the check for a child, because the scenarios run in the child open network
    // ports too and need the sockets source set.
    useQtTcpSockets();
    // A child started for a scenario gets its exit code here, 0 or more, and ends without running
    // the tests. A negative value means an ordinary start, which goes on to them.
    if (const int child = ownnetwork::runChildIfAsked(
            argc, argv, {{"networkComesBack", networkComesBack}, {"addressComesLater", addressComesLater}});
        child >= 0)
        return child;
    QCoreApplication application(argc, argv);
    TestNetworkLink test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_networklink.moc"
