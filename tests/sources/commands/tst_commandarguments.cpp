// A named command's text split into words the way a shell splits them, with
// nothing expanded, and the shell's operators refused.
#include "sources/commands/CommandArguments.h"

#include <QTest>

// Runs splitCommandArguments over two tables of command texts. Qt Test calls each _data method
// first and then its partner once per row. Rows in words_data give the exact word list a text must
// yield, and rows in refused_data give the exact sentence that must come back instead of a list.
class TestCommandArguments : public QObject {
    Q_OBJECT
private slots:
    void words_data();
    void words();
    void refused_data();
    void refused();
};

void TestCommandArguments::words_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("a program alone") << QStringLiteral("/usr/bin/uptime") << QStringList{"/usr/bin/uptime"};
    QTest::newRow("blanks and tabs between words")
        << QStringLiteral("  sensors \t -u   coretemp-isa-0000 ") << QStringList{"sensors", "-u", "coretemp-isa-0000"};
    QTest::newRow("single quotes keep everything") << QStringLiteral("sh -c 'curl -s x | head -1; echo \"$HOME\"'")
                                                   << QStringList{"sh", "-c", "curl -s x | head -1; echo \"$HOME\""};
    QTest::newRow("double quotes: \\\" \\\\ \\$ \\` are escapes, others stay")
        << QStringLiteral("printf \"a \\\"b\\\" \\\\ \\$x \\` \\n\"") << QStringList{"printf", "a \"b\" \\ $x ` \\n"};
    QTest::newRow("a backslash keeps a blank") << QStringLiteral("cat my\\ file") << QStringList{"cat", "my file"};
    QTest::newRow("quotes side by side make one word") << QStringLiteral("'a'\"b\"c") << QStringList{"abc"};
    QTest::newRow("empty quotes are an empty word") << QStringLiteral("printf '' x") << QStringList{"printf", "", "x"};
    // The text holds a backslash and a real line break. Both vanish, and the blanks around them
    // part the two words without an empty one between.
    QTest::newRow("a backslash joins lines") << QStringLiteral("date \\\n +%H") << QStringList{"date", "+%H"};
    QTest::newRow("nothing is expanded") << QStringLiteral("echo $(id) `id` $HOME *.txt ~ {a,b}")
                                         << QStringList{"echo", "$(id)", "`id`", "$HOME", "*.txt", "~", "{a,b}"};
    // Operators count only where a word begins: a|b is kept, while the lone | in "ls | wc -l" is
    // refused below.
    QTest::newRow("an operator inside a word is a character")
        << QStringLiteral("echo a|b x;y") << QStringList{"echo", "a|b", "x;y"};
    // The resulting word is the same ; that is refused when bare, so the text of a finished word
    // is not enough to tell an operator.
    QTest::newRow("an escaped operator is a word")
        << QStringLiteral("find . -exec true {} \\;") << QStringList{"find", ".", "-exec", "true", "{}", ";"};
    QTest::newRow("a quoted operator is a word") << QStringLiteral("echo '|' \">\"") << QStringList{"echo", "|", ">"};
    QTest::newRow("umlauts") << QStringLiteral("echo 'Wetter: wärmer'") << QStringList{"echo", "Wetter: wärmer"};
}

void TestCommandArguments::words()
{
    QFETCH(QString, command);
    QFETCH(QStringList, words);
    QString error;
    const std::optional<QStringList> split = splitCommandArguments(command, &error);
    // Has to come before the dereference below, and shows the splitter's own reason when a row
    // fails.
    QVERIFY2(split, qPrintable(error));
    QCOMPARE(*split, words);
}

void TestCommandArguments::refused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");

    // Builds the expected sentence around the operator, which must be quoted just as the splitter
    // names it.
    const auto operatorError = [](const char* op) {
        return QStringLiteral("\"%1\" is a shell's operator, and no shell runs the command: for a pipeline or a "
                              "redirection write sh -c '…'")
            .arg(QLatin1String(op));
    };
    QTest::newRow("empty") << QString() << QStringLiteral("it names no program");
    QTest::newRow("blanks only") << QStringLiteral(" \t ") << QStringLiteral("it names no program");
    QTest::newRow("an open single quote") << QStringLiteral("sh -c 'date") << QStringLiteral("a ' is not closed");
    // The text is echo "a\" and its last quote is escaped, so it does not close the first.
    QTest::newRow("an open double quote") << QStringLiteral("echo \"a\\\"") << QStringLiteral("a \" is not closed");
    QTest::newRow("a backslash at the end")
        << QStringLiteral("echo a\\") << QStringLiteral("it ends in a \\ that escapes nothing");
    QTest::newRow("a pipe") << QStringLiteral("ls | wc -l") << operatorError("|");
    QTest::newRow("a semicolon at the end") << QStringLiteral("date ;") << operatorError(";");
    // Named as the whole &&, not as a single & twice.
    QTest::newRow("and") << QStringLiteral("true && reboot") << operatorError("&&");
    QTest::newRow("in the background") << QStringLiteral("sleep 9 &") << operatorError("&");
    QTest::newRow("a redirection") << QStringLiteral("date > /tmp/x") << operatorError(">");
    // The digit belongs to the operator: 2>&1 is reported in one piece.
    QTest::newRow("errors joined to the output") << QStringLiteral("tool 2>&1") << operatorError("2>&1");
}

void TestCommandArguments::refused()
{
    QFETCH(QString, command);
    QFETCH(QString, error);
    QString reason;
    // An empty list would not do: a refusal is the absence of a value, with the reason set beside
    // it.
    QCOMPARE(splitCommandArguments(command, &reason), std::nullopt);
    QCOMPARE(reason, error);
}

QTEST_GUILESS_MAIN(TestCommandArguments)
#include "tst_commandarguments.moc"
