#pragma once

#include "base/ValueSources.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// How a template's placeholder writes its value, in the style of std::format:
//   [[fill]align][sign][0][width][.precision][L][type]   or   json
//   fill       any one character (default a blank)
//   align      < left, > right, ^ centred (text left, numbers right by default)
//   sign       + always, - only when negative (default), blank: a blank or "-"
//   0          pads a number with zeros after its sign (when no align is given)
//   width      the least characters the value takes
//   precision  text: the most characters kept (the rest is cut); a number:
//              the digits after the point (f, e) or in all (g)
//   L          the region's decimal separator and thousands separators
//   type       s text; d f F e E g G a number (d rounds to a whole number)
// A type of number, a sign, 0 or L make a number's format (of type g when none
// is given, and the shortest form that reads back when there is no precision
// either); a value that is no number is then written as text, padded to the
// width. Without them the value is text. "json" writes a JSON value: a number
// as a JSON number, "?" as null, other text as a JSON string in ASCII.
// Widths count characters of the display's set, not bytes.
class ValueFormat {
public:
    // The format of an empty format text: the value as it stands.
    ValueFormat() = default;

    // The format text between "|" and "}"; nullopt, and *error says why, when it is
    // none.
    static std::optional<ValueFormat> parse(QByteArrayView formatSpec, QString* error = nullptr);

    // The value written by this format.
    QByteArray apply(const QByteArray& value, const BoardTextRules& rules) const;

    bool isPlain() const { return !json_ && width_ == 0 && precision_ < 0 && !numeric(); }

    static constexpr int MaxWidth = 500;

private:
    bool numeric() const { return type_ != 0 && type_ != 's'; }
    QByteArray applyToText(const QByteArray& value, const BoardTextRules& rules, char defaultAlign, bool cut) const;
    QByteArray applyToNumber(double number, const BoardTextRules& rules) const;
    QByteArray pad(const QByteArray& text, qsizetype characters, char align) const;

    bool json_ = false;
    QByteArray fill_ = QByteArrayLiteral(" ");
    char align_ = 0;
    char sign_ = '-';
    bool zero_ = false;
    int width_ = 0;
    int precision_ = -1;
    bool localized_ = false;
    char type_ = 0;  // 's', a number's letter, or 0: none given
};

// A value as a number, read with the region's separators: an optional sign,
// the digits (with thousands separators between groups of three, if any),
// and after the decimal separator at least one digit; nothing else. Gives the
// number in JSON's form ("-1234.50" for "-1,234.50") in *plain.
std::optional<double> readNumber(QByteArrayView text, const BoardTextRules& rules, QByteArray* plain = nullptr);

// How many characters the bytes hold in the display's set.
qsizetype characterCount(QByteArrayView bytes, bool utf8);

// Text as a JSON string: quotes, backslashes and control characters escaped,
// and every character outside ASCII as \uXXXX, so that the string is valid
// JSON in every display set.
QByteArray jsonString(const QString& text);
