#pragma once

#include "base/ValueFormat.h"
#include "base/ValueSources.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

// A line of the user's own layout: text with placeholders, each replaced by
// a value of the sources when the line is made.
//   ${NAME} or ${NAME:PARAMETER}, and after either "|" and a format
//   (ValueFormat): ${OHM_SENSOR:4|>3.0f}, ${WINAMP_TITLE|<20.20}.
//   $$ is a "$"; any other "$" that does not begin "${" stands for itself.
// A parameter runs to the first "|" or "}" and holds neither.
// The names are the data commands' keywords without "GET_" and without their
// closing ":" or "=" (SYS_DATE, PING_IP, OHM_SENSOR, WINAMP_TITLE...), each
// giving the text its command puts after "Value=", and DATE and TIME with a Qt
// pattern, SENSOR with a sensor's identifier, VAR with the name of a value
// another program pushed and CMD with a named command's name.
// Parsed once; made as often as needed.

// A name a placeholder may have, and what it gives. A new source of values
// is one row in the table of LineTemplate.cpp.
struct PlaceholderName {
    enum class Parameter { None, Required };

    QByteArray name;
    Parameter parameter = Parameter::None;
    // The parameter refused, and why; none when empty.
    std::function<QString(QByteArrayView parameter)> refusal;
    std::function<QByteArray(ValueSources& sources, const QByteArray& parameter)> value;
};

// Every name, in no particular order.
std::span<const PlaceholderName> placeholderNames();

class LineTemplate {
public:
    static constexpr int MaxPlaceholders = 64;

    // The template's text; the reason when it is none (an unknown name, an
    // unclosed "${", a bad format, a missing or refused parameter).
    static std::variant<LineTemplate, QString> parse(QByteArrayView text);

    // The line, with every placeholder's value in its format.
    QByteArray render(ValueSources& sources) const;

    int placeholderCount() const;

private:
    struct Placeholder {
        const PlaceholderName* name = nullptr;
        QByteArray parameter;
        ValueFormat format;
    };
    // Literal text, or a placeholder.
    using Piece = std::variant<QByteArray, Placeholder>;

    std::vector<Piece> pieces_;
};
