#pragma once

#include "script/DataCommandResult.h"

#include <QByteArray>

class LineSender;
class LineTemplate;
class ValueSources;

// The script lines that fetch a value from the PC and send it, or that control
// the media player. A value command sends two lines back to back once its value
// is known: the line itself, then "Value=" and the value. A control command
// sends nothing. A line of the user's own layout sends the one line it makes.
class DataCommands {
public:
    DataCommands(ValueSources& sources, LineSender& sender) : sources_(sources), sender_(sender) { }

    DataCommandResult RunDataCommand(const QByteArray& line);
    // A "FORMAT=" line by its template, parsed when the script was set: the
    // line it makes, sent once every value is known.
    DataCommandResult RunFormat(const LineTemplate& lineTemplate);

private:
    DataCommandResult sendValue(const QByteArray& line, const QByteArray& value);

    ValueSources& sources_;
    LineSender& sender_;
};
