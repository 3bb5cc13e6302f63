#pragma once

#include "base/Notices.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>

class Engine;
class QDBusMessage;

// Tevrano on the user's session bus: other programs push values, hand the
// port over for an upload, send a line to the board and read the state a
// status bar shows (TevranoAdaptor has the interface). Both hosts offer it.
//
// It takes the instance's well-known name, or, while another process holds
// that, the first free alternative. Calls are taken only from processes of
// the user who runs Tevrano: the session bus lets no one else in, and the
// service checks each caller's user as well.
class BusService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // A call refused: the D-Bus error's name (after bus::ErrorPrefix) and why.
    struct Refusal {
        QString error;
        QString message;
    };

    // PropertiesChanged goes out at most this often; changes meanwhile are
    // gathered into the next one.
    static constexpr int MinSignalGapMs = 200;

    BusService(Engine& engine, QString serviceName, QObject* parent = nullptr);
    ~BusService() override;

    // Registers the object and takes a name on the bus; false with the reason
    // in error() when there is no bus or no name to be had.
    bool start(const QDBusConnection& bus);
    // The name taken, empty before start() or when it failed.
    QString serviceName() const { return takenName_; }
    QString error() const { return error_; }

    // Answers the call under way (QtDBus gives the exported object, not its
    // adaptor, the call's context): the caller is checked, then `call` runs,
    // and a refusal goes back as the call's error.
    void answerCall(const std::function<std::optional<Refusal>()>& call);

    // The calls, as the adaptor hands them on.
    std::optional<Refusal> setValue(const QString& name, const QString& text, std::optional<qint64> seconds);
    std::optional<Refusal> clearValue(const QString& name);
    std::optional<Refusal> sendLine(const QString& text);
    // A port that is closed is not released and not taken back: no error.
    std::optional<Refusal> releasePort(qint64 seconds);
    std::optional<Refusal> takePort();

    // The properties.
    QString portState() const;
    QString portDevice() const;
    QString portText() const;
    bool scriptRunning() const;
    int scriptLine() const;
    QString lastError() const { return lastError_; }

private:
    // Nothing when the caller may call, else the refusal.
    std::optional<Refusal> checkCaller(const QDBusMessage& message);
    QVariantMap properties() const;
    void propertiesMayHaveChanged();
    void sendPropertiesChanged();

    Engine& engine_;
    QString wantedName_;
    QString takenName_;
    QString error_;
    QDBusConnection bus_;
    QString lastError_;
    ScopedNoticeObserver errors_;
    QVariantMap sent_;  // the properties as the last PropertiesChanged left them
    QTimer signalTimer_;
    QElapsedTimer sinceSignal_;
    QHash<QString, bool> callers_;  // by unique name, which the bus never gives twice
};
