#ifndef TEVRANO_FIELDS_H
#define TEVRANO_FIELDS_H

#include <stdint.h>

// A line that carries several values, such as the one a script's template
// line "FORMAT=CPU:${OHM_SENSOR:1|.0f},RAM:${OHM_SENSOR:6|.0f}" makes:
// "CPU:45,RAM:30". split() cuts it into fields in place (it writes a '\0'
// over each separator), so the line must be the sketch's own copy: the
// texts a handler is given change with the next line.
//
// Fields are found by number (from 0) or by name: the field "CPU:45" has the
// name "CPU" and the value "45". Numbers are read with tevranoParseDecimal,
// without floating point.
class TevranoFields {
public:
    enum : uint8_t { MaxFields = 16 };

    TevranoFields();

    // Splits `line` at every `separator`. Past MaxFields fields the rest of
    // the line stays in the last one. An empty line is one empty field.
    // Gives the count.
    uint8_t split(char* line, char separator = ',');
    uint8_t count() const { return count_; }

    // The field with this number, "" past the last.
    const char* field(uint8_t index) const;
    // The value of the field whose name is `name` (exact, with case), which
    // stands before `nameSeparator`; 0 when no field has that name.
    const char* value(const char* name, char nameSeparator = ':') const;

    // The number at the start of a field or a named field's value, with
    // `decimals` decimals (a unit after it is left: "45%" is 45). False for
    // a field that is missing or holds no number ("?").
    bool number(uint8_t index, uint8_t decimals, long* number) const;
    bool number(const char* name, uint8_t decimals, long* number, char nameSeparator = ':') const;

private:
    char* line_;
    uint8_t count_;
    uint8_t starts_[MaxFields];  // where each field starts in the line
};

#endif
