/*
 * Turns texts with ${...} placeholders into templates and checks the exact bytes they render to,
 * or the exact message they are refused with. LineTemplate::parse returns either a template or a
 * QString with the reason, and a template fetches its values from the sources it is given at each
 * rendering. A placeholder is a name, then an optional parameter after ":" and an optional format
 * after "|". Tests that render make their own FakeValueSources, set its fields before rendering
 * and may read back the calls it recorded, so no test depends on another.
 */
#include "base/LineTemplate.h"
#include "tests/fixtures/base/FakeValueSources.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Puts a parse error into the returned bytes, so that a text refused by surprise shows its reason
// in the failed comparison.
QByteArray render(FakeValueSources& sources, QByteArrayView text)
{
    auto parsed = LineTemplate::parse(text);
    if (const auto* error = std::get_if<QString>(&parsed))
        return "parse error: " + error->toUtf8();
    return std::get<LineTemplate>(parsed).render(sources);
}

}

// Templates to the exact bytes they make, over the fake sources: the date
// 21.12.2015 (a Monday), 11:16:43, a ping of 53 ms, sensor values 31.70,
// "Thriller" playing at 0.23 of 5.31.
class TestLineTemplate : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void errors_data();
    void errors();
    void valuesComeFromTheirSources();
    void everyDataCommandIsAName();
    void aJsonLineParses();
    void tooManyPlaceholders();
};

void TestLineTemplate::lines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("sensors");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("line");

    const QByteArray thriller = "Thriller";
    // The last two parameters default to eight sensors and "Thriller", so a row names them just
    // where it differs; to give a title it must give the sensor count too.
    const auto row = [&](const char* name, const char* text, const QByteArray& line, int sensors = 8,
                         const QByteArray& title = "Thriller") {
        // Values must be streamed in the order of the addColumn calls, which is not the order of
        // the lambda's parameters.
        QTest::newRow(name) << QByteArray(text) << sensors << title << line;
    };

    row("no placeholder", "PAGE=1", "PAGE=1");
    row("empty", "", "");
    row("the date and the time", "${SYS_DATE} ${SYS_TIME}", "21.12.2015 11:16:43");
    row("a ping", "RTT ${PING_IP:localhost} ms", "RTT 53 ms");
    row("a sensor by number", "CPU:${OHM_SENSOR:4}", "CPU:31.70");
    row("a sensor by a number in hex", "CPU:${OHM_SENSOR:$4}", "CPU:31.70");
    // Number 4 with three sensors loaded is in the allowed range but has no value, so it becomes
    // "?" and not an error.
    row("a sensor beyond the loaded", "CPU:${OHM_SENSOR:4}", "CPU:?", 3);
    row("the player", "${WINAMP_TITLE}|${WINAMP_STATUS}|${WINAMP_TIME}|${WINAMP_LEN}", "Thriller|PLAY|0.23|5.31");
    row("a date by a pattern", "${DATE:ddd dd.MM.}", "Mon 21.12.");
    // The first colon ends the name, so later ones stay in the pattern "HH:mm".
    row("a time by a pattern with a colon in it", "${TIME:HH:mm}", "11:16");
    row("a sensor by its identifier", "${SENSOR:/lpc/nct6775/temperature/0}C", "45.00C");
    row("an identifier nobody has", "${SENSOR:nothing}", "?");
    // The ten bytes of the pushed value are padded to 12 with two blanks; the last "|" lies
    // outside the braces and is plain text.
    row("a value another program pushed", "${VAR:weather|<12.12}|", "sunny, 21\xB0  |");
    row("a value nobody pushed", "${VAR:nothing}", "?");
    row("a named command's value", "load ${CMD:load|>5.1f}", "load   0.4");
    // A missing value is null under the json format and "?" elsewhere.
    row("a command nobody named", "${CMD:nothing|json}", "null");
    // "$$" also keeps a following "{" from opening a placeholder.
    row("two dollars are one", "$$5 and $${SYS_DATE}", "$5 and ${SYS_DATE}");
    row("a lone dollar stands for itself", "US$ 5, $ and $", "US$ 5, $ and $");
    row("a closing brace stands for itself", "a}b{c", "a}b{c");
    row("side by side", "${WINAMP_STATUS}${WINAMP_STATUS}", "PLAYPLAY");
    // 31.70 with no decimals is rounded to 32, not cut to 31.
    row("CPU and RAM", "CPU:${OHM_SENSOR:4|.0f},RAM:${OHM_SENSOR:6|.0f}", "CPU:32,RAM:32");
    row("a number in a width", "C${OHM_SENSOR:4|>3.0f}c", "C 32c");
    // The width counts the point: "31.7" has four characters, so one zero fills it to five.
    row("zero padded", "${OHM_SENSOR:4|05.1f}", "031.7");
    // A missing value keeps the width and alignment, here four blanks and the "?", so the columns
    // after it do not shift.
    row("? in a number's width", "[${OHM_SENSOR:4|>5.1f}]", "[    ?]", 0);
    row("a title padded to 20", "[${WINAMP_TITLE|<20.20}]", "[Thriller            ]");
    row("a title longer than 20 cut to it", "[${WINAMP_TITLE|<20.20}]", "[Michael Jackson - Th]", 8,
        "Michael Jackson - Thriller (Single Version)");
    // Fill, alignment, width: "PLAY" leaves four of eight places, two on each side.
    row("centred with a fill", "${WINAMP_STATUS|*^8}", "**PLAY**");
    row("a pattern and a format", "${TIME:HH:mm|>7}", "  11:16");
    // The braces of the JSON itself are plain text, as only "${" opens a placeholder. The number
    // keeps its digits, 31.70, and has no quotes.
    row("json", "{\"cpu\":${OHM_SENSOR:4|json},\"title\":${WINAMP_TITLE|json}}",
        "{\"cpu\":31.70,\"title\":\"Thriller\"}");
    row("json of a missing value", "{\"cpu\":${OHM_SENSOR:4|json}}", "{\"cpu\":null}", 0);
    row("json escapes", "${WINAMP_TITLE|json}", "\"Say \\\"Hi\\\" \\\\ \\u00e4\"", 8, "Say \"Hi\" \\ \xE4");
    // 5 for the time, 4 for " CPU", 4 for "  32", 2 for "% " and 5 for "PLAY " make 20.
    row("an LCD row of 20", "${TIME:HH:mm} CPU${OHM_SENSOR:4|>4.0f}% ${WINAMP_STATUS|<5.5}", "11:16 CPU  32% PLAY ");
}

void TestLineTemplate::lines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, sensors);
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, line);

    FakeValueSources sources;
    sources.sensorCount = sensors;
    sources.title = title;
    QCOMPARE(render(sources, text), line);
}

void TestLineTemplate::errors_data()
{
    // A reason starts with the placeholder at fault in quotes; an unclosed one is quoted from its
    // "${" to the end of the text.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");

    // Qt Test stores a plain string literal as a QString, which fits the second column.
    QTest::newRow("an unknown name") << QByteArray("CPU:${CPU}") << "\"${CPU}\": unknown name \"CPU\"";
    QTest::newRow("a name in lower case") << QByteArray("${sys_date}") << "\"${sys_date}\": unknown name \"sys_date\"";
    QTest::newRow("a keyword with its GET_")
        << QByteArray("${GET_SYS_DATE}") << "\"${GET_SYS_DATE}\": unknown name \"GET_SYS_DATE\"";
    // A command that acts but gives no value is not a name here, though the vocabulary has it.
    QTest::newRow("a control is no value")
        << QByteArray("${WINAMP_PLAY}") << "\"${WINAMP_PLAY}\": unknown name \"WINAMP_PLAY\"";
    QTest::newRow("unclosed") << QByteArray("A ${SYS_DATE B") << "\"${SYS_DATE B\": the \"${\" is not closed";
    QTest::newRow("unclosed at the end") << QByteArray("A ${") << "\"${\": the \"${\" is not closed";
    QTest::newRow("no name") << QByteArray("${}") << "\"${}\": a placeholder needs a name";
    QTest::newRow("no name, a format") << QByteArray("${|>5}") << "\"${|>5}\": a placeholder needs a name";
    QTest::newRow("a parameter where none belongs")
        << QByteArray("${SYS_DATE:x}") << "\"${SYS_DATE:x}\": \"SYS_DATE\" takes no parameter";
    QTest::newRow("a missing parameter") << QByteArray("${PING_IP}")
                                         << "\"${PING_IP}\": \"PING_IP\" needs a parameter after \":\"";
    QTest::newRow("an empty parameter") << QByteArray("${PING_IP:|>4}")
                                        << "\"${PING_IP:|>4}\": \"PING_IP\" needs a parameter after \":\"";
    QTest::newRow("a date without a pattern")
        << QByteArray("${DATE}") << "\"${DATE}\": \"DATE\" needs a parameter after \":\"";
    QTest::newRow("a pushed value without a name")
        << QByteArray("${VAR}") << "\"${VAR}\": \"VAR\" needs a parameter after \":\"";
    QTest::newRow("a sensor without an identifier")
        << QByteArray("${SENSOR:}") << "\"${SENSOR:}\": \"SENSOR\" needs a parameter after \":\"";
    // The range is checked while parsing, whatever number of sensors is loaded.
    QTest::newRow("a sensor number too big")
        << QByteArray("${OHM_SENSOR:100}") << "\"${OHM_SENSOR:100}\": the number must lie in 1 to 99";
    QTest::newRow("a sensor number that is none")
        << QByteArray("${OHM_SENSOR:cpu}") << "\"${OHM_SENSOR:cpu}\": the number must lie in 1 to 99";
    QTest::newRow("a bad format")
        << QByteArray("${OHM_SENSOR:4|>3.x}")
        << "\"${OHM_SENSOR:4|>3.x}\": bad format \">3.x\": a precision needs digits after \".\"";
    QTest::newRow("a number's sign on text")
        << QByteArray("${WINAMP_TITLE|+s}")
        << "\"${WINAMP_TITLE|+s}\": bad format \"+s\": a sign, 0 and L are for numbers, and s is text";
    // The valid ${SYS_TIME} is passed over and ${ALSO} goes unreported: one reason for each text.
    QTest::newRow("the first error of several")
        << QByteArray("${SYS_TIME}${NOPE}${ALSO}") << "\"${NOPE}\": unknown name \"NOPE\"";
}

void TestLineTemplate::errors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const auto parsed = LineTemplate::parse(text);
    // Checked first because std::get throws when the variant holds the other type.
    QVERIFY(std::holds_alternative<QString>(parsed));
    QCOMPARE(std::get<QString>(parsed), reason);
}

void TestLineTemplate::valuesComeFromTheirSources()
{
    // Each placeholder asks its source once, in the line's order, every
    // time the line is made; a sensor during a monitor query is "?" unasked.
    FakeValueSources sources;
    sources.sensorCount = 8;
    const auto parsed = LineTemplate::parse(
        "${SYS_DATE}${SYS_TIME}${PING_IP:a b}${OHM_SENSOR:2}${SENSOR:x}${WINAMP_LEN}${DATE:yyyy}${TIME:ss}");
    // Refers into parsed, which must live as long as line is used.
    const LineTemplate& line = std::get<LineTemplate>(parsed);
    QCOMPARE(line.placeholderCount(), 8);
    const QStringList once{"date",       "time",   "ping [a b]",  "sensor 2",
                           "sensor [x]", "length", "date [yyyy]", "time [ss]"};
    line.render(sources);
    QCOMPARE(sources.calls, once);
    line.render(sources);
    // The second rendering asks all eight sources again, so the template keeps no values between
    // renderings.
    QCOMPARE(sources.calls, once + once);

    sources.calls.clear();
    // Makes the fake act as if a monitor query were running.
    sources.monitorIdle = 0;
    QCOMPARE(line.render(sources), QByteArray("21.12.201511:16:4353??5.31201543"));
    QCOMPARE(sources.calls, (QStringList{"date", "time", "ping [a b]", "length", "date [yyyy]", "time [ss]"}));
}

void TestLineTemplate::everyDataCommandIsAName()
{
    // The names a template knows: each data command that gives a value, and
    // the template's own.
    QStringList names;
    for (const PlaceholderName& name : placeholderNames())
        names << QString::fromLatin1(name.name);
    // Sorted so that the order of the table does not matter. The expected list is written out, so
    // a new name must be added to it in its sorted place.
    names.sort();
    QCOMPARE(names,
             (QStringList{"CMD", "DATE", "OHM_SENSOR", "PING_IP", "SENSOR", "SYS_DATE", "SYS_TIME", "TIME", "VAR",
                          "WINAMP_LEN", "WINAMP_STATUS", "WINAMP_TIME", "WINAMP_TITLE"}));
}

void TestLineTemplate::aJsonLineParses()
{
    // The README's line for ArduinoJson, with a title full of what JSON must
    // escape: a JSON parser reads it back value for value.
    FakeValueSources sources;
    sources.sensorCount = 8;
    sources.title = "\"Quoted\"\t\\ \xE4\x80\x01";
    // Latin-1 gives each byte the code point of the same value, which is right for E4 but not for
    // 80; that one is replaced afterwards. Other bytes from 81 to 9F would need the same, but the
    // title has none.
    sources.rules.decode = [](QByteArrayView bytes) {
        QString text = QString::fromLatin1(bytes.data(), bytes.size());
        text.replace(QChar(0x80), QChar(0x20AC));  // Windows-1252's euro
        return text;
    };
    const QByteArray line = render(sources,
                                   "{\"cpu\":${OHM_SENSOR:4|json},\"title\":${WINAMP_TITLE|json},"
                                   "\"len\":${WINAMP_LEN|json},\"t\":${SYS_TIME|json}}");
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    // Checked before the values, since a failed parse gives an empty object and would look like
    // missing keys.
    QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    QCOMPARE(object.value(QStringLiteral("cpu")).toDouble(), 31.7);
    QCOMPARE(object.value(QStringLiteral("title")).toString(), QString::fromUtf8("\"Quoted\"\t\\ ä€\x01"));
    QCOMPARE(object.value(QStringLiteral("len")).toDouble(), 5.31);
    QCOMPARE(object.value(QStringLiteral("t")).toString(), QStringLiteral("11:16:43"));
}

void TestLineTemplate::tooManyPlaceholders()
{
    QByteArray many;
    // Fills the line to exactly the limit, which must still parse; one more placeholder must not.
    for (int k = 0; k < LineTemplate::MaxPlaceholders; ++k)
        many += "${SYS_TIME}";
    QVERIFY(std::holds_alternative<LineTemplate>(LineTemplate::parse(many)));
    const auto parsed = LineTemplate::parse(many + "${SYS_TIME}");
    // The 64 is spelled out here while the loop uses MaxPlaceholders, so a changed limit must be
    // changed here too. This reason quotes no placeholder.
    QCOMPARE(std::get<QString>(parsed), QStringLiteral("a line may hold at most 64 placeholders"));
}

// Runs without an application object, so nothing tested here may need an event loop.
QTEST_APPLESS_MAIN(TestLineTemplate)
#include "tst_linetemplate.moc"
