// The "commands" group of a settings file, as QSettings reads what a user
// wrote: the commands that can run, and a sentence for each entry that
// cannot.
#include "sources/commands/CommandSettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one settings text gave: the commands that can run, the sentences about the rest, and the
// raw group that both were read from.
struct ReadGroup {
    QList<CommandSetting> commands;
    QStringList problems;
    QVariantMap group;
};

// Sends the text through a real file, so that QSettings' own rules for quotes, commas and
// backslashes apply before the commands are read. If the file cannot be written the result is
// empty, and a row that expects commands or problems fails at its comparison.
ReadGroup readGroup(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    // Closing writes out what the file still buffers. QSettings opens the path by itself and would
    // otherwise miss it.
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    ReadGroup read;
    read.group = commandsGroupOf(settings);
    // The second argument is the name the sentences use for the source, which is why the expected
    // ones say "in the file".
    read.commands = readCommandSettings(read.group, QStringLiteral("the file"), read.problems);
    return read;
}

// Builds an expected command. The defaults of 5 and 5 are what a command gets when the file names
// neither interval nor timeout.
CommandSetting setting(const char* name, const char* command, const QStringList& arguments, int interval = 5,
                       int timeout = 5)
{
    return {QString::fromLatin1(name), QString::fromUtf8(command), arguments, interval, timeout};
}

}

// Lets the type travel in a test table's columns. It has to stand outside any namespace.
Q_DECLARE_METATYPE(CommandSetting)

class TestCommandSettings : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void problems_data();
    void problems();
    void theGroupIsWrittenBackWhole();
};

void TestCommandSettings::commands_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<CommandSetting>>("commands");

    // In the file this is clock\command=. QSettings takes the backslash in a key as a level, so
    // the entry is commands/clock/command.
    QTest::newRow("a program and its arguments, every 5 s")
        << QByteArray("[commands]\nclock\\command=/bin/date +%H:%M\n")
        << QList{setting("clock", "/bin/date +%H:%M", {"/bin/date", "+%H:%M"})};
    QTest::newRow("interval and timeout") << QByteArray("[commands]\nmail\\command=count-mail\nmail\\interval=60\n"
                                                        "mail\\timeout=10\n")
                                          << QList{setting("mail", "count-mail", {"count-mail"}, 60, 10)};
    // The double quotes are for QSettings, which drops them and keeps the comma. The single quotes
    // mean nothing to it and reach the splitter, which makes the curl call one word.
    QTest::newRow("a comma in double quotes, as QSettings writes it")
        << QByteArray("[commands]\nweather\\command=\"sh -c 'curl -s wttr.in/?format=%t, %h'\"\n")
        << QList{setting("weather", "sh -c 'curl -s wttr.in/?format=%t, %h'",
                         {"sh", "-c", "curl -s wttr.in/?format=%t, %h"})};
    // The file has zeta first, the result has it last: the order written does not count.
    QTest::newRow("several, in the order of their names")
        << QByteArray("[commands]\nzeta\\command=z\nAlpha\\command=a\nmid_2\\command=m\n")
        << QList{setting("Alpha", "a", {"a"}), setting("mid_2", "m", {"m"}), setting("zeta", "z", {"z"})};
    // Both limits are themselves allowed. One second more is refused, as the 3601 row among the
    // problems shows.
    QTest::newRow("the largest interval and timeout")
        << QByteArray("[commands]\nx\\command=x\nx\\interval=86400\nx\\timeout=3600\n")
        << QList{setting("x", "x", {"x"}, 86400, 3600)};
    // A file without the group is no mistake: no commands and no sentence.
    QTest::newRow("no group") << QByteArray("[port]\nbaud=9600\n") << QList<CommandSetting>{};
}

void TestCommandSettings::commands()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<CommandSetting>, commands);
    QTemporaryDir dir;
    const ReadGroup read = readGroup(dir, text);
    // Compared first, so that a refused command shows its reason and not just a wrong count.
    QCOMPARE(read.problems, QStringList());
    // Guards the loop, which indexes both lists by the expected size.
    QCOMPARE(read.commands.size(), commands.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QCOMPARE(read.commands[i].name, commands[i].name);
        QCOMPARE(read.commands[i].command, commands[i].command);
        QCOMPARE(read.commands[i].arguments, commands[i].arguments);
        QCOMPARE(read.commands[i].intervalSeconds, commands[i].intervalSeconds);
        QCOMPARE(read.commands[i].timeoutSeconds, commands[i].timeoutSeconds);
    }
}

void TestCommandSettings::problems_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");  // the commands that still run
    QTest::addColumn<QStringList>("problems");

    // QSettings splits an unquoted value at its commas, here into "sh -c 'echo a" and "b'". The
    // command is refused, not joined again by guesswork, and ok still runs.
    QTest::newRow("a comma outside quotes")
        << QByteArray("[commands]\nw\\command=sh -c 'echo a, b'\nok\\command=true\n") << QStringList{"ok"}
        << QStringList{"The named command \"w\" in the file is not run: its command holds a comma; write the whole "
                       "command in double quotes, as w\\command=\"…\"."};
    QTest::newRow("a name that is no value name")
        << QByteArray("[commands]\nmy-tool\\command=true\n") << QStringList{}
        << QStringList{"The named command \"my-tool\" in the file is not run: the name holds \"-\": a name is "
                       "letters, digits and \"_\"."};
    QTest::newRow("no command") << QByteArray("[commands]\nx\\interval=5\n") << QStringList{}
                                << QStringList{"The named command \"x\" in the file is not run: it has no "
                                               "x\\command=."};
    // Gives two sentences in this order: the unknown key is reported, and x still counts as a
    // named command that lacks its command line.
    QTest::newRow("a misspelt key")
        << QByteArray("[commands]\nx\\comand=true\n") << QStringList{}
        << QStringList{"The setting commands/x/comand in the file is none of command, interval and timeout; it is "
                       "left out.",
                       "The named command \"x\" in the file is not run: it has no x\\command=."};
    // Without a backslash the key lies directly in the group and names no command, so there is one
    // sentence and no complaint about a missing command.
    QTest::newRow("a key of no command")
        << QByteArray("[commands]\ntool=true\n") << QStringList{}
        << QStringList{"The setting commands/tool in the file belongs to no command: write NAME\\command=, "
                       "NAME\\interval= or NAME\\timeout=; it is left out."};
    QTest::newRow("a pipe without a shell")
        << QByteArray("[commands]\nn\\command=ls | wc -l\n") << QStringList{}
        << QStringList{"The named command \"n\" in the file is not run: its command \"ls | wc -l\" cannot be split "
                       "into words: \"|\" is a shell's operator, and no shell runs the command: for a pipeline or a "
                       "redirection write sh -c '…'."};
    // The outer double quotes are gone once QSettings has read the value. What is left is sh -c
    // 'date, and its single quote stays open.
    QTest::newRow("an open quote")
        << QByteArray("[commands]\nq\\command=\"sh -c 'date\"\n") << QStringList{}
        << QStringList{"The named command \"q\" in the file is not run: its command \"sh -c 'date\" cannot be split "
                       "into words: a ' is not closed."};
    QTest::newRow("an empty command") << QByteArray("[commands]\ne\\command=\n") << QStringList{}
                                      << QStringList{"The named command \"e\" in the file is not run: its command "
                                                     "\"\" cannot be split into words: it names no program."};
    // A bad number does not stop the command: x still runs, each value falls back to 5, and each
    // gets its own sentence.
    QTest::newRow("an interval of 0 and a timeout that is no number")
        << QByteArray("[commands]\nx\\command=true\nx\\interval=0\nx\\timeout=soon\n") << QStringList{"x"}
        << QStringList{"The setting commands/x/interval in the file is \"0\", which is not a number of seconds from "
                       "1 to 86400; it stays 5.",
                       "The setting commands/x/timeout in the file is \"soon\", which is not a number of seconds "
                       "from 1 to 3600; it stays 5."};
    QTest::newRow("a timeout over an hour")
        << QByteArray("[commands]\nx\\command=true\nx\\timeout=3601\n") << QStringList{"x"}
        << QStringList{"The setting commands/x/timeout in the file is \"3601\", which is not a number of seconds "
                       "from 1 to 3600; it stays 5."};
}

void TestCommandSettings::problems()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, problems);
    QTemporaryDir dir;
    const ReadGroup read = readGroup(dir, text);
    // The whole lists are compared, so the order of the sentences counts as well as their wording.
    QCOMPARE(read.problems, problems);
    QStringList running;
    for (const CommandSetting& command : read.commands)
        running << command.name;
    QCOMPARE(running, names);
    // Every command that survives must have both defaults. A row added to this table therefore
    // cannot give a valid interval or timeout other than 5.
    for (const CommandSetting& command : read.commands) {
        QCOMPARE(command.intervalSeconds, CommandSetting::DefaultSeconds);
        QCOMPARE(command.timeoutSeconds, CommandSetting::DefaultSeconds);
    }
}

void TestCommandSettings::theGroupIsWrittenBackWhole()
{
    // What cannot run is kept too: the user mends it in the file.
    QTemporaryDir dir;
    // Three entries: w has a comma outside quotes, bad-name has a hyphen in its name, and only ok
    // can run. Its value stands in the file as "printf '%s\\n' x", which QSettings reads with a
    // single backslash.
    const ReadGroup read = readGroup(dir,
                                     "[commands]\nw\\command=sh -c 'echo a, b'\nbad-name\\command=true\n"
                                     "ok\\command=\"printf '%s\\\\n' x\"\nok\\interval=60\n");
    QCOMPARE(read.commands.size(), 1);
    const QString copy = dir.filePath(QStringLiteral("copy.conf"));
    {
        // The block ends the life of this QSettings, and its destructor writes the file before the
        // copy is opened again.
        QSettings file(copy, QSettings::IniFormat);
        writeCommandsGroup(file, read.group);
    }
    QSettings again(copy, QSettings::IniFormat);
    // Compares the raw values, so the split command of w and the entry bad-name must survive the
    // trip, as well as the interval of 60.
    QCOMPARE(commandsGroupOf(again), read.group);
    QStringList problems;
    const QList<CommandSetting> commands = readCommandSettings(commandsGroupOf(again), QStringLiteral("f"), problems);
    QCOMPARE(commands.size(), 1);
    // The backslash came through writing and reading without being doubled or lost: the word is
    // %s, a backslash and an n.
    QCOMPARE(commands.first().arguments, (QStringList{"printf", "%s\\n", "x"}));
    // One sentence each for w and bad-name, which are as wrong in the copy as in the first file.
    QCOMPARE(problems.size(), 2);
}

QTEST_GUILESS_MAIN(TestCommandSettings)
#include "tst_commandsettings.moc"
