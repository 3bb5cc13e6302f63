// The COM-Settings page as a view of the link: what the user chooses and
// presses reaches the link, and what the link holds is what the page shows.
#include "link/SerialLink.h"
#include "link/page/ComSettingsPage.h"
#include "platform/charset/BoardCharset.h"
#include "platform/timer/PrecTimer.h"
#include "platform/ui/LedCheck.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/fixtures/serial/SerialTree.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A link and its page without devices of their own. The order of the members matters: the link is
// built from the timer and the line above it, the page from the link, and they are destroyed the
// other way round, the page first. The recorder comes before them all, so it is there for what
// they report while being built and torn down.
struct Rig {
    NoticeRecorder notices;
    TPrecTimer txTimer;
    QByteArray rxLine;
    SerialLink link{txTimer, rxLine};
    ComSettingsPage page{link};

    // Reads the rows of the view's model and not the link's log. The page takes new lines over
    // with a delay, so tests wait for the result with QTRY_COMPARE.
    QStringList logShown() const
    {
        QStringList rows;
        for (int r = 0; r < page.LB2->model()->rowCount(); ++r)
            rows << page.LB2->model()->index(r, 0).data().toString();
        return rows;
    }
};

// A link that looks for its devices in a fixture tree, and its page.
struct TreeRig {
    NoticeRecorder notices;
    TPrecTimer txTimer;
    QByteArray rxLine;
    SerialTree tree;
    SerialLink link{txTimer, rxLine};
    // Null until makePage() is called, so that a test can first put its devices into the tree.
    std::unique_ptr<ComSettingsPage> page;

    // The link is pointed at the tree before there is a page, so the page's list never starts out
    // with the devices of the machine the test runs on.
    TreeRig()
    {
        SerialRoots roots;
        roots.sys = tree.roots().sys;
        roots.dev = tree.roots().dev;
        link.setSerialRoots(roots);
    }
    void makePage() { page = std::make_unique<ComSettingsPage>(link); }
    // The entries after the fixed COM names, in the order of the box; empty when no device is
    // present.
    QStringList deviceEntries() const
    {
        QStringList entries;
        for (int i = ComSettingsPage::FirstDeviceEntry; i < page->CB_ComPort->count(); ++i)
            entries << page->CB_ComPort->itemText(i);
        return entries;
    }
};

QString withoutBreaks(QString text)
{
    // U+200B, the zero-width space, marks where a long path may be wrapped. It cannot be seen, but
    // it would make a comparison with the plain text fail.
    return text.remove(QChar(0x200B));
}

}

// Drives the page's own widgets and compares them with the link's state in both directions. Where
// bytes have to travel, a pseudo-terminal takes the place of the board; where the list of devices
// counts, a fixture tree takes the place of /sys and /dev. The tests run on one thread, so what is
// compared right after a call has happened without the event loop, and what needs a timer, a
// notification or arriving data is waited for with the QTRY macros.
class TestComSettingsPage : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so no COM name leads to a real device of the
    // machine or to what the test before had set. A test that wants a working COM1 calls mapTo(1)
    // afterwards.
    void init() { PtyPair::pointAllPortsNowhere(); }
    void choicesReachTheLink();
    void pageShowsTheLink();
    void aTypedNetworkAddressIsChosen_data();
    void aTypedNetworkAddressIsChosen();
    void logFollowsUnlessScrolledUp();
    void logScrollsToItsLongestLine();
    void portBoxListsTheDevicesPresent();
    void choosingADeviceOpensIt();
    void portBoxTellsEqualBoardsApart_data();
    void portBoxTellsEqualBoardsApart();
    void portListShowsEveryNameWhole();
    void longStateIsShownInFull();
    void lampShowsTheStartupWait();
    void lampAndPageSayTheyAreReleasedForAnUpload();
    void debugBoxShowsWhatWillBeSent_data();
    void debugBoxShowsWhatWillBeSent();
};

void TestComSettingsPage::choicesReachTheLink()
{
    Rig rig;
    QCOMPARE(rig.link.chosenPort(), QStringLiteral("COM1"));
    QCOMPARE(rig.link.chosenBaudRate(), 115200);

    // Entries count from 0, so index 2 is COM3.
    rig.page.CB_ComPort->setCurrentIndex(2);
    QCOMPARE(rig.link.chosenPort(), QStringLiteral("COM3"));
    rig.page.CB_ComPort->setEditText(QStringLiteral("COM1 please"));  // typed text selects no entry
    QCOMPARE(rig.link.chosenPort(), QString());

    // A typed rate is not taken over, even a common one such as 4800: the link then holds 0, no
    // rate, until an entry is selected.
    rig.page.CB_Baud->setEditText(QStringLiteral("4800"));
    QCOMPARE(rig.link.chosenBaudRate(), 0);
    rig.page.CB_Baud->setCurrentIndex(3);
    QCOMPARE(rig.link.chosenBaudRate(), 19200);

    rig.page.CB_Debug_en->setChecked(true);
    QVERIFY(rig.link.debugEnabled());

    // "Open" with no port chosen: the link's message, nothing opened.
    rig.page.BtnComOpen->click();
    QCOMPARE(rig.notices.texts(), QStringList{QStringLiteral("Error : cant open comport")});
    QVERIFY(!rig.page.LED_Comport->Checked());
    QCOMPARE(rig.page.Lbl_Device->text(), QStringLiteral("no port chosen"));
}

// What is typed reaches the link without the blanks around it, even when it is no usable address.
// The label then says what is wrong with it.
void TestComSettingsPage::aTypedNetworkAddressIsChosen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("label");
    QTest::newRow("a board that listens") << "socket://192.168.1.50:5800"
                                          << "socket://192.168.1.50:5800"
                                          << "network: socket://192.168.1.50:5800";
    QTest::newRow("listening, with blanks around") << " listen://127.0.0.1:5800 "
                                                   << "listen://127.0.0.1:5800"
                                                   << "network: listen://127.0.0.1:5800";
    QTest::newRow("no port") << "socket://esp-lcd"
                             << "socket://esp-lcd"
                             << "not an address: it needs a port after the host: socket://HOST:PORT";
    // The scheme and the host are fine here, so the message has to name the port: 99999 is above
    // 65535, the highest TCP port.
    QTest::newRow("port past 65535") << "socket://esp-lcd:99999"
                                     << "socket://esp-lcd:99999"
                                     << "not an address: its port, 99999, is not from 1 to 65535";
}

void TestComSettingsPage::aTypedNetworkAddressIsChosen()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, label);
    Rig rig;
    // Enabled at first, so that the change checked below comes from the address.
    QVERIFY(rig.page.CB_Baud->isEnabled());
    rig.page.CB_ComPort->setEditText(typed);
    QCOMPARE(rig.link.chosenPort(), chosen);
    // The rate does not apply: greyed out.
    QVERIFY(!rig.page.CB_Baud->isEnabled());
    // When the label is too narrow it shows a shortened text and its tooltip holds the whole one;
    // otherwise the tooltip is empty. This picks whichever is complete.
    QCOMPARE(withoutBreaks(rig.page.Lbl_Device->toolTip().isEmpty() ? rig.page.Lbl_Device->text()
                                                                    : rig.page.Lbl_Device->toolTip()),
             label);
    // A serial port again: the rate counts.
    rig.page.CB_ComPort->setCurrentIndex(2);
    QVERIFY(rig.page.CB_Baud->isEnabled());
    // A wrong address is explained beside the box only; typing it raises no message.
    QCOMPARE(rig.notices.count(), 0);
}

void TestComSettingsPage::pageShowsTheLink()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Mapped before the page is built, because the first comparison is about what the page shows
    // without any action.
    pty.mapTo(1);
    Rig rig;
    QCOMPARE(rig.page.Lbl_Device->text(), QStringLiteral("= %1").arg(pty.slavePath()));

    rig.page.BtnComOpen->click();
    QVERIFY(rig.page.LED_Comport->Checked());
    QCOMPARE(rig.page.Lbl_Device->text(), QStringLiteral("open: %1").arg(pty.slavePath()));

    rig.page.CB_Debug_en->setChecked(true);
    rig.page.BtnSend->click();  // "Help", the debug box's start text
    // On the wire a carriage return ends the line; the log below shows the line without it.
    QCOMPARE(pty.read(1000, "\r"), QByteArray("Help\r"));
    QVERIFY(rig.page.LED_TxD->Checked());
    pty.write("PING\r");
    // Waits for two things: the answer has to arrive through the terminal, and the page has to
    // take over the log's new lines.
    QTRY_COMPARE(rig.logShown(), (QStringList{QStringLiteral("TX:Help"), QStringLiteral("RX:PING")}));

    rig.page.BtnClear->click();
    QCOMPARE(rig.logShown(), QStringList());
    // The link switching its debug log off is shown too.
    rig.link.setDebugEnabled(false);
    QVERIFY(!rig.page.CB_Debug_en->isChecked());

    rig.page.BtnComClose->click();
    QVERIFY(!rig.page.LED_Comport->Checked());
    QCOMPARE(rig.notices.count(), 0);
}

// Follows 111 log lines through a log that holds 100, to see which entry stays in view when rows
// are added at the end and removed at the start.
void TestComSettingsPage::logFollowsUnlessScrolledUp()
{
    Rig rig;
    rig.link.log().setCapacity(100);
    rig.page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.page));
    // The point is just inside the view's top left corner, so this is the first entry in sight,
    // whatever its row number.
    const auto topEntry = [&] { return rig.page.LB2->indexAt(QPoint(2, 2)).data().toString(); };
    // A row that is only partly visible counts too. With an empty model the index is invalid and
    // its rectangle empty, so the answer is false.
    const auto bottomShown = [&] {
        const QModelIndex last = rig.page.LB2->model()->index(rig.page.LB2->model()->rowCount() - 1, 0);
        return rig.page.LB2->viewport()->rect().intersects(rig.page.LB2->visualRect(last));
    };
    const auto rowsShown = [&] { return rig.page.LB2->model()->rowCount(); };
    for (int i = 0; i < 50; ++i)
        rig.link.log().append(QStringLiteral("RX:%1").arg(i));
    // The page catches up with a busy log a few times a second, not line by line.
    QCOMPARE(rowsShown(), 0);
    // The rows appear only now that the macro lets the event loop run; the loop above gave the
    // page no chance to update.
    QTRY_COMPARE(rowsShown(), 50);
    QTRY_VERIFY(bottomShown());

    // Scrolled up, the view stays on its entries while new ones come and the
    // oldest go.
    rig.page.LB2->scrollTo(rig.page.LB2->model()->index(20, 0), QAbstractItemView::PositionAtTop);
    QCOMPARE(topEntry(), QStringLiteral("RX:20"));
    for (int i = 50; i < 110; ++i)
        rig.link.log().append(QStringLiteral("RX:%1").arg(i));
    // 50 and 60 lines make 110, so the oldest ten are gone and the log runs from RX:10 to RX:109.
    QCOMPARE(rig.link.log().size(), qsizetype(100));
    QTRY_COMPARE(rig.page.LB2->model()->index(99, 0).data().toString(), QStringLiteral("RX:109"));
    // Lets the view finish the layout and scrolling that the changed rows have set off, so the
    // position compared next is the final one.
    QCoreApplication::processEvents();
    QCOMPARE(rowsShown(), 100);
    // The entry has moved from row 20 to row 10, as ten rows above it went. A view that kept its
    // row number would show RX:30 here.
    QCOMPARE(topEntry(), QStringLiteral("RX:20"));
    QVERIFY(!bottomShown());

    // Back at the end, it follows again.
    rig.page.LB2->scrollToBottom();
    rig.link.log().append(QStringLiteral("RX:last"));
    // The log was full, so one more line pushes out RX:10 and the new one is again at row 99.
    QTRY_COMPARE(rig.page.LB2->model()->index(99, 0).data().toString(), QStringLiteral("RX:last"));
    QTRY_VERIFY(bottomShown());
}

void TestComSettingsPage::logScrollsToItsLongestLine()
{
    Rig rig;
    rig.page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.page));
    QScrollBar* across = rig.page.LB2->horizontalScrollBar();
    rig.link.log().append(QStringLiteral("RX:short"));
    QTRY_COMPARE(rig.page.LB2->model()->rowCount(), 1);
    // A maximum of 0 means there is nothing to scroll; the wide line below has to change that.
    QCOMPARE(across->maximum(), 0);

    // A line wider than the view can be scrolled to its end, also once
    // shorter lines have followed it.
    const QString longLine = QStringLiteral("RX:") + QString(120, QLatin1Char('W'));
    rig.link.log().append(longLine);
    // A short line last: a column fitted to the newest line alone would shrink again and cut the
    // long one off.
    rig.link.log().append(QStringLiteral("TX:ACK"));
    QTRY_COMPARE(rig.page.LB2->model()->rowCount(), 3);
    QTRY_VERIFY(across->maximum() > 0);
    const int columnWidth = rig.page.LB2->columnWidth(0);
    // Compared with the text's own width, since a scroll bar that moves at all could still stop
    // before the end of the line.
    QVERIFY2(columnWidth >= rig.page.LB2->fontMetrics().horizontalAdvance(longLine),
             qPrintable(QString::number(columnWidth)));

    // Cleared, the column fits the view again.
    rig.page.BtnClear->click();
    QTRY_COMPARE(across->maximum(), 0);

    // Tab leaves the log for the next control, as from a list.
    rig.page.LB2->setFocus();
    // The focus arrives only once the window is active, which the window system may report later.
    QTRY_VERIFY(rig.page.LB2->hasFocus());
    // A table view by itself uses Tab to step through its cells, which would hold the keyboard
    // user in the log.
    QTest::keyClick(rig.page.LB2, Qt::Key_Tab);
    QVERIFY(!rig.page.LB2->hasFocus());
}

void TestComSettingsPage::portBoxListsTheDevicesPresent()
{
    TreeRig rig;
    SerialTree::Usb uno;
    rig.tree.addUsbAcm(QStringLiteral("ttyACM0"), uno, QStringLiteral("usb-Arduino_Uno_75833353934351E02191-if00"));
    // The last argument makes it the system console, which its entry then says.
    rig.tree.addBuiltIn(QStringLiteral("ttyS0"), 4, true);
    rig.makePage();
    QComboBox* box = rig.page->CB_ComPort;
    // The COM names first, as the user's habits and settings name them.
    for (int n = 1; n <= 20; ++n)
        QCOMPARE(box->itemText(n - 1), QStringLiteral("COM%1").arg(n));
    const QString unoById = rig.tree.byIdPath(QStringLiteral("usb-Arduino_Uno_75833353934351E02191-if00"));
    QCOMPARE(rig.deviceEntries(),
             (QStringList{rig.tree.devPath(QStringLiteral("ttyACM0")) +
                              QStringLiteral(" - serial 75833353934351E02191 - Arduino Uno (2341:0043)"),
                          rig.tree.devPath(QStringLiteral("ttyS0")) +
                              QStringLiteral(" - built-in serial port, the system console")}));
    // An entry carries the name the link gets when it is chosen: the by-id name where there is
    // one, as it stays with the board when the ttyACM number changes, and otherwise the plain
    // device path, as for ttyS0.
    QCOMPARE(box->itemData(20).toString(), unoById);
    QCOMPARE(box->itemData(21).toString(), rig.tree.devPath(QStringLiteral("ttyS0")));

    // A board plugged in while the page is up: listed when devices change.
    SerialTree::Usb leonardo;
    leonardo.productId = 0x8036;
    leonardo.product = QStringLiteral("Arduino Leonardo");
    leonardo.serialNumber = QStringLiteral("HIDPC");
    // A second board needs a USB port of its own in the tree.
    leonardo.busPort = QStringLiteral("1-3");
    rig.tree.addUsbAcm(QStringLiteral("ttyACM1"), leonardo);
    // Nothing here asks the page to look again; the change has to be noticed by itself, within two
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(rig.deviceEntries().size(), 3, 2000);
    // Entries are sorted by device name, so ttyACM1 goes between ttyACM0 and ttyS0 and not to the
    // end.
    QCOMPARE(rig.deviceEntries().at(1),
             rig.tree.devPath(QStringLiteral("ttyACM1")) +
                 QStringLiteral(" - serial HIDPC - Arduino Leonardo (2341:8036)"));

    // Unplugged while the list is closed: the box opening shows the devices now,
    // before the watcher's own change arrives.
    rig.tree.unplug(QStringLiteral("ttyACM0"));
    box->showPopup();
    // Compared without waiting: opening the box has to read the devices anew by itself.
    QCOMPARE(rig.deviceEntries().size(), 2);
    QVERIFY(rig.deviceEntries().first().startsWith(rig.tree.devPath(QStringLiteral("ttyACM1"))));
    box->hidePopup();
    // None of it changed the choice.
    QCOMPARE(rig.link.chosenPort(), QStringLiteral("COM1"));
    // Rebuilding the entries of an editable box could easily change its text, and with it the
    // link's port.
    QCOMPARE(box->currentText(), QStringLiteral("COM1"));
}

void TestComSettingsPage::choosingADeviceOpensIt()
{
    // The device entries name devices outright: the page keeps the choice
    // shown by the device's name, and a typed path still works.
    PtyPair pty;
    QVERIFY(pty.isValid());
    TreeRig rig;
    SerialTree::Usb uno;
    const QString node = rig.tree.addUsbAcm(QStringLiteral("ttyACM0"), uno);
    // The tree's own ttyACM0 is no terminal. A link to the pseudo-terminal takes its place, so the
    // entry looks like a board and can still be opened.
    QVERIFY(QFile::remove(node));
    QVERIFY(QFile::link(pty.slavePath(), node));
    rig.makePage();
    QComboBox* box = rig.page->CB_ComPort;
    // The 20 COM names and one device, which makes 20 the index of the device.
    QCOMPARE(box->count(), 21);
    box->setCurrentIndex(20);
    // No by-id name was given to this board, so its device path is what gets chosen.
    QCOMPARE(rig.link.chosenPort(), node);
    QCOMPARE(rig.link.deviceText(), QStringLiteral("= %1").arg(node));
    rig.page->BtnComOpen->click();
    QVERIFY(rig.link.portCountsOpen());
    rig.link.SendLine("HI");
    QCOMPARE(pty.read(1000, "\r"), QByteArray("HI\r"));

    // The link's choice made elsewhere (the settings) is shown by the entry.
    rig.link.setChosenPort(QStringLiteral("COM2"));
    // The choice went to COM2 first, so this is a real change that the box has to follow back to
    // the device's entry.
    rig.link.setChosenPort(node);
    QCOMPARE(box->currentIndex(), 20);
    QCOMPARE(box->currentText(), node + QStringLiteral(" - serial 75833353934351E02191 - Arduino Uno (2341:0043)"));

    // A path may be typed even though no entry has it, unlike other free text, which leaves no
    // port chosen.
    box->setEditText(pty.slavePath());
    QCOMPARE(rig.link.chosenPort(), pty.slavePath());
    QCOMPARE(rig.notices.count(), 0);
}

void TestComSettingsPage::portBoxTellsEqualBoardsApart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("firstEntry");
    QTest::addColumn<QString>("secondEntry");
    QTest::addColumn<QString>("firstDetails");
    // The details leave out the tree's directory, which differs from run to run: the test puts it
    // in front of each line that begins with "tty" and in place of "by-id:".
    QTest::newRow("two Unos") << "acm"
                              << "ttyACM0 - serial 75833353934351E02191 - Arduino Uno (2341:0043)"
                              << "ttyACM1 - serial 85736323838351F0C1A1 - Arduino Uno (2341:0043)"
                              << "Arduino Uno by Arduino (www.arduino.cc)\nUSB 2341:0043, serial 75833353934351E02191\n"
                                 "ttyACM0, now COM1\nby-id:usb-Arduino_Uno_75833353934351E02191-if00";
    // Without serial numbers only the device names tell the two apart. The parts for the serial
    // number, the maker and the by-id name are left out and not shown empty.
    QTest::newRow("two CH340 adapters without a serial number") << "adapter"
                                                                << "ttyUSB0 - USB Serial (1a86:7523)"
                                                                << "ttyUSB1 - USB Serial (1a86:7523)"
                                                                << "USB Serial\nUSB 1a86:7523\nttyUSB0, now COM1";
}

void TestComSettingsPage::portBoxTellsEqualBoardsApart()
{
    // Two boards of one kind: their entries differ from the first word on,
    // and the serial number comes before what both have alike.
    QFETCH(QString, kind);
    QFETCH(QString, firstEntry);
    QFETCH(QString, secondEntry);
    QFETCH(QString, firstDetails);
    // COM1 and COM2 left to the devices present, as without the variables.
    qunsetenv("TEVRANO_COM1");
    // init() has pointed the COM names nowhere. Only without these variables does the first device
    // count as COM1, which the details expect; the next init() sets things up again.
    qunsetenv("TEVRANO_COM2");
    TreeRig rig;
    const QString dev = rig.tree.root() + QStringLiteral("/dev/");
    if (kind == QLatin1String("acm")) {
        SerialTree::Usb first;
        SerialTree::Usb second;
        second.serialNumber = QStringLiteral("85736323838351F0C1A1");
        // Both boards have to sit on different USB ports, as two real ones would.
        second.busPort = QStringLiteral("1-3");
        rig.tree.addUsbAcm(QStringLiteral("ttyACM0"), first,
                           QStringLiteral("usb-Arduino_Uno_75833353934351E02191-if00"));
        rig.tree.addUsbAcm(QStringLiteral("ttyACM1"), second,
                           QStringLiteral("usb-Arduino_Uno_85736323838351F0C1A1-if00"));
    } else {
        SerialTree::Usb adapter;
        adapter.vendorId = 0x1a86;
        adapter.productId = 0x7523;
        adapter.product = QStringLiteral("USB Serial");
        adapter.manufacturer.clear();
        adapter.serialNumber.clear();
        // Copied after the fields are set, so the adapters are alike in everything but the port
        // they are plugged into.
        SerialTree::Usb other = adapter;
        other.busPort = QStringLiteral("1-3");
        rig.tree.addUsbSerialAdapter(QStringLiteral("ttyUSB0"), adapter, QStringLiteral("ch341-uart"));
        rig.tree.addUsbSerialAdapter(QStringLiteral("ttyUSB1"), other, QStringLiteral("ch341-uart"));
    }
    rig.makePage();
    QCOMPARE(rig.deviceEntries(), (QStringList{dev + firstEntry, dev + secondEntry}));

    // The tooltip tells all that is known, the by-id name included.
    QComboBox* box = rig.page->CB_ComPort;
    QString expected = firstDetails;
    expected.replace(QStringLiteral("by-id:"), rig.tree.root() + QStringLiteral("/dev/serial/by-id/"));
    // With MultilineOption "^" matches at the start of every line, so "ttyACM0, now COM1" gets the
    // directory in front of it, while a "tty" inside a line stays as it is.
    expected.replace(QRegularExpression(QStringLiteral("^(tty)"), QRegularExpression::MultilineOption), dev + "tty");
    QCOMPARE(box->itemData(ComSettingsPage::FirstDeviceEntry, Qt::ToolTipRole).toString(), expected);
    // Chosen, the narrow box's own tooltip holds the entry whole and the facts.
    QVERIFY(box->toolTip().isEmpty());
    box->setCurrentIndex(ComSettingsPage::FirstDeviceEntry);
    // The entry comes first, because the narrow box cuts it off, then the same facts as in the
    // list's tooltip.
    QCOMPARE(box->toolTip(), dev + firstEntry + QLatin1Char('\n') + expected);
    // Typed text that the box cannot show whole is its tooltip.
    const QString typed = dev + QStringLiteral("serial/by-id/usb-Arduino_Uno_75833353934351E02191-if00");
    box->setEditText(typed);
    QCOMPARE(box->toolTip(), typed);
    // A text that fits needs no tooltip, and the one of the long path must not stay behind.
    box->setEditText(QStringLiteral("COM2"));
    QVERIFY(box->toolTip().isEmpty());
}

void TestComSettingsPage::portListShowsEveryNameWhole()
{
    TreeRig rig;
    SerialTree::Usb mega;
    mega.productId = 0x0042;
    mega.product = QStringLiteral("Arduino Mega 2560");
    rig.tree.addUsbAcm(QStringLiteral("ttyACM0"), mega,
                       QStringLiteral("usb-Arduino__www.arduino.cc__0042_75833353934351E02191-if00"));
    rig.tree.addBuiltIn(QStringLiteral("ttyS0"), 4, false);
    rig.makePage();
    rig.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.page.get()));
    QComboBox* box = rig.page->CB_ComPort;
    box->showPopup();
    QAbstractItemView* list = box->view();
    // The list's rows have their final size only once it is on the screen.
    QTRY_VERIFY(list->isVisible());
    // Wider than the box, each entry's text fits the open list uncut.
    const QString longest = rig.deviceEntries().first();
    // Makes sure the case is the one meant: an entry that fitted the box would also fit a list
    // that never grew.
    QVERIFY(list->fontMetrics().horizontalAdvance(longest) > box->width());
    for (int i = 0; i < box->count(); ++i) {
        const QString text = box->itemText(i);
        const QRect row = list->visualRect(box->model()->index(i, 0));
        // Strictly less, as a row also needs some room beside its text; at equal width the end
        // would be cut off.
        QVERIFY2(list->fontMetrics().horizontalAdvance(text) < row.width(), qPrintable(text));
        // A row wider than the viewport would hide its end behind a scroll bar, however wide the
        // row itself is.
        QVERIFY2(row.width() <= list->viewport()->width(), qPrintable(text));
    }
    // And the open list stays on the screen.
    const QRect popup(list->window()->geometry());
    QVERIFY2(
        box->screen()->availableGeometry().contains(popup),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(popup.x()).arg(popup.y()).arg(popup.width()).arg(popup.height())));
    box->hidePopup();
}

void TestComSettingsPage::longStateIsShownInFull()
{
    QTemporaryDir dir;
    // The temporary directory is empty, so this path does not exist and the link can only wait for
    // it. Its length is that of a usual by-id name.
    const QString path = dir.filePath(
        QStringLiteral("dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Mega_2560_75833353934351E02191-if00"));
    Rig rig;
    // Set before the start: this lets the link go on waiting for a missing device.
    rig.link.setReconnect(true);
    rig.link.setChosenPort(path);
    rig.link.openAtStart();
    QVERIFY(rig.link.waiting());
    const QString full = rig.link.deviceText();
    QVERIFY2(full.startsWith(QStringLiteral("waiting for ") + path + QStringLiteral(" (")), qPrintable(full));

    rig.page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.page));
    // Twice, since the texts are fitted to widths that hiding and showing the page may lay out
    // anew.
    for (int shown = 0; shown < 2; ++shown) {
        // Under the box, cut to fit; at the page's foot, whole and within its bounds.
        QLabel* foot = rig.page.Lbl_PortState;
        // The label at the foot holds break marks so that a path without blanks can be wrapped;
        // they are taken out for the comparison.
        QCOMPARE(withoutBreaks(foot->text()), full);
        QCOMPARE(rig.page.Lbl_Device->toolTip(), full);
        // The text really shown has to fit the label, which proves that it was shortened and not
        // just clipped.
        QVERIFY(rig.page.Lbl_Device->fontMetrics().horizontalAdvance(rig.page.Lbl_Device->text()) <=
                rig.page.Lbl_Device->width());
        // Measures the wrapped text at the label's width with height to spare (1000), so that a
        // text too tall for the label shows up as more than foot->height().
        const QRect needed =
            foot->fontMetrics().boundingRect(QRect(0, 0, foot->width(), 1000), Qt::TextWordWrap, foot->text());
        QVERIFY2(needed.height() <= foot->height() && needed.width() <= foot->width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(needed.width()).arg(needed.height())));
        QVERIFY(rig.page.rect().contains(foot->geometry()));
        // Shown again, the page says the same.
        rig.page.hide();
        rig.page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.page));
    }

    // A short text fits under the box: nothing at the foot.
    rig.link.BtnComCloseClick();
    // With the waiting ended and no port chosen, the state is short again and the earlier long
    // text has to go from all three places.
    rig.link.setChosenPort(QString());
    QCOMPARE(rig.page.Lbl_Device->text(), QStringLiteral("no port chosen"));
    QVERIFY(rig.page.Lbl_PortState->text().isEmpty());
    QVERIFY(rig.page.Lbl_Device->toolTip().isEmpty());
}

void TestComSettingsPage::lampShowsTheStartupWait()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    Rig rig;
    // Set before the port is opened, so that this opening already waits.
    rig.link.setStartupWaitMs(300);
    rig.page.BtnComOpen->click();
    TLedCheck* lamp = rig.page.LED_Comport;
    // Looked at right after the click, before the event loop can end the wait. The port is open by
    // now, but the lamp must not yet count as checked.
    QCOMPARE(lamp->look(), TLedCheck::Look::Opening);
    QVERIFY(!lamp->Checked());
    // What a screen reader gets. It has to tell the same three looks apart as the eye: busy stands
    // for the wait and checked for lit, never both at once.
    QAccessibleInterface* indicator = QAccessible::queryAccessibleInterface(lamp);
    QVERIFY(indicator);
    QCOMPARE(indicator->text(QAccessible::Value), QStringLiteral("opening"));
    QVERIFY(indicator->state().busy);
    QVERIFY(!indicator->state().checked);
    QTRY_COMPARE_WITH_TIMEOUT(lamp->look(), TLedCheck::Look::Lit, 2000);
    QCOMPARE(indicator->text(QAccessible::Value), QStringLiteral("lit"));
    QVERIFY(!indicator->state().busy);
    QVERIFY(indicator->state().checked);
    rig.page.BtnComClose->click();
    // Closing takes effect at once, without a wait.
    QCOMPARE(lamp->look(), TLedCheck::Look::Dark);
}

void TestComSettingsPage::lampAndPageSayTheyAreReleasedForAnUpload()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    Rig rig;
    rig.page.BtnComOpen->click();
    TLedCheck* lamp = rig.page.LED_Comport;
    // Lit straight after the click, since no startup wait is set here.
    QCOMPARE(lamp->look(), TLedCheck::Look::Lit);
    QVERIFY(rig.link.releasePort(30));
    // Dark, and saying why: no fault, no message.
    QCOMPARE(lamp->look(), TLedCheck::Look::Dark);
    QCOMPARE(lamp->toolTip(), QStringLiteral("released for an upload"));
    QCOMPARE(lamp->accessibleDescription(), QStringLiteral("released for an upload"));
    // The label gives the reason in the same words as the lamp, in place of the device it had
    // open.
    QCOMPARE(rig.page.Lbl_Device->text(), QStringLiteral("released for an upload"));
    QCOMPARE(rig.notices.count(), 0);
    // Taking the port back opens it again without a click, and the reason disappears from the
    // lamp.
    QVERIFY(rig.link.takePort());
    QCOMPARE(lamp->look(), TLedCheck::Look::Lit);
    QVERIFY(lamp->toolTip().isEmpty());
    QVERIFY(rig.page.Lbl_Device->text().startsWith(QStringLiteral("open: ")));
}

// Pairs what is typed with what the box turns it into, the bytes sent and the remark below the
// box. The remark is empty when the charset has the character, however many bytes it takes.
void TestComSettingsPage::debugBoxShowsWhatWillBeSent_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("notice");
    // This charset has the euro sign, as the single byte 0x80; Latin-1 in the next row has none,
    // so a question mark goes out.
    QTest::newRow("euro in windows-1252")
        << "windows-1252" << QStringLiteral("5 €") << QStringLiteral("5 €") << QByteArray("5 \x80\r") << QString();
    QTest::newRow("euro in latin-1") << "latin-1" << QStringLiteral("5 €") << QStringLiteral("5 ?")
                                     << QByteArray("5 ?\r") << QStringLiteral("\"€\" goes out as \"?\"");
    QTest::newRow("quotes in latin-1") << "latin-1" << QStringLiteral("„ok“") << QStringLiteral("\"ok\"")
                                       << QByteArray("\"ok\"\r")
                                       << QStringLiteral("\"“\" goes out as \"\"\"");  // the last one typed
    // The display's character ROM has "ä" at 0xE1, not at 0xE4 as in Latin-1. The escape may stand
    // directly before the "r" only because that is no hexadecimal digit.
    QTest::newRow("umlaut on the LCD") << "hd44780-a00" << QStringLiteral("Bär") << QStringLiteral("Bär")
                                       << QByteArray("B\xe1r\r") << QString();
    // This ROM has no "é", so the plain letter is sent, which is closer than a question mark.
    QTest::newRow("accent on the LCD") << "hd44780-a00" << QStringLiteral("Café") << QStringLiteral("Cafe")
                                       << QByteArray("Cafe\r") << QStringLiteral("\"é\" goes out as \"e\"");
    QTest::newRow("euro in utf-8") << "utf-8" << QStringLiteral("€") << QStringLiteral("€")
                                   << QByteArray("\xe2\x82\xac\r") << QString();
}

void TestComSettingsPage::debugBoxShowsWhatWillBeSent()
{
    QFETCH(QString, charset);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QByteArray, wire);
    QFETCH(QString, notice);
    // Declared before the link and the page, so the charset is set when they are built and is
    // still in place when they are destroyed. The name has to be a known one, as the result is
    // used without a check.
    const ScopedBoardCharset set(*DisplayCharset::fromName(charset));
    PtyPair pty;
    QVERIFY(pty.isValid());
    pty.mapTo(1);
    Rig rig;
    rig.page.BtnComOpen->click();
    QVERIFY(rig.link.portCountsOpen());
    // Lines are logged only with the debug log on, and the last comparison needs one.
    rig.link.setDebugEnabled(true);

    // The box starts out with "Help", which would otherwise stand in front of the typed text.
    rig.page.Ed_Text->clear();
    // Typed as a keyboard gives it, one character an event.
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, rig.page.Ed_Text, Qt::Key_unknown, QString(c), Qt::NoModifier);
    // The substitute is in the box before anything is sent, so the user sees what will arrive.
    QCOMPARE(rig.page.Ed_Text->text(), shown);
    QCOMPARE(rig.page.Lbl_TextNotice->text(), notice);
    rig.page.BtnSend->click();
    // Closes the circle: the bytes at the board's end match what the box promised, with the
    // carriage return added by the link.
    QCOMPARE(pty.read(1000, "\r"), wire);
    // The log shows the line as the display shows it.
    QTRY_COMPARE(rig.logShown(), QStringList{QStringLiteral("TX:") + shown});
    QCOMPARE(rig.notices.count(), 0);
}

// The page consists of widgets, so the tests need a full QApplication and a platform to show
// windows on.
QTEST_MAIN(TestComSettingsPage)
#include "tst_comsettingspage.moc"
