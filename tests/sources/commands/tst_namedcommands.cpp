// Named commands run as real processes: the value a command prints, one that
// fails, one that hangs, one that floods, one that cannot start, and the
// event loop that goes on meanwhile. The application object times every
// event it delivers, so that a test sees the longest the loop was held: the
// time the handler ran or waited, without the time the thread stood ready on
// a run queue while other programs had the processors (other tests, builds).
#include "platform/charset/BoardCharset.h"
#include "sources/commands/CommandArguments.h"
#include "sources/commands/NamedCommands.h"
#include "tests/fixtures/base/TimedApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

// The charset column of a data table below is stored by its meta type, so QTest::addColumn and
// QFETCH need the type declared here, at global scope and outside the unnamed namespace.
Q_DECLARE_METATYPE(DisplayCharset)

namespace {

// No event waits for a command: the shortest wait on one here is its grace
// after SIGTERM (500 ms) or its 1 s timeout. What an event does take (the
// fork of a start, a read) is the machine's, several times longer on a busy
// one or under the sanitizers, and is reported here; bench_namedcommands
// gives it against its 10 ms target.
constexpr qint64 MaxHoldNs = 250'000'000;

// Whether the event loop turns while a command runs: a request that comes
// meanwhile is served before the command has ended.
class ServedWhileRunning : public QObject {
public:
    // Keeps a reference to the commands and asks them by name. It may be built before
    // setCommands() has made the name known, as the tests do, so that the first moments of the run
    // are watched too.
    ServedWhileRunning(const NamedCommands& commands, const QString& name) : commands_(commands), name_(name)
    {
        connect(&ask_, &QTimer::timeout, this, [this] {
            // Empty as long as the name is not configured. Such a tick counts for nothing, as does
            // one that comes after the run has ended.
            const std::optional<NamedCommands::Status> status = commands_.status(name_);
            if (status && status->running)
                ++served;
        });
        // At 5 ms a command that hangs for 1 s leaves room for about 200 ticks. The tests ask for
        // 10, which a slow machine still reaches but a blocked loop does not.
        ask_.start(5);
    }
    int served = 0;

private:
    // The commands must outlive the probe. The tests declare them first, so the probe and its
    // timer are destroyed before them.
    const NamedCommands& commands_;
    QString name_;
    QTimer ask_;
};

// Turns nanoseconds into milliseconds with one decimal: 12'345'678 ns reads "12.3 ms".
QString heldText()
{
    return QStringLiteral("the event loop was held %1 ms at most")
        .arg(double(TimedApplication::longestHoldNs()) / 1e6, 0, 'f', 1);
}

// Builds a setting as the tests need it. The default interval of an hour leaves one run within a
// test's lifetime; a test that wants a second run passes 1.
CommandSetting command(const QString& name, const QString& text, int timeout = 5, int interval = 3600)
{
    CommandSetting setting;
    setting.name = name;
    setting.command = text;
    // The program and its arguments travel as separate words, split here. A text that cannot be
    // split gives an empty list instead of an error at this place.
    setting.arguments = splitCommandArguments(text, nullptr).value_or(QStringList());
    setting.intervalSeconds = interval;
    setting.timeoutSeconds = timeout;
    return setting;
}

// Runs the events until the command's run count reaches `runs`.
bool waitForRuns(const NamedCommands& commands, const QString& name, qint64 runs, int waitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        const std::optional<NamedCommands::Status> status = commands.status(name);
        // The count alone is not enough: with a short interval the next run may already be under
        // way, and the caller wants to look at a command at rest.
        if (status && status->runs >= runs && !status->running)
            return true;
        // qWait() runs the event loop. A plain sleep would hold back the events that start the
        // command, read its output and end it, and the count would stay where it is.
        QTest::qWait(5);
    }
    // The caller wraps this in QVERIFY, so a command that does not come to an end in time fails
    // the test instead of blocking it.
    return false;
}

// Signal 0 delivers nothing and just checks the target. A process that has ended but has not yet
// been reaped by its parent still counts as existing, so a test has to poll for the end rather
// than look once.
bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

// The process id a command wrote to a file, 0 until it is there.
pid_t pidIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The shell creates the file before echo writes into it. An empty file converts to 0 like a
    // missing one, and the caller's QTRY_VERIFY reads again.
    return pid_t(file.readAll().trimmed().toLongLong());
}

}

// The commands are real programs such as sh, printf, sleep and yes, which must be found on the
// machine. Where a slot has a partner ending in _data, Qt Test runs it once for each row of that
// table, with a new NamedCommands each time.
class TestNamedCommands : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and each data row, so a hold measured in one row does
    // not weigh on the next.
    void init() { TimedApplication::resetLongestHold(); }
    void theFirstLineIsTheValue_data();
    void theFirstLineIsTheValue();
    void theBoardGetsTheValueInItsCharacterSet_data();
    void theBoardGetsTheValueInItsCharacterSet();
    void noShellSeesTheWords();
    void aFailingCommandGivesNoValueAndOneLogLine();
    void aProgramThatCannotStart();
    void aHangingCommandIsEndedAtItsTimeout();
    void whatAHangingCommandPrintedFirstCounts();
    void aCommandDeafToTermIsKilled();
    void aFloodIsCutAndEnded_data();
    void aFloodIsCutAndEnded();
    void itRunsAgainOnItsInterval();
    void newSettingsEndWhatIsGoneAndKeepTheRest();
    void unconfiguredNamesHaveNoValue();
};

// The value is compared as the bytes that value() hands out, where "?" stands for no value. An
// empty outcome means that the run ended without anything to report.
void TestNamedCommands::theFirstLineIsTheValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("outcome");

    // The doubled backslashes leave \n for the printf program itself to turn into line ends. The
    // output is "21.5", "22", and the second line is dropped.
    QTest::newRow("two lines") << QStringLiteral("printf '21.5\\n22\\n'") << QByteArray("21.5") << QString();
    QTest::newRow("no line end") << QStringLiteral("printf abc") << QByteArray("abc") << QString();
    QTest::newRow("a CR LF line end") << QStringLiteral("printf 'x\\r\\ny'") << QByteArray("x") << QString();
    // The CR here stands in the middle of a line and is dropped like the escape character, without
    // ending the line: a, tab, b, ESC, c, CR, d becomes "a bcd".
    QTest::newRow("a tab is a blank, other control characters go")
        << QStringLiteral("printf 'a\\tb\\033c\\rd\\n'") << QByteArray("a bcd") << QString();
    // An empty value differs from "?": the command did print a line, and there was nothing on it.
    QTest::newRow("an empty first line is an empty value")
        << QStringLiteral("printf '\\nsecond\\n'") << QByteArray() << QString();
    // The width pads the 7 with zeros to 500 digits, 499 zeros and the 7. This is the longest
    // output taken whole; the row of 501 bytes in the flood test is one byte beyond it.
    QTest::newRow("exactly 500 bytes") << QStringLiteral("printf %0500d 7") << QByteArray(499, '0') + '7' << QString();
    QTest::newRow("nothing printed") << QStringLiteral("true") << QByteArray("?") << QStringLiteral("printed nothing");
}

// The outcome is read through status() without a check for an empty optional. That holds because
// waitForRuns() returned true, which it does just for a name that has a status.
void TestNamedCommands::theFirstLineIsTheValue()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, value);
    QFETCH(QString, outcome);
    NamedCommands commands;
    commands.setCommands({command(QStringLiteral("v"), text)});
    QVERIFY(waitForRuns(commands, QStringLiteral("v"), 1));
    QCOMPARE(commands.value(u"v"), value);
    QCOMPARE(commands.status(u"v")->outcome, outcome);
    qInfo("%s", qPrintable(heldText()));
    QVERIFY2(TimedApplication::longestHoldNs() < MaxHoldNs, qPrintable(heldText()));
}

// The same word in two encodings: ä is the single byte E4 in Windows-1252 and the pair C3 A4 in
// UTF-8. The r that follows is no hex digit, so it ends the escape in the literal.
void TestNamedCommands::theBoardGetsTheValueInItsCharacterSet_data()
{
    QTest::addColumn<DisplayCharset>("charset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("windows-1252") << DisplayCharset(DisplayCharset::Windows1252) << QByteArray("w\xE4rmer");
    QTest::newRow("utf-8") << DisplayCharset(DisplayCharset::Utf8) << QByteArray("w\xC3\xA4rmer");
}

void TestNamedCommands::theBoardGetsTheValueInItsCharacterSet()
{
    QFETCH(DisplayCharset, charset);
    QFETCH(QByteArray, bytes);
    // Declared ahead of the commands, so the character set is still in force when they are
    // destroyed.
    const ScopedBoardCharset scoped(charset);
    NamedCommands commands;
    commands.setCommands({command(QStringLiteral("w"), QStringLiteral("echo wärmer"))});
    QVERIFY(waitForRuns(commands, QStringLiteral("w"), 1));
    QCOMPARE(commands.value(u"w"), bytes);
    // The status keeps the text itself, the same in both rows. The character set matters to
    // value() alone.
    QCOMPARE(commands.status(u"w")->value, QStringLiteral("wärmer"));
}

// The words reach echo as they were split. It joins them with single blanks, so the text behind
// "echo " comes back unchanged, even where "$(touch" and the path after it were two words. The one
// arg() call fills both places marked %1.
void TestNamedCommands::noShellSeesTheWords()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    NamedCommands commands;
    // Through a shell, the substitution would create the file and $HOME
    // would be a folder.
    commands.setCommands(
        {command(QStringLiteral("literal"), QStringLiteral("echo $HOME $(touch %1) `touch %1` *").arg(marker))});
    QVERIFY(waitForRuns(commands, QStringLiteral("literal"), 1));
    QCOMPARE(commands.value(u"literal"), QStringLiteral("$HOME $(touch %1) `touch %1` *").arg(marker).toUtf8());
    QVERIFY(!QFile::exists(marker));
}

// The 12 on standard output does not become the value, because the exit status is not 0. The
// outcome joins that status with the line from standard error. The interval of 1 s brings the
// second run that the last part needs.
void TestNamedCommands::aFailingCommandGivesNoValueAndOneLogLine()
{
    NamedCommands commands;
    // Connected before setCommands(), so a line logged while the settings are taken over is
    // counted as well.
    QSignalSpy log(&commands, &NamedCommands::logLine);
    commands.setCommands(
        {command(QStringLiteral("mail"), QStringLiteral("sh -c 'echo 12; echo no mailbox >&2; exit 3'"), 5, 1)});
    QVERIFY(waitForRuns(commands, QStringLiteral("mail"), 1));
    QCOMPARE(commands.value(u"mail"), QByteArray("?"));
    QCOMPARE(commands.status(u"mail")->outcome, QStringLiteral("exit status 3: no mailbox"));
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.first().first().toString(), QStringLiteral("the command \"mail\": exit status 3: no mailbox"));
    // The same failure on the next run is not told again.
    QVERIFY(waitForRuns(commands, QStringLiteral("mail"), 2));
    QCOMPARE(log.count(), 1);
    QCOMPARE(commands.value(u"mail"), QByteArray("?"));
}

// A start that fails still counts as a run, or waitForRuns() would not see the count reach 1. The
// rest of the outcome after "cannot start: " is not compared; the test prints the whole text if
// the beginning is wrong.
void TestNamedCommands::aProgramThatCannotStart()
{
    NamedCommands commands;
    QSignalSpy log(&commands, &NamedCommands::logLine);
    commands.setCommands({command(QStringLiteral("gone"), QStringLiteral("/nonexistent/tevrano-test-tool --x"))});
    QVERIFY(waitForRuns(commands, QStringLiteral("gone"), 1));
    QCOMPARE(commands.value(u"gone"), QByteArray("?"));
    const QString outcome = commands.status(u"gone")->outcome;
    QVERIFY2(outcome.startsWith(QStringLiteral("cannot start: ")), qPrintable(outcome));
    QCOMPARE(log.count(), 1);
}

// The shell starts a sleep in the background, writes that child's process id to the file and waits
// for it. The sleep would last 60 s, far longer than any wait in the test, so its disappearance
// shows that it was ended from outside.
void TestNamedCommands::aHangingCommandIsEndedAtItsTimeout()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("sleep.pid"));
    NamedCommands commands;
    QSignalSpy log(&commands, &NamedCommands::logLine);
    QElapsedTimer clock;
    clock.start();
    // The sleep is the shell's child: ending the command ends it too.
    const ServedWhileRunning probe(commands, QStringLiteral("hang"));
    commands.setCommands(
        {command(QStringLiteral("hang"), QStringLiteral("sh -c 'sleep 60 & echo $! > %1; wait'").arg(pidFile), 1)});
    // Polls while the events run, because the command cannot start and write its file before the
    // loop turns. The check that the sleep exists has to come before the 1 s timeout strikes.
    QTRY_VERIFY(pidIn(pidFile) > 0);
    const pid_t sleeper = pidIn(pidFile);
    QVERIFY(processExists(sleeper));
    QVERIFY(waitForRuns(commands, QStringLiteral("hang"), 1, 5000));
    // The clock was started ahead of setCommands(), so the measured time covers the whole timeout.
    // Less than 1000 ms would mean that the command was ended early.
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(commands.value(u"hang"), QByteArray("?"));
    QCOMPARE(commands.status(u"hang")->outcome, QStringLiteral("did not finish within 1 s: ended, no value"));
    // A second of hanging, with requests every 5 ms: they were served.
    QVERIFY2(probe.served >= 10, qPrintable(QString::number(probe.served)));
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.first().first().toString(),
             QStringLiteral("the command \"hang\": did not finish within 1 s: ended, no value"));
    // The sleep is a grandchild of the test. Once its shell is gone, another process has to reap
    // it, and until then it still looks alive; hence the wait of up to 3 s.
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(sleeper), 3000);
    qInfo("%s", qPrintable(heldText()));
    QVERIFY2(TimedApplication::longestHoldNs() < MaxHoldNs, qPrintable(heldText()));
}

void TestNamedCommands::whatAHangingCommandPrintedFirstCounts()
{
    NamedCommands commands;
    commands.setCommands({command(QStringLiteral("slow"), QStringLiteral("sh -c 'echo 42; exec sleep 60'"), 1)});
    QVERIFY(waitForRuns(commands, QStringLiteral("slow"), 1, 5000));
    QCOMPARE(commands.value(u"slow"), QByteArray("42"));
    QCOMPARE(commands.status(u"slow")->outcome,
             QStringLiteral("did not finish within 1 s: ended, its value is its first line"));
}

// The empty trap makes the shell ignore SIGTERM, and an ignored signal stays ignored across fork
// and exec. Both processes therefore outlast the polite request, and it takes SIGKILL to remove
// them.
void TestNamedCommands::aCommandDeafToTermIsKilled()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("deaf.pid"));
    NamedCommands commands;
    // An ignored SIGTERM is ignored by the sleep it starts as well.
    const ServedWhileRunning probe(commands, QStringLiteral("deaf"));
    commands.setCommands(
        {command(QStringLiteral("deaf"),
                 QStringLiteral("sh -c 'trap \"\" TERM; sleep 60 & echo $! > %1; wait'").arg(pidFile), 1)});
    QTRY_VERIFY(pidIn(pidFile) > 0);
    const pid_t sleeper = pidIn(pidFile);
    // The run takes its 1 s timeout and then the 500 ms of grace, about 1.5 s, well inside the 5 s
    // allowed here.
    QVERIFY(waitForRuns(commands, QStringLiteral("deaf"), 1, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(sleeper), 3000);
    QCOMPARE(commands.value(u"deaf"), QByteArray("?"));
    // Its timeout and the grace it ignored: requests were served meanwhile.
    QVERIFY2(probe.served >= 10, qPrintable(QString::number(probe.served)));
    qInfo("%s", qPrintable(heldText()));
    QVERIFY2(TimedApplication::longestHoldNs() < MaxHoldNs, qPrintable(heldText()));
}

// Three ways past the limit of 500 bytes. With yes the first line "73" is complete long before it.
// The endless line is cut at 500 bytes, which are 50 times the ten digits. The last row is 500
// zeros and a 1, and the 1 is cut off.
void TestNamedCommands::aFloodIsCutAndEnded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("lines without end") << QStringLiteral("yes 73") << QByteArray("73");
    QTest::newRow("one endless line") << QStringLiteral("sh -c 'while :; do printf 0123456789; done'")
                                      << QByteArray("0123456789").repeated(50);
    QTest::newRow("501 bytes") << QStringLiteral("printf %0501d 1") << QByteArray(500, '0');
}

// The commands have a timeout of 5 s, so the outcome also shows that the amount printed ended them
// and not the time. A run cut like this keeps a value and still writes one log line.
void TestNamedCommands::aFloodIsCutAndEnded()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, value);
    NamedCommands commands;
    QSignalSpy log(&commands, &NamedCommands::logLine);
    commands.setCommands({command(QStringLiteral("flood"), text)});
    QVERIFY(waitForRuns(commands, QStringLiteral("flood"), 1, 5000));
    QCOMPARE(commands.value(u"flood"), value);
    QCOMPARE(commands.status(u"flood")->outcome,
             QStringLiteral("printed more than 500 bytes: ended, its value is its first line"));
    QCOMPARE(log.count(), 1);
    qInfo("%s", qPrintable(heldText()));
    QVERIFY2(TimedApplication::longestHoldNs() < MaxHoldNs, qPrintable(heldText()));
}

// Each run adds a line to a file and prints the number of lines, so the value itself tells how
// often the command ran: "1" after the first run and "2" after the second. Runs that succeed leave
// the log empty.
void TestNamedCommands::itRunsAgainOnItsInterval()
{
    QTemporaryDir dir;
    const QString counter = dir.filePath(QStringLiteral("runs"));
    NamedCommands commands;
    QSignalSpy log(&commands, &NamedCommands::logLine);
    commands.setCommands(
        {command(QStringLiteral("count"), QStringLiteral("sh -c 'echo x >> %1; wc -l < %1'").arg(counter), 5, 1)});
    QVERIFY(waitForRuns(commands, QStringLiteral("count"), 1));
    QCOMPARE(commands.value(u"count"), QByteArray("1"));
    QVERIFY(waitForRuns(commands, QStringLiteral("count"), 2));
    QCOMPARE(commands.value(u"count"), QByteArray("2"));
    QCOMPARE(log.count(), 0);
}

// The long command writes the shell's own process id, and exec keeps that id for the sleep. With
// 60 s for its timeout, the removal from the settings is what ends it here.
void TestNamedCommands::newSettingsEndWhatIsGoneAndKeepTheRest()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("long.pid"));
    NamedCommands commands;
    QSignalSpy listed(&commands, &NamedCommands::commandsChanged);
    // The same setting is handed over three times, so that the command counts as unchanged between
    // the calls.
    const CommandSetting kept = command(QStringLiteral("kept"), QStringLiteral("echo 1"));
    commands.setCommands(
        {command(QStringLiteral("long"), QStringLiteral("sh -c 'echo $$ > %1; exec sleep 60'").arg(pidFile), 60),
         kept});
    // No events have run since the call, so the signal is sent before setCommands() returns.
    QCOMPARE(listed.count(), 1);
    QVERIFY(waitForRuns(commands, QStringLiteral("kept"), 1));
    QTRY_VERIFY(pidIn(pidFile) > 0);
    const pid_t longRunning = pidIn(pidFile);
    QVERIFY(processExists(longRunning));

    commands.setCommands({kept});
    QCOMPARE(listed.count(), 2);
    QCOMPARE(commands.commands().size(), 1);
    // The name is forgotten at once, before its process has gone; that end is awaited two lines
    // below.
    QCOMPARE(commands.status(u"long"), std::nullopt);
    QCOMPARE(commands.value(u"long"), QByteArray("?"));
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(longRunning), 3000);
    // Unchanged, it keeps its value and its count of runs.
    QCOMPARE(commands.status(u"kept")->runs, 1);
    QCOMPARE(commands.value(u"kept"), QByteArray("1"));
    // A list equal to the current one sends no signal, and the count stays at 2.
    commands.setCommands({kept});
    QCOMPARE(listed.count(), 2);

    // Changed, it starts afresh.
    commands.setCommands({command(QStringLiteral("kept"), QStringLiteral("echo 2"))});
    QCOMPARE(listed.count(), 3);
    // The count is back at 0, so the wait for run 1 below cannot be met by the run of the old
    // "echo 1".
    QCOMPARE(commands.status(u"kept")->runs, 0);
    QVERIFY(waitForRuns(commands, QStringLiteral("kept"), 1));
    QCOMPARE(commands.value(u"kept"), QByteArray("2"));
}

// Names are compared with their case: "A" does not find "a". The unknown and the empty name also
// give "?", while status() tells an unknown name by an empty optional.
void TestNamedCommands::unconfiguredNamesHaveNoValue()
{
    NamedCommands commands;
    commands.setCommands({command(QStringLiteral("a"), QStringLiteral("echo 1"))});
    QVERIFY(waitForRuns(commands, QStringLiteral("a"), 1));
    QCOMPARE(commands.value(u"b"), QByteArray("?"));
    QCOMPARE(commands.value(u"A"), QByteArray("?"));
    QCOMPARE(commands.value(u""), QByteArray("?"));
    QCOMPARE(commands.status(u"b"), std::nullopt);
}

// Written out instead of using a Qt Test main macro, because the application object has to be the
// one that times the events; longestHoldNs() reads what it measured.
int main(int argc, char* argv[])
{
    TimedApplication application(argc, argv);
    TestNamedCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_namedcommands.moc"
