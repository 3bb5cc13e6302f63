#include "script/commands/DataCommands.h"

#include "base/Commands.h"
#include "base/LineSender.h"
#include "base/LineTemplate.h"
#include "base/ValueSources.h"

DataCommandResult DataCommands::sendValue(const QByteArray& line, const QByteArray& value)
{
    sender_.SendLine(line);
    sender_.SendLine(valueLine(value));
    return DataCommandResult::Done;
}

DataCommandResult DataCommands::RunDataCommand(const QByteArray& line)
{
    const std::optional<MatchedCommand> command = matchCommand(line);
    if (!command || !command->row->inScript)
        return DataCommandResult::NotMine;
    // A volume that is no number counts as 0 and is carried out; a sensor
    // number that is none is out of range.
    const std::optional<std::int32_t> parameter = checkedParameter(*command);
    if (!parameter)
        return DataCommandResult::InvalidParameter;

    const CommandRow& row = *command->row;
    switch (row.kind) {
    case CommandKind::SystemValue: {
        // The value comes first: nothing goes out before a ping has finished.
        const QByteArray value = sources_.GetSystemValue(row.systemKind(), command->parameter.toByteArray());
        return sendValue(line, value);
    }
    case CommandKind::SensorValue: {
        const QByteArray value = sensorValueIfReadable(sources_, *parameter);
        return sendValue(line, value);
    }
    case CommandKind::PlayerValue: {
        const QByteArray value = sources_.GetPlayerValue(row.playerKind());
        return sendValue(line, value);
    }
    case CommandKind::PlayerControl:
        sources_.ControlPlayer(row.controlKind(), *parameter);
        return DataCommandResult::Done;
    case CommandKind::ScriptStop:
    case CommandKind::ScriptStart:
    case CommandKind::FormattedLine:
    case CommandKind::Acknowledgement:
    case CommandKind::PushedValue:
    case CommandKind::CommandValue:
        break;
    }
    return DataCommandResult::NotMine;
}

DataCommandResult DataCommands::RunFormat(const LineTemplate& lineTemplate)
{
    // As a value command: every value first, then the line.
    const QByteArray line = lineTemplate.render(sources_);
    sender_.SendLine(line);
    return DataCommandResult::Done;
}
