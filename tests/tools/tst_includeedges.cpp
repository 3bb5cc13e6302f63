/*
 * Runs an external include checker as a child process and judges its exit code and printed text.
 * Setup copies the program's folders into a temporary folder and makes sure the checker accepts
 * that copy before any row runs. Each data row then appends one include to one copied file, runs
 * the checker on the whole copy and puts the file back, so the rows share the copy but not their
 * changes. Two further tests run the checker on the source tree itself, once with the real Qt
 * headers and once with a folder that should not exist.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// The include checker, run on a copy of the program's code with one include
// added: it names the file and line of every include that breaks a rule, and
// lets the includes that keep the rules through.
class TestIncludeEdges : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots and skips them if it fails, so the rows can
    // count on a complete copy.
    void initTestCase();
    void theTreeAsItIsPasses();
    void addedInclude_data();
    void addedInclude();
    void withoutQtFolderItRefusesToJudge();

private:
    // The program's code, copied once; each row adds its include and takes it out again.
    QTemporaryDir copy_;
    // The default of -1 marks a run that gave no answer. It differs from the 0, 1 and 2 the tests
    // expect, so a checker that hangs or crashes fails them all.
    struct Verdict {
        int exitCode = -1;
        QString output;
    };
    static bool copyProgram(const QString& to);
    static Verdict check(const QString& top, const QString& qtHeaders = TEVRANO_QT_HEADERS);
    static bool appendLine(const QString& file, const QByteArray& line);
};

// Stops at the first file that can't be copied. QFile::copy never overwrites, so the target folder
// has to start out without these files.
bool TestIncludeEdges::copyProgram(const QString& to)
{
    const QDir source(TEVRANO_SOURCE_DIR);
    // "tests" is not among these folders, so the fixture header that one row includes does not
    // exist in the copy.
    const QStringList program{"base", "platform", "link", "script", "sources", "app", "dist", "tools"};
    for (const QString& folder : program) {
        QDirIterator files(source.filePath(folder), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            // The path below the source folder is kept, so link/LinkLog.cpp lands at
            // link/LinkLog.cpp under the copy. The rows name their files by that path.
            const QString copy = QDir(to).filePath(source.relativeFilePath(file));
            // QFile::copy does not create folders, so the parent is made first; mkpath also
            // succeeds when it is already there.
            if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy)) {
                return false;
            }
        }
    }
    return true;
}

TestIncludeEdges::Verdict TestIncludeEdges::check(const QString& top, const QString& qtHeaders)
{
    QProcess checker;
    // Error output joins standard output, so a test finds the text whichever stream the checker
    // writes to.
    checker.setProcessChannelMode(QProcess::MergedChannels);
    checker.start(TEVRANO_INCLUDE_CHECKER, {top, qtHeaders});
    // After a crash the exit code means nothing, so that case and a run of more than 60 seconds
    // both return the default verdict.
    if (!checker.waitForFinished(60000) || checker.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {checker.exitCode(), QString::fromUtf8(checker.readAll())};
}

bool TestIncludeEdges::appendLine(const QString& file, const QByteArray& line)
{
    QFile target(file);
    // The leading newline keeps the include off the file's last line when that line has no end of
    // its own. The 2 counts the two added newlines. The file closes on return, so the text is
    // written out before the checker starts.
    return target.open(QIODevice::Append) && target.write("\n" + line + "\n") == line.size() + 2;
}

void TestIncludeEdges::initTestCase()
{
    // A wrong header folder is caught here with a clear message instead of surfacing later as
    // puzzling failures in the widget rows.
    QVERIFY2(QFileInfo(QString(TEVRANO_QT_HEADERS) + "/QtWidgets/QMainWindow").exists(),
             "the Qt header folder holds the widgets' headers");
    QVERIFY(copy_.isValid());
    QVERIFY(copyProgram(copy_.path()));
    // The copy as it is keeps the rules, as the tree does.
    const Verdict verdict = check(copy_.path());
    QVERIFY2(verdict.exitCode == 0, qPrintable(verdict.output));
}

void TestIncludeEdges::theTreeAsItIsPasses()
{
    const Verdict verdict = check(TEVRANO_SOURCE_DIR);
    QVERIFY2(verdict.exitCode == 0, qPrintable(verdict.output));
}

void TestIncludeEdges::addedInclude_data()
{
    // The column names and types must match the QFETCH calls in addedInclude().
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("include");
    // Empty when the include keeps the rules, else a part of the rule's text.
    QTest::addColumn<QString>("broken");

    QTest::newRow("a page includes another room's engine")
        << "link/page/ComSettingsPage.cpp" << QByteArray("#include \"script/runner/ScriptRunner.h\"")
        << "shows its own room only";
    QTest::newRow("a page includes another room's page")
        << "sources/page/PlayerPage.h" << QByteArray("#include \"script/page/ScriptPage.h\"")
        << "shows its own room only";
    QTest::newRow("a page includes the window")
        << "script/page/ScriptPage.cpp" << QByteArray("#include \"app/window/MainWindow.h\"") << "knows no host";
    QTest::newRow("the headless host includes the window")
        << "app/headless/HeadlessHost.cpp" << QByteArray("#include \"app/window/MainWindow.h\"")
        << "runs without a window";
    QTest::newRow("the headless host includes a page")
        << "app/headless/HeadlessHost.h" << QByteArray("#include \"link/page/ComSettingsPage.h\"")
        << "runs without a window";
    QTest::newRow("the engine includes the headless host")
        << "app/core/Engine.cpp" << QByteArray("#include \"app/headless/HeadlessHost.h\"") << "knows no other host";
    QTest::newRow("the bus service includes the window")
        << "app/bus/BusService.cpp" << QByteArray("#include \"app/window/MainWindow.h\"") << "runs without a window";
    QTest::newRow("the engine includes the bus service")
        << "app/core/Engine.cpp" << QByteArray("#include \"app/bus/BusService.h\"") << "knows no other host";
    QTest::newRow("the window includes the headless host")
        << "app/window/MainWindow.cpp" << QByteArray("#include \"app/headless/HeadlessHost.h\"")
        << "knows no other host";
    QTest::newRow("a widget header in the charset layer")
        << "platform/charset/BoardCharset.h" << QByteArray("#include <QWidget>") << "uses widgets";
    // The same header is let through for a page in a later row, so the verdict hangs on the
    // including file too.
    QTest::newRow("the toolkit's stand-ins in the serial layer")
        << "platform/serial/SerialLine.cpp" << QByteArray("#include \"platform/ui/Dialogs.h\"") << "uses widgets";
    QTest::newRow("a main window in the link")
        << "link/SerialLink.cpp" << QByteArray("#include <QMainWindow>") << "uses widgets";
    QTest::newRow("a widget by its module path in the script")
        << "script/runner/ScriptRunner.cpp" << QByteArray("#include <QtWidgets/QLabel>") << "uses widgets";
    // QColor belongs to QtGui, not QtWidgets, yet the same rule text is expected.
    QTest::newRow("a GUI class in the sources")
        << "sources/player/PlayerBridge.h" << QByteArray("#include <QColor>") << "uses widgets";
    QTest::newRow("an indented include") << "link/LinkLog.cpp" << QByteArray("#  include <QPushButton>")
                                         << "uses widgets";
    QTest::newRow("the script includes the link")
        << "script/commands/DataCommands.cpp" << QByteArray("#include \"link/SerialLink.h\"") << "through base/ only";
    QTest::newRow("the sources include the script")
        << "sources/system/SystemValues.cpp" << QByteArray("#include \"script/runner/ScriptRunner.h\"")
        << "through base/ only";
    // From script/commands this path leads to sources/system/Ping.h, but the complaint expected is
    // about the relative form.
    QTest::newRow("a relative path around the rules")
        << "script/commands/DataCommands.cpp" << QByteArray("#include \"../../sources/system/Ping.h\"")
        << "relative path";
    QTest::newRow("base includes a layer")
        << "base/Commands.cpp" << QByteArray("#include \"platform/timer/PrecTimer.h\"") << "knows no room";
    QTest::newRow("a layer includes a room")
        << "platform/sensors/SensorQuery.cpp" << QByteArray("#include \"sources/monitor/MonitorReader.h\"")
        << "knows no room";
    QTest::newRow("the program includes a test fixture")
        << "app/core/Session.cpp" << QByteArray("#include \"tests/fixtures/link/PtyPair.h\"") << "no test";

    // From here on the rows expect a pass, which the empty QString() stands for.
    QTest::newRow("a page includes its own engine")
        << "link/page/LogViewModel.h" << QByteArray("#include \"link/LinkLog.h\"") << QString();
    QTest::newRow("a page includes the toolkit's stand-ins")
        << "sources/page/MonitorPage.cpp" << QByteArray("#include \"platform/ui/Dialogs.h\"") << QString();
    // The counterpart of the QMainWindow row: same file, but a QtCore class passes.
    QTest::newRow("an engine includes a QtCore class")
        << "link/SerialLink.cpp" << QByteArray("#include <QTimer>") << QString();
    QTest::newRow("a layer includes another layer")
        << "platform/sensors/SensorQuery.cpp" << QByteArray("#include \"platform/regional/RegionalSettings.h\"")
        << QString();
    QTest::newRow("the engine includes a room")
        << "app/core/Engine.cpp" << QByteArray("#include \"sources/system/Ping.h\"") << QString();
    QTest::newRow("the window includes a page")
        << "app/window/InfoPage.cpp" << QByteArray("#include \"link/page/LogViewModel.h\"") << QString();
    QTest::newRow("the bus service includes the engine")
        << "app/bus/BusService.cpp" << QByteArray("#include \"app/core/Engine.h\"") << QString();
}

void TestIncludeEdges::addedInclude()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, include);
    QFETCH(QString, broken);

    const QString target = QDir(copy_.path()).filePath(file);
    QVERIFY2(QFileInfo::exists(target), qPrintable(file));
    QFile original(target);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();
    const int includeLine = int(before.count('\n')) + 2;
    // The copy goes back as it was for the next row.
    const auto restore = qScopeGuard([&] {
        // The guard is set before the append and runs on every return, including those of failed
        // QVERIFYs. If writing back fails, the run aborts, since later rows would judge a changed
        // copy.
        QFile back(target);
        if (!back.open(QIODevice::WriteOnly | QIODevice::Truncate) || back.write(before) != before.size())
            qFatal("the copy of %s could not be restored", qPrintable(file));
    });
    QVERIFY(appendLine(target, include));

    const Verdict verdict = check(copy_.path());
    const QString named = QString("%1:%2: %3: ").arg(file).arg(includeLine).arg(QString::fromUtf8(include));
    if (broken.isEmpty()) {
        QVERIFY2(verdict.exitCode == 0, qPrintable(verdict.output));
        return;
    }
    // Exit code 1 means a broken rule, as against 2 for a wrong call, so a usage error can't pass
    // for a finding.
    QVERIFY2(verdict.exitCode == 1, qPrintable(verdict.output));
    const QStringList lines = verdict.output.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);  // the include, then the count
    QVERIFY2(lines.first().startsWith(named), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(broken), qPrintable(lines.first()));
}

void TestIncludeEdges::withoutQtFolderItRefusesToJudge()
{
    // Without the Qt headers it cannot tell <QMainWindow> from <QTimer>: it
    // says how to run it rather than passing.
    const Verdict verdict = check(TEVRANO_SOURCE_DIR, "/nonexistent");
    QCOMPARE(verdict.exitCode, 2);
    QVERIFY2(verdict.output.contains("usage:"), qPrintable(verdict.output));
}

// Starts without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestIncludeEdges)
#include "tst_includeedges.moc"
