#include "link/RequestHandler.h"

#include "base/Commands.h"
#include "base/ValueSources.h"

namespace {

const QByteArray Ack("ACK");
const QByteArray Nack("NACK");

}

void RequestHandler::HandleRequest(const QByteArray& line)
{
    const std::optional<MatchedCommand> command = matchCommand(line);
    if (!command) {
        host_.SendLine(Nack);
        return;
    }
    const CommandRow& row = *command->row;
    switch (row.kind) {
    case CommandKind::ScriptStop:
        host_.BtnStopClick();
        host_.SendLine(Ack);
        return;
    case CommandKind::ScriptStart:
        host_.BtnStartClick();
        host_.SendLine(Ack);
        return;
    case CommandKind::Acknowledgement:
        return;
    default:
        break;
    }

    // Everything else waits while the script runs.
    if (host_.scriptRunning()) {
        host_.SendLine(Nack);
        return;
    }
    const std::optional<std::int32_t> parameter = checkedParameter(*command);
    if (!parameter) {
        host_.SendLine(Nack);
        return;
    }
    switch (row.kind) {
    case CommandKind::SystemValue:
        host_.SendLine(valueLine(sources_.GetSystemValue(row.code, command->parameter.toByteArray())));
        return;
    case CommandKind::SensorValue:
        host_.SendLine(valueLine(sensorValueIfReadable(sources_, *parameter)));
        return;
    case CommandKind::PlayerValue:
        host_.SendLine(valueLine(sources_.GetPlayerValue(row.code)));
        return;
    case CommandKind::PlayerControl:
        sources_.ControlPlayer(row.code, *parameter);
        host_.SendLine(Ack);
        return;
    case CommandKind::PushedValue:
        host_.SendLine(valueLine(sources_.GetPushedValue(command->parameter)));
        return;
    case CommandKind::CommandValue:
        host_.SendLine(valueLine(sources_.GetCommandValue(command->parameter)));
        return;
    case CommandKind::ScriptStop:
    case CommandKind::ScriptStart:
    case CommandKind::Acknowledgement:
        break;
    }
}
