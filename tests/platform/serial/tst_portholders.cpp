#include "platform/serial/PortHolders.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/serial/PortHolderProcess.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Who holds a device: lock files and open descriptors in a fixture /proc and
// lock folder, the device being a real pseudo-terminal; and one real process.
class TestPortHolders : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void lockFileNames_data();
    void lockFileNames();
    void holdersAndStaleLocks_data();
    void holdersAndStaleLocks();
    void ownProcessNeverCounts();
    void staleLocksAreToldApartAndLeftAlone();
    void processesByName();
    void aRealChildHoldingThePtyIsNamed();

private:
    SerialTree* tree = nullptr;
    PtyPair* pty = nullptr;
};

void TestPortHolders::init()
{
    tree = new SerialTree;
    pty = new PtyPair;
    QVERIFY(tree->isValid());
    QVERIFY(pty->isValid());
}

void TestPortHolders::cleanup()
{
    delete pty;
    delete tree;
    pty = nullptr;
    tree = nullptr;
}

void TestPortHolders::lockFileNames_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("firstName");
    QTest::newRow("a device in /dev") << "/dev/ttyACM0"
                                      << "LCK..ttyACM0";
    QTest::newRow("a device in a folder of /dev") << "/dev/pts/7"
                                                  << "LCK..pts_7";
    QTest::newRow("a path elsewhere") << "/tmp/board"
                                      << "LCK.._tmp_board";
}

void TestPortHolders::lockFileNames()
{
    QFETCH(QString, device);
    QFETCH(QString, firstName);
    QCOMPARE(::lockFileNames(device).value(0), firstName);

    // A character device also has lockdev's name by its numbers.
    struct stat status { };
    QCOMPARE(::stat(QFile::encodeName(pty->slavePath()).constData(), &status), 0);
    const QStringList names = ::lockFileNames(pty->slavePath());
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.at(0),
             QStringLiteral("LCK..") + pty->slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    QCOMPARE(names.at(1),
             QStringLiteral("LCK.%1.%2")
                 .arg(major(status.st_rdev), 3, 10, QLatin1Char('0'))
                 .arg(minor(status.st_rdev), 3, 10, QLatin1Char('0')));
}

void TestPortHolders::holdersAndStaleLocks_data()
{
    QTest::addColumn<QByteArray>("lock");        // empty: no lock file
    QTest::addColumn<QString>("process");        // the process 4242's name; empty: none
    QTest::addColumn<bool>("processHasItOpen");  // a descriptor of 4242 points at the device
    QTest::addColumn<bool>("processHidden");     // 4242's descriptors cannot be read
    QTest::addColumn<QString>("holder");         // expected holder, empty: none
    QTest::addColumn<bool>("fromLock");
    QTest::addColumn<int>("staleLocks");
    QTest::addColumn<int>("unreadableLocks");

    const QByteArray text = SerialTree::textLock(4242);
    const QByteArray binary = SerialTree::binaryLock(4242);
    const QByteArray qtForm = "4242\nminicom\nhost\n";
    QTest::newRow("text lock, program has it open")
        << text << "minicom" << true << false << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("binary lock, program has it open")
        << binary << "minicom" << true << false << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("Qt's lock form") << qtForm << "minicom" << true << false << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("text lock of a process that is gone") << text << "" << false << false << "" << false << 1 << 0;
    QTest::newRow("binary lock of a process that is gone") << binary << "" << false << false << "" << false << 1 << 0;
    QTest::newRow("lock whose pid now belongs to another program")
        << text << "firefox" << false << false << "" << false << 1 << 0;
    QTest::newRow("lock of another user's program, not to be looked into")
        << text << "minicom" << false << true << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("no lock, the descriptor tells")
        << QByteArray() << "ModemManager" << true << false << "ModemManager (pid 4242)" << false << 0 << 0;
    QTest::newRow("lock naming no process") << QByteArray("hello\n") << "" << false << false << "" << false << 0 << 1;
    QTest::newRow("empty lock") << QByteArray(" \n") << "" << false << false << "" << false << 0 << 1;
}

void TestPortHolders::holdersAndStaleLocks()
{
    QFETCH(QByteArray, lock);
    QFETCH(QString, process);
    QFETCH(bool, processHasItOpen);
    QFETCH(bool, processHidden);
    QFETCH(QString, holder);
    QFETCH(bool, fromLock);
    QFETCH(int, staleLocks);
    QFETCH(int, unreadableLocks);

    const QString device = pty->slavePath();
    const QString lockName = ::lockFileNames(device).first();
    if (!lock.isEmpty())
        tree->writeLockFile(lockName, lock);
    if (processHidden)
        tree->addHiddenProcess(4242, process);
    else if (!process.isEmpty())
        tree->addProcess(4242, process, {QStringLiteral("/usr/bin/") + process, device},
                         processHasItOpen ? QStringList{QStringLiteral("/dev/null"), device}
                                          : QStringList{QStringLiteral("/dev/null")});
    tree->addProcess(77, QStringLiteral("bash"), {QStringLiteral("bash")}, {QStringLiteral("/dev/pts/999")});

    const PortUsers users = findPortUsers(device, tree->roots());
    QCOMPARE(users.holders.size(), holder.isEmpty() ? 0 : 1);
    if (!holder.isEmpty()) {
        QCOMPARE(users.holders.first().describe(), holder);
        QCOMPARE(users.holders.first().hasItOpen, processHasItOpen);
        QCOMPARE(users.holders.first().lockFile,
                 fromLock ? tree->lockFolder() + QLatin1Char('/') + lockName : QString());
    }
    QCOMPARE(users.staleLocks.size(), staleLocks);
    if (staleLocks > 0)
        QCOMPARE(users.staleLocks.first().pid, qint64(4242));
    QCOMPARE(users.unreadableLocks.size(), unreadableLocks);
    QCOMPARE(users.someProcessesUnseen, processHidden);
}

void TestPortHolders::ownProcessNeverCounts()
{
    const QString device = pty->slavePath();
    tree->writeLockFile(::lockFileNames(device).first(), SerialTree::textLock(::getpid()));
    tree->addProcess(::getpid(), QStringLiteral("tst_portholders"), {}, {device});
    const PortUsers users = findPortUsers(device, tree->roots());
    QVERIFY(users.holders.isEmpty());
    QVERIFY(users.staleLocks.isEmpty());
}

void TestPortHolders::staleLocksAreToldApartAndLeftAlone()
{
    // Looking for holders reads the lock files and changes none of them: a
    // stale one is somebody else's to clean up, and refuses nothing.
    const QString device = pty->slavePath();
    const QStringList names = ::lockFileNames(device);
    tree->writeLockFile(names.at(0), SerialTree::textLock(4000));  // gone
    tree->writeLockFile(names.at(1), SerialTree::textLock(4242));  // held
    tree->addProcess(4242, QStringLiteral("picocom"), {QStringLiteral("picocom"), device}, {device});
    const PortUsers users = findPortUsers(device, tree->roots());
    QCOMPARE(users.staleLocks.size(), 1);
    QCOMPARE(users.staleLocks.first().path, tree->lockFolder() + QLatin1Char('/') + names.at(0));
    QCOMPARE(users.holders.size(), 1);
    QCOMPARE(users.holders.first().describe(), QStringLiteral("picocom (pid 4242)"));
    QVERIFY(QFile::exists(tree->lockFolder() + QLatin1Char('/') + names.at(0)));
    QVERIFY(QFile::exists(tree->lockFolder() + QLatin1Char('/') + names.at(1)));
}

void TestPortHolders::processesByName()
{
    tree->addProcess(812, QStringLiteral("ModemManager"), {QStringLiteral("/usr/sbin/ModemManager")}, {});
    tree->addProcess(900, QStringLiteral("brltty"), {QStringLiteral("/sbin/brltty")}, {});
    tree->addProcess(901, QStringLiteral("bash"), {QStringLiteral("bash")}, {});
    // The kernel cuts a process's name at 15 characters; the command line has it whole.
    tree->addProcess(902, QStringLiteral("serial-monitor-"), {QStringLiteral("/opt/ide/serial-monitor-helper")}, {});
    const QList<PortHolder> found = processesNamed(
        {QStringLiteral("modemmanager"), QStringLiteral("brltty"), QStringLiteral("serial-monitor-helper")},
        tree->roots());
    QStringList names;
    for (const PortHolder& process : found)
        names << process.describe();
    names.sort();
    QCOMPARE(names, (QStringList{"ModemManager (pid 812)", "brltty (pid 900)", "serial-monitor-helper (pid 902)"}));
}

void TestPortHolders::aRealChildHoldingThePtyIsNamed()
{
    PortHolderProcess child;
    QVERIFY(child.start(pty->slavePath()));
    const PortUsers users = findPortUsers(pty->slavePath());
    QCOMPARE(users.holders.size(), 1);
    QCOMPARE(users.holders.first().pid, child.pid());
    QCOMPARE(users.holders.first().name, PortHolderProcess::programName());
    QVERIFY(users.holders.first().hasItOpen);
    QVERIFY(users.holders.first().lockFile.isEmpty());

    child.stop();
    QVERIFY(findPortUsers(pty->slavePath()).holders.isEmpty());
}

QTEST_GUILESS_MAIN(TestPortHolders)
#include "tst_portholders.moc"
