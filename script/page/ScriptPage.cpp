#include "script/page/ScriptPage.h"

#include "platform/ui/LedCheck.h"
#include "platform/ui/Placement.h"
#include "script/texts/ScriptTexts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

ScriptPage::ScriptPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabSheet5"));

    GroupBox1 = place<QGroupBox>(this, "GroupBox1", {8, 16, 249, 369}, QStringLiteral("Script"));
    Script = place<QPlainTextEdit>(GroupBox1, "Script", {8, 24, 225, 305});
    Script->setAccessibleName(QStringLiteral("Script"));
    Script->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Script->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Script->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, as everywhere else in the window.
    Script->setTabChangesFocus(true);
    Script->setPlainText(exampleScriptText());
    BtnLoad = place<QPushButton>(GroupBox1, "BtnLoad", {8, 336, 65, 25}, QStringLiteral("Load"));
    BtnSave = place<QPushButton>(GroupBox1, "BtnSave", {88, 336, 65, 25}, QStringLiteral("Save"));

    GroupBox2 = place<QGroupBox>(this, "GroupBox2", {272, 16, 345, 193}, QStringLiteral("Valid Script-Commands"));
    ListBox1 = place<QListWidget>(GroupBox2, "ListBox1", {16, 32, 313, 145});
    ListBox1->setAccessibleName(QStringLiteral("Valid script commands"));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setStyleSheet(QStringLiteral("QListWidget::item { height: 20px; }"));
    ListBox1->addItems(commandHelpItems());

    GroupBox8 = place<QGroupBox>(this, "GroupBox8", {272, 216, 345, 57}, QStringLiteral("Status"));
    LED_Comport2 = place<TLedCheck>(GroupBox8, "LED_Comport2", {8, 23, 73, 18}, QStringLiteral("Comport"), LampLime);
    Led_OHM2 = place<TLedCheck>(GroupBox8, "Led_OHM2", {88, 23, 81, 18}, QStringLiteral("OHM online"), LampLime);

    GroupBox7 = place<QGroupBox>(this, "GroupBox7", {272, 280, 345, 105}, QStringLiteral("Control"));
    BtnStart = place<QPushButton>(GroupBox7, "BtnStart", {16, 32, 75, 25}, QStringLiteral("start"));
    BtnStop = place<QPushButton>(GroupBox7, "BtnStop", {16, 64, 75, 25}, QStringLiteral("stop"));
    LED_Script = place<TLedCheck>(GroupBox7, "LED_Script", {120, 32, 65, 18}, QStringLiteral("Script"), LampLime);
    Label10 = place<QLabel>(GroupBox7, "Label10", {248, 16, 30, 20}, QStringLiteral("Line"));
    Ed_Line = place<QLineEdit>(GroupBox7, "Ed_Line", {248, 40, 73, 28}, QStringLiteral("0"));
    Ed_Line->setReadOnly(true);
    Ed_Line->setAccessibleName(QStringLiteral("Script line"));
    QPalette silver = Ed_Line->palette();
    silver.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
    Ed_Line->setPalette(silver);
    Label10->setBuddy(Ed_Line);

    // Keyboard order: the script group, the help, the control group (the
    // status group holds nothing that takes the focus).
    setTabOrder(Script, BtnLoad);
    setTabOrder(BtnLoad, BtnSave);
    setTabOrder(BtnSave, ListBox1);
    setTabOrder(ListBox1, BtnStart);
    setTabOrder(BtnStart, BtnStop);
    setTabOrder(BtnStop, Ed_Line);
}
