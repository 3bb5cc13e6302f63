#include "link/page/ComSettingsPage.h"

#include "base/Guard.h"
#include "link/NetworkAddress.h"
#include "link/SerialLink.h"
#include "link/page/LogViewModel.h"
#include "platform/charset/BoardCharset.h"
#include "platform/serial/SerialDeviceWatcher.h"
#include "platform/serial/SerialDevices.h"
#include "platform/ui/LedCheck.h"
#include "platform/ui/Placement.h"
#include "platform/ui/WindowLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <utility>

namespace {

// The port box: its list is made afresh just before it opens.
class PortBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;

    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

// Lets a long path break after its slashes, dashes and underscores.
QString breakable(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        shown += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('_'))
            shown += QChar(0x200B);  // zero-width space
    }
    return shown;
}

template <typename Box = QComboBox>
Box* dropDown(QWidget* parent, const char* name, QRect geometry, const QStringList& entries, int selected,
              const QString& accessibleName)
{
    auto* box = place<Box>(parent, name, geometry);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(entries);
    box->setCurrentIndex(selected);
    box->setAccessibleName(accessibleName);
    return box;
}

// Calls `chosen` with the selected entry whenever the user changes the box,
// by picking an entry or by typing.
template <typename F>
void followChoice(QComboBox* box, QObject* context, F chosen)
{
    const auto update = [box, chosen] { chosen(selectedEntry(box)); };
    QObject::connect(box, &QComboBox::currentIndexChanged, context, update);
    QObject::connect(box, &QComboBox::editTextChanged, context, update);
}

// The log's one column is as wide as the longest line seen since the last
// clear, so that a long line can be scrolled to as in a list, and at least as
// wide as the view. Only the new rows are looked at, the longest of them
// measured.
class LogColumnWidth : public QObject {
public:
    explicit LogColumnWidth(QTableView* log) : QObject(log), log_(log)
    {
        QAbstractItemModel* model = log->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            QString longest;
            for (int row = first; row <= last; ++row) {
                QString text = log_->model()->index(row, 0).data().toString();
                if (text.size() > longest.size())
                    longest = std::move(text);
            }
            widest_ = std::max(widest_, log_->fontMetrics().horizontalAdvance(longest) + TextMargins);
            fit();
        });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            widest_ = 0;
            fit();
        });
        log_->viewport()->installEventFilter(this);
        fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        const int width = std::max(widest_, log_->viewport()->width());
        if (log_->model()->columnCount() > 0 && log_->columnWidth(0) != width)
            log_->setColumnWidth(0, width);
    }

    static constexpr int TextMargins = 8;
    QTableView* log_;
    int widest_ = 0;
};

// The log follows new entries while the user looks at its end; scrolled up,
// it stays on the entries the user put it on, also while the oldest ones go.
// It scrolls once the entries of an event have come, not for every one.
class LogFollower : public QObject {
public:
    explicit LogFollower(QTableView* log) : QObject(log), log_(log)
    {
        QAbstractItemModel* model = log->model();
        // Where the user looks is taken before the first change of a batch.
        const auto look = [this] {
            if (!pending_) {
                const QScrollBar* bar = log_->verticalScrollBar();
                atEnd_ = bar->value() >= bar->maximum();
            }
        };
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, look);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, look);
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { schedule(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
            if (first == 0)
                removedAbove_ += last - first + 1;
            schedule();
        });
    }

private:
    void schedule()
    {
        if (std::exchange(pending_, true))
            return;
        QMetaObject::invokeMethod(
            this, [this] { follow(); }, Qt::QueuedConnection);
    }
    void follow()
    {
        pending_ = false;
        if (atEnd_) {
            log_->scrollToBottom();
        } else {
            QScrollBar* bar = log_->verticalScrollBar();
            bar->setValue(qMax(0, bar->value() - removedAbove_));
        }
        removedAbove_ = 0;
    }

    QTableView* log_;
    bool atEnd_ = true;
    bool pending_ = false;
    int removedAbove_ = 0;
};

}

QString portEntryText(const SerialDevice& device)
{
    QStringList parts{device.path};
    if (device.isUsb()) {
        if (!device.serialNumber.isEmpty())
            parts << QStringLiteral("serial ") + device.serialNumber;
        QString name = !device.product.isEmpty()      ? device.product
            : !device.manufacturer.isEmpty()          ? device.manufacturer
            : device.kind == SerialDeviceKind::UsbAcm ? QStringLiteral("USB serial device")
                                                      : QStringLiteral("USB serial adapter");
        if (device.hasUsbIds)
            name += QStringLiteral(" (%1)").arg(device.usbIdText());
        parts << name;
    } else if (device.kind == SerialDeviceKind::BuiltIn) {
        parts << (device.isConsole ? QStringLiteral("built-in serial port, the system console")
                                   : QStringLiteral("built-in serial port"));
    } else if (device.driver == QLatin1String("pty")) {
        parts << QStringLiteral("pseudo-terminal");
    }
    return parts.join(QStringLiteral(" - "));
}

QString portEntryDetails(const SerialDevice& device)
{
    QStringList lines;
    if (device.isUsb()) {
        QString what = device.product.isEmpty() ? device.kindText() : device.product;
        if (!device.manufacturer.isEmpty())
            what += QStringLiteral(" by ") + device.manufacturer;
        lines << what;
        QStringList usb;
        if (device.hasUsbIds)
            usb << QStringLiteral("USB ") + device.usbIdText();
        if (!device.serialNumber.isEmpty())
            usb << QStringLiteral("serial ") + device.serialNumber;
        if (!usb.isEmpty())
            lines << usb.join(QStringLiteral(", "));
    } else {
        lines << portEntryText(device);
    }
    lines << (device.comName.isEmpty() ? device.path + QStringLiteral(", no COM name now")
                                       : QStringLiteral("%1, now %2").arg(device.path, device.comName));
    if (!device.byIdPath.isEmpty())
        lines << device.byIdPath;
    if (!device.accessible)
        lines << QStringLiteral("this user may not open it");
    return lines.join(QLatin1Char('\n'));
}

int selectedEntry(const QComboBox* box)
{
    const int index = box->currentIndex();
    if (index < 0)
        return -1;
    if (box->isEditable() && box->currentText() != box->itemText(index))
        return -1;
    return index;
}

ComSettingsPage::ComSettingsPage(SerialLink& link, QWidget* parent)
    : QWidget(parent), link_(link), watcher_(new SerialDeviceWatcher(link.serialRoots(), this))
{
    setObjectName(QStringLiteral("TabSheet4"));

    GroupBox3 = place<QGroupBox>(this, "GroupBox3", {8, 56, 225, 97}, QStringLiteral("Port"));
    QStringList ports;
    for (int n = 1; n <= FirstDeviceEntry; ++n)
        ports << QStringLiteral("COM%1").arg(n);
    auto* portBox =
        dropDown<PortBox>(GroupBox3, "CB_ComPort", {16, 32, 145, 28}, ports, 0, QStringLiteral("Serial port"));
    CB_ComPort = portBox;
    // The devices' names are long: the open list is as wide as they need.
    CB_ComPort->view()->setTextElideMode(Qt::ElideNone);
    Lbl_Device = place<QLabel>(GroupBox3, "Lbl_Device", {16, 64, 201, 24});
    Lbl_Device->setAccessibleName(QStringLiteral("Device of the serial port"));
    Lbl_PortState = place<QLabel>(this, "Lbl_PortState", {8, 364, 617, 30});
    Lbl_PortState->setWordWrap(true);
    Lbl_PortState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Lbl_PortState->setTextFormat(Qt::PlainText);
    Lbl_PortState->setAccessibleName(QStringLiteral("State of the serial port"));

    GroupBox4 = place<QGroupBox>(this, "GroupBox4", {8, 160, 225, 97}, QStringLiteral("Baudrate"));
    QStringList rates;
    for (int rate : SerialLink::baudRates())
        rates << QStringLiteral("%1 bd").arg(rate);
    CB_Baud = dropDown(GroupBox4, "CB_Baud", {16, 32, 145, 28}, rates, 6, QStringLiteral("Baud rate"));

    GroupBox5 = place<QGroupBox>(this, "GroupBox5", {8, 264, 225, 97}, QStringLiteral("Connection"));
    BtnComOpen = place<QPushButton>(GroupBox5, "BtnComOpen", {24, 40, 75, 25}, QStringLiteral("Open"));
    BtnComClose = place<QPushButton>(GroupBox5, "BtnComClose", {120, 40, 75, 25}, QStringLiteral("Close"));

    GroupBox6 = place<QGroupBox>(this, "GroupBox6", {248, 56, 361, 305}, QStringLiteral("Debug"));
    Ed_Text = place<QLineEdit>(GroupBox6, "Ed_Text", {16, 40, 249, 28}, QStringLiteral("Help"));
    Ed_Text->setAccessibleName(QStringLiteral("Line to send"));
    Lbl_TextNotice = place<QLabel>(GroupBox6, "Lbl_TextNotice", {16, 70, 329, 22});
    Lbl_TextNotice->setTextFormat(Qt::PlainText);
    Lbl_TextNotice->setAccessibleName(QStringLiteral("Characters the display cannot show"));
    BtnSend = place<QPushButton>(GroupBox6, "BtnSend", {272, 40, 75, 25}, QStringLiteral("send"));
    // A one-column table, not a list view: a list view lays out every row
    // again whenever rows come, which at 10 000 entries held up the script's
    // timer for milliseconds several times a second.
    LB2 = place<QTableView>(GroupBox6, "LB2", {16, 96, 249, 201});
    LB2->setAccessibleName(QStringLiteral("Link log"));
    LB2->horizontalHeader()->hide();
    LB2->verticalHeader()->hide();
    LB2->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LB2->verticalHeader()->setDefaultSectionSize(20);
    LB2->setShowGrid(false);
    LB2->setWordWrap(false);
    LB2->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    LB2->setCornerButtonEnabled(false);
    LB2->setTabKeyNavigation(false);
    LB2->setSelectionBehavior(QAbstractItemView::SelectRows);
    LB2->setSelectionMode(QAbstractItemView::SingleSelection);
    LB2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFixedRowHeight(LB2, 20);
    // Its range changes with every batch of lines: drawn opaque, the bar
    // repaints alone, not the group box and the pages under it.
    LB2->verticalScrollBar()->setAutoFillBackground(true);
    LB2->setModel(new LogViewModel(link_.log(), 50, LB2));
    new LogColumnWidth(LB2);
    new LogFollower(LB2);
    BtnClear = place<QPushButton>(GroupBox6, "BtnClear", {272, 272, 75, 25}, QStringLiteral("clear"));
    CB_Debug_en = place<QCheckBox>(GroupBox6, "CB_Debug_en", {272, 104, 73, 17}, QStringLiteral("enable"));

    LED_Comport = place<TLedCheck>(this, "LED_Comport", {472, 16, 113, 18}, QStringLiteral("Comport"), LampLime);
    LED_TxD = place<TLedCheck>(this, "LED_TxD", {472, 40, 113, 18}, QStringLiteral("data"), LampFuchsia);

    // Keyboard order: the groups and their controls as listed.
    setTabOrder(CB_ComPort, CB_Baud);
    setTabOrder(CB_Baud, BtnComOpen);
    setTabOrder(BtnComOpen, BtnComClose);
    setTabOrder(BtnComClose, Ed_Text);
    setTabOrder(Ed_Text, BtnSend);
    setTabOrder(BtnSend, LB2);
    setTabOrder(LB2, BtnClear);
    setTabOrder(BtnClear, CB_Debug_en);

    // What the link holds, shown.
    showPortLamp();
    LED_TxD->setChecked(link_.activity());
    CB_Debug_en->setChecked(link_.debugEnabled());
    showDeviceText(link_.deviceText());
    connect(&link_, &SerialLink::portCountsOpenChanged, this, &ComSettingsPage::showPortLamp);
    connect(&link_, &SerialLink::openingChanged, this, &ComSettingsPage::showPortLamp);
    connect(&link_, &SerialLink::releasedChanged, this, &ComSettingsPage::showPortLamp);
    connect(&link_, &SerialLink::activityChanged, LED_TxD, &TLedCheck::setChecked);
    connect(&link_, &SerialLink::debugEnabledChanged, CB_Debug_en, &QCheckBox::setChecked);
    connect(&link_, &SerialLink::deviceTextChanged, this, &ComSettingsPage::showDeviceText);

    // The devices present, listed; again as the box opens and as they come and go.
    refreshPortList();
    portBox->beforePopup = [this] { refreshPortList(); };
    connect(watcher_, &SerialDeviceWatcher::devicesChanged, this, [this] {
        refreshPortList();
        link_.refreshDeviceText();
    });

    // The choice the link holds (the settings' or the command line's), shown.
    showChosenPort(link_.chosenPort());
    showChosenBaudRate(link_.chosenBaudRate());
    connect(&link_, &SerialLink::chosenPortChanged, this, &ComSettingsPage::showChosenPort);
    connect(&link_, &SerialLink::chosenBaudRateChanged, this, &ComSettingsPage::showChosenBaudRate);

    // What the user chooses and presses, forwarded. Typed text names no port,
    // unless it is a device's path or a network address (right or wrong:
    // the device label says what is wrong with it).
    followChoice(CB_ComPort, this, [this](int entry) {
        if (showingChoice_)
            return;
        const QString typed = CB_ComPort->currentText();
        const QString device = entry >= 0 ? CB_ComPort->itemData(entry).toString() : QString();
        const bool network = NetworkAddress::isNetworkName(typed.trimmed());
        link_.setChosenPort(!device.isEmpty()                        ? device
                                : entry >= 0                         ? CB_ComPort->itemText(entry)
                                : typed.startsWith(QLatin1Char('/')) ? typed
                                : network                            ? typed.trimmed()
                                                                     : QString());
    });
    // A network port has no rate.
    const auto greyRateForNetwork = [this](const QString& name) {
        CB_Baud->setEnabled(!NetworkAddress::isNetworkName(name));
    };
    greyRateForNetwork(link_.chosenPort());
    connect(&link_, &SerialLink::chosenPortChanged, this, greyRateForNetwork);
    // An entry is its rate; typed text that selects none is no rate (0).
    followChoice(CB_Baud, this, [this](int entry) {
        if (!showingChoice_)
            link_.setChosenBaudRate(SerialLink::baudRates().value(entry, 0));
    });
    followChoice(CB_ComPort, this, [this](int) { showPortToolTip(); });
    showPortToolTip();
    connect(CB_Debug_en, &QCheckBox::toggled, this, [this](bool on) { link_.setDebugEnabled(on); });
    connect(BtnComOpen, &QPushButton::clicked, this, guarded([this] { link_.BtnComOpenClick(); }));
    connect(BtnComClose, &QPushButton::clicked, this, guarded([this] { link_.BtnComCloseClick(); }));
    connect(BtnSend, &QPushButton::clicked, this, guarded([this] { link_.BtnSendClick(Ed_Text->text()); }));
    connect(Ed_Text, &QLineEdit::textEdited, this, &ComSettingsPage::onTextEdited);
    connect(BtnClear, &QPushButton::clicked, this, guarded([this] { link_.BtnClearClick(); }));
}

void ComSettingsPage::showChosenPort(const QString& name)
{
    const QScopedValueRollback showing(showingChoice_, true);
    int entry = CB_ComPort->findText(name);
    if (entry < 0 && !name.isEmpty())
        entry = CB_ComPort->findData(name);
    if (entry >= 0 && !name.isEmpty()) {
        CB_ComPort->setCurrentIndex(entry);
        CB_ComPort->setEditText(CB_ComPort->itemText(entry));
        return;
    }
    CB_ComPort->setEditText(name);
}

void ComSettingsPage::refreshPortList()
{
    QStringList names;
    QStringList devices;
    QStringList details;
    for (const SerialDevice& device : listSerialDevices(link_.serialRoots())) {
        names << portEntryText(device);
        devices << (device.byIdPath.isEmpty() ? device.path : device.byIdPath);
        details << portEntryDetails(device);
    }
    bool same = CB_ComPort->count() == FirstDeviceEntry + names.size();
    for (int i = 0; same && i < names.size(); ++i)
        same = CB_ComPort->itemText(FirstDeviceEntry + i) == names.at(i) &&
            CB_ComPort->itemData(FirstDeviceEntry + i).toString() == devices.at(i) &&
            CB_ComPort->itemData(FirstDeviceEntry + i, Qt::ToolTipRole).toString() == details.at(i);
    if (same)
        return;
    {
        // What the user sees chosen stays chosen: the link's choice is shown again.
        const QScopedValueRollback showing(showingChoice_, true);
        const QString typed = CB_ComPort->currentText();
        const bool typedText = selectedEntry(CB_ComPort) < 0;
        while (CB_ComPort->count() > FirstDeviceEntry)
            CB_ComPort->removeItem(FirstDeviceEntry);
        for (int i = 0; i < names.size(); ++i) {
            CB_ComPort->addItem(names.at(i), devices.at(i));
            CB_ComPort->setItemData(FirstDeviceEntry + i, details.at(i), Qt::ToolTipRole);
        }
        fitPortList();
        if (typedText) {
            CB_ComPort->setEditText(typed);
            return;
        }
    }
    showChosenPort(link_.chosenPort());
}

void ComSettingsPage::fitPortList()
{
    // The open list as wide as its longest entry, so that no name is cut;
    // never narrower than the box.
    QAbstractItemView* list = CB_ComPort->view();
    const int widest = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    list->setMinimumWidth(std::max(widest, CB_ComPort->width()));
}

void ComSettingsPage::showPortToolTip()
{
    // The box is narrow: what it holds, whole, and what is known of it.
    const int entry = selectedEntry(CB_ComPort);
    const QString details = entry >= 0 ? CB_ComPort->itemData(entry, Qt::ToolTipRole).toString() : QString();
    const QString text = CB_ComPort->currentText();
    if (!details.isEmpty())
        CB_ComPort->setToolTip(text + QLatin1Char('\n') + details);
    else
        CB_ComPort->setToolTip(
            CB_ComPort->fontMetrics().horizontalAdvance(text) > CB_ComPort->lineEdit()->width() ? text : QString());
}

void ComSettingsPage::showDeviceText(const QString& text)
{
    // Cut in the middle to the label's width; whole at the page's foot then.
    const QString shown = Lbl_Device->fontMetrics().elidedText(text, Qt::ElideMiddle, Lbl_Device->width());
    Lbl_Device->setText(shown);
    Lbl_Device->setToolTip(shown == text ? QString() : text);
    Lbl_Device->setAccessibleDescription(text);
    Lbl_PortState->setText(shown == text ? QString() : breakable(text));
    Lbl_PortState->setAccessibleDescription(shown == text ? QString() : text);
}

void ComSettingsPage::showPortLamp()
{
    LED_Comport->setLook(link_.opening()              ? TLedCheck::Look::Opening
                             : link_.portCountsOpen() ? TLedCheck::Look::Lit
                                                      : TLedCheck::Look::Dark);
    // Dark, but not for a fault: the lamp says why.
    const QString why = link_.released() ? QStringLiteral("released for an upload") : QString();
    LED_Comport->setToolTip(why);
    LED_Comport->setAccessibleDescription(why);
}

void ComSettingsPage::onTextEdited(const QString& text)
{
    // A character the display's set cannot hold is shown as it will be sent,
    // and the user is told which and what goes instead.
    const EncodedText encoded = boardCharset().encode(text);
    if (encoded.isExact()) {
        Lbl_TextNotice->clear();
        return;
    }
    Lbl_TextNotice->setText(substitutionNotice(encoded, false));
    const int cursor = Ed_Text->cursorPosition();
    Ed_Text->setText(boardCharset().decode(encoded.bytes));
    Ed_Text->setCursorPosition(qMin(cursor, int(Ed_Text->text().size())));
}

void ComSettingsPage::showChosenBaudRate(int rate)
{
    const int entry = int(SerialLink::baudRates().indexOf(rate));
    if (entry < 0 || entry >= CB_Baud->count())
        return;  // typed text: the box shows what the user typed
    const QScopedValueRollback showing(showingChoice_, true);
    CB_Baud->setCurrentIndex(entry);
}

void ComSettingsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    link_.refreshDeviceText();
    // The window's font is known now: the label is cut to it.
    showDeviceText(link_.deviceText());
}
