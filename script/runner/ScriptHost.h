#pragma once

#include "script/DataCommandResult.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// What one script pass sees of the runner that holds the script's state: the
// pointer as the line field shows it, running as the lamp shows it.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;

    // Lines of the script text; the empty line after a final line break does
    // not count.
    virtual qsizetype lineCount() = 0;
    virtual QByteArray line(qsizetype index) = 0;

    // The line pointer, as the line field shows it.
    virtual QString lineText() const = 0;
    virtual void setLineText(const QString& text) = 0;

    virtual std::int32_t& DelayCounter() = 0;
    virtual std::int32_t& RepeatCounter() = 0;
    virtual std::int32_t& LoopStartLine() = 0;
    virtual std::uint8_t& StepIdle() = 0;

    // The tick interval in milliseconds.
    virtual void setInterval(int milliseconds) = 0;

    virtual DataCommandResult RunDataCommand(const QByteArray& line) = 0;
    virtual void SendLine(const QByteArray& line) = 0;

    // The program's own message box; returns once the user has closed it.
    virtual void showScriptError(const QString& message) = 0;
    // The stop operation: does nothing while the script is stopped.
    virtual void stopScript() = 0;
    virtual bool isRunning() const = 0;
    // Counts every stop that took effect, so that a pass can tell that one
    // came in while it waited, even when a start followed it.
    virtual std::uint64_t stopCount() const = 0;
};
