/*
 * Drives a ScriptPage over a runner of its own and checks both directions between them: text given
 * to the runner appears in the editor, and edits in the editor become the runner's bytes. The
 * runner's text holds one character per byte, while the editor shows those bytes decoded in the
 * display's character set, so many tests compare the two separately. File dialogs are replaced by
 * a queue of answers, and timer ticks are given by hand, so a test decides when a line is sent.
 * Filling a big script and correcting a typed character finish later in the event loop, which is
 * why those checks wait.
 */
#include "platform/charset/BoardCharset.h"
#include "platform/ui/LedCheck.h"
#include "script/files/ScriptText.h"
#include "script/page/ScriptPage.h"
#include "script/runner/ScriptRunner.h"
#include "script/texts/ScriptTexts.h"
#include "tests/fixtures/script/RunnerRig.h"
#include "tests/fixtures/ui/MessageBoxCatcher.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <random>

namespace {

// True when the file holds exactly the bytes.
[[nodiscard]] bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What a file dialog was asked to show when it opened.
struct DialogSeen {
    QString name;
    QFileDialog::AcceptMode acceptMode;
    QFileDialog::FileMode fileMode;
    // Kept as the positive of Qt's DontConfirmOverwrite option, so false means that an existing
    // file is replaced without a question.
    bool confirmsOverwrite;
    QString directory;
    QString defaultSuffix;
    QStringList nameFilters;
    // What the dialog offers as it opens, before the queued answer is given; it is not the answer
    // itself.
    QStringList selected;
};

// The page over a runner of its own, as the window holds them, starting its
// dialogs in a folder of its own; the dialogs answer from a queue: a path,
// or nothing for a cancel.
struct Rig {
    // The order of the members matters. They are built from top to bottom, so the references and
    // the page find the runner rig ready, and destroyed from bottom to top, so the page goes
    // before the runner it works on.
    QTemporaryDir dir;
    RunnerRig script;
    ScriptRunner& runner = script.runner;
    // A reference to the sender's live list, so it shows lines sent after the rig was built.
    const QList<QByteArray>& sent = script.sender.sent;
    ScriptPage page{runner};
    // Taken from the front, one for each dialog that opens. An entry stays queued if the page
    // refuses to open a dialog.
    QList<std::optional<QString>> answers;
    QList<DialogSeen> dialogs;
    // Runs while the page is still waiting for the dialog's answer, for tests of what happens to
    // the page meanwhile.
    std::function<void()> whileDialogOpen;

    Rig()
    {
        page.setStartFolder(dir.path());
        // Stands in for showing the dialog. The lambda holds this rig's address, so the rig must
        // stay where it was built.
        page.setFileDialogRunner([this](QFileDialog& dialog) -> std::optional<QString> {
            // The settings are copied out now because the page's dialog objects live on and change
            // between uses.
            dialogs << DialogSeen{dialog.objectName(),
                                  dialog.acceptMode(),
                                  dialog.fileMode(),
                                  !dialog.testOption(QFileDialog::DontConfirmOverwrite),
                                  dialog.directory().absolutePath(),
                                  dialog.defaultSuffix(),
                                  dialog.nameFilters(),
                                  dialog.selectedFiles()};
            if (whileDialogOpen)
                whileDialogOpen();
            // With the queue empty the dialog counts as cancelled, so a test gets a cancel by
            // queueing nothing.
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        });
    }
    void tick() { script.tick(); }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Reads the editor, not the runner; the two differ while a big script fills or when the
    // display's set shows a byte as another character.
    QString text() const { return editorText(*page.Script); }
    // Queues the path first, since the handler asks for its answer before it returns. The handler
    // is called directly rather than through the button.
    void load(const QString& file)
    {
        answers << file;
        page.BtnLoadClick();
    }
    void save(const QString& file)
    {
        answers << file;
        page.BtnSaveClick();
    }
};

}

// Each test builds a rig of its own, so no script, dialog or sent line carries over from one test
// or data row to the next. The board's character set lies outside the rig, and the tests that
// change it do so with a scoped object.
class TestScriptPage : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void editorSettings();
    void lamps();
    void lineField();
    void tabOrder();
    void exampleScript();
    void commandHelp();
    void pageFollowsTheRunner();
    void editsReachTheRunner();
    void bigScriptFillsWhileEventsRun();
    void aScriptShownDuringAFillReplacesIt();
    void templateErrorsMarkedBeforeTheStart();
    void editsTakenLineByLineMatchTheWholeText();
    void editorShowsTheBytesInTheDisplaySet_data();
    void editorShowsTheBytesInTheDisplaySet();
    void typedCharacterTheSetCannotHold_data();
    void typedCharacterTheSetCannotHold();
    void everyByteSurvivesLoadEditAndSave_data();
    void everyByteSurvivesLoadEditAndSave();
    void dialogsPrepared();
    void cancelChangesNothing();
    void refusedWhileRunning();
    void loadCompletingAfterStart();
    void failedLoadShowsTheReportAndKeepsTheScript();
};

void TestScriptPage::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    // The page's own object name, which the three outer group boxes on the right and the script
    // group must report as their parent's name.
    const QString page = QStringLiteral("TabSheet5");
    QTest::newRow("GroupBox1") << "GroupBox1" << page << QRect(8, 16, 249, 369) << "Script";
    QTest::newRow("Script") << "Script"
                            << "GroupBox1" << QRect(8, 24, 225, 305) << QString();
    QTest::newRow("BtnLoad") << "BtnLoad"
                             << "GroupBox1" << QRect(8, 336, 65, 25) << "Load";
    QTest::newRow("BtnSave") << "BtnSave"
                             << "GroupBox1" << QRect(88, 336, 65, 25) << "Save";
    QTest::newRow("GroupBox2") << "GroupBox2" << page << QRect(272, 16, 345, 193) << "Valid Script-Commands";
    QTest::newRow("ListBox1") << "ListBox1"
                              << "GroupBox2" << QRect(16, 32, 313, 145) << QString();
    QTest::newRow("GroupBox8") << "GroupBox8" << page << QRect(272, 216, 345, 57) << "Status";
    QTest::newRow("LED_Comport2") << "LED_Comport2"
                                  << "GroupBox8" << QRect(8, 23, 73, 18) << "Comport";
    QTest::newRow("Led_OHM2") << "Led_OHM2"
                              << "GroupBox8" << QRect(88, 23, 81, 18) << "OHM online";
    QTest::newRow("GroupBox7") << "GroupBox7" << page << QRect(272, 280, 345, 105) << "Control";
    QTest::newRow("BtnStart") << "BtnStart"
                              << "GroupBox7" << QRect(16, 32, 75, 25) << "start";
    QTest::newRow("BtnStop") << "BtnStop"
                             << "GroupBox7" << QRect(16, 64, 75, 25) << "stop";
    QTest::newRow("LED_Script") << "LED_Script"
                                << "GroupBox7" << QRect(120, 32, 65, 18) << "Script";
    QTest::newRow("Label10") << "Label10"
                             << "GroupBox7" << QRect(248, 16, 30, 20) << "Line";
    QTest::newRow("Ed_Line") << "Ed_Line"
                             << "GroupBox7" << QRect(248, 40, 73, 28) << "0";
}

void TestScriptPage::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    Rig rig;
    ScriptPage& page = rig.page;
    auto* widget = page.findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);

    // Stays empty for the editor and the help list, which match no branch below; their rows expect
    // an empty caption.
    QString shown;
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        shown = box->title();
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        shown = button->text();
    else if (auto* lamp = qobject_cast<TLedCheck*>(widget))
        shown = lamp->caption();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        shown = edit->text();
    QCOMPARE(shown, caption);

    // Assistive technology names every control.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    // Group boxes and labels are left out of this check; for them the caption compared above is
    // what counts.
    if (!qobject_cast<QGroupBox*>(widget) && !qobject_cast<QLabel*>(widget))
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(name));
}

void TestScriptPage::editorSettings()
{
    Rig rig;
    ScriptPage& page = rig.page;
    QCOMPARE(page.Script->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(page.Script->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(page.Script->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(!page.Script->isReadOnly());
}

void TestScriptPage::lamps()
{
    Rig rig;
    ScriptPage& page = rig.page;
    for (TLedCheck* lamp : {page.LED_Comport2, page.Led_OHM2, page.LED_Script}) {
        QCOMPARE(lamp->litColour(), LampLime);
        QVERIFY(!lamp->Checked());
    }
}

void TestScriptPage::lineField()
{
    Rig rig;
    ScriptPage& page = rig.page;
    QVERIFY(page.Ed_Line->isReadOnly());
    // Base is the colour behind the text of an input field, so this checks that the read-only
    // field is grey.
    QCOMPARE(page.Ed_Line->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
}

void TestScriptPage::tabOrder()
{
    Rig rig;
    ScriptPage& page = rig.page;
    QStringList order;
    // The focus chain is a ring that also holds widgets the Tab key skips, so these are filtered
    // out and the walk ends on coming back to the editor. The limit of 20 names stops it if the
    // editor is not met again.
    QWidget* widget = page.Script;
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != page.Script && order.size() < 20);
    // The script group, the help list, then the control group; the status
    // group holds nothing that takes the focus.
    QCOMPARE(order, (QStringList{"Script", "BtnLoad", "BtnSave", "ListBox1", "BtnStart", "BtnStop", "Ed_Line"}));
    // Without this the Tab key would type a tab into the script and the focus would never leave
    // the editor by keyboard.
    QVERIFY(page.Script->tabChangesFocus());
}

void TestScriptPage::exampleScript()
{
    Rig rig;
    ScriptPage& page = rig.page;
    const QList<QByteArray> lines = scriptLinesOf(editorText(*page.Script).toLatin1());
    QCOMPARE(lines.size(), 45);
    QCOMPARE(lines.at(0), QByteArray("// Test-Script (A.08)"));
    QCOMPARE(lines.at(5), QByteArray("SPEED=100"));
    QCOMPARE(lines.at(10), QByteArray("PAGE=1"));
    QCOMPARE(lines.at(26), QByteArray("GET_OHM_SENSOR:4"));
    QCOMPARE(lines.at(43), QByteArray("REPEAT=20"));
    QCOMPARE(lines.at(44), QByteArray());
    // Every line ends with a line break, the last (empty) one too.
    QVERIFY(editorText(*page.Script).endsWith(QLatin1String("REPEAT=20\n\n")));
    // 45 line breaks make 46 blocks: Qt counts the empty block after the last break, which
    // scriptLinesOf() does not count as a line.
    QCOMPARE(page.Script->document()->blockCount(), 46);
}

void TestScriptPage::commandHelp()
{
    Rig rig;
    ScriptPage& page = rig.page;
    QStringList items;
    for (int row = 0; row < page.ListBox1->count(); ++row)
        items << page.ListBox1->item(row)->text();
    // Rows 0 to 93 come first, then the 19 rows 94 to 112 about FORMAT=. The fixed row numbers
    // below depend on this split, so a row added in the middle shifts those after it.
    QCOMPARE(items.size(), 94 + 19);
    QCOMPARE(items.at(0), QStringLiteral("1. Empty lines will be skipped"));
    QCOMPARE(items.at(2), QStringLiteral("the line will be transfered over UART"));
    QCOMPARE(items.at(47), QStringLiteral("Syntax : PING_IP:<ip-nr>"));
    QCOMPARE(items.at(48), QStringLiteral("e.g. : PING_IP:www.wikipedia.org"));
    QCOMPARE(items.at(49), QStringLiteral("TX : \"PING_IP:www.wikipedia.org\""));
    QCOMPARE(items.at(50), QStringLiteral("TX : \"Value=53\""));
    QCOMPARE(items.at(87), QStringLiteral("e.g : SET_WINAMP_VOL=128"));
    QCOMPARE(items.at(93), QStringLiteral("Syntax : WINAMP_PREV"));
    // The line of one's own layout follows, as a block of its own.
    QCOMPARE(items.at(97), QStringLiteral("[send a Line of your own]"));
    QCOMPARE(items.at(99), QStringLiteral("Syntax : FORMAT=<text with ${NAME}>"));
    QCOMPARE(items.last(), QStringLiteral("$$ : one $"));
    // A separator is a row of exactly 19 equal signs; nine pairs of them are expected.
    const int separators = int(items.count(QString(19, QLatin1Char('='))));
    QCOMPARE(separators, 2 * 9);
    QCOMPARE(int(items.count(QString())), 23 + 3);
    QCOMPARE(page.ListBox1->sizeHintForRow(0), 20);
}

void TestScriptPage::pageFollowsTheRunner()
{
    Rig rig;
    // The text goes to the runner alone; that it turns up in the editor shows that the page
    // follows the runner's changes.
    rig.runner.setScriptText(QStringLiteral("A\nB\n"));
    QCOMPARE(editorText(*rig.page.Script), QStringLiteral("A\nB\n"));

    rig.page.BtnStart->click();
    QVERIFY(rig.runner.running());
    QVERIFY(rig.page.LED_Script->Checked());
    QVERIFY(rig.page.Script->isReadOnly());
    rig.tick();
    QCOMPARE(rig.sent, QList<QByteArray>{"A"});
    // The field moves to 1 once the first line has gone out, and a stop sets it back to 0.
    QCOMPARE(rig.page.Ed_Line->text(), QStringLiteral("1"));

    rig.page.BtnStop->click();
    QVERIFY(!rig.runner.running());
    QVERIFY(!rig.page.LED_Script->Checked());
    QVERIFY(!rig.page.Script->isReadOnly());
    QCOMPARE(rig.page.Ed_Line->text(), QStringLiteral("0"));
}

void TestScriptPage::editsReachTheRunner()
{
    // What the user types is what the next pass runs, bytes above 127 and
    // a no-break space included.
    Rig rig;
    // The literal is split because C is a hexadecimal digit and would otherwise be read as part of
    // the escape before it. The no-break space is there because Qt's toPlainText() turns it into
    // an ordinary blank, so a script taken that way would lose the byte.
    rig.page.Script->setPlainText(QString::fromLatin1("LCD=\xDF\xA0"
                                                      "C\nB"));
    QCOMPARE(rig.runner.scriptText(),
             QString::fromLatin1("LCD=\xDF\xA0"
                                 "C\nB"));
    rig.page.BtnStart->click();
    rig.tick();
    QCOMPARE(rig.sent,
             QList<QByteArray>{"LCD=\xDF\xA0"
                               "C"});
}

void TestScriptPage::bigScriptFillsWhileEventsRun()
{
    // A script of many parts: the runner has it at once, the editor fills a
    // part at a time with the events handled in between, and stays
    // read-only until it is full.
    QByteArray bytes;
    // Numbered lines make a part that is lost, repeated or out of order show up in the comparison,
    // and 0xE4 puts a byte above 127 into every part.
    for (int k = 0; bytes.size() < 6 * ScriptPage::FillBytes; ++k)
        bytes += "LCD=line " + QByteArray::number(k) + " \xE4\n";
    Rig rig;
    QPlainTextEdit& editor = *rig.page.Script;
    rig.runner.setScriptBytes(bytes);
    QCOMPARE(rig.runner.scriptBytes(), bytes);
    QVERIFY(editor.isReadOnly());
    // Fewer blocks than line breaks right after the call: the editor has not been filled in one
    // go.
    QVERIFY(editor.blockCount() < bytes.count('\n'));

    int turnsWhileFilling = 0;
    QTimer turns;
    // Adds 1 for each timeout that finds the editor still read-only and 0 once it is full.
    QObject::connect(&turns, &QTimer::timeout, [&] { turnsWhileFilling += editor.isReadOnly(); });
    // An interval of 0 fires whenever the event loop comes round, so the timer gets its turn
    // between two parts.
    turns.start(0);
    // The board may start the script meanwhile: it runs the whole text.
    rig.page.BtnStart->click();
    rig.tick();
    QCOMPARE(rig.sent, QList<QByteArray>{"LCD=line 0 \xE4"});
    // A stop normally makes the editor writable again, but not while a fill is under way. If it
    // did, the wait below would end at once with only part of the text in place.
    rig.page.BtnStop->click();

    QTRY_VERIFY(!editor.isReadOnly());
    turns.stop();
    // Events ran between the parts, not only before and after them.
    QVERIFY2(turnsWhileFilling >= 2, qPrintable(QString::number(turnsWhileFilling)));
    QCOMPARE(editorText(editor), QString::fromLatin1(bytes));
    QVERIFY(editor.document()->isUndoRedoEnabled());
    // The fill must leave nothing to undo, or the user's first undo would take away the loaded
    // script.
    QVERIFY(!editor.document()->isUndoAvailable());

    // Filled, the editor is the user's again: an edit reaches the runner.
    QTextCursor cursor(editor.document());
    // A new cursor stands at the start of the document, so the line goes in before all others.
    cursor.insertText(QStringLiteral("FIRST\n"));
    QCOMPARE(rig.runner.scriptBytes(), "FIRST\n" + bytes);
}

void TestScriptPage::editsTakenLineByLineMatchTheWholeText()
{
    // An edit reaches the runner by the lines it changed; whatever the edit
    // (typed, pasted over several lines, lines joined or split, undone), the
    // runner's bytes are those of the whole text.
    Rig rig;
    QPlainTextEdit& editor = *rig.page.Script;
    editor.setPlainText(QStringLiteral("SPEED=10\nDO\nA\nREPEAT=2\n// c\n"));
    // The fixed seed repeats the same edits with the same standard library, so a failing round can
    // be run again.
    std::mt19937 random(20261226);
    // The pieces cover a plain character, a split, several lines at once, bytes above 127 and,
    // with the empty one, a pure deletion of what is selected.
    const QString pieces[] = {QStringLiteral("x"),         QStringLiteral("\n"),
                              QStringLiteral("LINE\nTWO"), QString::fromLatin1("\xE4\xE9"),
                              QStringLiteral("\n\n"),      QString()};
    for (int round = 0; round < 400; ++round) {
        QTextCursor cursor(editor.document());
        // Qt's count includes the separator that ends the last block, so one less is the last
        // position a cursor can take.
        const int size = editor.document()->characterCount() - 1;
        const int at = std::uniform_int_distribution<int>(0, size)(random);
        // The selection is at most 12 characters and stops at the end of the text: with size 30
        // and at 25 it is 0 to 5 long.
        const int span = std::uniform_int_distribution<int>(0, std::min(12, size - at))(random);
        cursor.setPosition(at);
        cursor.setPosition(at + span, QTextCursor::KeepAnchor);
        // Rounds 16, 33, 50 and so on undo the editor's last step instead of inserting. The
        // selection made above is not used then.
        if (round % 17 == 16)
            editor.undo();
        else
            cursor.insertText(pieces[std::uniform_int_distribution<int>(0, 5)(random)]);
        // Compared after every round, because a wrong line could be overwritten by a later edit
        // and go unnoticed at the end.
        QCOMPARE(rig.runner.scriptBytes(), editorText(editor).toLatin1());
    }
}

namespace {

// The numbers count from 0, as Qt's blocks do, in the order in which the editor holds its marks.
QList<int> markedLines(const QPlainTextEdit& editor)
{
    QList<int> lines;
    for (const QTextEdit::ExtraSelection& mark : editor.extraSelections())
        lines << mark.cursor.blockNumber();
    return lines;
}

}

void TestScriptPage::aScriptShownDuringAFillReplacesIt()
{
    // A second script (a load, a change of the display's set) while the
    // first still fills: the editor ends with the second alone, once.
    const auto script = [](const char* line) {
        QByteArray bytes;
        while (bytes.size() < 4 * ScriptPage::FillBytes)
            bytes += line;
        return bytes;
    };
    const QByteArray first = script("FIRST line of the first script\n");
    // The last line has no line break, so anything appended after it, from either fill, changes
    // the text that is compared.
    const QByteArray second = script("SECOND\n") + "LAST";
    Rig rig;
    QPlainTextEdit& editor = *rig.page.Script;
    rig.runner.setScriptBytes(first);
    // Lets the first fill get going, so that the second script meets one that is part way through.
    for (int turns = 0; turns < 2; ++turns)
        QCoreApplication::processEvents();
    // Guards the test itself: were the first script already full, the replacement during a fill
    // would not be tried.
    QVERIFY(editor.isReadOnly());
    rig.runner.setScriptBytes(second);
    QTRY_VERIFY(!editor.isReadOnly());
    QCOMPARE(editorText(editor), QString::fromLatin1(second));
    // Nothing of the first fill comes after.
    for (int turns = 0; turns < 10; ++turns)
        QCoreApplication::processEvents();
    QCOMPARE(editorText(editor), QString::fromLatin1(second));
    QCOMPARE(rig.runner.scriptBytes(), second);
}

void TestScriptPage::templateErrorsMarkedBeforeTheStart()
{
    // A "FORMAT=" line in error is marked as soon as it is written, with the
    // reason, before anything runs; mended, the mark goes.
    Rig rig;
    QPlainTextEdit& editor = *rig.page.Script;
    editor.setPlainText(QStringLiteral("A\nFORMAT=${NOPE}\nFORMAT=${SYS_TIME}\nFORMAT=${PING_IP}\n"));
    QCOMPARE(markedLines(editor), (QList<int>{1, 3}));
    // The label has room for the first error and a count of the others, while the tool tip lists
    // them all. Lines count from 0 here, so "Line : 1" is the second line.
    QCOMPARE(rig.page.Lbl_ScriptNotice->text(),
             QStringLiteral("ScriptError in Line : 1: \"${NOPE}\": unknown name \"NOPE\" (and 1 more)"));
    QCOMPARE(rig.page.Lbl_ScriptNotice->toolTip(),
             QStringLiteral("ScriptError in Line : 1: \"${NOPE}\": unknown name \"NOPE\"\n"
                            "ScriptError in Line : 3: \"${PING_IP}\": \"PING_IP\" needs a parameter after \":\""));
    QVERIFY(!rig.runner.running());

    QTextCursor cursor(editor.document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("FORMAT=${SYS_DATE}"));
    QCOMPARE(markedLines(editor), QList<int>{3});
    QCOMPARE(rig.page.Lbl_ScriptNotice->text(),
             QStringLiteral("ScriptError in Line : 3: \"${PING_IP}\": \"PING_IP\" needs a parameter after \":\""));

    cursor = QTextCursor(editor.document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::EndOfBlock);
    // One step back from the end is just before the closing brace, so the line becomes
    // FORMAT=${PING_IP:localhost}.
    cursor.movePosition(QTextCursor::Left);
    cursor.insertText(QStringLiteral(":localhost"));
    QVERIFY(markedLines(editor).isEmpty());
    QVERIFY(rig.page.Lbl_ScriptNotice->text().isEmpty());

    // A script loaded or given by the program is marked the same way.
    rig.runner.setScriptBytes("// first\nFORMAT=${WINAMP_TITLE|<20.x}\n");
    QCOMPARE(markedLines(editor), QList<int>{1});
    QVERIFY(rig.page.Lbl_ScriptNotice->text().contains(QLatin1String("a precision needs digits")));
}

namespace {

// Types at the end of the editor's line (from 0), as a keyboard gives it.
void typeAtEndOfLine(QPlainTextEdit& editor, int line, const QString& text)
{
    // Moves the editor's own cursor, since key events act there, and sends one event per
    // character. The text thus takes the editor's keyboard path instead of being inserted into the
    // document.
    QTextCursor cursor(editor.document()->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

}

void TestScriptPage::editorShowsTheBytesInTheDisplaySet_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("shown");
    const QByteArray bytes("T=25\xDF"
                           "C \x80\xE4");
    QTest::newRow("windows-1252: the euro at 0x80") << "windows-1252" << QStringLiteral("T=25ßC €ä");
    QTest::newRow("latin-1: a control code at 0x80") << "latin-1" << QStringLiteral("T=25ßC \u0080ä");
    // 0xDF is the degree sign and 0xE4 the Greek mu in this set. 0x80 has no character there and
    // is shown as the control code with the same number.
    QTest::newRow("LCD: the ROM's degree sign at 0xDF") << "hd44780-a00" << QStringLiteral("T=25°C \u0080\u03BC");
    // 0xDF would open a two-byte character, but C cannot continue it; 0x80 and 0xE4 do not form
    // one either. Each of the three shows as a replacement character.
    QTest::newRow("utf-8: bytes that are no character") << "utf-8" << QStringLiteral("T=25\uFFFDC \uFFFD\uFFFD");
}

void TestScriptPage::editorShowsTheBytesInTheDisplaySet()
{
    QFETCH(QString, charset);
    QFETCH(QString, shown);
    // Set before the rig is built, so the page decodes with this set from its start until it is
    // destroyed.
    const ScopedBoardCharset set(*DisplayCharset::fromName(charset));
    Rig rig;
    // The runner's text carries one character per byte whatever the display's set, so this string
    // stays the same in every row while the editor's differs.
    const QString bytes = QString::fromLatin1("T=25\xDF"
                                              "C \x80\xE4\nB");
    rig.runner.setScriptText(bytes);
    QCOMPARE(editorText(*rig.page.Script), shown + QStringLiteral("\nB"));
    // An edit of another line leaves this one's bytes as they were.
    typeAtEndOfLine(*rig.page.Script, 1, QStringLiteral("2"));
    QCOMPARE(rig.runner.scriptText(), bytes + QStringLiteral("2"));
    QVERIFY(rig.page.Lbl_ScriptNotice->text().isEmpty());
}

void TestScriptPage::typedCharacterTheSetCannotHold_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("notice");
    QTest::newRow("euro in windows-1252")
        << "windows-1252" << QStringLiteral("€") << QStringLiteral("€") << QByteArray("\x80") << QString();
    QTest::newRow("euro in latin-1") << "latin-1" << QStringLiteral("€") << QStringLiteral("?") << QByteArray("?")
                                     << QStringLiteral("line 2: \"€\" goes out as \"?\"");
    QTest::newRow("dash in latin-1") << "latin-1" << QStringLiteral("–") << QStringLiteral("-") << QByteArray("-")
                                     << QStringLiteral("line 2: \"–\" goes out as \"-\"");
    QTest::newRow("accent on the LCD") << "hd44780-a00" << QStringLiteral("é") << QStringLiteral("e") << QByteArray("e")
                                       << QStringLiteral("line 2: \"é\" goes out as \"e\"");
    // One typed character becomes three bytes here, which the runner's text shows as three
    // characters.
    QTest::newRow("euro in utf-8") << "utf-8" << QStringLiteral("€") << QStringLiteral("€")
                                   << QByteArray("\xE2\x82\xAC") << QString();
}

void TestScriptPage::typedCharacterTheSetCannotHold()
{
    QFETCH(QString, charset);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, notice);
    const ScopedBoardCharset set(*DisplayCharset::fromName(charset));
    Rig rig;
    rig.runner.setScriptText(QStringLiteral("TODAY\nPRICE 5\n"));
    typeAtEndOfLine(*rig.page.Script, 1, typed);
    QCOMPARE(rig.page.Lbl_ScriptNotice->text(), notice);
    // The runner has the replaced byte at once, while the editor may still show what was typed;
    // hence the waiting comparison that follows.
    QCOMPARE(rig.runner.scriptText(),
             QStringLiteral("TODAY\nPRICE 5") + QString::fromLatin1(bytes) + QStringLiteral("\n"));
    // The editor shows it as it will be sent, once the keystroke is done.
    QTRY_COMPARE(editorText(*rig.page.Script), QStringLiteral("TODAY\nPRICE 5") + shown + QStringLiteral("\n"));
    // Putting the replacement into the editor is an edit too. It must neither change the bytes a
    // second time nor clear the notice.
    QCOMPARE(rig.runner.scriptText(),
             QStringLiteral("TODAY\nPRICE 5") + QString::fromLatin1(bytes) + QStringLiteral("\n"));
    QCOMPARE(rig.page.Lbl_ScriptNotice->text(), notice);

    rig.page.BtnStart->click();
    rig.tick();
    rig.tick();
    QCOMPARE(rig.sent, (QList<QByteArray>{"TODAY", "PRICE 5" + bytes}));
}

void TestScriptPage::everyByteSurvivesLoadEditAndSave_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<int>("editedLine");
    // Windows-1252 shows every byte as a character of its own: even the line
    // with every byte in it can be edited and keeps its bytes.
    QTest::newRow("windows-1252, the line with every byte edited") << "windows-1252" << 1;
    QTest::newRow("latin-1, the line with every byte edited") << "latin-1" << 1;
    // In this set and in UTF-8 the line with every byte is left alone, and its bytes have to
    // survive an edit of the line before it.
    QTest::newRow("LCD, another line edited") << "hd44780-a00" << 0;
    QTest::newRow("utf-8, another line edited") << "utf-8" << 0;
}

void TestScriptPage::everyByteSurvivesLoadEditAndSave()
{
    QFETCH(QString, charset);
    QFETCH(int, editedLine);
    const ScopedBoardCharset set(*DisplayCharset::fromName(charset));
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b) {
        // CR and LF are left out because they would split the line, which leaves 254 bytes, the
        // zero byte among them.
        if (b != '\r' && b != '\n')
            everyByte += char(b);
    }
    QList<QByteArray> lines{"FIRST", everyByte,
                            "LCD=25\xDF"
                            "C"};
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.txt"));
    QFile file(in);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(lines.join("\r\n") + "\r\n"), qint64(lines.join("\r\n").size() + 2));
    // Closing writes out what QFile still buffers, so the runner finds the whole file.
    file.close();

    Rig rig;
    rig.runner.loadScript(in);
    typeAtEndOfLine(*rig.page.Script, editedLine, QStringLiteral("X"));
    // X exists in all the sets tried, and loading bytes that the set cannot show is no reason for
    // a notice either.
    QCOMPARE(rig.page.Lbl_ScriptNotice->text(), QString());
    lines[editedLine] += 'X';
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    rig.runner.saveScript(out);
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), lines.join("\r\n") + "\r\n");

    // What goes to the board is the file's bytes.
    rig.page.BtnStart->click();
    // One tick sends one line, so three ticks cover the three lines.
    for (int pass = 0; pass < 3; ++pass)
        rig.tick();
    QCOMPARE(rig.sent, lines);
}

void TestScriptPage::dialogsPrepared()
{
    Rig rig;
    const QString appDir = QDir(rig.dir.path()).absolutePath();
    QDir(rig.dir.path()).mkdir(QStringLiteral("sub"));
    const QString chosen = rig.dir.filePath(QStringLiteral("sub/one.txt"));
    QVERIFY(writeBytes(chosen, "A\r\n"));

    // The four calls give dialogs 0 to 3: a load, a cancelled load, a save and a cancelled save.
    // The two cancelled ones are there to record what a dialog offers the second time.
    rig.load(chosen);
    rig.page.BtnLoadClick();  // cancelled
    rig.save(rig.path("two.txt"));
    rig.page.BtnSaveClick();  // cancelled
    QCOMPARE(rig.dialogs.size(), 4);

    const DialogSeen& open = rig.dialogs.at(0);
    QCOMPARE(open.name, QStringLiteral("OpenDialog"));
    QCOMPARE(open.acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(open.fileMode, QFileDialog::AnyFile);  // takes names that do not exist
    QCOMPARE(open.directory, appDir);               // the folder given to start in
    // A second page over the same runner, given no start folder, shows the default.
    const ScriptPage fresh(rig.runner);
    QCOMPARE(fresh.startFolder(), QDir::homePath());  // else the user's home
    QCOMPARE(open.defaultSuffix, QStringLiteral("txt"));
    QCOMPARE(open.nameFilters, QStringList{"Txt-Files (*.txt)"});

    const DialogSeen& save = rig.dialogs.at(2);
    QCOMPARE(save.name, QStringLiteral("SaveDialog"));
    QCOMPARE(save.acceptMode, QFileDialog::AcceptSave);
    QVERIFY(!save.confirmsOverwrite);
    // The folder last used, not the program's (read-only once installed).
    QCOMPARE(save.directory, QDir(rig.dir.filePath(QStringLiteral("sub"))).absolutePath());
    QCOMPARE(save.defaultSuffix, QStringLiteral("txt"));
    QCOMPARE(save.nameFilters, QStringList{"Txt-Files (*.txt)"});

    // Each dialog offers the file that it returned last; the other one's
    // choice does not carry over.
    QCOMPARE(rig.dialogs.at(1).selected, QStringList{chosen});
    QCOMPARE(rig.dialogs.at(3).selected, QStringList{rig.path("two.txt")});
    QVERIFY(!save.selected.contains(chosen));
    // The accessor must hand out the very dialog that is found by name among the page's children,
    // not a second one.
    QCOMPARE(&rig.page.OpenDialog(), rig.page.findChild<QFileDialog*>(QStringLiteral("OpenDialog")));
}

void TestScriptPage::cancelChangesNothing()
{
    Rig rig;
    // Has to exist before the clicks, so that a message box they raise would be counted.
    MessageBoxCatcher catcher;
    rig.page.BtnLoad->click();
    rig.page.BtnSave->click();
    QCOMPARE(rig.dialogs.size(), 2);
    QCOMPARE(rig.text(), exampleScriptText());
    // The folder started empty, so a file here would mean that the cancelled save had written
    // something.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
    QCOMPARE(catcher.count(), 0);
}

void TestScriptPage::refusedWhileRunning()
{
    Rig rig;
    QVERIFY(writeBytes(rig.path("in.txt"), "A\r\n"));
    rig.runner.BtnStartClick();
    rig.load(rig.path("in.txt"));
    rig.save(rig.path("out.txt"));
    // The refusal comes before a dialog opens, not after a path has been chosen.
    QCOMPARE(rig.dialogs.size(), 0);
    QCOMPARE(rig.text(), exampleScriptText());
    QVERIFY(!QFile::exists(rig.path("out.txt")));

    rig.runner.BtnStopClick();
    // The two refused calls left their paths in the queue. Cleared, the next dialog gets the path
    // that the next load queues.
    rig.answers.clear();
    rig.load(rig.path("in.txt"));
    QCOMPARE(rig.text(), QStringLiteral("A\n"));
}

void TestScriptPage::loadCompletingAfterStart()
{
    // A start that comes while the open dialog is up: the load still
    // completes and the running script goes on with the new text.
    Rig rig;
    QVERIFY(writeBytes(rig.path("in.txt"), "X\r\nY\r\n"));
    // The click lands after the page has decided to open the dialog, so the refusal for a running
    // script no longer applies to this load.
    rig.whileDialogOpen = [&] { rig.page.BtnStart->click(); };
    rig.load(rig.path("in.txt"));
    QVERIFY(rig.runner.running());
    QCOMPARE(rig.text(), QStringLiteral("X\nY\n"));
    rig.tick();
    // The running script was the example one; the first tick after the load already sends the
    // first line of the new text.
    QCOMPARE(rig.sent, QList<QByteArray>{"X"});
}

void TestScriptPage::failedLoadShowsTheReportAndKeepsTheScript()
{
    Rig rig;
    const QString path = rig.path("missing.txt");
    rig.page.Script->setPlainText(QStringLiteral("my own script\nDO\n"));
    MessageBoxCatcher catcher;
    rig.answers << path;
    // Clicked as a user would, so the failure travels from the button's handler to the report on
    // the screen, which must appear exactly once.
    rig.page.BtnLoad->click();
    QCOMPARE(catcher.errorReports(), 1);
    QVERIFY2(catcher.texts().first().contains(path), qPrintable(catcher.texts().first()));
    QCOMPARE(rig.text(), QStringLiteral("my own script\nDO\n"));
}

// These tests need real widgets, and this macro creates the QApplication for them.
QTEST_MAIN(TestScriptPage)
#include "tst_scriptpage.moc"
