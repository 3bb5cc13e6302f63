#include "app/bus/BusClient.h"
#include "app/bus/BusNames.h"
#include "app/bus/BusService.h"
#include "app/core/CommandLine.h"
#include "app/core/Engine.h"
#include "app/core/ExitStatus.h"
#include "app/core/PortListing.h"
#include "app/core/Session.h"
#include "app/core/Settings.h"
#include "app/headless/HeadlessHost.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "base/Failure.h"
#include "base/Guard.h"
#include "dist/Version.h"
#include "sources/monitor/SensorListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The list on standard output, a value that cannot be read on standard error;
// 1 when no sensor can be reached at all.
int listSensors()
{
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

// One instance a settings file: the text that refuses a second, or empty.
QString settingsInUse(SettingsStore& store)
{
    QString holder;
    if (store.lock(&holder))
        return {};
    return QStringLiteral("The settings file %1 is in use by another Tevrano (%2): give this one a settings file of "
                          "its own with --config.")
        .arg(QDir::toNativeSeparators(store.path()), holder);
}

// The instance's name on the session bus, from the settings file it runs with.
QString serviceNameFor(const QString& settingsPath)
{
    return bus::serviceNameOf(bus::instanceOf(settingsPath));
}

int runHeadless(int argc, char* argv[], const CommandLine& line)
{
    QCoreApplication application(argc, argv);
    SettingsStore store(SettingsStore::resolvePath(line.configFile));
    if (const QString refused = settingsInUse(store); !refused.isEmpty()) {
        std::fprintf(stderr, "tevrano: %s\n", qPrintable(refused));
        return ExitSettingsInUse;
    }
    Engine engine;
    engine.FormCreate();
    Session session(engine, store, line);
    HeadlessHost host(engine, session, line.verbose);
    BusService busService(engine, serviceNameFor(store.path()));
    if (busService.start(QDBusConnection::sessionBus()))
        host.log().write(LogLines::Level::Info,
                         QStringLiteral("on the session bus as %1").arg(busService.serviceName()));
    else
        host.log().write(LogLines::Level::Warning,
                         QStringLiteral("%1; the command line cannot reach this instance").arg(busService.error()));
    return host.run();
}

int runWindow(int argc, char* argv[], const CommandLine& line)
{
    const std::unique_ptr<TevranoApplication> application = TevranoApplication::create(argc, argv);
    // Lets the desktop match the window to its desktop entry and icon: the
    // entry is named after the application id, as the bus name is.
    QGuiApplication::setDesktopFileName(bus::ApplicationId);
    SettingsStore store(SettingsStore::resolvePath(line.configFile));
    if (const QString refused = settingsInUse(store); !refused.isEmpty()) {
        // Said where a user who started it from the menu sees it, too.
        std::fprintf(stderr, "tevrano: %s\n", qPrintable(refused));
        QMessageBox::critical(nullptr, QStringLiteral("tevrano"), refused);
        return ExitSettingsInUse;
    }
    Engine engine;
    TForm1 form(engine);
    Session session(engine, store, line);
    form.setSession(session);
    BusService busService(form.engine(), serviceNameFor(store.path()));
    if (!busService.start(QDBusConnection::sessionBus()))
        std::fprintf(stderr, "tevrano: warning: %s; the command line cannot reach this window\n",
                     qPrintable(busService.error()));
    form.show();
    // Once the window is up, so that what the start tells the user has a window to come with.
    QTimer::singleShot(0, &form, [&session] {
        runGuarded([&] {
            session.prepare();
            session.startUp(Session::StartUp::Window);
        });
    });
    return application->exec();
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
    return line->headless ? runHeadless(argc, argv, *line) : runWindow(argc, argv, *line);
}
