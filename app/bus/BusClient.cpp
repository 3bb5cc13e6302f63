#include "app/bus/BusClient.h"

#include "app/bus/BusNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {

void writeLine(std::FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
}

// The errors that say the request itself was wrong.
bool isArgumentError(const QString& name)
{
    for (const char* rule : {"InvalidName", "InvalidText", "TooManyValues", "InvalidSeconds", "InvalidLine"}) {
        if (name == bus::ErrorPrefix + QLatin1String(rule))
            return true;
    }
    return name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs");
}

}

BusClient::BusClient(QDBusConnection bus, QString serviceName)
    : bus_(std::move(bus)), serviceName_(std::move(serviceName))
{
}

int BusClient::noInstance(std::FILE* err) const
{
    QStringList others;
    if (bus_.isConnected()) {
        const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
        for (const QString& name : names.value()) {
            if (name == bus::ApplicationId || name.startsWith(bus::ApplicationId + QLatin1Char('.')))
                others << name;
        }
    }
    others.sort();
    QString text = QStringLiteral("tevrano: no Tevrano runs as %1").arg(serviceName_);
    if (!others.isEmpty())
        text += QStringLiteral(" (running: %1; choose one with --config)").arg(others.join(QStringLiteral(", ")));
    else if (!bus_.isConnected())
        text += QStringLiteral(": there is no session bus to find one on");
    writeLine(err, text + QLatin1Char('.'));
    return ExitNoInstance;
}

int BusClient::run(const CommandLine& line, std::FILE* out, std::FILE* err)
{
    if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(serviceName_).value())
        return noInstance(err);
    switch (line.request) {
    case CommandLine::Request::SetValue:
        return line.valueSeconds > 0
            ? call(QStringLiteral("SetValueFor"), {line.valueName, line.valueText, uint(line.valueSeconds)}, err)
            : call(QStringLiteral("SetValue"), {line.valueName, line.valueText}, err);
    case CommandLine::Request::ReleasePort:
        return call(QStringLiteral("ReleasePort"), {uint(line.releaseSeconds)}, err);
    case CommandLine::Request::TakePort:
        return call(QStringLiteral("TakePort"), {}, err);
    case CommandLine::Request::Status:
        return status(out, err);
    case CommandLine::Request::None:
        break;
    }
    return ExitSuccess;
}

int BusClient::call(const QString& method, const QVariantList& arguments, std::FILE* err)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName_, bus::ObjectPath, bus::Interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus_.call(message);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return ExitSuccess;
    if (isArgumentError(reply.errorName())) {
        writeLine(err, QStringLiteral("tevrano: %1: %2.").arg(serviceName_, reply.errorMessage()));
        return ExitBadCommandLine;
    }
    // Gone meanwhile, or it does not answer.
    writeLine(err, QStringLiteral("tevrano: %1 did not do it: %2").arg(serviceName_, reply.errorMessage()));
    return ExitNoInstance;
}

int BusClient::status(std::FILE* out, std::FILE* err)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        serviceName_, bus::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    message << bus::Interface;
    const QDBusMessage reply = bus_.call(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        writeLine(err, QStringLiteral("tevrano: %1 did not answer: %2").arg(serviceName_, reply.errorMessage()));
        return ExitNoInstance;
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const QString device = properties.value(QStringLiteral("PortDevice")).toString();
    const QString lastError = properties.value(QStringLiteral("LastError")).toString();
    writeLine(out, QStringLiteral("instance: %1").arg(serviceName_));
    writeLine(out,
              QStringLiteral("port: %1%2 (%3)")
                  .arg(properties.value(QStringLiteral("PortState")).toString(),
                       device.isEmpty() ? QString() : QLatin1Char(' ') + device,
                       properties.value(QStringLiteral("PortText")).toString()));
    writeLine(
        out,
        properties.value(QStringLiteral("ScriptRunning")).toBool()
            ? QStringLiteral("script: running, line %1").arg(properties.value(QStringLiteral("ScriptLine")).toInt())
            : QStringLiteral("script: stopped"));
    writeLine(out, QStringLiteral("last error: %1").arg(lastError.isEmpty() ? QStringLiteral("none") : lastError));
    return ExitSuccess;
}
