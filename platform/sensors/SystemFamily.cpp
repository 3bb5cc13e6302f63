#include "platform/sensors/SystemFamily.h"

#include "platform/sensors/SourceFiles.h"

#include <algorithm>
#include <charconv>

#include <dirent.h>

namespace sensors {

namespace {

constexpr double KbPerGb = 1024.0 * 1024.0;

// The numbers of a one-line procfs file (/proc/loadavg, /proc/uptime), once a pass.
class NumbersFile {
public:
    explicit NumbersFile(QByteArray path) : path_(std::move(path)) { }

    // The n-th blank-separated field as a number, or why there is none.
    Reading field(const ReadPass& pass, std::size_t n)
    {
        if (pass.id() != readIn_) {
            readIn_ = pass.id();
            char buffer[ValueFileBound];
            const ssize_t got = readInto(path_.constData(), buffer, sizeof buffer);
            content_ = got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, std::size_t(got)));
        }
        auto path = [this] { return QString::fromLocal8Bit(path_); };
        if (!content_)
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(path()));
        std::string_view rest = *content_;
        for (std::size_t i = 0;; ++i) {
            rest = trimmed(rest);
            const std::size_t end = std::min(rest.find(' '), rest.size());
            if (i == n) {
                if (const auto number = numberIn(rest.substr(0, end)))
                    return Reading::of(*number);
                break;
            }
            if (end >= rest.size())
                break;
            rest.remove_prefix(end);
        }
        return Reading::unreadable(
            QStringLiteral("%1 holds %2, which has no number %3").arg(path(), shown(*content_)).arg(n + 1));
    }

private:
    QByteArray path_;
    std::uint64_t readIn_ = 0;
    std::optional<std::string> content_;
};

class FieldSource : public SensorSource {
public:
    FieldSource(std::shared_ptr<NumbersFile> file, std::size_t field) : file_(std::move(file)), field_(field) { }
    Reading read(const ReadPass& pass) override { return file_->field(pass, field_); }

private:
    std::shared_ptr<NumbersFile> file_;
    std::size_t field_;
};

// The processes: the folders of /proc named by a number.
class ProcessCountSource : public SensorSource {
public:
    explicit ProcessCountSource(QByteArray procfs) : procfs_(std::move(procfs)) { }

    Reading read(const ReadPass& /*pass*/) override
    {
        DIR* dir = ::opendir(procfs_.constData());
        if (!dir)
            return Reading::unreadable(QStringLiteral("%1 cannot be listed").arg(QString::fromLocal8Bit(procfs_)));
        long long count = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                ++count;
        }
        ::closedir(dir);
        return Reading::of(double(count));
    }

private:
    QByteArray procfs_;
};

// SwapTotal and SwapFree of /proc/meminfo, once a pass; a read of its own
// stops at SwapFree.
class SwapFigures {
public:
    explicit SwapFigures(QByteArray path) : path_(std::move(path)) { }

    Reading used(const ReadPass& pass, double* totalKb, double* usedKb)
    {
        if (pass.id() != readIn_) {
            readIn_ = pass.id();
            read();
        }
        *totalKb = total_;
        *usedKb = std::clamp(total_ - free_, 0.0, total_);
        return last_;
    }

private:
    void read()
    {
        std::optional<double> total, free;
        const bool read = scanLines(path_.constData(), [&](std::string_view line) {
            std::string_view key, value;
            if (!splitField(line, key, value))
                return true;
            if (key == "SwapTotal")
                total = leadingNumber(value);
            else if (key == "SwapFree")
                free = leadingNumber(value);
            return !(total && free);
        });
        auto path = [this] { return QString::fromLocal8Bit(path_); };
        total_ = total.value_or(0);
        free_ = free.value_or(0);
        if (!read)
            last_ = Reading::unreadable(QStringLiteral("%1 cannot be read").arg(path()));
        else if (!total || !free)
            last_ = Reading::unreadable(QStringLiteral("%1 gives no SwapTotal and SwapFree").arg(path()));
        else
            last_ = Reading::of(0);
    }

    QByteArray path_;
    std::uint64_t readIn_ = 0;
    Reading last_;
    double total_ = 0;
    double free_ = 0;
};

class SwapSource : public SensorSource {
public:
    SwapSource(std::shared_ptr<SwapFigures> figures, bool percent) : figures_(std::move(figures)), percent_(percent) { }

    Reading read(const ReadPass& pass) override
    {
        double total = 0, used = 0;
        const Reading read = figures_->used(pass, &total, &used);
        if (!read.ok())
            return read;
        if (percent_)
            return Reading::of(total > 0 ? 100.0 * used / total : 0.0);
        return Reading::of(used / KbPerGb);
    }

private:
    std::shared_ptr<SwapFigures> figures_;
    bool percent_;
};

}

SystemFamily::SystemFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

FamilyRows SystemFamily::discover()
{
    FamilyRows rows;
    const QByteArray procfs = roots_.procfs.toLocal8Bit();
    const auto loadavg = std::make_shared<NumbersFile>(procfs + "/loadavg");
    const auto uptime = std::make_shared<NumbersFile>(procfs + "/uptime");
    const auto swap = std::make_shared<SwapFigures>(procfs + "/meminfo");
    const bool hasLoad = loadavg->field(ReadPass(), 0).ok();
    const bool hasUptime = uptime->field(ReadPass(), 0).ok();
    double total = 0, used = 0;
    const bool hasSwap = swap->used(ReadPass(), &total, &used).ok();
    // The processes' folders are beside the files that tell the load and the uptime.
    const bool hasProcesses = hasLoad || hasUptime;
    if (!hasLoad && !hasUptime && !hasSwap)
        return rows;

    const HardwareRow system =
        rows.addHardware(QStringLiteral("/system"), QStringLiteral("System"), QStringLiteral("Computer"));
    const QString factor = QStringLiteral("factor");
    const QString Factor = QStringLiteral("Factor");
    if (hasLoad) {
        rows.addSensor(system, factor, 0, QStringLiteral("Load Average (1 min)"), Factor,
                       std::make_shared<FieldSource>(loadavg, 0), 0);
        rows.addSensor(system, factor, 1, QStringLiteral("Load Average (5 min)"), Factor,
                       std::make_shared<FieldSource>(loadavg, 1), 1);
        rows.addSensor(system, factor, 2, QStringLiteral("Load Average (15 min)"), Factor,
                       std::make_shared<FieldSource>(loadavg, 2), 2);
    }
    if (hasProcesses)
        rows.addSensor(system, factor, 3, QStringLiteral("Processes"), Factor,
                       std::make_shared<ProcessCountSource>(procfs), 3);
    if (hasUptime)
        rows.addSensor(system, QStringLiteral("timespan"), 0, QStringLiteral("Uptime"), QStringLiteral("TimeSpan"),
                       std::make_shared<FieldSource>(uptime, 0), 0);
    if (hasSwap) {
        rows.addSensor(system, QStringLiteral("load"), 0, QStringLiteral("Swap"), QStringLiteral("Load"),
                       std::make_shared<SwapSource>(swap, true), 0);
        rows.addSensor(system, QStringLiteral("data"), 0, QStringLiteral("Used Swap"), QStringLiteral("Data"),
                       std::make_shared<SwapSource>(swap, false), 0);
    }
    return rows;
}

}
