#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks of this run. Its values hold for the run only;
// nothing of it is saved.
struct CommandLine {
    QString port;        // a COM name, a device path or a by-id name; empty: the settings'
    int baud = 0;        // 0: the settings'
    QString scriptFile;  // empty: the settings'
    bool run = false;    // open the port and start the script
    bool headless = false;
    bool listPorts = false;
    bool listSensors = false;
    QString configFile;
    bool verbose = false;
    bool help = false;
    bool version = false;

    // Instead of a run, a request to the instance already running for the
    // settings file (see --config) over the session bus.
    enum class Request { None, SetValue, ReleasePort, TakePort, Status };
    Request request = Request::None;
    QString valueName;
    QString valueText;
    qint64 valueSeconds = 0;  // 0: for good
    int releaseSeconds = DefaultReleaseSeconds;

    static constexpr int DefaultReleaseSeconds = 60;

    // Everything the user may write, Qt's own window options included (the
    // window's application object takes those).
    static std::optional<CommandLine> parse(const QStringList& arguments, QString* error);

    static QString helpText();
    static QString versionText();
};

// Why a port name can never stand for a port: a COM name outside COM1 to
// COM20 or not in capitals ("COM21", "COM0", "com1"), a network address that
// is none ("socket://host", NetworkAddress.h). Empty when it can.
QString impossiblePortName(const QString& name);
