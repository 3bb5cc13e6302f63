/*
 * Publishes the space on mounted block devices, one hardware row per device. readTable() fetches
 * the mount table and, where procfs provides it, holds a descriptor that signals changes.
 * changed() polls that descriptor and stores a table that differs in mounts_, from which
 * discover() then builds its rows. The three sensors of a mount share one SpaceFigures, so that a
 * read pass costs one statvfs and their figures belong to the same moment.
 */
#include "platform/sensors/FilesystemFamily.h"

#include "platform/sensors/SourceFiles.h"

#include <QSet>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace sensors {

namespace {

constexpr double BytesPerGb = 1024.0 * 1024.0 * 1024.0;

// A field of the mount table with its octal escapes ("\040" for a blank) undone.
QByteArray unescaped(const QByteArray& field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash; a shorter tail is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int code = digits.toInt(&ok, 8);
            // Three octal digits reach 511, but a byte ends at 255, so "\777" is kept as text.
            if (ok && digits.size() == 3 && code < 256) {
                text += char(code);
                // With the loop's own step this passes the four characters of the escape:
                // "my\040disk" becomes "my disk".
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// Both fields are held with their escapes undone, ready for system calls and for display.
struct Mount {
    QByteArray device;
    QByteArray point;
};

std::vector<Mount> realMounts(const QByteArray& table)
{
    // File systems on a block device that are images rather than space to fill.
    static const QSet<QByteArray> images{"squashfs", "iso9660", "udf", "erofs", "cramfs"};
    std::vector<Mount> mounts;
    QSet<QByteArray> devices;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fields are device, mount point and type. The empty piece after the table's last
        // newline has fewer than three and drops out here too.
        if (fields.size() < 3 || !fields[0].startsWith("/dev/") || images.contains(fields[2]))
            continue;
        const QByteArray device = unescaped(fields[0]);
        if (devices.contains(device))
            continue;  // a bind mount or a subvolume of one already taken
        // The first line of a device wins: with /dev/sda2 at / and then at /home, only / is
        // published.
        devices.insert(device);
        mounts.push_back({device, unescaped(fields[1])});
    }
    return mounts;
}

// One statvfs(2) of the mount point, once a pass.
class SpaceFigures {
public:
    explicit SpaceFigures(QByteArray point) : point_(std::move(point)) { }

    // The first source to ask in a pass makes the call; the others get the same figures and the
    // same result, a failure included. The figures mean something only when the returned reading
    // is ok.
    Reading figures(const ReadPass& pass, struct statvfs* figures)
    {
        if (pass.id() != readIn_) {
            readIn_ = pass.id();
            if (::statvfs(point_.constData(), &figures_) == 0)
                last_ = Reading::of(0);
            else
                last_ = Reading::unreadable(
                    QStringLiteral("statvfs of %1: %2")
                        .arg(QString::fromLocal8Bit(point_), QString::fromLocal8Bit(std::strerror(errno))));
        }
        *figures = figures_;
        return last_;
    }

private:
    QByteArray point_;
    // Starts at 0, so the id of the first pass must be another number for statvfs to be called at
    // all.
    std::uint64_t readIn_ = 0;
    Reading last_;
    struct statvfs figures_ { };
};

class SpaceSource : public SensorSource {
public:
    enum class Figure { UsedPercent, Used, Free };
    SpaceSource(std::shared_ptr<SpaceFigures> space, Figure figure) : space_(std::move(space)), figure_(figure) { }

    Reading read(const ReadPass& pass) override
    {
        struct statvfs figures { };
        const Reading read = space_->figures(pass, &figures);
        if (!read.ok())
            return read;
        // The block counts are in units of f_frsize; f_bsize stands in where a file system leaves
        // that at 0.
        const double unit = double(figures.f_frsize ? figures.f_frsize : figures.f_bsize);
        // Used space is counted against f_bfree, which includes the blocks kept for root, while
        // the free space below is f_bavail, which does not.
        const double used = double(figures.f_blocks - figures.f_bfree) * unit;
        const double free = double(figures.f_bavail) * unit;
        switch (figure_) {
        case Figure::UsedPercent:
            // As df counts: of what the user could fill, the blocks kept for root left out.
            return Reading::of(used + free > 0 ? 100.0 * used / (used + free) : 0.0);
        case Figure::Used:
            return Reading::of(used / BytesPerGb);
        case Figure::Free:
            return Reading::of(free / BytesPerGb);
        }
        // The cases above return for each Figure; this line only gives the function a value on its
        // remaining path.
        return Reading::of(0);
    }

private:
    std::shared_ptr<SpaceFigures> space_;
    Figure figure_;
};

// "/fs/home" for /home, "/fs/media-usb" for /media/usb, "/fs/-" for /, as
// systemd names a mount.
QString identifierOf(const QByteArray& point)
{
    QString name = QString::fromLocal8Bit(point);
    // The outer slashes go before the inner ones are replaced, or "/home" would become "-home".
    // For "/" nothing is left, which is why the empty name is handled below.
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("/fs/") + (name.isEmpty() ? QStringLiteral("-") : identifierPart(name));
}

}

FilesystemFamily::FilesystemFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

FilesystemFamily::~FilesystemFamily()
{
    if (tableFd_ >= 0)
        ::close(tableFd_);
}

// Reads the table afresh and replaces the held descriptor, so the next poll waits for changes
// after this opening. A table that cannot be read comes back empty, which means no mounts.
QByteArray FilesystemFamily::readTable()
{
    const QByteArray path = (roots_.procfs + QStringLiteral("/self/mounts")).toLocal8Bit();
    if (tableFd_ >= 0)
        ::close(tableFd_);
    tableFd_ = -1;
    // Opened before it is read: a mount made meanwhile shows at the next poll.
    constexpr long ProcMagic = 0x9fa0;
    const int fd = openValueFile(path.constData());
    struct statfs where { };
    // A plain file never raises POLLPRI, so holding one would hide its changes. tableFd_ then
    // stays -1, and changed() compares the contents instead.
    if (fd >= 0 && ::fstatfs(fd, &where) == 0 && long(where.f_type) == ProcMagic)
        tableFd_ = fd;
    else if (fd >= 0)
        ::close(fd);
    return readBounded(path).value_or(QByteArray());
}

bool FilesystemFamily::changed()
{
    if (tableFd_ >= 0) {
        pollfd wanted{tableFd_, POLLPRI, 0};
        // The timeout of 0 makes this a question, not a wait. A poll that fails counts as no
        // change.
        if (::poll(&wanted, 1, 0) <= 0 || !(wanted.revents & (POLLPRI | POLLERR)))
            return false;
    }
    const QByteArray before = mounts_;
    const QByteArray table = readTable();
    // A signal need not mean a different table: a mount made and undone since the last look leaves
    // the same text.
    if (table == before)
        return false;
    // Stored here so that the discover() that follows builds its rows from this very table.
    mounts_ = table;
    return true;
}

FamilyRows FilesystemFamily::discover()
{
    FamilyRows rows;
    // With a descriptor held, changed() keeps mounts_ current and it is used as it is; without
    // one, or with nothing read yet, the table is read now.
    if (mounts_.isEmpty() || tableFd_ < 0)
        mounts_ = readTable();
    for (const Mount& mount : realMounts(mounts_)) {
        const QString point = QString::fromLocal8Bit(mount.point);
        const HardwareRow hardware =
            rows.addHardware(identifierOf(mount.point),
                             point + QStringLiteral(" (") + QString::fromLocal8Bit(mount.device) + QLatin1Char(')'),
                             QStringLiteral("Storage"));
        // Shared by the three sources below and kept alive by them after this function returns.
        const auto space = std::make_shared<SpaceFigures>(mount.point);
        rows.addSensor(hardware, QStringLiteral("load"), 0, QStringLiteral("Used Space"), QStringLiteral("Load"),
                       std::make_shared<SpaceSource>(space, SpaceSource::Figure::UsedPercent), 0);
        rows.addSensor(hardware, QStringLiteral("data"), 0, QStringLiteral("Used Space"), QStringLiteral("Data"),
                       std::make_shared<SpaceSource>(space, SpaceSource::Figure::Used), 0);
        rows.addSensor(hardware, QStringLiteral("data"), 1, QStringLiteral("Free Space"), QStringLiteral("Data"),
                       std::make_shared<SpaceSource>(space, SpaceSource::Figure::Free), 1);
    }
    return rows;
}

}
