#include "sources/pushed/PushedValues.h"

#include "platform/charset/BoardCharset.h"
#include "sources/pushed/ValueName.h"

#include <algorithm>

namespace {

const QByteArray Missing("?");

}

PushedValues::PushedValues(QObject* parent) : QObject(parent)
{
}

void PushedValues::setClock(Clock clock)
{
    clock_ = std::move(clock);
}

std::chrono::steady_clock::time_point PushedValues::now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool PushedValues::live(const Entry& entry) const
{
    return !entry.expires || now() < *entry.expires;
}

QString PushedValues::textProblem(QStringView text)
{
    const qsizetype bytes = text.toUtf8().size();
    if (bytes > MaxTextBytes)
        return QStringLiteral("the text has %1 bytes, more than %2").arg(bytes).arg(MaxTextBytes);
    for (const QChar c : text) {
        // A carriage return would end the board's line early, and the other
        // control characters mean nothing on a display.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("the text holds the control character U+%1, which a board's line cannot carry")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return {};
}

std::optional<PushedValues::Refusal> PushedValues::setValue(const QString& name, const QString& text)
{
    return store(name, text, std::nullopt);
}

std::optional<PushedValues::Refusal> PushedValues::setValueFor(const QString& name, const QString& text, qint64 seconds)
{
    if (seconds < 1 || seconds > MaxSeconds)
        return Refusal{Rule::Duration,
                       QStringLiteral("%1 seconds is not from 1 to %2 (365 days)").arg(seconds).arg(MaxSeconds)};
    return store(name, text, now() + std::chrono::seconds(seconds));
}

std::optional<PushedValues::Refusal> PushedValues::store(const QString& name, const QString& text,
                                                         std::optional<std::chrono::steady_clock::time_point> expires)
{
    if (const QString problem = valueNameProblem(name); !problem.isEmpty())
        return Refusal{Rule::Name, problem};
    if (const QString problem = textProblem(text); !problem.isEmpty())
        return Refusal{Rule::Text, problem};
    dropExpired();
    if (!entries_.contains(name) && entries_.size() >= MaxNames)
        return Refusal{
            Rule::NameCount,
            QStringLiteral("%1 names hold a value already, the most there may be: clear one first").arg(MaxNames)};
    entries_.insert(name, Entry{text, expires});
    emit valueChanged(name);
    return std::nullopt;
}

std::optional<PushedValues::Refusal> PushedValues::clearValue(const QString& name)
{
    if (const QString problem = valueNameProblem(name); !problem.isEmpty())
        return Refusal{Rule::Name, problem};
    if (entries_.remove(name))
        emit valueChanged(name);
    return std::nullopt;
}

void PushedValues::dropExpired()
{
    entries_.removeIf([this](const QHash<QString, Entry>::iterator it) { return !live(it.value()); });
}

std::optional<QString> PushedValues::text(QStringView name) const
{
    const auto it = entries_.constFind(name.toString());
    if (it == entries_.constEnd() || !live(it.value()))
        return std::nullopt;
    return it->text;
}

QByteArray PushedValues::value(QStringView name) const
{
    const std::optional<QString> found = text(name);
    return found ? boardText(*found) : Missing;
}

QStringList PushedValues::names() const
{
    QStringList names;
    for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
        if (live(it.value()))
            names << it.key();
    }
    std::sort(names.begin(), names.end());
    return names;
}
