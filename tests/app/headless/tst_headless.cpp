// The program itself, started as a user or a service starts it: headless,
// with no display, its board on a pseudo-terminal.
#include "platform/icmp/IcmpEcho.h"
#include "tests/fixtures/link/PluggableBoard.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/link/TcpBoard.h"
#include "tests/fixtures/serial/PortHolderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

namespace {

// Creates the file or empties an old one, and returns false when the open fails or fewer bytes
// were taken than given. The QFile closes on return, so a program started or signalled afterwards
// reads the new contents. With empty bytes it leaves an empty file, which the gate and the journal
// tests rely on.
[[nodiscard]] bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The program with a settings file of its own and no display at all.
struct Program {
    // Declared before the process so that it is destroyed after it: the destructor body ends the
    // program first, then the folder with its settings, scripts and links is removed.
    QTemporaryDir dir;
    QProcess process;

    // Starts from the test's own environment, less the variables by which Qt could find a display
    // or be told a platform. The settings path lies in the temporary folder and the file is not
    // created here, so a test can later tell from its existence whether the program saved
    // anything.
    Program()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir.filePath(QStringLiteral("tevrano.conf")));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(TEVRANO_BINARY));
    }
    // Adds to the environment the constructor prepared. QProcess hands out a copy, so the changed
    // copy has to be set again. Call it before start(), as a running process keeps the environment
    // it was started with.
    void setEnvironment(const QString& name, const QString& value)
    {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(name, value);
        process.setProcessEnvironment(environment);
    }
    // Matters when a QVERIFY returns from a test early: the program would otherwise go on running
    // with its port open. A test that ended its program in the usual way finds nothing to do here.
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Starts it; true once it runs.
    bool start(const QStringList& arguments)
    {
        // Appends instead of replacing, so that arguments set beforehand stay in front. Where a
        // test runs the program through setpriv, the list becomes setpriv's options, the binary,
        // then "--headless" and the rest. For the same reason one Program is started once: a
        // second start would pass the arguments twice.
        process.setArguments(process.arguments() + arguments);
        process.start();
        return process.waitForStarted(5000);
    }
    // Waits until its log holds a line matching the pattern; the log so far.
    QString waitForLog(const QString& pattern, int waitMs = 5000)
    {
        // The pattern is a regular expression searched for in the whole log, so a caller that
        // looks for literal text with characters such as "$", "{" or "(" has to escape it first.
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        // The search covers what earlier calls collected too: a line already in the log ends the
        // wait at once. To wait for a second occurrence, a caller needs a pattern that matches
        // two, or has to cut the log at a remembered size. After a timeout the log comes back
        // without the match, so the caller checks it again.
        while (!expression.match(log).hasMatch() && clock.elapsed() < waitMs) {
            // No event loop runs here, so the waiting call is what moves bytes from the pipe into
            // QProcess. Slices of 50 ms bound how late a line or the end of the time is noticed.
            process.waitForReadyRead(50);
            log += QString::fromUtf8(process.readAllStandardError());
        }
        return log;
    }
    // What waitForLog() has taken from standard error since the start. Reading drains QProcess's
    // buffer, so text collected here is not seen again by a later readAllStandardError(), and text
    // that arrived after the last wait is not in here yet.
    QString log;
};

}

// Qt Test runs the private slots in the order they are declared and calls a test once for each row
// its "_data" slot adds. The tests share no members: each one makes its own Program and its own
// line, so one can be run alone.
class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }
    void runsTheScriptAndAnswersTheBoard();
    void hangUpReadsTheScriptAgain();
    void templateErrorsAreLoggedWhenTheScriptIsLoaded();
    void aScriptTooBigIsRefusedAndNothingIsLost();
    void waitsForABoardPluggedInLater();
    void aBoardPulledWhileItOpensIsWaitedFor();
    void opensALineThatSocatMade();
    void waitsForAPortBusyAtStart();
    void listPortsGivesTheOpensAdvice();
    void aBoardThatStopsReadingGetsWholeLinesOnly();
    void pingWithoutPermissionIsLoggedOnce();
    void badArgumentsEndBeforeAnythingOpens_data();
    void badArgumentsEndBeforeAnythingOpens();
    void journalPrefixesOnlyOnTheJournalsStream_data();
    void journalPrefixesOnlyOnTheJournalsStream();
    void platformMessagesTakeTheLogsForm_data();
    void platformMessagesTakeTheLogsForm();
    void unreadableSettingsAreLeftAlone_data();
    void unreadableSettingsAreLeftAlone();
    void oneInstanceASettingsFile();
    void twoBoardsTwoInstancesNoPortShared();
    void withoutADisplayTheWindowNamesHeadless_data();
    void withoutADisplayTheWindowNamesHeadless();
    void aKilledRunLeavesNothingThatRefusesTheNextOpen();
    void hostileLockFilesDoNotHoldTheStartUp_data();
    void hostileLockFilesDoNotHoldTheStartUp();
    void aFileSizeLimitFailsTheSaveAndTheBoardIsAnswered();
};

namespace {

// The lock files that serial programs which write them keep for a pseudo-terminal's slave.
QStringList lockFilesOf(const QString& slavePath)
{
    // Builds the lock name from the device path without its leading "/dev/", with slashes turned
    // into underscores: "/dev/pts/7" gives "LCK..pts_7". The two tests that plant a lock file
    // build its name by the same rule and have to stay in step with this.
    const QString name = QStringLiteral("LCK..") + slavePath.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    QStringList found;
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        const QString path = QString::fromLatin1(folder) + QLatin1Char('/') + name;
        // exists() follows a link and says no when its target is gone, so a dangling link is asked
        // for separately; its name in the folder is taken all the same.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            found << path;
    }
    return found;
}

// While the script runs a request is refused, between the script's lines.
bool answersTheBoardWhileRunning(const PtyPair& pty)
{
    // The script's own lines arrive in between, so one read may hold nothing but those. Up to 20
    // reads of 200 ms give the refusal about 4 s to appear, and its place among the other lines
    // does not matter.
    pty.write("GET_SYS_DATE\r");
    for (int reads = 0; reads < 20; ++reads) {
        if (pty.readLines(1, 200).contains("NACK"))
            return true;
    }
    return false;
}

// For a program that runs no script: it wants exactly one line back, so anything unread from
// before, or a second line in the same read, makes it false. A caller that expects other traffic
// uses the search in answersTheBoardWhileRunning() instead.
bool answersTheBoard(const PtyPair& pty)
{
    pty.write("GET_SYS_DATE\r");
    const QList<QByteArray> answer = pty.readLines(1, 3000);
    return answer.size() == 1 && answer.first().startsWith("Value=");
}

}

void TestHeadless::aKilledRunLeavesNothingThatRefusesTheNextOpen()
{
    // Pseudo-terminal numbers are used again, so a lock file from an earlier holder of the same
    // number could be taken for one the killed run left. Both folders that lockFilesOf() searches
    // are named here for that reason.
    const std::unique_ptr<PtyPair> line = PtyPair::withoutLockFiles({"/run/lock", "/var/lock"});
    QVERIFY(line);
    PtyPair& pty = *line;
    pty.releaseSlave();
    // Outlives the block below: the pid is written into the planted lock file and compared with
    // that file's first line at the end.
    qint64 killedPid = 0;
    {
        Program killed;
        QVERIFY(killed.start({"--headless", "--port", pty.slavePath()}));
        killed.waitForLog(QStringLiteral("port: open"));
        QVERIFY(answersTheBoard(pty));
        killedPid = killed.process.processId();
        // On Unix kill() sends SIGKILL, which the program cannot catch, so none of its own
        // clean-up runs. Whatever lets the next run open the line has to come from the kernel.
        // Waiting for the end also means that the pid names no running process when the lock file
        // is planted.
        killed.process.kill();
        QVERIFY(killed.process.waitForFinished(3000));
    }
    // The kernel let go of its locks with the process: no file stays behind.
    QVERIFY2(lockFilesOf(pty.slavePath()).isEmpty(), qPrintable(lockFilesOf(pty.slavePath()).join(' ')));

    // A lock file as a serial layer that writes them leaves it when killed
    // (root's, where the next run is a user's: not that user's to remove).
    const QString lockFolder =
        QFileInfo(QStringLiteral("/run/lock")).isWritable() ? QStringLiteral("/run/lock") : QStringLiteral("/var/lock");
    const QString planted =
        lockFolder + QStringLiteral("/LCK..") + pty.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    // An ordinary user may be able to write neither folder. The test then goes on without the
    // planted file and still checks that a run after a kill opens the line.
    const bool canPlant = QFileInfo(lockFolder).isWritable();
    // The pid stands alone on the first line because the check at the end reads just that line;
    // the program's name and the host follow on lines of their own.
    if (canPlant)
        QVERIFY(writeFile(planted,
                          QByteArray::number(killedPid) + "\ntevrano\n" + QSysInfo::machineHostName().toUtf8() + '\n'));
    // Removes the file on an early return as well, so that it cannot meet a later test whose
    // pseudo-terminal gets the same number. It is declared before the next program, and so runs
    // after that program has been ended.
    const auto removePlanted = qScopeGuard([&] {
        if (canPlant)
            QFile::remove(planted);
    });

    Program next;
    if (::geteuid() == 0) {
        // The next run is a user's, on the line that root's run held.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is needed to run as another user");
        // The slave belongs to root here, and user 65534 is neither its owner nor in its group.
        // Without read and write for others the open would fail for want of permission, and the
        // test would say nothing about locks.
        QVERIFY(QFile::setPermissions(pty.slavePath(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther));
        // setpriv changes the user and then executes the program in its own process, so the pid,
        // the signals and the exit code seen through QProcess are the program's own. These
        // arguments have to be set before start(), which puts the program's options behind them.
        next.process.setProgram(QStringLiteral("setpriv"));
        next.process.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(TEVRANO_BINARY)});
    }
    QVERIFY(next.start({"--headless", "--port", pty.slavePath()}));
    // The second alternative ends the wait as soon as the open fails, so that a failure is
    // reported at once and not after the whole timeout.
    const QString log = next.waitForLog(QStringLiteral("port: open|cant open"));
    QVERIFY2(log.contains(QStringLiteral("port: open: ") + pty.slavePath()), qPrintable(log));
    QVERIFY(answersTheBoard(pty));
    // The planted file must still be there and still name the dead process. A run that removed it
    // or wrote its own pid into it would fail here, even though it opened the port.
    if (canPlant) {
        QFile left(planted);
        QVERIFY(left.open(QIODevice::ReadOnly));
        QCOMPARE(left.readLine().trimmed().toLongLong(), killedPid);
    }
    next.process.terminate();
    QVERIFY(next.process.waitForFinished(3000));
    QCOMPARE(next.process.exitCode(), 0);
}

void TestHeadless::hostileLockFilesDoNotHoldTheStartUp_data()
{
    // What another local user can leave in the shared lock folder under the
    // board's lock name before the service starts.
    QTest::addColumn<QString>("kind");
    // Each kind goes wrong for a plain reader in another way: opening a FIFO for reading blocks
    // until a writer comes, /dev/zero never reaches an end or a line break, a dangling link has a
    // name but nothing to open, and the garbage has no number where a pid would stand.
    QTest::newRow("a pipe") << "fifo";
    QTest::newRow("a link to /dev/zero") << "zero";
    QTest::newRow("a link to nothing") << "dangling";
    QTest::newRow("a link to garbage") << "garbage";
}

// Takes each kind of entry through the same course: put it under the line's lock name, start the
// program, and ask that the port opens, the board is answered and the program ends quickly. An
// entry that blocked a read would show as a timeout in one of the three.
void TestHeadless::hostileLockFilesDoNotHoldTheStartUp()
{
    QFETCH(QString, kind);
    const QString lockFolder = QStringLiteral("/run/lock");
    if (!QFileInfo(lockFolder).isWritable())
        QSKIP("/run/lock cannot be written here");
    const std::unique_ptr<PtyPair> line = PtyPair::withoutLockFiles({lockFolder});
    QVERIFY(line);
    PtyPair& pty = *line;
    pty.releaseSlave();
    const QByteArray lock = QFile::encodeName(lockFolder + QStringLiteral("/LCK..") +
                                              pty.slavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    // Holds the targets of the links, so that the lock folder gets one new name and no more. The
    // name "gone" is never created in it, which makes that link dangle.
    QTemporaryDir elsewhere;
    const QByteArray garbage = QFile::encodeName(elsewhere.filePath(QStringLiteral("garbage")));
    QVERIFY(writeFile(QFile::decodeName(garbage), "\x01\x02 not a pid"));
    // Both mkfifo() and symlink() return 0 when they succeed and -1 when the name is already taken
    // or may not be made, so a single check after the branches covers all four kinds.
    int made = -1;
    if (kind == QLatin1String("fifo"))
        made = ::mkfifo(lock.constData(), 0666);
    else if (kind == QLatin1String("zero"))
        made = ::symlink("/dev/zero", lock.constData());
    else if (kind == QLatin1String("dangling"))
        made = ::symlink(QFile::encodeName(elsewhere.filePath(QStringLiteral("gone"))).constData(), lock.constData());
    else
        made = ::symlink(garbage.constData(), lock.constData());
    QCOMPARE(made, 0);
    // unlink() removes the link or the FIFO itself and does not follow a link to its target. The
    // lambda holds the path by reference, which works because the path is declared earlier and
    // outlives the guard.
    const auto removeLock = qScopeGuard([&lock] { ::unlink(lock.constData()); });

    Program program;
    QVERIFY(program.start({"--headless", "--port", pty.slavePath()}));
    const QString log = program.waitForLog(QStringLiteral("port: open|cant open|waiting"));
    QVERIFY2(log.contains(QStringLiteral("tevrano: info: port: open: ") + pty.slavePath()), qPrintable(log));
    QVERIFY(answersTheBoard(pty));
    // The port may open while another part of the program still hangs on the lock entry. Timing
    // the end from the SIGTERM shows that too: the process has to be gone in under a second,
    // though the wait allows three.
    QElapsedTimer clock;
    clock.start();
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::aFileSizeLimitFailsTheSaveAndTheBoardIsAnswered()
{
    // Remembering the port it opened writes the settings file, which the
    // limit does not let grow beyond a few bytes. The write fails with its
    // error instead of ending the program.
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    // The port is given through the environment and not with --port, because a port from the
    // command line is not remembered. Without something to remember there would be no save for the
    // limit to stop.
    program.setEnvironment(QStringLiteral("TEVRANO_COM1"), pty.slavePath());
    const rlim_t limit = 16;
    // Runs in the child between fork and exec, so the limit binds the program and not the test. It
    // holds for files and not for pipes, which is why the log still arrives. The limit is captured
    // by value, and the function makes one plain system call, as code at that point has to keep to
    // what is allowed after a fork.
    program.process.setChildProcessModifier([limit] {
        const rlimit fileSize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    QVERIFY(program.start({"--headless"}));
    const QString log = program.waitForLog(QStringLiteral("Cannot save the settings"));
    QVERIFY2(log.contains(QStringLiteral("port: open: ") + pty.slavePath()), qPrintable(log));
    QVERIFY2(log.contains(QRegularExpression(QStringLiteral("tevrano: error: .*Cannot save the settings to .*: "))),
             qPrintable(log));
    QVERIFY(answersTheBoard(pty));
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Where that
    // signal is not left to its default, the write fails with EFBIG instead. A program still
    // running after the logged error shows that the second case holds.
    QCOMPARE(program.process.state(), QProcess::Running);
    // The failed save must not leave a cut-off file under the settings name, where the next start
    // would read it.
    QVERIFY(!QFile::exists(program.path("tevrano.conf")));
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::runsTheScriptAndAnswersTheBoard()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    // The script has a speed and one line, which the run repeats for as long as it goes on. Text
    // other than that line can therefore only come from the requests the test sends.
    QVERIFY(writeFile(program.path("hello.txt"), "SPEED=10\r\nHELLO\r\n"));
    QVERIFY(program.start(
        {"--headless", "--run", "--verbose", "--port", pty.slavePath(), "--script", program.path("hello.txt")}));
    // The line comes every other 10 ms tick and a read lasts 20 ms: the
    // first read may hold it more than once.
    const QList<QByteArray> first = pty.readLines(1, 5000);
    QVERIFY(!first.isEmpty());
    // The number of lines in the first read varies, so the list is compared with one of the same
    // length made of "HELLO" alone. The check before it is needed, as two empty lists would be
    // equal.
    QCOMPARE(first, QList<QByteArray>(first.size(), "HELLO"));
    pty.write("SCRIPT_STOP\r");
    // The script's lines already on their way, then the answer; nothing after it.
    QElapsedTimer stopping;
    stopping.start();
    QList<QByteArray> afterStop;
    while (!afterStop.contains("ACK") && stopping.elapsed() < 3000)
        afterStop += pty.readLines(1, 500);
    // ACK has to be the last line of all that was read: a "HELLO" behind it would mean the script
    // was still sending. value() gives an empty array for an index out of range, so a stop without
    // any answer fails the comparison instead of crashing.
    QCOMPARE(afterStop.value(afterStop.size() - 1), QByteArray("ACK"));
    // With a line about every 20 ms, a script that was still running would send some ten of them
    // in this time, so 200 ms of silence is enough to tell.
    QCOMPARE(pty.read(200), QByteArray());  // the script stopped
    pty.write("GET_SYS_DATE\r");
    const QList<QByteArray> answer = pty.readLines(1, 3000);
    QCOMPARE(answer.size(), 1);
    QVERIFY2(answer.first().startsWith("Value="), answer.first().constData());

    // One line an event, with its level; the traffic too, asked for by --verbose.
    const QString log = program.waitForLog(QStringLiteral("TX:Value="));
    QVERIFY2(log.contains(QStringLiteral("tevrano: info: port: open: ") + pty.slavePath()), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("tevrano: info: script started")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("tevrano: debug: RX:SCRIPT_STOP")), qPrintable(log));
    // Escape and "[" begin a terminal's colour sequence. Standard error is a pipe to this test,
    // where such sequences would only spoil the text.
    QVERIFY2(!log.contains(QStringLiteral("\033[")), "colours on a pipe");

    // SIGTERM stops the script, closes the port and ends with 0 within a second.
    QElapsedTimer clock;
    clock.start();
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // A process that SIGTERM itself had ended would be reported as a crash exit. NormalExit with
    // code 0 shows that the program handled the signal and returned by itself.
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    // Nothing the command line asked for was remembered.
    QVERIFY(!QFile::exists(program.path("tevrano.conf")));
}

// Replaces the script's file under a running program, sends SIGHUP and waits for the new line on
// the wire. The new text is written before the signal, since the signal is what makes the program
// read the file.
void TestHeadless::hangUpReadsTheScriptAgain()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    QVERIFY(writeFile(program.path("lines.txt"), "SPEED=50\r\nFIRST\r\n"));
    QVERIFY(program.start({"--headless", "--run", "--port", pty.slavePath(), "--script", program.path("lines.txt")}));
    QCOMPARE(pty.readLines(1, 5000).value(0), QByteArray("FIRST"));
    QVERIFY(writeFile(program.path("lines.txt"), "SPEED=50\r\nSECOND\r\n"));
    ::kill(pid_t(program.process.processId()), SIGHUP);
    program.waitForLog(QStringLiteral("reloading"));
    // Whatever was on its way still arrives; then the new text runs.
    QElapsedTimer clock;
    clock.start();
    bool second = false;
    // Lines of the old text may fill several reads, so the loop goes on until one read holds
    // "SECOND" or 5 s have passed. What reads without it hold does not matter.
    while (!second && clock.elapsed() < 5000)
        second = pty.readLines(1, 500).contains("SECOND");
    QVERIFY(second);
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::templateErrorsAreLoggedWhenTheScriptIsLoaded()
{
    // Told when the script is read, before the run reaches the line, with
    // the line's index and the reason; the run still stops at that line.
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    QVERIFY(writeFile(program.path("lines.txt"), "SPEED=50\r\nFIRST\r\nFORMAT=${NOPE}\r\nNEVER\r\n"));
    QVERIFY(program.start({"--headless", "--run", "--port", pty.slavePath(), "--script", program.path("lines.txt")}));
    // The index counts from 0 over all lines of the file, the speed included: "SPEED=50" is 0,
    // "FIRST" is 1 and the faulty FORMAT line is 2. The warning and the error differ in their
    // level alone, so the level is part of both texts and lets the order of the two be checked.
    const QString told =
        QStringLiteral("tevrano: warning: ScriptError in Line : 2: \"${NOPE}\": unknown name \"NOPE\"\n");
    const QString stopped =
        QStringLiteral("tevrano: error: ScriptError in Line : 2: \"${NOPE}\": unknown name \"NOPE\"\n");
    QString log = program.waitForLog(QRegularExpression::escape(stopped));
    QVERIFY2(log.contains(stopped), qPrintable(log));
    QVERIFY2(log.contains(told), qPrintable(log));
    // Three positions in the log fix the order: the warning from loading, the start of the run,
    // then the error at which the run stops. The count of two afterwards rules out a warning
    // repeated at the start or while the run goes on.
    QVERIFY2(log.indexOf(told) < log.indexOf(QStringLiteral("script started")), qPrintable(log));
    QVERIFY2(log.indexOf(QStringLiteral("script started")) < log.indexOf(stopped), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("ScriptError in Line")), 2);
    // Asks for two lines although one is expected: the read then lasts its full second, which
    // gives a wrongly sent "NEVER" time to show up.
    const QList<QByteArray> wire = pty.readLines(2, 1000);
    QCOMPARE(wire.value(0), QByteArray("FIRST"));
    QVERIFY2(!wire.contains("NEVER"), wire.join('|').constData());

    // Read again on SIGHUP: each line in error of the new text, in order;
    // then a text without one, and nothing is told.
    QVERIFY(writeFile(program.path("lines.txt"), "FORMAT=${TIME:HH:mm\r\n// a comment\r\nFORMAT=${SYS_DATE:x}\r\n"));
    ::kill(pid_t(program.process.processId()), SIGHUP);
    const QString reloaded = QStringLiteral(
        "tevrano: info: reloading the settings and the script\n"
        "tevrano: warning: ScriptError in Line : 0: \"${TIME:HH:mm\": the \"${\" is not closed\n"
        "tevrano: warning: ScriptError in Line : 2: \"${SYS_DATE:x}\": \"SYS_DATE\" takes no parameter\n");
    log = program.waitForLog(QRegularExpression::escape(reloaded));
    QVERIFY2(log.contains(reloaded), qPrintable(log));
    QVERIFY(writeFile(program.path("lines.txt"), "FORMAT=${TIME:HH:mm}\r\n"));
    // The errors told so far stay in the log, so the checks for the corrected text look at what
    // comes after this size. It is taken before the signal, so that the second reload's line
    // cannot fall in front of it.
    const qsizetype beforeFixed = log.size();
    ::kill(pid_t(program.process.processId()), SIGHUP);
    // The log already holds "reloading" from the first signal, and a plain search would end at
    // once. This pattern needs the word twice; "(.|\n)*" is there because a dot alone does not
    // match a line break.
    log = program.waitForLog(QStringLiteral("(reloading(.|\\n)*){2}"));
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
    // Takes what the program wrote between the last wait and its end. An error told shortly after
    // the "reloading" line would otherwise slip past the check that there is none.
    log += QString::fromUtf8(program.process.readAllStandardError());
    QVERIFY2(log.mid(beforeFixed).contains(QStringLiteral("reloading")), qPrintable(log));
    QVERIFY2(!log.mid(beforeFixed).contains(QStringLiteral("ScriptError")), qPrintable(log));
}

void TestHeadless::aScriptTooBigIsRefusedAndNothingIsLost()
{
    // 100 MB where the script was, read again on SIGHUP: refused with the
    // reason at once, and the running script goes on with its own lines.
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    QVERIFY(writeFile(program.path("lines.txt"), "SPEED=50\r\nFIRST\r\n"));
    QVERIFY(program.start({"--headless", "--run", "--port", pty.slavePath(), "--script", program.path("lines.txt")}));
    QCOMPARE(pty.readLines(1, 5000).value(0), QByteArray("FIRST"));
    {
        // Sparse: its size is what counts.
        QFile big(program.path("lines.txt"));
        // resize() sets the length without writing the bytes: 100 * 1024 * 1024 is 104857600, the
        // number the message has to name, against a limit of 16777216, which is 16 * 1024 * 1024.
        // The block closes the file before the signal goes out.
        QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate) && big.resize(qint64(100) * 1024 * 1024));
    }
    ::kill(pid_t(program.process.processId()), SIGHUP);
    const QString log = program.waitForLog(QStringLiteral("a script may hold at most"));
    QVERIFY2(log.contains(QStringLiteral("tevrano: error: Error : cant load the script ") + program.path("lines.txt")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("it holds 104857600 bytes, and a script may hold at most 16777216 bytes")),
             qPrintable(log));
    const QList<QByteArray> after = pty.readLines(3, 3000);
    QCOMPARE(after, QList<QByteArray>(3, "FIRST"));
    // A request is refused while a script runs, so the NACK says that the old script is still the
    // one in charge and was not stopped by the failed reload.
    QVERIFY(answersTheBoardWhileRunning(pty));
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::opensALineThatSocatMade()
{
    // The usual way to try a serial program without a board: socat makes a
    // pair of pseudo-terminals and keeps both open itself; the program opens
    // one, and what is written on the other reaches it.
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    QVERIFY2(!socat.isEmpty(), "socat is missing: ./tevrano.sh test installs it");
    Program program;
    // Both names are links that socat makes in the program's temporary folder, pointing to
    // whichever pseudo-terminals it was given. The log is later expected to show the link's name,
    // as passed on the command line, and not the device behind it.
    const QString ours = program.path("ttyV0");
    const QString boards = program.path("ttyV1");
    QProcess pair;
    pair.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + ours, QStringLiteral("pty,raw,echo=0,link=") + boards});
    QVERIFY(pair.waitForStarted(5000));
    // Declared after the program, so on an early return socat is ended before the program is
    // killed and before the folder with the links is removed.
    const auto end = qScopeGuard([&pair] {
        pair.terminate();
        pair.waitForFinished(3000);
    });
    // A started process has been executed but need not have done its work yet. The program must
    // not be started before both links exist, or it would begin by waiting for a port and the test
    // would see the wrong line first.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ours) && QFileInfo::exists(boards), 5000);

    QVERIFY(program.start({"--headless", "--port", ours}));
    const QString log = program.waitForLog(QStringLiteral("port: open|cant open|waiting"));
    QVERIFY2(log.contains(QStringLiteral("port: open: ") + ours), qPrintable(log));
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_NONBLOCK keeps a
    // read from hanging when the answer does not come. O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int board = ::open(QFile::encodeName(boards).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(board >= 0);
    const auto closeBoard = qScopeGuard([board] { ::close(board); });
    QCOMPARE(::write(board, "GET_SYS_DATE\r", 13), ssize_t(13));
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // The answer may come in pieces, so they are gathered until the carriage return that ends a
    // line, for at most 3 s. A read that gives nothing or fails is simply tried again after the
    // next poll.
    while (!answer.contains('\r') && clock.elapsed() < 3000) {
        pollfd line{board, POLLIN, 0};
        char buffer[256];
        if (::poll(&line, 1, 50) > 0) {
            const ssize_t n = ::read(board, buffer, sizeof buffer);
            if (n > 0)
                answer.append(buffer, n);
        }
    }
    QVERIFY2(answer.startsWith("Value=") && answer.endsWith('\r'), answer.constData());
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::waitsForAPortBusyAtStart()
{
    // A service that starts while an upload or a serial monitor has the
    // board: it waits, says who has it, and opens it as soon as it is free.
    PtyPair board;
    QVERIFY(board.isValid());
    board.releaseSlave();
    PortHolderProcess holder;
    QVERIFY(holder.start(board.slavePath()));
    Program program;
    QVERIFY(program.start({"--headless", "--port", board.slavePath()}));
    const QString waiting = program.waitForLog(QStringLiteral("port: waiting for |cant open"));
    // The first arg() call fills the path and the program's name together, the second the pid. The
    // message must name the process that really holds the port, so the expected text is built from
    // the holder and not written out.
    QVERIFY2(waiting.contains(QStringLiteral("tevrano: info: port: waiting for %1 (is in use by %2 (pid %3))")
                                  .arg(board.slavePath(), PortHolderProcess::programName())
                                  .arg(holder.pid())),
             qPrintable(waiting));
    QVERIFY2(!waiting.contains(QStringLiteral("tevrano: error:")), qPrintable(waiting));
    // Two seconds with the port still held, to show that the program goes on waiting and does not
    // give up after a few failed tries.
    QTest::qWait(2000);
    QCOMPARE(program.process.state(), QProcess::Running);

    holder.stop();
    QElapsedTimer clock;
    clock.start();
    const QString opened = program.waitForLog(QStringLiteral("port: open: "));
    QVERIFY2(opened.contains(QStringLiteral("tevrano: info: port: open: ") + board.slavePath()), qPrintable(opened));
    // Counted from the moment the holder has stopped. The bound fails a program that looks at the
    // port again only at long intervals, even if it opens it in the end.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(answersTheBoard(board));
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::listPortsGivesTheOpensAdvice()
{
    // The machine's own devices, as a user who may not open them all (as
    // root: the user nobody). Nothing is opened: the listing reads sysfs and
    // looks at the nodes.
    Program program;
    // Root may open any device, so the listing would have nothing to advise. Run as 65534 with no
    // extra groups, the program meets the permissions an ordinary user without the right group
    // would meet.
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is needed to run as another user");
        program.process.setProgram(QStringLiteral("setpriv"));
        program.process.setArguments(
            {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(TEVRANO_BINARY)});
    }
    QVERIFY(program.start({"--list-ports"}));
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(program.process.readAllStandardOutput()).split(QLatin1Char('\n'));
    int closed = 0;
    // Walks the listing for ports that this user may not open and reads each such line together
    // with the one after it. Ports that can be opened are passed over, as they carry no advice.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(QStringLiteral("  open:   no")))
            continue;
        ++closed;
        // The reason, then what to do, on the line below it.
        QVERIFY2(lines[i].startsWith(QStringLiteral("  open:   no: You may not open ")), qPrintable(lines[i]));
        // value() gives an empty string past the end of the list, so a reason on the very last
        // line fails the check below instead of reading out of range.
        const QString fix = lines.value(i + 1);
        QVERIFY2(fix.startsWith(QStringLiteral("          ")) &&
                     (fix.contains(QStringLiteral("udev rule")) || fix.contains(QStringLiteral("usermod -aG ")) ||
                      fix.contains(QStringLiteral("Log out and in again"))),
                 qPrintable(fix));
        // A node may belong to the group root. Joining that group would give far more than one
        // port, so the listing must not propose it.
        QVERIFY2(!fix.contains(QStringLiteral("-aG root")), qPrintable(fix));
    }
    // With no such port the loop has checked nothing. Skipping says so, where passing would look
    // like a result.
    if (closed == 0)
        QSKIP("this machine has no serial device that this user may not open");
}

void TestHeadless::aBoardThatStopsReadingGetsWholeLinesOnly()
{
    // A board that keeps asking and stops reading: the answers that cannot
    // leave time out, and the log says so and how many were not sent. What
    // the board reads afterwards is whole answers, none cut short.
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    QVERIFY(program.start({"--headless", "--port", pty.slavePath()}));
    program.waitForLog(QStringLiteral("port: open: "));
    // Written by the test's thread and read by the board's thread, hence atomic. It is set as soon
    // as the stall has been seen, and once more by the guard, which does no harm.
    std::atomic<bool> stop{false};
    std::thread board([&] {
        // 500 requests of 13 bytes make 6500 bytes a round, written over and over with nothing
        // read in return. The answers pile up in the line's buffer until the program can write no
        // more.
        QByteArray burst;
        for (int i = 0; i < 500; ++i)
            burst += "GET_SYS_DATE\r";
        while (!stop)
            pty.write(burst);
    });
    // A std::thread that is destroyed while it can still be joined ends the whole test program,
    // and a failing QVERIFY returns from the middle of this function. The flag has to be set
    // before the join, or the thread would go on writing and the join would never return.
    const auto joinBoard = qScopeGuard([&] {
        stop = true;
        board.join();
    });
    const QString stalled = program.waitForLog(QStringLiteral("the board takes no bytes"), 15000);
    QVERIFY2(stalled.contains(
                 QStringLiteral("port: open: %1 (the board takes no bytes: lines are not sent)").arg(pty.slavePath())),
             qPrintable(stalled.right(2000)));
    QVERIFY2(stalled.contains(QStringLiteral("tevrano: error: Write timeout on ")), qPrintable(stalled.right(2000)));
    stop = true;

    // The board reads again.
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // Reading and log collecting take turns: the reads make room on the line so that the program
    // can send again, and the short wait of 1 ms takes up its log meanwhile. Waiting for the log
    // alone would leave the line full, and the awaited message could not come.
    while (!program.log.contains(QStringLiteral("not sent while the board took no bytes")) && clock.elapsed() < 15000) {
        received += pty.read(50);
        program.waitForLog(QStringLiteral("not sent while the board took no bytes"), 1);
    }
    received += pty.read(300);
    // Captures the number, so that it can be checked to be above zero. The "s" is optional because
    // a single lost answer is told as "1 line".
    const QRegularExpression notSent(
        QStringLiteral("port: open: .* \\((\\d+) lines? not sent while the board took no bytes\\)"));
    const QRegularExpressionMatch told = notSent.match(program.log);
    QVERIFY2(told.hasMatch(), qPrintable(program.log.right(2000)));
    QVERIFY(told.captured(1).toLongLong() > 0);
    // Ending in a carriage return means the last answer is whole. That final one is cut off before
    // the split, which would otherwise add an empty piece at the end and fail the pattern below.
    QVERIFY(received.endsWith('\r'));
    const QRegularExpression date(QStringLiteral("^Value=\\d\\d\\.\\d\\d\\.\\d{4}$"));
    const QList<QByteArray> lines = received.chopped(1).split('\r');
    QVERIFY(lines.size() > 100);
    // An answer cut short would run into the next one, as in "Value=01.0Value=01.01.2030", and the
    // pattern is anchored at both ends, so such a piece does not match. More than 100 lines are
    // asked for above, so that the places around the stall are among many.
    for (const QByteArray& line : lines)
        QVERIFY2(date.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::waitsForABoardPluggedInLater()
{
    // A service started before the board is plugged in: no error, it waits,
    // and answers once the board is there.
    Program program;
    // A name in the temporary folder at which nothing exists yet. The link made later stands for
    // the device node that appears when a board is plugged in.
    const QString device = program.path("ttyBoard");
    QVERIFY(program.start({"--headless", "--port", device}));
    const QString waiting = program.waitForLog(QStringLiteral("port: waiting for "));
    QVERIFY2(waiting.contains(QStringLiteral("tevrano: info: port: waiting for %1 (").arg(device)),
             qPrintable(waiting));
    QVERIFY2(!waiting.contains(QStringLiteral("tevrano: error:")), qPrintable(waiting));

    PtyPair board;
    QVERIFY(board.isValid());
    board.releaseSlave();
    // From here on the waiting path leads to a working line. The program is given no signal and is
    // not restarted, so it has to notice the new name by itself.
    QVERIFY(QFile::link(board.slavePath(), device));
    const QString opened = program.waitForLog(QStringLiteral("port: open: "));
    QVERIFY2(opened.contains(QStringLiteral("tevrano: info: port: open: ") + device), qPrintable(opened));
    board.write("GET_SYS_DATE\r");
    const QList<QByteArray> answer = board.readLines(1, 3000);
    QCOMPARE(answer.size(), 1);
    QVERIFY2(answer.first().startsWith("Value="), answer.first().constData());
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::aBoardPulledWhileItOpensIsWaitedFor()
{
    // The board comes back and goes again while the program is opening it
    // (a flickering plug, a reset): the open did not happen, and the program
    // goes on waiting. The program's own modem-line ioctl, the open's last
    // step, waits at a gate while the test pulls the board.
    QTemporaryDir gate;
    QVERIFY(gate.isValid());
    Program program;
    // The macro of this name is the path of the library to preload; the variable of the same name,
    // set on the next line, carries the folder through which the gate and the test tell each other
    // how far they are. Both must be set before the start.
    program.setEnvironment(QStringLiteral("LD_PRELOAD"), QStringLiteral(TEVRANO_TEST_IOCTL_GATE));
    program.setEnvironment(QStringLiteral("TEVRANO_TEST_IOCTL_GATE"), gate.path());
    // A sanitized build loads its runtime after the gate.
    program.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                           qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
    PluggableBoard board(program.path("ttyBoard"));
    QVERIFY(board.plugIn());
    QVERIFY(program.start({"--headless", "--port", board.path()}));
    program.waitForLog(QStringLiteral("port: open: "));
    QVERIFY(answersTheBoard(*board.board()));

    // Armed after the first open has been answered, so that open passes freely. Empty files carry
    // the signals from here: the test writes "armed", waits for "reached", pulls the board while
    // the open stands still, and then writes "go".
    QVERIFY(writeFile(gate.filePath(QStringLiteral("armed")), {}));
    board.unplug();
    program.waitForLog(QStringLiteral("port: waiting for "));
    // The log already has the line of the first open. What follows this mark is what the second
    // plugging led to, and the checks below look at that part alone.
    const qsizetype before = program.log.size();
    QVERIFY(board.plugIn());
    // This proves that the program is in the middle of the open. Pulling the board before it would
    // test a board that was gone before the open began, which is another case.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gate.filePath(QStringLiteral("reached"))), 5000);
    board.unplug();
    QVERIFY(writeFile(gate.filePath(QStringLiteral("go")), {}));
    // Time for the open to finish and for the program to tell what it did.
    program.waitForLog(QStringLiteral("never appears"), 1000);
    QVERIFY2(!program.log.mid(before).contains(QStringLiteral("port: open: ")), qPrintable(program.log.mid(before)));
    QCOMPARE(program.process.state(), QProcess::Running);

    // It kept waiting: the board, back for good, is opened and answered.
    QVERIFY(board.plugIn());
    QElapsedTimer clock;
    clock.start();
    // waitForLog() would find the first "port: open: " and return at once. The loop therefore
    // looks behind the mark itself and calls it with a pattern that does not occur, 20 ms at a
    // time, merely to collect more of the log.
    while (!program.log.mid(before).contains(QStringLiteral("port: open: ")) && clock.elapsed() < 5000)
        program.waitForLog(QStringLiteral("never appears"), 20);
    QVERIFY2(program.log.mid(before).contains(QStringLiteral("tevrano: info: port: open: ") + board.path()),
             qPrintable(program.log.mid(before)));
    QVERIFY(answersTheBoard(*board.board()));
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::pingWithoutPermissionIsLoggedOnce()
{
    // As a user that may open no ICMP socket (as root: the user nobody, whose
    // group the system's ping range leaves out and who has no capability).
    Program program;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is needed to run as another user");
        program.process.setProgram(QStringLiteral("setpriv"));
        program.process.setArguments(
            {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(TEVRANO_BINARY)});
    } else if (icmp::usableEchoSocket()) {
        // An ordinary user is tested as it is, without setpriv, and may have the right to ping.
        // The expected warning would then be absent for a good reason.
        QSKIP("this user may ping: nothing to tell");
    }
    // The Program's own temporary folder is open to its owner alone, so user 65534 could not reach
    // a script in it. This second folder is made readable and searchable for others, and the
    // script in it readable, before the program is started.
    QTemporaryDir scripts;
    QVERIFY(QFile::setPermissions(
        scripts.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString script = scripts.filePath(QStringLiteral("ping.txt"));
    QVERIFY(writeFile(script, "SPEED=10\r\nPING_IP:127.0.0.1\r\n"));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // No device exists at this port, and none is needed: the ping line is carried out by the
    // program itself and its warning is due with or without a board.
    QVERIFY(program.start({"--headless", "--run", "--port", program.path("ttyNone"), "--script", script}));
    // A few pings: the program keeps running, and says it once.
    QTest::qWait(500);
    const QString log = program.waitForLog(QStringLiteral("Ping cannot work"), 5000);
    // Half a second more of failing pings is collected before the count. The count is taken from
    // program.log and not from the copy above, which ends where the first warning was seen.
    program.waitForLog(QStringLiteral("never appears"), 500);
    QCOMPARE(program.log.count(QStringLiteral("Ping cannot work")), 1);
    QVERIFY2(log.contains(QStringLiteral("tevrano: warning: Ping cannot work: this user may open no ICMP socket")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("net.ipv4.ping_group_range")) && log.contains(QStringLiteral("cap_net_raw")),
             qPrintable(log));
    QCOMPARE(program.process.state(), QProcess::Running);
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::badArgumentsEndBeforeAnythingOpens_data()
{
    // The rows pair a command line with a piece of the one message it must cause. Some have no
    // --headless: a wrong value has to be told before the window is tried, and with no display the
    // window would end the program with another code.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown option") << QStringList{"--headless", "--bogus"} << "Unknown option 'bogus'.";
    QTest::newRow("unknown rate") << QStringList{"--headless", "--baud", "300"} << "Unknown rate \"300\"";
    QTest::newRow("missing script") << QStringList{"--script", "/nonexistent/s.txt"} << "does not exist";
    // COM names that can never stand for a port: no endless wait for them.
    QTest::newRow("COM21") << QStringList{"--headless", "--port", "COM21"} << "There is no port \"COM21\"";
    QTest::newRow("COM0") << QStringList{"--headless", "--run", "--port", "COM0"} << "There is no port \"COM0\"";
    QTest::newRow("com1") << QStringList{"--headless", "--port", "com1"} << "in capitals: COM1";
    QTest::newRow("com1 for the window") << QStringList{"--port", "com1"} << "in capitals: COM1";
    // Network addresses that are none.
    QTest::newRow("socket:// alone") << QStringList{"--headless", "--port", "socket://"}
                                     << "There is no port \"socket://\"";
    QTest::newRow("no port") << QStringList{"--headless", "--port", "socket://host"}
                             << "it needs a port after the host";
    // The rows for 0 and 99999 lie on either side of the range from 1 to 65535, so both of its
    // ends are checked.
    QTest::newRow("port 0") << QStringList{"--headless", "--port", "socket://host:0"} << "is not from 1 to 65535";
    QTest::newRow("port 99999") << QStringList{"--headless", "--run", "--port", "socket://host:99999"}
                                << "is not from 1 to 65535";
    QTest::newRow("listening everywhere")
        << QStringList{"--headless", "--port", "listen://0.0.0.0:5800"} << "There is no port \"listen://0.0.0.0:5800\"";
}

void TestHeadless::badArgumentsEndBeforeAnythingOpens()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    Program program;
    // No display: the window would fail to start; the bad value must end it first.
    QVERIFY(program.start(arguments));
    QVERIFY(program.process.waitForFinished(5000));
    // Code 2 is for a command line that cannot be used; the other tests expect 1 when there is no
    // display and 3 when the settings file is held by another instance.
    QCOMPARE(program.process.exitCode(), 2);
    const QString error = QString::fromUtf8(program.process.readAllStandardError());
    // A single line break means a single message: no usage text behind it, and no log line of a
    // port or a script from a program that had gone further.
    QCOMPARE(error.count(QLatin1Char('\n')), 1);
    QVERIFY2(error.startsWith(QStringLiteral("tevrano: ")) && error.contains(said), qPrintable(error));
}

void TestHeadless::journalPrefixesOnlyOnTheJournalsStream_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("journalNamesIt");
    QTest::addColumn<QString>("expected");
    // "<6>" is the syslog level for information, which systemd reads from the start of a line. It
    // is right when the file behind standard error is the one JOURNAL_STREAM names; in the other
    // rows the variable names a file that standard error does not lead to.
    QTest::newRow("standard error is the journal's stream") << true << true << "<6>port: waiting for ";
    // A program started by a service (a pipe into another program) inherits the variable.
    QTest::newRow("standard error is a pipe") << false << false << "tevrano: info: port: waiting for ";
    QTest::newRow("standard error is another file") << true << false << "tevrano: info: port: waiting for ";
}

void TestHeadless::journalPrefixesOnlyOnTheJournalsStream()
{
    QFETCH(bool, toFile);
    QFETCH(bool, journalNamesIt);
    QFETCH(QString, expected);
    Program program;
    const QString errorFile = program.path("stderr");
    const QString otherFile = program.path("journal");
    // Both files must exist before the stat below, since a file has no inode number until it is
    // made. The program later appends to the first one, which keeps that same file.
    QVERIFY(writeFile(errorFile, {}) && writeFile(otherFile, {}));
    struct stat named { };
    QVERIFY(::stat(QFile::encodeName(journalNamesIt ? errorFile : otherFile).constData(), &named) == 0);
    // systemd's form for this variable is the device number, a colon and the inode number. A
    // program compares them with its own standard error to learn whether it writes to the journal.
    program.setEnvironment(QStringLiteral("JOURNAL_STREAM"),
                           QStringLiteral("%1:%2").arg(qulonglong(named.st_dev)).arg(qulonglong(named.st_ino)));
    if (toFile)
        program.process.setStandardErrorFile(errorFile, QIODevice::Append);
    QVERIFY(program.start({"--headless", "--port", program.path("ttyNone")}));
    QString log;
    QElapsedTimer clock;
    clock.start();
    // Where standard error goes to the file, QProcess receives nothing, so the file is read from
    // its beginning each time and replaces the log. On a pipe the text comes through waitForLog(),
    // which adds to what it has.
    while (!log.contains(QLatin1String("waiting for")) && clock.elapsed() < 5000) {
        QTest::qWait(20);
        if (toFile) {
            QFile file(errorFile);
            log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        } else {
            log = program.waitForLog(QStringLiteral("waiting for"), 20);
        }
    }
    const QString waiting =
        log.split(QLatin1Char('\n')).filter(QStringLiteral("waiting for")).value(0, QStringLiteral("<none>"));
    QVERIFY2(waiting.startsWith(expected), qPrintable(log));
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestHeadless::platformMessagesTakeTheLogsForm_data()
{
    QTest::addColumn<bool>("journal");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("on a pipe") << false << "tevrano: info: ";
    QTest::newRow("on the journal's stream") << true << "<6>";
}

void TestHeadless::platformMessagesTakeTheLogsForm()
{
    // What the sensor families tell through Qt's logging (an lm-sensors file
    // that does not parse, no NVIDIA library) comes in the log's own form,
    // as every other line does.
    QFETCH(bool, journal);
    QFETCH(QString, prefix);
    Program program;
    // An empty folder in place of sysfs, a configuration with a label before any chip, and a
    // library path that leads nowhere: the two messages then come about on any machine, whatever
    // sensors or drivers it has.
    QVERIFY(QDir().mkpath(program.path("sys")));
    const QString config = program.path("bad.conf");
    QVERIFY(writeFile(config, "label temp1 \"x\"\n"));
    program.setEnvironment(QStringLiteral("TEVRANO_SYSFS_ROOT"), program.path("sys"));
    program.setEnvironment(QStringLiteral("TEVRANO_SENSORS_CONFIG"), config);
    program.setEnvironment(QStringLiteral("TEVRANO_NVML_LIBRARY"), program.path("none/libnvidia-ml.so.1"));
    const QString errorFile = program.path("stderr");
    if (journal) {
        QVERIFY(writeFile(errorFile, {}));
        struct stat named { };
        QVERIFY(::stat(QFile::encodeName(errorFile).constData(), &named) == 0);
        program.setEnvironment(QStringLiteral("JOURNAL_STREAM"),
                               QStringLiteral("%1:%2").arg(qulonglong(named.st_dev)).arg(qulonglong(named.st_ino)));
        program.process.setStandardErrorFile(errorFile, QIODevice::Append);
    }
    QVERIFY(program.start({"--headless", "--port", program.path("ttyNone")}));
    // The line breaks are part of the search, so the wait does not end on a message that has
    // arrived in part. The checks below compare whole lines.
    const auto bothTold = [](const QString& log) {
        return log.contains(QLatin1String("no NVIDIA sensors\n")) &&
            log.contains(QLatin1String("nothing of that file applies\n"));
    };
    QString log;
    QElapsedTimer clock;
    clock.start();
    while (!bothTold(log) && clock.elapsed() < 10000) {
        if (journal) {
            QTest::qWait(20);
            QFile file(errorFile);
            log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        } else {
            // The two messages may come in either order, so the pattern spells out both. With a 20
            // ms limit this mainly collects text; bothTold() decides when the loop ends.
            log = program.waitForLog(QStringLiteral("no NVIDIA sensors\n(.|\n)*nothing of that file applies\n|"
                                                    "nothing of that file applies\n(.|\n)*no NVIDIA sensors\n"),
                                     20);
        }
    }
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY2(bothTold(log), qPrintable(log));
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Compared as a complete line, prefix included. The prefix must be there once: a line that
    // kept Qt's own form, or got a second prefix, would not be equal.
    QVERIFY2(lines.contains(prefix + QStringLiteral("lm-sensors configuration: ") + config +
                            QStringLiteral(", line 1: a label statement before the first chip statement; nothing of "
                                           "that file applies")),
             qPrintable(log));
    const QStringList nvidia = lines.filter(QStringLiteral("no NVIDIA sensors"));
    QCOMPARE(nvidia.size(), 1);
    QVERIFY2(nvidia.first().startsWith(prefix + QStringLiteral("NVIDIA graphics: ")), qPrintable(log));
    // Every line, the program's own and the platform's, has the one form.
    const QRegularExpression form(journal ? QStringLiteral("^<[3467]>")
                                          : QStringLiteral("^tevrano: (error|warning|info|debug): "));
    for (const QString& line : lines)
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
}

void TestHeadless::unreadableSettingsAreLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("random bytes") << "random"
                                  << "is not a settings file Tevrano can read";
    QTest::newRow("UTF-16") << "utf-16"
                            << "is not a settings file Tevrano can read";
    // The refusal must come from the size, so the file begins with settings that would be valid.
    // The limit it names, 1048576, is 1 MiB.
    QTest::newRow("214 MB") << "large"
                            << "more than the 1048576 a settings file may";
    QTest::newRow("a link to /dev/zero") << "zero"
                                         << "it is a device, not a file";
    QTest::newRow("a FIFO") << "fifo"
                            << "it is a FIFO, not a file";
}

namespace {

// What must not change about a settings file. The inode tells a file that was replaced by another
// of the same contents, the mode also holds the kind of file, and the head tells bytes written in
// place. A path with nothing there keeps these defaults, with size -1, and so differs from an
// empty file.
struct FileState {
    quint64 inode = 0;
    mode_t mode = 0;
    qint64 size = -1;
    QByteArray head;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const QString& path)
{
    FileState state;
    struct stat file { };
    // lstat() looks at a link itself and not at what it leads to, so for the link to /dev/zero the
    // state is the link's own inode, mode and size. A program that replaced the link with a
    // regular file would change all of this.
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return state;
    state.inode = file.st_ino;
    state.mode = file.st_mode;
    state.size = file.st_size;
    QFile bytes(path);
    // Opened only when it is a regular file: opening a FIFO for reading would block the test, as
    // nobody writes to it. The first 4096 bytes cover the random and the UTF-16 contents whole;
    // for the large file they cover the settings at its beginning.
    if (S_ISREG(file.st_mode) && bytes.open(QIODevice::ReadOnly))
        state.head = bytes.read(4096);
    return state;
}

}

void TestHeadless::unreadableSettingsAreLeftAlone()
{
    // Started as a service starts it: the board on COM1, whose open is
    // remembered where the settings file can be read. Here it cannot: the
    // program starts, feeds the board and leaves the file exactly as it was.
    QFETCH(QString, kind);
    QFETCH(QString, said);
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.releaseSlave();
    Program program;
    program.setEnvironment(QStringLiteral("TEVRANO_COM1"), pty.slavePath());
    const QString settings = program.path("tevrano.conf");
    if (kind == QLatin1String("random")) {
        QByteArray noise(4096, Qt::Uninitialized);
        // A fixed seed gives the same bytes in every run, so a failure can be repeated.
        // fillRange() counts in 32-bit numbers, hence 4096 / 4 = 1024 of them.
        QRandomGenerator(22).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QVERIFY(writeFile(settings, noise));
    } else if (kind == QLatin1String("utf-16")) {
        // The byte order mark for little-endian UTF-16, then each ASCII character followed by a
        // zero byte. The text would be valid settings if it were stored one byte a character.
        QByteArray utf16("\xff\xfe");
        for (char c : QByteArray("[port]\nbaud=9600\n"))
            utf16 += QByteArray(1, c) + '\0';
        QVERIFY(writeFile(settings, utf16));
    } else if (kind == QLatin1String("large")) {
        QVERIFY(writeFile(settings, "[port]\nbaud=9600\n"));
        QFile large(settings);
        // 214 << 20 is 224395264 bytes. The file is lengthened without writing them, so it takes
        // hardly any disk space.
        QVERIFY(large.resize(214LL << 20));
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), settings));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    }
    // Taken before the program starts and compared twice: while it runs, after the opened port
    // would have been remembered, and once more after its end, as a save could also come on the
    // way out.
    const FileState before = stateOf(settings);

    QVERIFY(program.start({"--headless"}));
    const QString log = program.waitForLog(QStringLiteral("port: open: "));
    QVERIFY2(log.contains(QStringLiteral("tevrano: info: port: open: ") + pty.slavePath()), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("tevrano: warning: The settings file ") + settings) && log.contains(said),
             qPrintable(log));
    QVERIFY(answersTheBoard(pty));
    QCOMPARE(stateOf(settings), before);
    program.process.terminate();
    QVERIFY(program.process.waitForFinished(3000));
    QCOMPARE(program.process.exitCode(), 0);
    QCOMPARE(stateOf(settings), before);
    // The file may not be set aside under another name either; a copy beside it would not show in
    // the state of the original.
    QVERIFY(!QFile::exists(settings + QStringLiteral(".bad")));
}

void TestHeadless::oneInstanceASettingsFile()
{
    Program first;
    const QString settings = first.path("lcd.conf");
    QVERIFY(writeFile(settings, "[port]\nbaud=9600\n"));
    // The same list is used for three of the four programs. The settings file lies in the first
    // one's folder, which lasts until the function returns, so the last program can still use it
    // after the first was killed.
    const QStringList arguments{"--headless", "--config", settings, "--port", first.path("ttyLcd")};
    QVERIFY(first.start(arguments));
    first.waitForLog(QStringLiteral("port: waiting for "));

    // A second on the same file is refused, told which process holds it.
    Program second;
    QVERIFY(second.start(arguments));
    QVERIFY(second.process.waitForFinished(5000));
    // Its own code, so that a service manager or a script can tell a settings file in use from a
    // wrong command line, which ends with 2.
    QCOMPARE(second.process.exitCode(), 3);
    const QString refused = QString::fromUtf8(second.process.readAllStandardError());
    QCOMPARE(refused.count(QLatin1Char('\n')), 1);
    QVERIFY2(refused.startsWith(QStringLiteral("tevrano: The settings file %1 is in use by another Tevrano (pid %2")
                                    .arg(settings)
                                    .arg(first.process.processId())),
             qPrintable(refused));
    QVERIFY2(refused.contains(QStringLiteral("--config")), qPrintable(refused));

    // Another settings file runs beside it.
    Program other;
    const QString clock = other.path("clock.conf");
    QVERIFY(other.start({"--headless", "--config", clock, "--port", other.path("ttyClock")}));
    const QString running = other.waitForLog(QStringLiteral("port: waiting for "));
    QVERIFY2(running.contains(QStringLiteral("port: waiting for ")), qPrintable(running));

    // Killed, the holder leaves nothing that refuses the next start.
    first.process.kill();
    QVERIFY(first.process.waitForFinished(3000));
    Program next;
    QVERIFY(next.start(arguments));
    const QString log = next.waitForLog(QStringLiteral("port: waiting for "));
    QVERIFY2(log.contains(QStringLiteral("port: waiting for ")), qPrintable(log));
    QCOMPARE(next.process.state(), QProcess::Running);
    // The two that are still running. The first was killed and the second has ended by itself, so
    // neither is asked to end here.
    for (Program* program : {&other, &next}) {
        program->process.terminate();
        QVERIFY(program->process.waitForFinished(3000));
        QCOMPARE(program->process.exitCode(), 0);
    }
}

void TestHeadless::twoBoardsTwoInstancesNoPortShared()
{
    // One board on a cable, one on the network (it listens on the loopback),
    // each fed by an instance of its own with a settings file of its own.
    PtyPair cable;
    QVERIFY(cable.isValid());
    cable.releaseSlave();
    TcpBoard wifi;
    QVERIFY(wifi.listen());
    const QString network = QStringLiteral("socket://127.0.0.1:%1").arg(wifi.port());
    Program lcd;
    // Separate settings files are what lets several instances run side by side; the test before
    // this one shows that a shared one is refused. The names "lcd" and "clock" mark the instance
    // on the cable and the one on the network.
    QVERIFY(lcd.start({"--headless", "--config", lcd.path("lcd.conf"), "--port", cable.slavePath()}));
    Program clock;
    QVERIFY(clock.start({"--headless", "--config", clock.path("clock.conf"), "--port", network}));
    QVERIFY(wifi.accept(5000));
    QVERIFY2(lcd.waitForLog(QStringLiteral("port: open: ")).contains(QStringLiteral("port: open: ")),
             qPrintable(lcd.log));
    cable.write("GET_SYS_TIME\r");
    // value(0) gives an empty array when no answer comes, so the check fails without reading past
    // the list.
    QVERIFY(cable.readLines(1, 3000).value(0).startsWith("Value="));
    QVERIFY(wifi.send("GET_SYS_TIME\r"));
    QVERIFY(wifi.read(3000, "\r").startsWith("Value="));
    const QString connected = clock.waitForLog(QStringLiteral("port: board 127.0.0.1:"));
    QVERIFY2(
        connected.contains(
            QStringLiteral("tevrano: info: port: board 127.0.0.1:%1 connected on %2").arg(wifi.port()).arg(network)),
        qPrintable(connected));

    // A third instance on either port is refused, told which process has it.
    Program onTheCable;
    QVERIFY(onTheCable.start({"--headless", "--config", onTheCable.path("a.conf"), "--port", cable.slavePath()}));
    // The pid in the pattern is that of the instance on the cable. Waiting for it, and not for any
    // refusal, shows that the message names the right process.
    const QString cableHeld = onTheCable.waitForLog(QStringLiteral("pid %1").arg(lcd.process.processId()));
    QVERIFY2(cableHeld.contains(QStringLiteral("is in use by")) &&
                 cableHeld.contains(QStringLiteral("pid %1").arg(lcd.process.processId())),
             qPrintable(cableHeld));
    Program onTheNetwork;
    QVERIFY(onTheNetwork.start({"--headless", "--config", onTheNetwork.path("b.conf"), "--port", network}));
    const QString networkHeld = onTheNetwork.waitForLog(QStringLiteral("another instance uses"));
    QVERIFY2(networkHeld.contains(QStringLiteral("Cannot open %1: another instance uses %1 (pid %2")
                                      .arg(network)
                                      .arg(clock.process.processId())),
             qPrintable(networkHeld));
    // The board still has the one connection: the refused instance made none.
    QVERIFY(!wifi.accept(300));
    QVERIFY(wifi.send("GET_SYS_TIME\r"));
    QVERIFY(wifi.read(3000, "\r").startsWith("Value="));
    // waitForFinished() returns false for a process that is no longer running, so this also shows
    // that the two instances refused a port had kept running until they were told to end.
    for (Program* program : {&lcd, &clock, &onTheCable, &onTheNetwork}) {
        program->process.terminate();
        QVERIFY(program->process.waitForFinished(3000));
    }
}

void TestHeadless::withoutADisplayTheWindowNamesHeadless_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("reason");
    // The empty value means that DISPLAY is left unset, as the Program's constructor made it; the
    // second row sets it to a number with no server behind it.
    QTest::newRow("no display set") << QString() << "DISPLAY and WAYLAND_DISPLAY are not set";
    // A display number that no X server serves here.
    int number = 9000;
    // A local X server has a socket in this folder named after its display number. If X9000
    // existed, the loop would go on to 9001, and the display would be ":9001".
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString unserved = QStringLiteral(":%1").arg(number);
    QTest::newRow("a display nobody serves") << unserved << "could not connect to display " + unserved;
}

void TestHeadless::withoutADisplayTheWindowNamesHeadless()
{
    QFETCH(QString, display);
    QFETCH(QString, reason);
    Program program;
    if (!display.isEmpty())
        program.setEnvironment(QStringLiteral("DISPLAY"), display);
    QVERIFY(program.start({}));
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 1);
    const QString error = QString::fromUtf8(program.process.readAllStandardError());
    // The whole of standard error is compared, so Qt's own messages about platform plugins must
    // not appear beside this one line. The exit is a normal one with code 1, not an abort.
    QCOMPARE(error,
             QStringLiteral("tevrano: no display found (%1); tevrano --headless runs without one.\n").arg(reason));
    QVERIFY(!QFile::exists(program.path("tevrano.conf")));
}

// The main function of a test without a window: it makes a QCoreApplication, so the test itself
// runs on a machine with no display, as the program it starts does.
QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
