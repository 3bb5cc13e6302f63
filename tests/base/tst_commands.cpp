/*
 * Feeds literal command lines to the vocabulary and checks which row they land on and whether
 * their parameter is accepted; no command is carried out. A line goes first through matchCommand,
 * which gives the row and the rest of the line, and the parameter cases hand that result on to
 * checkedParameter. One test loops over the vocabulary itself, so a new row is covered there
 * without an edit, while the others run on tables of lines. The tests share no state and may run
 * in any order.
 */
#include "base/Commands.h"

#include <QTest>

// The vocabulary's own promises: which row a line finds, and the parameter
// rules with their ranges. What each command does is tested through its two
// readers, the data commands and the request handler.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void noLineMatchesTwoRows();
    // Qt Test runs the slot ending in _data first, then its namesake once for each row, so the two
    // names must stay paired.
    void matching_data();
    void matching();
    void parameters_data();
    void parameters();
};

void TestCommands::noLineMatchesTwoRows()
{
    // A row's own keyword (with a parameter, for a prefix row) must find that
    // row and no other: an earlier row that swallowed it would change answers.
    for (const CommandRow& row : commandVocabulary()) {
        // "PING_IP:" is tried as "PING_IP:1"; a whole-word row stays bare, since anything added
        // would stop it from being equal.
        const QByteArray line =
            row.keyword.toByteArray() + (row.match == CommandMatch::Prefix ? QByteArray("1") : QByteArray());
        int matching = 0;
        // Counts with its own comparison instead of matchCommand, which returns a single row and
        // so could not show an overlap.
        for (const CommandRow& other : commandVocabulary())
            matching += other.match == CommandMatch::Whole ? line == other.keyword : line.startsWith(other.keyword);
        // 0 would mean that a row misses its own keyword, 2 or more that rows overlap.
        QCOMPARE(matching, 1);
        const std::optional<MatchedCommand> found = matchCommand(line);
        QVERIFY(found);
        // Compares addresses, not contents: the found row must be the very element of the table
        // walked here, so a copy would fail.
        QCOMPARE(found->row, &row);
    }
}

void TestCommands::matching_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("keyword");  // empty: no row
    QTest::addColumn<QByteArray>("parameter");

    QTest::newRow("whole word") << QByteArray("GET_SYS_DATE") << QByteArray("GET_SYS_DATE") << QByteArray();
    QTest::newRow("whole word with a trailing blank") << QByteArray("GET_SYS_DATE ") << QByteArray() << QByteArray();
    QTest::newRow("lower case") << QByteArray("get_sys_date") << QByteArray() << QByteArray();
    QTest::newRow("blank before the keyword") << QByteArray(" WINAMP_PLAY") << QByteArray() << QByteArray();
    // The colon belongs to the keyword, and all that follows it is the parameter, blanks at both
    // ends included.
    QTest::newRow("prefix keeps every blank")
        << QByteArray("PING_IP: a b ") << QByteArray("PING_IP:") << QByteArray(" a b ");
    // Matching accepts a prefix with nothing after it; the refusal comes later, from
    // checkedParameter.
    QTest::newRow("prefix alone") << QByteArray("GET_OHM_SENSOR:") << QByteArray("GET_OHM_SENSOR:") << QByteArray();
    QTest::newRow("ACK") << QByteArray("ACK") << QByteArray("ACK") << QByteArray();
    QTest::newRow("NACK with a blank") << QByteArray("NACK ") << QByteArray() << QByteArray();
    QTest::newRow("a plain line") << QByteArray("PAGE=1") << QByteArray() << QByteArray();
}

void TestCommands::matching()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, keyword);
    QFETCH(QByteArray, parameter);
    const std::optional<MatchedCommand> command = matchCommand(line);
    // A miss that was not expected fails here, so the return below is reached just for lines that
    // should find no row.
    QCOMPARE(command.has_value(), !keyword.isEmpty());
    if (!command)
        return;
    QCOMPARE(command->row->keyword.toByteArray(), keyword);
    QCOMPARE(command->parameter.toByteArray(), parameter);
}

// Every parameter rule and range, once for both readers: the script reports a
// refused parameter as a script error, the board gets "NACK".
void TestCommands::parameters_data()
{
    // 0 does double duty: it is an accepted number, and also the result for accepted parameters
    // that are not numbers.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");  // -1: refused
    QTest::newRow("sensor 1") << QByteArray("GET_OHM_SENSOR:1") << 1;
    QTest::newRow("sensor 99") << QByteArray("GET_OHM_SENSOR:99") << 99;
    QTest::newRow("sensor 0") << QByteArray("GET_OHM_SENSOR:0") << -1;
    QTest::newRow("sensor 100") << QByteArray("GET_OHM_SENSOR:100") << -1;
    QTest::newRow("sensor -1") << QByteArray("GET_OHM_SENSOR:-1") << -1;
    QTest::newRow("sensor leading zero") << QByteArray("GET_OHM_SENSOR:05") << 5;
    QTest::newRow("sensor leading blank") << QByteArray("GET_OHM_SENSOR: 7") << 7;
    // "$" marks hexadecimal, so "$a" is 10.
    QTest::newRow("sensor hex") << QByteArray("GET_OHM_SENSOR:$a") << 10;
    // Text that is no number reads as 0, which lies outside 1 to 99. The volume takes 0 to 255, so
    // there the same kind of text passes as 0.
    QTest::newRow("sensor word is 0") << QByteArray("GET_OHM_SENSOR:four") << -1;
    QTest::newRow("sensor trailing blank is 0") << QByteArray("GET_OHM_SENSOR:4 ") << -1;
    // 4294967301 is 2^32 + 5: cut to 32 bits it would pass as sensor 5.
    QTest::newRow("sensor beyond 32 bits is 0") << QByteArray("GET_OHM_SENSOR:4294967301") << -1;
    QTest::newRow("sensor alone") << QByteArray("GET_OHM_SENSOR:") << -1;
    QTest::newRow("volume 0") << QByteArray("SET_WINAMP_VOL=0") << 0;
    QTest::newRow("volume 255") << QByteArray("SET_WINAMP_VOL=255") << 255;
    QTest::newRow("volume hex") << QByteArray("SET_WINAMP_VOL=$FF") << 255;
    QTest::newRow("volume 256") << QByteArray("SET_WINAMP_VOL=256") << -1;
    QTest::newRow("volume -1") << QByteArray("SET_WINAMP_VOL=-1") << -1;
    QTest::newRow("volume word is 0, carried out") << QByteArray("SET_WINAMP_VOL=loud") << 0;
    QTest::newRow("volume trailing blank is 0") << QByteArray("SET_WINAMP_VOL=20 ") << 0;
    // An empty parameter is refused although 0 is in range, unlike the word "loud".
    QTest::newRow("volume alone") << QByteArray("SET_WINAMP_VOL=") << -1;
    QTest::newRow("ping host") << QByteArray("PING_IP: a b ") << 0;
    QTest::newRow("ping alone") << QByteArray("PING_IP:") << -1;
    QTest::newRow("whole word") << QByteArray("WINAMP_NEXT") << 0;
    QTest::newRow("a layout") << QByteArray("GET_FORMAT:${SYS_TIME}") << 0;
    QTest::newRow("a layout alone") << QByteArray("GET_FORMAT:") << -1;
}

void TestCommands::parameters()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    const std::optional<MatchedCommand> command = matchCommand(line);
    // Must come before the dereference below; a failed check leaves the test.
    QVERIFY(command);
    const std::optional<std::int32_t> parameter = checkedParameter(*command);
    QCOMPARE(parameter.value_or(-1), value);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
