#include "platform/lock/FileLock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// /proc files are read with a bound: /proc/locks lists every lock of the system.
constexpr qint64 MaxLocksBytes = 4 << 20;
constexpr qint64 MaxProcEntryBytes = 64 << 10;

QByteArray readBounded(const QString& path, qint64 bound)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QByteArray bytes;
    while (bytes.size() < bound) {
        const QByteArray chunk = file.read(std::min<qint64>(64 << 10, bound - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    return bytes;
}

// The systemd unit a process runs in, where it is a service ("tevrano@lcd.service").
QString serviceOf(const QString& procRoot, qint64 pid)
{
    const QByteArray cgroup = readBounded(QStringLiteral("%1/%2/cgroup").arg(procRoot).arg(pid), MaxProcEntryBytes);
    for (const QByteArray& line : cgroup.split('\n')) {
        const QByteArray unit = line.mid(line.lastIndexOf('/') + 1).trimmed();
        if (unit.endsWith(".service") && !unit.startsWith("user@"))
            return QString::fromUtf8(unit);
    }
    return {};
}

QString commandLineOf(const QString& procRoot, qint64 pid)
{
    QByteArray words = readBounded(QStringLiteral("%1/%2/cmdline").arg(procRoot).arg(pid), MaxProcEntryBytes);
    if (words.endsWith('\0'))
        words.chop(1);
    return QString::fromLocal8Bit(words.replace('\0', ' '));
}

}

QString flockHolder(quint64 device, quint64 inode, const QString& procRoot)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF": the device as its
    // major and minor numbers in hexadecimal, the inode in decimal.
    const QByteArray wanted = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':' +
        QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + QByteArray::number(inode);
    const QByteArray locks = readBounded(procRoot + QStringLiteral("/locks"), MaxLocksBytes);
    for (const QByteArray& line : locks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Entries blocked behind a lock start with "->"; they hold nothing.
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(5) != wanted)
            continue;
        bool ok = false;
        const qint64 pid = fields.at(4).toLongLong(&ok);
        if (!ok || pid <= 0)
            continue;
        const QString service = serviceOf(procRoot, pid);
        if (!service.isEmpty())
            return QStringLiteral("pid %1, %2").arg(pid).arg(service);
        const QString command = commandLineOf(procRoot, pid);
        return command.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                                 : QStringLiteral("pid %1: %2").arg(pid).arg(command);
    }
    return {};
}

FileLock::FileLock(QString lockPath) : lockPath_(std::move(lockPath))
{
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FileLock::Outcome FileLock::acquire()
{
    if (fd_ >= 0)
        return Outcome::Held;
    holder_.clear();
    error_.clear();
    // Never through a link, never blocking on something that is not a file.
    const int fd = ::open(QFile::encodeName(lockPath_).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Unavailable;
    }
    struct stat file { };
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(fd);
        error_ = QStringLiteral("it is not a regular file");
        return Outcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason != EWOULDBLOCK) {
            error_ = QString::fromLocal8Bit(std::strerror(reason));
            return Outcome::Unavailable;
        }
        holder_ = flockHolder(file.st_dev, file.st_ino);
        if (holder_.isEmpty())
            holder_ = QStringLiteral("another process");
        return Outcome::HeldElsewhere;
    }
    fd_ = fd;
    return Outcome::Held;
}
