/*
 * Feeds byte strings to a LineAssembler and checks both the lines it hands out and the bytes it
 * leaves in the buffer the test lent it. One helper drives the feed of single bytes and the other
 * the feed of many, and the framing rows go through both, each on an assembler of its own, so both
 * must frame alike. The stream's state outlives a helper's call, so tests call a helper repeatedly
 * to continue an unfinished line. The other tests cover the handover of a line and the length
 * limit.
 */
#include "link/LineAssembler.h"

#include <QTest>

namespace {

// An overlong line leaves no trace in this result; a caller that cares has to ask
// endedOverlongLine() itself.
QList<QByteArray> assemble(LineAssembler& assembler, const QByteArray& bytes)
{
    QList<QByteArray> lines;
    for (char byte : bytes) {
        if (auto line = assembler.feed(byte))
            lines << *line;
    }
    return lines;
}

// The same through the feed of many bytes at once, a line at a time; an
// overlong line shows as "(overlong)".
QList<QByteArray> assembleInBulk(LineAssembler& assembler, const QByteArray& bytes)
{
    QList<QByteArray> lines;
    QByteArrayView rest(bytes);
    while (!rest.isEmpty()) {
        // The feed reports here how many bytes it took, and the loop goes on behind them. It has
        // to take at least one byte of a view that is not empty, or this loop would not end.
        qsizetype used = 0;
        // The flag is asked only when no line came, since a lone carriage return gives no line
        // either and must not show as overlong.
        if (auto line = assembler.feed(rest, used))
            lines << *line;
        else if (assembler.endedOverlongLine())
            lines << "(overlong)";
        rest = rest.sliced(used);
    }
    return lines;
}

}

class TestLineAssembler : public QObject {
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void lineLeavesTheBufferBeforeItIsHandedOn();
    void overlongLineIsDroppedWholeUpToItsCarriageReturn();
    void longestLineIsKept();
};

void TestLineAssembler::framing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("left");

    using Lines = QList<QByteArray>;
    QTest::newRow("line feed dropped") << QByteArray("AB\nC\r") << Lines{"ABC"} << QByteArray();
    QTest::newRow("lone carriage return") << QByteArray("\r") << Lines{} << QByteArray();
    QTest::newRow("only unprintable bytes") << QByteArray("\x01\x7f\x80\xff\t\r") << Lines{} << QByteArray();
    // The literal is in pieces because a hex escape takes in every hex digit that follows: "\x7fB"
    // would be read as one escape.
    QTest::newRow("delete and high bytes dropped") << QByteArray("A\x7f"
                                                                 "B\xdf"
                                                                 "C\r")
                                                   << Lines{"ABC"} << QByteArray();
    // The explicit size of 4 keeps the null byte in; without it the array would end after the "A".
    QTest::newRow("null byte dropped") << QByteArray("A\0B\r", 4) << Lines{"AB"} << QByteArray();
    QTest::newRow("two lines in order") << QByteArray("GET_SYS_DATE\rGET_SYS_TIME\r")
                                        << Lines{"GET_SYS_DATE", "GET_SYS_TIME"} << QByteArray();
    QTest::newRow("blanks kept") << QByteArray(" A B \r") << Lines{" A B "} << QByteArray();
    QTest::newRow("unfinished line waits") << QByteArray("ACK\rGET_") << Lines{"ACK"} << QByteArray("GET_");
    // Blank (32) and tilde (126) are the lowest and highest bytes that are kept.
    QTest::newRow("printable edges") << QByteArray(" ~\r") << Lines{" ~"} << QByteArray();
}

void TestLineAssembler::framing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, left);

    QByteArray buffer;
    LineAssembler assembler(buffer);
    QCOMPARE(assemble(assembler, bytes), lines);
    QCOMPARE(buffer, left);

    QByteArray bulkBuffer;
    LineAssembler bulk(bulkBuffer);
    QCOMPARE(assembleInBulk(bulk, bytes), lines);
    QCOMPARE(bulkBuffer, left);
}

void TestLineAssembler::lineLeavesTheBufferBeforeItIsHandedOn()
{
    QByteArray buffer;
    LineAssembler assembler(buffer);
    assemble(assembler, "GET_SYS_DATE");
    auto line = assembler.feed('\r');
    QVERIFY(line);
    QCOMPARE(*line, QByteArray("GET_SYS_DATE"));
    // Whatever arrives while the line is handled starts a fresh line.
    QVERIFY(buffer.isEmpty());
    assemble(assembler, "NEX");
    QCOMPARE(assemble(assembler, "T\r"), QList<QByteArray>{"NEXT"});
}

void TestLineAssembler::overlongLineIsDroppedWholeUpToItsCarriageReturn()
{
    QByteArray buffer;
    LineAssembler assembler(buffer);
    const QByteArray flood(LineAssembler::MaxLineLength * 50, 'A');
    QVERIFY(assemble(assembler, flood).isEmpty());
    // No carriage return has come yet, so the limit must hold while the line is still open, not
    // only when it ends.
    QVERIFY(buffer.size() <= LineAssembler::MaxLineLength);
    // The tail of the overlong line is no line of its own ...
    QVERIFY(assemble(assembler, "TAIL").isEmpty());
    QVERIFY(!assembler.feed('\r'));
    QVERIFY(assembler.endedOverlongLine());
    // ... and the next line comes through whole.
    QCOMPARE(assemble(assembler, "ACK\r"), QList<QByteArray>{"ACK"});
    QVERIFY(!assembler.endedOverlongLine());

    QByteArray bulkBuffer;
    LineAssembler bulk(bulkBuffer);
    // Three carriage returns give two entries: the last one ends an empty line, which is neither a
    // line nor overlong.
    QCOMPARE(assembleInBulk(bulk, flood + "TAIL\rACK\r\r"), (QList<QByteArray>{"(overlong)", "ACK"}));
}

void TestLineAssembler::longestLineIsKept()
{
    QByteArray buffer;
    LineAssembler assembler(buffer);
    const QByteArray longest(LineAssembler::MaxLineLength, 'Z');
    QCOMPARE(assemble(assembler, longest + '\r'), QList<QByteArray>{longest});
    // The limit counts kept bytes only: the \x01 is dropped, so the first line still has exactly
    // MaxLineLength bytes, while one more Z makes the second overlong.
    QCOMPARE(assembleInBulk(assembler, longest + "\x01\r" + longest + "Z\r"),
             (QList<QByteArray>{longest, "(overlong)"}));
}

QTEST_APPLESS_MAIN(TestLineAssembler)
#include "tst_lineassembler.moc"
