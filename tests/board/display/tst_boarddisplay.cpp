// The board library's display helpers, built for the PC: the scroller's
// frames, the bar's cells and glyphs, pages on a clock the test moves, and
// the screen that writes only what changed, on a fake display.
#include "board/src/tevrano/TevranoBar.h"
#include "board/src/tevrano/TevranoPages.h"
#include "board/src/tevrano/TevranoScreen.h"
#include "board/src/tevrano/TevranoScroller.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTest>

#include <climits>

namespace {

// A character display that records each call and what it shows.
struct FakeDisplay {
    int columns;
    int rows;
    QList<QByteArray> shown;
    QStringList calls;
    int column = 0;
    int row = 0;
    QList<QByteArray> glyphs = QList<QByteArray>(8);

    FakeDisplay(int columnCount, int rowCount)
        : columns(columnCount), rows(rowCount), shown(rowCount, QByteArray(columnCount, ' '))
    {
    }
    void setCursor(uint8_t toColumn, uint8_t toRow)
    {
        calls << QStringLiteral("cursor %1,%2").arg(toColumn).arg(toRow);
        column = toColumn;
        row = toRow;
    }
    size_t write(uint8_t character)
    {
        calls << QStringLiteral("write %1").arg(QChar::fromLatin1(char(character)));
        if (row < rows && column < columns)
            shown[row][column] = char(character);
        ++column;
        return 1;
    }
    void createChar(uint8_t slot, uint8_t pattern[])
    {
        calls << QStringLiteral("glyph %1").arg(slot);
        glyphs[slot] = QByteArray(reinterpret_cast<const char*>(pattern), 8);
    }
};

QByteArray frameAt(TevranoScroller& scroller, unsigned long now, bool* changed = nullptr)
{
    QByteArray field(scroller.width() + 1, '\x7f');
    const bool differs = scroller.frame(now, field.data());
    if (changed)
        *changed = differs;
    // The field ends exactly after width() characters.
    if (field.at(scroller.width()) != '\0')
        return "no end";
    field.chop(1);
    return field;
}

// The bar's cells as text: digits for the partial glyphs' lit columns, '#'
// for a full one, '.' for an empty one (slots counted from the bar's first).
QByteArray cellsAt(const TevranoBar& bar, long value)
{
    QByteArray cells(bar.width() + 1, '\x7f');
    bar.render(value, cells.data());
    if (cells.at(bar.width()) != '\0')
        return "no end";
    cells.chop(1);
    if (bar.style() == TevranoBar::Plain)
        return cells;
    QByteArray text;
    for (const char cell : std::as_const(cells)) {
        if (cell == ' ')
            text += '.';
        else if (cell == char(bar.firstSlot() + 4))
            text += '#';
        else if (cell >= char(bar.firstSlot()) && cell < char(bar.firstSlot() + 4))
            text += char('1' + (cell - bar.firstSlot()));
        else
            text += '?';
    }
    return text;
}

QStringList pageCalls;
void firstPage(bool entered)
{
    pageCalls << QStringLiteral("first %1").arg(entered ? "entered" : "refresh");
}
void secondPage(bool entered)
{
    pageCalls << QStringLiteral("second %1").arg(entered ? "entered" : "refresh");
}
void thirdPage(bool entered)
{
    pageCalls << QStringLiteral("third %1").arg(entered ? "entered" : "refresh");
}
const TevranoPage threePages[] = {firstPage, secondPage, thirdPage};

}

class TestBoardDisplay : public QObject {
    Q_OBJECT
private slots:
    void scrollerFrames_data();
    void scrollerFrames();
    void scrollerTellsWhenTheFrameChanged();
    void scrollerRestartsOnlyForANewText();
    void scrollerCutsAnOverlongText();
    void barCells_data();
    void barCells();
    void barEveryStep();
    void barGlyphs();
    void pagesRotateOnTime();
    void pagesOnAButton();
    void pagesWithoutRotation();
    void screenWritesOnlyWhatChanged();
    void screenPadsCutsAndPlaces();
};

void TestBoardDisplay::scrollerFrames_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("text");
    // The frames at these milliseconds after the first, with a step of 100
    // and a pause of 1000.
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QList<QByteArray>>("frames");

    QTest::newRow("a text that fits stands still, padded")
        << 8 << QByteArray("Thriller") << QList<int>{0, 999, 1000, 5000, 60000}
        << QList<QByteArray>{"Thriller", "Thriller", "Thriller", "Thriller", "Thriller"};
    QTest::newRow("a short text is padded")
        << 8 << QByteArray("Hi") << QList<int>{0, 3000} << QList<QByteArray>{"Hi      ", "Hi      "};
    QTest::newRow("the empty text is blanks") << 4 << QByteArray() << QList<int>{0} << QList<QByteArray>{"    "};
    // "Michael Jackson - Thriller": 26 characters in 16 columns, 10 steps.
    QTest::newRow("a long text pauses, steps to its end, pauses, starts again")
        << 16 << QByteArray("Michael Jackson - Thriller")
        << QList<int>{0, 999, 1000, 1099, 1100, 1800, 1900, 2899, 2900, 2999, 3000}
        << QList<QByteArray>{"Michael Jackson ", "Michael Jackson ", "ichael Jackson -", "ichael Jackson -",
                             "chael Jackson - ", "ackson - Thrille", "ckson - Thriller", "ckson - Thriller",
                             "Michael Jackson ", "Michael Jackson ", "Michael Jackson "};
    QTest::newRow("one character too long") << 4 << QByteArray("ABCDE") << QList<int>{0, 999, 1000, 1999, 2000}
                                            << QList<QByteArray>{"ABCD", "ABCD", "BCDE", "BCDE", "ABCD"};
}

void TestBoardDisplay::scrollerFrames()
{
    QFETCH(int, width);
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, times);
    QFETCH(QList<QByteArray>, frames);

    TevranoScroller scroller(uint8_t(width), 100, 1000);
    scroller.setText(text.constData());
    QCOMPARE(scroller.scrolls(), text.size() > width);
    const unsigned long start = 123456;
    QList<QByteArray> got;
    for (const int at : std::as_const(times))
        got << frameAt(scroller, start + unsigned(at));
    QCOMPARE(got, frames);
}

void TestBoardDisplay::scrollerTellsWhenTheFrameChanged()
{
    TevranoScroller scroller(4, 100, 1000);
    scroller.setText("ABCDEF");
    bool changed = false;
    QCOMPARE(frameAt(scroller, 0, &changed), QByteArray("ABCD"));
    QVERIFY(changed);
    frameAt(scroller, 500, &changed);
    QVERIFY(!changed);
    QCOMPARE(frameAt(scroller, 1000, &changed), QByteArray("BCDE"));
    QVERIFY(changed);
    frameAt(scroller, 1050, &changed);
    QVERIFY(!changed);
    // A new text changes the frame even where it starts at the same place.
    scroller.setText("ABCDXY");
    QCOMPARE(frameAt(scroller, 1060, &changed), QByteArray("ABCD"));
    QVERIFY(changed);
}

void TestBoardDisplay::scrollerRestartsOnlyForANewText()
{
    TevranoScroller scroller(4, 100, 1000);
    scroller.setText("Song one");
    QCOMPARE(frameAt(scroller, 0), QByteArray("Song"));
    QCOMPARE(frameAt(scroller, 1200), QByteArray("g on"));
    // The script sends the same title again: the text goes on moving.
    scroller.setText("Song one");
    QCOMPARE(frameAt(scroller, 1300), QByteArray(" one"));
    // A new title starts from its beginning, with its pause.
    scroller.setText("Song two");
    QCOMPARE(frameAt(scroller, 1400), QByteArray("Song"));
    QCOMPARE(frameAt(scroller, 2399), QByteArray("Song"));
    QCOMPARE(frameAt(scroller, 2400), QByteArray("ong "));
    QCOMPARE(QByteArray(scroller.text()), QByteArray("Song two"));
    // Back to a text that fits: no scrolling.
    scroller.setText("OK");
    QCOMPARE(frameAt(scroller, 9000), QByteArray("OK  "));
    QVERIFY(!scroller.scrolls());
}

void TestBoardDisplay::scrollerCutsAnOverlongText()
{
    TevranoScroller scroller(10);
    const QByteArray longText(100, 'x');
    scroller.setText(longText.constData());
    QCOMPARE(QByteArray(scroller.text()), QByteArray(TevranoScroller::MaxTextLength, 'x'));
}

void TestBoardDisplay::barCells_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("cells");

    auto row = [](const char* name, int width, int low, int high, bool plain, int value, const char* cells) {
        QTest::newRow(name) << width << low << high << plain << value << QByteArray(cells);
    };
    row("0 of 100 lights nothing", 10, 0, 100, false, 0, "..........");
    row("below the range lights nothing", 10, 0, 100, false, -5, "..........");
    row("2 of 100: the first column", 10, 0, 100, false, 2, "1.........");
    row("half a column rounds up", 10, 0, 100, false, 1, "1.........");
    row("under half a column lights nothing", 10, 0, 1000, false, 9, "..........");
    row("45 of 100: 22.5 columns round up to 23", 10, 0, 100, false, 45, "####3.....");
    row("half", 10, 0, 100, false, 50, "#####.....");
    row("98 of 100", 10, 0, 100, false, 98, "#########4");
    row("99 of 100 rounds to full", 10, 0, 100, false, 99, "##########");
    row("full", 10, 0, 100, false, 100, "##########");
    row("above the range is full", 10, 0, 100, false, 250, "##########");
    row("a range not from 0", 4, 20, 80, false, 50, "##..");
    row("a negative range", 4, -40, 0, false, -20, "##..");
    row("hundredths of a degree", 8, 2000, 9000, false, 4250, "##3.....");
    row("a range of nothing, below", 4, 10, 10, false, 9, "....");
    row("a range of nothing, at it", 4, 10, 10, false, 10, "####");
    row("plain: one step a cell", 10, 0, 100, true, 44, "####      ");
    row("plain, rounding up", 10, 0, 100, true, 46, "#####     ");
    row("plain, full", 5, 0, 100, true, 100, "#####");
    row("plain, empty", 5, 0, 100, true, 0, "     ");
    row("the whole range of a long", 10, INT_MIN, INT_MAX, false, 0, "#####.....");
}

void TestBoardDisplay::barCells()
{
    QFETCH(int, width);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(bool, plain);
    QFETCH(int, value);
    QFETCH(QByteArray, cells);

    const TevranoBar bar(uint8_t(width), low, high, plain ? TevranoBar::Plain : TevranoBar::Blocks);
    QCOMPARE(cellsAt(bar, value), cells);
}

void TestBoardDisplay::barEveryStep()
{
    // A bar of 10 cells has 50 steps: value n of 50 lights n columns, in
    // full cells and one partial cell, for each n.
    const TevranoBar bar(10, 0, 50);
    QCOMPARE(bar.stepCount(), uint16_t(50));
    for (int value = 0; value <= 50; ++value) {
        QByteArray expected = QByteArray(value / 5, '#');
        if (value % 5 != 0)
            expected += char('0' + value % 5);
        expected += QByteArray(10 - expected.size(), '.');
        QCOMPARE(bar.steps(value), uint16_t(value));
        QVERIFY2(cellsAt(bar, value) == expected, qPrintable(QStringLiteral("at %1").arg(value)));
    }
    // The glyphs in other slots.
    const TevranoBar shifted(3, 0, 15, TevranoBar::Blocks, 3);
    QByteArray cells(4, '\0');
    shifted.render(7, cells.data());
    QCOMPARE(cells, QByteArray("\x07\x04 \0", 4));
    // A range whose product with the steps does not fit a long: halved.
    const TevranoBar widest(10, LONG_MIN, LONG_MAX);
    QCOMPARE(cellsAt(widest, 0), QByteArray("#####....."));
    QCOMPARE(cellsAt(widest, LONG_MAX - 1), QByteArray("##########"));
    QCOMPARE(cellsAt(widest, LONG_MIN + 1), QByteArray(".........."));
}

void TestBoardDisplay::barGlyphs()
{
    FakeDisplay display(16, 2);
    const TevranoBar bar(10, 0, 100);
    bar.defineGlyphs(display);
    QCOMPARE(display.calls, (QStringList{"glyph 1", "glyph 2", "glyph 3", "glyph 4", "glyph 5"}));
    // Columns lit from the left, every row but the cursor's.
    const QList<char> patterns = {0x10, 0x18, 0x1C, 0x1E, 0x1F};
    for (int columns = 1; columns <= 5; ++columns) {
        QByteArray expected(7, patterns[columns - 1]);
        expected += '\0';
        QCOMPARE(display.glyphs[columns], expected);
    }
    // A first slot out of range is moved into it: slot 0 would end a text.
    QCOMPARE(TevranoBar(4, 0, 1, TevranoBar::Blocks, 0).firstSlot(), uint8_t(1));
    QCOMPARE(TevranoBar(4, 0, 1, TevranoBar::Blocks, 7).firstSlot(), uint8_t(3));
}

void TestBoardDisplay::pagesRotateOnTime()
{
    pageCalls.clear();
    TevranoPages pages(threePages, 3, 1000);
    pages.setRefreshTime(400);
    const unsigned long start = 50000;
    for (unsigned long at = 0; at <= 3100; at += 100)
        pages.update(start + at);
    QCOMPARE(pageCalls,
             (QStringList{"first entered", "first refresh", "first refresh",     // 0, 400, 800
                          "second entered", "second refresh", "second refresh",  // 1000, 1400, 1800
                          "third entered", "third refresh", "third refresh",     // 2000, 2400, 2800
                          "first entered"}));                                    // 3000
    QCOMPARE(pages.current(), uint8_t(0));
}

void TestBoardDisplay::pagesOnAButton()
{
    pageCalls.clear();
    TevranoPages pages(threePages, 3, 1000);
    pages.setRefreshTime(10000);
    pages.update(0);
    pages.update(600);
    // The button: the next page at once, for a whole second.
    pages.next();
    pages.update(700);
    pages.update(1600);
    pages.update(1700);
    QCOMPARE(pageCalls, (QStringList{"first entered", "second entered", "third entered"}));
    pages.previous();
    pages.previous();
    pages.previous();
    pages.update(1800);
    QCOMPARE(pages.current(), uint8_t(2));
    // A value came: the page draws what changed at once.
    pages.refresh();
    pages.update(1801);
    pages.show(0);
    pages.show(9);  // no such page: ignored
    pages.update(1802);
    // After drawing something else the sketch asks for the page whole.
    pages.redraw();
    pages.update(1803);
    QCOMPARE(pageCalls.mid(3), (QStringList{"third entered", "third refresh", "first entered", "first entered"}));
}

void TestBoardDisplay::pagesWithoutRotation()
{
    pageCalls.clear();
    TevranoPages pages(threePages, 3, 0);
    pages.setRefreshTime(1000);
    for (unsigned long at = 0; at <= 5000; at += 500)
        pages.update(at);
    QCOMPARE(pageCalls.count(QStringLiteral("first entered")), 1);
    QCOMPARE(pageCalls.count(QStringLiteral("first refresh")), 5);
    QCOMPARE(pageCalls.size(), 6);
    // One page never re-enters by itself.
    pageCalls.clear();
    TevranoPages single(threePages, 1, 1000);
    for (unsigned long at = 0; at <= 5000; at += 500)
        single.update(at);
    QCOMPARE(pageCalls.count(QStringLiteral("first entered")), 1);
}

void TestBoardDisplay::screenWritesOnlyWhatChanged()
{
    FakeDisplay display(8, 2);
    TevranoScreen<8, 2> screen;
    screen.show(display, 0, "12:00:00");
    QCOMPARE(display.shown[0], QByteArray("12:00:00"));
    QCOMPARE(display.calls.size(), 9);  // the cursor, then eight characters
    display.calls.clear();
    screen.show(display, 0, "12:00:01");
    QCOMPARE(display.calls, (QStringList{"cursor 7,0", "write 1"}));
    display.calls.clear();
    screen.show(display, 0, "12:01:09");
    QCOMPARE(display.calls, (QStringList{"cursor 4,0", "write 1", "cursor 7,0", "write 9"}));
    display.calls.clear();
    screen.show(display, 0, "12:01:09");
    QVERIFY(display.calls.isEmpty());
    // After forget() (the display was cleared) every character again.
    screen.forget();
    screen.show(display, 0, "12:01:09");
    QCOMPARE(display.calls.size(), 9);
    QCOMPARE(screen.at(4, 0), '1');
}

void TestBoardDisplay::screenPadsCutsAndPlaces()
{
    FakeDisplay display(8, 2);
    TevranoScreen<8, 2> screen;
    screen.show(display, 1, "ABCDEFGHIJK");
    QCOMPARE(display.shown[1], QByteArray("ABCDEFGH"));
    screen.show(display, 1, "AB");
    QCOMPARE(display.shown[1], QByteArray("AB      "));
    screen.showAt(display, 5, 1, "XYZW", 2);
    QCOMPARE(display.shown[1], QByteArray("AB   XY "));
    screen.showAt(display, 6, 1, "12345", 9);
    QCOMPARE(display.shown[1], QByteArray("AB   X12"));
    // Outside the screen: nothing.
    display.calls.clear();
    screen.show(display, 2, "nothing");
    screen.showAt(display, 8, 0, "nothing", 3);
    QVERIFY(display.calls.isEmpty());
    // The bar's glyph codes pass as they are.
    screen.show(display, 0, "\x01\x05 ");
    QCOMPARE(display.shown[0], QByteArray("\x01\x05      "));
}

QTEST_GUILESS_MAIN(TestBoardDisplay)
#include "tst_boarddisplay.moc"
