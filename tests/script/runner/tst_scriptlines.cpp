/*
 * Checks how ScriptLines splits a script's bytes into lines and finds the ones a run has to act
 * on. The first two tests are table-driven: each _data slot fills rows that the slot of the same
 * name fetches, one walking the whole index, the other searching from a given line. The last two
 * look at a large script and at the templates parsed along with the lines. Each test builds its
 * own ScriptLines, so no state passes between them.
 */
#include "base/LineTemplate.h"
#include "script/runner/ScriptLines.h"

#include <QTest>

// The script's lines and the index of those that do work.
class TestScriptLines : public QObject {
    Q_OBJECT
private slots:
    void index_data();
    void index();
    void nextWorkingLine_data();
    void nextWorkingLine();
    void bytesAreShared();
    void templatesParsedOnce();
};

void TestScriptLines::index_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArrayList>("working");  // "index:text"

    QTest::newRow("empty") << QByteArray() << 0 << QByteArrayList{};
    QTest::newRow("one break") << QByteArray("\n") << 1 << QByteArrayList{};
    QTest::newRow("final break is no line") << QByteArray("A\nB\n") << 2 << QByteArrayList{"0:A", "1:B"};
    QTest::newRow("no final break") << QByteArray("A\nB") << 2 << QByteArrayList{"0:A", "1:B"};
    QTest::newRow("an empty last line") << QByteArray("A\n\n") << 2 << QByteArrayList{"0:A"};
    // Indexes count the left-out lines too: SPEED=10 is the first working line but keeps index 2,
    // the number a script error would show.
    QTest::newRow("comments and empty lines are left out")
        << QByteArray("// a\n\nSPEED=10\n//\nDO\nX\n// b") << 7 << QByteArrayList{"2:SPEED=10", "4:DO", "5:X"};
    // Nothing is trimmed: a line is left out only when it has no bytes at all or when // stands in
    // its very first column.
    QTest::newRow("a blank line does work") << QByteArray(" \n") << 1 << QByteArrayList{"0: "};
    QTest::newRow("a blank before // does work") << QByteArray(" //\n") << 1 << QByteArrayList{"0: //"};
    QTest::newRow("a single / does work") << QByteArray("/ x\n") << 1 << QByteArrayList{"0:/ x"};
    QTest::newRow("8-bit bytes kept") << QByteArray("LCD=\xDF\xA0\n") << 1 << QByteArrayList{"0:LCD=\xDF\xA0"};
}

void TestScriptLines::index()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QByteArrayList, working);

    const ScriptLines lines(bytes);
    QCOMPARE(lines.count(), count);
    QCOMPARE(lines.bytes(), bytes);
    QByteArrayList seen;
    // k counts working lines while line.index is the place in the whole script; joining index and
    // text lets one comparison check both, and their order.
    for (qsizetype k = 0; k < lines.workingLineCount(); ++k) {
        const ScriptLines::Line line = lines.workingLine(k);
        seen << QByteArray::number(line.index) + ':' + line.text.toByteArray();
    }
    QCOMPARE(seen, working);
}

void TestScriptLines::nextWorkingLine_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("index");  // -1: none left
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("at a working line") << 2 << 2 << QByteArray("SPEED=10");
    // The search includes the line it starts from, so from 0 it passes the comment and the empty
    // line and stops at 2.
    QTest::newRow("over comments and empty lines") << 0 << 2 << QByteArray("SPEED=10");
    QTest::newRow("to the next") << 3 << 4 << QByteArray("DO");
    QTest::newRow("the last") << 5 << 5 << QByteArray("X");
    QTest::newRow("only a comment left") << 6 << -1 << QByteArray();
    QTest::newRow("beyond the end") << 40 << -1 << QByteArray();
}

void TestScriptLines::nextWorkingLine()
{
    QFETCH(int, from);
    QFETCH(int, index);
    QFETCH(QByteArray, text);

    const ScriptLines lines(QByteArray("// a\n\nSPEED=10\n//\nDO\nX\n// b"));
    const std::optional<ScriptLines::Line> next = lines.nextWorkingLine(from);
    QCOMPARE(next.has_value(), index >= 0);
    // The rows with index -1 end here, as an empty optional must not be dereferenced below.
    if (!next)
        return;
    QCOMPARE(next->index, index);
    QCOMPARE(next->text.toByteArray(), text);
}

void TestScriptLines::bytesAreShared()
{
    // The lines hold the bytes they were given, not a copy of them: a big
    // script is in memory once.
    QByteArray bytes(1 << 20, 'x');
    bytes[100] = '\n';
    const ScriptLines lines(bytes);
    QCOMPARE(lines.bytes().constData(), bytes.constData());
    // The break at offset 100 leaves 100 bytes before it and 1,048,475 after; the second part
    // counts as a line without a final break.
    QCOMPARE(lines.count(), 2);
}

void TestScriptLines::templatesParsedOnce()
{
    // Each "FORMAT=" line's template is parsed as the lines are made: a line
    // in error is known, with its reason, before anything runs.
    const ScriptLines lines(QByteArray("FORMAT=CPU:${OHM_SENSOR:4}\n"
                                       "// FORMAT=${NOT_EVEN_LOOKED_AT}\n"
                                       "FORMAT=${NOPE}\n"
                                       "FORMATS=${NOPE}\n"
                                       " FORMAT=${NOPE}\n"
                                       "FORMAT=\n"
                                       "FORMAT=${SYS_TIME\n"));
    const std::optional<ScriptLines::Line> first = lines.nextWorkingLine(0);
    QVERIFY(first && first->format && first->format->parsed);
    QCOMPARE(first->format->parsed->placeholderCount(), 1);
    QVERIFY(!lines.nextWorkingLine(3)->format);  // no FORMAT= line: a plain one
    QVERIFY(!lines.nextWorkingLine(4)->format);
    QVERIFY(lines.nextWorkingLine(5)->format->parsed);  // an empty template makes an empty line

    const std::vector<ScriptLines::Problem> problems = lines.problems();
    QCOMPARE(problems.size(), std::size_t(2));
    QCOMPARE(problems[0].index, 2);
    QCOMPARE(problems[0].reason, QStringLiteral("\"${NOPE}\": unknown name \"NOPE\""));
    QCOMPARE(problems[1].index, 6);
    QCOMPARE(problems[1].reason, QStringLiteral("\"${SYS_TIME\": the \"${\" is not closed"));
    QVERIFY(!lines.nextWorkingLine(2)->format->parsed);
    QCOMPARE(lines.nextWorkingLine(2)->format->error, problems[0].reason);
}

QTEST_APPLESS_MAIN(TestScriptLines)
#include "tst_scriptlines.moc"
