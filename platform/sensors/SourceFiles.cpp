/*
 * Opens, reads and parses the small text files that sensor values come from. Value files are
 * opened with one shared set of flags, then read into a caller's buffer, whole up to a bound, or
 * line by line through a callback. A held folder descriptor lets repeated reads open files by name
 * relative to it. The field and number parsers work on views of the caller's text and answer bad
 * input with false or an empty optional.
 */
#include "platform/sensors/SourceFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sensors {

int valueFileFlags()
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once. O_NOFOLLOW refuses a
    // symbolic link only as the last path component; links in the folders above it are still
    // followed.
    return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
}

int openValueFile(const char* path)
{
    return ::open(path, valueFileFlags());
}

int openValueFileAt(int folder, const char* name)
{
    return ::openat(folder, name, valueFileFlags());
}

// Takes over `fd` and closes it on success and on error, so the caller must not use it again. No
// NUL is added after the bytes: the returned count is the only mark of their end.
ssize_t readOpened(int fd, char* buffer, std::size_t capacity)
{
    if (fd < 0)
        return -1;
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t got = ::read(fd, buffer + total, capacity - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        total += std::size_t(got);
        // Six bytes read into a 256-byte buffer end the loop without a second call; only an
        // interrupted read goes round again.
        if (got == 0 || total < capacity)
            break;
    }
    ::close(fd);
    return ssize_t(total);
}

ssize_t readInto(const char* path, char* buffer, std::size_t capacity)
{
    return readOpened(openValueFile(path), buffer, capacity);
}

std::optional<QByteArray> readBounded(const QByteArray& path, qsizetype bound)
{
    const int fd = openValueFile(path.constData());
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    // Checked on the descriptor, not the path, so the file tested is the one read even if the path
    // is replaced in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content;
    // procfs files tell no size; sysfs attributes tell a page whatever they hold.
    content.reserve(qMin<qsizetype>(bound, 4096));
    char buffer[4096];
    // Each read asks for no more than the bound has left: for 10000 at most 4096, 4096 and 1808
    // bytes. A longer file is cut there without a sign to the caller.
    while (content.size() < bound) {
        const ssize_t got =
            ::read(fd, buffer, std::size_t(qMin<qsizetype>(qsizetype(sizeof buffer), bound - content.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    return content;
}

QString readSmallText(const QString& path)
{
    const auto content = readBounded(path.toLocal8Bit(), SmallTextBound);
    if (!content)
        return {};
    qsizetype end = 0;
    while (end < content->size() && content->at(end) != '\n' && content->at(end) != '\0')
        ++end;
    return QString::fromUtf8(content->left(end)).trimmed();
}

namespace {

constexpr std::size_t ScanChunk = 1024;

}

// The views given to `take` point into a local buffer that later reads overwrite, so `take` must
// copy what it wants to keep.
bool scanLines(const char* path, const std::function<bool(std::string_view)>& take)
{
    const int fd = openValueFile(path);
    if (fd < 0)
        return false;
    char buffer[4096];
    std::size_t kept = 0;
    std::size_t total = 0;
    for (;;) {
        if (total >= std::size_t(WholeFileBound)) {
            ::close(fd);
            return true;
        }
        // Small reads: a procfs file made of records (cpuinfo) makes only as
        // many of them as fill the read, and the first lines are often all
        // that is needed.
        const ssize_t got = ::read(fd, buffer + kept, std::min<std::size_t>(ScanChunk, sizeof buffer - kept));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        total += std::size_t(got);
        const std::size_t filled = kept + std::size_t(got);
        std::size_t start = 0;
        while (start < filled) {
            const auto* end = static_cast<const char*>(std::memchr(buffer + start, '\n', filled - start));
            if (!end)
                break;
            const std::size_t length = std::size_t(end - (buffer + start));
            if (!take(std::string_view(buffer + start, length))) {
                ::close(fd);
                return true;
            }
            start += length + 1;
        }
        if (got == 0) {
            // The last line may lack a line break and is handed over here.
            if (start < filled)
                take(std::string_view(buffer + start, filled - start));
            break;
        }
        // The unfinished line moves to the front so that the next read continues it: with 1024
        // bytes filled and the last break at offset 999, 24 bytes are kept.
        kept = filled - start;
        // A full buffer would make the next read ask for zero bytes, and its answer of 0 would
        // pass for the end of the file.
        if (kept == sizeof buffer) {
            take(std::string_view(buffer, kept));
            kept = 0;
        } else if (start > 0) {
            std::memmove(buffer, buffer + start, kept);
        }
    }
    ::close(fd);
    return true;
}

HeldFolder::HeldFolder(QByteArray folderPath) : path_(std::move(folderPath))
{
}

HeldFolder::~HeldFolder()
{
    forget();
}

int HeldFolder::open(const char* name)
{
    // An O_PATH descriptor cannot list or read the folder; it serves as the starting point for
    // openat().
    if (fd_ < 0)
        fd_ = ::open(path_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return -1;
    const int file = openValueFileAt(fd_, name);
    if (file >= 0)
        return file;
    // The folder held may be one that is gone while its path now leads to another.
    ::close(fd_);
    // One retry only, which a name that simply does not exist also costs. If the folder is gone,
    // `fd_` stays -1 and the next call tries afresh.
    fd_ = ::open(path_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_ < 0 ? -1 : openValueFileAt(fd_, name);
}

void HeldFolder::forget()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Without the reset, the destructor would close the same number again, which may by then
    // belong to another file.
    fd_ = -1;
}

std::optional<QStringList> listDirectory(const QString& path)
{
    DIR* dir = ::opendir(path.toLocal8Bit().constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QString::fromLocal8Bit(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}

bool readable(const QString& path)
{
    return ::access(path.toLocal8Bit().constData(), R_OK) == 0;
}

namespace {

constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool splitField(std::string_view line, std::string_view& key, std::string_view& value)
{
    // The first colon splits, so "a: b:c" gives "a" and "b:c".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    key = trimmed(line.substr(0, colon));
    value = trimmed(line.substr(colon + 1));
    return true;
}

std::optional<double> numberIn(std::string_view text)
{
    text = trimmed(text);
    // from_chars() takes no leading plus: "+5" is read as 5, while "+-5" keeps its plus and is
    // refused.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    const char* end = text.data() + text.size();
    long long whole = 0;
    // The whole text must be used up: "42" ends here, "42.5" goes on to the real number below, and
    // "42 kB" fails both.
    if (const auto [at, error] = std::from_chars(text.data(), end, whole); error == std::errc() && at == end)
        return double(whole);
    double real = 0;
    if (const auto [at, error] = std::from_chars(text.data(), end, real);
        error == std::errc() && at == end && std::isfinite(real))
        return real;
    return std::nullopt;
}

std::optional<double> leadingNumber(std::string_view text)
{
    text = trimmed(text);
    double value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars() also accepts "inf" and "nan", hence the check for a finite value.
    if (error != std::errc() || at == text.data() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString shown(std::string_view content)
{
    const QByteArray bytes = QByteArray(content.data(), qsizetype(content.size())).trimmed().left(40);
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(bytes));
}

}
