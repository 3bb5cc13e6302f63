/*
 * Checks the exact text that LogLines writes to a C stream, both when error reports repeat and
 * when JOURNAL_STREAM is set. Each test starts with the variable unset and an in-memory stream,
 * which the repeat test reads back while the log is still in use. The journal test swaps that
 * stream for a real file, because it compares device and inode numbers, and reads the file only
 * after the log is gone.
 */
#include "app/headless/HeadlessHost.h"

#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

// The headless log: one line an event, and an error report that repeats is
// one line, then its count.
class TestLogLines : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aRepeatedReportIsOneLineThenItsCount();
    void journalPrefixesOnlyOnTheJournalsStream_data();
    void journalPrefixesOnlyOnTheJournalsStream();

private:
    QStringList linesSoFar();

    // Allocated by open_memstream and freed in cleanup(). The stream may move it as it grows, so
    // the pointer and size hold only after a flush or close, until the next write.
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = nullptr;
};

void TestLogLines::init()
{
    qunsetenv("JOURNAL_STREAM");
    out = open_memstream(&buffer, &size);
    QVERIFY(out);
}

// Closing comes before freeing, since the memory stream still uses the buffer until then. If a
// test has swapped the stream, the old buffer is still freed here.
void TestLogLines::cleanup()
{
    if (out)
        std::fclose(out);
    std::free(buffer);
    out = nullptr;
    buffer = nullptr;
}

QStringList TestLogLines::linesSoFar()
{
    // The flush brings buffer and size up to date. Skipping empty parts drops the piece after the
    // last newline.
    std::fflush(out);
    return QString::fromUtf8(buffer, qsizetype(size)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestLogLines::aRepeatedReportIsOneLineThenItsCount()
{
    const QString timeout = QStringLiteral("tevrano: error: Write timeout on COM1.");
    LogLines log(out);
    // The first report is written at once and the other two are only counted, hence one line now
    // and "(2 more times)" later.
    for (int i = 0; i < 3; ++i)
        log.errorReport(QStringLiteral("Write timeout on COM1."));
    QCOMPARE(linesSoFar(), QStringList{timeout});

    // The count follows a while after the first repeat ...
    QTRY_COMPARE_WITH_TIMEOUT(linesSoFar().size(), 2, LogLines::RepeatSummaryMs + 2000);
    QCOMPARE(linesSoFar().last(), timeout + QStringLiteral(" (2 more times)"));

    // ... or before any other line, which keeps the order.
    log.errorReport(QStringLiteral("Write timeout on COM1."));
    // One repeat is pending here, so this line brings out "(once more)" ahead of itself.
    log.write(LogLines::Level::Info, QStringLiteral("port: open: /dev/ttyACM0"));
    log.errorReport(QStringLiteral("Disk full."));
    QCOMPARE(linesSoFar().mid(2),
             (QStringList{timeout + QStringLiteral(" (once more)"),
                          QStringLiteral("tevrano: info: port: open: /dev/ttyACM0"),
                          QStringLiteral("tevrano: error: Disk full.")}));
}

namespace {

// Gives decimal "device:inode", such as "42:1234", or an empty array when fstat fails.
QByteArray deviceAndInode(int fd)
{
    struct stat file { };
    if (::fstat(fd, &file) != 0)
        return {};
    return QByteArray::number(qulonglong(file.st_dev)) + ':' + QByteArray::number(qulonglong(file.st_ino));
}

}

void TestLogLines::journalPrefixesOnlyOnTheJournalsStream_data()
{
    QTest::addColumn<QString>("journalStream");  // "self": the output's own device and inode
    QTest::addColumn<QString>("expected");
    const QString plain = QStringLiteral("tevrano: warning: no sensors");
    QTest::newRow("the journal's stream") << "self"
                                          << "<4>no sensors";
    QTest::newRow("another file's stream") << "other" << plain;
    QTest::newRow("the inode of another device") << "other device" << plain;
    QTest::newRow("not device and inode") << "journal" << plain;
    QTest::newRow("trailing text") << "self and more" << plain;
    // A null string, unlike an empty one, makes the test unset the variable.
    QTest::newRow("unset") << QString() << plain;
}

void TestLogLines::journalPrefixesOnlyOnTheJournalsStream()
{
    QFETCH(QString, journalStream);
    QFETCH(QString, expected);
    // The output is a file of its own here; the memory stream has no inode.
    std::fclose(out);
    out = std::tmpfile();
    QVERIFY(out);
    // Stays open beside the output, so the two files cannot share an inode on one device.
    QTemporaryFile other;
    QVERIFY(other.open());
    const QByteArray self = deviceAndInode(::fileno(out));
    QVERIFY(!self.isEmpty());
    QByteArray value = journalStream.toUtf8();
    if (journalStream == QLatin1String("self"))
        value = self;
    else if (journalStream == QLatin1String("self and more"))
        value = self + "x";
    else if (journalStream == QLatin1String("other"))
        value = deviceAndInode(int(other.handle()));
    else if (journalStream == QLatin1String("other device"))
        value = "1:" + self.mid(self.indexOf(':') + 1);
    if (journalStream.isNull())
        qunsetenv("JOURNAL_STREAM");
    else
        qputenv("JOURNAL_STREAM", value);

    {
        // Created only after the variable is set, since its value depends on the output's own
        // inode.
        LogLines log(out);
        log.write(LogLines::Level::Warning, QStringLiteral("no sensors"));
    }
    qunsetenv("JOURNAL_STREAM");
    std::fflush(out);
    std::rewind(out);
    char line[200] = {};
    // fgets keeps the newline, so the expected text gets one too.
    QVERIFY(std::fgets(line, sizeof line, out));
    QCOMPARE(QString::fromUtf8(line), expected + QLatin1Char('\n'));
}

QTEST_GUILESS_MAIN(TestLogLines)
#include "tst_loglines.moc"
