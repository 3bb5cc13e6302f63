#include "TevranoClock.h"

namespace {

const uint32_t SecondsPerDay = 86400UL;
const unsigned long MillisecondsPerDay = 86400000UL;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One to `most` digits at `text`, moved past; false when none stands there.
bool readNumber(const char*& text, uint8_t most, uint16_t& number)
{
    if (!isDigit(*text))
        return false;
    number = 0;
    for (uint8_t count = 0; count < most && isDigit(*text); ++count)
        number = static_cast<uint16_t>(number * 10 + (*text++ - '0'));
    return !isDigit(*text);
}

// A separator: one character that is no digit and not the end.
bool skipSeparator(const char*& text)
{
    if (*text == '\0' || isDigit(*text))
        return false;
    ++text;
    return true;
}

bool isLeapYear(uint16_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint8_t daysInMonth(uint8_t month, uint16_t year)
{
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

void putTwoDigits(char* text, uint8_t number)
{
    text[0] = static_cast<char>('0' + number / 10 % 10);
    text[1] = static_cast<char>('0' + number % 10);
}

}

TevranoClock::TevranoClock()
    : setAt_(0), secondsAtSet_(0), hasTime_(false), hasDate_(false), day_(1), month_(1), year_(2000)
{
}

bool TevranoClock::setTime(const char* text, unsigned long now)
{
    while (*text == ' ')
        ++text;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    if (!readNumber(text, 2, hour) || !skipSeparator(text) || !readNumber(text, 2, minute))
        return false;
    const char* rest = text;
    if (skipSeparator(rest) && readNumber(rest, 2, second))
        text = rest;
    else
        second = 0;
    while (*text == ' ')
        ++text;
    // An am/pm text of the regional format: its first letter tells.
    const char mark = *text;
    if (mark == 'P' || mark == 'p') {
        if (hour < 1 || hour > 12)
            return false;
        if (hour != 12)
            hour = static_cast<uint16_t>(hour + 12);
    } else if (mark == 'A' || mark == 'a') {
        if (hour < 1 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
    }
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    const uint32_t seconds = static_cast<uint32_t>(hour) * 3600UL + minute * 60UL + second;
    if (hasTime_) {
        // The board's own midnight first, then the PC's, if they differ: a
        // time half a day before the board's is the next day's, half a day
        // after it the day before's. The PC's next date settles it anyway.
        catchUp(now);
        const uint32_t board = secondsAtSet_ + static_cast<uint32_t>((now - setAt_) / 1000UL);
        if (seconds + SecondsPerDay / 2 < board)
            nextDay();
        else if (board + SecondsPerDay / 2 < seconds)
            previousDay();
    }
    setAt_ = now;
    secondsAtSet_ = seconds;
    hasTime_ = true;
    return true;
}

bool TevranoClock::setDate(const char* text)
{
    while (*text == ' ')
        ++text;
    uint16_t day = 0;
    uint16_t month = 0;
    uint16_t year = 0;
    if (!readNumber(text, 2, day) || !skipSeparator(text) || !readNumber(text, 2, month) || !skipSeparator(text) ||
        !readNumber(text, 4, year))
        return false;
    if (month < 1 || month > 12 || year < 1000 || day < 1 || day > daysInMonth(static_cast<uint8_t>(month), year))
        return false;
    day_ = static_cast<uint8_t>(day);
    month_ = static_cast<uint8_t>(month);
    year_ = year;
    hasDate_ = true;
    return true;
}

void TevranoClock::catchUp(unsigned long now)
{
    if (!hasTime_)
        return;
    for (;;) {
        const unsigned long untilMidnight = (SecondsPerDay - secondsAtSet_) * 1000UL;
        if (now - setAt_ < untilMidnight)
            return;
        setAt_ += untilMidnight;
        secondsAtSet_ = 0;
        nextDay();
    }
}

void TevranoClock::nextDay()
{
    if (!hasDate_)
        return;
    if (++day_ <= daysInMonth(month_, year_))
        return;
    day_ = 1;
    if (++month_ <= 12)
        return;
    month_ = 1;
    ++year_;
}

void TevranoClock::previousDay()
{
    if (!hasDate_)
        return;
    if (--day_ >= 1)
        return;
    if (--month_ < 1) {
        month_ = 12;
        --year_;
    }
    day_ = daysInMonth(month_, year_);
}

void TevranoClock::read(unsigned long now, uint8_t& hour, uint8_t& minute, uint8_t& second)
{
    catchUp(now);
    const uint32_t seconds = hasTime_ ? secondsAtSet_ + static_cast<uint32_t>((now - setAt_) / 1000UL) : 0;
    hour = static_cast<uint8_t>(seconds / 3600UL);
    minute = static_cast<uint8_t>(seconds / 60UL % 60UL);
    second = static_cast<uint8_t>(seconds % 60UL);
}

void TevranoClock::readDate(unsigned long now, uint8_t& day, uint8_t& month, uint16_t& year)
{
    catchUp(now);
    day = day_;
    month = month_;
    year = year_;
}

void TevranoClock::formatTime(unsigned long now, char* text)
{
    formatShortTime(now, text);
    uint8_t hour, minute, second;
    read(now, hour, minute, second);
    text[5] = ':';
    if (hasTime_)
        putTwoDigits(text + 6, second);
    else
        text[6] = text[7] = '-';
    text[8] = '\0';
}

void TevranoClock::formatShortTime(unsigned long now, char* text)
{
    uint8_t hour, minute, second;
    read(now, hour, minute, second);
    if (hasTime_) {
        putTwoDigits(text, hour);
        putTwoDigits(text + 3, minute);
    } else {
        text[0] = text[1] = text[3] = text[4] = '-';
    }
    text[2] = ':';
    text[5] = '\0';
}

void TevranoClock::formatDate(unsigned long now, char* text)
{
    uint8_t day, month;
    uint16_t year;
    readDate(now, day, month, year);
    if (hasDate_) {
        putTwoDigits(text, day);
        putTwoDigits(text + 3, month);
        putTwoDigits(text + 6, static_cast<uint8_t>(year / 100));
        putTwoDigits(text + 8, static_cast<uint8_t>(year % 100));
    } else {
        for (uint8_t at = 0; at < 10; ++at)
            text[at] = '-';
    }
    text[2] = text[5] = '.';
    text[10] = '\0';
}
