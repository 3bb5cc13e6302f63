#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

// The kinds of value and control that the sources take. The numbers are the
// ones the program has always used for them; the date and the time by a
// pattern of the user's are the templates' own.
enum class SystemValueKind : std::int32_t { Date = 0, Time = 1, Ping = 2, DateByPattern = 3, TimeByPattern = 4 };
enum class PlayerValueKind : std::int32_t { Title = 0, Status = 1, Position = 2, Length = 3 };
enum class PlayerControlKind : std::int32_t { Volume = 0, Play = 1, Stop = 2, Pause = 3, Next = 4, Previous = 5 };

// How the values' bytes read as characters and numbers: in the display's
// character set, and with the region's separators, both as the board gets
// them. A template needs it to count characters and to read numbers.
struct BoardTextRules {
    // UTF-8: a character is one to four bytes; in every other set one byte.
    bool utf8 = false;
    // The bytes as characters; Latin-1 when unset.
    std::function<QString(QByteArrayView)> decode;
    QByteArray decimalSeparator = QByteArrayLiteral(".");
    QByteArray thousandsSeparator = QByteArrayLiteral(",");
};

// What the script's data commands and the microcontroller's requests ask of
// the PC's data sources. Every value is 8-bit text; "?" stands for a missing
// value, "timeout" for a ping without answer.
class ValueSources {
public:
    virtual ~ValueSources() = default;

    // The parameter is the host of the ping, or the Qt date or time pattern
    // (in the display's character set) of DateByPattern and TimeByPattern;
    // empty for the others.
    virtual QByteArray GetSystemValue(SystemValueKind kind, const QByteArray& parameter) = 0;

    // A sensor may be read only while no monitor query runs and its number
    // lies within the sensors that the last status check loaded.
    virtual std::uint8_t MonitorIdle() const = 0;
    virtual std::int32_t SensorCount() const = 0;
    virtual QByteArray ReadSensorValue(std::int32_t n) = 0;
    // A sensor by its stable identifier (or its name, where that is unique):
    // the text ReadSensorValue gives for it, "?" when there is none.
    virtual QByteArray ReadSensorByIdentifier(const QByteArray& identifier) = 0;

    virtual QByteArray GetPlayerValue(PlayerValueKind kind) = 0;
    // The value is the volume (0..255) for Volume and 0 for the others.
    virtual void ControlPlayer(PlayerControlKind kind, std::int32_t value) = 0;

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

    virtual BoardTextRules textRules() const = 0;
};
