#include "app/bus/BusService.h"

#include "app/bus/BusNames.h"
#include "app/bus/TevranoAdaptor.h"
#include "app/core/Engine.h"
#include "base/Failure.h"
#include "platform/serial/PortNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <unistd.h>

namespace {

// More alternative names than instances anyone runs side by side.
constexpr int MaxAlternatives = 99;
// Callers remembered; a command-line client is a new one each time.
constexpr qsizetype MaxCallersKept = 1024;
constexpr int CallerCheckMs = 1000;

QString errorOf(PushedValues::Rule rule)
{
    switch (rule) {
    case PushedValues::Rule::Name:
        return QStringLiteral("InvalidName");
    case PushedValues::Rule::Text:
        return QStringLiteral("InvalidText");
    case PushedValues::Rule::NameCount:
        return QStringLiteral("TooManyValues");
    case PushedValues::Rule::Duration:
        return QStringLiteral("InvalidSeconds");
    }
    return QStringLiteral("Refused");
}

std::optional<BusService::Refusal> refusalOf(const std::optional<PushedValues::Refusal>& refusal)
{
    if (!refusal)
        return std::nullopt;
    return BusService::Refusal{errorOf(refusal->rule), refusal->reason};
}

}

BusService::BusService(Engine& engine, QString serviceName, QObject* parent)
    : QObject(parent),
      engine_(engine),
      wantedName_(std::move(serviceName)),
      bus_(QString()),
      errors_([this](const QString& text) {
          lastError_ = text;
          propertiesMayHaveChanged();
      })
{
    new TevranoAdaptor(*this);
    signalTimer_.setSingleShot(true);
    connect(&signalTimer_, &QTimer::timeout, this, &BusService::sendPropertiesChanged);

    SerialLink& link = engine_.link();
    for (const auto changed : {&SerialLink::portCountsOpenChanged, &SerialLink::openingChanged,
                               &SerialLink::waitingChanged, &SerialLink::releasedChanged})
        connect(&link, changed, this, &BusService::propertiesMayHaveChanged);
    connect(&link, &SerialLink::deviceTextChanged, this, &BusService::propertiesMayHaveChanged);
    connect(&engine_.script(), &ScriptRunner::runningChanged, this, &BusService::propertiesMayHaveChanged);
    connect(&engine_.script(), &ScriptRunner::lineTextChanged, this, &BusService::propertiesMayHaveChanged);
}

BusService::~BusService()
{
    if (!takenName_.isEmpty()) {
        bus_.unregisterObject(bus::ObjectPath);
        bus_.unregisterService(takenName_);
    }
}

bool BusService::start(const QDBusConnection& bus)
{
    bus_ = bus;
    if (!bus_.isConnected()) {
        error_ = QStringLiteral("no session bus: %1").arg(bus_.lastError().message());
        return false;
    }
    if (!bus_.registerObject(bus::ObjectPath, this, QDBusConnection::ExportAdaptors)) {
        error_ =
            QStringLiteral("cannot offer %1 on the session bus: %2").arg(bus::ObjectPath, bus_.lastError().message());
        return false;
    }
    QDBusConnectionInterface* daemon = bus_.interface();
    for (int n = 1; n <= MaxAlternatives; ++n) {
        const QString name = n == 1 ? wantedName_ : bus::alternativeServiceName(wantedName_, n);
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = daemon->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid()) {
            error_ =
                QStringLiteral("cannot take the name %1 on the session bus: %2").arg(name, reply.error().message());
            bus_.unregisterObject(bus::ObjectPath);
            return false;
        }
        if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            takenName_ = name;
            sent_ = properties();
            sinceSignal_.start();
            return true;
        }
    }
    error_ = QStringLiteral("every name from %1 to %2 is held on the session bus")
                 .arg(wantedName_, bus::alternativeServiceName(wantedName_, MaxAlternatives));
    bus_.unregisterObject(bus::ObjectPath);
    return false;
}

void BusService::answerCall(const std::function<std::optional<Refusal>()>& call)
{
    std::optional<Refusal> refusal = calledFromDBus() ? checkCaller(message()) : std::nullopt;
    if (!refusal)
        refusal = call();
    if (refusal && calledFromDBus())
        sendErrorReply(bus::ErrorPrefix + refusal->error, refusal->message);
}

std::optional<BusService::Refusal> BusService::checkCaller(const QDBusMessage& message)
{
    const QString caller = message.service();
    auto known = callers_.constFind(caller);
    if (known == callers_.constEnd()) {
        if (callers_.size() >= MaxCallersKept)
            callers_.clear();
        // Asked of the bus once a caller, and not waited for long: a caller the
        // bus cannot vouch for is refused.
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
        ask << caller;
        const QDBusReply<uint> uid = bus_.call(ask, QDBus::Block, CallerCheckMs);
        known = callers_.insert(caller, uid.isValid() && uid.value() == ::geteuid());
    }
    if (known.value())
        return std::nullopt;
    return Refusal{QStringLiteral("AccessDenied"), QStringLiteral("only the user who runs Tevrano may call it")};
}

std::optional<BusService::Refusal> BusService::setValue(const QString& name, const QString& text,
                                                        std::optional<qint64> seconds)
{
    PushedValues& values = engine_.pushedValues();
    return refusalOf(seconds ? values.setValueFor(name, text, *seconds) : values.setValue(name, text));
}

std::optional<BusService::Refusal> BusService::clearValue(const QString& name)
{
    return refusalOf(engine_.pushedValues().clearValue(name));
}

std::optional<BusService::Refusal> BusService::sendLine(const QString& text)
{
    if (text.isEmpty())
        return Refusal{QStringLiteral("InvalidLine"), QStringLiteral("the line is empty: nothing was sent")};
    // The same bounds as a value's: a carriage return would make two lines.
    if (QString problem = PushedValues::textProblem(text); !problem.isEmpty())
        return Refusal{QStringLiteral("InvalidLine"),
                       problem.replace(QStringLiteral("the text"), QStringLiteral("the line"))};
    SerialLink& link = engine_.link();
    if (!link.portCountsOpen())
        return Refusal{QStringLiteral("PortNotOpen"),
                       QStringLiteral("the port is not open (%1): nothing was sent").arg(link.deviceText())};
    // A write error goes to the caller, as the debug box's goes to the error report.
    try {
        link.BtnSendClick(text);
    } catch (const Failure& failure) {
        return Refusal{QStringLiteral("WriteFailed"), failure.text()};
    } catch (const std::exception& error) {
        return Refusal{QStringLiteral("WriteFailed"), QString::fromLocal8Bit(error.what())};
    }
    return std::nullopt;
}

std::optional<BusService::Refusal> BusService::releasePort(qint64 seconds)
{
    if (seconds < 1 || seconds > SerialLink::MaxReleaseSeconds)
        return Refusal{
            QStringLiteral("InvalidSeconds"),
            QStringLiteral("%1 seconds is not from 1 to %2").arg(seconds).arg(SerialLink::MaxReleaseSeconds)};
    engine_.link().releasePort(int(seconds));
    return std::nullopt;
}

std::optional<BusService::Refusal> BusService::takePort()
{
    engine_.link().takePort();
    return std::nullopt;
}

QString BusService::portState() const
{
    const SerialLink& link = engine_.link();
    if (link.released())
        return QStringLiteral("released");
    if (link.waiting())
        return QStringLiteral("waiting");
    if (link.opening())
        return QStringLiteral("opening");
    return link.portCountsOpen() ? QStringLiteral("open") : QStringLiteral("closed");
}

QString BusService::portDevice() const
{
    SerialLink& link = engine_.link();
    const QString open = link.ComPort().openDevice();
    return open.isEmpty() ? deviceForPortName(link.chosenPort(), link.serialRoots()) : open;
}

QString BusService::portText() const
{
    return engine_.link().deviceText();
}

bool BusService::scriptRunning() const
{
    return engine_.script().running();
}

int BusService::scriptLine() const
{
    return engine_.script().lineText().toInt();
}

QVariantMap BusService::properties() const
{
    return {{QStringLiteral("PortState"), portState()},   {QStringLiteral("PortDevice"), portDevice()},
            {QStringLiteral("PortText"), portText()},     {QStringLiteral("ScriptRunning"), scriptRunning()},
            {QStringLiteral("ScriptLine"), scriptLine()}, {QStringLiteral("LastError"), lastError_}};
}

void BusService::propertiesMayHaveChanged()
{
    if (takenName_.isEmpty() || signalTimer_.isActive())
        return;
    // A script at its fastest moves its line a hundred times a second: the
    // changes are gathered, so that the bus carries a few signals a second.
    signalTimer_.start(int(qMax<qint64>(0, MinSignalGapMs - sinceSignal_.elapsed())));
}

void BusService::sendPropertiesChanged()
{
    const QVariantMap now = properties();
    QVariantMap changed;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        if (sent_.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    if (changed.isEmpty())
        return;
    sent_ = now;
    sinceSignal_.start();
    QDBusMessage signal = QDBusMessage::createSignal(bus::ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << bus::Interface << changed << QStringList();
    bus_.send(signal);
}
