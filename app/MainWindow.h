#pragma once

#include "app/SharedState.h"

#include <QWidget>

#include <memory>

class ComSettingsPage;
class InfoPage;
class QTabWidget;
class SerialLink;
class TLedCheck;
class TPrecTimer;

// The main window: it owns every page, control and component and the shared
// state, and wires the rooms together.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    static QString captionText();

    SharedState& state() { return state_; }
    const SharedState& state() const { return state_; }

    QTabWidget* PageControl1;
    InfoPage* infoPage;
    QWidget* monitorPage;
    QWidget* winAmpPage;
    ComSettingsPage* comSettingsPage;
    QWidget* scriptPage;

    TLedCheck* LED_Comport2;

    TPrecTimer* Timer_OHM;
    TPrecTimer* Timer_Tx;
    TPrecTimer* Timer_Script;

    SerialLink* link;

    void FormCreate();

private:
    void Timer_OHMTimer();
    void Timer_ScriptTimer();

    SharedState state_;
};
