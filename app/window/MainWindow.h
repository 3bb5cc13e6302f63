#pragma once

#include "app/core/Engine.h"
#include "platform/ui/Dialogs.h"

#include <QWidget>

class ComSettingsPage;
class InfoPage;
class MonitorPage;
class OptionsPage;
class Session;
class PlayerPage;
class QTabWidget;
class ScriptPage;
class TLedCheck;

// The main window: the frame with its six pages over the engine it is given
// (main owns the engine, as it does for the headless host). It tells the user
// everything in message boxes, and lets the pages show the engine's rooms;
// the two lamps of the script page that belong to other rooms (the link's and
// the hardware monitor's) it switches itself.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(Engine& engine, QWidget* parent = nullptr);
    ~TForm1() override;

    static QString captionText();

    Engine& engine() { return engine_; }
    SharedState& state() { return engine_.state(); }
    const SharedState& state() const { return engine_.state(); }

    QTabWidget* PageControl1;
    InfoPage* infoPage;
    MonitorPage* monitorPage;
    PlayerPage* winAmpPage;
    ComSettingsPage* comSettingsPage;
    ScriptPage* scriptPage;
    OptionsPage* optionsPage;

    TLedCheck* LED_Comport2;
    TLedCheck* Led_OHM2;

    TPrecTimer* Timer_OHM;
    TPrecTimer* Timer_Tx;
    TPrecTimer* Timer_Script;

    SerialLink* link;
    ScriptRunner* script;
    MonitorReader* monitor;
    PlayerBridge* player;

    void FormCreate();

    // The set-up the "Options" page shows and changes; until one is given the
    // page shows the defaults and changes nothing.
    void setSession(Session& session);

private:
    // First, so that whatever the engine tells the user while the window is
    // up comes as a box.
    MessageBoxNotices notices_;
    ScopedNoticeSink noticeScope_{notices_};
    Engine& engine_;
};
