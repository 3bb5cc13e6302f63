#pragma once

#include "base/ScriptControl.h"
#include "script/DataCommandResult.h"
#include "script/runner/ScriptLines.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class DataCommands;
class LineSender;
class TPrecTimer;

// Runs the script on the ticks of the script timer: start, stop, one pass a
// tick, and the script's text with its files. It holds the state that the
// "uC-Script" page shows and emits what changed:
//  - running() is the lit LED_Script (the editor is read-only meanwhile);
//  - lineText() is Ed_Line, the pointer to the line the next pass begins with;
//  - scriptBytes() is the editor's text, as the bytes that go to the board.
// The counters and StepIdle are the shared state's. The lines that are no
// flow command go to the data commands, and what they do not take goes to the
// line sender as it stands.
class ScriptRunner : public QObject, public ScriptControl {
    Q_OBJECT
public:
    // The monitor's "cyclic read": the script does not start while it is on,
    // and keeps it disabled while it runs.
    struct CyclicReadSwitch {
        std::function<bool()> isOn;
        std::function<void(bool enabled)> setEnabled;
    };

    static constexpr int StoppedInterval = 100;  // ms

    // The script starts as the example. The timer's interval is the tick's;
    // its owner calls Timer_ScriptTimer() on every tick.
    ScriptRunner(TPrecTimer& timerScript, std::uint8_t& stepIdle, std::int32_t& delayCounter,
                 std::int32_t& repeatCounter, std::int32_t& loopStartLine, DataCommands& dataCommands,
                 LineSender& sender, QObject* parent = nullptr);
    ~ScriptRunner() override;

    // A pass when the script runs and no pass is under way.
    void Timer_ScriptTimer();
    // One pass: handles lines from the pointer on until a line that acts
    // (sends, sets the speed, holds, jumps back), or to the end of the
    // script. StepIdle is 0 for the whole pass and 1 again on every way out.
    // An error raised by the line sender or the data commands stops the
    // script and restores StepIdle before it travels on to the caller.
    void ScriptStep();
    void BtnStartClick() override;
    void BtnStopClick() override;

    bool running() const override { return running_; }
    QString lineText() const { return lineText_; }

    // The script's bytes: "\n" between lines, and after the last where the
    // text has one there.
    const QByteArray& scriptBytes() const { return lines_.bytes(); }
    void setScriptBytes(const QByteArray& bytes);
    // The same as text, every character one byte (Latin-1).
    QString scriptText() const { return QString::fromLatin1(lines_.bytes()); }
    void setScriptText(const QString& text) { setScriptBytes(text.toLatin1()); }
    // The script's lines and the index of those that do work.
    const ScriptLines& lines() const { return lines_; }

    // The file's text replaces the script; a file that cannot be read, or is
    // too big for a script, throws Failure and leaves the script as it was.
    // Neither looks at the running state: the page refuses both before its
    // dialog opens.
    void loadScript(const QString& path);
    void saveScript(const QString& path);

    // Until set, there is no cyclic read to consider.
    void setCyclicRead(CyclicReadSwitch cyclicRead) { cyclicRead_ = std::move(cyclicRead); }

signals:
    void runningChanged(bool running);
    void lineTextChanged(const QString& text);
    void scriptBytesChanged(const QByteArray& bytes);
    // A script file was loaded or saved.
    void scriptFileUsed(const QString& path);

private:
    enum class Outcome { Continue, EndPass, Error };

    void runPass();
    // Handles line i; a jump back moves i to the loop start. An error of a
    // template gives its reason.
    Outcome handleLine(const QByteArray& line, const ScriptLines::Format* format, qsizetype& i, QString& reason);
    void setLineText(const QString& text);
    void setRunning(bool running);

    TPrecTimer& timerScript_;
    std::uint8_t& stepIdle_;
    std::int32_t& delayCounter_;
    std::int32_t& repeatCounter_;
    std::int32_t& loopStartLine_;
    DataCommands& dataCommands_;
    LineSender& sender_;
    CyclicReadSwitch cyclicRead_;

    bool running_ = false;
    QString lineText_ = QStringLiteral("0");
    ScriptLines lines_;
    // Counts every stop that took effect, so that a pass can tell that one
    // came in while it waited, even when a start followed it.
    std::uint64_t stops_ = 0;
};
