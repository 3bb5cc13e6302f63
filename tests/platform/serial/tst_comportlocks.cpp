#include "platform/serial/ComPortN.h"
#include "platform/serial/OpenFailure.h"
#include "platform/serial/PortHolders.h"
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

}

// The port's open against the machine's real lock folder, with
// pseudo-terminals and real processes that hold one.
class TestComPortLocks : public QObject {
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
    void failedOpenNamesDeviceAndSystemError_data();
    void failedOpenNamesDeviceAndSystemError();
    void aLinkOpensAndLocksItsDevice();

private:
    // The folder that serial programs that write lock files use: the first of
    // the usual list that can be read and written.
    static QString lockFolder();
    QString lockPath() const;
    [[nodiscard]] bool plantLock(const QByteArray& content) const;

    PtyPair* pty = nullptr;
};

QString TestComPortLocks::lockFolder()
{
    for (const QString& folder : SerialRoots::defaultLockFolders()) {
        const QFileInfo info(folder);
        if (info.isDir() && info.isReadable() && info.isWritable())
            return folder;
    }
    return {};
}

QString TestComPortLocks::lockPath() const
{
    return lockFolder() + QLatin1Char('/') + lockFileNames(pty->slavePath()).first();
}

bool TestComPortLocks::plantLock(const QByteArray& content) const
{
    QFile lock(lockPath());
    return lock.open(QIODevice::WriteOnly | QIODevice::Truncate) && lock.write(content) == content.size();
}

void TestComPortLocks::init()
{
    if (lockFolder().isEmpty())
        QSKIP("no lock folder can be written here");
    pty = new PtyPair;
    QVERIFY(pty->isValid());
}

void TestComPortLocks::cleanup()
{
    if (pty)
        QFile::remove(lockPath());
    delete pty;
    pty = nullptr;
}

void TestComPortLocks::locksLeftBehindDoNotRefuseTheOpen_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("text form, process gone") << "text";
    QTest::newRow("binary form, process gone") << "binary";
    QTest::newRow("Qt's form, process gone") << "qt";
    QTest::newRow("binary form, pid now of a process without the port") << "reused";
    QTest::newRow("names no process") << "garbage";
    QTest::newRow("empty") << "empty";
}

void TestComPortLocks::locksLeftBehindDoNotRefuseTheOpen()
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

    TComPortN port;
    port.setPort(pty->slavePath());
    try {
        port.Open();
    } catch (const ComPortError& error) {
        QFAIL(qPrintable(error.text()));
    }
    QVERIFY(port.Connected());
    port.Write("OK\r", 3);
    QCOMPARE(pty->read(1000, "\r"), QByteArray("OK\r"));
    // The file is somebody else's: it is read, never changed, and the port
    // writes none of its own under any of the device's names.
    QFile lock(lockPath());
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), content);
    lock.close();
    for (const QString& name : lockFileNames(pty->slavePath()).mid(1))
        QVERIFY2(!QFile::exists(lockFolder() + QLatin1Char('/') + name), qPrintable(name));
    port.Close();
    QVERIFY(QFile::exists(lockPath()));
}

void TestComPortLocks::anotherUsersLeftLockDoesNotRefuseAUser()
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
            TComPortN port;
            port.setPort(device);
            try {
                port.Open();
            } catch (const ComPortError&) {
                return 'n';
            }
            return port.Connected() ? 'y' : 'n';
        },
        65534);
    QCOMPARE(answer, 'y');
    QVERIFY(QFile::exists(lockPath()));
}

void TestComPortLocks::whatIsNoLockFileIsLeftAlone_data()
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

void TestComPortLocks::whatIsNoLockFileIsLeftAlone()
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

    TComPortN port;
    port.setPort(pty->slavePath());
    port.Open();
    QVERIFY(port.Connected());
    port.Write("OK\r", 3);
    QCOMPARE(pty->read(1000, "\r"), QByteArray("OK\r"));
    struct stat left { };
    QCOMPARE(::lstat(lock.constData(), &left), 0);
    QCOMPARE(S_ISFIFO(left.st_mode), kind == QLatin1String("fifo"));
    QCOMPARE(S_ISREG(left.st_mode), kind == QLatin1String("big"));
}

void TestComPortLocks::theKernelLockKeepsOutASecondOpener()
{
    TComPortN port;
    port.setPort(pty->slavePath());
    port.Open();
    QVERIFY(port.Connected());
    // A program that asks for the lock is refused while the port is open ...
    QCOMPARE(takeLock(pty->slavePath()), 'b');
    // ... and so is a second port, in this program too.
    TComPortN second;
    second.setPort(pty->slavePath());
    try {
        second.Open();
        QFAIL("the second port opened");
    } catch (const ComPortError& error) {
        QCOMPARE(error.kind(), ComPortErrorKind::Busy);
        QCOMPARE(error.systemError(), EWOULDBLOCK);
        const OpenFailure failure = diagnoseOpenFailure(FailedOpen::from(pty->slavePath(), error));
        QCOMPARE(failure.cause, OpenFailureCause::HeldByProgram);
    }
    QVERIFY(!second.Connected());

    // The lock goes with the port.
    port.Close();
    QCOMPARE(takeLock(pty->slavePath()), 'l');
    second.Open();
    QVERIFY(second.Connected());
}

void TestComPortLocks::aProgramHoldingThePortKeepsIt()
{
    // A serial monitor that takes no kernel lock and writes a lock file.
    PortHolderProcess monitor;
    QVERIFY(monitor.start(pty->slavePath(), lockFolder()));
    const QByteArray theirLock = SerialTree::textLock(monitor.pid());

    TComPortN port;
    port.setPort(pty->slavePath());
    bool refused = false;
    try {
        port.Open();
    } catch (const ComPortError& error) {
        refused = true;
        QCOMPARE(error.kind(), ComPortErrorKind::Busy);
        QCOMPARE(error.systemError(), EBUSY);
        QCOMPARE(error.device(), pty->slavePath());
        const QString holder = QStringLiteral("%1 (pid %2)").arg(PortHolderProcess::programName()).arg(monitor.pid());
        QVERIFY2(error.text().contains(holder), qPrintable(error.text()));

        const OpenFailure failure = diagnoseOpenFailure(FailedOpen::from(pty->slavePath(), error));
        QCOMPARE(failure.cause, OpenFailureCause::HeldByProgram);
        QCOMPARE(failure.holders.size(), 1);
        QCOMPARE(failure.holders.first().pid, monitor.pid());
        QCOMPARE(failure.holders.first().lockFile, lockPath());
    }
    QVERIFY(refused);
    QVERIFY(!port.Connected());
    // Its lock file is left as it was.
    QFile lock(lockPath());
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), theirLock);
    lock.close();

    monitor.stop();
    QVERIFY(!QFile::exists(lockPath()));
    port.Open();
    QVERIFY(port.Connected());
}

void TestComPortLocks::failedOpenNamesDeviceAndSystemError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OpenFailureCause>("cause");
    QTest::newRow("no such device") << "missing" << OpenFailureCause::NoSuchDevice;
    QTest::newRow("a plain file") << "file" << OpenFailureCause::NotASerialDevice;
    QTest::newRow("a pipe") << "fifo" << OpenFailureCause::NotASerialDevice;
}

void TestComPortLocks::failedOpenNamesDeviceAndSystemError()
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
    TComPortN port;
    port.setPort(path);
    try {
        port.Open();
        QFAIL("the open did not fail");
    } catch (const ComPortError& error) {
        QCOMPARE(error.device(), path);
        if (kind == QLatin1String("missing")) {
            QCOMPARE(error.systemError(), ENOENT);
            QCOMPARE(error.kind(), ComPortErrorKind::NoDevice);
        } else {
            QCOMPARE(error.kind(), ComPortErrorKind::NotATerminal);
        }
        const OpenFailure failure = diagnoseOpenFailure(FailedOpen::from(path, error));
        QCOMPARE(failure.cause, cause);
        QVERIFY2(failure.detail.startsWith(path), qPrintable(failure.detail));
    }
}

void TestComPortLocks::aLinkOpensAndLocksItsDevice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("usb-Board-if00"));
    QVERIFY(QFile::link(pty->slavePath(), link));
    TComPortN port;
    port.setPort(link);
    port.Open();
    QVERIFY(port.Connected());
    QCOMPARE(port.openDevice(), link);
    // The lock is on the device, whichever name another program opens it by.
    QCOMPARE(takeLock(pty->slavePath()), 'b');
    port.Write("via link\r", 9);
    QCOMPARE(pty->read(1000, "\r"), QByteArray("via link\r"));
}

QTEST_GUILESS_MAIN(TestComPortLocks)
#include "tst_comportlocks.moc"
