#pragma once

#include <QByteArray>

class LineSender;
class ScriptControl;
class ValueSources;

// Answers the microcontroller's request lines from the command vocabulary:
// each line gets exactly one answer line ("ACK", "NACK" or "Value=" and the
// value), except "ACK" and "NACK", which get none. Only the script's start and
// stop are honoured while the script runs.
class RequestHandler {
public:
    RequestHandler(ValueSources& sources, ScriptControl& script, LineSender& sender)
        : sources_(sources), script_(script), sender_(sender)
    {
    }

    void HandleRequest(const QByteArray& line);

private:
    ValueSources& sources_;
    ScriptControl& script_;
    LineSender& sender_;
};
