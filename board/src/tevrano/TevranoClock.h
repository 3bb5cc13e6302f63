#ifndef TEVRANO_CLOCK_H
#define TEVRANO_CLOCK_H

#include <stdint.h>

// The board's own clock, set from the PC's time and date texts, going on by
// the board's milliseconds while the PC is away (asleep, the program ended,
// the cable out). It is as exact as the board's crystal or resonator: a few
// seconds a day, more on boards with a ceramic resonator.
class TevranoClock {
public:
    TevranoClock();

    // A "GET_SYS_TIME" value in the PC's regional format: "11:16:43",
    // "11.16.43", "9:05:00", "11:16:43 PM", "11:16:43 am". `now` is the
    // board's milliseconds when the text came. False, and nothing changes,
    // for a text that is no time ("?").
    bool setTime(const char* text, unsigned long now);
    // A "GET_SYS_DATE" value: "21.12.2015". False for a text that is no date.
    bool setDate(const char* text);

    bool hasTime() const { return hasTime_; }
    bool hasDate() const { return hasDate_; }

    // The time of day at `now`. A date that was set moves on at midnight.
    void read(unsigned long now, uint8_t& hour, uint8_t& minute, uint8_t& second);
    void readDate(unsigned long now, uint8_t& day, uint8_t& month, uint16_t& year);
    // "HH:MM:SS" in 24 hours (9 bytes) and "DD.MM.YYYY" (11 bytes); "--:--:--"
    // and "--.--.----" before they were set.
    void formatTime(unsigned long now, char* text);
    void formatDate(unsigned long now, char* text);
    // "HH:MM" (6 bytes).
    void formatShortTime(unsigned long now, char* text);

private:
    // Moves the reference on by whole days, so that the milliseconds since
    // it stay small and a date set moves on with them.
    void catchUp(unsigned long now);
    void nextDay();
    void previousDay();

    unsigned long setAt_;    // the board's milliseconds when the time came
    uint32_t secondsAtSet_;  // the time of day it gave, in seconds
    bool hasTime_;
    bool hasDate_;
    uint8_t day_;
    uint8_t month_;
    uint16_t year_;
};

#endif
