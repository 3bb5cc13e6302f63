/*
 * Turns one received line into at most one action on the script or the value sources, then one
 * reply through the sender. A first switch settles the commands that don't depend on the script's
 * state; the running check and the parameter check then guard a second switch, which reads or
 * controls the sources.
 */
#include "link/RequestHandler.h"

#include "base/Commands.h"
#include "base/LineSender.h"
#include "base/LineTemplate.h"
#include "base/ScriptControl.h"
#include "base/ValueSources.h"

namespace {

const QByteArray Ack("ACK");
const QByteArray Nack("NACK");

}

void RequestHandler::HandleRequest(const QByteArray& line)
{
    const std::optional<MatchedCommand> command = matchCommand(line);
    if (!command) {
        sender_.SendLine(Nack);
        return;
    }
    const CommandRow& row = *command->row;
    switch (row.kind) {
    case CommandKind::ScriptStop:
        script_.BtnStopClick();
        sender_.SendLine(Ack);
        return;
    case CommandKind::ScriptStart:
        script_.BtnStartClick();
        sender_.SendLine(Ack);
        return;
    // Answering an acknowledgement could set both ends replying to each other without end.
    case CommandKind::Acknowledgement:
        return;
    default:
        break;
    }

    // Everything else waits while the script runs.
    if (script_.running()) {
        // Refused, not queued: nothing here repeats the request once the script stops.
        sender_.SendLine(Nack);
        return;
    }
    // Runs before any source is touched, for the kinds that use only the raw text as well.
    const std::optional<std::int32_t> parameter = checkedParameter(*command);
    if (!parameter) {
        sender_.SendLine(Nack);
        return;
    }
    switch (row.kind) {
    case CommandKind::SystemValue:
        sender_.SendLine(valueLine(sources_.GetSystemValue(row.systemKind(), command->parameter.toByteArray())));
        return;
    case CommandKind::SensorValue:
        sender_.SendLine(valueLine(sensorValueIfReadable(sources_, *parameter)));
        return;
    case CommandKind::PlayerValue:
        sender_.SendLine(valueLine(sources_.GetPlayerValue(row.playerKind())));
        return;
    case CommandKind::PlayerControl:
        sources_.ControlPlayer(row.controlKind(), *parameter);
        sender_.SendLine(Ack);
        return;
    case CommandKind::PushedValue:
        sender_.SendLine(valueLine(sources_.GetPushedValue(command->parameter)));
        return;
    case CommandKind::CommandValue:
        sender_.SendLine(valueLine(sources_.GetCommandValue(command->parameter)));
        return;
    case CommandKind::FormattedLine: {
        const auto parsed = LineTemplate::parse(command->parameter);
        const auto* lineTemplate = std::get_if<LineTemplate>(&parsed);
        // get_if gives null when parse() returned something other than a template; that is
        // answered with NACK.
        sender_.SendLine(lineTemplate ? valueLine(lineTemplate->render(sources_)) : Nack);
        return;
    }
    // The first switch has already returned for these; without a default, compilers can warn about
    // an unhandled kind.
    case CommandKind::ScriptStop:
    case CommandKind::ScriptStart:
    case CommandKind::Acknowledgement:
        break;
    }
}
