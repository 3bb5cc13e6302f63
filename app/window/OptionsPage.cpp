#include "app/window/OptionsPage.h"

#include "platform/ui/Placement.h"
#include "sources/page/NamedCommandsTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSpinBox>

namespace {

struct CharsetEntry {
    const char* name;
    const char* caption;
};

const CharsetEntry Charsets[] = {
    {"windows-1252", "Windows-1252 (Western)"},
    {"latin-1", "Latin-1 (ISO 8859-1)"},
    {"hd44780-a00", "HD44780 character LCD (ROM A00)"},
    {"utf-8", "UTF-8"},
};

QCheckBox* check(QWidget* parent, const char* name, QRect geometry, const QString& caption)
{
    return place<QCheckBox>(parent, name, geometry, caption);
}

QSpinBox* spin(QWidget* parent, const char* name, QRect geometry, int low, int high, int step, const QString& suffix,
               const QString& accessibleName)
{
    auto* box = place<QSpinBox>(parent, name, geometry);
    box->setRange(low, high);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setAccessibleName(accessibleName);
    // The value counts once the user has finished typing it.
    box->setKeyboardTracking(false);
    return box;
}

}

OptionsPage::OptionsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabSheetOptions"));

    GroupStart = place<QGroupBox>(this, "GroupStart", {8, 16, 297, 121}, QStringLiteral("At start"));
    CB_OpenAtStart = check(GroupStart, "CB_OpenAtStart", {16, 28, 265, 22}, QStringLiteral("open the port"));
    CB_RunAtStart = check(GroupStart, "CB_RunAtStart", {16, 56, 265, 22}, QStringLiteral("start the script"));
    CB_ReadTablesAtStart =
        check(GroupStart, "CB_ReadTablesAtStart", {16, 84, 265, 22}, QStringLiteral("read the sensor tables"));

    GroupLink = place<QGroupBox>(this, "GroupLink", {8, 144, 297, 185}, QStringLiteral("Link"));
    CB_Reconnect = check(GroupLink, "CB_Reconnect", {16, 28, 265, 22}, QStringLiteral("reconnect automatically"));
    CB_ModemLines = check(GroupLink, "CB_ModemLines", {16, 56, 265, 22}, QStringLiteral("DTR and RTS on"));
    CB_ModemLines->setToolTip(QStringLiteral("On for boards whose USB serial sends only while DTR is on: "
                                             "Leonardo, Micro, Pro Micro and many native-USB boards."));
    auto* waitLabel = place<QLabel>(GroupLink, "Label_StartupWait", {16, 88, 137, 22}, QStringLiteral("start-up wait"));
    SE_StartupWait = spin(GroupLink, "SE_StartupWait", {160, 86, 121, 26}, 0, Settings::MaxStartupWaitMs, 100,
                          QStringLiteral(" ms"), QStringLiteral("Start-up wait after open"));
    SE_StartupWait->setToolTip(QStringLiteral("About 2000 ms for boards that reset when the port opens (the Uno "
                                              "class): their boot loader's bytes are dropped meanwhile."));
    waitLabel->setBuddy(SE_StartupWait);
    auto* logLabel = place<QLabel>(GroupLink, "Label_LogLines", {16, 124, 137, 22}, QStringLiteral("log keeps"));
    SE_LogLines = spin(GroupLink, "SE_LogLines", {160, 122, 121, 26}, Settings::MinLogLines, Settings::MaxLogLines,
                       1000, QStringLiteral(" lines"), QStringLiteral("Lines the link log keeps"));
    logLabel->setBuddy(SE_LogLines);

    GroupDisplay = place<QGroupBox>(this, "GroupDisplay", {320, 16, 297, 153}, QStringLiteral("Display"));
    auto* charsetLabel =
        place<QLabel>(GroupDisplay, "Label_Charset", {16, 28, 265, 22}, QStringLiteral("character set"));
    CB_Charset = place<QComboBox>(GroupDisplay, "CB_Charset", {16, 52, 265, 28});
    for (const CharsetEntry& entry : Charsets)
        CB_Charset->addItem(QString::fromUtf8(entry.caption), QString::fromLatin1(entry.name));
    CB_Charset->setAccessibleName(QStringLiteral("Display character set"));
    charsetLabel->setBuddy(CB_Charset);
    auto* playerLabel =
        place<QLabel>(GroupDisplay, "Label_Player", {16, 88, 265, 22}, QStringLiteral("preferred media player"));
    Ed_Player = place<QLineEdit>(GroupDisplay, "Ed_Player", {16, 112, 265, 28});
    Ed_Player->setPlaceholderText(QStringLiteral("the one in use"));
    Ed_Player->setAccessibleName(QStringLiteral("Preferred media player"));
    playerLabel->setBuddy(Ed_Player);

    // Written in the settings file only; listed here with their last values.
    GroupCommands = place<QGroupBox>(this, "GroupCommands", {320, 176, 297, 153}, QStringLiteral("Named commands"));
    GroupCommands->setToolTip(QStringLiteral("Programs that print a value, set in the [commands] group of the "
                                             "settings file (man tevrano)."));

    showSettings(Settings());

    for (QCheckBox* box : {CB_OpenAtStart, CB_RunAtStart, CB_ReadTablesAtStart, CB_Reconnect, CB_ModemLines})
        connect(box, &QCheckBox::toggled, this, &OptionsPage::takeEdit);
    for (QSpinBox* box : {SE_StartupWait, SE_LogLines})
        connect(box, &QSpinBox::valueChanged, this, &OptionsPage::takeEdit);
    connect(CB_Charset, &QComboBox::currentIndexChanged, this, &OptionsPage::takeEdit);
    connect(Ed_Player, &QLineEdit::editingFinished, this, &OptionsPage::takeEdit);
}

void OptionsPage::showSettings(const Settings& settings)
{
    const QScopedValueRollback showing(showing_, true);
    shown_ = settings;
    CB_OpenAtStart->setChecked(settings.openPortAtStart);
    CB_RunAtStart->setChecked(settings.runScriptAtStart);
    CB_ReadTablesAtStart->setChecked(settings.readSensorTablesAtStart);
    CB_Reconnect->setChecked(settings.reconnect);
    CB_ModemLines->setChecked(settings.modemLinesOn);
    SE_StartupWait->setValue(settings.startupWaitMs);
    SE_LogLines->setValue(settings.logLines);
    CB_Charset->setCurrentIndex(qMax(0, CB_Charset->findData(settings.charset)));
    Ed_Player->setText(settings.preferredPlayer);
}

void OptionsPage::showNetworkPort(bool network)
{
    CB_ModemLines->setEnabled(!network);
    SE_StartupWait->setEnabled(!network);
}

void OptionsPage::showNamedCommands(NamedCommands& commands)
{
    delete LV_Commands;
    LV_Commands = place<NamedCommandsTable>(GroupCommands, "LV_Commands", {16, 28, 265, 109}, commands);
}

void OptionsPage::takeEdit()
{
    if (showing_)
        return;
    Settings edited = shown_;
    edited.openPortAtStart = CB_OpenAtStart->isChecked();
    edited.runScriptAtStart = CB_RunAtStart->isChecked();
    edited.readSensorTablesAtStart = CB_ReadTablesAtStart->isChecked();
    edited.reconnect = CB_Reconnect->isChecked();
    edited.modemLinesOn = CB_ModemLines->isChecked();
    edited.startupWaitMs = SE_StartupWait->value();
    edited.logLines = SE_LogLines->value();
    edited.charset = CB_Charset->currentData().toString();
    edited.preferredPlayer = Ed_Player->text().trimmed();
    if (edited == shown_)
        return;
    shown_ = edited;
    emit settingsEdited(edited);
}
