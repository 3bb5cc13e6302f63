#ifndef TEVRANO_PROTOCOL_H
#define TEVRANO_PROTOCOL_H

#include "TevranoPort.h"

#include <stddef.h>
#include <stdint.h>

// The answer to one request.
struct TevranoAnswer {
    enum Kind : uint8_t {
        Value,    // "Value=" and a text; value holds the text
        Ack,      // the order was carried out
        Nack,     // refused: not a request, a bad parameter, or the PC's script runs
        Timeout,  // no answer in time
        TooLong,  // a "Value=" answer longer than a line may be; dropped
        NotSent,  // another request still waits or the line settles after a
                  // timeout (see busy()), the line was empty or held a line
                  // break, or a blocking call came from inside a handler
    };
    Kind kind;
    // The value text of a Value answer, "" otherwise. It stays valid until the
    // next answer arrives: copy it to keep it.
    const char* value;

    bool isValue() const { return kind == Value; }
    bool isAck() const { return kind == Ack; }
    bool isNack() const { return kind == Nack; }
    // The PC answered as asked: a value, or ACK to an order.
    bool ok() const { return kind == Value || kind == Ack; }
};

// A value pair of the PC's script: the command line ("GET_SYS_TIME",
// "GET_OHM_SENSOR:4") and the text of the "Value=" line after it.
typedef void (*TevranoValueHandler)(const char* command, const char* value);
// Any other line from the PC ("PAGE=2", plain text of the script).
typedef void (*TevranoLineHandler)(const char* line);
typedef void (*TevranoAnswerHandler)(const TevranoAnswer& answer);

// The board's half of the line protocol: lines end with a carriage return;
// the PC's script sends plain lines and value pairs (a command line, then
// "Value=" and the value); a request of the board gets one answer line:
// "Value=...", "ACK" or "NACK".
//
// Nothing here allocates or waits, except the blocking calls, which wait for
// their answer or their timeout and meanwhile still deliver the script's lines.
class TevranoProtocol {
public:
    enum : uint8_t {
        // The longest line taken, without its carriage return. A longer line is
        // dropped whole and counted in droppedLines().
        MaxLineLength = 80,
    };
    enum : unsigned long {
        DefaultTimeoutMs = 2000,
        // A ping waits up to a second for its echo, after the name lookup.
        PingTimeoutMs = 4000,
        // How long a script's command line waits for its "Value=" line, which
        // the PC sends right behind it, before it is taken for a plain line.
        // While a request waits, it waits for the next line instead: the PC
        // never answers between a pair's two lines.
        PairWaitMs = 250,
        // After a timeout, how long the line must stay free of answers before
        // the next request goes: the late answer of the request that timed out
        // would otherwise be taken for the next one's (the protocol numbers
        // no requests).
        SettleMs = 500,
    };

    explicit TevranoProtocol(TevranoPort& port);

    void onValue(TevranoValueHandler handler) { valueHandler_ = handler; }
    void onLine(TevranoLineHandler handler) { lineHandler_ = handler; }

    // Takes what has arrived, calls the handlers and ends a request whose time
    // is up. Call it on every turn of loop(); it never waits.
    void update();

    // Any request line. Non-blocking: true when it was sent; the handler gets
    // the answer from a later update(). Blocking: waits for the answer.
    bool request(const char* line, TevranoAnswerHandler handler);
    bool request(const char* line, TevranoAnswerHandler handler, unsigned long timeoutMs);
    TevranoAnswer ask(const char* line);
    TevranoAnswer ask(const char* line, unsigned long timeoutMs);

    // The common requests, each blocking without a handler and non-blocking
    // with one.
    TevranoAnswer getDate() { return askFlash(RequestDate, 0, timeoutMs_); }
    bool getDate(TevranoAnswerHandler handler) { return requestFlash(RequestDate, 0, handler, timeoutMs_); }
    TevranoAnswer getTime() { return askFlash(RequestTime, 0, timeoutMs_); }
    bool getTime(TevranoAnswerHandler handler) { return requestFlash(RequestTime, 0, handler, timeoutMs_); }
    // A sensor by its number, 1 to 99, as the PC's sensor page numbers them.
    // Another number is refused here, as the PC would refuse it: NACK, and
    // nothing is sent (the handler form gets it from the next update()).
    TevranoAnswer getSensor(uint8_t number);
    bool getSensor(uint8_t number, TevranoAnswerHandler handler);
    // The round trip to a host in milliseconds, or "timeout". An empty host
    // is refused here with NACK, as a sensor number out of range is.
    TevranoAnswer ping(const char* host);
    bool ping(const char* host, TevranoAnswerHandler handler);
    // The media player: title ("Artist - Title"), status ("PLAY", "PAUSE",
    // "STOP"), position and length of the title (minutes and seconds, "3.07").
    TevranoAnswer getTitle() { return askFlash(RequestTitle, 0, timeoutMs_); }
    bool getTitle(TevranoAnswerHandler handler) { return requestFlash(RequestTitle, 0, handler, timeoutMs_); }
    TevranoAnswer getStatus() { return askFlash(RequestStatus, 0, timeoutMs_); }
    bool getStatus(TevranoAnswerHandler handler) { return requestFlash(RequestStatus, 0, handler, timeoutMs_); }
    TevranoAnswer getPosition() { return askFlash(RequestPosition, 0, timeoutMs_); }
    bool getPosition(TevranoAnswerHandler handler) { return requestFlash(RequestPosition, 0, handler, timeoutMs_); }
    TevranoAnswer getLength() { return askFlash(RequestLength, 0, timeoutMs_); }
    bool getLength(TevranoAnswerHandler handler) { return requestFlash(RequestLength, 0, handler, timeoutMs_); }
    // Orders, answered with ACK (or NACK while the PC's script runs).
    TevranoAnswer setVolume(uint8_t volume) { return askFlash(RequestVolume, volume, timeoutMs_); }
    bool setVolume(uint8_t volume, TevranoAnswerHandler handler)
    {
        return requestFlash(RequestVolume, volume, handler, timeoutMs_);
    }
    TevranoAnswer play() { return askFlash(RequestPlay, 0, timeoutMs_); }
    bool play(TevranoAnswerHandler handler) { return requestFlash(RequestPlay, 0, handler, timeoutMs_); }
    TevranoAnswer pause() { return askFlash(RequestPause, 0, timeoutMs_); }
    bool pause(TevranoAnswerHandler handler) { return requestFlash(RequestPause, 0, handler, timeoutMs_); }
    TevranoAnswer next() { return askFlash(RequestNext, 0, timeoutMs_); }
    bool next(TevranoAnswerHandler handler) { return requestFlash(RequestNext, 0, handler, timeoutMs_); }
    TevranoAnswer previous() { return askFlash(RequestPrevious, 0, timeoutMs_); }
    bool previous(TevranoAnswerHandler handler) { return requestFlash(RequestPrevious, 0, handler, timeoutMs_); }
    TevranoAnswer stop() { return askFlash(RequestStop, 0, timeoutMs_); }
    bool stop(TevranoAnswerHandler handler) { return requestFlash(RequestStop, 0, handler, timeoutMs_); }
    // Starting and stopping the PC's script are honoured at any time.
    TevranoAnswer startScript() { return askFlash(RequestScriptStart, 0, timeoutMs_); }
    bool startScript(TevranoAnswerHandler handler) { return requestFlash(RequestScriptStart, 0, handler, timeoutMs_); }
    TevranoAnswer stopScript() { return askFlash(RequestScriptStop, 0, timeoutMs_); }
    bool stopScript(TevranoAnswerHandler handler) { return requestFlash(RequestScriptStop, 0, handler, timeoutMs_); }

    // The timeout of the requests without one of their own (the ping's is
    // never shorter than PingTimeoutMs).
    void setTimeout(unsigned long timeoutMs) { timeoutMs_ = timeoutMs; }
    unsigned long timeout() const { return timeoutMs_; }

    // A request waits for its answer, or the line settles after a timeout; a
    // new request is not sent meanwhile (a blocking one waits). The line also
    // settles after the first answer that follows timeouts: the PC answers
    // in order, so that answer and the next may be the late ones.
    bool busy() const { return waiting_ || settling_; }
    // Lines longer than MaxLineLength, dropped since the start.
    unsigned long droppedLines() const { return droppedLines_; }
    // Lines from the PC since the start, of every kind (dropped ones too),
    // and when the last one ended, on the board's clock: what
    // TevranoLinkHealth watches.
    unsigned long linesReceived() const { return linesReceived_; }
    unsigned long lastLineAt() const { return lastLineAt_; }
    // The board's clock as the protocol reads it (millis() on a board).
    unsigned long milliseconds() { return port_.milliseconds(); }

    // True for the command lines that the PC's script sends with a value.
    static bool isValueCommand(const char* line);
    // The number of a "GET_OHM_SENSOR:" command line, 0 for any other line.
    static uint8_t sensorNumber(const char* command);

private:
    // The keywords of the requests: ids into a table of texts kept in flash.
    enum Keyword : uint8_t {
        RequestDate,
        RequestTime,
        RequestSensor,
        RequestPing,
        RequestTitle,
        RequestStatus,
        RequestPosition,
        RequestLength,
        RequestVolume,
        RequestPlay,
        RequestPause,
        RequestNext,
        RequestPrevious,
        RequestStop,
        RequestScriptStart,
        RequestScriptStop,
    };
    // Builds the request line for a keyword with its number, if it takes one.
    static void buildRequest(char* line, Keyword keyword, uint8_t number);
    TevranoAnswer askFlash(Keyword keyword, uint8_t number, unsigned long timeoutMs);
    bool requestFlash(Keyword keyword, uint8_t number, TevranoAnswerHandler handler, unsigned long timeoutMs);

    bool send(const char* line, TevranoAnswerHandler handler, unsigned long timeoutMs);
    // A request refused without the line: NACK to the handler at the next
    // update(). False when another request waits.
    bool refuse(TevranoAnswerHandler handler);
    // After an answer that may be the late one of a request that timed out.
    void settleIfLate();
    TevranoAnswer waitForAnswer();
    void take(uint8_t byte);
    void lineComplete();
    void overlongLineComplete();
    void checkTimes();
    void finish(TevranoAnswer::Kind kind, const char* value);
    void deliverLine(const char* line);
    void deliverHeldAsLine();

    TevranoPort& port_;
    TevranoValueHandler valueHandler_;
    TevranoLineHandler lineHandler_;
    TevranoAnswerHandler answerHandler_;

    char line_[MaxLineLength + 1];  // the line being received
    uint8_t lineLength_;
    bool lineTooLong_;

    char held_[MaxLineLength + 1];  // a script's command line, waiting for its value
    bool holding_;
    // The last line was a command line delivered as a plain line because
    // its value did not come in time: a "Value=" line next is still its.
    bool heldGivenUp_;
    unsigned long heldAt_;

    char value_[MaxLineLength + 1];  // the last answer's value
    TevranoAnswer answer_;
    bool waiting_;
    bool settling_;
    unsigned long settleFrom_;
    unsigned long sentAt_;
    unsigned long waitMs_;
    unsigned long timeoutMs_;

    // Inside a handler: update() and the blocking calls do nothing there, so
    // that the texts a handler was given stay as they are.
    bool inHandler_;
    bool refused_;        // the waiting request was refused here
    uint8_t unanswered_;  // requests that timed out since the last answer
    unsigned long droppedLines_;
    unsigned long linesReceived_;
    unsigned long lastLineAt_;
};

#endif
