/*
 * Turns the sector counters in each disk's stat file into read and write rates in bytes per
 * second. discover() gives each disk with a readable stat file two DiskRateSource objects, which
 * share one SharedFile but pick different fields and keep separate CounterRate states. Their
 * constructor takes a first sample where it can, so that later reads have a count to measure from.
 * changed() compares a fresh listing with the names discover() stored.
 */
#include "platform/sensors/BlockDeviceFamily.h"

#include "platform/sensors/SourceFiles.h"

#include <charconv>

namespace sensors {

namespace {

// The kernel counts sectors of 512 bytes whatever the disk's own.
constexpr double SectorBytes = 512;

// The n-th number of a disk's stat file ("reads merged sectors ticks ...").
std::optional<std::uint64_t> statField(std::string_view content, int n)
{
    // n counts from zero: in "120 5 960", n = 2 skips 120 and 5 and returns 960. Each round trims
    // first because from_chars does not skip leading blanks. Content that runs out, a non-number
    // or a value too large for 64 bits ends the loop with nullopt.
    for (int i = 0;; ++i) {
        content = trimmed(content);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), value);
        if (error != std::errc())
            return std::nullopt;
        if (i == n)
            return value;
        content.remove_prefix(std::size_t(end - content.data()));
    }
}

class DiskRateSource : public SensorSource {
public:
    DiskRateSource(std::shared_ptr<SharedFile> stat, int field) : stat_(std::move(stat)), field_(field)
    {
        if (const auto sectors = sectorsNow(ReadPass()))
            rate_.start(sourcesNow(), *sectors);
    }

    Reading read(const ReadPass& pass) override
    {
        const auto& content = stat_->content(pass);
        if (!content)
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(stat_->path()));
        const auto sectors = statField(*content, field_);
        // The message counts fields from one, so field 2 is reported as field 3.
        if (!sectors)
            return Reading::unreadable(QStringLiteral("%1 holds %2, which has no field %3")
                                           .arg(stat_->path(), shown(*content))
                                           .arg(field_ + 1));
        const auto rate = rate_.rateAt(sourcesNow(), *sectors);
        if (!rate)
            return Reading::missing(QStringLiteral("no interval yet"));
        // The rate is in sectors per second until here; 2000 of them make 1024000 bytes per
        // second.
        return Reading::of(*rate * SectorBytes);
    }

    // Replaces the sample taken in the constructor with the earlier source's state, so measuring
    // continues across a new discovery. The cast is unchecked: the caller must pass a
    // DiskRateSource, and one for the same disk and field.
    void takeOver(SensorSource& earlier) override { rate_ = static_cast<DiskRateSource&>(earlier).rate_; }

private:
    std::optional<std::uint64_t> sectorsNow(const ReadPass& pass)
    {
        const auto& content = stat_->content(pass);
        return content ? statField(*content, field_) : std::nullopt;
    }

    std::shared_ptr<SharedFile> stat_;
    int field_;
    CounterRate rate_;
};

bool isDisk(const QString& name)
{
    // These are prefixes, so "loop" covers loop0 and loop12, but "ram" does not cover zram0, which
    // needs its own entry.
    for (const char* other : {"loop", "ram", "zram", "dm-", "sr", "fd", "nbd"})
        if (name.startsWith(QLatin1String(other)))
            return false;
    return true;
}

}

BlockDeviceFamily::BlockDeviceFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

QStringList BlockDeviceFamily::disks() const
{
    QStringList found;
    for (const QString& name : listDirectory(roots_.sysfs + QStringLiteral("/block")).value_or(QStringList()))
        if (isDisk(name))
            found << name;
    // Keeps a mere difference in listing order from looking like a change of disks.
    found.sort();
    return found;
}

bool BlockDeviceFamily::changed()
{
    return disks() != disks_;
}

FamilyRows BlockDeviceFamily::discover()
{
    FamilyRows rows;
    disks_ = disks();
    folders_.forgetAll();
    for (const QString& name : disks_) {
        const QString folder = roots_.sysfs + QStringLiteral("/block/") + name;
        // A skipped disk stays in disks_, so changed() does not report it as new each time.
        if (!readable(folder + QStringLiteral("/stat")))
            continue;
        const QString model = readSmallText(folder + QStringLiteral("/device/model"));
        const HardwareRow disk = rows.addHardware(
            QStringLiteral("/hdd/") + identifierPart(name),
            model.isEmpty() ? name : model + QStringLiteral(" (") + name + QLatin1Char(')'), QStringLiteral("Storage"));
        const auto stat = std::make_shared<SharedFile>(folders_.folder(folder.toLocal8Bit()), "stat");
        // The stat file: reads, merged, sectors read (2), ticks, writes, merged, sectors written (6), ...
        rows.addSensor(disk, QStringLiteral("throughput"), 0, QStringLiteral("Read Rate"), QStringLiteral("Throughput"),
                       std::make_shared<DiskRateSource>(stat, 2), 0);
        rows.addSensor(disk, QStringLiteral("throughput"), 1, QStringLiteral("Write Rate"),
                       QStringLiteral("Throughput"), std::make_shared<DiskRateSource>(stat, 6), 1);
    }
    return rows;
}

}
