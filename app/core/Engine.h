#pragma once

#include "app/core/SharedState.h"
#include "base/ValueSources.h"
#include "link/RequestHandler.h"
#include "link/SerialLink.h"
#include "platform/timer/PrecTimer.h"
#include "script/commands/DataCommands.h"
#include "script/runner/ScriptRunner.h"
#include "sources/commands/NamedCommands.h"
#include "sources/monitor/MonitorReader.h"
#include "sources/player/PlayerBridge.h"
#include "sources/pushed/PushedValues.h"
#include "sources/system/SystemValues.h"

#include <QDBusConnection>
#include <QObject>

#include <utility>

// The whole program without a window: the shared state, the three timers, the
// link, the script runner, the hardware monitor, the player bridge, the pushed
// values and the named commands, wired
// together. It is the value sources that the script's data commands and the
// board's requests draw on; both send through the link. main owns one and
// gives it to a host (the window, or the headless service), which shows it.
class Engine : public QObject, public ValueSources {
    Q_OBJECT
public:
    // The player is looked for on the user's session bus, or on `playerBus`.
    explicit Engine(QObject* parent = nullptr);
    explicit Engine(const QDBusConnection& playerBus, QObject* parent = nullptr);
    // The player's bus is opened at followPlayersSoon() or at the first player
    // value or control, whichever comes first.
    explicit Engine(MprisPlayer::BusOpener openPlayerBus, QObject* parent = nullptr);
    ~Engine() override;

    SharedState& state() { return state_; }
    const SharedState& state() const { return state_; }

    TPrecTimer& Timer_OHM() { return timerOhm_; }
    TPrecTimer& Timer_Tx() { return timerTx_; }
    TPrecTimer& Timer_Script() { return timerScript_; }

    SerialLink& link() { return link_; }
    ScriptRunner& script() { return script_; }
    MonitorReader& monitor() { return monitor_; }
    PlayerBridge& player() { return player_; }
    // The values other programs push, and the named commands' values.
    PushedValues& pushedValues() { return pushedValues_; }
    NamedCommands& namedCommands() { return namedCommands_; }

    // The start's own steps that need no window: the tables' header rows, the
    // shared state at its start values and the program's folder.
    void FormCreate();

    // The start's read of the sensor tables, once the requests that wait on
    // the port then are answered (none of them waits for the tables); a
    // sensor request of the board's that comes first reads them itself.
    void readSensorTablesSoon();
    // The start's look at the session bus, on the event loop's next turn, once
    // the requests that wait on the port then are answered: the bus opened,
    // the player follower's subscriptions and its first look at the players.
    // A player request that comes first makes that look itself.
    void followPlayersSoon();

    // The value sources.
    QByteArray GetSystemValue(SystemValueKind kind, const QByteArray& parameter) override;
    std::uint8_t MonitorIdle() const override;
    std::int32_t SensorCount() const override;
    QByteArray ReadSensorValue(std::int32_t n) override;
    QByteArray ReadSensorByIdentifier(const QByteArray& identifier) override;
    QByteArray GetPlayerValue(PlayerValueKind kind) override;
    void ControlPlayer(PlayerControlKind kind, std::int32_t value) override;
    QByteArray GetPushedValue(QByteArrayView name) override;
    QByteArray GetCommandValue(QByteArrayView name) override;
    // The display's character set and the region's separators in use now.
    BoardTextRules textRules() const override;

signals:
    // A ping found no ICMP socket: why every ping answers "timeout", and how
    // to allow it. Once a run; the window shows it, headless logs it.
    void pingUnavailable(const QString& text);

private:
    // What both public constructors share; `playerBus` is either a connection
    // or an opener, as PlayerBridge takes it.
    template <typename PlayerBus>
    Engine(PlayerBus&& playerBus, QObject* parent, std::in_place_t);

    void connectParts();
    void clearScriptCounters();
    void readOwedSensorTables();
    void readOwedSensorTablesFor(const QByteArray& request);

    // In the order the components come to life. The periodic timers tick while
    // their handlers have work: the script's while it runs, the sensor poll's
    // while the cyclic read is on.
    SharedState state_;
    TPrecTimer timerOhm_;
    TPrecTimer timerTx_;
    SerialLink link_;
    TPrecTimer timerScript_;
    SystemValues systemValues_;
    MonitorReader monitor_;
    PlayerBridge player_;
    PushedValues pushedValues_;
    NamedCommands namedCommands_;
    DataCommands dataCommands_;
    ScriptRunner script_;
    RequestHandler requests_;
    bool sensorTablesOwed_ = false;
};
