#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTableView;
class QPushButton;
class SerialDeviceWatcher;
class SerialLink;
struct SerialDevice;
class TLedCheck;

// The "COM-Settings" page: port, rate, open and close, the debug box and the
// link's lamps. A view of the SerialLink: the lamps, the device label, the
// debug switch and the log show its state, and the boxes and buttons forward
// the user's choices and presses to it.
//
// The port box holds "COM1" to "COM20", then the serial devices present by a
// name a person recognises; choosing one chooses that device (its by-id name,
// else its path). The list is made afresh whenever the box opens and whenever
// devices come or go; it opens as wide as its longest entry, and each entry's
// tooltip tells all that is known of the device.
class ComSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ComSettingsPage(SerialLink& link, QWidget* parent = nullptr);

    QGroupBox* GroupBox3;
    QComboBox* CB_ComPort;
    QLabel* Lbl_Device;  // which device the chosen name stands for now (cut short to its width)
    // The device label's text in full, across the page's foot, when the label
    // cannot show it whole ("waiting for /dev/serial/by-id/... (...)").
    QLabel* Lbl_PortState;
    QGroupBox* GroupBox4;
    QComboBox* CB_Baud;
    QGroupBox* GroupBox5;
    QPushButton* BtnComOpen;
    QPushButton* BtnComClose;
    QGroupBox* GroupBox6;
    QLineEdit* Ed_Text;
    QLabel* Lbl_TextNotice;  // a character of Ed_Text the display's set cannot hold, and what goes instead
    QPushButton* BtnSend;
    QTableView* LB2;  // the link's traffic log, "TX:" and "RX:" entries
    QPushButton* BtnClear;
    QCheckBox* CB_Debug_en;  // "enable": log the traffic
    TLedCheck* LED_Comport;  // lit: the port counts open; "opening": the start-up wait runs
    TLedCheck* LED_TxD;      // lit: a line went out or bytes came in within 50 ms

    // The first of the port box's entries that name a device present.
    static constexpr int FirstDeviceEntry = 20;
    // The device entries made afresh from the devices present now (where the
    // link looks for them).
    void refreshPortList();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showChosenPort(const QString& name);
    void fitPortList();
    void showPortToolTip();
    void showChosenBaudRate(int rate);
    void showDeviceText(const QString& text);
    void showPortLamp();
    void onTextEdited(const QString& text);

    SerialLink& link_;
    SerialDeviceWatcher* watcher_;
    bool showingChoice_ = false;  // the page shows the link's choice: nothing to forward
};

// The entry that a drop-down box counts as selected: typed text that differs
// from the current entry selects none (-1).
int selectedEntry(const QComboBox* box);

// A device's entry in the port box, what tells devices apart first: where it
// is now, the serial number that tells two boards of a kind apart, then what
// it is ("/dev/ttyACM1 - serial 7583... - Arduino Uno (2341:0043)").
QString portEntryText(const SerialDevice& device);
// Everything known of it, one fact a line, for the entry's tooltip.
QString portEntryDetails(const SerialDevice& device);
