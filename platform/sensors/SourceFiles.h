#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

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
// A value file: a number and a line break.
inline constexpr std::size_t ValueFileBound = 256;

// open(2) flags for a value file.
int valueFileFlags();

// The file opened for reading, -1 when it cannot be.
int openValueFile(const char* path);
// The file `name` of the folder held open as `folder`, -1 when it cannot be.
int openValueFileAt(int folder, const char* name);

// Reads an opened value file from its start into the buffer, at most
// `capacity` bytes, and closes it; the bytes read, or -1 when it cannot be
// read (also for fd -1). A sysfs attribute, like a regular file, gives all it
// has to the first read, so a read that does not fill the buffer was the last.
ssize_t readOpened(int fd, char* buffer, std::size_t capacity);
// The same for a file by its path.
ssize_t readInto(const char* path, char* buffer, std::size_t capacity);

// The file's content, at most `bound` bytes of it; nullopt when it cannot be
// opened or read or is no regular file.
std::optional<QByteArray> readBounded(const QByteArray& path, qsizetype bound = WholeFileBound);

// The first line of a small file (up to a line break or a NUL byte), without
// blanks around it; empty when it cannot be read.
QString readSmallText(const QString& path);

// Hands the lines of a file to `take` (without their line break), from the
// start, a chunk at a time, until `take` answers false: a value in the first
// lines of a procfs file costs the read of those lines only. A line longer
// than the chunk comes in pieces; a file without an end is read no further
// than WholeFileBound. False when the file cannot be read.
bool scanLines(const char* path, const std::function<bool(std::string_view)>& take);

// A folder of value files held open, so that a value file is opened by its
// name within it rather than by a walk along its whole path. Opened at the
// first read; a folder that went (a device taken away and back) is opened
// again.
class HeldFolder {
public:
    explicit HeldFolder(QByteArray folderPath);
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // A file of the folder opened for reading, -1 when it cannot be.
    int open(const char* name);
    // Reads a value file of the folder, as readOpened does.
    ssize_t read(const char* name, char* buffer, std::size_t capacity)
    {
        return readOpened(open(name), buffer, capacity);
    }
    // Opened again at the next read.
    void forget();
    const QByteArray& path() const { return path_; }

private:
    QByteArray path_;
    int fd_ = -1;
};

// The names in a folder ("." and ".." left out); nullopt when it cannot be listed.
std::optional<QStringList> listDirectory(const QString& path);
bool readable(const QString& path);

// Texts of procfs and sysfs files.
std::string_view trimmed(std::string_view text);
// "key : value" as the two trimmed halves; false without a colon.
bool splitField(std::string_view line, std::string_view& key, std::string_view& value);
// A whole number or a real number, the whole text of it, without blanks around.
std::optional<double> numberIn(std::string_view text);
// The leading number of a text ("16318412 kB" gives 16318412).
std::optional<double> leadingNumber(std::string_view text);
// A file's content as a failure text shows it: quoted, at most 40 characters.
QString shown(std::string_view content);

}
