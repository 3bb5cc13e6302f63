#include "base/Notices.h"

#include <QTest>

#include <functional>

namespace {

struct Counting : NoticeSink {
    QStringList seen;
    void message(const QString& text, const QString&) override { seen << text; }
    void errorReport(const QString& text) override { seen << QStringLiteral("report: ") + text; }
};

// A sink whose report stays "open" while `whileOpen` runs, as a modal box's
// does, and that notes the repeats it is told of.
struct Boxes : NoticeSink {
    QStringList seen;
    std::function<void(const QString&)> whileOpen;
    void message(const QString& text, const QString&) override { seen << text; }
    void errorReport(const QString& text) override
    {
        seen << QStringLiteral("report: ") + text;
        if (whileOpen)
            whileOpen(text);
        seen << QStringLiteral("closed: ") + text;
    }
    void errorReportRepeated(const QString& text, int repeats) override
    {
        seen << QStringLiteral("repeat %1: ").arg(repeats) + text;
    }
};

}

class TestNotices : public QObject {
    Q_OBJECT
private slots:
    void errorReportText_data();
    void errorReportText();
    void newestLivingSinkIsTold();
    void repeatsWhileAReportIsOpenAreCounted();
    void observersAreToldEveryNoticeAsTheSinkShowsIt();
};

void TestNotices::errorReportText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a full stop") << QStringLiteral("Access denied") << QStringLiteral("Access denied.");
    QTest::newRow("full stop stays single") << QStringLiteral("Disk full.") << QStringLiteral("Disk full.");
    QTest::newRow("digit sorts after the point") << QStringLiteral("Error 5") << QStringLiteral("Error 5.");
    QTest::newRow("bracket sorts before it") << QStringLiteral("Failed (I/O)") << QStringLiteral("Failed (I/O)");
    QTest::newRow("blank sorts before it") << QStringLiteral("Trailing ") << QStringLiteral("Trailing ");
    QTest::newRow("empty stays empty") << QString() << QString();
}

void TestNotices::errorReportText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(::errorReportText(text), shown);
}

void TestNotices::newestLivingSinkIsTold()
{
    Counting first;
    Counting second;
    auto firstScope = std::make_unique<ScopedNoticeSink>(first);
    auto secondScope = std::make_unique<ScopedNoticeSink>(second);
    showErrorReport(QStringLiteral("Disk full"));
    // The older one goes first: the newer one stays in use, and then the
    // older one is never told again.
    firstScope.reset();
    showMessage(QStringLiteral("Error : cant open comport"));
    secondScope.reset();
    showMessage(QStringLiteral("to standard error"));
    QCOMPARE(first.seen, QStringList());
    QCOMPARE(second.seen,
             (QStringList{QStringLiteral("report: Disk full."), QStringLiteral("Error : cant open comport")}));
}

void TestNotices::repeatsWhileAReportIsOpenAreCounted()
{
    Boxes boxes;
    ScopedNoticeSink scope(boxes);
    int opened = 0;
    boxes.whileOpen = [&](const QString&) {
        if (++opened > 1)
            return;
        // The same failure twice more while its box is open, a message, and
        // another failure, which gets a box of its own inside the first.
        showErrorReport(QStringLiteral("Write timeout on COM1"));
        showErrorReport(QStringLiteral("Write timeout on COM1."));
        showMessage(QStringLiteral("ScriptError in Line : 3"));
        showErrorReport(QStringLiteral("Disk full"));
    };
    showErrorReport(QStringLiteral("Write timeout on COM1"));
    // Once closed, the same failure opens a box again.
    showErrorReport(QStringLiteral("Write timeout on COM1"));
    QCOMPARE(boxes.seen,
             (QStringList{
                 QStringLiteral("report: Write timeout on COM1."),
                 QStringLiteral("repeat 1: Write timeout on COM1."),
                 QStringLiteral("repeat 2: Write timeout on COM1."),
                 QStringLiteral("ScriptError in Line : 3"),
                 QStringLiteral("report: Disk full."),
                 QStringLiteral("closed: Disk full."),
                 QStringLiteral("closed: Write timeout on COM1."),
                 QStringLiteral("report: Write timeout on COM1."),
                 QStringLiteral("closed: Write timeout on COM1."),
             }));
}

void TestNotices::observersAreToldEveryNoticeAsTheSinkShowsIt()
{
    Counting sink;
    const ScopedNoticeSink scope(sink);
    QStringList observed;
    {
        const ScopedNoticeObserver observer([&](const QString& text) { observed << text; });
        showMessage(QStringLiteral("Error : cant open comport"), QStringLiteral("no such device"));
        showMessage(QStringLiteral("ScriptError in Line : 3"));
        showErrorReport(QStringLiteral("write failed"));
    }
    showMessage(QStringLiteral("after"));
    QCOMPARE(observed,
             (QStringList{QStringLiteral("Error : cant open comport: no such device"),
                          QStringLiteral("ScriptError in Line : 3"), QStringLiteral("write failed.")}));
    // The sink shows them all as before.
    QCOMPARE(sink.seen.size(), 4);
}

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
