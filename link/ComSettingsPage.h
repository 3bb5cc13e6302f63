#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TLedCheck;

// The "COM-Settings" page: port, rate, open and close, the debug box and the
// link's lamps. It only holds the controls; SerialLink gives them behaviour.
class ComSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ComSettingsPage(QWidget* parent = nullptr);

    QGroupBox* GroupBox3;
    QComboBox* CB_ComPort;
    QLabel* Lbl_Device;  // which device the chosen name stands for now
    QGroupBox* GroupBox4;
    QComboBox* CB_Baud;
    QGroupBox* GroupBox5;
    QPushButton* BtnComOpen;
    QPushButton* BtnComClose;
    QGroupBox* GroupBox6;
    QLineEdit* Ed_Text;
    QPushButton* BtnSend;
    QListWidget* LB2;
    QPushButton* BtnClear;
    QCheckBox* CB_Debug_en;
    TLedCheck* LED_Comport;
    TLedCheck* LED_TxD;

    static const QList<int>& baudRates();

signals:
    void shown();

protected:
    void showEvent(QShowEvent* event) override;
};

// The entry that a drop-down box counts as selected: typed text that differs
// from the current entry selects none (-1).
int selectedEntry(const QComboBox* box);
