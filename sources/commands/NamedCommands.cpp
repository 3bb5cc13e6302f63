#include "sources/commands/NamedCommands.h"

#include "platform/charset/BoardCharset.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray Missing("?");

// The first line of what a run printed, without its line end and without
// the control characters that would break the board's line.
std::optional<QString> firstLineOf(const QByteArray& output, bool cut)
{
    if (output.isEmpty())
        return std::nullopt;
    const qsizetype end = output.indexOf('\n');
    QByteArray line = end < 0 ? output : output.left(end);
    QString text = QString::fromUtf8(line);
    // A cut may fall inside a character.
    if (cut && end < 0 && text.endsWith(QChar::ReplacementCharacter))
        text.chop(1);
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\t'))
            clean += QLatin1Char(' ');
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            clean += c;
    }
    return clean;
}

}

// One command: its interval, the run under way and how the last one went.
class NamedCommands::Scheduled : public QObject {
public:
    Scheduled(NamedCommands& owner, CommandSetting setting) : owner_(owner), setting_(std::move(setting))
    {
        interval_.setInterval(setting_.intervalSeconds * 1000);
        connect(&interval_, &QTimer::timeout, this, &Scheduled::run);
        // A coarse timer may fire up to 5 % early: the timeout is the user's.
        deadline_.setTimerType(Qt::PreciseTimer);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this,
                [this] { end(QStringLiteral("did not finish within %1 s").arg(setting_.timeoutSeconds)); });
        grace_.setSingleShot(true);
        connect(&grace_, &QTimer::timeout, this, [this] { signalRun(SIGKILL); });
    }

    ~Scheduled() override
    {
        // QProcess waits for its process when it is destroyed: ended at once,
        // so that it is not waited for long.
        if (process_) {
            signalRun(SIGKILL);
            process_->disconnect(this);
        }
    }

    const CommandSetting& setting() const { return setting_; }
    const Status& status() const { return status_; }

    // The first run comes from the event loop, like every later one.
    void start()
    {
        interval_.start();
        QTimer::singleShot(0, this, &Scheduled::run);
    }

    // Ends a run that is under way, without waiting for it: its process
    // lives on, parentless of this, until it has gone.
    void retire()
    {
        interval_.stop();
        deadline_.stop();
        if (!process_)
            return;
        signalRun(SIGKILL);
        process_->disconnect(this);
        process_->setParent(&owner_);
        connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
        connect(process_, &QProcess::errorOccurred, process_, [process = process_](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                process->deleteLater();
        });
        process_ = nullptr;
    }

private:
    void run()
    {
        // A run still under way when the interval comes round again goes on.
        if (process_)
            return;
        output_.clear();
        errors_.clear();
        endedBecause_.clear();
        cut_ = false;

        process_ = new QProcess(this);
        process_->setProgram(setting_.arguments.first());
        process_->setArguments(setting_.arguments.mid(1));
        process_->setStandardInputFile(QProcess::nullDevice());
        // A group of its own, so that ending it ends what it started too
        // (the sleep under an "sh -c").
        process_->setChildProcessModifier([] { ::setpgid(0, 0); });
        connect(process_, &QProcess::readyReadStandardOutput, this, &Scheduled::takeOutput);
        connect(process_, &QProcess::readyReadStandardError, this, &Scheduled::takeErrors);
        connect(process_, &QProcess::finished, this, &Scheduled::finished);
        connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // No "finished" follows a program that did not start.
            if (error == QProcess::FailedToStart)
                conclude(std::nullopt, QStringLiteral("cannot start: %1").arg(process_->errorString()));
        });
        status_.running = true;
        deadline_.start(setting_.timeoutSeconds * 1000);
        process_->start(QIODevice::ReadOnly);
        emit owner_.statusChanged(setting_.name);
    }

    void takeOutput()
    {
        const QByteArray data = process_->readAllStandardOutput();
        const qsizetype room = MaxOutputBytes - output_.size();
        if (cut_ || !endedBecause_.isEmpty())
            return;
        output_.append(data.left(room));
        if (data.size() > room) {
            cut_ = true;
            end(QStringLiteral("printed more than %1 bytes").arg(MaxOutputBytes));
        }
    }

    void takeErrors()
    {
        // Only the start of it, for the log line.
        const QByteArray data = process_->readAllStandardError();
        errors_.append(data.left(qMax<qsizetype>(0, 200 - errors_.size())));
    }

    void end(const QString& why)
    {
        if (!process_ || !endedBecause_.isEmpty())
            return;
        endedBecause_ = why;
        deadline_.stop();
        signalRun(SIGTERM);
        grace_.start(EndGraceMs);
    }

    void signalRun(int signal)
    {
        const qint64 pid = process_ ? process_->processId() : 0;
        if (pid <= 0)
            return;
        // The group, or the process alone when it has not made its group yet.
        if (::kill(-pid_t(pid), signal) != 0)
            ::kill(pid_t(pid), signal);
    }

    void finished(int exitCode, QProcess::ExitStatus exitStatus)
    {
        takeOutput();
        takeErrors();
        if (!endedBecause_.isEmpty()) {
            // What it printed before the cut counts.
            const std::optional<QString> value = firstLineOf(output_, true);
            conclude(value,
                     endedBecause_ +
                         (value ? QStringLiteral(": ended, its value is its first line")
                                : QStringLiteral(": ended, no value")));
            return;
        }
        if (exitStatus == QProcess::CrashExit) {
            conclude(std::nullopt, withErrors(QStringLiteral("ended by signal %1").arg(exitCode)));
            return;
        }
        if (exitCode != 0) {
            conclude(std::nullopt, withErrors(QStringLiteral("exit status %1").arg(exitCode)));
            return;
        }
        const std::optional<QString> value = firstLineOf(output_, false);
        conclude(value, value ? QString() : QStringLiteral("printed nothing"));
    }

    // What the command said on its error output, its first line.
    QString withErrors(const QString& outcome) const
    {
        const QString said = firstLineOf(errors_, errors_.size() >= 200).value_or(QString()).trimmed();
        return said.isEmpty() ? outcome : outcome + QStringLiteral(": ") + said;
    }

    void conclude(const std::optional<QString>& value, const QString& outcome)
    {
        deadline_.stop();
        grace_.stop();
        if (process_) {
            process_->disconnect(this);
            process_->deleteLater();
            process_ = nullptr;
        }
        status_.value = value;
        status_.running = false;
        ++status_.runs;
        // Told once, when it first happens, not again on every interval.
        if (outcome != status_.outcome && !outcome.isEmpty())
            owner_.reportOutcome(setting_.name, outcome);
        status_.outcome = outcome;
        emit owner_.statusChanged(setting_.name);
    }

    NamedCommands& owner_;
    CommandSetting setting_;
    QTimer interval_;
    QTimer deadline_;
    QTimer grace_;
    QProcess* process_ = nullptr;
    QByteArray output_;
    QByteArray errors_;
    QString endedBecause_;
    bool cut_ = false;
    Status status_;
};

NamedCommands::NamedCommands(QObject* parent) : QObject(parent)
{
}

NamedCommands::~NamedCommands() = default;

void NamedCommands::setCommands(const QList<CommandSetting>& commands)
{
    bool changed = false;
    for (auto it = commands_.begin(); it != commands_.end();) {
        const auto kept = std::find_if(commands.begin(), commands.end(),
                                       [&](const CommandSetting& command) { return command == it->second->setting(); });
        if (kept != commands.end()) {
            ++it;
            continue;
        }
        it->second->retire();
        it = commands_.erase(it);
        changed = true;
    }
    for (const CommandSetting& command : commands) {
        if (commands_.contains(command.name) || command.arguments.isEmpty())
            continue;
        auto scheduled = std::make_unique<Scheduled>(*this, command);
        Scheduled& started = *scheduled;
        commands_.emplace(command.name, std::move(scheduled));
        changed = true;
        started.start();
    }
    if (changed)
        emit commandsChanged();
}

QList<CommandSetting> NamedCommands::commands() const
{
    QList<CommandSetting> list;
    for (const auto& [name, scheduled] : commands_)
        list << scheduled->setting();
    return list;
}

QByteArray NamedCommands::value(QStringView name) const
{
    const auto it = commands_.find(name);
    if (it == commands_.end() || !it->second->status().value)
        return Missing;
    return boardText(*it->second->status().value);
}

std::optional<NamedCommands::Status> NamedCommands::status(QStringView name) const
{
    const auto it = commands_.find(name);
    if (it == commands_.end())
        return std::nullopt;
    return it->second->status();
}

void NamedCommands::reportOutcome(const QString& name, const QString& line)
{
    emit logLine(QStringLiteral("the command \"%1\": %2").arg(name, line));
}
