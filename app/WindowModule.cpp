#include "app/WindowModule.h"

#include "app/Instance.h"
#include "app/NetworkLoader.h"
#include "app/bus/BusNames.h"
#include "app/bus/BusService.h"
#include "app/core/Engine.h"
#include "app/core/ExitStatus.h"
#include "app/core/Session.h"
#include "app/core/Settings.h"
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "base/Guard.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

int runWindow(int argc, char* argv[], const CommandLine& line)
{
    const std::unique_ptr<TevranoApplication> application = TevranoApplication::create(argc, argv);
    // This module's link takes a network port's sockets from their module too.
    useNetworkModule();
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

// The module's only exported symbol (it is built with hidden visibility, and
// the libraries it links keep theirs to themselves).
extern "C" Q_DECL_EXPORT int tevranoRunWindow(int argc, char** argv, const CommandLine* line)
{
    static_assert(std::is_same_v<decltype(tevranoRunWindow), RunWindowEntry>);
    return runWindow(argc, argv, *line);
}
