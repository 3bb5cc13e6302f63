#include "platform/sensors/SourceFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sensors {

int valueFileFlags()
{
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

std::optional<QByteArray> readBounded(const QByteArray& path, qsizetype bound)
{
    const int fd = openValueFile(path.constData());
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray content;
    // procfs files tell no size; sysfs attributes tell a page whatever they hold.
    content.reserve(qMin<qsizetype>(bound, 4096));
    char buffer[4096];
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

}
