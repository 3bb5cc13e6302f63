#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TLedCheck;

// The "uC-Script" page: the script editor with load and save, the command
// help, the status lamps and the run control. It only holds the controls;
// ScriptRunner gives them behaviour. LED_Comport2 and Led_OHM2 are switched by
// the link and the hardware monitor.
class ScriptPage : public QWidget {
    Q_OBJECT
public:
    explicit ScriptPage(QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QPlainTextEdit* Script;
    QPushButton* BtnLoad;
    QPushButton* BtnSave;
    QGroupBox* GroupBox2;
    QListWidget* ListBox1;
    QGroupBox* GroupBox8;
    TLedCheck* LED_Comport2;
    TLedCheck* Led_OHM2;
    QGroupBox* GroupBox7;
    QPushButton* BtnStart;
    QPushButton* BtnStop;
    TLedCheck* LED_Script;
    QLabel* Label10;
    QLineEdit* Ed_Line;
};
