/*
 * Runs the real compiler's preprocessor on one include per data row and compares the outcome with
 * what the row expects. Each row names a library, an include and whether it should resolve; the
 * library name leads to a text file of folders, which become the -I options. A row that should
 * resolve needs only a clean exit. A row that should not must fail with the missing-file message
 * for that very header, and the header must then turn up under the paths of the program or of the
 * window's module.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Each library sees the headers of what it links and nothing else: an include
// that breaks the rooms' rules does not even compile. The compiler
// preprocesses one include with a library's own include paths, as the build
// gives them (build/tests/tools/include-paths/<library>.txt).
class TestIncludePaths : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with include() by the _data suffix and runs it first; include() is
    // then called once per row.
    void include_data();
    void include();

private:
    // found is also false when the compiler did not start or finish, and errors then holds a
    // message of our own instead of the compiler's. include() tells these cases apart by the text,
    // so a missing compiler cannot pass for a hidden header.
    struct Result {
        bool found = false;
        QString errors;
    };
    static QStringList includePaths(const QString& library);
    static Result preprocess(const QString& library, const QByteArray& include);
};

QStringList TestIncludePaths::includePaths(const QString& library)
{
    QFile list(QDir(TEVRANO_INCLUDE_PATHS).filePath(library + ".txt"));
    // A missing list and an empty one give the same result, an empty list, which include() turns
    // into a failure of the row.
    if (!list.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The text "a\nb\n" gives two paths. Without SkipEmptyParts the last newline would add an
    // empty third one, and a bare -I takes the next argument as its folder.
    return QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
}

TestIncludePaths::Result TestIncludePaths::preprocess(const QString& library, const QByteArray& include)
{
    // -E stops after preprocessing, so nothing is compiled or linked, and the expanded text is
    // thrown away: only the exit code and the error stream count.
    QStringList arguments{"-std=c++20", "-fPIC", "-E", "-o", "/dev/null"};
    for (const QString& path : includePaths(library)) {
        arguments << "-I" + path;
    }
    // The source comes from standard input, which has no file suffix to tell the language, so -x
    // has to name it before the dash.
    arguments << "-x"
              << "c++"
              << "-";
    // From an empty folder: a quoted include is looked for beside the file
    // that includes it first, here the folder the compiler runs in.
    QTemporaryDir empty;
    // Declared after the folder, so it is destroyed first: a compiler still running after a
    // timeout is killed before its working directory is removed.
    QProcess compiler;
    compiler.setWorkingDirectory(empty.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");  // the compiler's messages as the test reads them
    compiler.setProcessEnvironment(environment);
    compiler.start(TEVRANO_CXX, arguments);
    if (!compiler.waitForStarted()) {
        return {false, "the compiler did not start"};
    }
    compiler.write("#include " + include + "\n");
    // Ends the compiler's input. With the channel left open it would wait for more source until
    // the timeout below.
    compiler.closeWriteChannel();
    if (!compiler.waitForFinished(60000)) {
        return {false, "the compiler did not finish"};
    }
    // Both halves are needed: the exit code means something only after a normal exit, not after a
    // crash.
    const bool found = compiler.exitStatus() == QProcess::NormalExit && compiler.exitCode() == 0;
    return {found, QString::fromUtf8(compiler.readAllStandardError())};
}

void TestIncludePaths::include_data()
{
    // The values of each row must follow in this order and with these types. The include is
    // wrapped in QByteArray because a bare literal is stored as a QString, and its quotes or angle
    // brackets belong to the value, as it is written straight after #include.
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("include");
    QTest::addColumn<bool>("visible");

    QTest::newRow("the COM page sees its link") << "tevrano_link_page" << QByteArray("\"link/SerialLink.h\"") << true;
    QTest::newRow("the COM page sees the lamps")
        << "tevrano_link_page" << QByteArray("\"platform/ui/LedCheck.h\"") << true;
    QTest::newRow("the COM page cannot see the script runner")
        << "tevrano_link_page" << QByteArray("\"script/runner/ScriptRunner.h\"") << false;
    QTest::newRow("the COM page cannot see the monitor")
        << "tevrano_link_page" << QByteArray("\"sources/monitor/MonitorReader.h\"") << false;
    QTest::newRow("the COM page cannot see the engine")
        << "tevrano_link_page" << QByteArray("\"app/core/Engine.h\"") << false;

    QTest::newRow("the headless host sees the engine")
        << "tevrano_headless" << QByteArray("\"app/core/Engine.h\"") << true;
    QTest::newRow("the headless host cannot see the window")
        << "tevrano_headless" << QByteArray("\"app/window/MainWindow.h\"") << false;
    QTest::newRow("the headless host cannot see a page")
        << "tevrano_headless" << QByteArray("\"link/page/ComSettingsPage.h\"") << false;
    QTest::newRow("the headless host cannot see widgets") << "tevrano_headless" << QByteArray("<QWidget>") << false;

    // The program's own paths lack the window, so for these rows it is the window's module that
    // has to prove the header exists.
    QTest::newRow("the program cannot see the window")
        << "tevrano" << QByteArray("\"app/window/MainWindow.h\"") << false;
    QTest::newRow("the program cannot see widgets") << "tevrano" << QByteArray("<QWidget>") << false;
    QTest::newRow("the window's module sees the window")
        << "tevrano_window_module" << QByteArray("\"app/window/MainWindow.h\"") << true;

    QTest::newRow("the engine cannot see the headless host")
        << "tevrano_core" << QByteArray("\"app/headless/HeadlessHost.h\"") << false;
    QTest::newRow("the engine cannot see the message boxes")
        << "tevrano_core" << QByteArray("\"platform/ui/Dialogs.h\"") << false;

    QTest::newRow("the charset layer sees base")
        << "tevrano_platform_charset" << QByteArray("\"base/Failure.h\"") << true;
    QTest::newRow("the charset layer cannot see widgets")
        << "tevrano_platform_charset" << QByteArray("<QWidget>") << false;
    QTest::newRow("the charset layer cannot see the lamps")
        << "tevrano_platform_charset" << QByteArray("\"platform/ui/LedCheck.h\"") << false;

    // This row and the next check one border from both sides: the link may look down at its serial
    // layer, the serial layer may not look up.
    QTest::newRow("the link sees its serial layer")
        << "tevrano_link" << QByteArray("\"platform/serial/SerialLine.h\"") << true;
    QTest::newRow("the serial layer cannot see the link's port")
        << "tevrano_platform_serial" << QByteArray("\"link/ComPortN.h\"") << false;
    QTest::newRow("the link cannot see a main window") << "tevrano_link" << QByteArray("<QMainWindow>") << false;
    QTest::newRow("the link cannot see its page")
        << "tevrano_link" << QByteArray("\"link/page/ComSettingsPage.h\"") << false;
    QTest::newRow("the link cannot see the script")
        << "tevrano_link" << QByteArray("\"script/runner/ScriptRunner.h\"") << false;

    QTest::newRow("the script sees the value sources")
        << "tevrano_script" << QByteArray("\"base/ValueSources.h\"") << true;
    QTest::newRow("the script cannot see the link") << "tevrano_script" << QByteArray("\"link/SerialLink.h\"") << false;
    QTest::newRow("the script cannot see the system values")
        << "tevrano_script" << QByteArray("\"sources/system/SystemValues.h\"") << false;

    QTest::newRow("the sources cannot see the script")
        << "tevrano_sources" << QByteArray("\"script/commands/DataCommands.h\"") << false;
    QTest::newRow("a layer cannot see a room")
        << "tevrano_platform_serial" << QByteArray("\"link/SerialLink.h\"") << false;
    QTest::newRow("base cannot see a layer") << "tevrano_base" << QByteArray("\"platform/timer/PrecTimer.h\"") << false;
}

void TestIncludePaths::include()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, include);
    QFETCH(bool, visible);

    // Checked first, since with no paths at all a row that expects a hidden header would pass
    // without testing any rule.
    QVERIFY2(!includePaths(library).isEmpty(), qPrintable(library + " has no list of include paths"));
    const Result result = preprocess(library, include);
    if (visible) {
        QVERIFY2(result.found, qPrintable(result.errors));
        return;
    }
    QVERIFY2(!result.found, "the include compiles");
    // Strips the delimiters, as the compiler's message leaves them out: <QWidget> has 9
    // characters, and the 7 from index 1 are QWidget.
    const QByteArray name = include.mid(1, include.size() - 2);
    // The name matters: a header that is found but fails on an include of its own also gives an
    // error, though with another name in it. The wording is GCC's.
    QVERIFY2(result.errors.contains(QString("fatal error: %1: No such file or directory").arg(QString::fromUtf8(name))),
             qPrintable(result.errors));
    // The program or the window's module, which link every library between
    // them, finds the same header: it is the library's paths that keep it out.
    const Result program = preprocess("tevrano", include);
    // The second compiler run happens only when the program's paths do not find the header.
    const Result window = program.found ? program : preprocess("tevrano_window_module", include);
    // Guards against stale rows: a header that was renamed or misspelt is hidden from every
    // library, and its row would otherwise pass forever.
    QVERIFY2(window.found, qPrintable(program.errors + window.errors));
}

// No GUI application is created, so the test needs no display; QProcess works with the core
// application alone.
QTEST_GUILESS_MAIN(TestIncludePaths)
#include "tst_includepaths.moc"
