#include "script/runner/ScriptRunner.h"

#include "base/LineSender.h"
#include "base/Notices.h"
#include "base/StrictInt.h"
#include "platform/timer/PrecTimer.h"
#include "script/commands/DataCommands.h"
#include "script/files/ScriptText.h"
#include "script/texts/ScriptTexts.h"

#include <QScopeGuard>

namespace {

// A flow parameter: the text behind the keyword, at least one character,
// strictly converted (what does not convert is 0) and within its range.
bool parameter(const QByteArray& line, qsizetype keywordLength, int low, int high, int& value)
{
    if (line.size() <= keywordLength)
        return false;
    value = strictToIntOrZero(QByteArrayView(line).sliced(keywordLength));
    return value >= low && value <= high;
}

}

ScriptRunner::ScriptRunner(TPrecTimer& timerScript, std::uint8_t& stepIdle, std::int32_t& delayCounter,
                           std::int32_t& repeatCounter, std::int32_t& loopStartLine, DataCommands& dataCommands,
                           LineSender& sender, QObject* parent)
    : QObject(parent),
      timerScript_(timerScript),
      stepIdle_(stepIdle),
      delayCounter_(delayCounter),
      repeatCounter_(repeatCounter),
      loopStartLine_(loopStartLine),
      dataCommands_(dataCommands),
      sender_(sender),
      lines_(exampleScriptText().toLatin1())
{
}

ScriptRunner::~ScriptRunner() = default;

void ScriptRunner::setRunning(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    emit runningChanged(running);
}

void ScriptRunner::setScriptBytes(const QByteArray& bytes)
{
    if (bytes == lines_.bytes())
        return;
    lines_ = ScriptLines(bytes);
    emit scriptBytesChanged(lines_.bytes());
}

void ScriptRunner::loadScript(const QString& path)
{
    // Read first: a file that cannot be read leaves the user's script as it was.
    setScriptBytes(loadScriptFile(path));
    emit scriptFileUsed(path);
}

void ScriptRunner::saveScript(const QString& path)
{
    saveScriptFile(path, lines_.bytes());
    emit scriptFileUsed(path);
}

void ScriptRunner::Timer_ScriptTimer()
{
    if (running_ && stepIdle_ == 1)
        ScriptStep();
}

void ScriptRunner::BtnStartClick()
{
    if (running_)
        return;
    if (cyclicRead_.isOn && cyclicRead_.isOn())
        return;
    setRunning(true);
    if (cyclicRead_.setEnabled)
        cyclicRead_.setEnabled(false);
}

void ScriptRunner::BtnStopClick()
{
    if (!running_)
        return;
    ++stops_;
    setRunning(false);
    setLineText(QStringLiteral("0"));
    delayCounter_ = 0;
    repeatCounter_ = 0;
    loopStartLine_ = 0;
    if (cyclicRead_.setEnabled)
        cyclicRead_.setEnabled(true);
    timerScript_.setInterval(StoppedInterval);
}

void ScriptRunner::setLineText(const QString& text)
{
    if (text == lineText_)
        return;
    lineText_ = text;
    emit lineTextChanged(text);
}

void ScriptRunner::ScriptStep()
{
    stepIdle_ = 0;
    const auto idleAgain = qScopeGuard([this] { stepIdle_ = 1; });
    try {
        runPass();
    } catch (...) {
        // Stopped before the report opens, so that no tick retries the line
        // while the user reads it; StepIdle follows as the guard unwinds.
        BtnStopClick();
        throw;
    }
}

ScriptRunner::Outcome ScriptRunner::handleLine(const QByteArray& line, const ScriptLines::Format* format, qsizetype& i,
                                               QString& reason)
{
    int value = 0;
    if (line.startsWith("SPEED=")) {
        if (!parameter(line, 6, 10, 1000, value))
            return Outcome::Error;
        timerScript_.setInterval(value);
        return Outcome::EndPass;
    }

    if (line == "DO") {
        loopStartLine_ = std::int32_t(i);
        return Outcome::Continue;
    }

    if (line.startsWith("REPEAT=")) {
        if (!parameter(line, 7, 1, 99, value))
            return Outcome::Error;
        repeatCounter_ = repeatCounter_ == 0 ? value - 1 : repeatCounter_ - 1;
        if (repeatCounter_ > 0)
            i = loopStartLine_;
        return Outcome::EndPass;
    }

    if (line.startsWith("DELAY=")) {
        if (!parameter(line, 6, 1, 99, value))
            return Outcome::Error;
        delayCounter_ = delayCounter_ == 0 ? value : delayCounter_ - 1;
        return Outcome::EndPass;
    }

    if (line.startsWith(ScriptLines::FormatKeyword)) {
        if (!format || !format->parsed) {
            reason = format ? format->error : QString();
            return Outcome::Error;
        }
        dataCommands_.RunFormat(*format->parsed);
        return Outcome::EndPass;
    }

    switch (dataCommands_.RunDataCommand(line)) {
    case DataCommandResult::Done:
        return Outcome::EndPass;
    case DataCommandResult::InvalidParameter:
        return Outcome::Error;
    case DataCommandResult::NotMine:
        break;
    }
    sender_.SendLine(line);
    return Outcome::EndPass;
}

void ScriptRunner::runPass()
{
    if (lines_.count() == 0)
        return;
    qsizetype i = strictToIntOrZero(lineText_);
    if (i < 0 || i >= lines_.count()) {
        // Only a load during a run leaves the pointer beyond the end.
        setLineText(QStringLiteral("0"));
        return;
    }

    // Empty lines and comments do nothing: the index leads past them at
    // once. The pointer moves over them (and over a DO) without being
    // written; it is written when the pass reaches a line that acts, and
    // where the pass ends.
    for (bool pointerMoved = false;;) {
        const std::optional<ScriptLines::Line> next = lines_.nextWorkingLine(i);
        if (!next) {
            // Only empty lines and comments up to the end: the pass ends there.
            setLineText(QStringLiteral("0"));
            return;
        }
        pointerMoved = pointerMoved || next->index != i;
        i = next->index;
        // A copy: a load that completes while the line is handled (a ping
        // lets events run) replaces the lines it came from.
        const QByteArray line = next->text.toByteArray();
        const bool goesOn = line == "DO";
        if (pointerMoved && !goesOn) {
            setLineText(QString::number(i));
            pointerMoved = false;
        }
        // Held while the line is handled, as the line is.
        const std::shared_ptr<const ScriptLines::Format> format = next->format;
        const qsizetype handled = i;
        const std::uint64_t stopsBefore = stops_;
        QString reason;
        Outcome outcome = handleLine(line, format.get(), i, reason);

        if (outcome == Outcome::Error) {
            showMessage(QStringLiteral("ScriptError in Line : %1").arg(handled), reason);
            BtnStopClick();
            setLineText(QStringLiteral("0"));
            return;
        }
        // A stop that came in while the line was handled wins, even if a
        // start followed it: the pointer keeps the stop's "0".
        if (stops_ != stopsBefore)
            return;

        // A DELAY holds its line; a DO never holds, so that a pass always
        // comes to a line that ends it.
        if (delayCounter_ == 0 || goesOn) {
            ++i;
            pointerMoved = true;
            if (i >= lines_.count()) {
                i = 0;
                outcome = Outcome::EndPass;
            }
        }
        if (outcome == Outcome::EndPass) {
            setLineText(QString::number(i));
            return;
        }
    }
}
