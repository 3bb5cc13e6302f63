// The settings file and the command line: what each gives, and what each does
// with bad input.
#include "app/core/CommandLine.h"
#include "app/core/Settings.h"
#include "base/Failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

// The "request" column of requestsToTheRunningInstance_data() is kept in a QVariant, which needs
// the enum declared as a metatype.
Q_DECLARE_METATYPE(CommandLine::Request)

namespace {

// False on a failed open or a short write, so that a test does not go on with a half-made settings
// file.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker text and not an empty array, so it can never pass
// for an empty file in a comparison.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

}

// QTest runs the slots in the order they are declared. Where a slot has a partner ending in _data,
// the partner fills a table first and the slot runs once for each row.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void noFileGivesTheDefaults();
    void savedSettingsLoadBack();
    void badValuesGiveTheirDefault_data();
    void badValuesGiveTheirDefault();
    void unreadableFileIsLeftUntilAChange_data();
    void unreadableFileIsLeftUntilAChange();
    void saveKeepsTheFilesMode_data();
    void saveKeepsTheFilesMode();
    void saveWritesThroughLinks_data();
    void saveWritesThroughLinks();
    void oneStoreAFile();
    void pathFromTheCommandLineTheEnvironmentOrXdg();
    void namedCommandsAreReadAndKeptWholeBySaves();

    void commandLine_data();
    void commandLine();
    void badCommandLines_data();
    void badCommandLines();
    void requestsToTheRunningInstance_data();
    void requestsToTheRunningInstance();
};

void TestSettings::noFileGivesTheDefaults()
{
    QTemporaryDir dir;
    // The folder in this path does not exist either. Both are an ordinary first start, not a
    // problem to report.
    SettingsStore store(dir.filePath(QStringLiteral("tevrano/tevrano.conf")));
    QCOMPARE(store.load(), Settings());
    QVERIFY(store.problems().isEmpty());
    // The defaults are what the program does without settings.
    const Settings defaults;
    // The values are written out here because other tests compare with a fresh Settings(), which
    // would follow a changed default without anyone noticing.
    QCOMPARE(defaults.baud, 115200);
    QVERIFY(defaults.port.isEmpty() && defaults.scriptFile.isEmpty());
    QVERIFY(!defaults.openPortAtStart && !defaults.runScriptAtStart && !defaults.readSensorTablesAtStart);
    QVERIFY(defaults.reconnect);
    QVERIFY(!defaults.modemLinesOn);
    QCOMPARE(defaults.startupWaitMs, 0);
    QCOMPARE(defaults.idleDropSeconds, 0);
    QCOMPARE(defaults.logLines, 10000);
    QCOMPARE(defaults.charset, QStringLiteral("windows-1252"));
}

// Uses values away from the defaults checked in noFileGivesTheDefaults(), since a key that was not
// written or not read back would otherwise look right.
void TestSettings::savedSettingsLoadBack()
{
    QTemporaryDir dir;
    // The folder does not exist, so save() has to make it, and its name has a blank in it.
    const QString path = dir.filePath(QStringLiteral("new folder/tevrano.conf"));
    SettingsStore store(path);
    Settings settings;
    settings.port = QStringLiteral("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75735-if00");
    settings.baud = 9600;
    // The characters ";" and "=" have a meaning of their own in a file of this form, so the value
    // comes back whole only if writing and reading agree on how to protect them.
    settings.scriptFile = QStringLiteral("/home/maker/scripts/clock; with = signs.txt");
    settings.openPortAtStart = true;
    settings.runScriptAtStart = true;
    settings.readSensorTablesAtStart = true;
    settings.reconnect = false;
    settings.modemLinesOn = true;
    settings.startupWaitMs = 2000;
    settings.idleDropSeconds = 120;
    settings.logLines = 500;
    settings.charset = QStringLiteral("hd44780-a00");
    settings.preferredPlayer = QStringLiteral("org.mpris.MediaPlayer2.mpv");
    store.save(settings);
    QCOMPARE(store.load(), settings);
    QVERIFY(store.problems().isEmpty());
    // No half-written copy is left beside it; the lock file stays, empty.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("new folder"))).entryList(QDir::Files),
             (QStringList{"tevrano.conf", "tevrano.conf.lock"}));
    QCOMPARE(QFileInfo(path + QStringLiteral(".lock")).size(), 0);
}

// Each row has one bad key and one good one, openAtStart. The second column is the key, as
// group/name, that the reported problem has to mention.
void TestSettings::badValuesGiveTheirDefault_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("named");
    QTest::newRow("unknown rate") << QByteArray("[port]\nbaud=12345\nopenAtStart=true\n") << "port/baud";
    QTest::newRow("rate as a word") << QByteArray("[port]\nbaud=fast\nopenAtStart=true\n") << "port/baud";
    QTest::newRow("flag neither true nor false")
        << QByteArray("[port]\nreconnect=maybe\nopenAtStart=true\n") << "port/reconnect";
    QTest::newRow("wait too long") << QByteArray("[port]\nstartupWaitMs=90000\nopenAtStart=true\n")
                                   << "port/startupWaitMs";
    QTest::newRow("negative wait") << QByteArray("[port]\nstartupWaitMs=-1\nopenAtStart=true\n")
                                   << "port/startupWaitMs";
    // A day has 24 * 3600 = 86400 seconds, so this is the first value past the limit.
    QTest::newRow("idle time past a day")
        << QByteArray("[port]\nidleDropSeconds=86401\nopenAtStart=true\n") << "port/idleDropSeconds";
    QTest::newRow("negative idle time") << QByteArray("[port]\nidleDropSeconds=-5\nopenAtStart=true\n")
                                        << "port/idleDropSeconds";
    // The address has a host but no port number after it.
    QTest::newRow("a network address that is none")
        << QByteArray("[port]\ndevice=socket://board.lan\nopenAtStart=true\n") << "port/device";
    QTest::newRow("log too short") << QByteArray("[port]\nlogLines=3\nopenAtStart=true\n") << "port/logLines";
    QTest::newRow("unknown character set")
        << QByteArray("[port]\ncharset=ebcdic\nopenAtStart=true\n") << "port/charset";
    QTest::newRow("COM name past COM20") << QByteArray("[port]\ndevice=COM21\nopenAtStart=true\n") << "port/device";
}

void TestSettings::badValuesGiveTheirDefault()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, named);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    QVERIFY(writeFile(path, file));
    SettingsStore store(path);
    const Settings loaded = store.load();
    // The bad one is its default; the good one next to it still counts.
    Settings expected;
    expected.openPortAtStart = true;
    // Comparing the whole struct also shows that a bad value is replaced and not moved to the
    // nearest limit: a wait of 90000 ends as 0, the default.
    QCOMPARE(loaded, expected);
    // Exactly one problem: the good key must not be reported along with the bad one.
    QCOMPARE(store.problems().size(), 1);
    QVERIFY2(store.problems().first().contains(named), qPrintable(store.problems().first()));
}

// Unlike a single bad value, these cases make the whole file count for nothing, even where some of
// its lines could be read. The "kind" column picks the branch that makes the file, "bytes" is its
// content where it has one, and "said" is the reason expected in the problem.
void TestSettings::unreadableFileIsLeftUntilAChange_data()
{
    // How the file in the settings' place is made: its bytes, or a kind of
    // file that must never be read as one.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("said");
    const QByteArray settings("[port]\nbaud=9600\nopenAtStart=true\n");
    // The closing bracket is missing. The two lines below it are well formed, but they must not be
    // used.
    QTest::newRow("broken section") << "file" << QByteArray("[port\nbaud=9600\nopenAtStart=true\n")
                                    << "is not a settings file Tevrano can read";
    // The length is given because the first byte is zero: an array made from the literal alone
    // would be empty.
    QTest::newRow("binary") << "file" << QByteArray("\x00\x01\x02\xff\xfe\x00[port]\nopenAtStart=true", 28)
                            << "it is not text in UTF-8";
    QByteArray random(4096, Qt::Uninitialized);
    // A fixed seed makes the same bytes on every run, so a failure can be repeated. The 4096 bytes
    // are filled as 1024 numbers of four bytes each.
    QRandomGenerator noise(20);
    noise.fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    QTest::newRow("random bytes") << "file" << random << "it is not text in UTF-8";
    // Builds the readable settings above as little-endian UTF-16: the byte order mark, then each
    // character followed by a zero byte, so "[" becomes 5B 00.
    QByteArray utf16("\xff\xfe");
    for (char c : settings)
        utf16 += QByteArray(1, c) + '\0';
    QTest::newRow("UTF-16") << "file" << utf16 << "it is not text in UTF-8";
    // The byte F6 is a letter in Latin-1, but followed by a plain "r" it is not valid UTF-8. One
    // such byte is enough to refuse the file.
    QTest::newRow("Latin-1 path") << "file" << QByteArray("[script]\nfile=/home/j\xf6rg/clock.txt\n")
                                  << "it is not text in UTF-8";
    // The file starts with good settings, so its size alone is the reason for refusing it. The
    // limit of 1048576 bytes is 1 << 20.
    QTest::newRow("214 MB") << "large" << settings << "more than the 1048576 a settings file may";
    // Reading this to its end would never finish, as the device has no end.
    QTest::newRow("a link to /dev/zero") << "zero" << QByteArray() << "it is a device, not a file";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. A load() that opened it that way would hang the test.
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "it is a FIFO, not a file";
    QTest::newRow("a folder") << "folder" << QByteArray() << "it is a folder";
}

namespace {

// What a file is, as lstat tells it, and its bytes where it is a regular file
// that can be read whole.
struct Snapshot {
    // Moving a file within a folder keeps its inode while a copy gets a new one, so equal
    // snapshots mean the very same file and not just the same content.
    quint64 inode = 0;
    mode_t mode = 0;
    // Stays -1 when there is nothing at the path, which no real file can have as its size.
    qint64 size = -1;
    QByteArray bytes;
    QString link;
    // QCOMPARE needs this to compare two snapshots. It covers all five fields, so any new field
    // joins the comparison by itself.
    bool operator==(const Snapshot&) const = default;
};

// Must not disturb or block on what it looks at, as it is also used on a FIFO and on a link to a
// device.
Snapshot snapshot(const QString& path)
{
    Snapshot taken;
    // The word struct is needed because a function has the name stat too; the braces set the
    // fields to zero.
    struct stat file { };
    // With lstat a link is described itself and not what it leads to. A missing path gives the
    // default snapshot.
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return taken;
    taken.inode = file.st_ino;
    taken.mode = file.st_mode;
    taken.size = file.st_size;
    taken.link = QFileInfo(path).symLinkTarget();
    // The bytes are read only from a regular file under 1 MiB. The type check keeps the FIFO and
    // the link to /dev/zero from being opened, and the size check skips the 214 MB file. Those are
    // compared by inode, mode, size and link target alone.
    if (S_ISREG(file.st_mode) && file.st_size < (1 << 20))
        taken.bytes = readFile(path);
    return taken;
}

}

// Follows one file through both halves of the rule: load() and lock() leave it exactly as it was,
// and the first save() moves it to the name ending in .bad and puts a good file in its place.
void TestSettings::unreadableFileIsLeftUntilAChange()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(path, bytes));
    } else if (kind == QLatin1String("large")) {
        // Sparse: the size of a big file without its blocks.
        QVERIFY(writeFile(path, bytes));
        QFile large(path);
        // Makes the file 214 * 1048576 = 224395264 bytes long. The settings stay at its start and
        // the rest reads as zeros.
        QVERIFY(large.resize(214LL << 20));
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("fifo")) {
        // Made by a system call that returns 0 on success; mode 0600 lets only the owner read and
        // write.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    // Taken before the store exists, so that a change made by its constructor would show as well.
    const Snapshot before = snapshot(path);

    // Read without blocking and with a bound: the defaults and one problem.
    SettingsStore store(path);
    QCOMPARE(store.load(), Settings());
    QCOMPARE(store.problems().size(), 1);
    // Both the path and the reason are needed, so that the user knows which file is meant and what
    // is wrong with it.
    QVERIFY2(store.problems().first().contains(path) && store.problems().first().contains(said),
             qPrintable(store.problems().first()));
    QVERIFY(store.problems().first().contains(QStringLiteral("leaves the file as it is until you change a setting")));
    QVERIFY(store.keepsUnreadableFile());
    // Taking the lock must work on such a file too, and the snapshot after it shows that it does
    // not touch the file.
    QVERIFY(store.lock());
    QCOMPARE(snapshot(path), before);

    // The user's first change writes a new file; the old one is kept beside it.
    Settings changed;
    changed.runScriptAtStart = true;
    store.save(changed);
    QVERIFY(!store.keepsUnreadableFile());
    // For the link it is the link itself that was moved, still leading to /dev/zero; for the
    // folder and the FIFO it is the same object under a new name.
    QCOMPARE(snapshot(path + QStringLiteral(".bad")), before);
    // A link to a good file is written through, as saveWritesThroughLinks() checks. Here that
    // would send the settings into /dev/zero, so the link has to give way to a regular file.
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    QCOMPARE(store.load(), changed);
    QVERIFY(store.problems().isEmpty());
}

void TestSettings::saveKeepsTheFilesMode_data()
{
    // A mode of -1 makes the test skip writing a file, so save() has to create it.
    QTest::addColumn<int>("mode");  // the file's before the save; -1: no file yet
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expected");
    QTest::newRow("private") << 0600 << 022 << 0600;
    // The strict umask is chosen on purpose: a file newly made under 077 would come out as 0600.
    // Getting 0640 shows that the old file's mode was carried over.
    QTest::newRow("group may read") << 0640 << 077 << 0640;
    QTest::newRow("everyone may read") << 0644 << 077 << 0644;
    // A new file follows the umask: 0666 without the bits of 022 is 0644, and without those of 077
    // it is 0600.
    QTest::newRow("a new file, umask 022") << -1 << 022 << 0644;
    QTest::newRow("a new file, umask 077") << -1 << 077 << 0600;
}

void TestSettings::saveKeepsTheFilesMode()
{
    QFETCH(int, mode);
    QFETCH(int, umask);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    if (mode >= 0) {
        QVERIFY(writeFile(path, "[port]\nbaud=9600\n"));
        // Set by chmod, which the umask does not affect, so the file has exactly the row's mode.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    // The umask belongs to the whole process. It is put back straight after the save and before
    // the next check, because a failing QCOMPARE leaves the function and the later tests would run
    // with the wrong umask.
    const mode_t before = ::umask(mode_t(umask));
    SettingsStore store(path);
    store.load();
    Settings changed;
    changed.baud = 19200;
    store.save(changed);
    ::umask(before);
    struct stat file { };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &file), 0);
    // The mask drops the bits for the file's type and keeps the permission bits, along with
    // set-user-ID, set-group-ID and sticky.
    QCOMPARE(int(file.st_mode & 07777), expected);
    QCOMPARE(store.load(), changed);
}

void TestSettings::saveWritesThroughLinks_data()
{
    // Counts the chain: with 2, the store is given a link that leads to another link.
    QTest::addColumn<int>("links");  // how many links lead to the file
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("a link into the user's dotfiles") << 1 << true;
    QTest::newRow("a link to a link") << 2 << true;
    QTest::newRow("a link to a file not made yet") << 1 << false;
}

// A save that simply put a new file at the given path would replace the link and leave the file
// behind it out of date. The test therefore looks at the link, at the target and at what each of
// them loads.
void TestSettings::saveWritesThroughLinks()
{
    QFETCH(int, links);
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("dotfiles")));
    const QString target = dir.filePath(QStringLiteral("dotfiles/tevrano.conf"));
    if (targetExists)
        QVERIFY(writeFile(target, "[port]\nbaud=9600\n"));
    QString next = target;
    QString path;
    // Each turn makes a link to the one before. With two links, link0.conf leads to the target and
    // link1.conf to link0.conf, and the path ends as link1.conf, the far end of the chain.
    for (int i = 0; i < links; ++i) {
        path = dir.filePath(QStringLiteral("link%1.conf").arg(i));
        QVERIFY(QFile::link(next, path));
        next = path;
    }
    SettingsStore store(path);
    // A link that leads nowhere is like having no file: the rate is the default, 115200.
    QCOMPARE(store.load().baud, targetExists ? 9600 : 115200);
    Settings changed;
    changed.baud = 38400;
    store.save(changed);
    // The links stay links; the file behind them holds the change.
    QVERIFY(QFileInfo(path).isSymLink());
    // The canonical path is empty for a file that does not exist, so two missing files would
    // compare equal here. The next check, that the target is a file, rules that out.
    QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
    // A store opened on the target's own name shows that the change is in that file and was not
    // found by way of the links.
    QCOMPARE(SettingsStore(target).load(), changed);
    QCOMPARE(store.load(), changed);
}

void TestSettings::oneStoreAFile()
{
    // Two instances on one file would lose each other's changes: the second
    // is refused, and told which process holds it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    {
        // With no file a start takes no lock, and writes nothing.
        SettingsStore first(path);
        // The lock is granted even with nothing to protect, and the empty folder afterwards shows
        // that no lock file was made.
        QVERIFY(first.lock());
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
    QVERIFY(writeFile(path, "[port]\nbaud=9600\n"));
    const QString ownPid = QStringLiteral("pid %1").arg(QCoreApplication::applicationPid());
    // Held by pointer so that the test can destroy it midway and let go of its lock.
    auto first = std::make_unique<SettingsStore>(path);
    QVERIFY(first->lock());
    QString holder;
    SettingsStore second(path);
    // Both stores are in this one process, so the lock has to tell stores apart and not just
    // processes. For the same reason the holder's pid is the test's own.
    QVERIFY(!second.lock(&holder));
    // The holder is told as "pid", the number, a colon and then text that has the program's name
    // in it.
    QVERIFY2(holder.startsWith(ownPid + QStringLiteral(": ")) && holder.contains(QStringLiteral("tst_settings")),
             qPrintable(holder));
    try {
        // A refused lock also stops save(), which throws a Failure. The line after it is reached
        // only if the save went through.
        second.save(Settings());
        QFAIL("the second store saved");
    } catch (const Failure& failure) {
        QVERIFY2(failure.text().contains(QStringLiteral("another Tevrano uses the file (") + ownPid),
                 qPrintable(failure.text()));
    }
    // The refused save left the file's bytes as they were.
    QCOMPARE(readFile(path), QByteArray("[port]\nbaud=9600\n"));
    // The same file by another name: a link to it.
    const QString link = dir.filePath(QStringLiteral("link.conf"));
    QVERIFY(QFile::link(path, link));
    // The lock goes by the file the link leads to; going by the name, this store would have got a
    // lock of its own.
    QVERIFY(!SettingsStore(link).lock());
    // The holder gone, the lock goes with it.
    first.reset();
    // The same store that was refused before can ask again, so a refusal is not final.
    QVERIFY(second.lock());
    second.save(Settings());
    QCOMPARE(second.load(), Settings());
}

// Tries the three sources from the weakest to the strongest: the XDG folder, then TEVRANO_CONFIG,
// then the path given on the command line. The weaker ones stay set while a stronger one is tried,
// so each check shows which one wins.
void TestSettings::pathFromTheCommandLineTheEnvironmentOrXdg()
{
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-home");
    // A value set outside the test would win over the XDG folder and spoil the first check.
    qunsetenv("TEVRANO_CONFIG");
    QCOMPARE(SettingsStore::resolvePath(QString()), QStringLiteral("/tmp/xdg-home/tevrano/tevrano.conf"));
    qputenv("TEVRANO_CONFIG", "/tmp/from-environment.conf");
    QCOMPARE(SettingsStore::resolvePath(QString()), QStringLiteral("/tmp/from-environment.conf"));
    QCOMPARE(SettingsStore::resolvePath(QStringLiteral("/tmp/given.conf")), QStringLiteral("/tmp/given.conf"));
    // The environment is shared by the process, so neither variable may be left for the tests that
    // follow.
    qunsetenv("TEVRANO_CONFIG");
    qunsetenv("XDG_CONFIG_HOME");
}

void TestSettings::namedCommandsAreReadAndKeptWholeBySaves()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    // In the file a command's name and its field are joined by one backslash, as in clock\command,
    // which C++ writes as two. The double quotes belong to the file; the single quotes are part of
    // the command and hold its second argument together.
    QVERIFY(writeFile(path,
                      "[port]\nbaud=9600\n[commands]\nclock\\command=\"/bin/date '+%H:%M, %d'\"\n"
                      "clock\\interval=30\nbroken\\command=ls | wc -l\n"));
    SettingsStore store(path);
    Settings settings = store.load();
    // The file names two commands, but one that cannot run is left out of the list and told as a
    // problem instead.
    QCOMPARE(settings.commands.size(), 1);
    QCOMPARE(settings.commands.first().name, QStringLiteral("clock"));
    // The command is split into words at its blanks, except within the single quotes: "+%H:%M, %d"
    // stays one argument and loses its quotes.
    QCOMPARE(settings.commands.first().arguments, (QStringList{"/bin/date", "+%H:%M, %d"}));
    QCOMPARE(settings.commands.first().intervalSeconds, 30);
    QCOMPARE(store.problems().size(), 1);
    QVERIFY2(store.problems().first().contains(QStringLiteral("\"broken\"")), qPrintable(store.problems().first()));

    // A change on the Options page rewrites the file: the group stays whole,
    // the command that cannot run included, for the user to mend.
    settings.logLines = 500;
    store.save(settings);
    const Settings again = store.load();
    QCOMPARE(again, settings);
    // The problem is told again because the broken command is still in the file after the save.
    QCOMPARE(store.problems().size(), 1);
    // Looks at the raw bytes, since load() leaves this command out and could not show whether the
    // save had kept it.
    QVERIFY2(readFile(path).contains("broken\\command=ls | wc -l"), readFile(path).constData());
}

// In these columns an empty text or a rate of 0 means that the option was not given, which leaves
// the settings' own value in charge.
void TestSettings::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("run");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<QString>("config");

    QTest::newRow("nothing") << QStringList() << QString() << 0 << false << false << QString();
    QTest::newRow("a service") << QStringList{"--headless", "--run", "--port", "/dev/ttyACM0", "--baud", "9600"}
                               << "/dev/ttyACM0" << 9600 << true << true << QString();
    QTest::newRow("COM name and = form") << QStringList{"--port=COM3", "--config=/tmp/t.conf"} << "COM3" << 0 << false
                                         << false << "/tmp/t.conf";
    QTest::newRow("the last COM name") << QStringList{"--port", "COM20"} << "COM20" << 0 << false << false << QString();
    // Names that may stand for a device plugged in later.
    QTest::newRow("kernel name") << QStringList{"--port", "ttyACM0"} << "ttyACM0" << 0 << false << false << QString();
    QTest::newRow("by-id name") << QStringList{"--port", "usb-Arduino_Uno_75833353934351E02191-if00"}
                                << "usb-Arduino_Uno_75833353934351E02191-if00" << 0 << false << false << QString();
    QTest::newRow("a board that listens") << QStringList{"--port", "socket://127.0.0.1:5800"}
                                          << "socket://127.0.0.1:5800" << 0 << false << false << QString();
    // The brackets keep the colons of the IPv6 address apart from the one before the port number.
    QTest::newRow("a board that connects, IPv6") << QStringList{"--headless", "--port=listen://[::1]:5800"}
                                                 << "listen://[::1]:5800" << 0 << false << true << QString();
    QTest::newRow("a board by a name the system knows") << QStringList{"--port", "socket://localhost:23"}
                                                        << "socket://localhost:23" << 0 << false << false << QString();
    // COM21 alone is refused in badCommandLines_data(), but as the last part of a path it is an
    // ordinary device name.
    QTest::newRow("a path with COM in it")
        << QStringList{"--port", "/dev/COM21"} << "/dev/COM21" << 0 << false << false << QString();
    // The window's application object takes its own options, in Qt's one-dash form.
    QTest::newRow("Qt's own options") << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse"}
                                      << QString() << 0 << false << false << QString();
}

void TestSettings::commandLine()
{
    QFETCH(QStringList, arguments);
    QString error;
    // The first argument is the program's name, as in a real start; parse() expects it there and
    // does not take it for a stray argument.
    const std::optional<CommandLine> line = CommandLine::parse(QStringList{"tevrano"} + arguments, &error);
    // Has to come before the checks below, which look into the optional and need it to hold a
    // value.
    QVERIFY2(line, qPrintable(error));
    QTEST(line->port, "port");
    QTEST(line->baud, "baud");
    QTEST(line->run, "run");
    QTEST(line->headless, "headless");
    QTEST(line->configFile, "config");
}

// The "error" column may be just a part of the message, so some rows give only its beginning or
// its middle.
void TestSettings::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("unknown rate") << QStringList{"--baud", "1234"} << "Unknown rate \"1234\"";
    QTest::newRow("rate as a word") << QStringList{"--baud", "fast"} << "Unknown rate \"fast\"";
    // The script is looked for while the command line is parsed, so a wrong path is told before
    // anything starts.
    QTest::newRow("missing script") << QStringList{"--script", "/nonexistent/script.txt"}
                                    << "The script file \"/nonexistent/script.txt\" does not exist.";
    // The folder exists, so this gets past the check for a missing file and needs one of its own.
    QTest::newRow("script is a folder") << QStringList{"--script", "/tmp"} << "cannot be read";
    QTest::newRow("port without a value") << QStringList{"--port"} << "Missing value after '--port'.";
    QTest::newRow("empty port") << QStringList{"--port="} << "--port needs a device.";
    QTest::newRow("stray argument") << QStringList{"COM1"} << "Unexpected argument \"COM1\".";
    // COM names that can never stand for a port would be waited for for ever.
    QTest::newRow("COM21") << QStringList{"--port", "COM21"}
                           << "There is no port \"COM21\": the COM names are COM1 to COM20 (";
    QTest::newRow("COM0") << QStringList{"--port", "COM0"} << "There is no port \"COM0\"";
    // The number must be written as in COM1 to COM20, so a leading zero makes it an unknown name
    // and not another way to write COM1.
    QTest::newRow("COM01") << QStringList{"--port=COM01"} << "There is no port \"COM01\"";
    QTest::newRow("com1 in small letters")
        << QStringList{"--port", "com1"}
        << "There is no port \"com1\": the COM names are COM1 to COM20, in capitals: COM1";
    QTest::newRow("COM alone") << QStringList{"--port", "COM"} << "There is no port \"COM\"";
    // Network addresses that are none.
    QTest::newRow("socket:// alone") << QStringList{"--port", "socket://"}
                                     << "There is no port \"socket://\": socket:// needs a host and a port";
    QTest::newRow("no port") << QStringList{"--port", "socket://host"}
                             << "There is no port \"socket://host\": it needs a port after the host";
    QTest::newRow("port 0") << QStringList{"--port", "socket://host:0"}
                            << "There is no port \"socket://host:0\": its port, 0, is not from 1 to 65535.";
    // Port numbers have 16 bits, so 65535 is the highest one.
    QTest::newRow("port 99999") << QStringList{"--port", "socket://host:99999"}
                                << "There is no port \"socket://host:99999\": its port, 99999, is not from 1 to 65535.";
    QTest::newRow("every interface") << QStringList{"--port", "listen://0.0.0.0:5800"}
                                     << "There is no port \"listen://0.0.0.0:5800\": ";

    // The requests to a running instance.
    QTest::newRow("a value without =") << QStringList{"--set-value", "outside"}
                                       << "--set-value needs NAME=TEXT, not \"outside\".";
    QTest::newRow("a blank in the name") << QStringList{"--set-value", "unread mail=3"}
                                         << "--set-value: the name holds U+0020: a name is letters, digits and \"_\".";
    QTest::newRow("no name") << QStringList{"--set-value", "=3"} << "--set-value: the name is empty.";
    // One character over the limit of 64; the text after the "=" is good, so only the name can be
    // at fault.
    QTest::newRow("a name of 65 characters") << QStringList{"--set-value", QString(65, QLatin1Char('n')) + "=1"}
                                             << "--set-value: the name has 65 characters, more than 64.";
    // A carriage return ends a line sent to the board, so what follows it would arrive as a line
    // of its own. The text is refused as a whole and not shortened.
    QTest::newRow("a carriage return in the text")
        << QStringList{"--set-value", "x=1\rSCRIPT_STOP"}
        << "--set-value: the text holds the control character U+000D, which a board's line cannot carry.";
    // One over the limit of 500, which counts bytes and not characters; here each character is one
    // byte.
    QTest::newRow("a text of 501 bytes") << QStringList{"--set-value", "x=" + QString(501, QLatin1Char('t'))}
                                         << "--set-value: the text has 501 bytes, more than 500.";
    QTest::newRow("--for alone") << QStringList{"--for", "30"} << "--for goes with --set-value.";
    QTest::newRow("--for 0") << QStringList{"--set-value", "x=1", "--for", "0"}
                             << "--for takes a number of seconds from 1 to 31536000 (365 days), not \"0\".";
    QTest::newRow("--for a word") << QStringList{"--set-value", "x=1", "--for", "soon"}
                                  << "--for takes a number of seconds from 1 to 31536000 (365 days), not \"soon\".";
    // 365 days of 86400 seconds are 31536000, and this is one second more.
    QTest::newRow("--for over 365 days")
        << QStringList{"--set-value", "x=1", "--for", "31536001"}
        << "--for takes a number of seconds from 1 to 31536000 (365 days), not \"31536001\".";
    QTest::newRow("--release-port 0") << QStringList{"--release-port", "0"}
                                      << "--release-port takes a number of seconds from 1 to 3600, not \"0\".";
    QTest::newRow("--release-port over an hour")
        << QStringList{"--release-port=3601"}
        << "--release-port takes a number of seconds from 1 to 3600, not \"3601\".";
    QTest::newRow("--release-port a word") << QStringList{"--release-port", "soon"}
                                           << "--release-port takes a number of seconds from 1 to 3600, not \"soon\".";
    // The option may be followed by one number. It takes the 30, and the 40 is left over as a
    // stray argument.
    QTest::newRow("--release-port twice the seconds")
        << QStringList{"--release-port", "30", "40"} << "Unexpected argument \"40\".";
    // This option never takes a number, so the 30 that --release-port would accept is a stray
    // argument here.
    QTest::newRow("--take-port with seconds") << QStringList{"--take-port", "30"} << "Unexpected argument \"30\".";
    // The message names the two in an order of its own, not in the order they were typed.
    QTest::newRow("two requests") << QStringList{"--status", "--take-port"}
                                  << "--take-port and --status go one at a time.";
    QTest::newRow("a request with a port") << QStringList{"--status", "--port", "COM1"}
                                           << "--status talks to the running Tevrano and goes with --config only, not "
                                              "with --port.";
    QTest::newRow("a request with --headless")
        << QStringList{"--set-value", "x=1", "--headless"}
        << "--set-value talks to the running Tevrano and goes with --config only, not with --headless.";
}

// Every row fills all the columns, so a request is also checked for not setting the fields of
// another. Without --for the seconds are 0, and without a number for --release-port its seconds
// are 60, whatever the request.
void TestSettings::requestsToTheRunningInstance_data()
{
    using Request = CommandLine::Request;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("forSeconds");
    QTest::addColumn<int>("releaseSeconds");

    QTest::newRow("none") << QStringList{} << Request::None << QString() << QString() << qint64(0) << 60;
    QTest::newRow("a value") << QStringList{"--set-value", "outside=21 \u00b0C"} << Request::SetValue << "outside"
                             << "21 \u00b0C" << qint64(0) << 60;
    // The first "=" ends the option and the next one ends the name, so the name is "title" and the
    // rest, "a=b c", is the text with its own "=" in it.
    QTest::newRow("a text with =") << QStringList{"--set-value=title=a=b c"} << Request::SetValue << "title"
                                   << "a=b c" << qint64(0) << 60;
    // An empty text is a good value, while an empty name is refused in badCommandLines_data().
    QTest::newRow("an empty text") << QStringList{"--set-value", "x="} << Request::SetValue << "x" << QString()
                                   << qint64(0) << 60;
    QTest::newRow("shell characters are text")
        << QStringList{"--set-value", "x=$(reboot);`id`"} << Request::SetValue << "x"
        << "$(reboot);`id`" << qint64(0) << 60;
    QTest::newRow("a value for 30 s") << QStringList{"--set-value", "build=green", "--for", "30"} << Request::SetValue
                                      << "build"
                                      << "green" << qint64(30) << 60;
    QTest::newRow("release, 60 s") << QStringList{"--release-port"} << Request::ReleasePort << QString() << QString()
                                   << qint64(0) << 60;
    // The number may stand as an argument of its own or follow an "=", as in the next row; the
    // result is the same.
    QTest::newRow("release, 30 s") << QStringList{"--release-port", "30"} << Request::ReleasePort << QString()
                                   << QString() << qint64(0) << 30;
    // 3600 seconds is the highest number allowed, and 3601 is refused among the bad command lines.
    QTest::newRow("release with =") << QStringList{"--release-port=3600"} << Request::ReleasePort << QString()
                                    << QString() << qint64(0) << 3600;
    QTest::newRow("take") << QStringList{"--take-port"} << Request::TakePort << QString() << QString() << qint64(0)
                          << 60;
    QTest::newRow("status of an instance") << QStringList{"--status", "--config", "/tmp/lcd.conf"} << Request::Status
                                           << QString() << QString() << qint64(0) << 60;
}

void TestSettings::requestsToTheRunningInstance()
{
    QFETCH(QStringList, arguments);
    QString error;
    const std::optional<CommandLine> line = CommandLine::parse(QStringList{"tevrano"} + arguments, &error);
    // Shows the parser's own message when a row that should be accepted is refused.
    QVERIFY2(line, qPrintable(error));
    QTEST(line->request, "request");
    QTEST(line->valueName, "name");
    QTEST(line->valueText, "text");
    QTEST(line->valueSeconds, "forSeconds");
    QTEST(line->releaseSeconds, "releaseSeconds");
}

void TestSettings::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QString said;
    // A refused command line gives no value at all, so a caller cannot go on with one that was
    // half read.
    QVERIFY(!CommandLine::parse(QStringList{"tevrano"} + arguments, &said));
    QVERIFY2(said.contains(error), qPrintable(said));
}

// A core application is enough for files and command lines, so these tests run without a display.
// It also supplies the process number that oneStoreAFile() expects in the messages.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
