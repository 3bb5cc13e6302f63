#include "app/core/Engine.h"

#include "base/Commands.h"
#include "base/Guard.h"
#include "platform/charset/BoardCharset.h"
#include "platform/regional/RegionalSettings.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace {

void setUp(TPrecTimer& timer, const char* name, int interval, bool periodic, bool enabled)
{
    timer.setObjectName(QString::fromLatin1(name));
    timer.setInterval(interval);
    timer.setPeriodic(periodic);
    timer.setEnabled(enabled);
}

}

QString appDirOf(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    QString folder = slash >= 0 ? executablePath.left(slash + 1) : QString();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

Engine::Engine(QObject* parent) : Engine(QDBusConnection::sessionBus(), parent)
{
}

template <typename PlayerBus>
Engine::Engine(PlayerBus&& playerBus, QObject* parent, std::in_place_t)
    : QObject(parent),
      timerOhm_(this),
      timerTx_(this),
      link_(timerTx_, state_.RxLine, this),
      timerScript_(this),
      monitor_(
          state_.MonitorIdle, state_.HardwareCount, state_.SensorCount, [this] { clearScriptCounters(); }, this),
      player_(std::forward<PlayerBus>(playerBus), this),
      dataCommands_(*this, link_),
      script_(timerScript_, state_.StepIdle, state_.DelayCounter, state_.RepeatCounter, state_.LoopStartLine,
              dataCommands_, link_, this),
      requests_(*this, script_, link_)
{
    connectParts();
}

Engine::Engine(const QDBusConnection& playerBus, QObject* parent) : Engine(playerBus, parent, std::in_place)
{
}

Engine::Engine(MprisPlayer::BusOpener openPlayerBus, QObject* parent)
    : Engine(std::move(openPlayerBus), parent, std::in_place)
{
}

void Engine::connectParts()
{
    // The periodic timers tick while their handlers have something to do: the
    // script timer while the script runs, the sensor poll while the cyclic read
    // is on. A tick outside those times does nothing, and a program that
    // only waits for requests (a service) is then not woken at all.
    setUp(timerOhm_, "Timer_OHM", 500, true, false);
    setUp(timerTx_, "Timer_Tx", 50, false, false);
    setUp(timerScript_, "Timer_Script", 100, true, false);
    // The board times the script's lines; a busy machine must not make a
    // tick wait for another program's turn.
    timerScript_.setLatencyCritical(true);
    connect(&script_, &ScriptRunner::runningChanged, &timerScript_, &TPrecTimer::setEnabled);
    connect(&monitor_, &MonitorReader::cyclicReadChanged, &timerOhm_, &TPrecTimer::setEnabled);

    script_.setCyclicRead(
        {[this] { return monitor_.cyclicRead(); }, [this](bool enabled) { monitor_.setCyclicReadEnabled(enabled); }});
    link_.setRequestHandler([this](const QByteArray& line) {
        readOwedSensorTablesFor(line);
        requests_.HandleRequest(line);
    });
    systemValues_.setPingUnavailableNotice([this](const QString& text) { emit pingUnavailable(text); });
    // Bytes that came in while the program was busy (a ping that held the
    // thread, a handler that let events run) are handled before a script
    // tick that waited meanwhile: a board's SCRIPT_STOP then wins over the
    // lines queued behind it. So the tick looks at the port first.
    connect(&timerScript_, &TPrecTimer::OnTimer, this, guarded([this] {
        if (script_.running())
            link_.ComPort().deliverWaiting();
        script_.Timer_ScriptTimer();
    }));
    connect(&timerOhm_, &TPrecTimer::OnTimer, this, guarded([this] { monitor_.Timer_OHMTimer(); }));
}

Engine::~Engine() = default;

void Engine::FormCreate()
{
    monitor_.writeHeaderRows();

    state_.MonitorIdle = 1;
    state_.HardwareCount = 0;
    state_.SensorCount = 0;
    state_.DelayCounter = 0;
    state_.RepeatCounter = 0;
    state_.LoopStartLine = 0;
    state_.StepIdle = 1;
    state_.RxLine.clear();

    state_.AppDir = appDirOf(QCoreApplication::applicationFilePath());
}

void Engine::clearScriptCounters()
{
    state_.DelayCounter = 0;
    state_.RepeatCounter = 0;
    state_.LoopStartLine = 0;
}

QByteArray Engine::GetSystemValue(SystemValueKind kind, const QByteArray& parameter)
{
    return systemValues_.GetSystemValue(kind, parameter);
}

void Engine::readSensorTablesSoon()
{
    sensorTablesOwed_ = true;
    QTimer::singleShot(0, this, guarded([this] {
                           if (!sensorTablesOwed_)
                               return;
                           link_.ComPort().deliverWaiting();
                           readOwedSensorTables();
                       }));
}

void Engine::followPlayersSoon()
{
    QTimer::singleShot(0, this, guarded([this] {
                           link_.ComPort().deliverWaiting();
                           player_.followPlayers();
                       }));
}

void Engine::readOwedSensorTables()
{
    if (!std::exchange(sensorTablesOwed_, false))
        return;
    monitor_.BtnCheckOHMClick();
}

void Engine::readOwedSensorTablesFor(const QByteArray& request)
{
    if (!sensorTablesOwed_)
        return;
    // A sensor's value, or a line of the board's layout that may hold one.
    if (const std::optional<MatchedCommand> command = matchCommand(request);
        command && (command->row->kind == CommandKind::SensorValue || command->row->kind == CommandKind::FormattedLine))
        readOwedSensorTables();
}

std::uint8_t Engine::MonitorIdle() const
{
    return state_.MonitorIdle;
}

std::int32_t Engine::SensorCount() const
{
    return state_.SensorCount;
}

QByteArray Engine::ReadSensorValue(std::int32_t n)
{
    return monitor_.ReadSensorValue(n);
}

QByteArray Engine::ReadSensorByIdentifier(const QByteArray& identifier)
{
    return monitor_.ReadSensorByIdentifier(identifier);
}

QByteArray Engine::GetPlayerValue(PlayerValueKind kind)
{
    return player_.GetPlayerValue(kind);
}

void Engine::ControlPlayer(PlayerControlKind kind, std::int32_t value)
{
    player_.ControlPlayer(kind, value);
}

QByteArray Engine::GetPushedValue(QByteArrayView name)
{
    return pushedValues_.value(QString::fromLatin1(name));
}

QByteArray Engine::GetCommandValue(QByteArrayView name)
{
    return namedCommands_.value(QString::fromLatin1(name));
}

BoardTextRules Engine::textRules() const
{
    const DisplayCharset charset = boardCharset();
    const RegionalSettings region = RegionalSettingsProvider::current();
    BoardTextRules rules;
    rules.utf8 = charset.id() == DisplayCharset::Utf8;
    rules.decode = [charset](QByteArrayView bytes) { return charset.decode(bytes); };
    rules.decimalSeparator = boardText(region.decimalSeparator);
    rules.thousandsSeparator = boardText(region.thousandsSeparator);
    return rules;
}
