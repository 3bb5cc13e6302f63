#include "app/headless/HeadlessHost.h"

#include "app/core/Engine.h"
#include "app/core/Session.h"
#include "base/Interruption.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Written by the signal handler, read on the event loop: the handler itself
// may do nothing but write.
int signalPipe[2] = {-1, -1};

extern "C" void forwardSignal(int number)
{
    // A ping or a player call in progress gives up at once, so that the end
    // is not kept waiting by a name server or a player that does not answer.
    if (number == SIGINT || number == SIGTERM)
        interruption::request();
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The log that takes Qt's messages, if one does.
std::atomic<LogLines*> qtMessagesLog{nullptr};

const char* levelName(LogLines::Level level)
{
    switch (level) {
    case LogLines::Level::Error:
        return "error";
    case LogLines::Level::Warning:
        return "warning";
    case LogLines::Level::Info:
        return "info";
    case LogLines::Level::Debug:
        return "debug";
    }
    return "info";
}

}

bool isJournalStream(int fd, const QByteArray& journalStream)
{
    // "device:inode" in decimal, as systemd.exec(5) gives it.
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts.at(0).toULongLong(&deviceOk);
    const qulonglong inode = parts.at(1).toULongLong(&inodeOk);
    struct stat stream { };
    if (!deviceOk || !inodeOk || ::fstat(fd, &stream) != 0)
        return false;
    return qulonglong(stream.st_dev) == device && qulonglong(stream.st_ino) == inode;
}

LogLines::LogLines(std::FILE* out)
    : out_(out),
      thread_(QThread::currentThread()),
      colours_(::isatty(::fileno(out)) == 1 && qEnvironmentVariable("TERM") != QLatin1String("dumb")),
      journal_(isJournalStream(::fileno(out), qgetenv("JOURNAL_STREAM")))
{
    repeatSummary_.setSingleShot(true);
    repeatSummary_.setInterval(RepeatSummaryMs);
    QObject::connect(&repeatSummary_, &QTimer::timeout, [this] { writeRepeats(); });
}

LogLines::~LogLines()
{
    if (takesQtMessages_) {
        LogLines* self = this;
        qtMessagesLog.compare_exchange_strong(self, nullptr);
        qInstallMessageHandler(previousHandler_);
    }
    writeRepeats();
}

void LogLines::takeQtMessages()
{
    if (takesQtMessages_)
        return;
    takesQtMessages_ = true;
    qtMessagesLog = this;
    previousHandler_ = qInstallMessageHandler(&LogLines::qtMessage);
}

void LogLines::qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    Level level = Level::Info;
    switch (type) {
    case QtDebugMsg:
        level = Level::Debug;
        break;
    case QtInfoMsg:
        level = Level::Info;
        break;
    case QtWarningMsg:
        level = Level::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = Level::Error;
        break;
    }
    // A message that writing a line gave would come back here.
    thread_local bool inside = false;
    LogLines* log = qtMessagesLog;
    if (!log || inside) {
        std::fprintf(stderr, "tevrano: %s: %s\n", levelName(level), qPrintable(text));
        return;
    }
    inside = true;
    // Qt's own categories say which part of Qt spoke; the program's own
    // messages name their part in the text.
    const bool ownCategory = !context.category || std::strcmp(context.category, "default") == 0;
    const QString line = ownCategory ? text : QString::fromLatin1(context.category) + QStringLiteral(": ") + text;
    if (QThread::currentThread() == log->thread_)
        log->write(level, line);  // after the count of repeats, in order
    else
        log->writeLine(level, line);
    inside = false;
}

void LogLines::write(Level level, const QString& text)
{
    // The count of the repeats goes first, so that the log keeps the order.
    writeRepeats();
    writeLine(level, text);
}

void LogLines::writeRepeats()
{
    repeatSummary_.stop();
    if (repeats_ == 0)
        return;
    const int repeats = std::exchange(repeats_, 0);
    writeLine(Level::Error,
              repeats == 1 ? QStringLiteral("%1 (once more)").arg(lastReport_)
                           : QStringLiteral("%1 (%2 more times)").arg(lastReport_).arg(repeats));
}

void LogLines::writeLine(Level level, const QString& text)
{
    // One event, one line: a line break inside would read as two.
    QString line = text;
    line.replace(QLatin1Char('\n'), QStringLiteral(" | "));
    const QByteArray bytes = line.toUtf8();
    const QMutexLocker locked(&writing_);
    if (journal_) {
        static const int priority[] = {3, 4, 6, 7};
        std::fprintf(out_, "<%d>%s\n", priority[int(level)], bytes.constData());
    } else if (colours_) {
        static const char* colour[] = {"\033[31m", "\033[33m", "", "\033[2m"};
        std::fprintf(out_, "%stevrano: %s:\033[0m %s\n", colour[int(level)], levelName(level), bytes.constData());
    } else {
        std::fprintf(out_, "tevrano: %s: %s\n", levelName(level), bytes.constData());
    }
    std::fflush(out_);
}

void LogLines::message(const QString& text, const QString& detail)
{
    const bool error = text.startsWith(QLatin1String("Error")) || text.startsWith(QLatin1String("ScriptError"));
    write(error ? Level::Error : Level::Warning, detail.isEmpty() ? text : text + QStringLiteral(": ") + detail);
}

void LogLines::errorReport(const QString& text)
{
    const bool repeat =
        text == lastReport_ && sinceLastReport_.isValid() && sinceLastReport_.elapsed() < RepeatWindowMs;
    sinceLastReport_.start();
    if (repeat) {
        ++repeats_;
        if (!repeatSummary_.isActive())
            repeatSummary_.start();
        return;
    }
    write(Level::Error, text);
    lastReport_ = text;
}

HeadlessHost::HeadlessHost(Engine& engine, Session& session, LogLines& log, bool verbose, QObject* parent)
    : QObject(parent), engine_(engine), session_(session), log_(log)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        signals_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(signals_, &QSocketNotifier::activated, this, &HeadlessHost::onSignal);
        struct sigaction action { };
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int number : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(number, &action, nullptr);
    } else {
        log_.write(LogLines::Level::Warning,
                   QStringLiteral("cannot watch for signals: SIGINT and SIGTERM end at once"));
    }

    SerialLink& link = engine_.link();
    connect(&link, &SerialLink::deviceTextChanged, this,
            [this](const QString& text) { log_.write(LogLines::Level::Info, QStringLiteral("port: ") + text); });
    // A network port's boards: who connected, who was refused or dropped.
    connect(&link, &SerialLink::notice, this,
            [this](const QString& text) { log_.write(LogLines::Level::Info, QStringLiteral("port: ") + text); });
    connect(&engine_.script(), &ScriptRunner::runningChanged, this, [this](bool running) {
        log_.write(LogLines::Level::Info,
                   running ? QStringLiteral("script started") : QStringLiteral("script stopped"));
    });
    // Each load (at the start and on SIGHUP) tells the lines whose template
    // is in error, before a run reaches them, as the window's page marks them.
    connect(&engine_.script(), &ScriptRunner::scriptFileUsed, this, [this] {
        for (const ScriptLines::Problem& problem : engine_.script().lines().problems())
            log_.write(LogLines::Level::Warning, problem.text());
    });
    connect(&engine_, &Engine::pingUnavailable, this,
            [this](const QString& text) { log_.write(LogLines::Level::Warning, text); });
    connect(&engine_.namedCommands(), &NamedCommands::logLine, this,
            [this](const QString& text) { log_.write(LogLines::Level::Warning, text); });
    connect(&engine_.monitor(), &MonitorReader::onlineChanged, this, [this](bool online) {
        if (online)
            log_.write(LogLines::Level::Info, QStringLiteral("sensors: %1 read").arg(engine_.state().SensorCount));
    });
    if (verbose) {
        link.setDebugEnabled(true);
        connect(&link.log(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                log_.write(LogLines::Level::Debug, engine_.link().log().at(row));
        });
    }
}

HeadlessHost::~HeadlessHost()
{
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(number, SIG_DFL);
    for (int& end : signalPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

int HeadlessHost::run()
{
    QTimer::singleShot(0, this, [this] {
        session_.prepare();
        session_.startUp(Session::StartUp::Headless);
        emit started();
    });
    return QCoreApplication::exec();
}

void HeadlessHost::onSignal()
{
    unsigned char number = 0;
    if (::read(signalPipe[0], &number, 1) != 1)
        return;
    if (number == SIGHUP) {
        log_.write(LogLines::Level::Info, QStringLiteral("reloading the settings and the script"));
        session_.reload();
        return;
    }
    log_.write(LogLines::Level::Info, QStringLiteral("ending on %1").arg(QString::fromLatin1(sigabbrev_np(number))));
    stop();
}

void HeadlessHost::stop()
{
    engine_.script().BtnStopClick();
    engine_.link().BtnComCloseClick();
    QCoreApplication::exit(0);
}
