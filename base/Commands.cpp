#include "base/Commands.h"

#include "base/StrictInt.h"

namespace {

constexpr std::int32_t code(SystemValueKind kind)
{
    return static_cast<std::int32_t>(kind);
}
constexpr std::int32_t code(PlayerValueKind kind)
{
    return static_cast<std::int32_t>(kind);
}
constexpr std::int32_t code(PlayerControlKind kind)
{
    return static_cast<std::int32_t>(kind);
}

using K = CommandKind;
using M = CommandMatch;
using P = ParameterRule;

const CommandRow Vocabulary[] = {
    {"SCRIPT_STOP", M::Whole, K::ScriptStop, 0, P::None, 0, 0, false},
    {"SCRIPT_START", M::Whole, K::ScriptStart, 0, P::None, 0, 0, false},
    {"GET_SYS_DATE", M::Whole, K::SystemValue, code(SystemValueKind::Date), P::None},
    {"GET_SYS_TIME", M::Whole, K::SystemValue, code(SystemValueKind::Time), P::None},
    {"PING_IP:", M::Prefix, K::SystemValue, code(SystemValueKind::Ping), P::Text},
    {"GET_OHM_SENSOR:", M::Prefix, K::SensorValue, 0, P::Integer, 1, 99},
    {"GET_WINAMP_TITLE", M::Whole, K::PlayerValue, code(PlayerValueKind::Title), P::None},
    {"GET_WINAMP_STATUS", M::Whole, K::PlayerValue, code(PlayerValueKind::Status), P::None},
    {"GET_WINAMP_TIME", M::Whole, K::PlayerValue, code(PlayerValueKind::Position), P::None},
    {"GET_WINAMP_LEN", M::Whole, K::PlayerValue, code(PlayerValueKind::Length), P::None},
    {"SET_WINAMP_VOL=", M::Prefix, K::PlayerControl, code(PlayerControlKind::Volume), P::Integer, 0, 255},
    {"WINAMP_PLAY", M::Whole, K::PlayerControl, code(PlayerControlKind::Play), P::None},
    {"WINAMP_STOP", M::Whole, K::PlayerControl, code(PlayerControlKind::Stop), P::None},
    {"WINAMP_PAUSE", M::Whole, K::PlayerControl, code(PlayerControlKind::Pause), P::None},
    {"WINAMP_NEXT", M::Whole, K::PlayerControl, code(PlayerControlKind::Next), P::None},
    {"WINAMP_PREV", M::Whole, K::PlayerControl, code(PlayerControlKind::Previous), P::None},
    // The board's only: a script line that begins so was always sent as it stands.
    {"GET_VAR:", M::Prefix, K::PushedValue, 0, P::Text, 0, 0, false},
    {"GET_CMD:", M::Prefix, K::CommandValue, 0, P::Text, 0, 0, false},
    {"GET_FORMAT:", M::Prefix, K::FormattedLine, 0, P::Text, 0, 0, false},
    {"ACK", M::Whole, K::Acknowledgement, 0, P::None, 0, 0, false},
    {"NACK", M::Whole, K::Acknowledgement, 0, P::None, 0, 0, false},
};

}

std::span<const CommandRow> commandVocabulary()
{
    return Vocabulary;
}

std::optional<MatchedCommand> matchCommand(QByteArrayView line)
{
    for (const CommandRow& row : Vocabulary) {
        if (row.match == M::Whole ? line == row.keyword : line.startsWith(row.keyword))
            return MatchedCommand{&row, line.sliced(row.match == M::Whole ? line.size() : row.keyword.size())};
    }
    return std::nullopt;
}

std::optional<std::int32_t> checkedParameter(const MatchedCommand& command)
{
    const CommandRow& row = *command.row;
    switch (row.parameter) {
    case P::None:
        return 0;
    case P::Text:
        if (command.parameter.isEmpty())
            return std::nullopt;
        return 0;
    case P::Integer: {
        if (command.parameter.isEmpty())
            return std::nullopt;
        const std::int32_t value = strictToIntOrZero(command.parameter);
        if (value < row.low || value > row.high)
            return std::nullopt;
        return value;
    }
    }
    return std::nullopt;
}

QByteArray valueLine(QByteArrayView value)
{
    return QByteArrayLiteral("Value=") + value.toByteArray();
}

QByteArray sensorValueIfReadable(ValueSources& sources, std::int32_t n)
{
    if (sources.MonitorIdle() != 1 || n > sources.SensorCount())
        return QByteArrayLiteral("?");
    return sources.ReadSensorValue(n);
}
