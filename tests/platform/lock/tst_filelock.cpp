// The kernel's lock on a file: one holder at a time, the holder named, and
// nothing left behind when it goes.
#include "platform/lock/FileLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// True only if the file opened and took every byte. The QFile closes as it goes out of scope, so
// the bytes are on disk before a caller reads them back.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}

class TestFileLock : public QObject {
    Q_OBJECT
private slots:
    void oneHolderAtATime();
    void noLockWhereNoneCanBeMade_data();
    void noLockWhereNoneCanBeMade();
    void lockHolderIsNamed_data();
    void lockHolderIsNamed();
};

void TestFileLock::oneHolderAtATime()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("port.lock"));
    // Kept on the heap so that the holder can be destroyed in mid-test while the second lock lives
    // on.
    auto first = std::make_unique<FileLock>(path);
    QCOMPARE(first->acquire(), FileLock::Outcome::Held);
    QVERIFY(first->held());
    // Again from the holder: still its own.
    QCOMPARE(first->acquire(), FileLock::Outcome::Held);

    // Another lock on the file, also in this process, is refused and names the holder.
    FileLock second(path);
    QCOMPARE(second.acquire(), FileLock::Outcome::HeldElsewhere);
    QVERIFY(!second.held());
    // The colon belongs to the prefix: without it, pid 12 would also match a holder named as pid
    // 123.
    const QString ownPid = QStringLiteral("pid %1: ").arg(QCoreApplication::applicationPid());
    QVERIFY2(second.holder().startsWith(ownPid) && second.holder().contains(QStringLiteral("tst_filelock")),
             qPrintable(second.holder()));

    // The holder gone, the lock is free, and the file it left refuses nobody.
    first.reset();
    // The file outlives its lock, so its mere presence must not count as being held; the second
    // lock succeeds on this same leftover file.
    QVERIFY(QFile::exists(path));
    QCOMPARE(second.acquire(), FileLock::Outcome::Held);
}

void TestFileLock::noLockWhereNoneCanBeMade_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder that is not there") << "missing folder";
    QTest::newRow("a link in its place") << "link";
    QTest::newRow("a FIFO in its place") << "fifo";
}

void TestFileLock::noLockWhereNoneCanBeMade()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // Each kind spoils this path in its own way: the parent folder is never made, the link
    // dangles, or a FIFO already has the name. Mode 0600 lets the owner open the FIFO, so it is
    // not refused for lack of permission.
    QString path = dir.filePath(QStringLiteral("port.lock"));
    if (kind == QLatin1String("missing folder"))
        path = dir.filePath(QStringLiteral("gone/port.lock"));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), path));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    FileLock lock(path);
    QCOMPARE(lock.acquire(), FileLock::Outcome::Unavailable);
    QVERIFY(!lock.held());
    QVERIFY(!lock.error().isEmpty());
    // A link is never followed: nothing was made where it points.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("elsewhere"))));
}

void TestFileLock::lockHolderIsNamed_data()
{
    QTest::addColumn<QByteArray>("locks");
    QTest::addColumn<QString>("expected");
    // A lock of another type, process and file, put first so that the search has to pass over a
    // line before it finds its own.
    const QByteArray other = "1: POSIX  ADVISORY  WRITE 77 08:02:4242 0 EOF\n";
    QTest::newRow("a service") << other + "2: FLOCK  ADVISORY  WRITE 1234 fd:01:131090 0 EOF\n"
                               << "pid 1234, tevrano@lcd.service";
    // Process 4321 runs in a scope, not in a service of its own, so it is named by its pid and
    // command line.
    QTest::newRow("a program of the session") << QByteArray("1: FLOCK  ADVISORY  WRITE 4321 fd:01:131090 0 EOF\n")
                                              << "pid 4321: tevrano --config /home/maker/lcd.conf";
    // The arrow marks a request still waiting for lock 1. Both lines name the same file, so only
    // the arrow tells 1234 from the holder.
    QTest::newRow("one waiting behind it is no holder")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4321 fd:01:131090 0 EOF\n"
                      "1: -> FLOCK  ADVISORY  WRITE 1234 fd:01:131090 0 EOF\n")
        << "pid 4321: tevrano --config /home/maker/lcd.conf";
    // Same device, but inode 131091 instead of 131090: one off is already another file, and the
    // answer is empty.
    QTest::newRow("another file's lock") << QByteArray("1: FLOCK  ADVISORY  WRITE 1234 fd:01:131091 0 EOF\n")
                                         << QString();
    QTest::newRow("nothing locked") << QByteArray() << QString();
}

void TestFileLock::lockHolderIsNamed()
{
    QFETCH(QByteArray, locks);
    QFETCH(QString, expected);
    // Stands in for /proc. Both processes are there in each row, so the answer turns on the lock
    // table alone.
    QTemporaryDir proc;
    QVERIFY(writeFile(proc.filePath(QStringLiteral("locks")), locks));
    QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("1234")) && QDir(proc.path()).mkpath(QStringLiteral("4321")));
    QVERIFY(writeFile(proc.filePath(QStringLiteral("1234/cgroup")),
                      "0::/user.slice/user-1000.slice/user@1000.service/app.slice/tevrano@lcd.service\n"));
    // The length is passed because the arguments are parted by NUL bytes; without it the array
    // would end after the first word.
    QVERIFY(writeFile(proc.filePath(QStringLiteral("1234/cmdline")), QByteArray("tevrano\0--headless\0", 20)));
    QVERIFY(writeFile(proc.filePath(QStringLiteral("4321/cgroup")),
                      "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-tevrano-4321.scope\n"));
    QVERIFY(writeFile(proc.filePath(QStringLiteral("4321/cmdline")),
                      QByteArray("tevrano\0--config\0/home/maker/lcd.conf\0", 37)));
    // The table writes the device in hexadecimal and the inode in decimal: fd:01:131090 is
    // makedev(0xfd, 0x01) with inode 131090.
    QCOMPARE(flockHolder(makedev(0xfd, 0x01), 131090, proc.path()), expected);
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
