#pragma once

#include <QString>

// The names that other programs give their values and that the settings give
// named commands: ASCII letters, digits and "_", 1 to MaxValueNameLength
// characters, matched with case. A board names them after "GET_VAR:" and
// "GET_CMD:", so a name never holds anything a board could not send.
constexpr qsizetype MaxValueNameLength = 64;

// Why the text cannot be such a name, in a sentence for the caller; empty
// when it can.
QString valueNameProblem(QStringView name);

inline bool isValueName(QStringView name)
{
    return valueNameProblem(name).isEmpty();
}
