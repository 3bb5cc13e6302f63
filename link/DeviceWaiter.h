#pragma once

#include "platform/serial/SerialDevices.h"
#include "platform/serial/SerialRoots.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class SerialDeviceWatcher;

// Waits for a serial device to be there and says when it is: the device the
// link had open, by its identity (its by-id name, its USB facts under any
// /dev/ttyACMn, or the path it was opened by), or what a port name stands
// for, for a start that never had it. Woken when a folder that holds the
// device changes (SerialDeviceWatcher), it also looks on its own: every
// RetryIntervalMs for what gives no such event, and, after each time the
// device was there but did not open, less often, up to MaxRetryIntervalMs,
// and at once when whoever has the device closes it.
//
// deviceBack() hands the device to the owner, who opens it and then calls
// stop(), or refused() with the reason it did not open.
class DeviceWaiter : public QObject {
    Q_OBJECT
public:
    explicit DeviceWaiter(QObject* parent = nullptr);
    ~DeviceWaiter() override;

    // Where the devices are looked for (tests point it at a tree of their own).
    void setSerialRoots(const SerialRoots& roots) { roots_ = roots; }

    // Starts waiting for the device with this identity, or without one for
    // what `portName` stands for; while waiting, says the reason anew.
    void waitFor(const SerialDeviceIdentity& identity, const QString& portName, const QString& reason);
    void stop();
    bool waiting() const { return waiting_; }
    // The device was there at `device` and did not open, for this reason.
    void refused(const QString& device, const QString& reason);

    // Looks for the device now, everywhere it may be.
    void lookNow();

    // What is waited for: the by-id name or the path, or the port name.
    QString name() const;
    // The port name waited for, when there is no identity (a start's).
    QString portName() const { return portName_; }
    QString reason() const { return reason_; }
    // "waiting for /dev/ttyACM0 (does not exist)"
    QString text() const;
    // How long the next look waits when nothing changes.
    int retryIntervalMs() const { return retryMs_; }

    // The path to open for the device with this identity, or without one for
    // what `portName` stands for; empty while it is absent.
    static QString presentDevice(const SerialDeviceIdentity& identity, const QString& portName,
                                 const SerialRoots& roots);

    static constexpr int RetryIntervalMs = 250;
    static constexpr int MaxRetryIntervalMs = 4000;

signals:
    void waitingChanged(bool waiting);
    void textChanged(const QString& text);
    // The device is there, at this path.
    void deviceBack(const QString& path);

private:
    // Thorough: every place the device may be (the USB devices listed from
    // sysfs), when devices changed. Quick: the paths it may come back under,
    // which cost a look each, on the retry.
    enum class Look { Thorough, Quick };
    void look(Look how);
    void onDevicesChanged();
    void scheduleLook(int milliseconds);
    QString quicklyPresentDevice() const;

    SerialRoots roots_;
    bool waiting_ = false;
    SerialDeviceIdentity identity_;
    QString portName_;
    QString reason_;
    QString refusedDevice_;                   // there, but it did not open: tried again on the retry
    bool answered_ = false;                   // the owner said what came of the device handed over
    SerialDeviceWatcher* watcher_ = nullptr;  // a child, while waiting
    QTimer retry_;
    int retryMs_ = RetryIntervalMs;
    QElapsedTimer lastRefusal_;
    bool changedSinceLook_ = false;  // devices changed, and the look was put off
};
