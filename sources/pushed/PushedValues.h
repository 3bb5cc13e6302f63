#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// The values that other programs push (over the session bus, or with
// "tevrano --set-value"): a name and a text, for good or for a number of
// seconds, after which the value is gone. A board asks for one with
// "GET_VAR:name"; what is not set, or has expired, is "?".
//
// Bounded so that no caller can make it grow: at most MaxNames names, each a
// value name (ValueName.h), each text at most MaxTextBytes bytes of UTF-8 and
// free of control characters, which would end or break the board's line.
class PushedValues : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxNames = 256;
    static constexpr qsizetype MaxTextBytes = 500;
    static constexpr qint64 MaxSeconds = 365LL * 24 * 60 * 60;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Why a call was refused: the rule it broke, and a sentence for the caller.
    enum class Rule { Name, Text, NameCount, Duration };
    struct Refusal {
        Rule rule;
        QString reason;
    };

    explicit PushedValues(QObject* parent = nullptr);

    // The clock that expiry goes by; an empty function restores the steady
    // clock. Lets tests step past an expiry without waiting.
    void setClock(Clock clock);

    // Each gives the refusal, or nothing when done. A refused call changes
    // nothing.
    std::optional<Refusal> setValue(const QString& name, const QString& text);
    std::optional<Refusal> setValueFor(const QString& name, const QString& text, qint64 seconds);
    // Clearing a name that holds no value is no error.
    std::optional<Refusal> clearValue(const QString& name);

    // The text under the name; nothing when it is not set or has expired.
    std::optional<QString> text(QStringView name) const;
    // The value as the board gets it: the text in the display's character
    // set, "?" when there is none.
    QByteArray value(QStringView name) const;
    // The names that hold a value now, sorted.
    QStringList names() const;

    // Why the text cannot be a value; empty when it can.
    static QString textProblem(QStringView text);

signals:
    // A value was set or cleared (not told when one expires: it is simply gone
    // when asked for).
    void valueChanged(const QString& name);

private:
    struct Entry {
        QString text;
        std::optional<std::chrono::steady_clock::time_point> expires;
    };

    std::chrono::steady_clock::time_point now() const;
    bool live(const Entry& entry) const;
    std::optional<Refusal> store(const QString& name, const QString& text,
                                 std::optional<std::chrono::steady_clock::time_point> expires);
    void dropExpired();

    Clock clock_;
    QHash<QString, Entry> entries_;
};
