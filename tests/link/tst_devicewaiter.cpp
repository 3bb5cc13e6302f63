// The device waiter alone, in a /dev (and sysfs) of the test's own: it says
// when the device it waits for is there, under any of the names it may come
// back by, tries a device that did not open less often, and at once when
// whoever had it closes it.
#include "link/DeviceWaiter.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// The device known by the path it was opened by.
SerialDeviceIdentity identityAt(const QString& path)
{
    SerialDeviceIdentity identity;
    identity.path = path;
    return identity;
}

}

class TestDeviceWaiter : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void saysWhenTheDeviceIsThere_data();
    void saysWhenTheDeviceIsThere();
    void aUsbBoardIsKnownUnderANewName();
    void aRefusedDeviceIsTriedLessOftenUntilDevicesChange();
    void aRefusedDeviceIsTriedAgainOnceItIsClosed();
    void anOwnerThatSaysNothingIsToldAgain();
    void stopEndsTheWaiting();
    void textSaysWhatAndWhy_data();
    void textSaysWhatAndWhy();

private:
    QString dev(const QString& name) const { return dir->filePath(QStringLiteral("dev/") + name); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceWaiter> waiter;
};

void TestDeviceWaiter::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("dev/serial/by-id"))));
    waiter = std::make_unique<DeviceWaiter>();
    SerialRoots roots;
    roots.dev = dir->filePath(QStringLiteral("dev"));
    roots.sys = dir->filePath(QStringLiteral("sys"));
    waiter->setSerialRoots(roots);
}

void TestDeviceWaiter::cleanup()
{
    waiter.reset();
    dir.reset();
}

void TestDeviceWaiter::saysWhenTheDeviceIsThere_data()
{
    QTest::addColumn<QString>("byId");   // the identity's by-id name, empty: none
    QTest::addColumn<bool>("identity");  // false: a start's port name, never opened
    QTest::addColumn<QString>("back");   // the path it is handed over by
    QTest::newRow("by its path") << "" << true << "ttyBoard";
    QTest::newRow("by its by-id link") << "serial/by-id/usb-Board_01-if00" << true << "serial/by-id/usb-Board_01-if00";
    QTest::newRow("a start's path") << "" << false << "ttyBoard";
}

void TestDeviceWaiter::saysWhenTheDeviceIsThere()
{
    QFETCH(QString, byId);
    QFETCH(bool, identity);
    QFETCH(QString, back);
    SerialDeviceIdentity waitedFor;
    if (identity) {
        waitedFor.path = dev(QStringLiteral("ttyBoard"));
        waitedFor.byIdPath = byId.isEmpty() ? QString() : dev(byId);
    }
    QSignalSpy waiting(waiter.get(), &DeviceWaiter::waitingChanged);
    QSignalSpy found(waiter.get(), &DeviceWaiter::deviceBack);
    // The owner opens what it is handed, and the waiting ends.
    connect(waiter.get(), &DeviceWaiter::deviceBack, waiter.get(), &DeviceWaiter::stop);
    waiter->waitFor(waitedFor, dev(QStringLiteral("ttyBoard")), QStringLiteral("the line hung up"));
    QVERIFY(waiter->waiting());
    QCOMPARE(waiting.size(), 1);
    QTest::qWait(3 * DeviceWaiter::RetryIntervalMs);
    QCOMPARE(found.size(), 0);

    QFile node(dev(QStringLiteral("ttyBoard")));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    if (!byId.isEmpty())
        QVERIFY(QFile::link(dev(QStringLiteral("ttyBoard")), dev(byId)));
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 1000);
    QCOMPARE(found.first().first().toString(), dev(back));
    QVERIFY(!waiter->waiting());
    QCOMPARE(waiting.size(), 2);
    QTest::qWait(2 * DeviceWaiter::RetryIntervalMs);
    QCOMPARE(found.size(), 1);
}

void TestDeviceWaiter::aUsbBoardIsKnownUnderANewName()
{
    // Without a by-id name only a change of the devices can tell that it is
    // back: its USB facts find it under the new name.
    SerialTree tree;
    QVERIFY(tree.isValid());
    waiter->setSerialRoots(tree.roots());
    SerialTree::Usb usb;
    tree.addUsbAcm(QStringLiteral("ttyACM0"), usb);
    const SerialDeviceIdentity identity = identityOfPath(tree.devPath(QStringLiteral("ttyACM0")), tree.roots());
    QVERIFY(identity.hasUsbIds);
    tree.unplug(QStringLiteral("ttyACM0"));
    QSignalSpy found(waiter.get(), &DeviceWaiter::deviceBack);
    connect(waiter.get(), &DeviceWaiter::deviceBack, waiter.get(), &DeviceWaiter::stop);
    waiter->waitFor(identity, QStringLiteral("COM1"), QStringLiteral("the line hung up"));

    SerialTree::Usb other = usb;
    other.serialNumber = QStringLiteral("OTHER");
    other.busPort = QStringLiteral("1-3");
    tree.addUsbAcm(QStringLiteral("ttyACM0"), other);
    QTest::qWait(4 * DeviceWaiter::RetryIntervalMs);
    QCOMPARE(found.size(), 0);

    tree.addUsbAcm(QStringLiteral("ttyACM1"), usb);
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 1000);
    QCOMPARE(found.first().first().toString(), tree.devPath(QStringLiteral("ttyACM1")));
}

void TestDeviceWaiter::aRefusedDeviceIsTriedLessOftenUntilDevicesChange()
{
    const QString node = dev(QStringLiteral("ttyBoard"));
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // An owner that finds the device held each time.
    QList<int> intervals;
    connect(waiter.get(), &DeviceWaiter::deviceBack, this, [&](const QString& path) {
        waiter->refused(path, QStringLiteral("%1 is in use by minicom (pid 42).").arg(node));
        intervals << waiter->retryIntervalMs();
    });
    waiter->waitFor(identityAt(node), node, QStringLiteral("the line hung up"));
    QCOMPARE(waiter->retryIntervalMs(), DeviceWaiter::RetryIntervalMs);
    // 3.75 s on an idle machine; the retries' timers may come late on a busy one.
    QTRY_COMPARE_WITH_TIMEOUT(intervals.size(), 4, 15000);
    QCOMPARE(intervals, (QList<int>{500, 1000, 2000, 4000}));
    QCOMPARE(waiter->text(), QStringLiteral("waiting for %1 (is in use by minicom (pid 42))").arg(node));
    // A change of the devices makes it look again soon, and often.
    QFile other(dev(QStringLiteral("ttyOther")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    // Soon: well before the 4 s the next retry would have taken.
    QTRY_COMPARE_WITH_TIMEOUT(intervals.size(), 5, DeviceWaiter::MaxRetryIntervalMs / 2);
    QCOMPARE(intervals.last(), 500);
}

void TestDeviceWaiter::aRefusedDeviceIsTriedAgainOnceItIsClosed()
{
    // A real device node (a pseudo-terminal's) that a program holds: when
    // it closes it, the device is tried at once, not when the retry comes.
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    const int holder = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    // Known by a link in the test's own /dev, so that only this device's
    // changes wake the waiter (not every other pseudo-terminal's).
    const QString node = dev(QStringLiteral("ttyBoard"));
    QVERIFY(QFile::link(pty.slavePath(), node));
    bool held = true;
    QStringList found;
    connect(waiter.get(), &DeviceWaiter::deviceBack, this, [&](const QString& path) {
        found << path;
        if (held)
            waiter->refused(path, QStringLiteral("in use"));
        else
            waiter->stop();
    });
    waiter->waitFor(identityAt(node), node, QStringLiteral("in use"));
    QTRY_VERIFY_WITH_TIMEOUT(waiter->retryIntervalMs() == DeviceWaiter::MaxRetryIntervalMs, 5000);
    const qsizetype tries = found.size();
    QElapsedTimer clock;
    clock.start();
    held = false;
    ::close(holder);
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), tries + 1, DeviceWaiter::MaxRetryIntervalMs + 1000);
    QVERIFY2(clock.elapsed() < DeviceWaiter::MaxRetryIntervalMs / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(found.last(), node);
    QVERIFY(!waiter->waiting());
}

void TestDeviceWaiter::anOwnerThatSaysNothingIsToldAgain()
{
    const QString node = dev(QStringLiteral("ttyBoard"));
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QSignalSpy found(waiter.get(), &DeviceWaiter::deviceBack);
    waiter->waitFor(identityAt(node), node, QStringLiteral("the line hung up"));
    // Told again at the next retry, and on: a late look at it may find more.
    QTRY_VERIFY(found.size() >= 2);
    QVERIFY(waiter->waiting());
}

void TestDeviceWaiter::stopEndsTheWaiting()
{
    const QString node = dev(QStringLiteral("ttyBoard"));
    QSignalSpy found(waiter.get(), &DeviceWaiter::deviceBack);
    waiter->waitFor(identityAt(node), node, QStringLiteral("the line hung up"));
    waiter->stop();
    QVERIFY(!waiter->waiting());
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QTest::qWait(3 * DeviceWaiter::RetryIntervalMs);
    QCOMPARE(found.size(), 0);
    // Stopped, it may wait again, for something else.
    waiter->waitFor({}, dev(QStringLiteral("ttyOther")), QStringLiteral("does not exist"));
    QVERIFY(waiter->waiting());
    QCOMPARE(waiter->name(), dev(QStringLiteral("ttyOther")));
}

void TestDeviceWaiter::textSaysWhatAndWhy_data()
{
    QTest::addColumn<QString>("byId");
    QTest::addColumn<QString>("reason");  // % is the path
    QTest::addColumn<QString>("text");
    QTest::newRow("a reason of its own") << ""
                                         << "the line hung up"
                                         << "waiting for % (the line hung up)";
    QTest::newRow("a reason that names it once") << ""
                                                 << "% does not exist."
                                                 << "waiting for % (does not exist)";
    QTest::newRow("by its stable name") << "/dev/serial/by-id/usb-Board-if00"
                                        << "the line hung up"
                                        << "waiting for /dev/serial/by-id/usb-Board-if00 (the line hung up)";
    QTest::newRow("no reason") << ""
                               << ""
                               << "waiting for %";
}

void TestDeviceWaiter::textSaysWhatAndWhy()
{
    QFETCH(QString, byId);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    const QString node = dev(QStringLiteral("ttyBoard"));
    reason.replace(QLatin1Char('%'), node);
    text.replace(QLatin1Char('%'), node);
    SerialDeviceIdentity identity;
    identity.path = node;
    identity.byIdPath = byId;
    QSignalSpy told(waiter.get(), &DeviceWaiter::textChanged);
    waiter->waitFor(identity, node, reason);
    QCOMPARE(waiter->text(), text);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().toString(), text);
}

QTEST_GUILESS_MAIN(TestDeviceWaiter)
#include "tst_devicewaiter.moc"
