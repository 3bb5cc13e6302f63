#pragma once

#include "base/ValueSources.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <span>

// The command vocabulary that the script's data commands and the board's
// requests share: one row a command. The request handler reads every row, the
// data commands the rows marked for the script; a new command is one row here
// and one case in each reader of its kind.

enum class CommandKind {
    ScriptStop,       // the board's order to stop the script
    ScriptStart,      // ... and to start it
    SystemValue,      // the date, the time or a ping: code is a SystemValueKind
    SensorValue,      // a sensor by its number
    PlayerValue,      // code is a PlayerValueKind
    PlayerControl,    // code is a PlayerControlKind
    PushedValue,      // a value another program pushed, by name
    CommandValue,     // a named command's value, by name
    FormattedLine,    // a line of the board's own layout: the parameter is its template
    Acknowledgement,  // the board's own "ACK" and "NACK": no answer
};

enum class CommandMatch {
    Whole,   // the line equals the keyword
    Prefix,  // the line begins with it; the rest is the parameter
};

enum class ParameterRule {
    None,
    Text,     // at least one character, taken as it stands
    Integer,  // at least one character, strictly converted (0 when it does not convert), within low..high
};

struct CommandRow {
    QByteArrayView keyword;
    CommandMatch match;
    CommandKind kind;
    std::int32_t code;  // the source's kind, where the command has one
    ParameterRule parameter;
    std::int32_t low = 0;
    std::int32_t high = 0;
    bool inScript = true;  // a data command of the script, besides a request of the board

    SystemValueKind systemKind() const { return static_cast<SystemValueKind>(code); }
    PlayerValueKind playerKind() const { return static_cast<PlayerValueKind>(code); }
    PlayerControlKind controlKind() const { return static_cast<PlayerControlKind>(code); }
};

// Every command, in the order a line is tested against them.
std::span<const CommandRow> commandVocabulary();

// A line matched against the vocabulary: its row and, for a prefix row, the
// text after the keyword.
struct MatchedCommand {
    const CommandRow* row = nullptr;
    QByteArrayView parameter;
};

// The first row that the line matches; nullopt when none does. Matching is
// exact and with case, on the line as it stands.
std::optional<MatchedCommand> matchCommand(QByteArrayView line);

// The parameter checked by its row's rule: the integer value (0 for text and
// for no parameter) when valid, nullopt when missing or out of range.
std::optional<std::int32_t> checkedParameter(const MatchedCommand& command);

// "Value=" and the value, as both readers send it.
QByteArray valueLine(QByteArrayView value);

// A sensor's value as the script and the board get it: "?" without asking the
// monitor while a monitor query runs or n lies beyond the sensors loaded.
QByteArray sensorValueIfReadable(ValueSources& sources, std::int32_t n);
