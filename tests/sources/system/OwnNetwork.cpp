/*
 * Gives a test a private network by running the test executable a second time inside fresh Linux
 * namespaces. In the parent, runScenario() starts the child with the scenario's name in the
 * environment and parses what it prints; in the child, runChildIfAsked() enters the namespaces,
 * calls the scenario and prints its report. The rest are tools for scenarios: they switch the
 * loopback, replace system files, set sysctls, read kernel counters and play a mute name server.
 * Those that change settings would act on the machine itself if called in the parent.
 */
#include "tests/sources/system/OwnNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace ownnetwork {

namespace {

constexpr const char* ScenarioVariable = "TEVRANO_OWN_NETWORK_SCENARIO";
constexpr int ChildWaitMs = 90'000;

// One "key=value" line for each entry. A value with a line break would be cut at the break when
// runScenario() splits the output.
void printReport(const Report& report)
{
    for (auto it = report.begin(); it != report.end(); ++it)
        std::printf("%s=%s\n", it.key().constData(), it.value().constData());
    std::fflush(stdout);
}

// The replacement files must outlive the scenario: the bind mounts hold them.
std::vector<std::unique_ptr<QTemporaryFile>>& replacements()
{
    static std::vector<std::unique_ptr<QTemporaryFile>> files;
    return files;
}

}

int runChildIfAsked(int argc, char** argv, const QMap<QByteArray, Scenario>& scenarios)
{
    const char* name = std::getenv(ScenarioVariable);
    if (!name)
        return -1;
    Report report;
    // Before any thread or socket exists, so that everything after is inside.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) {
        // The exit code stays 0 here: runScenario() turns any other code into a "failure" and
        // would not read the reason for skipping.
        report["skip"] = QByteArray("cannot make a network namespace: ") + std::strerror(errno);
        printReport(report);
        return 0;
    }
    // A new mount namespace starts as a copy whose mounts may still be shared with the old one.
    // Without this step, the bind mounts of replaceFile() could spread to the whole machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report["skip"] = QByteArray("cannot make the mounts private: ") + std::strerror(errno);
        printReport(report);
        return 0;
    }
    QCoreApplication application(argc, argv);
    const auto scenario = scenarios.find(name);
    if (scenario == scenarios.end()) {
        report["failure"] = QByteArray("no scenario ") + name;
    } else {
        scenario.value()(report);
    }
    printReport(report);
    // Destroying the QTemporaryFile objects removes the files from disk, so this waits until the
    // scenario is over.
    replacements().clear();
    return 0;
}

Report runScenario(const QByteArray& name)
{
    Report report;
    // Asked before a child is started, since unshare() with these flags needs privileges.
    if (::geteuid() != 0) {
        report["skip"] = "making a network namespace needs root";
        return report;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ScenarioVariable), QString::fromLatin1(name));
    child.setProcessEnvironment(environment);
    // Warnings of the child go to the test's own error output, so only its standard output is
    // parsed as a report.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(ChildWaitMs)) {
        child.kill();
        child.waitForFinished();
        report["failure"] = "the child in the namespace did not finish";
        return report;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        report["failure"] = "the child in the namespace crashed or failed";
        return report;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        // Splits at the first "=", so a value may hold further ones. Lines without "=" or with
        // nothing before it, such as the empty one after the last line break, are passed over.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            report[line.left(equals)] = line.mid(equals + 1);
    }
    return report;
}

bool setLoopbackUp(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the flags first and changes only IFF_UP, so the interface keeps its others.
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up)
            request.ifr_flags |= IFF_UP;
        else
            request.ifr_flags &= ~IFF_UP;
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return done;
}

bool replaceFile(const char* path, const QByteArray& content)
{
    auto file = std::make_unique<QTemporaryFile>();
    // The flush is needed because readers open the file by its path and would miss what is still
    // in Qt's buffer.
    if (!file->open() || file->write(content) != content.size() || !file->flush())
        return false;
    if (::mount(file->fileName().toLocal8Bit().constData(), path, nullptr, MS_BIND, nullptr) != 0)
        return false;
    // Kept only once mounted; on the failures above, the file is removed as the pointer goes out
    // of scope.
    replacements().push_back(std::move(file));
    return true;
}

bool writeSysctl(const char* path, const QByteArray& value)
{
    QFile out(QString::fromLatin1(path));
    if (!out.open(QIODevice::WriteOnly) || out.write(value + '\n') != value.size() + 1 || !out.flush())
        return false;
    out.close();
    QFile back(QString::fromLatin1(path));
    // Whitespace inside a value (ping_group_range's tab) compares as one space.
    return back.open(QIODevice::ReadOnly) && back.readAll().simplified() == value.simplified();
}

qint64 icmpEchoRequestsSent()
{
    // /proc/self/net is this namespace's view.
    QFile snmp(QStringLiteral("/proc/self/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    // Files in /proc have no size: read them whole, not up to atEnd().
    QList<QByteArray> names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) != "Icmp:")
            continue;
        // The file has two "Icmp:" lines, names first and numbers second. Both begin with that
        // label, so a name's index in the first is its number's index in the second.
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype column = names.indexOf("OutEchos");
        return column > 0 ? fields.value(column).toLongLong() : -1;
    }
    return -1;
}

namespace {

template <typename F>
void forEachInterface(F&& visit)
{
    QFile dev(QStringLiteral("/proc/self/net/dev"));
    if (!dev.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : dev.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // receive: bytes packets errs drop fifo frame compressed multicast; then transmit
        const QList<QByteArray> counts = line.mid(colon + 1).simplified().split(' ');
        // Eight receive counts take the indexes 0 to 7 and transmitted bytes 8, so transmitted
        // packets are at 9. The two heading lines hold no colon and were skipped.
        visit(line.left(colon).trimmed(), counts.value(9).toLongLong());
    }
}

}

qint64 packetsSent()
{
    qint64 total = 0;
    forEachInterface([&](const QByteArray&, qint64 sent) { total += sent; });
    return total;
}

QStringList interfaces()
{
    QStringList names;
    forEachInterface([&](const QByteArray& name, qint64) { names << QString::fromLatin1(name); });
    return names;
}

SilentNameServer::SilentNameServer()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(0x7F000035);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return;
    listening_ = true;
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd readable{fd_, POLLIN, 0};
            char query[1500];
            // The 50 ms limit lets the loop look at stop_ again, so the destructor need not wait
            // for a query.
            if (::poll(&readable, 1, 50) > 0 && ::recv(fd_, query, sizeof query, 0) > 0)
                ++queries_;
        }
    });
}

SilentNameServer::~SilentNameServer()
{
    stop_ = true;
    // Joined before the socket is closed, because the thread still polls the descriptor until it
    // ends.
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

bool usesSilentNameServer()
{
    // Every other source of names as it was; host names from the files, then the server.
    QFile nsswitch(QStringLiteral("/etc/nsswitch.conf"));
    QByteArray switches;
    if (nsswitch.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : nsswitch.readAll().split('\n'))
            if (!line.startsWith("hosts:") && !line.isEmpty())
                switches += line + '\n';
    }
    switches += "hosts: files dns\n";
    // The lookup order is replaced last, after its old content was read above. If one step fails,
    // the earlier replacements stay in force.
    return replaceFile("/etc/resolv.conf", "nameserver 127.0.0.53\n") &&
        replaceFile("/etc/hosts", "127.0.0.1 localhost\n") && replaceFile("/etc/nsswitch.conf", switches);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}
