#ifndef TEVRANO_NUMBER_H
#define TEVRANO_NUMBER_H

#include <stddef.h>
#include <stdint.h>

// The most decimals either function takes; a larger count counts as this.
const uint8_t TevranoMaxDecimals = 9;

// Decimal numbers as the PC writes them ("42.50", "-3,5", "1.234,56", "7")
// read into a whole number with a fixed count of decimals: "42.50" with 2
// decimals is 4250, with 1 it is 425 (43 with none: the rest is rounded half
// away from zero). No floating point, so a sketch that uses none pulls in none
// of its code.
//
// Leading blanks and a sign are allowed. The number is the run of digits from
// there, with '.', ',' or '\'' between digits; the last of those is the
// decimal separator, the others group thousands and are skipped. So
// "1,234.56" and "1.234,56" are both 123456 with 2 decimals, but "1,234"
// alone is 1.234: the PC's sensor values always have two decimals, which
// settles it for them. Anything after the number (a unit: "45%") is left.
//
// Gives the first character after the number, or 0 when no digit starts it
// ("?", "timeout", "") or the value does not fit a long.
const char* tevranoParseDecimal(const char* text, uint8_t decimals, long* value);

// Writes a number with a fixed count of decimals, as tevranoParseDecimal
// reads it: 4250 with 2 decimals is "42.50", -5 with 1 is "-0.5". `text`
// needs 13 bytes plus the decimals (a sign, ten digits, the separator, the
// end). Gives the length written.
uint8_t tevranoFormatDecimal(char* text, long value, uint8_t decimals, char separator = '.');

#endif
