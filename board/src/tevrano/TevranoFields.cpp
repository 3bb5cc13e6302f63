#include "TevranoFields.h"

#include "TevranoNumber.h"

#include <string.h>

TevranoFields::TevranoFields() : line_(0), count_(0)
{
}

uint8_t TevranoFields::split(char* line, char separator)
{
    line_ = line;
    count_ = 0;
    // A line of the protocol is shorter than 256 characters; a longer text
    // is taken up to there.
    uint8_t at = 0;
    starts_[count_++] = 0;
    for (; line[at] != '\0' && at < 255; ++at) {
        if (line[at] != separator || count_ == MaxFields)
            continue;
        line[at] = '\0';
        starts_[count_++] = static_cast<uint8_t>(at + 1);
    }
    if (line[at] != '\0')
        line[at] = '\0';
    return count_;
}

const char* TevranoFields::field(uint8_t index) const
{
    return index < count_ ? line_ + starts_[index] : "";
}

const char* TevranoFields::value(const char* name, char nameSeparator) const
{
    const size_t length = strlen(name);
    for (uint8_t index = 0; index < count_; ++index) {
        const char* text = line_ + starts_[index];
        if (strncmp(text, name, length) == 0 && text[length] == nameSeparator)
            return text + length + 1;
    }
    return 0;
}

bool TevranoFields::number(uint8_t index, uint8_t decimals, long* number) const
{
    return index < count_ && tevranoParseDecimal(field(index), decimals, number) != 0;
}

bool TevranoFields::number(const char* name, uint8_t decimals, long* number, char nameSeparator) const
{
    const char* text = value(name, nameSeparator);
    return text != 0 && tevranoParseDecimal(text, decimals, number) != 0;
}
