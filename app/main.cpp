#include "app/Instance.h"
#include "app/NetworkLoader.h"
#include "app/WindowLoader.h"
#include "app/bus/BusClient.h"
#include "app/bus/BusService.h"
#include "app/core/CommandLine.h"
#include "app/core/Engine.h"
#include "app/core/ExitStatus.h"
#include "app/core/PortListing.h"
#include "app/core/Session.h"
#include "app/core/Settings.h"
#include "app/headless/HeadlessHost.h"
#include "base/Failure.h"
#include "dist/Version.h"
#include "link/NetworkAddress.h"
#include "platform/serial/PortHolders.h"
#include "platform/serial/PortNames.h"
#include "sources/monitor/SensorListing.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// What the sensor families tell through Qt's logging (no NVIDIA library, an
// lm-sensors file that does not parse), in the form of the listing's other
// messages.
void toStandardError(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::fprintf(stderr, "tevrano: %s\n", text.toUtf8().constData());
}

// The list on standard output, a value that cannot be read on standard error;
// 1 when no sensor can be reached at all.
int listSensors()
{
    qInstallMessageHandler(toStandardError);
    try {
        const SensorListing listing = SensorListing::ofAllSensors();
        std::fputs(listing.text.toUtf8().constData(), stdout);
        for (const QString& problem : listing.problems)
            std::fprintf(stderr, "tevrano: %s\n", problem.toUtf8().constData());
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "tevrano: %s\n", failure.text().toUtf8().constData());
        return 1;
    }
}

// The headless program's one connection to the session bus, opened after
// the port. By a name of its own: QtDBus holds back what comes in on the
// default session connection until the event loop's next turn, and a player
// request that opens the bus itself would hear none of the player's
// announcements meanwhile.
QDBusConnection headlessSessionBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tevrano"));
}

// The device of the port this start opens, empty for none or a network port.
QString deviceToOpen(const CommandLine& line, const Settings& settings)
{
    const QString port = line.port.isEmpty() ? settings.port : line.port;
    return port.isEmpty() || NetworkAddress::isNetworkName(port) ? QString() : deviceForPortName(port);
}

int runHeadless(int argc, char* argv[], const CommandLine& line)
{
    // The settings first of all, for the port: the look for other programs
    // that hold it is most of the time to its open, and runs on threads of
    // its own while the rest of the program is made.
    SettingsStore store(SettingsStore::resolvePath(line.configFile));
    Settings settings = store.load();
    if (const QString device = deviceToOpen(line, settings); !device.isEmpty())
        scanPortUsersAhead(device);
    QCoreApplication application(argc, argv);
    // A network port's sockets come from their module, loaded when one opens.
    useNetworkModule();
    // Every line in one form, what the platform layers tell through Qt too.
    LogLines log;
    log.takeQtMessages();
    if (const QString refused = settingsInUse(store); !refused.isEmpty()) {
        std::fprintf(stderr, "tevrano: %s\n", qPrintable(refused));
        return ExitSettingsInUse;
    }
    // The session bus waits until the port is open and the requests that
    // waited on it are answered: the board's first answer needs nothing of
    // it, and a player request that comes first opens it itself.
    Engine engine(headlessSessionBus);
    engine.FormCreate();
    Session session(engine, store, line);
    session.useSettingsRead(std::move(settings));
    HeadlessHost host(engine, session, log, line.verbose);
    BusService busService(engine, serviceNameFor(store.path()));
    QObject::connect(&host, &HeadlessHost::started, &busService, [&] {
        engine.followPlayersSoon();
        QTimer::singleShot(0, &busService, [&] {
            if (busService.start(headlessSessionBus()))
                log.write(LogLines::Level::Info,
                          QStringLiteral("on the session bus as %1").arg(busService.serviceName()));
            else
                log.write(LogLines::Level::Warning,
                          QStringLiteral("%1; the command line cannot reach this instance").arg(busService.error()));
        });
    });
    return host.run();
}

}

int main(int argc, char* argv[])
{
    // A write past a file-size limit fails with its error (a script save then
    // says so) instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("tevrano"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TEVRANO_VERSION));

    // Read before any window or port is opened: --help, --version,
    // --list-ports and --list-sensors need no display, and a bad value ends
    // the run at once.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    const std::optional<CommandLine> line = CommandLine::parse(arguments, &error);
    if (!line) {
        std::fprintf(stderr, "tevrano: %s\n", qPrintable(error));
        return ExitBadCommandLine;
    }
    if (line->help) {
        std::fputs(qPrintable(CommandLine::helpText()), stdout);
        return ExitSuccess;
    }
    if (line->version) {
        std::fputs(qPrintable(CommandLine::versionText()), stdout);
        return ExitSuccess;
    }
    if (line->listPorts) {
        std::fputs(qPrintable(portListing(listSerialDevices())), stdout);
        return ExitSuccess;
    }
    if (line->listSensors)
        return listSensors();
    if (line->request != CommandLine::Request::None) {
        QCoreApplication application(argc, argv);
        BusClient client(QDBusConnection::sessionBus(), serviceNameFor(SettingsStore::resolvePath(line->configFile)));
        const int status = client.run(*line, stdout, stderr);
        // Its work done and told: it ends here. Torn down, the program's
        // statics would go while QtDBus's thread still handles the bus's
        // announcements (every connection hears of every other one), and
        // that thread warns of the types already gone.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    if (line->headless)
        return runHeadless(argc, argv, *line);
    // The window runs in its module, which links the engine's libraries
    // again: their static state (the notices' sinks, the board's character
    // set, ...) exists twice. The program has used none of its own copy up
    // to here, and uses none after, so the module's is the only one that
    // counts.
    return runWindowModule(argc, argv, *line);
}
