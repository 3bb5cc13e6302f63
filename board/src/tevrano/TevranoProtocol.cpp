#include "TevranoProtocol.h"

#include "TevranoFlash.h"

#include <string.h>

namespace {

const size_t ValuePrefixLength = 6;  // "Value="

bool startsWithValue(const char* line)
{
    return tevranoCompareFlash(line, TEVRANO_FLASH("Value="), ValuePrefixLength) == 0;
}

bool equalsFlash(const char* line, const char* flash)
{
    return tevranoCompareFlash(line, flash, tevranoFlashLength(flash) + 1) == 0;
}

// "Value=...", "ACK" or "NACK": what a request is answered with.
bool isAnswer(const char* line)
{
    return startsWithValue(line) || equalsFlash(line, TEVRANO_FLASH("ACK")) || equalsFlash(line, TEVRANO_FLASH("NACK"));
}

// The keyword and at least one character after it.
bool hasParameter(const char* line, const char* flash)
{
    const size_t length = tevranoFlashLength(flash);
    return tevranoCompareFlash(line, flash, length) == 0 && line[length] != '\0';
}

// Appends the number in decimal; the text has room for three more digits.
void appendNumber(char* text, uint8_t number)
{
    char digits[4];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number = static_cast<uint8_t>(number / 10);
    } while (number != 0);
    char* end = text + strlen(text);
    while (count != 0)
        *end++ = digits[--count];
    *end = '\0';
}

const TevranoAnswer NotSentAnswer = {TevranoAnswer::NotSent, ""};
const TevranoAnswer RefusedAnswer = {TevranoAnswer::Nack, ""};

// The numbers the PC takes for a sensor.
bool isSensorNumber(uint8_t number)
{
    return number >= 1 && number <= 99;
}

}

TevranoProtocol::TevranoProtocol(TevranoPort& port)
    : port_(port),
      valueHandler_(0),
      lineHandler_(0),
      answerHandler_(0),
      lineLength_(0),
      lineTooLong_(false),
      holding_(false),
      heldGivenUp_(false),
      heldAt_(0),
      waiting_(false),
      settling_(false),
      settleFrom_(0),
      sentAt_(0),
      waitMs_(0),
      timeoutMs_(DefaultTimeoutMs),
      inHandler_(false),
      refused_(false),
      unanswered_(0),
      droppedLines_(0),
      linesReceived_(0),
      lastLineAt_(0)
{
    line_[0] = '\0';
    held_[0] = '\0';
    value_[0] = '\0';
    answer_.kind = TevranoAnswer::NotSent;
    answer_.value = value_;
}

bool TevranoProtocol::isValueCommand(const char* line)
{
    return equalsFlash(line, TEVRANO_FLASH("GET_SYS_DATE")) || equalsFlash(line, TEVRANO_FLASH("GET_SYS_TIME")) ||
        hasParameter(line, TEVRANO_FLASH("PING_IP:")) || hasParameter(line, TEVRANO_FLASH("GET_OHM_SENSOR:")) ||
        equalsFlash(line, TEVRANO_FLASH("GET_WINAMP_TITLE")) || equalsFlash(line, TEVRANO_FLASH("GET_WINAMP_STATUS")) ||
        equalsFlash(line, TEVRANO_FLASH("GET_WINAMP_TIME")) || equalsFlash(line, TEVRANO_FLASH("GET_WINAMP_LEN"));
}

uint8_t TevranoProtocol::sensorNumber(const char* command)
{
    const char* keyword = TEVRANO_FLASH("GET_OHM_SENSOR:");
    if (!hasParameter(command, keyword))
        return 0;
    unsigned number = 0;
    for (const char* digit = command + tevranoFlashLength(keyword); *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || number > 99)
            return 0;
        number = number * 10 + static_cast<unsigned>(*digit - '0');
    }
    return number <= 99 ? static_cast<uint8_t>(number) : 0;
}

void TevranoProtocol::update()
{
    if (inHandler_)
        return;
    if (refused_) {
        refused_ = false;
        finish(TevranoAnswer::Nack, "");
    }
    // More than a serial buffer holds, so that one call takes all that
    // waits, yet bounded should bytes never stop coming.
    for (uint16_t count = 0; count < 256; ++count) {
        const int byte = port_.read();
        if (byte < 0)
            break;
        take(static_cast<uint8_t>(byte));
    }
    checkTimes();
}

void TevranoProtocol::take(uint8_t byte)
{
    if (byte == '\r') {
        if (lineTooLong_ || lineLength_ != 0) {
            ++linesReceived_;
            lastLineAt_ = port_.milliseconds();
        }
        if (lineTooLong_)
            overlongLineComplete();
        else if (lineLength_ != 0)
            lineComplete();
        lineLength_ = 0;
        lineTooLong_ = false;
        line_[0] = '\0';
        return;
    }
    // Line feeds, the other control characters and DEL are dropped, as the PC
    // drops them; bytes from 128 up (a title's accents) are kept.
    if (byte < 32 || byte == 127)
        return;
    if (lineLength_ == MaxLineLength) {
        lineTooLong_ = true;
        return;
    }
    line_[lineLength_++] = static_cast<char>(byte);
    line_[lineLength_] = '\0';
}

void TevranoProtocol::lineComplete()
{
    const bool afterGivenUp = heldGivenUp_;
    heldGivenUp_ = false;
    if (holding_) {
        holding_ = false;
        // The PC sends a script's command line and its value back to back, so
        // a "Value=" line right after a command line is the script's.
        if (startsWithValue(line_)) {
            if (valueHandler_) {
                inHandler_ = true;
                valueHandler_(held_, line_ + ValuePrefixLength);
                inHandler_ = false;
            }
            return;
        }
        deliverHeldAsLine();
    } else if (afterGivenUp && startsWithValue(line_)) {
        // The late value of a command line given up on: the PC sends no
        // answer between a pair's two lines, so this is none.
        deliverLine(line_);
        return;
    }
    if (isValueCommand(line_)) {
        memcpy(held_, line_, lineLength_ + 1);
        holding_ = true;
        heldAt_ = port_.milliseconds();
        return;
    }
    if (waiting_) {
        if (equalsFlash(line_, TEVRANO_FLASH("ACK"))) {
            settleIfLate();
            finish(TevranoAnswer::Ack, "");
            return;
        }
        if (equalsFlash(line_, TEVRANO_FLASH("NACK"))) {
            settleIfLate();
            finish(TevranoAnswer::Nack, "");
            return;
        }
        if (startsWithValue(line_)) {
            settleIfLate();
            finish(TevranoAnswer::Value, line_ + ValuePrefixLength);
            return;
        }
    } else if (isAnswer(line_)) {
        // Most likely the late answer to a request that timed out: the
        // sketch sees it as a line, and the line settles afresh.
        if (unanswered_ != 0)
            --unanswered_;
        if (settling_)
            settleFrom_ = port_.milliseconds();
    }
    deliverLine(line_);
}

void TevranoProtocol::overlongLineComplete()
{
    ++droppedLines_;
    // line_ holds the line's beginning, enough to tell what it was.
    const bool value = startsWithValue(line_);
    const bool afterGivenUp = heldGivenUp_;
    heldGivenUp_ = false;
    if (holding_) {
        holding_ = false;
        // A script's value that does not fit: the pair goes whole.
        if (value)
            return;
        deliverHeldAsLine();
    } else if (afterGivenUp && value) {
        return;
    }
    if (waiting_ && value) {
        settleIfLate();
        finish(TevranoAnswer::TooLong, "");
    } else if (value) {
        if (unanswered_ != 0)
            --unanswered_;
        if (settling_)
            settleFrom_ = port_.milliseconds();
    }
}

void TevranoProtocol::settleIfLate()
{
    // Requests timed out since the last answer: the PC may answer them still
    // (a program that was away reads what waited for it and answers it all),
    // and in order, so more answers may follow this one.
    if (unanswered_ == 0)
        return;
    unanswered_ = 0;
    settling_ = true;
    settleFrom_ = port_.milliseconds();
}

void TevranoProtocol::checkTimes()
{
    const unsigned long now = port_.milliseconds();
    // A command line whose value never came is an ordinary line after all.
    // Not while a line is coming in: that may still be the value. Nor while
    // a request waits: the PC answers it after the pair, never inside it,
    // so the next line tells, however long the line takes to bring it.
    if (holding_ && !waiting_ && lineLength_ == 0 && !lineTooLong_ && now - heldAt_ >= PairWaitMs) {
        holding_ = false;
        heldGivenUp_ = true;
        deliverHeldAsLine();
    }
    if (waiting_ && now - sentAt_ >= waitMs_) {
        if (unanswered_ != 255)
            ++unanswered_;
        settling_ = true;
        settleFrom_ = now;
        finish(TevranoAnswer::Timeout, "");
    }
    if (settling_ && !waiting_ && port_.milliseconds() - settleFrom_ >= SettleMs)
        settling_ = false;
}

void TevranoProtocol::finish(TevranoAnswer::Kind kind, const char* value)
{
    strcpy(value_, value);
    answer_.kind = kind;
    answer_.value = value_;
    waiting_ = false;
    // Cleared first, so that the handler may send the next request.
    TevranoAnswerHandler handler = answerHandler_;
    answerHandler_ = 0;
    if (handler) {
        inHandler_ = true;
        handler(answer_);
        inHandler_ = false;
    }
}

void TevranoProtocol::deliverLine(const char* line)
{
    if (!lineHandler_)
        return;
    inHandler_ = true;
    lineHandler_(line);
    inHandler_ = false;
}

void TevranoProtocol::deliverHeldAsLine()
{
    deliverLine(held_);
}

bool TevranoProtocol::send(const char* line, TevranoAnswerHandler handler, unsigned long timeoutMs)
{
    if (waiting_ || settling_ || line[0] == '\0' || strchr(line, '\r') || strchr(line, '\n'))
        return false;
    port_.write(line, strlen(line));
    port_.write("\r", 1);
    waiting_ = true;
    answerHandler_ = handler;
    sentAt_ = port_.milliseconds();
    waitMs_ = timeoutMs;
    return true;
}

bool TevranoProtocol::refuse(TevranoAnswerHandler handler)
{
    if (waiting_ || settling_)
        return false;
    waiting_ = true;
    refused_ = true;
    answerHandler_ = handler;
    sentAt_ = port_.milliseconds();
    waitMs_ = timeoutMs_;
    return true;
}

TevranoAnswer TevranoProtocol::waitForAnswer()
{
    for (;;) {
        update();
        if (!waiting_)
            return answer_;
        port_.idle();
    }
}

bool TevranoProtocol::request(const char* line, TevranoAnswerHandler handler)
{
    return send(line, handler, timeoutMs_);
}

bool TevranoProtocol::request(const char* line, TevranoAnswerHandler handler, unsigned long timeoutMs)
{
    return send(line, handler, timeoutMs);
}

TevranoAnswer TevranoProtocol::ask(const char* line)
{
    return ask(line, timeoutMs_);
}

TevranoAnswer TevranoProtocol::ask(const char* line, unsigned long timeoutMs)
{
    // Waiting inside a handler would overwrite the texts it was given.
    if (inHandler_ || waiting_)
        return NotSentAnswer;
    while (settling_) {
        port_.idle();
        update();
    }
    if (!send(line, 0, timeoutMs))
        return NotSentAnswer;
    return waitForAnswer();
}

void TevranoProtocol::buildRequest(char* line, Keyword keyword, uint8_t number)
{
    const char* text = TEVRANO_FLASH("");
    switch (keyword) {
    case RequestDate:
        text = TEVRANO_FLASH("GET_SYS_DATE");
        break;
    case RequestTime:
        text = TEVRANO_FLASH("GET_SYS_TIME");
        break;
    case RequestSensor:
        text = TEVRANO_FLASH("GET_OHM_SENSOR:");
        break;
    case RequestPing:
        text = TEVRANO_FLASH("PING_IP:");
        break;
    case RequestTitle:
        text = TEVRANO_FLASH("GET_WINAMP_TITLE");
        break;
    case RequestStatus:
        text = TEVRANO_FLASH("GET_WINAMP_STATUS");
        break;
    case RequestPosition:
        text = TEVRANO_FLASH("GET_WINAMP_TIME");
        break;
    case RequestLength:
        text = TEVRANO_FLASH("GET_WINAMP_LEN");
        break;
    case RequestVolume:
        text = TEVRANO_FLASH("SET_WINAMP_VOL=");
        break;
    case RequestPlay:
        text = TEVRANO_FLASH("WINAMP_PLAY");
        break;
    case RequestPause:
        text = TEVRANO_FLASH("WINAMP_PAUSE");
        break;
    case RequestNext:
        text = TEVRANO_FLASH("WINAMP_NEXT");
        break;
    case RequestPrevious:
        text = TEVRANO_FLASH("WINAMP_PREV");
        break;
    case RequestStop:
        text = TEVRANO_FLASH("WINAMP_STOP");
        break;
    case RequestScriptStart:
        text = TEVRANO_FLASH("SCRIPT_START");
        break;
    case RequestScriptStop:
        text = TEVRANO_FLASH("SCRIPT_STOP");
        break;
    }
    tevranoCopyFlash(line, text);
    if (keyword == RequestSensor || keyword == RequestVolume)
        appendNumber(line, number);
}

TevranoAnswer TevranoProtocol::askFlash(Keyword keyword, uint8_t number, unsigned long timeoutMs)
{
    char line[MaxLineLength + 1];
    buildRequest(line, keyword, number);
    return ask(line, timeoutMs);
}

bool TevranoProtocol::requestFlash(Keyword keyword, uint8_t number, TevranoAnswerHandler handler,
                                   unsigned long timeoutMs)
{
    char line[MaxLineLength + 1];
    buildRequest(line, keyword, number);
    return send(line, handler, timeoutMs);
}

TevranoAnswer TevranoProtocol::getSensor(uint8_t number)
{
    if (!isSensorNumber(number))
        return RefusedAnswer;
    return askFlash(RequestSensor, number, timeoutMs_);
}

bool TevranoProtocol::getSensor(uint8_t number, TevranoAnswerHandler handler)
{
    if (!isSensorNumber(number))
        return refuse(handler);
    return requestFlash(RequestSensor, number, handler, timeoutMs_);
}

TevranoAnswer TevranoProtocol::ping(const char* host)
{
    if (host[0] == '\0')
        return RefusedAnswer;
    char line[MaxLineLength + 1];
    buildRequest(line, RequestPing, 0);
    if (strlen(line) + strlen(host) > MaxLineLength)
        return NotSentAnswer;
    strcat(line, host);
    return ask(line, timeoutMs_ > PingTimeoutMs ? timeoutMs_ : PingTimeoutMs);
}

bool TevranoProtocol::ping(const char* host, TevranoAnswerHandler handler)
{
    if (host[0] == '\0')
        return refuse(handler);
    char line[MaxLineLength + 1];
    buildRequest(line, RequestPing, 0);
    if (strlen(line) + strlen(host) > MaxLineLength)
        return false;
    strcat(line, host);
    return send(line, handler, timeoutMs_ > PingTimeoutMs ? timeoutMs_ : PingTimeoutMs);
}
