#pragma once

// The headless program as a service runs it, watched from outside: started
// with a settings file of its own and no display, its log read, its CPU time,
// wake-ups, memory and descriptors taken from /proc.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

// What /proc says about a process at one moment.
struct ProcessSample {
    double cpuSeconds = 0;             // user and system time of all its threads (/proc/<pid>/stat, in clock ticks)
    double runSeconds = 0;             // time on a CPU of all its threads, to the nanosecond (schedstat)
    long long contextSwitches = 0;     // voluntary and involuntary, of all its threads: its wake-ups
    long long mainThreadSwitches = 0;  // voluntary ones of the main thread (/proc/<pid>/status)
    long long rssKb = 0;
    int descriptors = 0;
};

inline long long statusField(const QString& path, const char* field)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

inline ProcessSample sample(qint64 pid)
{
    ProcessSample s;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QFile stat(proc + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        // After the command's closing bracket: state is field 3, utime 14, stime 15.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            s.cpuSeconds =
                double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    for (const QString& task : QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = proc + QStringLiteral("/task/") + task + QStringLiteral("/status");
        s.contextSwitches +=
            statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
        QFile schedstat(proc + QStringLiteral("/task/") + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            s.runSeconds += double(schedstat.readAll().split(' ').first().toLongLong()) / 1e9;
    }
    s.mainThreadSwitches = statusField(proc + QStringLiteral("/status"), "voluntary_ctxt_switches");
    s.rssKb = statusField(proc + QStringLiteral("/status"), "VmRSS");
    s.descriptors = int(
        QDir(proc + QStringLiteral("/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return s;
}

class HeadlessProgram {
public:
    HeadlessProgram()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir_.filePath(QStringLiteral("tevrano.conf")));
        // No port name may reach a real device.
        for (int n = 1; n <= 20; ++n)
            environment.insert(QStringLiteral("TEVRANO_COM%1").arg(n),
                               QStringLiteral("/nonexistent/tevrano-bench-COM%1").arg(n));
        process_.setProcessEnvironment(environment);
        process_.setProgram(QStringLiteral(TEVRANO_BINARY));
    }
    ~HeadlessProgram() { stop(); }

    // Before start(): a variable of the program's environment (the session
    // bus's address, which it has none of otherwise).
    void setEnvironment(const QString& name, const QString& value)
    {
        QProcessEnvironment environment = process_.processEnvironment();
        environment.insert(name, value);
        process_.setProcessEnvironment(environment);
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    bool start(const QStringList& arguments)
    {
        process_.setArguments(QStringList{QStringLiteral("--headless")} + arguments);
        process_.start();
        return process_.waitForStarted(5000);
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }

    // Waits until a new log line matches; the log read so far is kept.
    bool waitForLog(const QString& pattern, int waitMs = 5000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const qsizetype at = unread_;
            const QString fresh = log_.mid(at);
            if (const QRegularExpressionMatch match = expression.match(fresh); match.hasMatch()) {
                unread_ = at + match.capturedEnd();
                return true;
            }
            if (clock.elapsed() >= waitMs)
                return false;
            process_.waitForReadyRead(20);
            log_ += QString::fromUtf8(process_.readAllStandardError());
        }
    }
    QString log() const { return log_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString log_;
    qsizetype unread_ = 0;
};

// Milliseconds until a line starting with `answerStart` arrives on the
// board's side, sending the request every few milliseconds meanwhile; -1
// when none came in time.
inline double msUntilAnswered(int masterFd, const QByteArray& request, const QByteArray& answerStart, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray received;
    qint64 lastSent = -1000;
    while (clock.elapsed() < waitMs) {
        if (clock.elapsed() - lastSent >= 5) {
            [[maybe_unused]] const ssize_t written = ::write(masterFd, request.constData(), size_t(request.size()));
            lastSent = clock.elapsed();
        }
        pollfd fd{masterFd, POLLIN, 0};
        if (::poll(&fd, 1, 2) > 0 && (fd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, n);
                const qsizetype at = received.indexOf(answerStart);
                if (at >= 0 && received.indexOf('\r', at) > at)
                    return double(clock.nsecsElapsed()) / 1e6;
            }
        } else if (fd.revents & (POLLHUP | POLLERR)) {
            ::usleep(1000);  // nobody has the line open yet
        }
    }
    return -1;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The value at the given fraction (0.99: the 99th percentile) of the sorted values.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One request from the board's side and its answer line: the microseconds
// from the write to the answer's carriage return, or -1 when none came in
// time. `answer` gets the line without its carriage return.
inline double roundTripUs(int masterFd, const QByteArray& request, QByteArray& answer, int waitMs = 5000)
{
    char buffer[4096];
    // What came before belongs to no request of ours.
    while (::read(masterFd, buffer, sizeof buffer) > 0) {
    }
    QElapsedTimer clock;
    clock.start();
    if (::write(masterFd, request.constData(), size_t(request.size())) != request.size())
        return -1;
    QByteArray received;
    while (clock.elapsed() < waitMs) {
        pollfd fd{masterFd, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0 || !(fd.revents & POLLIN))
            continue;
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        received.append(buffer, n);
        if (const qsizetype end = received.indexOf('\r'); end >= 0) {
            const double elapsed = double(clock.nsecsElapsed()) / 1e3;
            answer = received.left(end);
            return elapsed;
        }
    }
    return -1;
}

}
