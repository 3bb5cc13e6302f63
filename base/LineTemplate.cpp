#include "base/LineTemplate.h"

#include "base/Commands.h"
#include "base/StrictInt.h"

#include <optional>

namespace {

using Parameter = PlaceholderName::Parameter;

// The data commands that give a value, by their names without "GET_" and the
// closing ":" or "=": the same source, the same text.
void addDataCommands(std::vector<PlaceholderName>& names)
{
    for (const CommandRow& row : commandVocabulary()) {
        if (!row.inScript)
            continue;
        if (row.kind != CommandKind::SystemValue && row.kind != CommandKind::SensorValue &&
            row.kind != CommandKind::PlayerValue)
            continue;
        QByteArray name = row.keyword.toByteArray();
        if (name.startsWith("GET_"))
            name.remove(0, 4);
        if (name.endsWith(':') || name.endsWith('='))
            name.chop(1);
        PlaceholderName entry{name, row.match == CommandMatch::Prefix ? Parameter::Required : Parameter::None, {}, {}};
        if (row.parameter == ParameterRule::Integer) {
            entry.refusal = [&row](QByteArrayView parameter) {
                if (checkedParameter(MatchedCommand{&row, parameter}))
                    return QString();
                return QStringLiteral("the number must lie in %1 to %2").arg(row.low).arg(row.high);
            };
        }
        switch (row.kind) {
        case CommandKind::SystemValue:
            entry.value = [kind = row.systemKind()](ValueSources& sources, const QByteArray& parameter) {
                return sources.GetSystemValue(kind, parameter);
            };
            break;
        case CommandKind::SensorValue:
            entry.value = [](ValueSources& sources, const QByteArray& parameter) {
                return sensorValueIfReadable(sources, strictToIntOrZero(QByteArrayView(parameter)));
            };
            break;
        default:
            entry.value = [kind = row.playerKind()](ValueSources& sources, const QByteArray&) {
                return sources.GetPlayerValue(kind);
            };
            break;
        }
        names.push_back(std::move(entry));
    }
}

std::vector<PlaceholderName> makeNames()
{
    std::vector<PlaceholderName> names;
    addDataCommands(names);
    names.push_back({"DATE", Parameter::Required, {}, [](ValueSources& sources, const QByteArray& pattern) {
                         return sources.GetSystemValue(SystemValueKind::DateByPattern, pattern);
                     }});
    names.push_back({"TIME", Parameter::Required, {}, [](ValueSources& sources, const QByteArray& pattern) {
                         return sources.GetSystemValue(SystemValueKind::TimeByPattern, pattern);
                     }});
    // Values that other programs push and named commands' last values, as the
    // board's GET_VAR: and GET_CMD: get them: a name only looks one up.
    names.push_back({"VAR", Parameter::Required, {}, [](ValueSources& sources, const QByteArray& name) {
                         return sources.GetPushedValue(name);
                     }});
    names.push_back({"CMD", Parameter::Required, {}, [](ValueSources& sources, const QByteArray& name) {
                         return sources.GetCommandValue(name);
                     }});
    // As a sensor by its number: "?" without asking while a monitor query runs.
    names.push_back({"SENSOR", Parameter::Required, {}, [](ValueSources& sources, const QByteArray& identifier) {
                         if (sources.MonitorIdle() != 1)
                             return QByteArrayLiteral("?");
                         return sources.ReadSensorByIdentifier(identifier);
                     }});
    return names;
}

const PlaceholderName* findName(QByteArrayView name)
{
    for (const PlaceholderName& entry : placeholderNames()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

QString latin1(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

}

std::span<const PlaceholderName> placeholderNames()
{
    static const std::vector<PlaceholderName> names = makeNames();
    return names;
}

std::variant<LineTemplate, QString> LineTemplate::parse(QByteArrayView text)
{
    LineTemplate parsed;
    QByteArray literal;
    int placeholders = 0;
    for (qsizetype at = 0; at < text.size();) {
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (c == '$' && next == '$') {
            literal += '$';
            at += 2;
            continue;
        }
        if (c != '$' || next != '{') {
            literal += c;
            ++at;
            continue;
        }
        const qsizetype close = text.indexOf('}', at + 2);
        if (close < 0)
            return QStringLiteral("\"%1\": the \"${\" is not closed").arg(latin1(text.sliced(at)));
        const QByteArrayView whole = text.sliced(at, close + 1 - at);
        const QByteArrayView inner = text.sliced(at + 2, close - at - 2);
        const auto refuse = [&](const QString& why) { return QStringLiteral("\"%1\": %2").arg(latin1(whole), why); };

        qsizetype nameEnd = 0;
        while (nameEnd < inner.size() && inner[nameEnd] != ':' && inner[nameEnd] != '|')
            ++nameEnd;
        const QByteArrayView name = inner.first(nameEnd);
        if (name.isEmpty())
            return refuse(QStringLiteral("a placeholder needs a name"));
        const PlaceholderName* entry = findName(name);
        if (!entry)
            return refuse(QStringLiteral("unknown name \"%1\"").arg(latin1(name)));
        const bool hasParameter = nameEnd < inner.size() && inner[nameEnd] == ':';
        qsizetype bar = inner.indexOf('|', nameEnd);
        const QByteArrayView parameter =
            hasParameter ? inner.sliced(nameEnd + 1, (bar < 0 ? inner.size() : bar) - nameEnd - 1) : QByteArrayView();
        if (entry->parameter == Parameter::None && hasParameter)
            return refuse(QStringLiteral("\"%1\" takes no parameter").arg(latin1(name)));
        if (entry->parameter == Parameter::Required && parameter.isEmpty())
            return refuse(QStringLiteral("\"%1\" needs a parameter after \":\"").arg(latin1(name)));
        if (entry->refusal) {
            if (const QString why = entry->refusal(parameter); !why.isEmpty())
                return refuse(why);
        }
        ValueFormat format;
        if (bar >= 0) {
            QString why;
            const std::optional<ValueFormat> given = ValueFormat::parse(inner.sliced(bar + 1), &why);
            if (!given)
                return refuse(why);
            format = *given;
        }
        if (++placeholders > MaxPlaceholders)
            return QStringLiteral("a line may hold at most %1 placeholders").arg(MaxPlaceholders);
        if (!literal.isEmpty())
            parsed.pieces_.emplace_back(std::exchange(literal, {}));
        parsed.pieces_.emplace_back(Placeholder{entry, parameter.toByteArray(), format});
        at = close + 1;
    }
    if (!literal.isEmpty())
        parsed.pieces_.emplace_back(std::move(literal));
    return parsed;
}

QByteArray LineTemplate::render(ValueSources& sources) const
{
    QByteArray line;
    std::optional<BoardTextRules> rules;
    for (const Piece& piece : pieces_) {
        if (const auto* text = std::get_if<QByteArray>(&piece)) {
            line += *text;
            continue;
        }
        const Placeholder& placeholder = std::get<Placeholder>(piece);
        const QByteArray value = placeholder.name->value(sources, placeholder.parameter);
        if (placeholder.format.isPlain()) {
            line += value;
            continue;
        }
        if (!rules)
            rules = sources.textRules();
        line += placeholder.format.apply(value, *rules);
    }
    return line;
}

int LineTemplate::placeholderCount() const
{
    int count = 0;
    for (const Piece& piece : pieces_)
        count += std::holds_alternative<Placeholder>(piece);
    return count;
}
