/*
 * Turns the PCI graphics cards listed in sysfs into hardware rows with load, memory and clock
 * sensors. discover() stores the card listing, names each card by the PCI address and the driver
 * its links lead to, and adds sources that read their files later. changed() lists the cards again
 * and compares them with the stored listing, so a difference is reported until discover() has run
 * again. The load sources keep a short history of readings and publish its mean, and takeOver()
 * carries that history into a new source.
 */
#include "platform/sensors/DrmFamily.h"

#include "platform/sensors/SourceFiles.h"

#include <QRegularExpression>

#include <charconv>
#include <deque>

#include <unistd.h>

namespace sensors {

namespace {

// The last part of where a link points, "0000:03:00.0" for "../../0000:03:00.0"; empty when
// readlink fails, as it does for a path that is missing or no link.
std::string linkTargetName(const QByteArray& link)
{
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating null, so the view is bounded by the length it returned.
    const std::string_view path(target, std::size_t(length));
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The PCI address as lm-sensors writes it ("0300" for 0000:03:00.0); empty for
// a device that is no PCI device.
QString pciAddress(const std::string& device)
{
    // Domain, bus, slot and function in hexadecimal, each but the last followed by its separator.
    unsigned int parts[4] = {};
    const char separators[3] = {':', ':', '.'};
    const char* at = device.data();
    const char* end = device.data() + device.size();
    for (int i = 0; i < 4; ++i) {
        const auto [after, error] = std::from_chars(at, end, parts[i], 16);
        if (error != std::errc() || after == at)
            return {};
        at = after;
        if (i < 3) {
            if (at == end || *at != separators[i])
                return {};
            ++at;
        }
    }
    // Text left over after the function number means that the name is no PCI address.
    if (at != end)
        return {};
    // The slot takes the bits above the three of the function: 0000:03:00.0 gives 3 << 8 = 0x300,
    // "0300", and 0000:00:02.0 gives 2 << 3 = 0x10, "0010". Four digits are the least width, so
    // domain 1 makes it longer ("10300").
    return QStringLiteral("%1").arg((parts[0] << 16) + (parts[1] << 8) + (parts[2] << 3) + parts[3], 4, 16,
                                    QLatin1Char('0'));
}

// A load that jumps: the mean of the readings of the last window. A reading
// that fails counts for nothing; none in the window is "?". The sum is kept as
// readings come and go, and a board that asks thousands of times a second
// keeps no more than the last MaxSamples: a read costs the same however often
// it comes.
class AveragedLoadSource : public SensorSource {
public:
    AveragedLoadSource(std::shared_ptr<HeldFolder> folder, QByteArray name)
        : folder_(std::move(folder)), name_(std::move(name))
    {
    }

    Reading read(const ReadPass& /*pass*/) override
    {
        const auto now = sourcesNow();
        const Reading reading = ValueFileSource::readNumber(*folder_, name_, 1.0);
        // A failed reading adds no sample, but the old ones still age below, so a brief failure is
        // bridged by the mean of what remains in the window.
        if (reading.ok()) {
            samples_.push_back({now, reading.value});
            sum_ += reading.value;
        }
        // The new sample is already in, with an age of zero, so a reading that succeeded leaves at
        // least one sample and the division below is never by zero.
        while (!samples_.empty() &&
               (now - samples_.front().at > DrmFamily::LoadWindow || samples_.size() > MaxSamples)) {
            sum_ -= samples_.front().value;
            samples_.pop_front();
        }
        if (samples_.empty()) {
            // Adding and subtracting doubles can leave a small rounding remainder; an empty
            // history is the moment to drop it.
            sum_ = 0;
            // The history can only be empty here when this reading failed, so its reason is the
            // one to pass on.
            return Reading::missing(reading.reason);
        }
        // Readings of 0, 100 and 50 within the window give 150 / 3 = 50.
        return Reading::of(sum_ / double(samples_.size()));
    }

    // Continues the mean of an earlier source instead of starting from one sample. The cast is
    // unchecked, so the earlier source must be of this same class. Samples and sum are taken
    // together because one must match the other; the folder and the file name stay this source's
    // own.
    void takeOver(SensorSource& earlier) override
    {
        const auto& before = static_cast<AveragedLoadSource&>(earlier);
        samples_ = before.samples_;
        sum_ = before.sum_;
    }

private:
    struct Sample {
        SourcesClock::time_point at;
        double value;
    };
    // At 1000 readings a second this many samples reach back about a quarter of a second, so the
    // mean then covers less than LoadWindow.
    static constexpr std::size_t MaxSamples = 256;

    std::shared_ptr<HeldFolder> folder_;
    QByteArray name_;
    std::deque<Sample> samples_;
    // The total of the values in samples_; whatever adds or drops a sample must change both.
    double sum_ = 0;
};

struct CardKind {
    QString family;
    QString type;
};

// Any other driver, and a device without a driver link (an empty name), falls to the plain "/gpu"
// kind.
CardKind cardKind(const std::string& driver)
{
    if (driver == "amdgpu" || driver == "radeon")
        return {QStringLiteral("/atigpu"), QStringLiteral("GpuAti")};
    if (driver == "i915" || driver == "xe")
        return {QStringLiteral("/intelgpu"), QStringLiteral("GpuIntel")};
    if (driver == "nouveau")
        return {QStringLiteral("/nvidiagpu"), QStringLiteral("GpuNvidia")};
    return {QStringLiteral("/gpu"), QStringLiteral("Gpu")};
}

}

DrmFamily::DrmFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

QStringList DrmFamily::cards() const
{
    // Anchored at both ends, so that connectors ("card0-HDMI-A-1") and render nodes ("renderD128")
    // are left out.
    static const QRegularExpression card(QStringLiteral("^card(\\d+)$"));
    QStringList found;
    for (const QString& name : listDirectory(roots_.sysfs + QStringLiteral("/class/drm")).value_or(QStringList()))
        if (card.match(name).hasMatch())
            found << name;
    // The fixed order also lets changed() compare two listings without regard to the order the
    // folder gave them in.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.mid(4).toInt() < b.mid(4).toInt();  // card2 before card10
    });
    return found;
}

bool DrmFamily::changed()
{
    return cards() != cards_;
}

FamilyRows DrmFamily::discover()
{
    FamilyRows rows;
    // Stored before the cards are looked into, so that a card which comes or goes meanwhile shows
    // as a difference at the next changed().
    cards_ = cards();
    // Done before a folder is asked for below, since a card may have gone and come back under the
    // same path.
    folders_.forgetAll();
    for (const QString& name : cards_) {
        const QString card = roots_.sysfs + QStringLiteral("/class/drm/") + name;
        const QString device = card + QStringLiteral("/device");
        const QString address = pciAddress(linkTargetName(device.toLocal8Bit()));
        const std::string driver = linkTargetName((device + QStringLiteral("/driver")).toLocal8Bit());
        // NVIDIA's own driver tells nothing here; a card off PCI is a display's frame buffer.
        if (address.isEmpty() || driver == "nvidia")
            continue;
        const CardKind kind = cardKind(driver);
        const HardwareRow hardware =
            rows.addHardware(kind.family + QStringLiteral("/pci-") + address,
                             QStringLiteral("%1 (%2)").arg(name, QString::fromStdString(driver)), kind.type);
        const auto deviceFolder = folders_.folder(device.toLocal8Bit());
        const QString load = QStringLiteral("load");
        const QString Load = QStringLiteral("Load");
        rows.addSensor(hardware, load, 0, QStringLiteral("GPU Core"), Load,
                       std::make_shared<AveragedLoadSource>(deviceFolder, "gpu_busy_percent"), 0);
        // Unlike the core's load, which is added unconditionally, this sensor exists only where
        // its file can be read at discovery.
        if (readable(device + QStringLiteral("/mem_busy_percent")))
            rows.addSensor(hardware, load, 1, QStringLiteral("GPU Memory Controller"), Load,
                           std::make_shared<AveragedLoadSource>(deviceFolder, "mem_busy_percent"), 1);
        const QString used = device + QStringLiteral("/mem_info_vram_used");
        const QString total = device + QStringLiteral("/mem_info_vram_total");
        // The files count bytes: 8589934592 of them are published as 8192.
        constexpr double PerMb = 1.0 / (1024.0 * 1024.0);
        if (readable(used))
            rows.addSensor(hardware, QStringLiteral("smalldata"), 0, QStringLiteral("GPU Memory Used"),
                           QStringLiteral("SmallData"), folders_.valueFile(used, PerMb), 0);
        // The total keeps number 1 even on a card without the used figure, so its identifier does
        // not shift.
        if (readable(total))
            rows.addSensor(hardware, QStringLiteral("smalldata"), 1, QStringLiteral("GPU Memory Total"),
                           QStringLiteral("SmallData"), folders_.valueFile(total, PerMb), 1);
        // This file lies in the card's own folder, not behind its device link.
        const QString clock = card + QStringLiteral("/gt_cur_freq_mhz");
        if (readable(clock))
            rows.addSensor(hardware, QStringLiteral("clock"), 0, QStringLiteral("GPU Core"), QStringLiteral("Clock"),
                           folders_.valueFile(clock), 0);
    }
    return rows;
}

}
