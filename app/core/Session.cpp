#include "app/core/Session.h"

#include "app/core/Engine.h"
#include "base/Failure.h"
#include "base/Notices.h"
#include "link/NetworkAddress.h"
#include "platform/charset/BoardCharset.h"

#include <QDir>
#include <QFileInfo>
#include <QScopedValueRollback>

namespace {

// The name to remember a device by: its /dev/serial/by-id link where it has
// one (it survives a re-plug and a reset), else the name it was chosen by.
QString stableNameOf(const QString& chosen, const QString& device)
{
    QDir byId(QStringLiteral("/dev/serial/by-id"));
    const QString target = QFileInfo(device).canonicalFilePath();
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (!target.isEmpty() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    }
    return chosen;
}

}

Session::Session(Engine& engine, SettingsStore& store, CommandLine commandLine, QObject* parent)
    : QObject(parent), engine_(engine), store_(store), commandLine_(std::move(commandLine))
{
    connect(&engine_.link(), &SerialLink::portOpened, this, &Session::onPortOpened);
    connect(&engine_.script(), &ScriptRunner::scriptFileUsed, this, [this](const QString& path) {
        if (!starting_)
            remember([&](Settings& s) { s.scriptFile = QFileInfo(path).absoluteFilePath(); });
    });
}

void Session::useSettingsRead(Settings read)
{
    settingsRead_ = std::move(read);
}

void Session::prepare()
{
    settings_ = settingsRead_ ? *std::exchange(settingsRead_, std::nullopt) : store_.load();
    for (const QString& problem : store_.problems())
        showMessage(problem);

    SerialLink& link = engine_.link();
    const QString port = commandLine_.port.isEmpty() ? settings_.port : commandLine_.port;
    if (!port.isEmpty())
        link.setChosenPort(port);
    link.setChosenBaudRate(commandLine_.baud ? commandLine_.baud : settings_.baud);
    applyOptions();
    loadScript();
    emit settingsChanged(settings_);
}

void Session::applyOptions()
{
    SerialLink& link = engine_.link();
    link.log().setCapacity(settings_.logLines);
    link.setReconnect(settings_.reconnect);
    link.setModemLinesOn(settings_.modemLinesOn);
    link.setStartupWaitMs(settings_.startupWaitMs);
    link.setIdleDropSeconds(settings_.idleDropSeconds);
    // The settings file's reader lets only known names through.
    if (const std::optional<DisplayCharset> charset = DisplayCharset::fromName(settings_.charset))
        setBoardCharset(*charset);
    engine_.player().setPreferredPlayer(settings_.preferredPlayer);
    engine_.namedCommands().setCommands(settings_.commands);
}

void Session::loadScript()
{
    const QString file = commandLine_.scriptFile.isEmpty() ? settings_.scriptFile : commandLine_.scriptFile;
    if (file.isEmpty())
        return;
    const QScopedValueRollback quiet(starting_, true);
    try {
        engine_.script().loadScript(file);
    } catch (const Failure& failure) {
        // The example stays in place; the user learns which file and why.
        showMessage(QStringLiteral("Error : cant load the script %1").arg(QDir::toNativeSeparators(file)),
                    failure.text());
    }
}

void Session::startUp(StartUp host)
{
    const QScopedValueRollback quiet(starting_, true);
    const bool headless = host == StartUp::Headless;
    // A board not plugged in yet is waited for (with reconnect on).
    if (headless || commandLine_.run || settings_.openPortAtStart)
        engine_.link().openAtStart();
    // After the open: the board's first answers do not wait for the tables.
    if (headless || settings_.readSensorTablesAtStart)
        engine_.readSensorTablesSoon();
    if (commandLine_.run || settings_.runScriptAtStart)
        engine_.script().BtnStartClick();
}

void Session::reload()
{
    // A running script goes on with the new text, as after a load during a run.
    settings_ = store_.load();
    for (const QString& problem : store_.problems())
        showMessage(problem);
    applyOptions();
    loadScript();
    emit settingsChanged(settings_);
}

void Session::change(const Settings& settings)
{
    if (settings == settings_)
        return;
    settings_ = settings;
    applyOptions();
    store_.save(settings_);
    emit settingsChanged(settings_);
}

void Session::remember(const std::function<void(Settings&)>& edit)
{
    Settings changed = settings_;
    edit(changed);
    // A settings file that could not be read is the user's: what their work
    // changes is kept in memory, and written with their first change of a
    // setting.
    if (store_.keepsUnreadableFile()) {
        if (changed != settings_) {
            settings_ = changed;
            emit settingsChanged(settings_);
        }
        return;
    }
    // What the user did has happened (the port is open): a settings file that
    // cannot be written is told, and the program goes on.
    try {
        change(changed);
    } catch (const Failure& failure) {
        showErrorReport(failure.text());
    }
}

void Session::onPortOpened()
{
    // The command line's port and rate hold for this run only.
    if (starting_ && (!commandLine_.port.isEmpty() || commandLine_.baud))
        return;
    SerialLink& link = engine_.link();
    // A network address is remembered as it was typed.
    const QString name = NetworkAddress::isNetworkName(link.chosenPort())
        ? link.chosenPort()
        : stableNameOf(link.chosenPort(), link.ComPort().openDevice());
    const int baud = link.ComPort().BaudRate();
    remember([&](Settings& s) {
        s.port = name;
        s.baud = baud;
    });
}
