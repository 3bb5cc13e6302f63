#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// Runs parts of a test inside a network namespace of the test's own: the test
// executable starts itself again with a scenario name in the environment; that
// child enters new network, mount and host-name namespaces before anything else
// runs, acts out the scenario and reports "key=value" lines on its output.
namespace ownnetwork {

using Report = QMap<QByteArray, QByteArray>;
using Scenario = std::function<void(Report&)>;

// In the test executable's main(): when started as a child, runs the scenario
// of that name and gives the exit code; otherwise gives -1.
int runChildIfAsked(int argc, char** argv, const QMap<QByteArray, Scenario>& scenarios);

// In a test: runs the scenario in a child and gives its report. A report with a
// "skip" key says why the namespace could not be made; one with "failure" says
// the child did not finish.
Report runScenario(const QByteArray& name);

// Inside the namespace.
bool setLoopbackUp(bool up);
// Replaces a file for this mount namespace only.
bool replaceFile(const char* path, const QByteArray& content);
// Writes a value under /proc/sys with an open of its own (a kernel with strict
// sysctl writes ignores a second write through one open file) and reads it
// back: true only when the kernel holds the value.
bool writeSysctl(const char* path, const QByteArray& value);
// ICMP echo requests sent, and packets sent by every interface, so far.
qint64 icmpEchoRequestsSent();
qint64 packetsSent();
QStringList interfaces();

// A name server on the namespace's loopback (127.0.0.53, port 53, UDP) that
// reads every query and answers none; usesSilentNameServer() points the
// system's name lookups at it, after the files (/etc/hosts holds localhost only).
class SilentNameServer {
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool listening() const { return listening_; }
    int queries() const { return queries_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};
bool usesSilentNameServer();

// The threads of this process now.
int threadCount();

}

// Skips the test when the namespace cannot be made; fails when the child broke.
#define OWN_NETWORK_SCENARIO(report, name)                                                                             \
    const ownnetwork::Report report = ownnetwork::runScenario(name);                                                   \
    if (report.contains("skip"))                                                                                       \
        QSKIP(report.value("skip").constData());                                                                       \
    if (report.contains("failure"))                                                                                    \
    QFAIL(report.value("failure").constData())
