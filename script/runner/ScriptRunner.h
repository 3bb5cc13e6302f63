#pragma once

#include "script/DataCommandResult.h"
#include "script/runner/ScriptHost.h"

#include <QByteArray>
#include <QCheckBox>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QFileDialog;
class ScriptPage;
class TPrecTimer;

// Runs the script of the "uC-Script" page on the ticks of the script timer and
// gives the page's buttons their behaviour: start, stop, load and save.
//
// The page's controls are the state: LED_Script lit means the script runs,
// Ed_Line holds the pointer. The counters and StepIdle are the shared state's.
class ScriptRunner : public QObject, private ScriptHost {
    Q_OBJECT
public:
    using SendLineHook = std::function<void(const QByteArray& line)>;
    using DataCommandsHook = std::function<DataCommandResult(const QByteArray& line)>;
    // Shows a prepared file dialog and gives the chosen path, nothing when
    // the user cancels.
    using FileDialogRunner = std::function<std::optional<QString>(QFileDialog& dialog)>;

    static constexpr int StoppedInterval = 100;  // ms

    // Connects the page's buttons and the timer's tick, each guarded.
    // appDir is the program's folder with one trailing "/".
    ScriptRunner(ScriptPage& page, TPrecTimer& timerScript, std::uint8_t& stepIdle, std::int32_t& delayCounter,
                 std::int32_t& repeatCounter, std::int32_t& loopStartLine, const QString& appDir,
                 QObject* parent = nullptr);
    ~ScriptRunner() override;

    void Timer_ScriptTimer();
    void ScriptStep();
    void BtnStartClick();
    void BtnStopClick();
    void BtnLoadClick();
    void BtnSaveClick();

    bool running() const;

    // Where the lines that are no command go (the link's SendLine).
    void setSendLine(SendLineHook sendLine) { sendLine_ = std::move(sendLine); }
    // The data commands; until set, no line is one of them.
    void setDataCommands(DataCommandsHook dataCommands) { dataCommands_ = std::move(dataCommands); }
    // The "cyclic read" switch: the script does not start while it is checked
    // and keeps it disabled while it runs. nullptr: there is none.
    void setCyclicRead(QCheckBox* testRead) { testRead_ = testRead; }

    // The dialogs' first folder, for a window that learns its folder only
    // after it made the runner.
    void setAppDir(const QString& appDir) { appDir_ = appDir; }

    QFileDialog& OpenDialog() { return *openDialog_; }
    QFileDialog& SaveDialog() { return *saveDialog_; }
    // The real dialog's exec() unless replaced (tests choose a path headless).
    void setFileDialogRunner(FileDialogRunner runner) { dialogRunner_ = std::move(runner); }

private:
    // ScriptHost over the page's controls.
    qsizetype lineCount() override;
    QByteArray line(qsizetype index) override;
    QString lineText() const override;
    void setLineText(const QString& text) override;
    std::int32_t& DelayCounter() override { return delayCounter_; }
    std::int32_t& RepeatCounter() override { return repeatCounter_; }
    std::int32_t& LoopStartLine() override { return loopStartLine_; }
    std::uint8_t& StepIdle() override { return stepIdle_; }
    void setInterval(int milliseconds) override;
    DataCommandResult RunDataCommand(const QByteArray& line) override;
    void SendLine(const QByteArray& line) override;
    void showScriptError(const QString& message) override;
    void stopScript() override { BtnStopClick(); }
    bool isRunning() const override { return running(); }
    std::uint64_t stopCount() const override { return stops_; }

    const QList<QByteArray>& lines();
    std::optional<QString> runDialog(QFileDialog& dialog, QString& lastFile);

    ScriptPage& page_;
    TPrecTimer& timerScript_;
    std::uint8_t& stepIdle_;
    std::int32_t& delayCounter_;
    std::int32_t& repeatCounter_;
    std::int32_t& loopStartLine_;
    QString appDir_;

    SendLineHook sendLine_;
    DataCommandsHook dataCommands_;
    QPointer<QCheckBox> testRead_;
    FileDialogRunner dialogRunner_;

    QFileDialog* openDialog_;
    QFileDialog* saveDialog_;
    QString lastOpenFile_;
    QString lastSaveFile_;

    // The editor's lines, split again only after its text changed.
    QList<QByteArray> lines_;
    bool linesStale_ = true;
    std::uint64_t stops_ = 0;
};
