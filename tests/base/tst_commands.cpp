#include "base/Commands.h"

#include <QTest>

// The vocabulary's own promises; what each command does is tested through
// its two readers.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void noLineMatchesTwoRows();
    void parameters_data();
    void parameters();
};

void TestCommands::noLineMatchesTwoRows()
{
    // A row's own keyword (with a parameter, for a prefix row) must find that
    // row and no other: an earlier row that swallowed it would change answers.
    for (const CommandRow& row : commandVocabulary()) {
        const QByteArray line =
            row.keyword.toByteArray() + (row.match == CommandMatch::Prefix ? QByteArray("1") : QByteArray());
        int matching = 0;
        for (const CommandRow& other : commandVocabulary())
            matching += other.match == CommandMatch::Whole ? line == other.keyword : line.startsWith(other.keyword);
        QCOMPARE(matching, 1);
        const std::optional<MatchedCommand> found = matchCommand(line);
        QVERIFY(found);
        QCOMPARE(found->row, &row);
    }
}

void TestCommands::parameters_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");  // -1: refused
    QTest::newRow("sensor 1") << QByteArray("GET_OHM_SENSOR:1") << 1;
    QTest::newRow("sensor 99") << QByteArray("GET_OHM_SENSOR:99") << 99;
    QTest::newRow("sensor 0") << QByteArray("GET_OHM_SENSOR:0") << -1;
    QTest::newRow("sensor 100") << QByteArray("GET_OHM_SENSOR:100") << -1;
    QTest::newRow("sensor word is 0") << QByteArray("GET_OHM_SENSOR:four") << -1;
    QTest::newRow("sensor alone") << QByteArray("GET_OHM_SENSOR:") << -1;
    QTest::newRow("volume word is 0") << QByteArray("SET_WINAMP_VOL=loud") << 0;
    QTest::newRow("volume hex") << QByteArray("SET_WINAMP_VOL=$FF") << 255;
    QTest::newRow("volume 256") << QByteArray("SET_WINAMP_VOL=256") << -1;
    QTest::newRow("volume -1") << QByteArray("SET_WINAMP_VOL=-1") << -1;
    QTest::newRow("ping host") << QByteArray("PING_IP: a b ") << 0;
    QTest::newRow("ping alone") << QByteArray("PING_IP:") << -1;
    QTest::newRow("whole word") << QByteArray("WINAMP_NEXT") << 0;
}

void TestCommands::parameters()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    const std::optional<MatchedCommand> command = matchCommand(line);
    QVERIFY(command);
    const std::optional<std::int32_t> parameter = checkedParameter(*command);
    QCOMPARE(parameter.value_or(-1), value);
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
