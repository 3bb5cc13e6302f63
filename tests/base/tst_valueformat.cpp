#include "base/ValueFormat.h"
#include "platform/charset/DisplayCharset.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

BoardTextRules rulesOf(const QString& region, const QString& charset = QStringLiteral("windows-1252"))
{
    const DisplayCharset set = *DisplayCharset::fromName(charset);
    BoardTextRules rules;
    rules.utf8 = set.id() == DisplayCharset::Utf8;
    rules.decode = [set](QByteArrayView bytes) { return set.decode(bytes); };
    if (region == QLatin1String("comma")) {
        rules.decimalSeparator = ",";
        rules.thousandsSeparator = ".";
    } else if (region == QLatin1String("blank")) {
        rules.decimalSeparator = ",";
        // A no-break space, as French writes it: in UTF-8 two bytes.
        rules.thousandsSeparator = rules.utf8 ? QByteArray("\xC2\xA0") : QByteArray("\xA0");
    }
    return rules;
}

}

// A value written by a format text, in the style of std::format.
class TestValueFormat : public QObject {
    Q_OBJECT
private slots:
    void apply_data();
    void apply();
    void refused_data();
    void refused();
    void numbers_data();
    void numbers();
    void json_data();
    void json();
};

void TestValueFormat::apply_data()
{
    QTest::addColumn<QByteArray>("formatSpec");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("region");  // point, comma, blank
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("written");

    const QString w1252 = QStringLiteral("windows-1252");
    const auto row = [&](const char* name, const char* formatSpec, const QByteArray& value, const QByteArray& written,
                         const char* region = "point", const QString& charset = QStringLiteral("windows-1252")) {
        QTest::newRow(name) << QByteArray(formatSpec) << value << QString::fromLatin1(region) << charset << written;
    };

    // Text.
    row("empty format: as it stands", "", "Thriller", "Thriller");
    row("width pads on the right", "10", "Thriller", "Thriller  ");
    row("right", ">10", "Thriller", "  Thriller");
    row("centred, the odd blank on the right", "^11", "Thriller", " Thriller  ");
    row("fill", "*^12", "Thriller", "**Thriller**");
    row("fill that is an align sign", "<<10", "Thriller", "Thriller<<");
    row("pad or cut to exactly 20, short", "<20.20", "Thriller", "Thriller            ");
    row("pad or cut to exactly 20, long", "<20.20", "Michael Jackson - Thriller (Single Version)",
        "Michael Jackson - Th");
    row("a width smaller than the text cuts nothing", "3", "Thriller", "Thriller");
    row("precision alone cuts", ".5", "Thriller", "Thril");
    row("s is text", ">10s", "Thriller", "  Thriller");
    row("a number without a number format is text", ">8", "31.70", "   31.70");
    row("8-bit text counts bytes as characters", "<6", "M\xE4rz", "M\xE4rz  ");
    row("UTF-8 counts characters, not bytes", "<6", "M\xC3\xA4rz", "M\xC3\xA4rz  ", "point", "utf-8");
    row("UTF-8 cut between characters", ".2", "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4\xC3\xB6", "point", "utf-8");
    row("a UTF-8 fill", "\xC2\xB7^8", "PLAY", "\xC2\xB7\xC2\xB7PLAY\xC2\xB7\xC2\xB7", "point", "utf-8");
    row("an 8-bit fill", "\xB7>6", "PLAY", "\xB7\xB7PLAY");

    // Numbers.
    row("fixed, no decimals, rounded", ">3.0f", "31.70", " 32");
    row("fixed, zero padded", "05.1f", "31.70", "031.7");
    row("zero padding after the sign", "06.1f", "-1.25", "-001.2");
    row("a point whatever the region", ".1f", "31,70", "31.7", "comma");
    row("L: the region's separators", ".2Lf", "1.234,50", "1.234,50", "comma");
    row("L with a point region", ".1Lf", "1,234.50", "1,234.5");
    row("L groups a big number", ".0Lf", "1234567", "1,234,567");
    row("L with a two-byte separator, counted as one", ">10.0Lf",
        "1\xC2\xA0"
        "234\xC2\xA0"
        "567",
        " 1\xC2\xA0"
        "234\xC2\xA0"
        "567",
        "blank", "utf-8");
    row("d rounds", "d", "31.70", "32");
    row("d with a width", ">4d", "5", "   5");
    row("sign always", "+.1f", "31.70", "+31.7");
    row("sign blank", " .1f", "31.70", " 31.7");
    row("negative keeps its sign", "+.1f", "-2.50", "-2.5");
    row("scientific", ".2e", "1234.5", "1.23e+03");
    row("scientific upper", ".2E", "1234.5", "1.23E+03");
    row("general", ".3g", "1234.5", "1.23e+03");
    row("general short", "g", "31.70", "31.7");
    row("shortest form by a sign alone", "+", "31.70", "+31.7");
    row("0 alone makes a number", "05", "31.70", "031.7");
    row("centred number", "^7.1f", "31.70", " 31.7  ");
    row("a ping's milliseconds", ">4d", "53", "  53");
    row("the player's time", ".2f", "0.23", "0.23");

    // What is no number under a number's format: text, padded, never cut.
    row("? under a number format", ">6.1f", "?", "     ?");
    row("? under zero padding", "05.1f", "?", "    ?");
    row("timeout keeps its letters", "3d", "timeout", "timeout");
    row("timeout padded", "9d", "timeout", "  timeout");
    row("left as asked", "<6.1f", "?", "?     ");
    row("a date is no number", ".1f", "21.12.2015", "21.12.2015");
}

void TestValueFormat::apply()
{
    QFETCH(QByteArray, formatSpec);
    QFETCH(QByteArray, value);
    QFETCH(QString, region);
    QFETCH(QString, charset);
    QFETCH(QByteArray, written);

    QString error;
    const std::optional<ValueFormat> format = ValueFormat::parse(formatSpec, &error);
    QVERIFY2(format, qPrintable(error));
    QCOMPARE(format->apply(value, rulesOf(region, charset)), written);
}

void TestValueFormat::refused_data()
{
    QTest::addColumn<QByteArray>("formatSpec");
    QTest::addColumn<QString>("reason");

    QTest::newRow("alternate form") << QByteArray("#x") << "bad format \"#x\": \"#\" is not one of its parts";
    QTest::newRow("a point without digits")
        << QByteArray("5.") << "bad format \"5.\": a precision needs digits after \".\"";
    QTest::newRow("a word") << QByteArray("abc") << "bad format \"abc\": \"a\" has no place there";
    QTest::newRow("an unknown type") << QByteArray(">5x") << "bad format \">5x\": \"x\" has no place there";
    QTest::newRow("a sign on text") << QByteArray("+s")
                                    << "bad format \"+s\": a sign, 0 and L are for numbers, and s is text";
    QTest::newRow("zero on text") << QByteArray("05s")
                                  << "bad format \"05s\": a sign, 0 and L are for numbers, and s is text";
    QTest::newRow("precision of a whole number")
        << QByteArray(".2d") << "bad format \".2d\": a whole number (d) takes no precision";
    QTest::newRow("too wide") << QByteArray("501") << "bad format \"501\": a width may be at most 500";
    QTest::newRow("far too wide") << QByteArray("99999999999")
                                  << "bad format \"99999999999\": a width may be at most 500";
    QTest::newRow("too precise") << QByteArray(".501") << "bad format \".501\": a precision may be at most 500";
    QTest::newRow("two aligns") << QByteArray("<<<") << "bad format \"<<<\": \"<\" has no place there";
    QTest::newRow("json and more") << QByteArray("json5") << "bad format \"json5\": \"j\" has no place there";
}

void TestValueFormat::refused()
{
    QFETCH(QByteArray, formatSpec);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!ValueFormat::parse(formatSpec, &error));
    QCOMPARE(error, reason);
}

// What reads as a number: the region's separators in their places, nothing else.
void TestValueFormat::numbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QByteArray>("plain");  // empty: no number

    QTest::newRow("whole") << QByteArray("53") << "point" << QByteArray("53");
    QTest::newRow("two decimals") << QByteArray("31.70") << "point" << QByteArray("31.70");
    QTest::newRow("comma region") << QByteArray("31,70") << "comma" << QByteArray("31.70");
    QTest::newRow("thousands") << QByteArray("-1,234.50") << "point" << QByteArray("-1234.50");
    QTest::newRow("thousands, comma region") << QByteArray("1.234.567,00") << "comma" << QByteArray("1234567.00");
    QTest::newRow("a plus is dropped") << QByteArray("+5") << "point" << QByteArray("5");
    QTest::newRow("leading zeros dropped") << QByteArray("007.5") << "point" << QByteArray("7.5");
    QTest::newRow("zero stays") << QByteArray("0.23") << "point" << QByteArray("0.23");
    QTest::newRow("a group of two is none") << QByteArray("1,23") << "point" << QByteArray();
    QTest::newRow("a first group of four is none") << QByteArray("1234,567") << "point" << QByteArray();
    QTest::newRow("the other region's point") << QByteArray("31.70") << "comma" << QByteArray();
    QTest::newRow("a date") << QByteArray("21.12.2015") << "point" << QByteArray();
    QTest::newRow("a time") << QByteArray("11:16:43") << "point" << QByteArray();
    QTest::newRow("missing") << QByteArray("?") << "point" << QByteArray();
    QTest::newRow("timeout") << QByteArray("timeout") << "point" << QByteArray();
    QTest::newRow("nothing after the point") << QByteArray("5.") << "point" << QByteArray();
    QTest::newRow("nothing before it") << QByteArray(".5") << "point" << QByteArray();
    QTest::newRow("a trailing blank") << QByteArray("5 ") << "point" << QByteArray();
    QTest::newRow("empty") << QByteArray() << "point" << QByteArray();
    QTest::newRow("a sign alone") << QByteArray("-") << "point" << QByteArray();
}

void TestValueFormat::numbers()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, region);
    QFETCH(QByteArray, plain);
    QByteArray read;
    const std::optional<double> number = readNumber(text, rulesOf(region), &read);
    QCOMPARE(number.has_value(), !plain.isEmpty());
    if (!number)
        return;
    QCOMPARE(read, plain);
    QCOMPARE(*number, plain.toDouble());
}

// "json" writes a JSON value that a JSON parser reads back as the value's
// characters, in every display set: the line is ASCII.
void TestValueFormat::json_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");  // what a parser reads; empty for a number or null

    const QString w1252 = QStringLiteral("windows-1252");
    QTest::newRow("a number") << w1252 << QByteArray("31.70") << QByteArray("31.70") << QString();
    QTest::newRow("a number with thousands") << w1252 << QByteArray("-1,234.50") << QByteArray("-1234.50") << QString();
    QTest::newRow("missing is null") << w1252 << QByteArray("?") << QByteArray("null") << QString();
    QTest::newRow("timeout is text") << w1252 << QByteArray("timeout") << QByteArray("\"timeout\"")
                                     << QStringLiteral("timeout");
    QTest::newRow("quotes and backslashes")
        << w1252 << QByteArray("Say \"Hi\" \\o/") << QByteArray("\"Say \\\"Hi\\\" \\\\o/\"")
        << QStringLiteral("Say \"Hi\" \\o/");
    QTest::newRow("control characters") << w1252 << QByteArray("a\tb\x01\x1F\x7F")
                                        << QByteArray("\"a\\tb\\u0001\\u001f\\u007f\"")
                                        << QStringLiteral("a\tb\x01\x1F\x7F");
    QTest::newRow("umlauts and the euro, Windows-1252")
        << w1252 << QByteArray("M\xE4rz \x80") << QByteArray("\"M\\u00e4rz \\u20ac\"") << QString::fromUtf8("März €");
    QTest::newRow("Latin-1") << QStringLiteral("latin-1") << QByteArray("\xC4\xD6\xDC")
                             << QByteArray("\"\\u00c4\\u00d6\\u00dc\"") << QString::fromUtf8("ÄÖÜ");
    QTest::newRow("the LCD's umlaut and degree") << QStringLiteral("hd44780-a00") << QByteArray("\xE1 20\xDF")
                                                 << QByteArray("\"\\u00e4 20\\u00b0\"") << QString::fromUtf8("ä 20°");
    QTest::newRow("UTF-8 beyond the first plane") << QStringLiteral("utf-8") << QByteArray("\xC3\xA4\xF0\x9F\x98\x80")
                                                  << QByteArray("\"\\u00e4\\ud83d\\ude00\"") << QString::fromUtf8("ä😀");
}

void TestValueFormat::json()
{
    QFETCH(QString, charset);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, json);
    QFETCH(QString, text);

    const ValueFormat format = *ValueFormat::parse("json");
    const QByteArray written = format.apply(value, rulesOf(QStringLiteral("point"), charset));
    QCOMPARE(written, json);
    for (const char c : written)
        QVERIFY2(c >= 0x20 && c < 0x7F, written.constData());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("{\"v\":" + written + "}", &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonValue read = document.object().value(QStringLiteral("v"));
    if (!text.isEmpty())
        QCOMPARE(read.toString(), text);
    else if (value == "?")
        QVERIFY(read.isNull());
    else
        QCOMPARE(read.toDouble(), json.toDouble());
}

QTEST_APPLESS_MAIN(TestValueFormat)
#include "tst_valueformat.moc"
