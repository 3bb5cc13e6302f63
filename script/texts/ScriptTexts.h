#pragma once

#include <QString>
#include <QStringList>

// The script that the editor holds at start, as editor text: 45 lines, each
// ended by a line break, the last of them empty.
QString exampleScriptText();

// The command help of the script page, one list item per entry.
QStringList commandHelpItems();
