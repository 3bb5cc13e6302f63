#include "TevranoNumber.h"

#include <limits.h>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSeparator(char c)
{
    return c == '.' || c == ',' || c == '\'';
}

// magnitude * 10 + digit, false when that exceeds the largest long.
bool shiftIn(unsigned long& magnitude, uint8_t digit)
{
    const unsigned long limit = static_cast<unsigned long>(LONG_MAX);
    if (magnitude > (limit - digit) / 10)
        return false;
    magnitude = magnitude * 10 + digit;
    return true;
}

}

const char* tevranoParseDecimal(const char* text, uint8_t decimals, long* value)
{
    if (decimals > TevranoMaxDecimals)
        decimals = TevranoMaxDecimals;
    const char* at = text;
    while (*at == ' ')
        ++at;
    bool negative = false;
    if (*at == '-' || *at == '+') {
        negative = *at == '-';
        ++at;
    }
    if (!isDigit(*at))
        return 0;

    // The number's extent first: which separator is the decimal one shows
    // only at its end.
    const char* end = at;
    const char* decimalSeparator = 0;
    for (;;) {
        if (isDigit(*end)) {
            ++end;
        } else if (isSeparator(*end) && isDigit(end[1])) {
            decimalSeparator = end;
            ++end;
        } else {
            break;
        }
    }

    unsigned long magnitude = 0;
    uint8_t fractionDigits = 0;
    bool inFraction = false;
    bool roundUp = false;
    bool rounded = false;
    for (const char* digit = at; digit != end; ++digit) {
        if (!isDigit(*digit)) {
            if (digit == decimalSeparator)
                inFraction = true;
            continue;
        }
        const uint8_t number = static_cast<uint8_t>(*digit - '0');
        if (inFraction && fractionDigits == decimals) {
            // The first digit past the decimals kept decides the rounding.
            if (!rounded)
                roundUp = number >= 5;
            rounded = true;
            continue;
        }
        if (!shiftIn(magnitude, number))
            return 0;
        if (inFraction)
            ++fractionDigits;
    }
    for (; fractionDigits < decimals; ++fractionDigits) {
        if (!shiftIn(magnitude, 0))
            return 0;
    }
    if (roundUp) {
        if (magnitude == static_cast<unsigned long>(LONG_MAX))
            return 0;
        ++magnitude;
    }
    *value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    return end;
}

uint8_t tevranoFormatDecimal(char* text, long value, uint8_t decimals, char separator)
{
    // The digits backwards, from the magnitude as unsigned: -LONG_MIN does
    // not fit a long.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    if (decimals > TevranoMaxDecimals)
        decimals = TevranoMaxDecimals;
    char digits[11 + TevranoMaxDecimals];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 || count <= decimals);

    uint8_t length = 0;
    if (value < 0)
        text[length++] = '-';
    while (count != 0) {
        if (count == decimals)
            text[length++] = separator;
        text[length++] = digits[--count];
    }
    text[length] = '\0';
    return length;
}
