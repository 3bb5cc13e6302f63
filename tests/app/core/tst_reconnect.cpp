// The link waits for its device when it goes away and opens it again when the
// same device is back: over pseudo-terminals behind a path that comes and
// goes, as a USB board's does.
#include "app/core/Engine.h"
#include "tests/fixtures/link/PluggableBoard.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/fixtures/serial/PortHolderProcess.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(PluggableBoard::Return)

namespace {

int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

const QByteArray Request("GET_SYS_DATE\r");
const QByteArray Answer("Value=");

}

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }
    void init();
    void cleanup();

    void deviceIsOpenedAgainWhenItIsBack_data();
    void deviceIsOpenedAgainWhenItIsBack();
    void sameUsbBoardUnderANewName();
    void scriptGoesOnWhileTheLinkWaits();
    void closeEndsTheWaiting();
    void withoutReconnectTheLinkStaysClosed();
    void startWaitsForADeviceNotThereYet_data();
    void startWaitsForADeviceNotThereYet();
    void aPathThatIsNoDeviceKeepsTheLinkWaiting();
    void aBoardHeldByAProgramIsOpenedOnceLetGo_data();
    void aBoardHeldByAProgramIsOpenedOnceLetGo();
    void aPortBusyAtStartIsWaitedFor_data();
    void aPortBusyAtStartIsWaitedFor();

private:
    // The engine's link on the board's path, reconnect on.
    bool openOn(const QString& path);
    bool waitForWaiting(int waitMs = 3000);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<Engine> engine;
    SerialLink* link = nullptr;
};

void TestReconnect::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("dev/serial/by-id"))));
    notices = std::make_unique<NoticeRecorder>();
    engine = std::make_unique<Engine>();
    link = &engine->link();
    SerialRoots roots;
    roots.dev = dir->filePath(QStringLiteral("dev"));
    link->setSerialRoots(roots);
    link->setReconnect(true);
}

void TestReconnect::cleanup()
{
    engine.reset();
    notices.reset();
    dir.reset();
}

bool TestReconnect::openOn(const QString& path)
{
    link->setChosenPort(path);
    link->BtnComOpenClick();
    return link->portCountsOpen();
}

bool TestReconnect::waitForWaiting(int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!link->waiting() && clock.elapsed() < waitMs)
        QTest::qWait(5);
    return link->waiting();
}

void TestReconnect::deviceIsOpenedAgainWhenItIsBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<PluggableBoard::Return>("how");
    QTest::newRow("same path, a new pty behind it") << QStringLiteral("ttyBoard") << PluggableBoard::Return::NewLink;
    QTest::newRow("by-id link moved to a new pty")
        << QStringLiteral("serial/by-id/usb-Tevrano_Test_Board_0001-if00") << PluggableBoard::Return::MovedLink;
}

void TestReconnect::deviceIsOpenedAgainWhenItIsBack()
{
    QFETCH(QString, name);
    QFETCH(PluggableBoard::Return, how);
    PluggableBoard board(dir->filePath(QStringLiteral("dev/") + name), how);
    QVERIFY(board.plugIn());
    QVERIFY(openOn(board.path()));
    QVERIFY(board.msUntilAnswered(Request, Answer) >= 0);

    int descriptors = 0;
    int children = 0;
    const int cycles = 100;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        board.unplug();
        QVERIFY2(waitForWaiting(), qPrintable(QStringLiteral("cycle %1").arg(cycle)));
        // The lamps tell the truth, and the page says what the link waits for.
        QVERIFY(!link->portCountsOpen());
        QVERIFY(!link->ComPort().Connected());
        const QString waitingFor = QStringLiteral("waiting for %1 (").arg(board.path());
        QVERIFY2(link->deviceText().startsWith(waitingFor) && link->deviceText().endsWith(QLatin1Char(')')),
                 qPrintable(link->deviceText()));
        // Showing the page again does not overwrite it.
        const QString told = link->deviceText();
        link->refreshDeviceText();
        QCOMPARE(link->deviceText(), told);
        // Lines go nowhere meanwhile, without an error.
        link->SendLine("LOST");

        QVERIFY(board.plugIn());
        // Any wait on a machine that is not busy is one of the first retry's
        // 250 ms at most; three seconds leave room for a busy one.
        const qint64 answeredMs = board.msUntilAnswered(Request, Answer, 3000);
        QVERIFY2(answeredMs >= 0, qPrintable(QStringLiteral("cycle %1: no answer within 3 s").arg(cycle)));
        QVERIFY(link->portCountsOpen());
        QVERIFY(!link->waiting());
        QCOMPARE(link->deviceText(), QStringLiteral("open: %1").arg(board.path()));
        if (cycle == 0) {
            // After the first cycle, whatever a cycle needs exists once; the
            // watcher of the waiting that ended is gone.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            descriptors = openDescriptors();
            children = int(link->findChildren<QObject*>().size());
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the last watcher
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(int(link->findChildren<QObject*>().size()), children);
    QCOMPARE(notices->count(), 0);
}

void TestReconnect::sameUsbBoardUnderANewName()
{
    // A board that re-enumerates comes back as /dev/ttyACM1: the same vendor,
    // product and serial number, so it is the same board; another board of
    // the same kind with another serial number is not.
    SerialTree tree;
    QVERIFY(tree.isValid());
    SerialRoots roots;
    roots.sys = tree.roots().sys;
    roots.dev = tree.roots().dev;
    link->setSerialRoots(roots);
    const auto plugAs = [&](const QString& kernelName, const SerialTree::Usb& usb, PtyPair& pty) {
        const QString node = tree.addUsbAcm(kernelName, usb);
        // The node is a link to the pty, so that it opens; made beside and renamed over the plain file.
        const QString beside = node + QStringLiteral(".new");
        return QFile::link(pty.slavePath(), beside) &&
            std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(node).constData()) == 0;
    };
    SerialTree::Usb usb;
    auto first = std::make_unique<PtyPair>();
    QVERIFY(plugAs(QStringLiteral("ttyACM0"), usb, *first));
    QVERIFY(openOn(tree.devPath(QStringLiteral("ttyACM0"))));

    tree.unplug(QStringLiteral("ttyACM0"));
    first.reset();
    QVERIFY(waitForWaiting());

    SerialTree::Usb other = usb;
    other.serialNumber = QStringLiteral("0000000000000000OTHER");
    other.busPort = QStringLiteral("1-3");
    PtyPair stranger;
    QVERIFY(plugAs(QStringLiteral("ttyACM0"), other, stranger));
    QTest::qWait(4 * SerialLink::RetryIntervalMs);
    QVERIFY(link->waiting());
    QCOMPARE(stranger.read(50), QByteArray());

    PtyPair second;
    QVERIFY(plugAs(QStringLiteral("ttyACM1"), usb, second));
    QTRY_VERIFY_WITH_TIMEOUT(link->portCountsOpen(), 1000);
    QCOMPARE(link->ComPort().openDevice(), tree.devPath(QStringLiteral("ttyACM1")));
    link->SendLine("BACK");
    QCOMPARE(second.read(1000, "\r"), QByteArray("BACK\r"));
}

void TestReconnect::scriptGoesOnWhileTheLinkWaits()
{
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(board.plugIn());
    QVERIFY(openOn(board.path()));
    engine->script().setScriptText(QStringLiteral("SPEED=10\nTICK\n"));
    engine->script().BtnStartClick();
    QVERIFY(engine->script().running());
    QVERIFY(!board.board()->readLines(2).isEmpty());

    board.unplug();
    QVERIFY(waitForWaiting());
    QTest::qWait(300);  // some thirty ticks while the device is away
    QVERIFY(engine->script().running());

    QVERIFY(board.plugIn());
    const QList<QByteArray> lines = board.board()->readLines(3, 1000);
    QVERIFY2(lines.size() >= 3 && lines.first() == "TICK", qPrintable(lines.join(' ')));
    QVERIFY(engine->script().running());
    QCOMPARE(notices->count(), 0);
}

void TestReconnect::closeEndsTheWaiting()
{
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(board.plugIn());
    QVERIFY(openOn(board.path()));
    board.unplug();
    QVERIFY(waitForWaiting());

    link->BtnComCloseClick();
    QVERIFY(!link->waiting());
    QVERIFY(!link->deviceText().startsWith(QStringLiteral("waiting")));
    QVERIFY(board.plugIn());
    QCOMPARE(board.msUntilAnswered(Request, Answer, 4 * SerialLink::RetryIntervalMs), -1);
    QVERIFY(!link->portCountsOpen());
    QVERIFY(!link->ComPort().Connected());
}

void TestReconnect::withoutReconnectTheLinkStaysClosed()
{
    link->setReconnect(false);
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    QVERIFY(board.plugIn());
    QVERIFY(openOn(board.path()));
    board.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!link->portCountsOpen(), 3000);
    QVERIFY(!link->waiting());
    QVERIFY2(link->deviceText().startsWith(QStringLiteral("connection lost: ")), qPrintable(link->deviceText()));
    QVERIFY(board.plugIn());
    QCOMPARE(board.msUntilAnswered(Request, Answer, 4 * SerialLink::RetryIntervalMs), -1);
    QVERIFY(!link->ComPort().Connected());

    // Reconnect switched off while the link waits ends the waiting.
    link->setReconnect(true);
    QVERIFY(openOn(board.path()));
    board.unplug();
    QVERIFY(waitForWaiting());
    link->setReconnect(false);
    QVERIFY(!link->waiting());
    QVERIFY2(link->deviceText().startsWith(QStringLiteral("connection lost: ")), qPrintable(link->deviceText()));
    QCOMPARE(notices->count(), 0);
}

void TestReconnect::startWaitsForADeviceNotThereYet_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnect on: the start waits") << true;
    QTest::newRow("reconnect off: the start says it cannot open") << false;
}

void TestReconnect::startWaitsForADeviceNotThereYet()
{
    QFETCH(bool, reconnect);
    link->setReconnect(reconnect);
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    link->setChosenPort(board.path());
    link->openAtStart();
    QVERIFY(!link->portCountsOpen());
    QCOMPARE(link->waiting(), reconnect);
    if (!reconnect) {
        QCOMPARE(notices->texts(), QStringList{QStringLiteral("Error : cant open comport")});
        return;
    }
    QCOMPARE(notices->count(), 0);
    QVERIFY2(link->deviceText().startsWith(QStringLiteral("waiting for %1 (").arg(board.path())),
             qPrintable(link->deviceText()));
    QVERIFY(board.plugIn());
    QVERIFY(board.msUntilAnswered(Request, Answer, 1000) >= 0);
    QVERIFY(link->portCountsOpen());
    QCOMPARE(notices->count(), 0);
}

void TestReconnect::aPathThatIsNoDeviceKeepsTheLinkWaiting()
{
    // A path that is there but is no serial device (a plain file): the link
    // keeps waiting and says why, without a message box; the board, once
    // behind the path, is opened.
    PluggableBoard board(dir->filePath(QStringLiteral("dev/ttyBoard")));
    link->setChosenPort(board.path());
    link->openAtStart();
    QVERIFY(link->waiting());
    QVERIFY2(link->deviceText().contains(QStringLiteral("does not exist)")), qPrintable(link->deviceText()));
    QFile file(board.path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTRY_VERIFY_WITH_TIMEOUT(link->deviceText().contains(QStringLiteral("is a file, not a device)")), 2000);
    QVERIFY(link->waiting());
    QTest::qWait(1000);
    QVERIFY(link->waiting());
    QCOMPARE(notices->count(), 0);

    QVERIFY(board.plugIn());
    QVERIFY(board.msUntilAnswered(Request, Answer, 1000) >= 0);
    QCOMPARE(notices->count(), 0);
}

void TestReconnect::aBoardHeldByAProgramIsOpenedOnceLetGo_data()
{
    QTest::addColumn<bool>("usb");
    QTest::newRow("known by its path") << false;
    QTest::newRow("a USB board without a by-id name") << true;
}

void TestReconnect::aBoardHeldByAProgramIsOpenedOnceLetGo()
{
    // The board comes back and a program takes it first (ModemManager probing
    // a new board does): the link says who holds it, and opens it when it is
    // let go, although that is no change of the devices.
    QFETCH(bool, usb);
    SerialTree tree;
    QVERIFY(tree.isValid());
    SerialRoots roots;
    roots.sys = tree.roots().sys;
    roots.dev = tree.roots().dev;
    link->setSerialRoots(roots);
    const QString node = tree.devPath(QStringLiteral("ttyACM0"));
    std::unique_ptr<PtyPair> board;
    // The board's node as a link to a new pty; `first` runs before the node is there.
    const auto plugIn = [&](const std::function<bool(const QString&)>& first) {
        board = std::make_unique<PtyPair>();
        if (!board->isValid() || (first && !first(board->slavePath())))
            return false;
        if (!usb)
            return QFile::link(board->slavePath(), node);
        tree.addUsbAcm(QStringLiteral("ttyACM0"), SerialTree::Usb{});
        const QString beside = node + QStringLiteral(".new");
        return QFile::link(board->slavePath(), beside) &&
            std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(node).constData()) == 0;
    };
    QVERIFY(plugIn({}));
    QVERIFY(openOn(node));
    if (usb)
        tree.unplug(QStringLiteral("ttyACM0"));
    else
        QVERIFY(QFile::remove(node));
    board.reset();
    QVERIFY(waitForWaiting());

    PortHolderProcess holder;
    QVERIFY(plugIn([&](const QString& line) { return holder.start(line); }));
    const QString held =
        QStringLiteral("in use by %1 (pid %2)").arg(PortHolderProcess::programName()).arg(holder.pid());
    QTRY_VERIFY_WITH_TIMEOUT(link->deviceText().contains(held), 2000);
    QVERIFY(link->waiting());
    QVERIFY(!link->portCountsOpen());

    holder.stop();
    // Tried again less often after each refusal, at most every few seconds.
    QTRY_VERIFY_WITH_TIMEOUT(link->portCountsOpen(), SerialLink::MaxRetryIntervalMs + 1000);
    link->SendLine("FREE");
    QCOMPARE(board->read(1000, "\r"), QByteArray("FREE\r"));
    QCOMPARE(notices->count(), 0);
}

void TestReconnect::aPortBusyAtStartIsWaitedFor_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnect on: the start waits for the program to let go") << true;
    QTest::newRow("reconnect off: the start says it cannot open") << false;
}

void TestReconnect::aPortBusyAtStartIsWaitedFor()
{
    // An upload or a serial monitor has the board for a while when the
    // program starts.
    QFETCH(bool, reconnect);
    link->setReconnect(reconnect);
    PtyPair board;
    QVERIFY(board.isValid());
    board.releaseSlave();
    PortHolderProcess holder;
    QVERIFY(holder.start(board.slavePath()));
    link->setChosenPort(board.slavePath());
    link->openAtStart();
    QVERIFY(!link->portCountsOpen());
    QCOMPARE(link->waiting(), reconnect);
    if (!reconnect) {
        QCOMPARE(notices->texts(), QStringList{QStringLiteral("Error : cant open comport")});
        return;
    }
    QCOMPARE(notices->count(), 0);
    const QString held = QStringLiteral("waiting for %1 (%2 (pid %3))")
                             .arg(board.slavePath(), QStringLiteral("is in use by ") + PortHolderProcess::programName())
                             .arg(holder.pid());
    QCOMPARE(link->deviceText(), held);

    // Long enough for the retries to come only every few seconds; the
    // waiting link keeps neither the device nor a lock on it meanwhile.
    QTest::qWait(SerialLink::RetryIntervalMs * 15);
    QVERIFY(link->waiting());
    QCOMPARE(link->deviceText(), held);
    QVERIFY(!link->ComPort().Connected());
    const QString device = QFileInfo(board.slavePath()).canonicalFilePath();
    for (const QFileInfo& descriptor : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        QVERIFY2(descriptor.symLinkTarget() != device, "the waiting link holds the device");

    // Once the program lets go, the board is opened at once, not when the
    // next retry comes.
    holder.stop();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(link->portCountsOpen(), SerialLink::MaxRetryIntervalMs + 1000);
    // As the device waiter's own test: well before the retry would come.
    QVERIFY2(clock.elapsed() < SerialLink::MaxRetryIntervalMs / 2, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!link->waiting());
    link->SendLine("FREE");
    QCOMPARE(board.read(1000, "\r"), QByteArray("FREE\r"));
    QCOMPARE(notices->count(), 0);
}

QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_reconnect.moc"
