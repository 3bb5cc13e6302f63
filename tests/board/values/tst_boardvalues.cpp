// The board library's readers of the PC's texts, built for the PC: decimal
// numbers without floating point, the fields of one line, and the board's
// own clock set from the PC's time and date.
#include "board/src/tevrano/TevranoClock.h"
#include "board/src/tevrano/TevranoFields.h"
#include "board/src/tevrano/TevranoNumber.h"

#include <QByteArray>
#include <QTest>

#include <climits>

// Checks that a decimal text becomes a scaled whole number and back, that one line is cut into
// fields, and that a clock set from texts runs on with a millisecond counter handed in by the
// caller. The slots ending in _data fill tables, and Qt Test runs the slot of the same name once
// per row; the other slots hold their own cases. The pieces build on one another: a field's number
// follows the same reading of decimals as a text on its own. Field tests hand over writable
// buffers, because the split changes the text itself. Clock tests pass the counter as an argument,
// so hours and midnights go by without waiting.
class TestBoardValues : public QObject {
    Q_OBJECT
private slots:
    void parseDecimal_data();
    void parseDecimal();
    void formatDecimal_data();
    void formatDecimal();
    void fieldsByName_data();
    void fieldsByName();
    void fieldsByNumber();
    void fieldsPastTheLimit();
    void clockFromTheTime_data();
    void clockFromTheTime();
    void clockGoesOnWithTheBoard();
    void clockDate_data();
    void clockDate();
    void clockAcrossMidnight();
};

void TestBoardValues::parseDecimal_data()
{
    // The columns must match, in order and type, what the row helper streams and what
    // parseDecimal() fetches by name.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("read");
    QTest::addColumn<long>("value");
    QTest::addColumn<QByteArray>("rest");  // what follows the number

    // The defaults serve the refused rows: parseDecimal() returns before it compares value or
    // rest, so a row with read false needs neither.
    auto row = [](const char* name, const char* text, int decimals, bool read, long value = 0, const char* rest = "") {
        QTest::newRow(name) << QByteArray(text) << decimals << read << value << QByteArray(rest);
    };
    row("a sensor value", "42.50", 2, true, 4250);
    row("a sensor value with a comma", "42,50", 2, true, 4250);
    row("fewer decimals kept, rounded down", "42.54", 1, true, 425);
    // The first digit dropped decides: 42.55 with one decimal leaves 425 and a 5, which gives 426,
    // while the 4 in 42.54 leaves 425.
    row("fewer decimals kept, rounded up", "42.55", 1, true, 426);
    row("no decimals, half rounds up", "42.50", 0, true, 43);
    row("more decimals than given", "7.5", 3, true, 7500);
    row("a whole number", "45", 0, true, 45);
    row("a whole number with decimals asked", "45", 2, true, 4500);
    row("negative", "-3,5", 1, true, -35);
    // Rounding works on the size of the number, not towards the larger value: 2.45 becomes 25
    // tenths and the sign makes it -25, where rounding half up would give -24.
    row("negative rounds away from zero", "-2.45", 1, true, -25);
    row("a plus sign", "+12", 0, true, 12);
    row("leading blanks", "  12.00", 2, true, 1200);
    // With two different separators the last one is the decimal one, so 1,234.56 is 1234.56 and,
    // with two decimals, 123456. The next row swaps the two characters and expects the same
    // number.
    row("thousands with a comma", "1,234.56", 2, true, 123456);
    row("thousands with a point", "1.234,56", 2, true, 123456);
    row("thousands with an apostrophe", "1'234.5", 1, true, 12345);
    // Nothing in the text tells thousands from decimals here, so the rule is fixed: 1,234 is
    // 1.234, which is 1234 with three decimals. Read as thousands it would be 1234000.
    row("a lone separator is decimal", "1,234", 3, true, 1234);
    row("a unit after it", "45%", 0, true, 45, "%");
    // A comma counts as decimal only with a digit behind it. Here an R follows, so the number ends
    // at 45 and the comma stays in the rest for whoever reads on.
    row("a field separator after it", "45,RAM:30", 0, true, 45, ",RAM:30");
    row("a separator without a digit after it ends it", "45.", 0, true, 45, ".");
    row("the player's minutes and seconds", "3.07", 2, true, 307);
    row("the largest long", "2147483647", 0, true, 2147483647L);
    row("too large", "99999999999999999999", 0, false);
    // These 17 digits fit a 64-bit long, but four more decimals multiply them by 10000 and no
    // longer do. The overflow check has to cover the scaling as well as the digits.
    row("too large with the decimals", "99999999999999999", 4, false);
    row("a missing value", "?", 2, false);
    row("a ping without answer", "timeout", 0, false);
    row("empty", "", 0, false);
    row("a sign alone", "-", 0, false);
    row("a point first", ".5", 1, false);
}

// Reads one text and compares the scaled number and the place where reading stopped. The number is
// the value times ten to the power of decimals, so 42.50 with two decimals is 4250. A null return
// stands for a refusal.
void TestBoardValues::parseDecimal()
{
    QFETCH(QByteArray, text);
    QFETCH(int, decimals);
    QFETCH(bool, read);
    QFETCH(long, value);
    QFETCH(QByteArray, rest);

    // A mark that no row expects as its value. It must still be there after a refusal, which shows
    // that the caller's variable is left alone when the text is no number.
    long got = -999;
    const char* end = tevranoParseDecimal(text.constData(), uint8_t(decimals), &got);
    QCOMPARE(end != nullptr, read);
    if (!read) {
        QCOMPARE(got, -999L);
        return;
    }
    QCOMPARE(got, value);
    QCOMPARE(QByteArray(end), rest);
}

void TestBoardValues::formatDecimal_data()
{
    QTest::addColumn<long>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("two decimals") << 4250L << 2 << QByteArray("42.50");
    QTest::newRow("one decimal") << 425L << 1 << QByteArray("42.5");
    QTest::newRow("none") << 45L << 0 << QByteArray("45");
    QTest::newRow("zero") << 0L << 0 << QByteArray("0");
    QTest::newRow("zero with decimals") << 0L << 2 << QByteArray("0.00");
    QTest::newRow("below one") << 5L << 2 << QByteArray("0.05");
    QTest::newRow("negative below one") << -5L << 1 << QByteArray("-0.5");
    QTest::newRow("negative") << -1234L << 1 << QByteArray("-123.4");
    // The size of this number is one more than the largest 32-bit long, so where long has 32 bits
    // it cannot simply be negated before its digits are written.
    QTest::newRow("the smallest 32-bit long") << long(INT_MIN) << 0 << QByteArray("-2147483648");
    // Twenty decimals are asked for and nine are written: the count is capped, and the value 1
    // becomes the ninth decimal.
    QTest::newRow("the most decimals") << 1L << 20 << QByteArray("0.000000001");
}

// Writes the number, compares text and returned length, then sends the text back through the
// parser, so a change to either side that breaks the round trip shows here.
void TestBoardValues::formatDecimal()
{
    QFETCH(long, value);
    QFETCH(int, decimals);
    QFETCH(QByteArray, text);

    char written[40];
    // Filled with x so that a zero already in the buffer cannot pass for the terminator the
    // function has to write.
    memset(written, 'x', sizeof written);
    const uint8_t length = tevranoFormatDecimal(written, value, uint8_t(decimals));
    QCOMPARE(QByteArray(written), text);
    QCOMPARE(int(length), text.size());
    // Read back, it is the same number.
    long back = 0;
    // The same cap has to be applied when reading back. In the row with 20 decimals the text holds
    // nine, and scaling by more would not return the 1 that went in.
    QVERIFY(tevranoParseDecimal(written, uint8_t(qMin(decimals, int(TevranoMaxDecimals))), &back));
    QCOMPARE(back, value);
    char comma[40];
    tevranoFormatDecimal(comma, 4250, 2, ',');
    QCOMPARE(QByteArray(comma), QByteArray("42,50"));
}

void TestBoardValues::fieldsByName_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<long>("number");  // with one decimal

    // The defaults describe a field that is missing or is no number. The number column is in
    // tenths, so 45 is expected as 450.
    auto row = [](const char* name, const char* line, const char* field, bool found, const char* value = "",
                  bool isNumber = false, long number = 0) {
        QTest::newRow(name) << QByteArray(line) << QByteArray(field) << found << QByteArray(value) << isNumber
                            << number;
    };
    row("the first", "CPU:45,RAM:30", "CPU", true, "45", true, 450);
    row("the second", "CPU:45,RAM:30", "RAM", true, "30", true, 300);
    row("a decimal value", "CPU:45,T:61.5", "T", true, "61.5", true, 615);
    // Only the first colon parts name from value, so the value is 12:04 whole. As a number it
    // reads 12 and stops at the second colon, which gives 120 tenths.
    row("a time keeps its colons", "CPU:45,T:12:04", "T", true, "12:04", true, 120);
    // This row and the next keep two answers apart: the name is found and its text returned, yet
    // asking for a number fails. A name that is absent gives null instead.
    row("a missing value", "CPU:?,RAM:30", "CPU", true, "?");
    row("an empty value", "CPU:,RAM:30", "CPU", true, "");
    row("no such name", "CPU:45,RAM:30", "GPU", false);
    row("a name is whole", "CPU:45,CPU2:30", "CPU2", true, "30", true, 300);
    row("a name's beginning is no name", "CPU2:30", "CPU", false);
    row("with case", "CPU:45", "cpu", false);
    row("a field without a separator", "CPU45,RAM:30", "CPU", false);
    row("an empty line", "", "CPU", false);
}

// Looks one name up twice in the same split line, as text and as a number with one decimal. The
// number is asked for even when the name is absent, and that must return false.
void TestBoardValues::fieldsByName()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, name);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);
    QFETCH(bool, isNumber);
    QFETCH(long, number);

    // The split writes into the text, so it gets a copy; data() detaches it from the fetched line.
    // The copy has to stay alive as long as the fields are read.
    QByteArray buffer = line;
    TevranoFields fields;
    fields.split(buffer.data());
    const char* got = fields.value(name.constData());
    QCOMPARE(got != nullptr, found);
    if (found)
        QCOMPARE(QByteArray(got), value);
    long read = -1;
    QCOMPARE(fields.number(name.constData(), 1, &read), isNumber);
    if (isNumber)
        QCOMPARE(read, number);
}

void TestBoardValues::fieldsByNumber()
{
    // A fixed layout without names, split at another separator, in place.
    QByteArray line("12:04|45|61.5|?|Artist - Title");
    TevranoFields fields;
    QCOMPARE(fields.split(line.data(), '|'), uint8_t(5));
    QCOMPARE(fields.count(), uint8_t(5));
    QCOMPARE(QByteArray(fields.field(0)), QByteArray("12:04"));
    QCOMPARE(QByteArray(fields.field(4)), QByteArray("Artist - Title"));
    // Index 5 is one past the last field. The comparison holds for an empty string and for null
    // alike, since QByteArray turns both into an empty array.
    QCOMPARE(QByteArray(fields.field(5)), QByteArray());
    long number = 0;
    QVERIFY(fields.number(2, 2, &number));
    QCOMPARE(number, 6150L);
    QVERIFY(!fields.number(3, 0, &number));
    QVERIFY(!fields.number(5, 0, &number));
    // The separators became the fields' ends.
    QCOMPARE(line.count('\0'), 4);
    // Names with another separator.
    QByteArray pairs("cpu=45;ram=30");
    // The same object is split again, and the lookups that follow must see the new line's fields.
    fields.split(pairs.data(), ';');
    QCOMPARE(QByteArray(fields.value("ram", '=')), QByteArray("30"));
    // Without a second argument the name ends at a colon, so ram=30 is not recognised as a field
    // called ram.
    QVERIFY(fields.value("ram") == nullptr);
    // An empty line is one empty field; an empty field between two.
    QByteArray empty;
    // Gives the empty array a buffer of its own, since split takes a pointer it may write through.
    empty.reserve(1);
    QCOMPARE(fields.split(empty.data()), uint8_t(1));
    QByteArray gap("a,,b");
    QCOMPARE(fields.split(gap.data()), uint8_t(3));
    QCOMPARE(QByteArray(fields.field(1)), QByteArray());
}

void TestBoardValues::fieldsPastTheLimit()
{
    QByteArray line;
    for (int field = 0; field < 20; ++field)
        line += QByteArray::number(field) + ',';
    // Drops the comma after 19, which would otherwise end up in the last field's text.
    line.chop(1);
    TevranoFields fields;
    // Twenty fields go in and the count stops at the limit, without an error. Index 15 is the last
    // one, so a caller with longer lines finds several values joined there.
    QCOMPARE(fields.split(line.data()), uint8_t(TevranoFields::MaxFields));
    QCOMPARE(QByteArray(fields.field(14)), QByteArray("14"));
    // The rest stays in the last field, separators and all.
    QCOMPARE(QByteArray(fields.field(15)), QByteArray("15,16,17,18,19"));
}

void TestBoardValues::clockFromTheTime_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");  // "" when the text is no time

    QTest::newRow("24 hours") << QByteArray("11:16:43") << QByteArray("11:16:43");
    QTest::newRow("points") << QByteArray("11.16.43") << QByteArray("11:16:43");
    QTest::newRow("one digit of hours") << QByteArray("9:05:00") << QByteArray("09:05:00");
    QTest::newRow("without seconds") << QByteArray("09:05") << QByteArray("09:05:00");
    QTest::newRow("pm") << QByteArray("11:16:43 PM") << QByteArray("23:16:43");
    QTest::newRow("am in small letters") << QByteArray("11:16:43 am") << QByteArray("11:16:43");
    // On the 12-hour clock 12 counts as 0: with AM the hour becomes 0, with PM it stays 12, while
    // 11 PM becomes 23.
    QTest::newRow("12 am is midnight") << QByteArray("12:00:05 AM") << QByteArray("00:00:05");
    QTest::newRow("12 pm is noon") << QByteArray("12:00:05 PM") << QByteArray("12:00:05");
    QTest::newRow("midnight") << QByteArray("00:00:00") << QByteArray("00:00:00");
    QTest::newRow("the last second") << QByteArray("23:59:59") << QByteArray("23:59:59");
    QTest::newRow("a missing value") << QByteArray("?") << QByteArray();
    QTest::newRow("hours out of range") << QByteArray("24:00:00") << QByteArray();
    QTest::newRow("minutes out of range") << QByteArray("12:60:00") << QByteArray();
    QTest::newRow("13 pm") << QByteArray("13:00:00 PM") << QByteArray();
    QTest::newRow("three digits") << QByteArray("123:00:00") << QByteArray();
    QTest::newRow("hours alone") << QByteArray("12") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Sets the clock at counter value 1000 and reads it at 1999, 999 ms later, when the second must
// not have moved on yet. A refused text leaves the clock without a time and showing dashes.
void TestBoardValues::clockFromTheTime()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);

    TevranoClock clock;
    // Eight characters and the terminator; the date needs eleven bytes and the short time six.
    char time[9];
    clock.formatTime(1000, time);
    QCOMPARE(QByteArray(time), QByteArray("--:--:--"));
    QCOMPARE(clock.setTime(text.constData(), 1000), !shown.isEmpty());
    QCOMPARE(clock.hasTime(), !shown.isEmpty());
    clock.formatTime(1999, time);
    QCOMPARE(QByteArray(time), shown.isEmpty() ? QByteArray("--:--:--") : shown);
    // A bad text later changes nothing.
    if (!shown.isEmpty()) {
        QVERIFY(!clock.setTime("?", 1500));
        clock.formatTime(1999, time);
        QCOMPARE(QByteArray(time), shown);
    }
}

void TestBoardValues::clockGoesOnWithTheBoard()
{
    TevranoClock clock;
    // The counter passes its largest value 2501 ms after this, between the second and the third
    // reading. The readings stay right only if the time gone by is the unsigned difference of the
    // two counter values, not a comparison of them.
    const unsigned long setAt = ULONG_MAX - 2500;  // the board's clock wraps meanwhile
    QVERIFY(clock.setTime("11:16:43", setAt));
    char time[9];
    char shortTime[6];
    clock.formatTime(setAt + 999, time);
    QCOMPARE(QByteArray(time), QByteArray("11:16:43"));
    clock.formatTime(setAt + 1000, time);
    QCOMPARE(QByteArray(time), QByteArray("11:16:44"));
    // 17 seconds on 11:16:43 make 60, which has to carry into the minute.
    clock.formatTime(setAt + 17000, time);
    QCOMPARE(QByteArray(time), QByteArray("11:17:00"));
    clock.formatShortTime(setAt + 3600000, shortTime);
    QCOMPARE(QByteArray(shortTime), QByteArray("12:16"));
    uint8_t hour = 0, minute = 0, second = 0;
    clock.read(setAt + 3600000UL * 5, hour, minute, second);
    QCOMPARE(hour, uint8_t(16));
    QCOMPARE(minute, uint8_t(16));
    QCOMPARE(second, uint8_t(43));
}

void TestBoardValues::clockDate_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("a date") << QByteArray("21.12.2015") << QByteArray("21.12.2015");
    QTest::newRow("one digit") << QByteArray("1.2.2024") << QByteArray("01.02.2024");
    QTest::newRow("leap day") << QByteArray("29.02.2024") << QByteArray("29.02.2024");
    QTest::newRow("no leap day in 2023") << QByteArray("29.02.2023") << QByteArray();
    // 1900 divides by 100 but not by 400 and is no leap year; 2000 divides by 400 and is one.
    QTest::newRow("no leap day in 1900") << QByteArray("29.02.1900") << QByteArray();
    QTest::newRow("leap day in 2000") << QByteArray("29.02.2000") << QByteArray("29.02.2000");
    QTest::newRow("day 32") << QByteArray("32.01.2024") << QByteArray();
    QTest::newRow("month 13") << QByteArray("01.13.2024") << QByteArray();
    QTest::newRow("day 0") << QByteArray("00.01.2024") << QByteArray();
    QTest::newRow("two digits of year") << QByteArray("01.01.24") << QByteArray();
    QTest::newRow("a missing value") << QByteArray("?") << QByteArray();
}

// The date is set and shown without a time ever being set, so it must not depend on one.
void TestBoardValues::clockDate()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);

    TevranoClock clock;
    QCOMPARE(clock.setDate(text.constData()), !shown.isEmpty());
    char date[11];
    clock.formatDate(0, date);
    QCOMPARE(QByteArray(date), shown.isEmpty() ? QByteArray("--.--.----") : shown);
}

void TestBoardValues::clockAcrossMidnight()
{
    char date[11];
    char time[9];
    {
        // The board's own midnight, at the end of a year.
        TevranoClock clock;
        QVERIFY(clock.setDate("31.12.2023"));
        QVERIFY(clock.setTime("23:59:58", 0));
        // 1999 ms after 23:59:58 it is still 23:59:59, so the date must not have changed; one
        // millisecond later both time and date roll over.
        clock.formatDate(1999, date);
        QCOMPARE(QByteArray(date), QByteArray("31.12.2023"));
        clock.formatTime(2000, time);
        clock.formatDate(2000, date);
        QCOMPARE(QByteArray(time) + ' ' + date, QByteArray("00:00:00 01.01.2024"));
        // Two days and a half on the board alone.
        clock.formatTime(2000 + 86400000UL * 2 + 43200000UL, time);
        // Counted from the midnight at 2000, two days and twelve hours lead from 01.01. to noon on
        // 03.01., so several days must be added at once and not just one per call.
        clock.formatDate(2000 + 86400000UL * 2 + 43200000UL, date);
        QCOMPARE(QByteArray(time) + ' ' + date, QByteArray("12:00:00 03.01.2024"));
    }
    {
        // The end of February in a leap year.
        TevranoClock clock;
        QVERIFY(clock.setDate("28.02.2024"));
        QVERIFY(clock.setTime("23:00:00", 0));
        // One hour after 23:00 is midnight, which leads to the 29th because 2024 is a leap year; a
        // day later the month changes.
        clock.formatDate(3600000UL, date);
        QCOMPARE(QByteArray(date), QByteArray("29.02.2024"));
        clock.formatDate(3600000UL + 86400000UL, date);
        QCOMPARE(QByteArray(date), QByteArray("01.03.2024"));
    }
    {
        // The PC's midnight comes before the board's: its time is the next day's.
        TevranoClock clock;
        QVERIFY(clock.setDate("30.04.2024"));
        QVERIFY(clock.setTime("23:59:57", 0));
        // At 2000 the board has reached 23:59:59 and the PC says 00:00:01. The nearer reading is
        // two seconds forward over midnight, not almost a day back, so the date moves to 01.05.
        QVERIFY(clock.setTime("00:00:01", 2000));
        clock.formatDate(2000, date);
        QCOMPARE(QByteArray(date), QByteArray("01.05.2024"));
        // The board's came first, the PC is a little behind: the day before.
        QVERIFY(clock.setTime("23:59:59", 2500));
        clock.formatDate(2500, date);
        QCOMPARE(QByteArray(date), QByteArray("30.04.2024"));
        // The PC's date settles it.
        QVERIFY(clock.setDate("01.05.2024"));
        clock.formatDate(2500, date);
        QCOMPARE(QByteArray(date), QByteArray("01.05.2024"));
    }
}

QTEST_GUILESS_MAIN(TestBoardValues)
#include "tst_boardvalues.moc"
