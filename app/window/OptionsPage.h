#pragma once

#include "app/core/Settings.h"

#include <QWidget>

class NamedCommands;
class NamedCommandsTable;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

// The "Options" page: what the program does at start, how the link behaves,
// and the display's character set. It shows a set of settings and tells when
// the user changed one; the window saves them. It also lists the named
// commands of the settings file with their last values.
class OptionsPage : public QWidget {
    Q_OBJECT
public:
    explicit OptionsPage(QWidget* parent = nullptr);

    void showSettings(const Settings& settings);
    // The port chosen now is a network address: DTR/RTS and the start-up
    // wait do not apply, and are greyed out.
    void showNetworkPort(bool network);
    // Lists these commands from now on.
    void showNamedCommands(NamedCommands& commands);
    // The settings as the page shows them now.
    Settings settings() const { return shown_; }

    QGroupBox* GroupStart;
    QCheckBox* CB_OpenAtStart;
    QCheckBox* CB_RunAtStart;
    QCheckBox* CB_ReadTablesAtStart;
    QGroupBox* GroupLink;
    QCheckBox* CB_Reconnect;
    QCheckBox* CB_ModemLines;
    QSpinBox* SE_StartupWait;
    QSpinBox* SE_LogLines;
    QGroupBox* GroupDisplay;
    QComboBox* CB_Charset;
    QLineEdit* Ed_Player;
    QGroupBox* GroupCommands;
    NamedCommandsTable* LV_Commands = nullptr;

signals:
    void settingsEdited(const Settings& settings);

private:
    void takeEdit();

    Settings shown_;
    bool showing_ = false;
};
