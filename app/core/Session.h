#pragma once

#include "app/core/CommandLine.h"
#include "app/core/Settings.h"

#include <QObject>

#include <optional>

class Engine;

// The program's set-up around one engine: what the settings and the command
// line ask for at start, what the user does that is remembered (the port last
// opened, its rate, the script file last loaded or saved), and the choices of
// the "Options" page. Both hosts drive the engine through one.
class Session : public QObject {
    Q_OBJECT
public:
    Session(Engine& engine, SettingsStore& store, CommandLine commandLine, QObject* parent = nullptr);

    const Settings& settings() const { return settings_; }
    const CommandLine& commandLine() const { return commandLine_; }

    // Reads the settings and gives the engine its choices: the port and rate
    // to open, the script (the remembered one instead of the example), the
    // link's options. Problems are told to the user.
    void prepare();
    // Settings the host read from the store already (the headless start reads
    // them first of all, to know its port): the next prepare() takes them
    // instead of reading the file again.
    void useSettingsRead(Settings read);
    // What the start asks to do: open the port, read the sensor tables, start
    // the script. Runs once the event loop runs, so that the user sees it.
    // Without a window nothing else would open the port or read the sensors
    // the board asks for, so headless does both always.
    enum class StartUp { Window, Headless };
    void startUp(StartUp host);
    // The settings read again and the script loaded again (SIGHUP).
    void reload();

    // The "Options" page's choices: kept, and saved.
    void change(const Settings& settings);

signals:
    // Read (prepare, reload) or changed.
    void settingsChanged(const Settings& settings);

private:
    void applyOptions();
    void loadScript();
    void remember(const std::function<void(Settings&)>& edit);
    void onPortOpened();

    Engine& engine_;
    SettingsStore& store_;
    CommandLine commandLine_;
    Settings settings_;
    std::optional<Settings> settingsRead_;
    bool starting_ = false;  // what the start does is not the user's work: nothing is remembered
};
