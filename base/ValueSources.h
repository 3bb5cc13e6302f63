#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// What the script's data commands and the microcontroller's requests ask of
// the PC's data sources. Every value is 8-bit text; "?" stands for a missing
// value, "timeout" for a ping without answer.
class ValueSources {
public:
    virtual ~ValueSources() = default;

    // 0 the date, 1 the time, 2 the ping round trip to host.
    virtual QByteArray GetSystemValue(std::int32_t kind, const QByteArray& host) = 0;

    // A sensor may be read only while no monitor query runs and its number
    // lies within the sensors that the last status check loaded.
    virtual std::uint8_t MonitorIdle() const = 0;
    virtual std::int32_t SensorCount() const = 0;
    virtual QByteArray ReadSensorValue(std::int32_t n) = 0;

    // 0 title, 1 status, 2 position, 3 length.
    virtual QByteArray GetPlayerValue(std::int32_t kind) = 0;
    // 0 volume (value 0..255), 1 play, 2 stop, 3 pause, 4 next, 5 previous.
    virtual void ControlPlayer(std::int32_t kind, std::int32_t value) = 0;

    // A value that another program pushed, by the name the board gives; and
    // a named command's last value. The name only looks a value up: nothing
    // the board sends is ever run. A source without such values has none:
    // "?" for every name.
    virtual QByteArray GetPushedValue(QByteArrayView name)
    {
        Q_UNUSED(name);
        return QByteArrayLiteral("?");
    }
    virtual QByteArray GetCommandValue(QByteArrayView name)
    {
        Q_UNUSED(name);
        return QByteArrayLiteral("?");
    }
};
