#include "base/Failure.h"
#include "base/Guard.h"
#include "script/files/ScriptText.h"
#include "script/runner/ScriptRunner.h"
#include "script/texts/ScriptTexts.h"
#include "tests/fixtures/base/FailureOf.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/fixtures/script/RunnerRig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// True when the file holds exactly the bytes.
[[nodiscard]] bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The runner over a folder of its own, loading and saving as the page's
// buttons have it do once their dialogs gave a path (the dialogs themselves
// are tst_scriptpage's).
struct Rig {
    QTemporaryDir dir;
    RunnerRig script;
    ScriptRunner& runner = script.runner;

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString text() const { return runner.scriptText(); }
    void load(const QString& file) { runner.loadScript(file); }
    void save(const QString& file) { runner.saveScript(file); }
};

// Soft file-size limit for this process, which holds for root too: a write
// past it fails (EFBIG) instead of raising SIGXFSZ while the signal is ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

QByteArray exampleFileBytes()
{
    QByteArray bytes;
    for (const QByteArray& line : scriptLinesOf(exampleScriptText().toLatin1()))
        bytes += line + "\r\n";
    return bytes;
}

}

class TestScriptFiles : public QObject {
    Q_OBJECT
private slots:
    void lineBreaks_data();
    void lineBreaks();
    void saveExampleAndLoadBack();
    void roundTrip_data();
    void roundTrip();
    void everyByteSurvives();
    void failedLoadKeepsScript_data();
    void failedLoadKeepsScript();
    void biggestScriptLoads();
    void failedSaveKeepsOldFile();
    void saveThatCannotCreate();
    void saveReplacesWithoutQuestion();
    void shippedExamples();
};

// File bytes as the editor gets them, and as a save writes them back.
void TestScriptFiles::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("saved");

    using L = QByteArrayList;
    QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << L{"A", "B"} << QByteArray("A\r\nB\r\n");
    QTest::newRow("LF") << QByteArray("A\nB\n") << L{"A", "B"} << QByteArray("A\r\nB\r\n");
    QTest::newRow("CR") << QByteArray("A\rB\r") << L{"A", "B"} << QByteArray("A\r\nB\r\n");
    QTest::newRow("mixed") << QByteArray("A\r\nB\rC\nD") << L{"A", "B", "C", "D"} << QByteArray("A\r\nB\r\nC\r\nD");
    QTest::newRow("no final break") << QByteArray("A\r\nB") << L{"A", "B"} << QByteArray("A\r\nB");
    QTest::newRow("CR then CR LF is two breaks")
        << QByteArray("A\r\r\nB") << L{"A", "", "B"} << QByteArray("A\r\n\r\nB");
    QTest::newRow("LF then CR is two breaks") << QByteArray("A\n\rB") << L{"A", "", "B"} << QByteArray("A\r\n\r\nB");
    QTest::newRow("two final breaks") << QByteArray("A\n\n") << L{"A", ""} << QByteArray("A\r\n\r\n");
    QTest::newRow("only a break") << QByteArray("\r\n") << L{""} << QByteArray("\r\n");
    QTest::newRow("empty") << QByteArray() << L{} << QByteArray();
    QTest::newRow("blanks kept") << QByteArray(" A \t\n") << L{" A \t"} << QByteArray(" A \t\r\n");
}

void TestScriptFiles::lineBreaks()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, saved);

    const QByteArray script = scriptBytesFromFile(file);
    QCOMPARE(scriptLinesOf(script), lines);
    QCOMPARE(fileBytesFromScript(script), saved);

    // The same through the runner and real files.
    Rig rig;
    QVERIFY(writeBytes(rig.path("in.txt"), file));
    rig.load(rig.path("in.txt"));
    QCOMPARE(scriptLinesOf(rig.text().toLatin1()), lines);
    rig.save(rig.path("out.txt"));
    QCOMPARE(readBytes(rig.path("out.txt")), saved);
}

void TestScriptFiles::saveExampleAndLoadBack()
{
    Rig rig;
    rig.save(rig.path("example.txt"));
    const QByteArray bytes = readBytes(rig.path("example.txt"));
    QCOMPARE(bytes, exampleFileBytes());
    QCOMPARE(bytes.count("\r\n"), 45);
    QVERIFY(bytes.endsWith("REPEAT=20\r\n\r\n"));

    rig.runner.setScriptText(QStringLiteral("something else"));
    rig.load(rig.path("example.txt"));
    QCOMPARE(rig.text(), exampleScriptText());
}

void TestScriptFiles::roundTrip_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("LF") << QByteArray("SPEED=10\nPAGE=1\n\nDELAY=2\n")
                        << QByteArray("SPEED=10\r\nPAGE=1\r\n\r\nDELAY=2\r\n");
    QTest::newRow("CR") << QByteArray("SPEED=10\rPAGE=1\r\rDELAY=2\r")
                        << QByteArray("SPEED=10\r\nPAGE=1\r\n\r\nDELAY=2\r\n");
    QTest::newRow("no final break") << QByteArray("SPEED=10\r\nPAGE=1") << QByteArray("SPEED=10\r\nPAGE=1");
}

void TestScriptFiles::roundTrip()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, saved);

    Rig rig;
    QVERIFY(writeBytes(rig.path("in.txt"), file));
    rig.load(rig.path("in.txt"));
    const QString loaded = rig.text();
    rig.save(rig.path("out.txt"));
    QCOMPARE(readBytes(rig.path("out.txt")), saved);

    // A file saved by the program loads back unchanged, and saves the same.
    rig.runner.setScriptText(QString());
    rig.load(rig.path("out.txt"));
    QCOMPARE(rig.text(), loaded);
    rig.save(rig.path("again.txt"));
    QCOMPARE(readBytes(rig.path("again.txt")), saved);
}

void TestScriptFiles::everyByteSurvives()
{
    // Display character sets of the boards use every byte: 0xDF is a degree
    // sign on many of them and no valid UTF-8.
    QByteArray file = "LCD=25\xDF"
                      "C\r\n";
    for (int b = 0; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            file += char(b);
    }
    file += "\r\n";

    Rig rig;
    QVERIFY(writeBytes(rig.path("bytes.txt"), file));
    rig.load(rig.path("bytes.txt"));
    rig.save(rig.path("saved.txt"));
    QCOMPARE(readBytes(rig.path("saved.txt")), file);

    rig.runner.BtnStartClick();
    rig.script.tick();
    QCOMPARE(rig.script.sent(),
             QList<QByteArray>{"LCD=25\xDF"
                               "C"});
}

void TestScriptFiles::failedLoadKeepsScript_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file that does not exist") << QStringLiteral("missing.txt") << "No such file or directory";
    QTest::newRow("a folder") << QStringLiteral("folder") << "it is no regular file";
    QTest::newRow("below a regular file") << QStringLiteral("plain/x.txt") << "Not a directory";
    QTest::newRow("a dangling link") << QStringLiteral("dangling.txt") << "No such file or directory";
    // Neither would ever end: the load must not wait for them.
    QTest::newRow("a named pipe") << QStringLiteral("pipe.txt") << "it is no regular file";
    QTest::newRow("a link to an endless device") << QStringLiteral("zero.txt") << "it is no regular file";
    QTest::newRow("100 MB") << QStringLiteral("100MB.txt")
                            << "it holds 104857600 bytes, and a script may hold at most 16777216 bytes";
    QTest::newRow("a byte more than a script may hold")
        << QStringLiteral("over.txt") << "it holds 16777217 bytes, and a script may hold at most 16777216 bytes";
}

void TestScriptFiles::failedLoadKeepsScript()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    Rig rig;
    QDir(rig.dir.path()).mkdir(QStringLiteral("folder"));
    QVERIFY(writeBytes(rig.path("plain"), "x"));
    QVERIFY(QFile::link(rig.path("gone"), rig.path("dangling.txt")));
    QVERIFY(::mkfifo(QFile::encodeName(rig.path("pipe.txt")).constData(), 0600) == 0);
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), rig.path("zero.txt")));
    // Sparse: their size is what counts, and they take no room on the disk.
    for (const auto& [file, size] :
         {std::pair{"100MB.txt", qint64(100) * 1024 * 1024}, std::pair{"over.txt", qint64(MaxScriptFileBytes) + 1}}) {
        QFile big(rig.path(file));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(size));
    }
    const QString path = rig.dir.filePath(name);

    rig.runner.setScriptText(QStringLiteral("my own script\nDO\n"));
    const QString failure = failureOf([&] { rig.load(path); });
    QVERIFY2(failure.contains(QDir::toNativeSeparators(path)) && failure.contains(reason), qPrintable(failure));
    QCOMPARE(rig.text(), QStringLiteral("my own script\nDO\n"));
    QCOMPARE(rig.runner.scriptBytes(), QByteArray("my own script\nDO\n"));

    // In the guard around a handler the general error report shows the reason.
    NoticeRecorder notices;
    runGuarded([&] { rig.load(path); });
    QCOMPARE(notices.errorReports(), 1);
    QVERIFY2(notices.texts().first().contains(path), qPrintable(notices.texts().first()));
    QCOMPARE(rig.text(), QStringLiteral("my own script\nDO\n"));
}

void TestScriptFiles::biggestScriptLoads()
{
    // A script of just the most a script may hold loads whole, its lines
    // with it; saved again, it is the same file.
    QByteArray file;
    file.reserve(MaxScriptFileBytes);
    const QByteArray line = "// a comment line of forty bytes or so\r\n";
    while (file.size() + line.size() < MaxScriptFileBytes)
        file += line;
    file += QByteArray(MaxScriptFileBytes - file.size(), 'Z');
    QCOMPARE(file.size(), MaxScriptFileBytes);

    Rig rig;
    QVERIFY(writeBytes(rig.path("big.txt"), file));
    rig.runner.loadScript(rig.path("big.txt"));
    QCOMPARE(rig.runner.lines().count(), file.count('\n') + 1);
    QCOMPARE(rig.runner.lines().workingLineCount(), 1);
    rig.runner.saveScript(rig.path("saved.txt"));
    QCOMPARE(readBytes(rig.path("saved.txt")), file);
}

void TestScriptFiles::failedSaveKeepsOldFile()
{
    Rig rig;
    const QByteArray old = "old script\r\nDO\r\n";
    QVERIFY(writeBytes(rig.path("script.txt"), old));
    const QStringList before = QDir(rig.dir.path()).entryList(QDir::Files);
    QVERIFY(exampleFileBytes().size() > 200);

    // Room for the old file's size but not the new text: the write fails.
    // The limit ends as soon as the report is shown, before anything logs.
    std::optional<FileSizeLimit> limit(std::in_place, 64);
    NoticeRecorder notices;
    notices.whileShown = [&](const NoticeRecorder::Notice&) { limit.reset(); };
    runGuarded([&] { rig.save(rig.path("script.txt")); });
    limit.reset();
    QCOMPARE(notices.errorReports(), 1);
    QVERIFY2(notices.texts().first().contains(QLatin1String("Cannot write file")), qPrintable(notices.texts().first()));
    QVERIFY2(notices.texts().first().contains(rig.path("script.txt")), qPrintable(notices.texts().first()));
    QCOMPARE(readBytes(rig.path("script.txt")), old);
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), before);  // no half-written copy left
    QCOMPARE(rig.text(), exampleScriptText());

    // Without the limit the same save goes through.
    rig.save(rig.path("script.txt"));
    QCOMPARE(readBytes(rig.path("script.txt")), exampleFileBytes());
}

void TestScriptFiles::saveThatCannotCreate()
{
    Rig rig;
    QVERIFY(writeBytes(rig.path("plain"), "keep"));
    QVERIFY_THROWS_EXCEPTION(Failure, rig.save(rig.path("plain") + QStringLiteral("/x.txt")));
    QCOMPARE(readBytes(rig.path("plain")), QByteArray("keep"));
    QCOMPARE(rig.text(), exampleScriptText());
}

void TestScriptFiles::saveReplacesWithoutQuestion()
{
    Rig rig;
    QVERIFY(writeBytes(rig.path("s.txt"), QByteArray(5000, 'x')));
    rig.runner.setScriptText(QStringLiteral("A"));
    rig.save(rig.path("s.txt"));
    QCOMPARE(readBytes(rig.path("s.txt")), QByteArray("A"));
}

void TestScriptFiles::shippedExamples()
{
    // The example script as the program starts with it, saved as it saves.
    const QString examples = QStringLiteral(TEVRANO_SCRIPT_EXAMPLES);
    QCOMPARE(readBytes(examples + QStringLiteral("/example.txt")), fileBytesFromScript(exampleScriptText().toLatin1()));

    // The README's three layouts, run: what a board gets from each line.
    Rig rig;
    rig.runner.loadScript(examples + QStringLiteral("/layouts.txt"));
    QVERIFY(rig.runner.lines().problems().empty());
    // The sensors by what means the same on any PC, not by their rows.
    rig.script.sources.sensorCount = 8;
    rig.script.sources.sensorsById = {{"CPU Total", "45.20"}, {"/ram/load/0", "30.25"}};
    rig.script.sources.title = "Michael Jackson - Thriller";
    rig.script.run(5);
    QCOMPARE(rig.script.interval(), 1000);
    const QList<QByteArray> sent = rig.script.sent();
    QCOMPARE(sent,
             (QList<QByteArray>{
                 "CPU:45,RAM:30",
                 "L1=Mon 21.12.2015 11:16",
                 "L2=Michael Jackson - Th",
                 "{\"cpu\":45.20,\"ram\":30.25,\"title\":\"Michael Jackson - Thriller\",\"pos\":0.23}",
             }));
    QVERIFY(rig.script.sources.calls.filter(QStringLiteral("sensor 4")).isEmpty());
    QCOMPARE(sent[1].size() - 3, 20);
    QCOMPARE(sent[2].size() - 3, 20);
}

QTEST_GUILESS_MAIN(TestScriptFiles)
#include "tst_scriptfiles.moc"
