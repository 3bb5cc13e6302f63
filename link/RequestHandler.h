#pragma once

#include <QByteArray>

class ValueSources;

// Answers the microcontroller's request lines from the command vocabulary:
// each line gets exactly one answer line ("ACK", "NACK" or "Value=" and the
// value), except "ACK" and "NACK", which get none. Only the script's start and
// stop are honoured while the script runs.
class RequestHandler {
public:
    // What the handler needs of its owner (the engine) besides the value sources.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool scriptRunning() const = 0;  // LED_Script lit
        virtual void BtnStartClick() = 0;
        virtual void BtnStopClick() = 0;
        virtual void SendLine(const QByteArray& text) = 0;
    };

    RequestHandler(Host& host, ValueSources& sources) : host_(host), sources_(sources) { }

    void HandleRequest(const QByteArray& line);

private:
    Host& host_;
    ValueSources& sources_;
};
