// The values that other programs push and the named commands' values, as a
// board on a pseudo-terminal asks the engine for them: "GET_VAR:" and
// "GET_CMD:". A name only looks a value up; nothing the board sends is run.
#include "app/core/Engine.h"
#include "sources/commands/CommandArguments.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/notices/NoticeRecorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

CommandSetting command(const QString& name, const QString& text)
{
    CommandSetting setting;
    setting.name = name;
    setting.command = text;
    // A text that cannot be split leaves an empty argument list instead of failing here.
    setting.arguments = splitCommandArguments(text, nullptr).value_or(QStringList());
    // An hour between runs keeps a second scheduled run out of the test, so the run counts stay at
    // 1.
    setting.intervalSeconds = 3600;
    return setting;
}

// Counts line ends, so it gives one for each "echo run" of the probe. A file that cannot be opened
// counts as 0, the same as a command that never ran.
int linesIn(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

}

// Qt Test calls init and cleanup around each data row, so every row has its own engine, terminal
// and directory. The rows share the same starting point: the pushed values "outside" and "empty",
// and the commands "probe" and "broken", each of which has run once.
class TestEngineValues : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }
    void init();
    void cleanup();

    void pushedValues_data();
    void pushedValues();
    void aPushedValueExpiresForTheBoardToo();
    void commandValues_data();
    void commandValues();
    void valueRequestsWaitWhileTheScriptRuns();
    void templatesTakeThemByName();

private:
    QByteArray ask(const QByteArray& request);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<Engine> engine;
    QString marker;   // a line for each run of the probe command
    QString touched;  // made only if a shell ran what the board sent
};

void TestEngineValues::init()
{
    dir = std::make_unique<QTemporaryDir>();
    marker = dir->filePath(QStringLiteral("runs"));
    touched = dir->filePath(QStringLiteral("touched"));
    pty = std::make_unique<PtyPair>();
    // A check that fails in init makes Qt Test skip the test function, so the tests can use the
    // members without looking at them again.
    QVERIFY(pty->isValid());
    pty->mapTo(1);
    notices = std::make_unique<NoticeRecorder>();
    engine = std::make_unique<Engine>();
    engine->FormCreate();
    engine->link().BtnComOpenClick();
    QVERIFY(engine->link().portCountsOpen());

    // The setters return something that is false when the value was taken, hence the negation.
    QVERIFY(!engine->pushedValues().setValue(QStringLiteral("outside"), QStringLiteral("21 \u00b0C")));
    QVERIFY(!engine->pushedValues().setValue(QStringLiteral("empty"), QString()));
    // The quotes keep each script together as the one argument after "sh -c". A run of the probe
    // adds a line to the marker file and prints 17; the other command ends with status 4 and
    // prints nothing.
    engine->namedCommands().setCommands(
        {command(QStringLiteral("probe"), QStringLiteral("sh -c 'echo run >> %1; echo 17'").arg(marker)),
         command(QStringLiteral("broken"), QStringLiteral("sh -c 'exit 4'"))});
    // Setting the commands starts their first runs, which end later. Without this wait a test
    // could ask for the probe before 17 is there, or count its runs too early.
    QTRY_COMPARE(engine->namedCommands().status(u"probe")->runs, 1);
    QTRY_COMPARE(engine->namedCommands().status(u"broken")->runs, 1);
}

void TestEngineValues::cleanup()
{
    // The engine goes first because it uses the terminal, and the directory last because the probe
    // writes into it.
    engine.reset();
    notices.reset();
    pty.reset();
    dir.reset();
}

// Sends one request and takes the next line as its answer, so no other line may be on its way.
// After 3 seconds of silence it returns an empty array, which differs from "Value=", the answer
// for an empty value.
QByteArray TestEngineValues::ask(const QByteArray& request)
{
    pty->write(request + '\r');
    return pty->readLines(1, 3000).value(0);
}

void TestEngineValues::pushedValues_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // The degree sign is the single byte B0 here, not the two bytes of UTF-8. The literal is split
    // because a hex escape takes in every hex digit that follows, so the "C" would become part of
    // it.
    QTest::newRow("a value, in the display's set") << QByteArray("GET_VAR:outside")
                                                   << QByteArray("Value=21 \xB0"
                                                                 "C");
    QTest::newRow("an empty value") << QByteArray("GET_VAR:empty") << QByteArray("Value=");
    QTest::newRow("a name not set") << QByteArray("GET_VAR:inside") << QByteArray("Value=?");
    QTest::newRow("names are matched with case") << QByteArray("GET_VAR:Outside") << QByteArray("Value=?");
    QTest::newRow("a trailing blank is part of the name") << QByteArray("GET_VAR:outside ") << QByteArray("Value=?");
    // A name that breaks the rules is answered like one that is not set. NACK is for a request
    // that is itself not recognised, as in the two rows below, with no name or in lower case.
    QTest::newRow("a name that cannot be one") << QByteArray("GET_VAR:a;b") << QByteArray("Value=?");
    QTest::newRow("no name") << QByteArray("GET_VAR:") << QByteArray("NACK");
    QTest::newRow("lower case") << QByteArray("get_var:outside") << QByteArray("NACK");
}

void TestEngineValues::pushedValues()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QCOMPARE(ask(request), answer);
    QCOMPARE(notices->count(), 0);
}

void TestEngineValues::aPushedValueExpiresForTheBoardToo()
{
    QVERIFY(!engine->pushedValues().setValueFor(QStringLiteral("build"), QStringLiteral("green"), 1));
    QCOMPARE(ask("GET_VAR:build"), QByteArray("Value=green"));
    // Polls the store itself until the value has lapsed, so that the board needs to ask only once
    // afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(engine->pushedValues().value(u"build"), QByteArray("?"), 3000);
    QCOMPARE(ask("GET_VAR:build"), QByteArray("Value=?"));
    QVERIFY(!engine->pushedValues().clearValue(QStringLiteral("outside")));
    QCOMPARE(ask("GET_VAR:outside"), QByteArray("Value=?"));
}

void TestEngineValues::commandValues_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("a configured command") << QByteArray("GET_CMD:probe") << QByteArray("Value=17");
    QTest::newRow("a command that failed") << QByteArray("GET_CMD:broken") << QByteArray("Value=?");
    QTest::newRow("a name not configured") << QByteArray("GET_CMD:uptime") << QByteArray("Value=?");
    QTest::newRow("a program's path") << QByteArray("GET_CMD:/bin/touch") << QByteArray("Value=?");
    // All the text after the colon is one name. "probe;touch x" is therefore not "probe", and the
    // answer is "?" and not 17.
    QTest::newRow("shell: a second command") << QByteArray("GET_CMD:probe;touch x") << QByteArray("Value=?");
    QTest::newRow("shell: a substitution") << QByteArray("GET_CMD:$(touch x)") << QByteArray("Value=?");
    QTest::newRow("shell: backquotes") << QByteArray("GET_CMD:`touch x`") << QByteArray("Value=?");
    QTest::newRow("shell: and") << QByteArray("GET_CMD:probe && touch x") << QByteArray("Value=?");
    QTest::newRow("shell: a pipe") << QByteArray("GET_CMD:probe|sh") << QByteArray("Value=?");
    QTest::newRow("no name") << QByteArray("GET_CMD:") << QByteArray("NACK");
}

void TestEngineValues::commandValues()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    // The shell rows name the test's own file, so that a shell would leave it behind.
    QByteArray line = request;
    // "GET_CMD:$(touch x)" becomes "GET_CMD:$(touch <path>)" with the path of the touched file;
    // rows without "touch x" are sent as they stand.
    line.replace("touch x", "touch " + QFile::encodeName(touched));
    QCOMPARE(ask(line), answer);
    // The answer is the last run's value: the request starts no run, and
    // nothing of it ever reached a shell.
    QTest::qWait(200);
    // The one line is from the run that init waited for. The file shows what really ran, and the
    // counter below shows what the engine believes it ran.
    QCOMPARE(linesIn(marker), 1);
    QCOMPARE(engine->namedCommands().status(u"probe")->runs, 1);
    QVERIFY(!QFile::exists(touched));
    QCOMPARE(notices->count(), 0);
}

void TestEngineValues::valueRequestsWaitWhileTheScriptRuns()
{
    // Keeps the script running without sending a line that ask would take for the answer.
    engine->script().setScriptText(QStringLiteral("DELAY=100\n"));
    engine->script().BtnStartClick();
    QVERIFY(engine->script().running());
    QCOMPARE(ask("GET_VAR:outside"), QByteArray("NACK"));
    QCOMPARE(ask("GET_CMD:probe"), QByteArray("NACK"));
    engine->script().BtnStopClick();
    // The same request is answered once the script has stopped, so the refusal came from the
    // script and not from the name.
    QCOMPARE(ask("GET_VAR:outside"),
             QByteArray("Value=21 \xB0"
                        "C"));
}

// "21 °C" has five characters, so ">7" puts two blanks before it, and "03d" turns 17 into 017. The
// unset name and the shell text both give "?", and the rest of the line is still filled in.
void TestEngineValues::templatesTakeThemByName()
{
    // A line of the board's layout, and a script's FORMAT= line, with the
    // same values by name; a name only looks a value up.
    QCOMPARE(ask("GET_FORMAT:${VAR:outside|>7}/${CMD:probe|03d}/${VAR:inside}/${CMD:$(touch x)}"),
             QByteArray("Value=  21 \xB0"
                        "C/017/?/?"));
    engine->script().setScriptText(QStringLiteral("FORMAT={\"t\":${VAR:outside|json},\"n\":${CMD:probe|json}}\n"));
    engine->script().BtnStartClick();
    QCOMPARE(pty->readLines(1, 3000).value(0), QByteArray("{\"t\":\"21 \\u00b0C\",\"n\":17}"));
    engine->script().BtnStopClick();
    QVERIFY(!QFile::exists(touched));
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("x"))));
    QCOMPARE(notices->count(), 0);
}

QTEST_GUILESS_MAIN(TestEngineValues)
#include "tst_enginevalues.moc"
