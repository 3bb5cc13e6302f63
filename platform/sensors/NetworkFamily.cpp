/*
 * Publishes transfer rates and totals for each network interface from the kernel's byte counters.
 * discover() lists the interfaces, skips those whose two counters are not readable, and gives each
 * counter file to two ByteCounterSource objects, one for the rate and one for the total. changed()
 * compares a fresh listing with the one discover() kept.
 */
#include "platform/sensors/NetworkFamily.h"

#include "platform/sensors/SourceFiles.h"

#include <charconv>

namespace sensors {

namespace {

constexpr double BytesPerGb = 1024.0 * 1024.0 * 1024.0;

// The whole trimmed text must be one unsigned number: "1500" gives 1500, while "15 00", "-1", an
// empty text or a value beyond 64 bits gives none.
std::optional<std::uint64_t> counterIn(std::string_view content)
{
    content = trimmed(content);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), value);
    if (error != std::errc() || end != content.data() + content.size() || content.empty())
        return std::nullopt;
    return value;
}

class ByteCounterSource : public SensorSource {
public:
    enum class Figure { Rate, Total };
    ByteCounterSource(std::shared_ptr<SharedFile> counter, Figure figure)
        : counter_(std::move(counter)), figure_(figure)
    {
        // Takes a first count at construction, so that the first read already has an earlier point
        // to measure from. If the counter cannot be read now, rate_ is simply not started here.
        if (figure_ == Figure::Rate) {
            const auto& content = counter_->content(ReadPass());
            if (const auto bytes = content ? counterIn(*content) : std::nullopt)
                rate_.start(sourcesNow(), *bytes);
        }
    }

    Reading read(const ReadPass& pass) override
    {
        const auto& content = counter_->content(pass);
        if (!content)
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(counter_->path()));
        const auto bytes = counterIn(*content);
        if (!bytes)
            return Reading::unreadable(
                QStringLiteral("%1 holds %2, which is no counter").arg(counter_->path(), shown(*content)));
        // 3221225472 bytes give 3.
        if (figure_ == Figure::Total)
            return Reading::of(double(*bytes) / BytesPerGb);
        const auto rate = rate_.rateAt(sourcesNow(), *bytes);
        // A rate that cannot be formed yet is reported as missing, not as an unreadable file.
        if (!rate)
            return Reading::missing(QStringLiteral("no interval yet"));
        return Reading::of(*rate);
    }

    // Carries on the earlier source's measurement in place of the one begun in the constructor.
    // The cast is unchecked, so `earlier` must be a ByteCounterSource.
    void takeOver(SensorSource& earlier) override { rate_ = static_cast<ByteCounterSource&>(earlier).rate_; }

private:
    std::shared_ptr<SharedFile> counter_;
    Figure figure_;
    CounterRate rate_;
};

}

NetworkFamily::NetworkFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

QStringList NetworkFamily::interfaces() const
{
    QStringList found;
    for (const QString& name : listDirectory(roots_.sysfs + QStringLiteral("/class/net")).value_or(QStringList()))
        if (name != QLatin1String("lo") || roots_.loopbackNetwork)
            found << name;
    // Sorted so that changed() sees a difference in names, not in listing order.
    found.sort();
    return found;
}

bool NetworkFamily::changed()
{
    // Stays true until discover() stores the new list, as nothing is updated here.
    return interfaces() != interfaces_;
}

FamilyRows NetworkFamily::discover()
{
    FamilyRows rows;
    // Holds the skipped interfaces too; otherwise one without readable counters would make
    // changed() report a difference every time.
    interfaces_ = interfaces();
    // Has to come before the loop, which asks for the folders anew.
    folders_.forgetAll();
    for (const QString& name : interfaces_) {
        const QString statistics = roots_.sysfs + QStringLiteral("/class/net/") + name + QStringLiteral("/statistics");
        if (!readable(statistics + QStringLiteral("/rx_bytes")) || !readable(statistics + QStringLiteral("/tx_bytes")))
            continue;
        const HardwareRow nic =
            rows.addHardware(QStringLiteral("/nic/") + identifierPart(name), name, QStringLiteral("Network"));
        const auto folder = folders_.folder(statistics.toLocal8Bit());
        // Rate and total of one direction share this object, so both take their count from the
        // same place.
        const auto received = std::make_shared<SharedFile>(folder, "rx_bytes");
        const auto sent = std::make_shared<SharedFile>(folder, "tx_bytes");
        using Figure = ByteCounterSource::Figure;
        rows.addSensor(nic, QStringLiteral("throughput"), 0, QStringLiteral("Download Speed"),
                       QStringLiteral("Throughput"), std::make_shared<ByteCounterSource>(received, Figure::Rate), 0);
        rows.addSensor(nic, QStringLiteral("throughput"), 1, QStringLiteral("Upload Speed"),
                       QStringLiteral("Throughput"), std::make_shared<ByteCounterSource>(sent, Figure::Rate), 1);
        rows.addSensor(nic, QStringLiteral("data"), 0, QStringLiteral("Data Downloaded"), QStringLiteral("Data"),
                       std::make_shared<ByteCounterSource>(received, Figure::Total), 0);
        rows.addSensor(nic, QStringLiteral("data"), 1, QStringLiteral("Data Uploaded"), QStringLiteral("Data"),
                       std::make_shared<ByteCounterSource>(sent, Figure::Total), 1);
    }
    return rows;
}

}
