#include "base/ValueFormat.h"

#include <charconv>
#include <cmath>

namespace {

bool isAlign(char c)
{
    return c == '<' || c == '>' || c == '^';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The bytes of a UTF-8 sequence that `lead` begins, 0 when it begins none.
int utf8Length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first `characters` characters of the bytes.
QByteArray cutTo(const QByteArray& bytes, int characters, bool utf8)
{
    if (!utf8)
        return bytes.left(characters);
    int seen = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (isContinuation(bytes[i]))
            continue;
        if (seen == characters)
            return bytes.left(i);
        ++seen;
    }
    return bytes;
}

// Digits, as many as there are, from `at`.
qsizetype digitsFrom(QByteArrayView text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - at;
}

QString decoded(QByteArrayView bytes, const BoardTextRules& rules)
{
    return rules.decode ? rules.decode(bytes) : QString::fromLatin1(bytes.data(), bytes.size());
}

}

qsizetype characterCount(QByteArrayView bytes, bool utf8)
{
    if (!utf8)
        return bytes.size();
    qsizetype count = 0;
    for (const char c : bytes)
        count += !isContinuation(c);
    return count;
}

std::optional<double> readNumber(QByteArrayView text, const BoardTextRules& rules, QByteArray* plain)
{
    const QByteArrayView decimal(rules.decimalSeparator.isEmpty() ? QByteArrayView(".") : rules.decimalSeparator);
    QByteArrayView thousands(rules.thousandsSeparator);
    if (thousands == decimal)
        thousands = {};

    qsizetype at = 0;
    QByteArray number;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        if (text[at] == '-')
            number += '-';
        ++at;
    }
    QByteArray whole;
    qsizetype run = digitsFrom(text, at);
    if (run == 0)
        return std::nullopt;
    whole += text.sliced(at, run).toByteArray();
    at += run;
    if (!thousands.isEmpty() && text.sliced(at).startsWith(thousands)) {
        if (run > 3)
            return std::nullopt;
        while (text.sliced(at).startsWith(thousands)) {
            at += thousands.size();
            run = digitsFrom(text, at);
            if (run != 3)
                return std::nullopt;
            whole += text.sliced(at, run).toByteArray();
            at += run;
        }
    }
    // No leading zeros in JSON's form.
    qsizetype zeros = 0;
    while (zeros + 1 < whole.size() && whole[zeros] == '0')
        ++zeros;
    number += whole.sliced(zeros);
    if (text.sliced(at).startsWith(decimal)) {
        at += decimal.size();
        run = digitsFrom(text, at);
        if (run == 0)
            return std::nullopt;
        number += '.' + text.sliced(at, run).toByteArray();
        at += run;
    }
    if (at != text.size())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(number.constData(), number.constData() + number.size(), value);
    if (error != std::errc() || end != number.constData() + number.size() || !std::isfinite(value))
        return std::nullopt;
    if (plain)
        *plain = number;
    return value;
}

QByteArray jsonString(const QString& text)
{
    static const char Hex[] = "0123456789abcdef";
    QByteArray json;
    json.reserve(text.size() + 2);
    json += '"';
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"':
            json += "\\\"";
            continue;
        case u'\\':
            json += "\\\\";
            continue;
        case u'\b':
            json += "\\b";
            continue;
        case u'\f':
            json += "\\f";
            continue;
        case u'\n':
            json += "\\n";
            continue;
        case u'\r':
            json += "\\r";
            continue;
        case u'\t':
            json += "\\t";
            continue;
        default:
            break;
        }
        if (unit >= 0x20 && unit < 0x7F) {
            json += char(unit);
            continue;
        }
        // Every unit of a character beyond the first plane as well: a
        // surrogate pair is two escapes.
        json += "\\u";
        json += Hex[(unit >> 12) & 0xF];
        json += Hex[(unit >> 8) & 0xF];
        json += Hex[(unit >> 4) & 0xF];
        json += Hex[unit & 0xF];
    }
    json += '"';
    return json;
}

std::optional<ValueFormat> ValueFormat::parse(QByteArrayView formatSpec, QString* error)
{
    const auto refuse = [&](const QString& why) -> std::optional<ValueFormat> {
        if (error)
            *error = QStringLiteral("bad format \"%1\": %2")
                         .arg(QString::fromLatin1(formatSpec.data(), formatSpec.size()), why);
        return std::nullopt;
    };
    ValueFormat format;
    if (formatSpec == "json") {
        format.json_ = true;
        return format;
    }
    qsizetype at = 0;
    const int fillLength =
        formatSpec.isEmpty() ? 0 : std::max(1, utf8Length(static_cast<unsigned char>(formatSpec[0])));
    bool utf8Fill = fillLength > 1 && formatSpec.size() > fillLength;
    for (int k = 1; utf8Fill && k < fillLength; ++k)
        utf8Fill = isContinuation(formatSpec[k]);
    if (formatSpec.size() >= 2 && isAlign(formatSpec[1])) {
        format.fill_ = formatSpec.first(1).toByteArray();
        format.align_ = formatSpec[1];
        at = 2;
    } else if (utf8Fill && isAlign(formatSpec[fillLength])) {
        format.fill_ = formatSpec.first(fillLength).toByteArray();
        format.align_ = formatSpec[fillLength];
        at = fillLength + 1;
    } else if (!formatSpec.isEmpty() && isAlign(formatSpec[0])) {
        format.align_ = formatSpec[0];
        at = 1;
    }
    bool signGiven = false;
    if (at < formatSpec.size() && (formatSpec[at] == '+' || formatSpec[at] == '-' || formatSpec[at] == ' ')) {
        format.sign_ = formatSpec[at++];
        signGiven = true;
    }
    if (at < formatSpec.size() && formatSpec[at] == '#')
        return refuse(QStringLiteral("\"#\" is not one of its parts"));
    if (at < formatSpec.size() && formatSpec[at] == '0') {
        format.zero_ = true;
        ++at;
    }
    const auto number = [&](int& into) {
        const qsizetype run = digitsFrom(formatSpec, at);
        if (run == 0)
            return false;
        into = 0;
        for (qsizetype k = 0; k < run; ++k)
            into = std::min(into * 10 + (formatSpec[at + k] - '0'), MaxWidth + 1);
        at += run;
        return true;
    };
    number(format.width_);
    if (format.width_ > MaxWidth)
        return refuse(QStringLiteral("a width may be at most %1").arg(MaxWidth));
    if (at < formatSpec.size() && formatSpec[at] == '.') {
        ++at;
        if (!number(format.precision_))
            return refuse(QStringLiteral("a precision needs digits after \".\""));
        if (format.precision_ > MaxWidth)
            return refuse(QStringLiteral("a precision may be at most %1").arg(MaxWidth));
    }
    if (at < formatSpec.size() && formatSpec[at] == 'L') {
        format.localized_ = true;
        ++at;
    }
    if (at < formatSpec.size() && QByteArrayView("sdfFeEgG").contains(formatSpec[at]))
        format.type_ = formatSpec[at++];
    if (at != formatSpec.size())
        return refuse(QStringLiteral("\"%1\" has no place there").arg(QChar::fromLatin1(formatSpec[at])));
    const bool numberOnly = signGiven || format.zero_ || format.localized_;
    if (format.type_ == 's' && numberOnly)
        return refuse(QStringLiteral("a sign, 0 and L are for numbers, and s is text"));
    if (format.type_ == 'd' && format.precision_ >= 0)
        return refuse(QStringLiteral("a whole number (d) takes no precision"));
    if (format.type_ == 0 && numberOnly)
        format.type_ = 'n';  // a number in the shortest form, or by its precision
    return format;
}

QByteArray ValueFormat::apply(const QByteArray& value, const BoardTextRules& rules) const
{
    if (json_) {
        if (value == "?")
            return QByteArrayLiteral("null");
        QByteArray plain;
        if (readNumber(value, rules, &plain))
            return plain;
        return jsonString(decoded(value, rules));
    }
    if (numeric()) {
        if (const std::optional<double> number = readNumber(value, rules))
            return applyToNumber(*number, rules);
        return applyToText(value, rules, '>', false);
    }
    return applyToText(value, rules, '<', true);
}

QByteArray ValueFormat::pad(const QByteArray& text, qsizetype characters, char align) const
{
    if (characters >= width_)
        return text;
    const qsizetype missing = width_ - characters;
    const qsizetype before = align == '<' ? 0 : align == '^' ? missing / 2 : missing;
    QByteArray padded;
    padded.reserve(text.size() + missing * fill_.size());
    for (qsizetype k = 0; k < before; ++k)
        padded += fill_;
    padded += text;
    for (qsizetype k = before; k < missing; ++k)
        padded += fill_;
    return padded;
}

QByteArray ValueFormat::applyToText(const QByteArray& value, const BoardTextRules& rules, char defaultAlign,
                                    bool cut) const
{
    const QByteArray text = cut && precision_ >= 0 ? cutTo(value, precision_, rules.utf8) : value;
    return pad(text, characterCount(text, rules.utf8), align_ ? align_ : defaultAlign);
}

QByteArray ValueFormat::applyToNumber(double number, const BoardTextRules& rules) const
{
    char type = type_;
    if (type == 'd') {
        number = std::round(number);
        type = 'f';
    }
    const bool negative = std::signbit(number);
    const double magnitude = std::fabs(number);
    // Room for the most digits a double has in fixed form, and the precision.
    char buffer[400 + MaxWidth];
    char* const end = buffer + sizeof buffer;
    std::to_chars_result written{};
    const int precision = type_ == 'd' ? 0 : precision_ >= 0 ? precision_ : 6;
    switch (type) {
    case 'f':
    case 'F':
        written = std::to_chars(buffer, end, magnitude, std::chars_format::fixed, precision);
        break;
    case 'e':
    case 'E':
        written = std::to_chars(buffer, end, magnitude, std::chars_format::scientific, precision);
        break;
    case 'g':
    case 'G':
        written = std::to_chars(buffer, end, magnitude, std::chars_format::general, precision);
        break;
    default:
        // No type: the shortest form that reads back, or the general form of
        // the precision given, as std::format writes a floating-point number.
        written = precision_ >= 0 ? std::to_chars(buffer, end, magnitude, std::chars_format::general, precision_)
                                  : std::to_chars(buffer, end, magnitude);
        break;
    }
    QByteArray digits(buffer, written.ptr - buffer);
    if (type == 'E' || type == 'G')
        digits = digits.toUpper();
    if (localized_) {
        qsizetype wholeEnd = 0;
        while (wholeEnd < digits.size() && isDigit(digits[wholeEnd]))
            ++wholeEnd;
        const qsizetype point = digits.indexOf('.');
        if (point >= 0)
            digits.replace(point, 1, rules.decimalSeparator.isEmpty() ? QByteArray(".") : rules.decimalSeparator);
        if (!rules.thousandsSeparator.isEmpty()) {
            for (qsizetype at = wholeEnd - 3; at > 0; at -= 3)
                digits.insert(at, rules.thousandsSeparator);
        }
    }
    const QByteArray sign = negative ? QByteArray("-")
        : sign_ == '+'               ? QByteArray("+")
        : sign_ == ' '               ? QByteArray(" ")
                                     : QByteArray();
    const qsizetype characters = characterCount(sign, false) + characterCount(digits, rules.utf8);
    if (zero_ && !align_ && characters < width_)
        return sign + QByteArray(width_ - characters, '0') + digits;
    return pad(sign + digits, characters, align_ ? align_ : '>');
}
