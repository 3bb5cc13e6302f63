// The values other programs push: the names and texts they may give, expiry
// on a clock the test steps, clearing, and the bound on how many there are.
#include "platform/charset/BoardCharset.h"
#include "sources/pushed/PushedValues.h"
#include "sources/pushed/ValueName.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Needed for the DisplayCharset column below: QTest::addColumn and QFETCH carry row values through
// Qt's metatype system.
Q_DECLARE_METATYPE(DisplayCharset)

namespace {

// A clock that moves only when the test says so.
struct SteppedClock {
    // An arbitrary fixed start, so that no result depends on how long the machine has been
    // running. Only the steps a test adds to it matter.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point(1000s);
    PushedValues::Clock function()
    {
        // The function holds a pointer to this object, not a copy of the time, so a later
        // "clock.at += 1s" is seen at the next call. The SteppedClock must therefore outlive the
        // PushedValues that uses it; the tests declare it first for that reason.
        return [this] { return at; };
    }
};

QString nameOf(int n)
{
    // Gives distinct names that the name rule accepts: 0 becomes "V0", 255 becomes "V255".
    return QStringLiteral("V%1").arg(n);
}

}

// Qt Test runs the private slots in this order and takes the rows for names() from names_data(),
// and so on by that suffix. Each test makes its own PushedValues, so no value, clock or count is
// carried from one test or row to the next.
class TestPushedValues : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void texts_data();
    void texts();
    void theBoardGetsTheTextInItsCharacterSet_data();
    void theBoardGetsTheTextInItsCharacterSet();
    void aRefusedCallChangesNothing();
    void aValueExpiresAfterItsSeconds();
    void durations_data();
    void durations();
    void settingForGoodEndsAnExpiry();
    void clearing();
    void atMostTheBoundOfNames();
    void anExpiredNameMakesRoom();
    void namesAreListedSorted();
};

// The second column is the exact wording of the refusal, compared in full. A character that would
// not show in a message, such as a blank or a carriage return, is given by its code point; others
// are quoted as they are.
void TestPushedValues::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");  // empty: a name

    QTest::newRow("letters, digits and _") << QStringLiteral("cpu_Temp2") << QString();
    QTest::newRow("one letter") << QStringLiteral("x") << QString();
    QTest::newRow("a digit first") << QStringLiteral("2nd") << QString();
    // The two sides of the length bound: 64 characters still pass, 65 are refused with the count
    // in the reason.
    QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << QString();
    QTest::newRow("65 characters") << QString(65, QLatin1Char('a'))
                                   << QStringLiteral("the name has 65 characters, more than 64");
    QTest::newRow("empty") << QString() << QStringLiteral("the name is empty");
    QTest::newRow("a blank") << QStringLiteral("a b")
                             << QStringLiteral("the name holds U+0020: a name is letters, digits and \"_\"");
    QTest::newRow("a dash") << QStringLiteral("a-b")
                            << QStringLiteral("the name holds \"-\": a name is letters, digits and \"_\"");
    QTest::newRow("a dot") << QStringLiteral("a.b")
                           << QStringLiteral("the name holds \".\": a name is letters, digits and \"_\"");
    QTest::newRow("shell: a semicolon") << QStringLiteral("x;rm")
                                        << QStringLiteral("the name holds \";\": a name is letters, digits and \"_\"");
    QTest::newRow("shell: a substitution")
        << QStringLiteral("$(id)") << QStringLiteral("the name holds \"$\": a name is letters, digits and \"_\"");
    QTest::newRow("a carriage return") << QStringLiteral("a\rb")
                                       << QStringLiteral("the name holds U+000D: a name is letters, digits and \"_\"");
    QTest::newRow("an umlaut") << QStringLiteral("k\u00e4se")
                               << QStringLiteral("the name holds \"\u00e4\": a name is letters, digits and \"_\"");
    // This character takes two UTF-16 units in a QString (D83D DE00). The reason must quote both
    // together; a check that goes unit by unit would quote half a character.
    QTest::newRow("beyond the BMP") << QStringLiteral("a\U0001F600")
                                    << QStringLiteral("the name holds \"\U0001F600\": a name is letters, digits and "
                                                      "\"_\"");
}

void TestPushedValues::names()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QCOMPARE(valueNameProblem(name), problem);

    // The same rule again through the setter: it must refuse exactly the names that
    // valueNameProblem() objects to, with the same reason, and list nothing afterwards.
    PushedValues values;
    const std::optional<PushedValues::Refusal> refusal = values.setValue(name, QStringLiteral("1"));
    QCOMPARE(refusal.has_value(), !problem.isEmpty());
    if (refusal) {
        QCOMPARE(refusal->rule, PushedValues::Rule::Name);
        QCOMPARE(refusal->reason, problem);
        QVERIFY(values.names().isEmpty());
    } else {
        QCOMPARE(values.text(name), QStringLiteral("1"));
    }
}

// The bound on a text counts bytes, not characters, and control characters are refused wherever
// they stand. An empty problem means that the text is taken.
void TestPushedValues::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("500 bytes") << QString(500, QLatin1Char('x')) << QString();
    QTest::newRow("501 bytes") << QString(501, QLatin1Char('x'))
                               << QStringLiteral("the text has 501 bytes, more than 500");
    // U+00E4 is one character but two bytes in UTF-8, so 250 of them just fit (250 * 2 = 500) and
    // 251 do not (502). Counting characters would let both rows through.
    QTest::newRow("250 umlauts are 500 bytes") << QString(250, QChar(0xE4)) << QString();
    QTest::newRow("251 umlauts are 502 bytes")
        << QString(251, QChar(0xE4)) << QStringLiteral("the text has 502 bytes, more than 500");
    QTest::newRow("shell characters are only text") << QStringLiteral("$(reboot); `id` | x > y") << QString();
    QTest::newRow("a carriage return")
        << QStringLiteral("12\rSCRIPT_STOP")
        << QStringLiteral("the text holds the control character U+000D, which a board's line cannot carry");
    QTest::newRow("a line feed") << QStringLiteral("a\nb")
                                 << QStringLiteral("the text holds the control character U+000A, which a board's line "
                                                   "cannot carry");
    QTest::newRow("a tab") << QStringLiteral("a\tb")
                           << QStringLiteral("the text holds the control character U+0009, which a board's line "
                                             "cannot carry");
    // A string of length one that holds U+0000. It must not be taken for the empty text, which the
    // first row allows.
    QTest::newRow("a NUL") << QString(QChar(0))
                           << QStringLiteral("the text holds the control character U+0000, which a board's line "
                                             "cannot carry");
    QTest::newRow("delete") << QStringLiteral("a\x7F")
                            << QStringLiteral("the text holds the control character U+007F, which a board's line "
                                              "cannot carry");
}

void TestPushedValues::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, problem);
    QCOMPARE(PushedValues::textProblem(text), problem);

    PushedValues values;
    const std::optional<PushedValues::Refusal> refusal = values.setValue(QStringLiteral("v"), text);
    QCOMPARE(refusal.has_value(), !problem.isEmpty());
    if (refusal) {
        QCOMPARE(refusal->rule, PushedValues::Rule::Text);
        QCOMPARE(refusal->reason, problem);
        // Nothing was set under this name before, so after a refusal it reads like any name
        // without a value: "?".
        QCOMPARE(values.value(u"v"), QByteArray("?"));
    } else {
        // For the row "empty" this also shows that an empty text is a value of its own: text()
        // must give an empty string there, not nullopt.
        QCOMPARE(values.text(u"v"), text);
    }
}

void TestPushedValues::theBoardGetsTheTextInItsCharacterSet_data()
{
    QTest::addColumn<DisplayCharset>("charset");
    QTest::addColumn<QByteArray>("bytes");
    // The literals are split after the escape because "C" is a hex digit: "\xB0C" in one piece
    // would be read as a single, longer escape.
    QTest::newRow("windows-1252") << DisplayCharset(DisplayCharset::Windows1252)
                                  << QByteArray("21 \xB0"
                                                "C");
    QTest::newRow("utf-8") << DisplayCharset(DisplayCharset::Utf8)
                           << QByteArray("21 \xC2\xB0"
                                         "C");
    QTest::newRow("LCD ROM A00") << DisplayCharset(DisplayCharset::Hd44780A00)
                                 << QByteArray("21 \xDF"
                                               "C");
}

void TestPushedValues::theBoardGetsTheTextInItsCharacterSet()
{
    QFETCH(DisplayCharset, charset);
    QFETCH(QByteArray, bytes);
    // In force for the setting as well as the reading below, so the test does not fix at which of
    // the two the text is encoded.
    const ScopedBoardCharset scoped(charset);
    PushedValues values;
    QVERIFY(!values.setValue(QStringLiteral("outside"), QStringLiteral("21 \u00b0C")));
    QCOMPARE(values.value(u"outside"), bytes);
    QCOMPARE(values.value(u"inside"), QByteArray("?"));
}

void TestPushedValues::aRefusedCallChangesNothing()
{
    PushedValues values;
    QVERIFY(!values.setValue(QStringLiteral("mail"), QStringLiteral("3")));
    // Made after the first setValue(), so its signal is not counted and the count below must stay
    // at 0.
    QSignalSpy changed(&values, &PushedValues::valueChanged);
    // A refusal is an optional that holds something, so a QVERIFY without "!" demands that the
    // call be refused. The three calls break different rules: a control character, a duration of 0
    // and a text of 501 bytes.
    QVERIFY(values.setValue(QStringLiteral("mail"), QStringLiteral("4\r")));
    QVERIFY(values.setValueFor(QStringLiteral("mail"), QStringLiteral("5"), 0));
    QVERIFY(values.setValue(QStringLiteral("mail"), QString(501, QLatin1Char('5'))));
    QCOMPARE(values.text(u"mail"), QStringLiteral("3"));
    QCOMPARE(changed.count(), 0);
}

void TestPushedValues::aValueExpiresAfterItsSeconds()
{
    SteppedClock clock;
    PushedValues values;
    // Set before the value is, so that the start of its 30 seconds and the later reads are taken
    // from the same clock.
    values.setClock(clock.function());
    QVERIFY(!values.setValueFor(QStringLiteral("build"), QStringLiteral("green"), 30));
    // One millisecond short of the 30 s: the value must still be there. The next step brings the
    // clock to exactly 30 s, where it must be gone, so the end itself no longer belongs to the
    // value's life.
    clock.at += 29999ms;
    QCOMPARE(values.value(u"build"), QByteArray("green"));
    QCOMPARE(values.names(), QStringList{QStringLiteral("build")});
    clock.at += 1ms;
    QCOMPARE(values.value(u"build"), QByteArray("?"));
    QCOMPARE(values.text(u"build"), std::nullopt);
    // No event loop runs in this test, so expiry has to show from the clock alone when the values
    // are read.
    QVERIFY(values.names().isEmpty());
    // Set again, it counts from the new call.
    QVERIFY(!values.setValueFor(QStringLiteral("build"), QStringLiteral("red"), 1));
    QCOMPARE(values.value(u"build"), QByteArray("red"));
    clock.at += 1s;
    QCOMPARE(values.value(u"build"), QByteArray("?"));
}

void TestPushedValues::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("taken");
    // The casts matter: the type streamed into a row must be the column's own, and a plain int is
    // not a qint64.
    QTest::newRow("1 s") << qint64(1) << true;
    QTest::newRow("365 days") << PushedValues::MaxSeconds << true;
    QTest::newRow("0 s") << qint64(0) << false;
    QTest::newRow("-5 s") << qint64(-5) << false;
    // The first duration beyond the bound: 365 * 24 * 3600 = 31536000 is taken, 31536001 is not.
    QTest::newRow("a second over 365 days") << PushedValues::MaxSeconds + 1 << false;
}

void TestPushedValues::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(bool, taken);
    PushedValues values;
    const std::optional<PushedValues::Refusal> refusal =
        values.setValueFor(QStringLiteral("x"), QStringLiteral("1"), seconds);
    QCOMPARE(!refusal.has_value(), taken);
    if (refusal) {
        QCOMPARE(refusal->rule, PushedValues::Rule::Duration);
        QCOMPARE(refusal->reason, QStringLiteral("%1 seconds is not from 1 to 31536000 (365 days)").arg(seconds));
    }
    QCOMPARE(values.value(u"x"), taken ? QByteArray("1") : QByteArray("?"));
}

void TestPushedValues::settingForGoodEndsAnExpiry()
{
    SteppedClock clock;
    PushedValues values;
    values.setClock(clock.function());
    QVERIFY(!values.setValueFor(QStringLiteral("t"), QStringLiteral("a"), 10));
    // The second call has no duration, so it must drop the old deadline along with the old text.
    // If the deadline of 10 s stayed, "b" would be gone after the 24 hours below.
    QVERIFY(!values.setValue(QStringLiteral("t"), QStringLiteral("b")));
    clock.at += 24h;
    QCOMPARE(values.value(u"t"), QByteArray("b"));
}

void TestPushedValues::clearing()
{
    PushedValues values;
    QSignalSpy changed(&values, &PushedValues::valueChanged);
    QVERIFY(!values.setValue(QStringLiteral("a"), QStringLiteral("1")));
    QVERIFY(!values.setValue(QStringLiteral("b"), QStringLiteral("2")));
    QVERIFY(!values.clearValue(QStringLiteral("a")));
    QCOMPARE(values.value(u"a"), QByteArray("?"));
    QCOMPARE(values.value(u"b"), QByteArray("2"));
    // Two values set and one cleared make three signals, the last of them carrying the cleared
    // name.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(changed.last().first().toString(), QStringLiteral("a"));
    // Names are matched with case; a name without a value is cleared quietly.
    QVERIFY(!values.clearValue(QStringLiteral("B")));
    QVERIFY(!values.clearValue(QStringLiteral("never")));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(values.value(u"b"), QByteArray("2"));
    // A name that cannot be one is refused, as when setting.
    const std::optional<PushedValues::Refusal> refusal = values.clearValue(QStringLiteral("b;c"));
    // QVERIFY leaves the test when there is no refusal, so the line after it does not read an
    // empty optional.
    QVERIFY(refusal);
    QCOMPARE(refusal->rule, PushedValues::Rule::Name);
}

void TestPushedValues::atMostTheBoundOfNames()
{
    PushedValues values;
    // Fills every place with V0 to V255. The next new name must then be refused for the count,
    // although nothing is wrong with the name itself.
    for (int n = 0; n < PushedValues::MaxNames; ++n)
        QVERIFY2(!values.setValue(nameOf(n), QStringLiteral("x")), qPrintable(nameOf(n)));
    const std::optional<PushedValues::Refusal> refusal =
        values.setValue(QStringLiteral("one_more"), QStringLiteral("x"));
    QVERIFY(refusal);
    QCOMPARE(refusal->rule, PushedValues::Rule::NameCount);
    QCOMPARE(refusal->reason, QStringLiteral("256 names hold a value already, the most there may be: clear one first"));
    QCOMPARE(values.value(u"one_more"), QByteArray("?"));
    // A name that holds a value already may take a new one.
    QVERIFY(!values.setValue(nameOf(7), QStringLiteral("y")));
    QCOMPARE(values.value(nameOf(7)), QByteArray("y"));
    // Clearing V0 leaves 255 names, so "one_more" now fits and the count is back at the bound.
    QVERIFY(!values.clearValue(nameOf(0)));
    QVERIFY(!values.setValue(QStringLiteral("one_more"), QStringLiteral("x")));
    QCOMPARE(values.names().size(), PushedValues::MaxNames);
}

void TestPushedValues::anExpiredNameMakesRoom()
{
    SteppedClock clock;
    PushedValues values;
    values.setClock(clock.function());
    // The one name here with an end. With V1 to V255 set for good, all 256 places are taken until
    // its 5 seconds are over.
    QVERIFY(!values.setValueFor(nameOf(0), QStringLiteral("x"), 5));
    for (int n = 1; n < PushedValues::MaxNames; ++n)
        QVERIFY(!values.setValue(nameOf(n), QStringLiteral("x")));
    QVERIFY(values.setValue(QStringLiteral("late"), QStringLiteral("x")));
    clock.at += 5s;
    // Nothing has read V0 since it expired, so setValue() itself must leave expired names out of
    // its count.
    QVERIFY(!values.setValue(QStringLiteral("late"), QStringLiteral("x")));
    QCOMPARE(values.value(u"late"), QByteArray("x"));
}

void TestPushedValues::namesAreListedSorted()
{
    PushedValues values;
    for (const char* name : {"weather", "Mail", "build_2", "build_10"})
        QVERIFY(!values.setValue(QString::fromLatin1(name), QStringLiteral("1")));
    // The order is that of the character codes: "M" (0x4D) comes before "b" (0x62), and "build_10"
    // before "build_2" because "1" is less than "2". It is neither numeric nor blind to case.
    QCOMPARE(values.names(),
             (QStringList{QStringLiteral("Mail"), QStringLiteral("build_10"), QStringLiteral("build_2"),
                          QStringLiteral("weather")}));
}

// Runs under a QCoreApplication, so no display is needed. The .moc file is included because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPushedValues)
#include "tst_pushedvalues.moc"
