#include "platform/serial/OpenFailure.h"
#include "platform/serial/PortHolders.h"
#include "platform/serial/SerialLine.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/serial/PortHolderProcess.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(OpenFailureCause)

namespace {

// Runs `body` in a child process (as the user `uid` where given) and gives
// the one character it answers, or '?' when it gave none.
char inChild(const std::function<char()>& body, int uid = -1)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return '?';
    const pid_t child = ::fork();
    if (child < 0)
        return '?';
    if (child == 0) {
        ::close(channel[0]);
        char answer = '!';
        if (uid < 0 || (::setgid(gid_t(uid)) == 0 && ::setuid(uid_t(uid)) == 0))
            answer = body();
        [[maybe_unused]] const auto written = ::write(channel[1], &answer, 1);
        ::_exit(0);
    }
    ::close(channel[1]);
    char answer = '?';
    if (::read(channel[0], &answer, 1) != 1)
        answer = '?';
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// What a program that asks for the kernel's lock (tio, picocom) meets:
// 'l' it got the lock, 'b' another holds it, 'o' the device did not open.
char takeLock(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    return inChild([path] {
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return 'o';
        const char answer = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'l' : (errno == EWOULDBLOCK ? 'b' : '?');
        ::close(fd);
        return answer;
    });
}

// The failed open as the diagnosis takes it.
FailedOpen failedOpenOf(const QString& path, const SerialLine& line)
{
    const SerialLine::Error& error = line.lastError();
    return FailedOpen{path, path, error.kind, error.systemError, error.reason};
}

// Whether a line written on the program's side arrives on the board's.
[[nodiscard]] bool reachesTheBoard(SerialLine& line, const PtyPair& pty, const QByteArray& bytes)
{
    return line.write(bytes.constData(), bytes.size()) == bytes.size() && pty.read(1000, "\r") == bytes;
}

}

// A serial line's open under the kernel's locks, against the machine's real
// lock folder, with pseudo-terminals and real processes that hold one.
class TestSerialLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void locksLeftBehindDoNotRefuseTheOpen_data();
    void locksLeftBehindDoNotRefuseTheOpen();
    void anotherUsersLeftLockDoesNotRefuseAUser();
    void whatIsNoLockFileIsLeftAlone_data();
    void whatIsNoLockFileIsLeftAlone();
    void theKernelLockKeepsOutASecondOpener();
    void aProgramHoldingThePortKeepsIt();
    void aKernelLockUnseenBeforeTheOpenIsNamed_data();
    void aKernelLockUnseenBeforeTheOpenIsNamed();
    void failedOpenNamesDeviceAndSystemError_data();
    void failedOpenNamesDeviceAndSystemError();
    void aLinkOpensAndLocksItsDevice();

private:
    // The folder that serial programs that write lock files use: the first of
    // the usual list that can be read and written.
    static QString lockFolder();
    QString lockPath() const;
    [[nodiscard]] bool plantLock(const QByteArray& content) const;

    std::unique_ptr<PtyPair> pty;
};

QString TestSerialLine::lockFolder()
{
    for (const QString& folder : SerialRoots::defaultLockFolders()) {
        const QFileInfo info(folder);
        if (info.isDir() && info.isReadable() && info.isWritable())
            return folder;
    }
    return {};
}

QString TestSerialLine::lockPath() const
{
    return lockFolder() + QLatin1Char('/') + lockFileNames(pty->slavePath()).first();
}

bool TestSerialLine::plantLock(const QByteArray& content) const
{
    QFile lock(lockPath());
    return lock.open(QIODevice::WriteOnly | QIODevice::Truncate) && lock.write(content) == content.size();
}

void TestSerialLine::init()
{
    if (lockFolder().isEmpty())
        QSKIP("no lock folder can be written here");
    // Whatever lies under its lock name in the shared folder is what the test
    // put there.
    pty = PtyPair::withoutLockFiles({lockFolder()});
    QVERIFY(pty);
}

void TestSerialLine::cleanup()
{
    if (pty)
        QFile::remove(lockPath());
    pty.reset();
}

void TestSerialLine::locksLeftBehindDoNotRefuseTheOpen_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("text form, process gone") << "text";
    QTest::newRow("binary form, process gone") << "binary";
    QTest::newRow("Qt's form, process gone") << "qt";
    QTest::newRow("binary form, pid now of a process without the port") << "reused";
    QTest::newRow("names no process") << "garbage";
    QTest::newRow("empty") << "empty";
}

void TestSerialLine::locksLeftBehindDoNotRefuseTheOpen()
{
    QFETCH(QString, form);
    const qint64 gone = PortHolderProcess::endedPid();
    QVERIFY(gone > 0);
    QByteArray content;
    if (form == QLatin1String("text"))
        content = SerialTree::textLock(gone);
    else if (form == QLatin1String("binary"))
        content = SerialTree::binaryLock(gone);
    else if (form == QLatin1String("qt"))
        content = QByteArray::number(gone) + "\nminicom\n" + QSysInfo::machineHostName().toUtf8() + '\n';
    else if (form == QLatin1String("reused"))
        content = SerialTree::binaryLock(::getppid());
    else if (form == QLatin1String("garbage"))
        content = QByteArray("\x7fnot a pid");
    QVERIFY(plantLock(content));
    QVERIFY(findPortUsers(pty->slavePath()).holders.isEmpty());

    SerialLine line;
    QVERIFY2(line.open(pty->slavePath(), 115200, false), qPrintable(line.lastError().reason));
    QVERIFY(reachesTheBoard(line, *pty, "OK\r"));
    // The file is somebody else's: it is read, never changed, and the line
    // writes none of its own under any of the device's names.
    QFile lock(lockPath());
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), content);
    lock.close();
    for (const QString& name : lockFileNames(pty->slavePath()).mid(1))
        QVERIFY2(!QFile::exists(lockFolder() + QLatin1Char('/') + name), qPrintable(name));
    line.close();
    QVERIFY(QFile::exists(lockPath()));
}

void TestSerialLine::anotherUsersLeftLockDoesNotRefuseAUser()
{
    // Root's lock file of a run that was killed, in the sticky lock folder
    // where no other user may remove it: a user opens the port all the same.
    if (::geteuid() != 0)
        QSKIP("a lock file of another user needs root to make");
    const qint64 gone = PortHolderProcess::endedPid();
    QVERIFY(gone > 0);
    QVERIFY(plantLock(QByteArray::number(gone) + "\ntevrano\n" + QSysInfo::machineHostName().toUtf8() + '\n'));
    QCOMPARE(::chmod(QFile::encodeName(lockPath()).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(pty->slavePath()).constData(), 0666), 0);
    const QString device = pty->slavePath();
    const char answer = inChild(
        [&device] {
            SerialLine line;
            return line.open(device, 115200, false) ? 'y' : 'n';
        },
        65534);
    QCOMPARE(answer, 'y');
    QVERIFY(QFile::exists(lockPath()));
}

void TestSerialLine::whatIsNoLockFileIsLeftAlone_data()
{
    // What any user can put in the shared lock folder under the device's lock
    // name: none of it may hold the open up, or be taken for a holder.
    QTest::addColumn<QString>("kind");
    QTest::newRow("a pipe, which a read would wait on") << "fifo";
    QTest::newRow("a link to /dev/zero, endless") << "zero";
    QTest::newRow("a link to nothing") << "dangling";
    QTest::newRow("a link to a file of garbage") << "garbage";
    QTest::newRow("a link to a lock naming a running process") << "linked";
    QTest::newRow("a file of a megabyte") << "big";
}

void TestSerialLine::whatIsNoLockFileIsLeftAlone()
{
    QFETCH(QString, kind);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QByteArray lock = QFile::encodeName(lockPath());
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(lock.constData(), 0666), 0);
    } else if (kind == QLatin1String("zero")) {
        QCOMPARE(::symlink("/dev/zero", lock.constData()), 0);
    } else if (kind == QLatin1String("dangling")) {
        QCOMPARE(::symlink(QFile::encodeName(elsewhere.filePath(QStringLiteral("gone"))).constData(), lock.constData()),
                 0);
    } else if (kind == QLatin1String("big")) {
        QVERIFY(plantLock(QByteArray(1 << 20, '7')));
    } else {
        // A link to a plain file is no lock file either, whatever it says.
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind == QLatin1String("linked") ? SerialTree::textLock(::getppid()) : QByteArray("\x01\x02garbage"));
        file.close();
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), lock.constData()), 0);
    }
    const PortUsers users = findPortUsers(pty->slavePath());
    QVERIFY(users.holders.isEmpty());
    QVERIFY(users.staleLocks.isEmpty());
    QCOMPARE(users.unreadableLocks.size(), kind == QLatin1String("big") ? 1 : 0);

    SerialLine line;
    QVERIFY2(line.open(pty->slavePath(), 115200, false), qPrintable(line.lastError().reason));
    QVERIFY(reachesTheBoard(line, *pty, "OK\r"));
    struct stat left { };
    QCOMPARE(::lstat(lock.constData(), &left), 0);
    QCOMPARE(S_ISFIFO(left.st_mode), kind == QLatin1String("fifo"));
    QCOMPARE(S_ISREG(left.st_mode), kind == QLatin1String("big"));
}

void TestSerialLine::theKernelLockKeepsOutASecondOpener()
{
    SerialLine line;
    QVERIFY(line.open(pty->slavePath(), 115200, false));
    // A program that asks for the lock is refused while the line is open ...
    QCOMPARE(takeLock(pty->slavePath()), 'b');
    // ... and so is a second line, in this program too.
    SerialLine second;
    QVERIFY(!second.open(pty->slavePath(), 115200, false));
    QVERIFY(!second.isOpen());
    QCOMPARE(second.lastError().kind, ComPortErrorKind::Busy);
    QCOMPARE(second.lastError().systemError, EWOULDBLOCK);
    QCOMPARE(diagnoseOpenFailure(failedOpenOf(pty->slavePath(), second)).cause, OpenFailureCause::HeldByProgram);

    // The lock goes with the line.
    line.close();
    QCOMPARE(takeLock(pty->slavePath()), 'l');
    QVERIFY(second.open(pty->slavePath(), 115200, false));
}

void TestSerialLine::aProgramHoldingThePortKeepsIt()
{
    // A serial monitor that takes no kernel lock and writes a lock file.
    PortHolderProcess monitor;
    QVERIFY(monitor.start(pty->slavePath(), lockFolder()));
    const QByteArray theirLock = SerialTree::textLock(monitor.pid());

    SerialLine line;
    QVERIFY(!line.open(pty->slavePath(), 115200, false));
    QVERIFY(!line.isOpen());
    QCOMPARE(line.lastError().kind, ComPortErrorKind::Busy);
    QCOMPARE(line.lastError().systemError, EBUSY);
    const QString holder = QStringLiteral("%1 (pid %2)").arg(PortHolderProcess::programName()).arg(monitor.pid());
    QCOMPARE(line.lastError().reason, QStringLiteral("in use by ") + holder);
    QCOMPARE(line.lastError().holders.size(), 1);
    QCOMPARE(line.lastError().holders.first().pid, monitor.pid());

    const OpenFailure failure = diagnoseOpenFailure(failedOpenOf(pty->slavePath(), line));
    QCOMPARE(failure.cause, OpenFailureCause::HeldByProgram);
    QCOMPARE(failure.holders.size(), 1);
    QCOMPARE(failure.holders.first().pid, monitor.pid());
    QCOMPARE(failure.holders.first().lockFile, lockPath());
    // Its lock file is left as it was.
    QFile lock(lockPath());
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), theirLock);
    lock.close();

    monitor.stop();
    QVERIFY(!QFile::exists(lockPath()));
    QVERIFY(line.open(pty->slavePath(), 115200, false));
}

void TestSerialLine::aKernelLockUnseenBeforeTheOpenIsNamed_data()
{
    QTest::addColumn<bool>("flock");
    QTest::newRow("another user's tio, with flock()") << true;
    QTest::newRow("another user's program, with a record lock") << false;
}

// The holder's descriptors cannot be looked into (another user's program), so
// the check before the open passes: the kernel's lock refuses the open, and
// the kernel's list of locks names the holder as that check would have.
void TestSerialLine::aKernelLockUnseenBeforeTheOpenIsNamed()
{
    QFETCH(bool, flock);
    PortHolderProcess holder;
    QVERIFY(holder.start(pty->slavePath(), {}, flock, !flock));
    SerialTree tree;
    tree.addHiddenProcess(holder.pid(), QStringLiteral("tio"));
    tree.addKernelLock(holder.pid(), pty->slavePath());

    SerialLine line;
    QVERIFY(!line.open(pty->slavePath(), 115200, false, tree.roots()));
    QVERIFY(!line.isOpen());
    QCOMPARE(line.lastError().kind, ComPortErrorKind::Busy);
    QCOMPARE(line.lastError().reason, QStringLiteral("in use by tio (pid %1)").arg(holder.pid()));
    QCOMPARE(line.lastError().holders.size(), 1);
    QVERIFY(line.lastError().holders.first().locksIt);

    holder.stop();
    QVERIFY(line.open(pty->slavePath(), 115200, false, tree.roots()));
}

void TestSerialLine::failedOpenNamesDeviceAndSystemError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OpenFailureCause>("cause");
    QTest::newRow("no such device") << "missing" << OpenFailureCause::NoSuchDevice;
    QTest::newRow("a plain file") << "file" << OpenFailureCause::NotASerialDevice;
    QTest::newRow("a pipe") << "fifo" << OpenFailureCause::NotASerialDevice;
}

void TestSerialLine::failedOpenNamesDeviceAndSystemError()
{
    QFETCH(QString, kind);
    QFETCH(OpenFailureCause, cause);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("board"));
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("fifo")) {
        // Opening a pipe for reading would wait for a writer: it is not opened.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    SerialLine line;
    QVERIFY(!line.open(path, 115200, false));
    if (kind == QLatin1String("missing")) {
        QCOMPARE(line.lastError().systemError, ENOENT);
        QCOMPARE(line.lastError().kind, ComPortErrorKind::NoDevice);
    } else {
        QCOMPARE(line.lastError().kind, ComPortErrorKind::NotATerminal);
    }
    const OpenFailure failure = diagnoseOpenFailure(failedOpenOf(path, line));
    QCOMPARE(failure.cause, cause);
    QVERIFY2(failure.detail.startsWith(path), qPrintable(failure.detail));
}

void TestSerialLine::aLinkOpensAndLocksItsDevice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("usb-Board-if00"));
    QVERIFY(QFile::link(pty->slavePath(), link));
    SerialLine line;
    QVERIFY(line.open(link, 115200, false));
    // The lock is on the device, whichever name another program opens it by.
    QCOMPARE(takeLock(pty->slavePath()), 'b');
    QVERIFY(reachesTheBoard(line, *pty, "via link\r"));
}

QTEST_GUILESS_MAIN(TestSerialLine)
#include "tst_serialline.moc"
