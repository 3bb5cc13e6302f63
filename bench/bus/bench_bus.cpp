// A SetValue call's round trip on a session bus: the engine's service on a
// private dbus-daemon, answered on the program's thread as it is at run time,
// and a caller on a thread and a connection of its own that makes one
// blocking call after another, as a script's client does. Reports the median
// and the 99th percentile against the target of 200 us, and beside it two
// anchors from the same caller in the same run: the bus daemon's own round
// trip (Peer.Ping) and a property read of the same object, which crosses the
// same hops and Qt's dispatch to the program's thread but none of its code.

#include "app/bus/BusNames.h"
#include "app/bus/BusService.h"
#include "app/core/Engine.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QCoreApplication>
#include <QDBusMessage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    std::vector<double> us;
    double median() const { return us[us.size() / 2]; }
    double p99() const { return us[us.size() * 99 / 100]; }
};

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    PtyPair::pointAllPortsNowhere();
    PrivateSessionBus bus;
    if (!bus.isValid()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(bus.error()));
        return 1;
    }
    QDBusConnection serviceBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench-service"));
    Engine engine(serviceBus);
    engine.FormCreate();
    BusService service(engine, bus::ApplicationId);
    if (!service.start(serviceBus)) {
        std::fprintf(stderr, "%s\n", qPrintable(service.error()));
        return 1;
    }

    const int calls = 20000;
    Figures setValue;
    Figures ping;
    Figures property;
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread caller([&] {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench-caller"));
        for (int i = -500; i < calls && ok; ++i) {  // the first 500: warm-up
            QDBusMessage call = QDBusMessage::createMethodCall(bus::ApplicationId, bus::ObjectPath, bus::Interface,
                                                               QStringLiteral("SetValue"));
            call << QStringLiteral("outside") << QStringLiteral("%1.5 \u00b0C").arg(i % 40);
            auto start = Clock::now();
            ok = connection.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
            if (i >= 0)
                setValue.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

            QDBusMessage anchor = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
            start = Clock::now();
            ok = ok && connection.call(anchor, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
            if (i >= 0)
                ping.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

            QDBusMessage get = QDBusMessage::createMethodCall(bus::ApplicationId, bus::ObjectPath,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << bus::Interface << QStringLiteral("ScriptRunning");
            start = Clock::now();
            ok = ok && connection.call(get, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
            if (i >= 0)
                property.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    caller.join();
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-caller"));
    if (!ok) {
        std::fprintf(stderr, "a call failed\n");
        return 1;
    }
    if (engine.pushedValues().value(u"outside").isEmpty())
        return 1;

    std::sort(setValue.us.begin(), setValue.us.end());
    std::sort(ping.us.begin(), ping.us.end());
    std::sort(property.us.begin(), property.us.end());
    std::printf("SetValue round trip on a private session bus (%d calls): median %.1f us, p99 %.1f us (target: "
                "median under 200 us): %s\n",
                calls, setValue.median(), setValue.p99(), setValue.median() < 200 ? "met" : "NOT met");
    std::printf("anchors, the same caller: the daemon's own Ping median %.1f us (p99 %.1f us), a property of the "
                "same object median %.1f us (p99 %.1f us)\n",
                ping.median(), ping.p99(), property.median(), property.p99());
    return 0;
}
