/*
 * Runs findPortUsers, scanPortUsersAhead, processesNamed and lockFileNames against a real
 * pseudo-terminal and compares what they report. Most tests put processes, lock files or kernel
 * locks into a SerialTree, hand its roots() to the search and check the PortUsers that come back:
 * holders, line ends, stale and unreadable locks, and the flag for unseen processes. Three tests
 * leave the roots out and start real programs instead. The tree and the terminal are made anew for
 * each test row, so rows can reuse a pid such as 4242. Functions ending in _data supply the rows
 * for the function of the same name.
 */
#include "platform/serial/PortHolders.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/serial/PortHolderProcess.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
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
    void everyHolderAmongManyProcessesIsFound_data();
    void everyHolderAmongManyProcessesIsFound();
    void aProcessWithoutAProgramIsNotLookedInto();
    void aScanAheadServesTheNextLookOnly_data();
    void aScanAheadServesTheNextLookOnly();
    void staleLocksAreToldApartAndLeftAlone();
    void processesByName();
    void aRealChildHoldingThePtyIsNamed();
    void aPseudoTerminalsOtherEndIsNoHolder_data();
    void aPseudoTerminalsOtherEndIsNoHolder();
    void aSocatPairIsNoHolderButItsReaderIs();
    void aKernelLockNamesItsHolder_data();
    void aKernelLockNamesItsHolder();
    void aRealProcessWithTheKernelLockIsNamed();

private:
    // Both objects live from init() to cleanup() and belong to this class; a test uses them
    // without deleting them.
    SerialTree* tree = nullptr;
    PtyPair* pty = nullptr;
};

// Qt Test calls this before each data row, not once per function. When a check fails in here, the
// row's test body is not run.
void TestPortHolders::init()
{
    tree = new SerialTree;
    pty = new PtyPair;
    QVERIFY(tree->isValid());
    QVERIFY(pty->isValid());
}

// The deletion sits here and not at the end of the tests because a failed QVERIFY or QCOMPARE
// returns from the test at once; Qt Test calls this all the same.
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
    // What follows /dev/ is the name, with its slashes turned into underscores, so pts/7 becomes
    // pts_7.
    QTest::newRow("a device in a folder of /dev") << "/dev/pts/7"
                                                  << "LCK..pts_7";
    // Outside /dev the whole path counts, its leading slash included, which is why an underscore
    // follows the two dots.
    QTest::newRow("a path elsewhere") << "/tmp/board"
                                      << "LCK.._tmp_board";
}

void TestPortHolders::lockFileNames()
{
    QFETCH(QString, device);
    QFETCH(QString, firstName);
    // The devices of these rows need not exist on the machine, so just the name made from the path
    // is compared. value(0) gives an empty string for an empty list, which fails the comparison
    // instead of stopping the program.
    QCOMPARE(::lockFileNames(device).value(0), firstName);

    // A character device also has lockdev's name by its numbers.
    struct stat status { };
    QCOMPARE(::stat(QFile::encodeName(pty->slavePath()).constData(), &status), 0);
    const QStringList names = ::lockFileNames(pty->slavePath());
    QCOMPARE(names.size(), 2);
    // mid(5) drops the five characters of "/dev/": /dev/pts/7 gives pts/7, and then LCK..pts_7.
    QCOMPARE(names.at(0),
             QStringLiteral("LCK..") + pty->slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    // The numbers are those of the device itself (st_rdev), not of the file system it lies on.
    // Each is padded with zeros to three digits: major 136 and minor 7 give LCK.136.007.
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
    // True when the holder is expected to carry the path of the lock file; a holder known by its
    // descriptor alone has that path empty.
    QTest::addColumn<bool>("fromLock");
    QTest::addColumn<int>("staleLocks");
    QTest::addColumn<int>("unreadableLocks");

    const QByteArray text = SerialTree::textLock(4242);
    const QByteArray binary = SerialTree::binaryLock(4242);
    // QLockFile writes the pid on the first line and the program and host after it, so the pid has
    // to be read without tripping over the further lines.
    const QByteArray qtForm = "4242\nminicom\nhost\n";
    QTest::newRow("text lock, program has it open")
        << text << "minicom" << true << false << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("binary lock, program has it open")
        << binary << "minicom" << true << false << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("Qt's lock form") << qtForm << "minicom" << true << false << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("text lock of a process that is gone") << text << "" << false << false << "" << false << 1 << 0;
    QTest::newRow("binary lock of a process that is gone") << binary << "" << false << false << "" << false << 1 << 0;
    // A living pid does not make a lock valid. The firefox here even has the device in its command
    // line, but no descriptor of it leads there, so the lock counts as stale.
    QTest::newRow("lock whose pid now belongs to another program")
        << text << "firefox" << false << false << "" << false << 1 << 0;
    // Differs from the firefox row in that the descriptors cannot be read: nothing disproves the
    // lock, so it is believed and its process is named as holder, with hasItOpen false.
    QTest::newRow("lock of another user's program, not to be looked into")
        << text << "minicom" << false << true << "minicom (pid 4242)" << true << 0 << 0;
    QTest::newRow("no lock, the descriptor tells")
        << QByteArray() << "ModemManager" << true << false << "ModemManager (pid 4242)" << false << 0 << 0;
    QTest::newRow("lock naming no process") << QByteArray("hello\n") << "" << false << false << "" << false << 0 << 1;
    // The blank and the newline matter: the test takes a lock of no bytes as "write no file", so
    // an array without content would not test an empty lock at all.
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
    // The hidden process gets no descriptor list, so a row that sets processHidden has to leave
    // processHasItOpen false to match the hasItOpen checked below.
    if (processHidden)
        tree->addHiddenProcess(4242, process);
    else if (!process.isEmpty())
        tree->addProcess(4242, process, {QStringLiteral("/usr/bin/") + process, device},
                         processHasItOpen ? QStringList{QStringLiteral("/dev/null"), device}
                                          : QStringList{QStringLiteral("/dev/null")});
    // A bystander in each row, with another terminal open. It must not appear among the holders,
    // which the exact count below makes sure of.
    tree->addProcess(77, QStringLiteral("bash"), {QStringLiteral("bash")}, {QStringLiteral("/dev/pts/999")});

    const PortUsers users = findPortUsers(device, tree->roots());
    // The size comes first because a failed QCOMPARE leaves the function, so first() is not
    // reached on an empty list.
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
    // An unreadable process is reported even when the lock file has already named it as holder.
    QCOMPARE(users.someProcessesUnseen, processHidden);
}

// The process doing the search appears both in a lock file and with the device open. It is not
// reported as a holder, and its lock is not called stale either, since the process is alive.
void TestPortHolders::ownProcessNeverCounts()
{
    const QString device = pty->slavePath();
    tree->writeLockFile(::lockFileNames(device).first(), SerialTree::textLock(::getpid()));
    tree->addProcess(::getpid(), QStringLiteral("tst_portholders"), {}, {device});
    const PortUsers users = findPortUsers(device, tree->roots());
    QVERIFY(users.holders.isEmpty());
    QVERIFY(users.staleLocks.isEmpty());
}

void TestPortHolders::everyHolderAmongManyProcessesIsFound_data()
{
    QTest::addColumn<int>("processes");
    QTest::addColumn<QList<int>>("holding");  // which of them have the device open
    QTest::addColumn<int>("kernelThreads");   // between every two of them
    QTest::newRow("the first of 300") << 300 << QList<int>{0} << 0;
    QTest::newRow("the last of 300") << 300 << QList<int>{299} << 0;
    QTest::newRow("four in a row of 300") << 300 << QList<int>{100, 101, 102, 103} << 0;
    QTest::newRow("one among 40, the scan on one thread") << 40 << QList<int>{17} << 0;
    QTest::newRow("none of 300") << 300 << QList<int>{} << 0;
    // 40 processes with 4 threads each make 160 kernel threads, with pids from 100000 to 100159,
    // clear of the 5000s used for the others.
    QTest::newRow("two of 40 among 160 kernel threads") << 40 << QList<int>{0, 39} << 4;
}

// The scan shares the processes out between threads: whichever share a
// holder falls in, it is found once, and an unseen process anywhere is told.
void TestPortHolders::everyHolderAmongManyProcessesIsFound()
{
    QFETCH(int, processes);
    QFETCH(QList<int>, holding);
    QFETCH(int, kernelThreads);
    const QString device = pty->slavePath();
    for (int n = 0; n < processes; ++n) {
        // Pids follow the loop index, so the indices in the holding column translate directly:
        // index 299 is pid 5299.
        const qint64 pid = 5000 + n;
        const QStringList open = holding.contains(n) ? QStringList{QStringLiteral("/dev/null"), device}
                                                     : QStringList{QStringLiteral("/dev/pts/999")};
        tree->addProcess(pid, QStringLiteral("p%1").arg(n), {QStringLiteral("p%1").arg(n)}, open);
        for (int k = 0; k < kernelThreads; ++k)
            tree->addKernelThread(100000 + n * kernelThreads + k, QStringLiteral("kworker/%1").arg(k));
    }
    // Takes the first pid after the loop's, 5300 for 300 processes. It is there in each row, so
    // the unseen flag is expected even where nobody holds the device.
    tree->addHiddenProcess(5000 + processes, QStringLiteral("hidden"));
    const PortUsers users = findPortUsers(device, tree->roots());
    QList<qint64> found;
    for (const PortHolder& holder : users.holders)
        found << holder.pid;
    QList<qint64> expected;
    for (const int n : holding)
        expected << 5000 + n;
    // Compares the order as well as the content: holders have to come by ascending pid, however
    // the scan was divided. For four in a row that is 5100, 5101, 5102, 5103; a holder found twice
    // would fail too.
    QCOMPARE(found, expected);
    QVERIFY(users.someProcessesUnseen);
}

// A kernel thread has no program and no descriptors: the scan looks no
// further than its missing program (here it is given the device all the
// same), and a lock file that names it is stale.
void TestPortHolders::aProcessWithoutAProgramIsNotLookedInto()
{
    const QString device = pty->slavePath();
    tree->addKernelThread(4242, QStringLiteral("kworker/0:1"), {device});
    tree->addProcess(4300, QStringLiteral("picocom"), {QStringLiteral("picocom"), device}, {device});
    tree->writeLockFile(::lockFileNames(device).first(), SerialTree::textLock(4242));
    const PortUsers users = findPortUsers(device, tree->roots());
    // Process 4242 was given the device as well, so a scan that looked into it would report two
    // holders here.
    QCOMPARE(users.holders.size(), 1);
    QCOMPARE(users.holders.first().describe(), QStringLiteral("picocom (pid 4300)"));
    QCOMPARE(users.staleLocks.size(), 1);
    QCOMPARE(users.staleLocks.first().pid, qint64(4242));
    // Having no program is not the same as being unreadable: a kernel thread must not raise the
    // flag for unseen processes.
    QVERIFY(!users.someProcessesUnseen);
}

void TestPortHolders::aScanAheadServesTheNextLookOnly_data()
{
    QTest::addColumn<bool>("sameDevice");    // the look asks of the device scanned ahead
    QTest::addColumn<int>("waitMs");         // between the scan ahead and the look
    QTest::addColumn<bool>("lookedBefore");  // a look took the scan ahead already
    // False means the look is answered from the earlier scan and so misses minicom; true means
    // that a fresh scan finds it.
    QTest::addColumn<bool>("laterHolderSeen");
    QTest::newRow("the same device at once: the scan ahead answers") << true << 0 << false << false;
    QTest::newRow("another device") << false << 0 << false << true;
    // Waits 50 ms beyond the permitted age, so that the result is surely too old by the time of
    // the look.
    QTest::newRow("the same device, the scan ahead too old") << true << ScanAheadMaxAgeMs + 50 << false << true;
    QTest::newRow("the second look at the same device") << true << 0 << true << true;
}

// What the scan ahead found stands for the moment it ran: it answers the one
// look that follows soon after (the start's open), and no other.
void TestPortHolders::aScanAheadServesTheNextLookOnly()
{
    QFETCH(bool, sameDevice);
    QFETCH(int, waitMs);
    QFETCH(bool, lookedBefore);
    QFETCH(bool, laterHolderSeen);
    PtyPair other;
    QVERIFY(other.isValid());
    const QString device = pty->slavePath();
    // Holds the other terminal, so in the row for another device the scan ahead finds socat. Were
    // that result served for the wrong device, the test would see socat (pid 4300) instead of
    // minicom.
    tree->addProcess(4300, QStringLiteral("socat"), {QStringLiteral("socat")}, {other.slavePath()});
    scanPortUsersAhead(sameDevice ? device : other.slavePath(), tree->roots());
    // The scan must be over before minicom is added below; otherwise it might find minicom itself,
    // and an old answer could not be told from a fresh one.
    waitForScanAhead();
    // Uses up the scan ahead while minicom is not there yet, so the look below has to scan afresh.
    if (lookedBefore)
        QVERIFY(findPortUsers(device, tree->roots()).holders.isEmpty());
    // A program that opens the device once the scan ahead has run.
    tree->addProcess(4242, QStringLiteral("minicom"), {QStringLiteral("minicom"), device}, {device});
    QTest::qWait(waitMs);
    const PortUsers users = findPortUsers(device, tree->roots());
    QStringList found;
    for (const PortHolder& holder : users.holders)
        found << holder.describe();
    QCOMPARE(found, laterHolderSeen ? QStringList{"minicom (pid 4242)"} : QStringList{});
}

void TestPortHolders::staleLocksAreToldApartAndLeftAlone()
{
    // Looking for holders reads the lock files and changes none of them: a
    // stale one is somebody else's to clean up, and refuses nothing.
    const QString device = pty->slavePath();
    // A character device has two lock names, and this test needs both: the first gets a pid
    // without a process, the second that of a running picocom.
    const QStringList names = ::lockFileNames(device);
    tree->writeLockFile(names.at(0), SerialTree::textLock(4000));  // gone
    tree->writeLockFile(names.at(1), SerialTree::textLock(4242));  // held
    tree->addProcess(4242, QStringLiteral("picocom"), {QStringLiteral("picocom"), device}, {device});
    const PortUsers users = findPortUsers(device, tree->roots());
    QCOMPARE(users.staleLocks.size(), 1);
    QCOMPARE(users.staleLocks.first().path, tree->lockFolder() + QLatin1Char('/') + names.at(0));
    // The stale lock under one name does not hide the valid one under the other: both are
    // reported, each in its own list.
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
    // Names match whatever their case, as modemmanager finds ModemManager. The third is longer
    // than the 15 characters kept in the process name, so it can be found only through the command
    // line. bash was not asked for and must stay out.
    const QList<PortHolder> found = processesNamed(
        {QStringLiteral("modemmanager"), QStringLiteral("brltty"), QStringLiteral("serial-monitor-helper")},
        tree->roots());
    QStringList names;
    for (const PortHolder& process : found)
        names << process.describe();
    // Sorted so that the order in which processes are found does not matter. Capitals sort before
    // small letters, which puts ModemManager ahead of brltty.
    names.sort();
    QCOMPARE(names, (QStringList{"ModemManager (pid 812)", "brltty (pid 900)", "serial-monitor-helper (pid 902)"}));
}

void TestPortHolders::aRealChildHoldingThePtyIsNamed()
{
    PortHolderProcess child;
    QVERIFY(child.start(pty->slavePath()));
    // Without roots the search looks at the running system, not at the fixture tree.
    const PortUsers users = findPortUsers(pty->slavePath());
    QCOMPARE(users.holders.size(), 1);
    QCOMPARE(users.holders.first().pid, child.pid());
    QCOMPARE(users.holders.first().name, PortHolderProcess::programName());
    QVERIFY(users.holders.first().hasItOpen);
    QVERIFY(users.holders.first().lockFile.isEmpty());

    child.stop();
    // Once the child has stopped, a new search must no longer name it.
    QVERIFY(findPortUsers(pty->slavePath()).holders.isEmpty());
}

void TestPortHolders::aPseudoTerminalsOtherEndIsNoHolder_data()
{
    QTest::addColumn<int>("masterOf");          // the line whose master 4242 holds: 0 this one, 1 another, -1 none
    QTest::addColumn<bool>("masterElsewhere");  // 4300 holds this line's master
    QTest::addColumn<QStringList>("holders");
    // Processes that have the slave open but also hold its master: they are the line's other end
    // and are listed apart from the holders.
    QTest::addColumn<QStringList>("lineEnds");
    QTest::newRow("socat: the slave and its own master")
        << 0 << false << QStringList{} << QStringList{"socat (pid 4242)"};
    // The emulator has just the master and is expected in neither list. As the master is not
    // socat's own, socat counts as an ordinary holder.
    QTest::newRow("a reader of the slave, the master an emulator's")
        << -1 << true << QStringList{"socat (pid 4242)"} << QStringList{};
    QTest::newRow("the slave and the master of another line")
        << 1 << false << QStringList{"socat (pid 4242)"} << QStringList{};
}

void TestPortHolders::aPseudoTerminalsOtherEndIsNoHolder()
{
    QFETCH(int, masterOf);
    QFETCH(bool, masterElsewhere);
    QFETCH(QStringList, holders);
    QFETCH(QStringList, lineEnds);
    const QString device = pty->slavePath();
    const int index = device.section(QLatin1Char('/'), -1).toInt();
    tree->addProcess(4242, QStringLiteral("socat"),
                     {QStringLiteral("socat"), QStringLiteral("pty"), QStringLiteral("pty")}, {device});
    if (masterOf >= 0)
        tree->addPseudoTerminalMaster(4242, index + masterOf);
    if (masterElsewhere) {
        tree->addProcess(4300, QStringLiteral("qemu-system-avr"), {QStringLiteral("qemu-system-avr")}, {});
        tree->addPseudoTerminalMaster(4300, index);
    }
    const PortUsers users = findPortUsers(device, tree->roots());
    QStringList found;
    for (const PortHolder& holder : users.holders)
        found << holder.describe();
    QCOMPARE(found, holders);
    found.clear();
    for (const PortHolder& end : users.lineEnds)
        found << end.describe();
    QCOMPARE(found, lineEnds);
}

void TestPortHolders::aSocatPairIsNoHolderButItsReaderIs()
{
    // socat keeps both slaves of the pair open itself: whoever opens one
    // talks to the other, as a board would.
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    // A machine without socat fails this test; it is not skipped.
    QVERIFY2(!socat.isEmpty(), "socat is missing: ./tevrano.sh test installs it");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ours = dir.filePath(QStringLiteral("ttyV0"));
    const QString boards = dir.filePath(QStringLiteral("ttyV1"));
    QProcess pair;
    // Each address makes a pseudo-terminal and a symbolic link to its slave. The searches below
    // are given the link, so they have to follow it to the device.
    pair.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + ours, QStringLiteral("pty,raw,echo=0,link=") + boards});
    QVERIFY(pair.waitForStarted(5000));
    // Ends socat however the test is left, a failed check included. It is declared after the
    // process, so it runs before the QProcess is destroyed.
    const auto end = qScopeGuard([&pair] {
        pair.terminate();
        pair.waitForFinished(3000);
    });
    // A started process has not necessarily made its links yet. exists() follows a link, so this
    // waits until both lead to a device.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ours) && QFileInfo::exists(boards), 5000);

    PortUsers users = findPortUsers(ours);
    // value(0) and not first(): the message may be built while the list is empty, and value() then
    // gives a default holder.
    QVERIFY2(users.holders.isEmpty(), qPrintable(users.holders.value(0).describe()));
    QCOMPARE(users.lineEnds.size(), 1);
    QCOMPARE(users.lineEnds.first().pid, pair.processId());

    // A program that reads the same line beside it is a holder, named.
    PortHolderProcess reader;
    QVERIFY(reader.start(ours));
    users = findPortUsers(ours);
    // Exactly one: the reader is added, while socat, which still has the same slave open, stays
    // out of the holders.
    QCOMPARE(users.holders.size(), 1);
    QCOMPARE(users.holders.first().pid, reader.pid());
}

void TestPortHolders::aKernelLockNamesItsHolder_data()
{
    QTest::addColumn<bool>("processRuns");
    QTest::addColumn<bool>("onTheDevice");  // the lock is on the device, not another file
    QTest::addColumn<QString>("holder");
    QTest::newRow("another user's tio, its descriptors unseen") << true << true << "tio (pid 4242)";
    // Unlike a lock file, whose dead owner is reported as stale, this row expects just that no
    // holder is named.
    QTest::newRow("a lock of a process that is gone") << false << true << "";
    QTest::newRow("a lock on another file") << true << false << "";
}

void TestPortHolders::aKernelLockNamesItsHolder()
{
    QFETCH(bool, processRuns);
    QFETCH(bool, onTheDevice);
    QFETCH(QString, holder);
    if (processRuns)
        tree->addHiddenProcess(4242, QStringLiteral("tio"));
    // Written in each row, though only the last one puts the lock on it. There tio runs and has a
    // lock, but on a file that is not the device.
    tree->write(QStringLiteral("other"), "a file\n");
    tree->addKernelLock(4242, onTheDevice ? pty->slavePath() : tree->root() + QStringLiteral("/other"));
    const PortUsers users = findPortUsers(pty->slavePath(), tree->roots());
    QCOMPARE(users.holders.size(), holder.isEmpty() ? 0 : 1);
    if (!holder.isEmpty()) {
        QCOMPARE(users.holders.first().describe(), holder);
        QVERIFY(users.holders.first().locksIt);
        // The descriptors are hidden, so the kernel's lock is the sole evidence and the holder
        // must not claim to have been seen with the device open.
        QVERIFY(!users.holders.first().hasItOpen);
    }
}

void TestPortHolders::aRealProcessWithTheKernelLockIsNamed()
{
    PortHolderProcess tio;
    // The last argument has the child take the kernel lock as well. Its descriptors can be read
    // here, so both locksIt and hasItOpen are expected, and one process found in two ways must
    // still be one holder.
    QVERIFY(tio.start(pty->slavePath(), {}, true));
    const PortUsers users = findPortUsers(pty->slavePath());
    QCOMPARE(users.holders.size(), 1);
    QCOMPARE(users.holders.first().pid, tio.pid());
    QVERIFY(users.holders.first().locksIt);
    QVERIFY(users.holders.first().hasItOpen);
}

// Gives the tests a QCoreApplication without any GUI, so they need no display. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPortHolders)
#include "tst_portholders.moc"
