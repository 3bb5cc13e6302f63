#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The script's bytes are the user's: a script holds them with "\n" between
// lines (and after the last where the text has one there), and the editor
// shows each byte in the display's character set.

// The most a script file may hold: a script is read whole, and the editor
// shows it whole.
constexpr qsizetype MaxScriptFileBytes = qsizetype(16) * 1024 * 1024;

// File content to script bytes: CR LF, a lone CR and a lone LF each end a line.
QByteArray scriptBytesFromFile(QByteArray file);

// Script bytes to file content: lines separated by CR LF, a line break after
// the last line only where the script has one.
QByteArray fileBytesFromScript(QByteArrayView script);

// The script's lines; the empty line after a final line break is not a line.
QList<QByteArray> scriptLinesOf(QByteArrayView script);

// Reads a script file; throws Failure with the reason when it cannot: it is
// missing or unreadable, it is no regular file (a pipe or a device would never
// end), or it holds more than MaxScriptFileBytes.
QByteArray loadScriptFile(const QString& path);

// Replaces the file with the script as a whole or not at all: a failed write
// leaves the old file as it was. Throws Failure with the reason.
void saveScriptFile(const QString& path, QByteArrayView script);
