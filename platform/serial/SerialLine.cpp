#include "platform/serial/SerialLine.h"

#include "platform/serial/CustomLineSpeed.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

QString systemText(int systemError)
{
    return QString::fromLocal8Bit(std::strerror(systemError));
}

ComPortErrorKind kindOfOpenError(int systemError)
{
    switch (systemError) {
    case ENOENT:
    case ENOTDIR:
        return ComPortErrorKind::NoDevice;
    case EACCES:
    case EPERM:
        return ComPortErrorKind::Permission;
    case EBUSY:
        return ComPortErrorKind::Busy;
    case ENXIO:
    case ENODEV:
    case EIO:
        return ComPortErrorKind::DeviceGone;
    default:
        return ComPortErrorKind::Other;
    }
}

// The error numbers by which a line says it has no such setting, as a
// pseudo-terminal says it of the modem lines.
bool notSupported(int systemError)
{
    return systemError == EINVAL || systemError == ENOTTY || systemError == EOPNOTSUPP;
}

bool deviceWentAway(int systemError)
{
    return systemError == EIO || systemError == ENXIO || systemError == ENODEV;
}

speed_t standardSpeed(int rate)
{
    switch (rate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;
    }
}

// Whether another process holds a record lock (fcntl) on the open device:
// the kernel's list of locks holds these beside the flock()s.
bool recordLockedByOther(int fd)
{
    struct flock probe { };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}

bool isPseudoTerminalDevice(quint64 deviceNumber)
{
    const dev_t device = dev_t(deviceNumber);
    return major(device) >= 136 && major(device) <= 143;
}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::fail(ComPortErrorKind kind, int systemError, const QString& reason)
{
    error_ = Error{kind, systemError, reason.isEmpty() && systemError != 0 ? systemText(systemError) : reason, {}};
    return false;
}

bool SerialLine::refuseHeld(const QList<PortHolder>& holders)
{
    QStringList names;
    for (const PortHolder& holder : holders)
        names << holder.describe();
    fail(ComPortErrorKind::Busy, EBUSY, QStringLiteral("in use by %1").arg(names.join(QStringLiteral(" and "))));
    error_.holders = holders;
    return false;
}

bool SerialLine::open(const QString& path, int baudRate, bool modemLinesOn, const SerialRoots& roots)
{
    if (isOpen())
        return true;
    const QByteArray encoded = QFile::encodeName(path);
    // Looked at first, so that a file, a folder or a pipe is never opened.
    struct stat before { };
    if (::stat(encoded.constData(), &before) != 0)
        return fail(kindOfOpenError(errno), errno);
    if (!S_ISCHR(before.st_mode))
        return fail(ComPortErrorKind::NotATerminal, ENOTTY, QStringLiteral("it is no device"));
    // The kernel's locks are asked of the kernel once the device is open (an
    // open does not reset a board that another program has open already).
    if (const PortUsers users = findPortUsers(path, roots, KernelLocks::Skip); !users.holders.isEmpty())
        return refuseHeld(users.holders);

    const int fd = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(kindOfOpenError(errno), errno);
    fd_ = fd;
    pseudoTerminal_ = isPseudoTerminalDevice(before.st_rdev);
    exclusive_ = false;
    const auto refuse = [this](ComPortErrorKind kind, int systemError, const QString& reason = {}) {
        close();
        return fail(kind, systemError, reason);
    };

    struct stat opened { };
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev)
        return refuse(ComPortErrorKind::DeviceGone, ENODEV, QStringLiteral("another device came in its place"));
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return refuse(errno == ENOTTY ? ComPortErrorKind::NotATerminal : kindOfOpenError(errno), errno);

    const bool flocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const int lockError = flocked ? 0 : errno;
    if (!flocked && lockError != EWOULDBLOCK)
        return refuse(ComPortErrorKind::Other, lockError);
    if (!flocked || recordLockedByOther(fd)) {
        // Named as the check before the open names a holder, now with the
        // kernel's list of locks.
        if (const PortUsers users = findPortUsers(path, roots); !users.holders.isEmpty()) {
            close();
            return refuseHeld(users.holders);
        }
        if (!flocked)
            return refuse(ComPortErrorKind::Busy, EWOULDBLOCK, QStringLiteral("another program holds its lock"));
    }
    if (!pseudoTerminal_) {
        if (::ioctl(fd, TIOCEXCL) != 0)
            return refuse(kindOfOpenError(errno), errno);
        exclusive_ = true;
    }

    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // One byte and no timer: a read that finds nothing says so (EAGAIN), so
    // that a read of nothing means a line that hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        return refuse(deviceWentAway(errno) ? ComPortErrorKind::DeviceGone : ComPortErrorKind::Settings, errno);
    if (!setBaudRate(baudRate) || !setModemLines(modemLinesOn)) {
        const Error error = error_;
        return refuse(error.kind, error.systemError, error.reason);
    }
    // The device may have gone while it was being set up (a board unplugged,
    // or reset, in those milliseconds): an open counts only if the line is
    // still there once it is done.
    if (hungUp())
        return refuse(ComPortErrorKind::DeviceGone, ENXIO, QStringLiteral("it went away while it was being opened"));
    error_ = {};
    return true;
}

void SerialLine::close()
{
    if (fd_ < 0)
        return;
    // Exclusive use stays with the device after the close while another
    // program keeps it open; the lock goes with the descriptor.
    if (exclusive_)
        ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    exclusive_ = false;
    pseudoTerminal_ = false;
}

bool SerialLine::setBaudRate(int rate)
{
    if (!isOpen())
        return fail(ComPortErrorKind::NotOpen, 0, QStringLiteral("the port is not open"));
    if (rate <= 0)
        return fail(ComPortErrorKind::Settings, EINVAL, QStringLiteral("no rate of %1 bd").arg(rate));
    const speed_t speed = standardSpeed(rate);
    if (speed == B0) {
        const int systemError = setCustomLineSpeed(fd_, rate);
        if (systemError != 0)
            return fail(deviceWentAway(systemError) ? ComPortErrorKind::DeviceGone : ComPortErrorKind::Settings,
                        systemError);
        return true;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0 || ::cfsetispeed(&settings, speed) != 0 ||
        ::cfsetospeed(&settings, speed) != 0 || ::tcsetattr(fd_, TCSANOW, &settings) != 0)
        return fail(deviceWentAway(errno) ? ComPortErrorKind::DeviceGone : ComPortErrorKind::Settings, errno);
    return true;
}

bool SerialLine::setModemLines(bool on)
{
    if (!isOpen())
        return fail(ComPortErrorKind::NotOpen, 0, QStringLiteral("the port is not open"));
    // Linux raised both lines in open() already.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &lines) == 0 || notSupported(errno))
        return true;
    return fail(deviceWentAway(errno) ? ComPortErrorKind::DeviceGone : ComPortErrorKind::Settings, errno);
}

qint64 SerialLine::write(const char* data, qint64 count)
{
    if (!isOpen()) {
        fail(ComPortErrorKind::NotOpen, 0, QStringLiteral("the port is not open"));
        return -1;
    }
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, data + done, size_t(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(ComPortErrorKind::Write, errno);
            return -1;
        }
        break;  // no room now
    }
    return done;
}

qint64 SerialLine::read(char* buffer, qint64 count)
{
    if (!isOpen())
        return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size_t(count));
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // A terminal that reads nothing, without waiting, has hung up.
        if (n == 0)
            fail(ComPortErrorKind::DeviceGone, EIO, QStringLiteral("the line hung up"));
        else
            fail(ComPortErrorKind::DeviceGone, errno,
                 QStringLiteral("the device went away (%1)").arg(systemText(errno)));
        return -1;
    }
}

qint64 SerialLine::bytesWaiting() const
{
    int waiting = 0;
    if (!isOpen() || ::ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

void SerialLine::discardInput()
{
    if (isOpen())
        ::tcflush(fd_, TCIFLUSH);
}

void SerialLine::discardOutput()
{
    if (isOpen())
        ::tcflush(fd_, TCOFLUSH);
}

bool SerialLine::hungUp() const
{
    if (!isOpen())
        return true;
    pollfd line{fd_, POLLIN, 0};
    if (::poll(&line, 1, 0) < 0)
        return true;
    return (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
