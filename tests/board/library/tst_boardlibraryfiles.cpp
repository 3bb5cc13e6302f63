// The files that the Arduino IDE and PlatformIO read from the library: they
// agree with each other and with what the library holds; and the written
// protocol names every request the program answers.
#include "base/Commands.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// The macro must expand to a string literal, since QStringLiteral accepts nothing else. The paths
// below are made by adding a slash and a relative name to it, so the tests do not depend on the
// current directory.
const QString Library = QStringLiteral(TEVRANO_BOARD_LIBRARY);

// A file that cannot be opened gives the same empty array as an empty file. The caller therefore
// has to check what it finds in the text, as the tests do with a parse error, a required key or a
// minimum count.
QByteArray readFile(const QString& name)
{
    QFile file(Library + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits each line at its first equals sign, so a value may hold more of them: "a=b=c" gives the
// value "b=c" for "a". Lines without the sign, or with nothing before it, are skipped, and a
// repeated key keeps its last value. Nothing is trimmed, so a blank at the end of a line becomes
// part of the value.
QHash<QString, QString> properties()
{
    QHash<QString, QString> values;
    for (const QByteArray& line : readFile(QStringLiteral("library.properties")).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

// Sorted by name, because the manifest test compares this list element by element with a sorted
// one.
QStringList exampleFolders()
{
    return QDir(Library + QStringLiteral("/examples")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

}

class TestBoardLibraryFiles : public QObject {
    Q_OBJECT
private slots:
    void propertiesAndManifestAgree();
    void manifestListsEveryExample();
    void everyExampleNamesItsScript();
    void keywordsAreWellFormedAndKnown();
    void protocolListsEveryRequest();
};

void TestBoardLibraryFiles::propertiesAndManifestAgree()
{
    const QHash<QString, QString> values = properties();
    QJsonParseError error{};
    // A file that could not be read arrives here as empty text, which is a parse error, so the
    // next check stops the test before values of an empty object are compared.
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(QStringLiteral("library.json")), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // value() gives an empty string for a key that is absent, so one check covers absent and
    // blank. It has to come before the comparisons: a name lacking in both files would compare
    // equal there.
    for (const char* key :
         {"name", "version", "author", "maintainer", "sentence", "paragraph", "category", "architectures", "includes"})
        QVERIFY2(!values.value(QString::fromLatin1(key)).isEmpty(), key);
    QCOMPARE(manifest.value(QStringLiteral("name")).toString(), values.value(QStringLiteral("name")));
    QCOMPARE(manifest.value(QStringLiteral("version")).toString(), values.value(QStringLiteral("version")));
    QCOMPARE(manifest.value(QStringLiteral("headers")).toString(), values.value(QStringLiteral("includes")));
    QCOMPARE(manifest.value(QStringLiteral("frameworks")).toString(), QStringLiteral("arduino"));
    // The value is used as one file name under src, so it can name a single header and not a list.
    QVERIFY(QFile::exists(Library + QStringLiteral("/src/") + values.value(QStringLiteral("includes"))));
    // The pattern is anchored at both ends: "1.2.0" passes, "1.2" and "1.2.0-beta" do not.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                .match(values.value(QStringLiteral("version")))
                .hasMatch());
    // No address that leads nowhere: the library has no page of its own.
    QVERIFY(!values.contains(QStringLiteral("url")));
    QVERIFY(!manifest.contains(QStringLiteral("homepage")) && !manifest.contains(QStringLiteral("repository")));
}

void TestBoardLibraryFiles::manifestListsEveryExample()
{
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(QStringLiteral("library.json"))).object();
    QStringList listed;
    for (const QJsonValue& example : manifest.value(QStringLiteral("examples")).toArray()) {
        const QJsonObject entry = example.toObject();
        const QString base = entry.value(QStringLiteral("base")).toString();
        listed << entry.value(QStringLiteral("name")).toString();
        // The entry's name was appended just before, so last() has an element. Tying base to the
        // name makes the names comparable with the folder names at the end.
        QCOMPARE(base, QStringLiteral("examples/") + listed.last());
        for (const QJsonValue& file : entry.value(QStringLiteral("files")).toArray())
            QVERIFY2(QFile::exists(Library + QLatin1Char('/') + base + QLatin1Char('/') + file.toString()),
                     qPrintable(base + QLatin1Char('/') + file.toString()));
    }
    listed.sort();
    // Comparing whole lists catches both directions, a folder that the manifest leaves out and an
    // entry without a folder, and also an entry listed twice.
    QCOMPARE(listed, exampleFolders());
}

void TestBoardLibraryFiles::everyExampleNamesItsScript()
{
    // An example with a script beside it says so at its top.
    int withScript = 0;
    for (const QString& example : exampleFolders()) {
        // The marker fills every place in the pattern, so a folder Demo is looked up as
        // examples/Demo/Demo.txt. A script under another name is not noticed here.
        const QString script = QStringLiteral("examples/%1/%1.txt").arg(example);
        if (!QFile::exists(Library + QLatin1Char('/') + script))
            continue;
        ++withScript;
        const QByteArray sketch = readFile(QStringLiteral("examples/%1/%1.ino").arg(example));
        // Just the text before the first #include counts as the top. A sketch without one gives an
        // empty head, since left() of a negative length is empty for a QByteArray, and fails the
        // check below.
        const QByteArray head = sketch.left(sketch.indexOf("#include"));
        QVERIFY2(head.contains("Tevrano script: " + example.toLatin1() + ".txt"), qPrintable(example));
    }
    // Without a minimum the loop would pass even if no script were found at all.
    QVERIFY(withScript >= 3);
}

void TestBoardLibraryFiles::keywordsAreWellFormedAndKnown()
{
    // "name<TAB>KIND" lines (the IDE reads nothing else), each a name that
    // the library's headers hold.
    QByteArray headers;
    // entryList() does not go down into subfolders, so both folders are named.
    for (const QString& folder : {QStringLiteral("/src"), QStringLiteral("/src/tevrano")}) {
        for (const QString& name : QDir(Library + folder).entryList({QStringLiteral("*.h")}, QDir::Files)) {
            QFile file(Library + folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            headers += file.readAll();
        }
    }
    // One tab and nothing after the kind: "begin<TAB>KEYWORD2" fits, but two tabs, blanks instead
    // of a tab or a trailing blank fail the test.
    const QRegularExpression form(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\t(KEYWORD1|KEYWORD2|LITERAL1)$"));
    QSet<QString> names;
    int count = 0;
    for (const QByteArray& line : readFile(QStringLiteral("keywords.txt")).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(line));
        QVERIFY2(match.hasMatch(), line.constData());
        const QString name = match.captured(1);
        QVERIFY2(!names.contains(name), qPrintable(name));
        names << name;
        // The word boundaries keep "begin" from being found inside "beginning". The form above
        // admits letters, digits and underscores alone, so the name needs no escaping in the
        // pattern.
        QVERIFY2(
            QRegularExpression(QStringLiteral("\\b%1\\b").arg(name)).match(QString::fromLatin1(headers)).hasMatch(),
            qPrintable(name));
        ++count;
    }
    for (const char* name : {"TevranoLink", "TevranoScroller", "TevranoBar", "TevranoPages", "TevranoLinkHealth",
                             "TevranoFields", "getSensor", "tevranoParseDecimal", "begin"})
        QVERIFY2(names.contains(QString::fromLatin1(name)), name);
    // An unreadable or emptied keyword file would give the loop nothing to check, so the count is
    // checked too.
    QVERIFY(count > 50);
}

void TestBoardLibraryFiles::protocolListsEveryRequest()
{
    // The rows of the table of requests and their answers.
    const QByteArray protocol = readFile(QStringLiteral("PROTOCOL.md"));
    const qsizetype start = protocol.indexOf("## Requests and their answers");
    QVERIFY(start >= 0);
    QByteArray table;
    // The slice ends at the next heading of the same level, so a command named in a later section
    // does not count as listed.
    for (const QByteArray& line : protocol.mid(start, protocol.indexOf("\n## ", start + 1) - start).split('\n')) {
        if (line.startsWith("| `"))
            table += line.left(line.indexOf(" | ")) + '\n';
    }
    // Collected instead of failing at the first, so that one run names every command the table
    // lacks.
    QStringList missing;
    for (const CommandRow& row : commandVocabulary()) {
        // The backticks on both sides make the match exact: a cell with a longer command does not
        // stand in for a shorter one that it contains.
        if (!table.contains('`' + row.keyword.toByteArray() + '`'))
            missing << QString::fromLatin1(row.keyword.toByteArray());
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestBoardLibraryFiles)
#include "tst_boardlibraryfiles.moc"
