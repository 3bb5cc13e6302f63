/*
 * Turns one scan of the kernel's memory figures into three sensor values. discover() makes a
 * single ProcMemInfo, tries it once, and hands it to three MemorySource objects that differ only
 * in the figure they derive. ProcMemInfo keeps the outcome of its last scan, so sources read with
 * the same ReadPass share that scan and their values agree with each other.
 */
#include "platform/sensors/MemoryFamily.h"

#include "platform/sensors/SourceFiles.h"

#include <algorithm>

namespace sensors {

namespace {

// The kernel's kB are 1024 bytes, so 16777216 kB give 16 GB.
constexpr double KbPerGb = 1024.0 * 1024.0;

struct MemoryFigures {
    double total = 0;  // kB
    double spare = 0;  // available, kB
};

// /proc/meminfo as the memory's sensors read it: once a pass.
class ProcMemInfo {
public:
    explicit ProcMemInfo(QByteArray path) : path_(std::move(path)) { }

    // Scans again only when the pass id differs from the last one, else repeats the kept outcome,
    // a failure included. After a failed scan *figures still receives older values or zeros, so
    // callers must check the Reading first.
    Reading figures(const ReadPass& pass, MemoryFigures* figures)
    {
        if (pass.id() != readIn_) {
            readIn_ = pass.id();
            last_ = read(&figures_);
        }
        *figures = figures_;
        return last_;
    }

private:
    Reading read(MemoryFigures* figures) const
    {
        std::optional<double> total, available, free, buffers, cached;
        const bool read = scanLines(path_.constData(), [&](std::string_view line) {
            std::string_view key, value;
            if (!splitField(line, key, value))
                return true;
            // Keys are compared whole, so SwapCached is not taken for Cached.
            if (key == "MemTotal")
                total = leadingNumber(value);
            else if (key == "MemAvailable")
                available = leadingNumber(value);
            else if (key == "MemFree")
                free = leadingNumber(value);
            else if (key == "Buffers")
                buffers = leadingNumber(value);
            else if (key == "Cached")
                cached = leadingNumber(value);
            return !(total && available);
        });
        const QString path = QString::fromLocal8Bit(path_);
        if (!read)
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(path));
        // MemorySource divides by the total, so zero must not get through.
        if (!total || *total <= 0)
            return Reading::unreadable(QStringLiteral("%1 gives no MemTotal").arg(path));
        // Without MemAvailable, free 2000, buffers 500 and cached 3500 give 6000 kB; a field that
        // is absent counts as 0.
        const double spare = available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
        figures->total = *total;
        // Keeps the used amount from going negative and the load within 0 to 100.
        figures->spare = std::clamp(spare, 0.0, *total);
        // The 0 only marks success; the figures leave through the pointer.
        return Reading::of(0);
    }

    QByteArray path_;
    std::uint64_t readIn_ = 0;
    Reading last_;
    MemoryFigures figures_;
};

class MemorySource : public SensorSource {
public:
    enum class Figure { Load, Used, Available };

    MemorySource(std::shared_ptr<ProcMemInfo> info, Figure figure) : info_(std::move(info)), figure_(figure) { }

    Reading read(const ReadPass& pass) override
    {
        MemoryFigures figures;
        const Reading read = info_->figures(pass, &figures);
        if (!read.ok())
            return read;
        switch (figure_) {
        case Figure::Load:
            // A total of 16000 with 6000 spare gives 62.5.
            return Reading::of(100.0 * (figures.total - figures.spare) / figures.total);
        case Figure::Used:
            return Reading::of((figures.total - figures.spare) / KbPerGb);
        case Figure::Available:
            return Reading::of(figures.spare / KbPerGb);
        }
        return Reading::of(0);
    }

private:
    std::shared_ptr<ProcMemInfo> info_;
    Figure figure_;
};

}

MemoryFamily::MemoryFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

FamilyRows MemoryFamily::discover()
{
    FamilyRows rows;
    const QByteArray path = (roots_.procfs + QStringLiteral("/meminfo")).toLocal8Bit();
    const auto info = std::make_shared<ProcMemInfo>(path);
    MemoryFigures figures;
    // A failed trial read leaves the rows empty, so no "/ram" appears without figures behind it.
    if (!info->figures(ReadPass(), &figures).ok())
        return rows;
    const HardwareRow& ram =
        rows.addHardware(QStringLiteral("/ram"), QStringLiteral("Generic Memory"), QStringLiteral("RAM"));
    const QString data = QStringLiteral("data");
    rows.addSensor(ram, QStringLiteral("load"), 0, QStringLiteral("Memory"), QStringLiteral("Load"),
                   std::make_shared<MemorySource>(info, MemorySource::Figure::Load), 0);
    rows.addSensor(ram, data, 0, QStringLiteral("Used Memory"), QStringLiteral("Data"),
                   std::make_shared<MemorySource>(info, MemorySource::Figure::Used), 0);
    rows.addSensor(ram, data, 1, QStringLiteral("Available Memory"), QStringLiteral("Data"),
                   std::make_shared<MemorySource>(info, MemorySource::Figure::Available), 1);
    return rows;
}

}
