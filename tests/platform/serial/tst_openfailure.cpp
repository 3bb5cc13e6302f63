/*
 * Feeds hand-made failed opens to diagnoseOpenFailure and checks the cause, the detail and the
 * advice it gives back. Around each data row init() builds a new fixture tree and pseudo-terminal,
 * and cleanup() removes them. A test first shapes the tree (processes, lock files, groups, the
 * device's mode) and only then asks for the diagnosis, passing tree->roots() so that the fixture
 * is consulted and not the machine. The last test passes no roots and looks at a real child
 * process instead. The error given is invented by the test, so a row can pair it with a state that
 * points to another cause.
 */
#include "platform/serial/OpenFailure.h"
#include "platform/serial/PortNames.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/serial/PortHolderProcess.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// QTest keeps the cells of a data table as QVariant; this lets the enum be a column type and be
// fetched again with QFETCH.
Q_DECLARE_METATYPE(OpenFailureCause)

// The cause of a failed open, found in a fixture tree (sysfs, /proc, lock
// folder, group and passwd files) around a real pseudo-terminal, so that the
// device is a real terminal whose owner and mode the test may set.
class TestOpenFailure : public QObject {
    Q_OBJECT
private slots:
    // QTest finds these two by name and runs them around every data row, not just once for each
    // test function, so nothing a row puts into the tree reaches the next.
    void init();
    void cleanup();

    // QTest pairs a table with its test by the suffix _data; renaming one of the two without the
    // other leaves the test with no rows to fetch.
    void names_data();
    void names();
    void paths_data();
    void paths();
    void holders_data();
    void holders();
    void permissions_data();
    void permissions();
    void busyWithoutVisibleHolder_data();
    void busyWithoutVisibleHolder();
    void deviceThatStoppedAnswering();
    void leftLocksAreNoCause_data();
    void leftLocksAreNoCause();
    void aRealChildHoldingThePtyIsReported();

private:
    FailedOpen failedOpen(const QString& device, ComPortErrorKind error, int systemError) const;
    // The user "tester" (uid 1000) whose session has these groups, and the
    // device's group (the pty's own) called "dialout" with these members.
    void setUser(const QList<uint>& sessionGroups, const QString& dialoutMembers, uint primaryGroup = 1000);
    uint deviceGroup() const;

    // Both are owned by this object and live from init() to cleanup(); outside a running row they
    // are null.
    SerialTree* tree = nullptr;
    PtyPair* pty = nullptr;
    // Two lists in step: the value at index i belongs to the name at index i. They hold just the
    // variables that init() took out of the environment.
    QByteArrayList savedNames_;
    QByteArrayList savedValues_;
};

void TestOpenFailure::init()
{
    // One test object serves all rows, so without this cleanup() would also put back the entries
    // saved for earlier rows.
    savedNames_.clear();
    savedValues_.clear();
    // Port variables set in the shell that started the tests must not affect what a COM name
    // stands for. The numbers start at 1 and include ComPortCount: n = 3 gives TEVRANO_COM3.
    for (int n = 1; n <= ComPortCount; ++n) {
        const QByteArray name = "TEVRANO_COM" + QByteArray::number(n);
        // A variable that is set but empty counts as set here, so it is saved too and comes back
        // empty and not missing.
        if (qEnvironmentVariableIsSet(name.constData())) {
            savedNames_ << name;
            // The value has to be copied before the next line removes it.
            savedValues_ << qgetenv(name.constData());
            qunsetenv(name.constData());
        }
    }
    tree = new SerialTree;
    pty = new PtyPair;
    // A failed check in init() makes QTest skip the row's test, so the tests use both pointers
    // without checking them.
    QVERIFY(tree->isValid());
    QVERIFY(pty->isValid());
}

void TestOpenFailure::cleanup()
{
    delete pty;
    delete tree;
    pty = nullptr;
    tree = nullptr;
    // Variables that were not set before are not in the lists and stay unset, so the process ends
    // the row with the environment it had.
    for (qsizetype i = 0; i < savedNames_.size(); ++i)
        qputenv(savedNames_.at(i).constData(), savedValues_.at(i));
}

// Nothing is opened here: the caller picks the error and the errno. The port name is COM1 whatever
// the device, so a message that must start with the device's path cannot pass by starting with the
// name. The last text is a marker; the exact comparison in deviceThatStoppedAnswering() shows that
// it does not get into the detail there.
FailedOpen TestOpenFailure::failedOpen(const QString& device, ComPortErrorKind error, int systemError) const
{
    return FailedOpen{QStringLiteral("COM1"), device, error, systemError, QStringLiteral("serial layer's text")};
}

// Asks the device anew at each call, so a change of group made by the test is seen by the calls
// after it.
uint TestOpenFailure::deviceGroup() const
{
    struct stat status { };
    ::stat(QFile::encodeName(pty->slavePath()).constData(), &status);
    return status.st_gid;
}

// Keeps apart the two things the diagnosis must compare: the groups the session runs with, and the
// members the group file lists. With a device group of 5, setUser({1000, 27}, "alice,tester")
// writes "dialout:x:5:alice,tester" while the session lacks 5, which is the case of a user added
// after login. Call it after any change of the device's group, since the number is read here.
void TestOpenFailure::setUser(const QList<uint>& sessionGroups, const QString& dialoutMembers, uint primaryGroup)
{
    tree->setOwnGroups(1000, primaryGroup, sessionGroups);
    tree->setGroupFile({QStringLiteral("root:x:0:"), QStringLiteral("tester:x:1000:"),
                        QStringLiteral("dialout:x:%1:%2").arg(deviceGroup()).arg(dialoutMembers)});
    // The fourth field is the primary group and must be the one given to setOwnGroups above, or
    // the fixture would contradict itself.
    tree->setPasswdFile({QStringLiteral("root:x:0:0:root:/root:/bin/bash"),
                         QStringLiteral("tester:x:1000:%1:Tester:/home/tester:/bin/bash").arg(primaryGroup)});
}

void TestOpenFailure::names_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("boards");   // USB boards plugged in
    QTest::addColumn<bool>("brltty");  // brltty runs
    QTest::addColumn<OpenFailureCause>("cause");
    QTest::addColumn<QString>("detail");  // part of the detail
    QTest::addColumn<QString>("fix");     // part of the fix

    // An empty name is a cause of its own, apart from a name that leads to no device.
    QTest::newRow("nothing chosen") << "" << 0 << false << OpenFailureCause::NoPortName << "No port was chosen"
                                    << "Choose a port";
    QTest::newRow("COM1 without a board") << "COM1" << 0 << false << OpenFailureCause::NoDeviceForName
                                          << "COM1 stands for the first USB serial device, and none is plugged in"
                                          << "Plug the board in";
    // One board takes COM1, so the third place is empty; the advice must offer the name that does
    // work.
    QTest::newRow("COM3 with one board") << "COM3" << 1 << false << OpenFailureCause::NoDeviceForName
                                         << "COM3 stands for the third USB serial device, and only one is plugged in "
                                            "(COM1)"
                                         << "Choose COM1";
    QTest::newRow("COM4 with two boards")
        << "COM4" << 2 << false << OpenFailureCause::NoDeviceForName << "only 2 are plugged in (COM1, COM2)"
        << "Choose COM1";
    // Same cause as without brltty; only the advice changes, as brltty can take an adapter away as
    // soon as it is plugged in.
    QTest::newRow("no board and brltty running")
        << "COM1" << 0 << true << OpenFailureCause::NoDeviceForName << "none is plugged in"
        << "sudo apt remove brltty";
    QTest::newRow("a name of nothing") << "frobnicator" << 0 << false << OpenFailureCause::NoDeviceForName
                                       << "No serial device is called \"frobnicator\""
                                       << "type a device's path";
}

// Takes the name through deviceForPortName() first and hands its result to the diagnosis, both
// with the same roots, so the two must agree on which devices exist.
void TestOpenFailure::names()
{
    QFETCH(QString, portName);
    QFETCH(int, boards);
    QFETCH(bool, brltty);
    QFETCH(OpenFailureCause, cause);
    QFETCH(QString, detail);
    QFETCH(QString, fix);

    // Every board gets its own bus port: with boards = 2 the tree holds ttyACM0 at 1-2 and ttyACM1
    // at 1-3.
    for (int i = 0; i < boards; ++i) {
        SerialTree::Usb usb;
        usb.busPort = QStringLiteral("1-%1").arg(i + 2);
        tree->addUsbAcm(QStringLiteral("ttyACM%1").arg(i), usb);
    }
    // A built-in port is there in every row and must not be counted as a USB device: with no
    // boards the detail still has to say that none is plugged in.
    tree->addBuiltIn(QStringLiteral("ttyS0"));
    if (brltty)
        tree->addProcess(900, QStringLiteral("brltty"), {QStringLiteral("/sbin/brltty")}, {});
    // The errno is 0 because a name without a device never gets as far as a system call.
    FailedOpen open{portName, deviceForPortName(portName, tree->roots()), ComPortErrorKind::NoDevice, 0, {}};
    // Guards the table: if a row's name did lead to a device, the checks below would be about
    // another case.
    QCOMPARE(open.devicePath, QString());
    const OpenFailure failure = diagnoseOpenFailure(open, tree->roots());
    QCOMPARE(failure.cause, cause);
    QVERIFY2(failure.detail.contains(detail), qPrintable(failure.detail));
    QVERIFY2(failure.fix.contains(fix), qPrintable(failure.fix));
    // Joining a group cannot help where there is no device to open.
    QVERIFY2(!failure.text().contains(QLatin1String("usermod")), qPrintable(failure.text()));
}

void TestOpenFailure::paths_data()
{
    QTest::addColumn<QString>("path");  // % is the fixture's root
    QTest::addColumn<bool>("realSys");  // the machine's sysfs tells the device's class
    QTest::addColumn<bool>("brltty");
    QTest::addColumn<OpenFailureCause>("cause");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("fix");

    QTest::newRow("no such path") << "%/dev/ttyACM7" << false << false << OpenFailureCause::NoSuchDevice
                                  << "%/dev/ttyACM7 does not exist"
                                  << "Plug the board in";
    // The pid 900 in the advice is the one paths() gives to its brltty process; change them
    // together.
    QTest::newRow("adapter missing while brltty runs")
        << "%/dev/ttyUSB0" << false << true << OpenFailureCause::NoSuchDevice << "%/dev/ttyUSB0 does not exist"
        << "brltty (pid 900) is running";
    // The path asked for is the link, but the detail must also name the device it points to, since
    // that is what went away.
    QTest::newRow("by-id link whose device went")
        << "%/dev/serial/by-id/usb-Board-if00" << false << false << OpenFailureCause::DeviceGone
        << "points to %/dev/ttyACM0, which is gone"
        << "Plug it in again";
    QTest::newRow("a plain file") << "%/notes.txt" << false << false << OpenFailureCause::NotASerialDevice
                                  << "%/notes.txt is a file, not a device"
                                  << "Choose a serial device";
    QTest::newRow("a folder") << "%/dev" << false << false << OpenFailureCause::NotASerialDevice
                              << "%/dev is a folder, not a device"
                              << "Choose a serial device";
    // This path has no placeholder, so it stays the machine's own /dev/null and needs the
    // machine's sysfs to tell its class.
    QTest::newRow("a device of another class") << "/dev/null" << true << false << OpenFailureCause::NotASerialDevice
                                               << "/dev/null is a device, but not a serial one (it is of the class "
                                                  "\"mem\")"
                                               << "Choose a serial device";
}

void TestOpenFailure::paths()
{
    QFETCH(QString, path);
    QFETCH(bool, realSys);
    QFETCH(bool, brltty);
    QFETCH(OpenFailureCause, cause);
    QFETCH(QString, detail);
    QFETCH(QString, fix);
    // Replaced in the path and in the expected detail, as the tree's root is known only at run
    // time. The advice holds no placeholder in any row.
    path.replace(QLatin1Char('%'), tree->root());
    detail.replace(QLatin1Char('%'), tree->root());

    tree->write(QStringLiteral("notes.txt"), "not a device\n");
    // The target ttyACM0 is never made, so the link dangles; that is what the by-id row is about.
    tree->link(QStringLiteral("dev/ttyACM0"), QStringLiteral("dev/serial/by-id/usb-Board-if00"));
    if (brltty)
        tree->addProcess(900, QStringLiteral("brltty"), {QStringLiteral("/sbin/brltty")}, {});
    // A copy, so that one root can be exchanged for a single row while the others still lead into
    // the fixture.
    SerialRoots roots = tree->roots();
    if (realSys) {
        // On Linux 1:3 is the device number of /dev/null, and the subsystem link there ends in the
        // name of its class.
        if (!QFileInfo::exists(QStringLiteral("/sys/dev/char/1:3/subsystem")))
            QSKIP("this machine's sysfs does not name the class of /dev/null");
        roots.sys = QStringLiteral("/sys");
    }
    // Every row passes the same error, "no device" with ENOENT, even for a file or a folder that
    // exists. The differing causes must therefore come from looking at the path.
    const OpenFailure failure = diagnoseOpenFailure(failedOpen(path, ComPortErrorKind::NoDevice, ENOENT), roots);
    QCOMPARE(failure.cause, cause);
    QVERIFY2(failure.detail.contains(detail), qPrintable(failure.detail));
    QVERIFY2(failure.fix.contains(fix), qPrintable(failure.fix));
    QVERIFY2(!failure.text().contains(QLatin1String("usermod")), qPrintable(failure.text()));
}

void TestOpenFailure::holders_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<bool>("lockFile");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("fix");

    // Here %dev stands for the pseudo-terminal's path, which holders() fills in.
    QTest::newRow("a serial monitor left open")
        << "minicom" << QStringList{"minicom", "-D", "%dev"} << true << "is in use by minicom (pid 4242)"
        << "A serial monitor is open on it: close minicom's connection";
    QTest::newRow("Arduino IDE's monitor") << "serial-monitor" << QStringList{"/opt/arduino/serial-monitor"} << false
                                           << "is in use by serial-monitor (pid 4242)"
                                           << "A serial monitor is open";
    // The interpreter's name says nothing about what it runs, so the detail must add the command
    // line, and the advice must recognise a serial monitor by it.
    QTest::newRow("a Python monitor, named by its command line")
        << "python3" << QStringList{"python3", "-m", "serial.tools.miniterm", "%dev", "115200"} << false
        << "python3 (pid 4242): python3 -m serial.tools.miniterm"
        << "A serial monitor is open";
    QTest::newRow("ModemManager probing a new board")
        << "ModemManager" << QStringList{"/usr/sbin/ModemManager"} << false << "is in use by ModemManager (pid 4242)"
        << "sudo systemctl stop ModemManager";
    QTest::newRow("brltty claiming an adapter")
        << "brltty" << QStringList{"/sbin/brltty"} << false << "is in use by brltty (pid 4242)"
        << "sudo apt remove brltty";
    QTest::newRow("another Tevrano") << "tevrano" << QStringList{"tevrano", "--headless"} << true
                                     << "is in use by tevrano (pid 4242)"
                                     << "Another Tevrano (pid 4242)";
    QTest::newRow("any other program") << "cat" << QStringList{"cat", "%dev"} << false << "is in use by cat (pid 4242)"
                                       << "Make cat close the port, or end it (kill 4242)";
}

void TestOpenFailure::holders()
{
    QFETCH(QString, program);
    QFETCH(QStringList, commandLine);
    QFETCH(bool, lockFile);
    QFETCH(QString, detail);
    QFETCH(QString, fix);

    const QString device = pty->slavePath();
    commandLine.replaceInStrings(QStringLiteral("%dev"), device);
    // The last argument lists the files the process has open; holding the device there is what
    // makes it a holder.
    tree->addProcess(4242, program, commandLine, {device});
    // The lock file names the same pid as the process. Found in both places, the program must
    // still be listed once, which the size check below asserts.
    if (lockFile)
        tree->writeLockFile(lockFileNames(device).first(), SerialTree::textLock(4242));
    // A refusal that reads as one of permission must not turn into the
    // dialout hint while a program holds the device.
    const OpenFailure failure =
        diagnoseOpenFailure(failedOpen(device, ComPortErrorKind::Permission, EACCES), tree->roots());
    QCOMPARE(failure.cause, OpenFailureCause::HeldByProgram);
    QCOMPARE(failure.holders.size(), 1);
    QCOMPARE(failure.holders.first().pid, qint64(4242));
    QVERIFY2(failure.detail.startsWith(device), qPrintable(failure.detail));
    QVERIFY2(failure.detail.contains(detail), qPrintable(failure.detail));
    QVERIFY2(failure.fix.contains(fix), qPrintable(failure.fix));
    QVERIFY2(!failure.text().contains(QLatin1String("dialout")), qPrintable(failure.text()));
}

void TestOpenFailure::permissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<uint>>("sessionGroups");  // besides the primary group 1000
    QTest::addColumn<bool>("sessionHasDeviceGroup");
    QTest::addColumn<QString>("dialoutMembers");
    QTest::addColumn<OpenFailureCause>("cause");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("fix");

    // The group file lists only alice and the session lacks the group, so both sources say no and
    // usermod is the right advice.
    QTest::newRow("not in the device's group")
        << 0660 << QList<uint>{1000, 27} << false << "alice" << OpenFailureCause::PermissionDenied
        << "it belongs to the group \"dialout\", and tester is not in it"
        << "sudo usermod -aG dialout tester, then log out and in again";
    // The group file already lists tester, but the session's groups do not include the device's: a
    // running session keeps the groups it began with.
    QTest::newRow("added to the group, session older")
        << 0660 << QList<uint>{1000, 27} << false << "alice,tester" << OpenFailureCause::GroupNotActiveYet
        << "tester was added to its group \"dialout\", but this session began before that"
        << "Log out and in again";
    // Membership is in force here, yet 0640 gives the group reading only, and a port is opened for
    // reading and writing. The mode has to change, not the user's groups.
    QTest::newRow("in the group, but the group may not write")
        << 0640 << QList<uint>{1000} << true << "tester" << OpenFailureCause::PermissionDenied
        << "although this program runs in its group \"dialout\""
        << "MODE=\"0660\"";
    // With 0600 no group membership helps, so the advice must set both the group and the mode. The
    // detail shows the mode as ls prints it for a character device.
    QTest::newRow("only the owner may") << 0600 << QList<uint>{1000} << false << ""
                                        << OpenFailureCause::PermissionDenied << "only its owner may (crw-------"
                                        << "GROUP=\"dialout\", MODE=\"0660\"";
}

void TestOpenFailure::permissions()
{
    QFETCH(int, mode);
    QFETCH(QList<uint>, sessionGroups);
    QFETCH(bool, sessionHasDeviceGroup);
    QFETCH(QString, dialoutMembers);
    QFETCH(OpenFailureCause, cause);
    QFETCH(QString, detail);
    QFETCH(QString, fix);

    const QString device = pty->slavePath();
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), mode_t(mode)), 0);
    // Where pseudo-terminals belong to the group root, the test gives its own
    // to another group (20, dialout's usual number), which needs root.
    if (deviceGroup() == 0) {
        // This must come before the device's group is read for the session and for the group file;
        // otherwise both would be built with group 0.
        if (::getuid() != 0)
            QSKIP("this machine's pseudo-terminals belong to the group root, and only root may change that");
        // A uid of -1 tells chown to leave the owner as it is.
        QCOMPARE(::chown(QFile::encodeName(device).constData(), uid_t(-1), gid_t(20)), 0);
    }
    // The number of the device's group differs between machines, so the table holds only a flag
    // and the number is added here.
    if (sessionHasDeviceGroup)
        sessionGroups << deviceGroup();
    setUser(sessionGroups, dialoutMembers);
    const OpenFailure failure =
        diagnoseOpenFailure(failedOpen(device, ComPortErrorKind::Permission, EACCES), tree->roots());
    QCOMPARE(failure.cause, cause);
    QVERIFY2(failure.detail.startsWith(QStringLiteral("You may not open ") + device), qPrintable(failure.detail));
    QVERIFY2(failure.detail.contains(detail), qPrintable(failure.detail));
    QVERIFY2(failure.fix.contains(fix), qPrintable(failure.fix));
    // Told the same way without an open, as the list of ports tells it.
    const OpenFailure listed = accessFailure(device, tree->roots());
    QCOMPARE(listed.cause, failure.cause);
    QCOMPARE(listed.text(), failure.text());
    // The usermod hint only where joining the group is the fix.
    QCOMPARE(failure.fix.contains(QLatin1String("usermod")),
             QTest::currentDataTag() == QLatin1String("not in the device's group"));
}

void TestOpenFailure::busyWithoutVisibleHolder_data()
{
    QTest::addColumn<QString>("hiddenProcess");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("fix");
    // ModemManager may be named as running, but not as the holder: its open files cannot be read,
    // so the list of holders stays empty.
    QTest::newRow("ModemManager runs, its descriptors unseen")
        << "ModemManager"
        << "cannot be seen from here; ModemManager (pid 812) is running"
        << "sudo systemctl stop ModemManager";
    // The process exists in the tree as screen, but the detail must not claim it holds the port;
    // it can only say that some other user's program may.
    QTest::newRow("another user's program")
        << "screen"
        << "which runs as another user and cannot be named from here, or it was left in exclusive use"
        << "sudo fuser -v";
    // A killed program's pseudo-terminal stays exclusive while its other side is open.
    QTest::newRow("no program at all") << ""
                                       << "was left in exclusive use by a program that ended without closing it"
                                       << "Restart the program on the line's other side";
}

void TestOpenFailure::busyWithoutVisibleHolder()
{
    QFETCH(QString, hiddenProcess);
    QFETCH(QString, detail);
    QFETCH(QString, fix);
    // The pid 812 is the one the ModemManager row expects in its detail. An empty name adds no
    // process, which leaves the exclusive use as the only explanation.
    if (!hiddenProcess.isEmpty())
        tree->addHiddenProcess(hiddenProcess == QLatin1String("ModemManager") ? 812 : 813, hiddenProcess);
    const OpenFailure failure =
        diagnoseOpenFailure(failedOpen(pty->slavePath(), ComPortErrorKind::Busy, EBUSY), tree->roots());
    QCOMPARE(failure.cause, OpenFailureCause::HeldByProgram);
    // The cause is HeldByProgram even so: code that reads the holders after this cause must be
    // ready for an empty list.
    QVERIFY(failure.holders.isEmpty());
    QVERIFY2(failure.detail.contains(detail), qPrintable(failure.detail));
    QVERIFY2(failure.fix.contains(fix), qPrintable(failure.fix));
    QVERIFY2(!failure.text().contains(QLatin1String("dialout")), qPrintable(failure.text()));
}

void TestOpenFailure::deviceThatStoppedAnswering()
{
    // The path still exists, so it is the ENXIO of the open that tells the device is gone, unlike
    // the dangling link in paths().
    const OpenFailure failure =
        diagnoseOpenFailure(failedOpen(pty->slavePath(), ComPortErrorKind::DeviceGone, ENXIO), tree->roots());
    QCOMPARE(failure.cause, OpenFailureCause::DeviceGone);
    QVERIFY2(failure.detail.contains(QLatin1String("no device answers behind it")), qPrintable(failure.detail));

    // An error with no explanation of its own falls back to the path and the system's words. These
    // are fetched with strerror() here too, because they depend on the locale.
    const OpenFailure other =
        diagnoseOpenFailure(failedOpen(pty->slavePath(), ComPortErrorKind::Other, EINVAL), tree->roots());
    QCOMPARE(other.cause, OpenFailureCause::Other);
    QCOMPARE(other.detail,
             pty->slavePath() + QStringLiteral(" did not open: ") + QString::fromLocal8Bit(strerror(EINVAL)) +
                 QLatin1Char('.'));
}

void TestOpenFailure::leftLocksAreNoCause_data()
{
    // A value starting with % is an instruction to the test: %ended becomes a lock with the pid of
    // an ended process, %fifo a pipe, %link a symbolic link. Other values are the file's content
    // as it stands.
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<int>("systemError");  // why the open failed
    QTest::addColumn<OpenFailureCause>("cause");
    QTest::newRow("a lock naming no process, the line left exclusive")
        << QByteArray("garbage") << EBUSY << OpenFailureCause::HeldByProgram;
    QTest::newRow("a lock of a program that ended, the line left exclusive")
        << QByteArray("%ended") << EBUSY << OpenFailureCause::HeldByProgram;
    // The same leftover lock as in the row before with another errno: the cause must follow the
    // errno and not the lock.
    QTest::newRow("a lock of a program that ended, a device that went")
        << QByteArray("%ended") << ENXIO << OpenFailureCause::DeviceGone;
    QTest::newRow("a pipe under the lock's name") << QByteArray("%fifo") << EBUSY << OpenFailureCause::HeldByProgram;
    QTest::newRow("a link to garbage under the lock's name")
        << QByteArray("%link") << EBUSY << OpenFailureCause::HeldByProgram;
}

void TestOpenFailure::leftLocksAreNoCause()
{
    // The port goes by the kernel's locks: a lock file that no running
    // program holds refuses nothing, so it is never given as the reason.
    QFETCH(QByteArray, lock);
    QFETCH(int, systemError);
    QFETCH(OpenFailureCause, cause);
    const qint64 gone = PortHolderProcess::endedPid();
    QVERIFY(gone > 0);
    // After this a leading % is left only for the pipe and the link, and the check at the end
    // relies on that.
    if (lock == "%ended")
        lock = SerialTree::textLock(gone);
    const QString path = tree->lockFolder() + QLatin1Char('/') + lockFileNames(pty->slavePath()).first();
    if (lock == "%fifo") {
        // mkfifo() does not create missing folders, so the lock folder has to exist first.
        QVERIFY(QDir().mkpath(tree->lockFolder()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    } else if (lock == "%link") {
        tree->write(QStringLiteral("garbage"), "\x01garbage");
        tree->link(QStringLiteral("garbage"), path);
    } else {
        tree->write(path, lock);
    }
    // Knows just the two errno values of the table. A row with a third would be passed on as
    // DeviceGone, so extend this line along with the table.
    const ComPortErrorKind kind = systemError == EBUSY ? ComPortErrorKind::Busy : ComPortErrorKind::DeviceGone;
    const OpenFailure failure = diagnoseOpenFailure(failedOpen(pty->slavePath(), kind, systemError), tree->roots());
    QCOMPARE(failure.cause, cause);
    // Checked in the busy rows too: the ended program named by a lock must not be reported as the
    // one in the way.
    QVERIFY(failure.holders.isEmpty());
    QVERIFY2(!failure.text().contains(path), qPrintable(failure.text()));
    QVERIFY2(!failure.text().contains(QStringLiteral("lock file")), qPrintable(failure.text()));
    // Nor is it touched.
    if (lock.startsWith('%')) {
        // The pipe is only looked for, since opening it for reading would wait for a writer. The
        // link is asked about as a link, because exists() follows it and would answer for the
        // target.
        QVERIFY(QFileInfo(path).isSymLink() || QFileInfo(path).exists());
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte, so a lock that was rewritten with the same meaning would fail as well.
    QCOMPARE(file.readAll(), lock);
}

// The other tests describe processes in a fixture; here a running process holds the terminal, and
// without roots the diagnosis has to find it on the machine itself.
void TestOpenFailure::aRealChildHoldingThePtyIsReported()
{
    PortHolderProcess child;
    QVERIFY(child.start(pty->slavePath()));
    const OpenFailure failure = diagnoseOpenFailure(failedOpen(pty->slavePath(), ComPortErrorKind::Busy, EBUSY));
    QCOMPARE(failure.cause, OpenFailureCause::HeldByProgram);
    QCOMPARE(failure.holders.size(), 1);
    QCOMPARE(failure.holders.first().pid, child.pid());
    // The pid is new at every run, so the expected words are put together here and not kept in a
    // table.
    QVERIFY2(
        failure.detail.contains(QStringLiteral("%1 (pid %2)").arg(PortHolderProcess::programName()).arg(child.pid())),
        qPrintable(failure.detail));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOpenFailure)
#include "tst_openfailure.moc"
