#pragma once

#include <QByteArray>

// Where a line to the microcontroller goes: the link's SendLine, which adds
// the carriage return, sends nothing for an empty text or while the port does
// not count open, and lets a write error go to its caller.
class LineSender {
public:
    virtual ~LineSender() = default;
    virtual void SendLine(const QByteArray& text) = 0;
};
