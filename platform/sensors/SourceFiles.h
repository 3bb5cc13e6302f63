#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// How the sensor layer opens and reads the files it takes values from (sysfs
// attributes, procfs files): never more than a bound, never by following a
// link at the file's own name, never blocking (a FIFO put in a value file's
// place gives nothing rather than a wait), and, for a file read whole, only
// when it is a regular file (sysfs and procfs files are; a device is not).
namespace sensors {

// What a file read whole may hold at most: far above the largest procfs file
// the layer reads (/proc/cpuinfo of a thousand processors), far below what
// could exhaust the memory.
inline constexpr qsizetype WholeFileBound = qsizetype(16) * 1024 * 1024;
// A name, a label or a model: sysfs attributes hold at most a page.
inline constexpr qsizetype SmallTextBound = 4096;

// open(2) flags for a value file.
int valueFileFlags();

// The file opened for reading, -1 when it cannot be.
int openValueFile(const char* path);
// The file `name` of the folder held open as `folder`, -1 when it cannot be.
int openValueFileAt(int folder, const char* name);

// The file's content, at most `bound` bytes of it; nullopt when it cannot be
// opened or read or is no regular file.
std::optional<QByteArray> readBounded(const QByteArray& path, qsizetype bound = WholeFileBound);

// The first line of a small file (up to a line break or a NUL byte), without
// blanks around it; empty when it cannot be read.
QString readSmallText(const QString& path);

}
