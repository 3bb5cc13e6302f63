#pragma once

// The answer of the data commands to one script line. NotMine leaves no trace;
// every other answer means the line has been dealt with.
enum class DataCommandResult {
    NotMine,           // no data command: the runner sends the line as it stands
    Done,              // carried out, including whatever it sent
    InvalidParameter,  // a data command with a missing or out-of-range parameter; nothing sent
};
