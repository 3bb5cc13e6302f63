/*
 * Drives the main window inside the test process, over a real Engine, and checks its layout,
 * texts, accessibility, lamps, options page and error reports. The tests with a window make the
 * Engine first and the TForm1 over it, so the window is destroyed before the engine it refers to.
 * Where a port has to be open, a PtyPair takes the place of the board and reads what was sent. A
 * MessageBoxCatcher gathers message boxes for the test to count and read. The last test relies on
 * main(), which runs everything under the program's own application class.
 */
#include "app/core/Session.h"
#include "app/window/Application.h"
#include "app/window/InfoPage.h"
#include "app/window/MainWindow.h"
#include "app/window/OptionsPage.h"
#include "base/Failure.h"
#include "base/Guard.h"
#include "link/page/ComSettingsPage.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LedCheck.h"
#include "script/page/ScriptPage.h"
#include "sources/page/NamedCommandsTable.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/ui/MessageBoxCatcher.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// QTest runs the private slots in the order of their declaration, with initTestCase() before all
// others. The tests pass no window or engine on to each other.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }

    void frame();
    void pagesInOrderWithInfoShown();
    void infoText();
    void sharedStateStartsAtItsDefaults();
    void appDir_data();
    void appDir();
    void controlsCarryTheirNames();
    void assistiveTechnologySeesTheControls();
    void lampsAreIndicatorsAndIgnoreClicks();
    void statusLampsOfTheScriptPageFollowTheirRooms();
    void windowComesAndGoesOverAnEngineThatRuns();
    void optionsPageShowsAndSavesTheSettings();
    void optionsPageListsTheNamedCommands();
    void noticeLinesFitTheirPages();
    void pingNoticeOnTheInfoPage();
    void messageBoxLeavesTheLinkOpen();
    void escapedErrorIsReportedAndTheProgramGoesOn();
    void lastNetCatchesWhatAHandlerLetsEscape();
};

void TestMainWindow::frame()
{
    Engine engine;
    TForm1 form(engine);
    QCOMPARE(form.windowTitle(), QStringLiteral("Tevrano  |  Version A.09"));
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    // The form is not shown here, so this is the position it asks for and not one that a window
    // manager has granted.
    QCOMPARE(form.pos(), QPoint(555, 294));
    // pixelSize() gives -1 for a font whose size was set in points, so this also holds the form to
    // a size given in pixels.
    QCOMPARE(form.font().pixelSize(), 16);
    QCOMPARE(form.PageControl1->geometry(), QRect(8, 8, 633, 425));
    QVERIFY(!form.windowIcon().isNull());
}

void TestMainWindow::pagesInOrderWithInfoShown()
{
    Engine engine;
    TForm1 form(engine);
    // The five pages, then the set-up of this program's own.
    const QStringList captions{"Info", "OpenHardwareMonitor", "WinAmp", "COM-Settings", "uC-Script", "Options"};
    // The count is compared first, so an additional page at the end fails too, which the loop
    // alone would not notice.
    QCOMPARE(form.PageControl1->count(), captions.size());
    for (int i = 0; i < captions.size(); ++i)
        QCOMPARE(form.PageControl1->tabText(i), captions[i]);
    QCOMPARE(form.PageControl1->currentIndex(), 0);
}

void TestMainWindow::infoText()
{
    Engine engine;
    TForm1 form(engine);
    const QStringList lines = form.infoPage->Memo1->toPlainText().split(QLatin1Char('\n'));
    // A failed QCOMPARE leaves the test, so this line also guards the fixed indexes below, up to
    // lines[9].
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], QStringLiteral("The \"Tevrano\" is a tool to monitor several PC informations"));
    QCOMPARE(lines[2], QString());
    QCOMPARE(lines[4], QStringLiteral("need to run \"OpenHardwareMonitor.exe\" from"));
    // Only the opening quote and the end of this line are fixed; what stands between the quotes is
    // not compared.
    QVERIFY(lines[5].startsWith(QLatin1Char('"')));
    QVERIFY(lines[5].endsWith(QStringLiteral("\" to read the data")));
    QCOMPARE(lines[9], QStringLiteral("send the data to your Mikrocontroller."));
    QVERIFY(!form.infoPage->Memo1->isReadOnly());
    QCOMPARE(form.infoPage->Memo1->geometry(), QRect(16, 32, 489, 257));
}

void TestMainWindow::sharedStateStartsAtItsDefaults()
{
    Engine engine;
    TForm1 form(engine);
    const SharedState& state = form.state();
    QCOMPARE(state.MonitorIdle, 1);
    QCOMPARE(state.StepIdle, 1);
    QCOMPARE(state.HardwareCount, 0);
    QCOMPARE(state.SensorCount, 0);
    QCOMPARE(state.DelayCounter, 0);
    QCOMPARE(state.RepeatCounter, 0);
    QCOMPARE(state.LoopStartLine, 0);
    QVERIFY(state.RxLine.isEmpty());
    // The folder ends with a slash, so a file name can be put straight behind it.
    QCOMPARE(state.AppDir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

// QTest finds this table by the _data ending and runs appDir() once for each row. The column names
// have to be the ones that QFETCH uses there.
void TestMainWindow::appDir_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("folder");
    QTest::newRow("in a folder") << QStringLiteral("/opt/tevrano/bin/tevrano") << QStringLiteral("/opt/tevrano/bin/");
    // The edge case of a program directly in the root: the folder is the single slash itself,
    // neither empty nor doubled.
    QTest::newRow("in the root") << QStringLiteral("/tevrano") << QStringLiteral("/");
}

void TestMainWindow::appDir()
{
    QFETCH(QString, executable);
    QFETCH(QString, folder);
    QCOMPARE(appDirOf(executable), folder);
}

void TestMainWindow::controlsCarryTheirNames()
{
    Engine engine;
    TForm1 form(engine);
    const QStringList names{"PageControl1", "Memo1",      "GroupBox3",   "CB_ComPort",  "GroupBox4", "CB_Baud",
                            "GroupBox5",    "BtnComOpen", "BtnComClose", "GroupBox6",   "Ed_Text",   "BtnSend",
                            "LB2",          "BtnClear",   "CB_Debug_en", "LED_Comport", "LED_TxD",   "LED_Comport2"};
    // findChild() searches all levels below the form, so a control may move to another group box
    // or page without failing here, as long as it keeps its object name.
    for (const QString& name : names)
        QVERIFY2(form.findChild<QWidget*>(name), qPrintable(name));
    // The timers and the port are looked for under the engine and not under the form: they have to
    // go on when no window exists.
    for (const char* timer : {"Timer_OHM", "Timer_Tx", "Timer_Script", "ComPort"})
        QVERIFY2(form.engine().findChild<QObject*>(QString::fromLatin1(timer)), timer);
}

void TestMainWindow::assistiveTechnologySeesTheControls()
{
    Engine engine;
    TForm1 form(engine);
    form.show();
    auto* open = form.findChild<QPushButton*>(QStringLiteral("BtnComOpen"));
    // Qt keeps this interface in its own cache and the test must not delete it.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(open);
    QVERIFY(button);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Open"));

    // Edit fields, lists and drop-down boxes say what they hold.
    for (const char* name : {"CB_ComPort", "CB_Baud", "Ed_Text", "LB2", "Memo1"}) {
        // A control that is not found gives a null pointer, for which Qt returns no interface; the
        // check below then fails with the control's name.
        QAccessibleInterface* control =
            QAccessible::queryAccessibleInterface(form.findChild<QWidget*>(QString::fromLatin1(name)));
        QVERIFY2(control && !control->text(QAccessible::Name).isEmpty(), name);
    }
}

void TestMainWindow::lampsAreIndicatorsAndIgnoreClicks()
{
    Engine engine;
    TForm1 form(engine);
    form.show();
    TLedCheck* lamp = form.comSettingsPage->LED_Comport;
    QAccessibleInterface* indicator = QAccessible::queryAccessibleInterface(lamp);
    QVERIFY(indicator);
    QCOMPARE(indicator->role(), QAccessible::Indicator);
    QCOMPARE(indicator->text(QAccessible::Name), QStringLiteral("Comport"));
    // The lamp shows itself as an indicator and not as a check box, but stays checkable, so that a
    // screen reader can still tell whether it is on.
    QVERIFY(indicator->state().checkable);
    QVERIFY(!indicator->state().checked);

    // A real click goes through the widget's mouse handling and must change nothing. Only
    // setChecked() from code, just below, may light the lamp.
    QTest::mouseClick(lamp, Qt::LeftButton);
    QVERIFY(!lamp->Checked());

    lamp->setChecked(true);
    // state() is worked out at each call, so the interface obtained before the change shows the
    // new value.
    QVERIFY(indicator->state().checked);
}

void TestMainWindow::statusLampsOfTheScriptPageFollowTheirRooms()
{
    PtyPair pty;
    pty.mapTo(1);
    MessageBoxCatcher boxes;
    Engine engine;
    TForm1 form(engine);
    QVERIFY(!form.LED_Comport2->Checked());
    form.comSettingsPage->BtnComOpen->click();
    QVERIFY(form.link->portCountsOpen());
    QVERIFY(form.comSettingsPage->LED_Comport->Checked());
    QVERIFY(form.LED_Comport2->Checked());
    // Both names have to lead to one and the same widget; the comparison is of pointers, not of
    // states.
    QCOMPARE(form.LED_Comport2, form.scriptPage->LED_Comport2);
    form.comSettingsPage->BtnComClose->click();
    QVERIFY(!form.LED_Comport2->Checked());

    // The start-up wait shows on both lamps alike.
    form.link->setStartupWaitMs(200);
    form.comSettingsPage->BtnComOpen->click();
    // click() runs its handlers directly and no event loop turns before these two comparisons, so
    // the wait cannot have ended yet. QTRY_COMPARE below then lets events run until the lamp is
    // lit.
    QCOMPARE(form.LED_Comport2->look(), TLedCheck::Look::Opening);
    QCOMPARE(form.comSettingsPage->LED_Comport->look(), TLedCheck::Look::Opening);
    QTRY_COMPARE_WITH_TIMEOUT(form.LED_Comport2->look(), TLedCheck::Look::Lit, 2000);
    // Compared without another wait: the second lamp must have changed in the same step as the
    // first.
    QCOMPARE(form.comSettingsPage->LED_Comport->look(), TLedCheck::Look::Lit);
    QCOMPARE(boxes.count(), 0);
}

void TestMainWindow::optionsPageShowsAndSavesTheSettings()
{
    QTemporaryDir dir;
    // The settings live in a temporary folder that goes with the test, so the user's own file is
    // neither read nor written.
    SettingsStore store(dir.filePath(QStringLiteral("tevrano.conf")));
    Settings remembered;
    remembered.openPortAtStart = true;
    remembered.scriptFile = dir.filePath(QStringLiteral("scripts/clock.txt"));
    store.save(remembered);
    MessageBoxCatcher boxes;
    Engine engine;
    TForm1 form(engine);
    Session session(form.engine(), store, CommandLine());
    // The page gets its session before prepare() runs. Keep this order: the checks below expect
    // the page to show what prepare() brought in.
    form.setSession(session);
    session.prepare();
    QVERIFY(form.optionsPage->isEnabled());
    QVERIFY(form.optionsPage->CB_OpenAtStart->isChecked());
    // Nothing above sets this option, so the check is for its default, which is on.
    QVERIFY(form.optionsPage->CB_Reconnect->isChecked());
    // The script's folder is where the file dialogs open.
    QCOMPARE(form.scriptPage->startFolder(), dir.filePath(QStringLiteral("scripts")));
    QCOMPARE(boxes.texts().size(), 1);  // the remembered script is not there: the example stays, and the user is told

    form.optionsPage->CB_Reconnect->click();
    form.optionsPage->SE_LogLines->setValue(500);
    // Read back with no step for saving in between: each change on the page has to reach the file
    // at once, and the log limit has to reach the running log as well.
    const Settings saved = store.load();
    QVERIFY(!saved.reconnect);
    QCOMPARE(saved.logLines, 500);
    QCOMPARE(form.link->log().capacity(), qsizetype(500));

    // DTR/RTS and the start-up wait do not apply to a network port.
    QVERIFY(form.optionsPage->CB_ModemLines->isEnabled() && form.optionsPage->SE_StartupWait->isEnabled());
    form.link->setChosenPort(QStringLiteral("socket://192.168.1.50:5800"));
    QVERIFY(!form.optionsPage->CB_ModemLines->isEnabled() && !form.optionsPage->SE_StartupWait->isEnabled());
    // Going back to a device shows that the two controls are enabled again and not left as the
    // network port set them.
    form.link->setChosenPort(QStringLiteral("/dev/ttyACM0"));
    QVERIFY(form.optionsPage->CB_ModemLines->isEnabled() && form.optionsPage->SE_StartupWait->isEnabled());
}

void TestMainWindow::optionsPageListsTheNamedCommands()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tevrano.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes C2 B0 are the degree sign in UTF-8. The C after it is written as \x43, because a
    // plain C would be taken as one more hex digit of the escape before it. The quotes round the
    // second command keep it one value, with its semicolon.
    file.write("[commands]\noutside\\command=echo 21 \xC2\xB0\x43\noutside\\interval=60\n"
               "mail\\command=\"sh -c 'echo no mailbox >&2; exit 3'\"\n");
    file.close();
    SettingsStore store(path);
    MessageBoxCatcher boxes;
    Engine engine;
    TForm1 form(engine);
    Session session(form.engine(), store, CommandLine());
    form.setSession(session);
    session.prepare();
    QCOMPARE(boxes.count(), 0);
    NamedCommandsTable* table = form.optionsPage->LV_Commands;
    QVERIFY(table);
    QVERIFY(form.optionsPage->GroupCommands->isAncestorOf(table));
    // item() gives a null pointer for a cell that is not there, so the number of rows is checked
    // before the cells are used.
    QCOMPARE(table->rowCount(), 2);
    // The rows stand in the order of their names: mail comes first although the file has outside
    // first.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("mail"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("outside"));
    QCOMPARE(table->item(1, 0)->toolTip(), QStringLiteral("echo 21 \u00b0C"));
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("60 s"));
    // The commands run as processes of their own and their results come later, so these two cells
    // are waited for; the name, the command and the interval have to be there at once.
    QTRY_COMPARE(table->item(1, 1)->text(), QStringLiteral("21 \u00b0C"));
    // The failed command shows in its cell: the question mark for the value, the 3 from its exit
    // status and the text it wrote to standard error.
    QTRY_COMPARE(table->item(0, 1)->text(), QStringLiteral("? (exit status 3: no mailbox)"));
    // A box would stop the user for a command the board may not even ask for.
    QCOMPARE(boxes.count(), 0);
}

void TestMainWindow::noticeLinesFitTheirPages()
{
    // The lines that say what is wrong sit inside their pages, whole.
    Engine engine;
    TForm1 form(engine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QList<std::pair<QWidget*, const char*>> lines{{form.comSettingsPage, "Lbl_PortState"},
                                                        {form.comSettingsPage, "Lbl_TextNotice"},
                                                        {form.scriptPage, "Lbl_ScriptNotice"},
                                                        {form.infoPage, "Lbl_Status"}};
    for (const auto& [page, name] : lines) {
        // Widgets on a page that is not the current one are not visible, and the loop below skips
        // what is not visible. Without this line it would have nothing to compare.
        form.PageControl1->setCurrentWidget(page);
        auto* label = page->findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY2(label, name);
        // The label may sit inside a group box, where its own geometry counts from that box.
        // mapTo() gives its place in the page's coordinates.
        const QRect onPage(label->mapTo(page, QPoint(0, 0)), label->size());
        QVERIFY2(page->rect().contains(onPage), name);
        // Nothing else of the page lies under it.
        for (QWidget* other : page->findChildren<QWidget*>()) {
            // Containers overlap their contents by nature and are passed over. So are widgets with
            // another parent, because geometry() is relative to the parent and the two rectangles
            // could not be compared.
            if (other == label || other->isAncestorOf(label) || label->isAncestorOf(other) || !other->isVisible() ||
                other->parentWidget() != label->parentWidget())
                continue;
            QVERIFY2(!other->geometry().intersects(label->geometry()),
                     qPrintable(QStringLiteral("%1 under %2").arg(other->objectName(), QLatin1String(name))));
        }
    }
}

void TestMainWindow::pingNoticeOnTheInfoPage()
{
    Engine engine;
    TForm1 form(engine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.infoPage->Lbl_Status->text().isEmpty());
    // The test emits the engine's signal itself, so the way from the signal to the label is
    // checked without a ping and whatever rights the user has.
    emit form.engine().pingUnavailable(SystemValues::pingPermissionHint());
    QLabel* status = form.infoPage->Lbl_Status;
    QCOMPARE(status->text(), SystemValues::pingPermissionHint());
    // Whole, within the label.
    const QRect needed =
        status->fontMetrics().boundingRect(QRect(0, 0, status->width(), 1000), Qt::TextWordWrap, status->text());
    QVERIFY2(needed.height() <= status->height(), qPrintable(QString::number(needed.height())));
}

void TestMainWindow::windowComesAndGoesOverAnEngineThatRuns()
{
    // main owns the engine: a window made over an engine whose port is open
    // shows it open, and the port stays open when the window goes.
    PtyPair pty;
    pty.mapTo(1);
    MessageBoxCatcher boxes;
    Engine engine;
    // The port is opened before there is a window, so the window cannot learn of it from a signal.
    // It has to ask for the state when it is made, or its lamps would stay dark.
    engine.link().BtnComOpenClick();
    QVERIFY(engine.link().portCountsOpen());
    {
        TForm1 form(engine);
        // Compares addresses: the form must refer to this very engine and not to another one.
        QCOMPARE(&form.engine(), &engine);
        QVERIFY(form.LED_Comport2->Checked());
        QVERIFY(form.comSettingsPage->LED_Comport->Checked());
    }
    // The window was destroyed at the end of the block above. The port has to be still connected,
    // and the line sent next has to arrive at the other end.
    QVERIFY(engine.link().ComPort().Connected());
    engine.link().SendLine("STILL HERE");
    QCOMPARE(pty.read(1000, "\r"), QByteArray("STILL HERE\r"));
    QCOMPARE(boxes.count(), 0);
}

void TestMainWindow::messageBoxLeavesTheLinkOpen()
{
    PtyPair pty;
    pty.mapTo(1);
    MessageBoxCatcher boxes;
    Engine engine;
    TForm1 form(engine);
    form.comSettingsPage->BtnComOpen->click();
    QVERIFY(form.link->ComPort().Connected());
    bool openWhileShown = false;
    // Runs while the box is up, the only moment at which this can be seen. It has to be set before
    // showMessage(), which does not return until the box is gone.
    boxes.whileOpen = [&](const MessageBoxCatcher::Box&) { openWhileShown = form.link->ComPort().Connected(); };
    showMessage(QStringLiteral("Error : cant reach WinAmp"));
    QCOMPARE(boxes.count(), 1);
    QVERIFY(openWhileShown);
    // The lamps tell the truth and the next send goes out.
    QVERIFY(form.link->ComPort().Connected());
    QVERIFY(form.comSettingsPage->LED_Comport->Checked());
    form.link->SendLine("STILL HERE");
    QCOMPARE(pty.read(1000, "\r"), QByteArray("STILL HERE\r"));
}

void TestMainWindow::escapedErrorIsReportedAndTheProgramGoesOn()
{
    MessageBoxCatcher boxes;
    QPushButton button(QStringLiteral("fail"));
    int afterwards = 0;
    // guarded() catches the exception inside the slot, so it does not reach Qt's signal code and
    // the slot connected after it still runs; afterwards counts those runs.
    connect(&button, &QPushButton::clicked, &button, guarded([] { throw Failure(QStringLiteral("Cannot read x")); }));
    connect(&button, &QPushButton::clicked, &button, [&] { ++afterwards; });
    button.click();
    button.click();
    // Two clicks give two reports: an error that repeats is not held back.
    QCOMPARE(boxes.errorReports(), 2);
    const MessageBoxCatcher::Box report = boxes.boxes().first();
    // The report closes the text with a full stop that the Failure itself does not have.
    QCOMPARE(report.text, QStringLiteral("Cannot read x."));
    QCOMPARE(report.icon, QMessageBox::Critical);
    // The title is the name of the running program, which is this test.
    QCOMPARE(report.title, QStringLiteral("tst_mainwindow"));
    QCOMPARE(afterwards, 2);
}

namespace {
// Throws out of event() itself, with no guarded() around it, so that only the application object
// is left to catch it. Other events go the ordinary way.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw Failure(QStringLiteral("Escaped"));
        return QObject::event(event);
    }
};
}

void TestMainWindow::lastNetCatchesWhatAHandlerLetsEscape()
{
    // Gives null under a plain QApplication, and the test would then stop here with a clear
    // failure instead of an exception that nobody catches.
    auto* application = qobject_cast<TevranoApplication*>(QCoreApplication::instance());
    QVERIFY(application);
    MessageBoxCatcher boxes;
    ThrowingObject object;
    // postEvent() takes over the event and deletes it after delivery, so it has to come from new
    // and must not be touched again.
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    // The report may be shown later than the delivery of the event, so it is waited for.
    QTRY_COMPARE(boxes.errorReports(), 1);
    QCOMPARE(boxes.boxes().first().text, QStringLiteral("Escaped."));
}

// Written out because QTEST_MAIN would make a plain QApplication. The application object has to
// exist before any test makes a widget.
int main(int argc, char* argv[])
{
    TevranoApplication application(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
