/*
 * Turns the program's arguments into a checked CommandLine, or into one sentence saying what is
 * wrong. The arguments are first rewritten so that Qt's parser accepts both forms of
 * --release-port, then parsed, and then checked option by option, stopping at the first problem.
 * Options of a run are checked before the requests to a running instance, which exclude most of
 * them. The help text is built from the same option table as the parsing, so an option added there
 * appears in both.
 */
#include "app/core/CommandLine.h"

#include "base/StrictInt.h"
#include "dist/Version.h"
#include "link/NetworkAddress.h"
#include "link/SerialLink.h"
#include "platform/serial/PortNames.h"
#include "sources/pushed/PushedValues.h"
#include "sources/pushed/ValueName.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The options are members so that parse() can ask for each by its object, not by a name spelled a
// second time. Each use builds a fresh Parser, so no result of an earlier parse remains.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("The port: a COM name (COM1 to COM20), a device path, a "
                                           "/dev/serial/by-id/ name, or a board on the network: "
                                           "socket://HOST:PORT (it listens) or listen://ADDRESS:PORT (it connects)."),
                            QStringLiteral("DEVICE")};
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("The rate: 4800, 9600, 14400, 19200, 38400, 57600 "
                                           "or 115200."),
                            QStringLiteral("RATE")};
    QCommandLineOption script{QStringLiteral("script"), QStringLiteral("The script file to load."),
                              QStringLiteral("FILE")};
    QCommandLineOption run{QStringLiteral("run"), QStringLiteral("Open the port and start the script.")};
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("Run without a window: log lines go to standard error.")};
    QCommandLineOption listPorts{QStringLiteral("list-ports"),
                                 QStringLiteral("List the serial devices and the COM names they have now.")};
    QCommandLineOption listSensors{QStringLiteral("list-sensors"),
                                   QStringLiteral("List every sensor: its identifier, name, type and value, one a "
                                                  "line.")};
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("The settings file (default: $TEVRANO_CONFIG, else "
                                             "~/.config/tevrano/tevrano.conf)."),
                              QStringLiteral("FILE")};
    QCommandLineOption verbose{QStringLiteral("verbose"), QStringLiteral("Headless: log every line in and out too.")};
    QCommandLineOption setValue{QStringLiteral("set-value"),
                                QStringLiteral("Give the running instance a value for the board's GET_VAR:NAME."),
                                QStringLiteral("NAME=TEXT")};
    QCommandLineOption forSeconds{QStringLiteral("for"),
                                  QStringLiteral("With --set-value: the value expires after this many seconds."),
                                  QStringLiteral("SECONDS")};
    // Declared without a value name, so to Qt this is a plain flag: an option with a value would
    // demand one, and the seconds may be left out. The number arrives as a positional argument,
    // which parse() collects.
    QCommandLineOption releasePort{QStringLiteral("release-port"),
                                   QStringLiteral("The running instance lets go of its port for an upload, for "
                                                  "SECONDS (default 60) at most: tevrano --release-port [SECONDS].")};
    QCommandLineOption takePort{QStringLiteral("take-port"),
                                QStringLiteral("The running instance takes its port back after an upload.")};
    QCommandLineOption status{QStringLiteral("status"),
                              QStringLiteral("Show the running instance's port, script and last error.")};
    // Help and version are ordinary flags here: parse() only records them, and showing the texts
    // is left to its caller.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    // The window's application object reads these itself.
    QList<QCommandLineOption> qtOptions;

    Parser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Feeds the PC's date, time, ping round trips, hardware sensors and media player to a "
                           "microcontroller over a serial line."));
        // Reads "-style" as "--style", not as the letters s, t, y, l and e, because Qt's own
        // options are commonly written with one dash.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({port, baud, script, run, headless, listPorts, listSensors, config, verbose, setValue,
                           forSeconds, releasePort, takePort, status, help, version});
        // These take a value. Registered as flags they would leave the next word behind: in
        // "-geometry 800x600", the size would be refused as an unexpected argument.
        for (const char* name :
             {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
              "qwindowtitle", "display", "geometry", "name", "session", "style", "stylesheet"}) {
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            qtOptions << option;
        }
        for (const char* name : {"reverse", "widgetcount", "nograb", "dograb"}) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            qtOptions << option;
        }
        parser.addOptions(qtOptions);
    }
};

}

// Tells three kinds of name apart: network addresses, which must parse, names that look like COM
// ports, which must have a valid number, and all others, which pass. For "com5" the message adds
// the hint "in capitals: COM5"; for "COM21" capitals do not help and the hint stays empty.
QString impossiblePortName(const QString& name)
{
    // Anything else may name a device that is not there yet, and is waited for.
    static const QRegularExpression comLike(QStringLiteral("^com[0-9]*$"), QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = name.trimmed();
    // Tested before the COM pattern, which a network name does not match: a malformed address
    // would otherwise pass as a device that may still appear.
    if (NetworkAddress::isNetworkName(trimmed)) {
        QString problem;
        if (NetworkAddress::parse(trimmed, &problem))
            return {};
        return QStringLiteral("There is no port \"%1\": %2.").arg(trimmed, problem);
    }
    if (!comLike.match(trimmed).hasMatch() || comNumberOf(trimmed) > 0)
        return {};
    const QString range = QStringLiteral("the COM names are COM1 to COM20");
    const QString upper = trimmed.toUpper();
    // Asks again with the name in capitals, to find out whether the case was the only mistake.
    const QString hint = comNumberOf(upper) > 0 ? QStringLiteral(", in capitals: %1").arg(upper) : QString();
    return QStringLiteral("There is no port \"%1\": %2%3 (a device is named by its path, such as /dev/ttyACM0).")
        .arg(trimmed, range, hint);
}

namespace {

// --release-port takes its seconds as the next word or after "=", which a
// flag of Qt's parser would refuse.
QStringList withReleaseSecondsApart(const QStringList& arguments)
{
    // "--release-port=90" becomes the two words "--release-port" and "90", just as if they had
    // been typed apart. Other arguments keep their text and order.
    QStringList apart;
    const QString prefix = QStringLiteral("--release-port=");
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix))
            apart << QStringLiteral("--release-port") << argument.mid(prefix.size());
        else
            apart << argument;
    }
    return apart;
}

}

// The list must begin with the program's name, which Qt's parser skips. Since checking stops at
// the first problem, a wrong argument makes the whole parse fail even when --help is given too.
std::optional<CommandLine> CommandLine::parse(const QStringList& arguments, QString* error)
{
    Parser p;
    // Lets each check return its failure in one statement; a null error pointer is allowed and
    // drops the text.
    const auto fail = [error](const QString& text) -> std::optional<CommandLine> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // parse() hands errors back, where QCommandLineParser's process() would print them and end the
    // program.
    if (!p.parser.parse(withReleaseSecondsApart(arguments)))
        return fail(p.parser.errorText());
    QStringList positional = p.parser.positionalArguments();
    CommandLine line;
    // The first positional argument counts as the seconds only with --release-port; what is left
    // over is refused below. "--release-port 90 x" thus takes 90 and complains about "x", and
    // without a number releaseSeconds keeps its default of 60.
    if (p.parser.isSet(p.releasePort) && !positional.isEmpty()) {
        const QString text = positional.takeFirst();
        const std::optional<std::int32_t> seconds = strictToInt(text);
        if (!seconds || *seconds < 1 || *seconds > SerialLink::MaxReleaseSeconds)
            return fail(QStringLiteral("--release-port takes a number of seconds from 1 to %1, not \"%2\".")
                            .arg(SerialLink::MaxReleaseSeconds)
                            .arg(text));
        line.releaseSeconds = *seconds;
    }
    if (!positional.isEmpty())
        return fail(QStringLiteral("Unexpected argument \"%1\".").arg(positional.first()));

    line.help = p.parser.isSet(p.help);
    line.version = p.parser.isSet(p.version);
    line.run = p.parser.isSet(p.run);
    line.headless = p.parser.isSet(p.headless);
    line.listPorts = p.parser.isSet(p.listPorts);
    line.listSensors = p.parser.isSet(p.listSensors);
    line.verbose = p.parser.isSet(p.verbose);
    line.configFile = p.parser.value(p.config);
    line.port = p.parser.value(p.port);
    // An empty value also results when the option is absent, and then means the settings' port, so
    // only isSet() can tell that an empty name was actually given.
    if (p.parser.isSet(p.port) && line.port.isEmpty())
        return fail(QStringLiteral("--port needs a device."));
    if (const QString impossible = impossiblePortName(line.port); !impossible.isEmpty())
        return fail(impossible);
    // A board's name that the name services do not know is a typing error
    // as much as COM21 is; one they do not answer for in time is waited for.
    if (const std::optional<NetworkAddress> address = NetworkAddress::parse(line.port.trimmed())) {
        if (const QString unknown = address->unknownHost(); !unknown.isEmpty())
            return fail(QStringLiteral("There is no port \"%1\": %2.").arg(line.port.trimmed(), unknown));
    }

    if (p.parser.isSet(p.baud)) {
        const QString text = p.parser.value(p.baud);
        const std::optional<std::int32_t> rate = strictToInt(text);
        // The rates in this message and in the option's description are written out by hand, so a
        // change to SerialLink::baudRates() has to be repeated in both.
        if (!rate || !SerialLink::baudRates().contains(*rate))
            return fail(QStringLiteral("Unknown rate \"%1\" for --baud: use 4800, 9600, 14400, 19200, 38400, 57600 or "
                                       "115200.")
                            .arg(text));
        line.baud = *rate;
    }
    if (p.parser.isSet(p.script)) {
        line.scriptFile = p.parser.value(p.script);
        const QFileInfo file(line.scriptFile);
        if (!file.exists())
            return fail(QStringLiteral("The script file \"%1\" does not exist.").arg(line.scriptFile));
        // A directory passes the test for existence and is caught here.
        if (!file.isFile() || !file.isReadable())
            return fail(QStringLiteral("The script file \"%1\" cannot be read.").arg(line.scriptFile));
    }
    // Only an empty name is refused; a settings file that does not exist passes.
    if (p.parser.isSet(p.config) && line.configFile.isEmpty())
        return fail(QStringLiteral("--config needs a file."));

    // A request to the running instance: one at a time, and nothing of a run with it.
    const QList<std::pair<const QCommandLineOption*, Request>> requests{{&p.setValue, Request::SetValue},
                                                                        {&p.releasePort, Request::ReleasePort},
                                                                        {&p.takePort, Request::TakePort},
                                                                        {&p.status, Request::Status}};
    // Holds the first request found, for the messages below. Requests are found in the table's
    // order, not the typed one: "--status --take-port" is reported as "--take-port and --status go
    // one at a time."
    QString requestOption;
    for (const auto& [option, request] : requests) {
        if (!p.parser.isSet(*option))
            continue;
        const QString name = QStringLiteral("--") + option->names().constFirst();
        if (line.request != Request::None)
            return fail(QStringLiteral("%1 and %2 go one at a time.").arg(requestOption, name));
        line.request = request;
        requestOption = name;
    }
    // Has to follow the loop, which settles the request. It refuses --for beside another request
    // and also with no request at all.
    if (p.parser.isSet(p.forSeconds) && line.request != Request::SetValue)
        return fail(QStringLiteral("--for goes with --set-value."));
    if (line.request != Request::None) {
        // --config is left out of this list because it selects which instance is meant. Port, rate
        // and script have already been checked above, so "--status --baud 5" is answered with the
        // unknown rate, not with this conflict.
        for (const QCommandLineOption* option :
             {&p.port, &p.baud, &p.script, &p.run, &p.headless, &p.listPorts, &p.listSensors, &p.verbose}) {
            if (p.parser.isSet(*option))
                return fail(QStringLiteral("%1 talks to the running Tevrano and goes with --config only, not with "
                                           "--%2.")
                                .arg(requestOption, option->names().constFirst()));
        }
    }
    if (line.request == Request::SetValue) {
        const QString given = p.parser.value(p.setValue);
        // Splits at the first "=", so the text may contain more of them: "note=a=b" gives the name
        // "note" and the text "a=b". "note=" gives an empty text, and "=x" an empty name, which
        // goes to the name check like any other.
        const qsizetype equals = given.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(QStringLiteral("--set-value needs NAME=TEXT, not \"%1\".").arg(given));
        line.valueName = given.left(equals);
        line.valueText = given.mid(equals + 1);
        if (const QString problem = valueNameProblem(line.valueName); !problem.isEmpty())
            return fail(QStringLiteral("--set-value: %1.").arg(problem));
        if (const QString problem = PushedValues::textProblem(line.valueText); !problem.isEmpty())
            return fail(QStringLiteral("--set-value: %1.").arg(problem));
        if (p.parser.isSet(p.forSeconds)) {
            const QString text = p.parser.value(p.forSeconds);
            const std::optional<std::int32_t> seconds = strictToInt(text);
            // Zero must be refused, because valueSeconds uses 0 for a value that does not expire.
            // The "365 days" in the message is fixed text and has to follow MaxSeconds.
            if (!seconds || *seconds < 1 || *seconds > PushedValues::MaxSeconds)
                return fail(QStringLiteral("--for takes a number of seconds from 1 to %1 (365 days), not \"%2\".")
                                .arg(PushedValues::MaxSeconds)
                                .arg(text));
            line.valueSeconds = *seconds;
        }
    }
    return line;
}

// Replaces the usage line that Qt writes first. The rest is kept from its line break on, so the
// new line needs no break of its own.
QString CommandLine::helpText()
{
    Parser p;
    QString text = p.parser.helpText();
    // No application object exists yet to name the program.
    const qsizetype usage = text.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: tevrano [options]") + text.mid(usage);
}

QString CommandLine::versionText()
{
    // The literals are joined at compile time, so TEVRANO_VERSION has to be a string literal, not
    // a variable.
    return QStringLiteral("tevrano " TEVRANO_VERSION "\n");
}
