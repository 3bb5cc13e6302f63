#include "platform/sensors/CpuFamily.h"

#include "platform/sensors/SourceFiles.h"
#include "platform/sensors/ValueFileSource.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include <unistd.h>

namespace sensors {

namespace {

// A load is the change between two samples of /proc/stat; a window shorter than
// this (in clock ticks per processor) says too little and the last load stands.
constexpr unsigned long long MinLoadWindow = 10;

// How long a window takes at the least: a processor's times grow by one
// clock tick each tick. Until then a read can only show the last load again.
SourcesClock::duration shortestLoadWindow()
{
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long perSecond = ticksPerSecond > 0 ? ticksPerSecond : 100;
    return std::chrono::duration_cast<SourcesClock::duration>(std::chrono::seconds(MinLoadWindow)) / perSecond;
}

struct CpuTimes {
    unsigned long long busy = 0;
    unsigned long long total = 0;
};

// One "cpu" line of /proc/stat: the processor's number (-1 for the line of all
// of them) and its times; nullopt for any other line or one that does not parse.
std::optional<std::pair<int, CpuTimes>> statLine(std::string_view line)
{
    if (line.size() < 4 || line.substr(0, 3) != "cpu")
        return std::nullopt;
    const char* at = line.data() + 3;
    const char* end = line.data() + line.size();
    int number = -1;
    if (*at != ' ') {
        const auto [after, error] = std::from_chars(at, end, number);
        if (error != std::errc() || after == at || (after != end && *after != ' '))
            return std::nullopt;
        at = after;
    }
    // user nice system idle iowait irq softirq steal; guest time is in user already.
    unsigned long long values[8] = {};
    int fields = 0;
    while (fields < 8) {
        while (at != end && *at == ' ')
            ++at;
        if (at == end)
            break;
        const auto [after, error] = std::from_chars(at, end, values[fields]);
        if (error != std::errc() || (after != end && *after != ' '))
            return std::nullopt;
        at = after;
        ++fields;
    }
    if (fields < 4)
        return std::nullopt;
    CpuTimes times;
    for (unsigned long long value : values)
        times.total += value;
    times.busy = times.total - values[3] - values[4];
    return std::make_pair(number, times);
}

// The processors' lines of /proc/stat; they come first, together.
struct StatLines {
    std::map<int, CpuTimes> processors;
    std::optional<CpuTimes> all;
};

std::optional<StatLines> readStatLines(const QByteArray& path)
{
    StatLines lines;
    const bool read = scanLines(path.constData(), [&](std::string_view line) {
        const auto parsed = statLine(line);
        if (!parsed)
            return line.substr(0, 3) == "cpu";
        if (parsed->first < 0)
            lines.all = parsed->second;
        else
            lines.processors[parsed->first] = parsed->second;
        return true;
    });
    if (!read)
        return std::nullopt;
    return lines;
}

// /proc/stat as the loads read it: a read of its own scans the lines up to
// those it needs; a shared pass reads the processors' lines once for all.
class ProcStat {
public:
    explicit ProcStat(QByteArray path) : path_(std::move(path)) { }

    const QByteArray& path() const { return path_; }

    // The summed times of the processors, or of all of them; on nullopt,
    // *missing is the processor without a line, -1 for the line of all, -2
    // when the file cannot be read.
    std::optional<CpuTimes> times(const ReadPass& pass, const std::vector<int>& cpus, bool allCpus, int* missing)
    {
        if (pass.shared()) {
            if (pass.id() != parsedIn_) {
                parsedIn_ = pass.id();
                parsed_ = readStatLines(path_);
            }
            if (!parsed_) {
                *missing = -2;
                return std::nullopt;
            }
            return summed(*parsed_, cpus, allCpus, missing);
        }
        CpuTimes sum;
        std::size_t found = 0;
        const std::size_t wanted = allCpus ? 1 : cpus.size();
        const bool read = scanLines(path_.constData(), [&](std::string_view line) {
            const auto parsed = statLine(line);
            if (!parsed)
                return line.substr(0, 3) == "cpu";
            if (allCpus ? parsed->first != -1 : std::find(cpus.begin(), cpus.end(), parsed->first) == cpus.end())
                return true;
            sum.busy += parsed->second.busy;
            sum.total += parsed->second.total;
            ++found;
            return found < wanted;
        });
        if (!read) {
            *missing = -2;
            return std::nullopt;
        }
        if (found < wanted) {
            // Which one: worth a second read only on the way to an error.
            const auto lines = readStatLines(path_);
            *missing = -1;
            if (lines)
                summed(*lines, cpus, allCpus, missing);
            return std::nullopt;
        }
        return sum;
    }

private:
    static std::optional<CpuTimes> summed(const StatLines& lines, const std::vector<int>& cpus, bool allCpus,
                                          int* missing)
    {
        if (allCpus) {
            if (!lines.all)
                *missing = -1;
            return lines.all;
        }
        CpuTimes sum;
        for (int cpu : cpus) {
            const auto found = lines.processors.find(cpu);
            if (found == lines.processors.end()) {
                *missing = cpu;
                return std::nullopt;
            }
            sum.busy += found->second.busy;
            sum.total += found->second.total;
        }
        return sum;
    }

    QByteArray path_;
    std::uint64_t parsedIn_ = 0;
    std::optional<StatLines> parsed_;
};

class CpuLoadSource : public SensorSource {
public:
    CpuLoadSource(std::shared_ptr<ProcStat> stat, std::vector<int> cpus, bool allCpus)
        : stat_(std::move(stat)), cpus_(std::move(cpus)), allCpus_(allCpus)
    {
        // The first window starts now.
        int missing = 0;
        if (const auto start = stat_->times(ReadPass(), cpus_, allCpus_, &missing))
            previous_ = *start;
        previousAt_ = sourcesNow();
    }

    Reading read(const ReadPass& pass) override
    {
        // A board that asks more often than a window fills gets the load
        // that stands without a read of the file (which the kernel writes out
        // whole, every processor's and every interrupt's counters, each time).
        const SourcesClock::time_point at = sourcesNow();
        if (hasLast_ && at - previousAt_ < shortestLoadWindow())
            return Reading::of(std::clamp(last_, 0.0, 100.0));
        auto path = [this] { return QString::fromLocal8Bit(stat_->path()); };
        int missing = 0;
        const std::optional<CpuTimes> now = stat_->times(pass, cpus_, allCpus_, &missing);
        if (!now && missing == -2)
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(path()));
        if (!now)
            return Reading::unreadable(
                QStringLiteral("%1 has no line for %2")
                    .arg(path(),
                         missing < 0 ? QStringLiteral("all processors") : QStringLiteral("cpu%1").arg(missing)));
        if (now->total < previous_.total || now->busy < previous_.busy)
            previous_ = CpuTimes();  // the counters went back: start over
        const unsigned long long window = now->total - previous_.total;
        const std::size_t processors = std::max<std::size_t>(1, cpus_.size());
        double load = 0;
        if (window >= MinLoadWindow * processors) {
            load = 100.0 * double(now->busy - previous_.busy) / double(window);
            previous_ = *now;
            previousAt_ = at;
            last_ = load;
            hasLast_ = true;
        } else if (hasLast_) {
            load = last_;
        } else if (now->total > 0) {
            // No window yet: the load since the start of the machine.
            load = 100.0 * double(now->busy) / double(now->total);
        } else {
            return Reading::unreadable(QStringLiteral("%1 shows no time spent yet").arg(path()));
        }
        return Reading::of(std::clamp(load, 0.0, 100.0));
    }

    void takeOver(SensorSource& earlier) override
    {
        const auto& before = static_cast<CpuLoadSource&>(earlier);
        previous_ = before.previous_;
        previousAt_ = before.previousAt_;
        hasLast_ = before.hasLast_;
        last_ = before.last_;
    }

private:
    std::shared_ptr<ProcStat> stat_;
    std::vector<int> cpus_;
    bool allCpus_;
    CpuTimes previous_;
    SourcesClock::time_point previousAt_;  // when previous_ was taken
    bool hasLast_ = false;
    double last_ = 0;
};

// /proc/cpuinfo as the clocks read it: a read of its own looks for its
// processor's block from the start and stops at its clock, so the blocks after
// it are never read; a shared pass reads every processor's clock at once.
class ProcCpuInfo {
public:
    explicit ProcCpuInfo(QByteArray path) : path_(std::move(path)) { }

    const QByteArray& path() const { return path_; }

    // False when the file cannot be read; *mhz stays empty without a clock.
    bool clock(const ReadPass& pass, int processor, std::optional<double>* mhz)
    {
        if (pass.shared()) {
            if (pass.id() != parsedIn_) {
                parsedIn_ = pass.id();
                clocks_.clear();
                int current = -1;
                readable_ = scanLines(path_.constData(), [&](std::string_view line) {
                    std::string_view key, value;
                    if (!splitField(line, key, value))
                        return true;
                    if (key == "processor") {
                        current = -1;
                        std::from_chars(value.data(), value.data() + value.size(), current);
                    } else if (key == "cpu MHz" && current >= 0 && !clocks_.count(current)) {
                        clocks_[current] = numberIn(value);
                    }
                    return true;
                });
            }
            if (const auto found = clocks_.find(processor); found != clocks_.end())
                *mhz = found->second;
            return readable_;
        }
        int current = -1;
        return scanLines(path_.constData(), [&](std::string_view line) {
            std::string_view key, value;
            if (!splitField(line, key, value))
                return true;
            if (key == "processor") {
                current = -1;
                std::from_chars(value.data(), value.data() + value.size(), current);
                return current <= processor || current < 0;
            }
            if (key == "cpu MHz" && current == processor) {
                *mhz = numberIn(value);
                return false;
            }
            return true;
        });
    }

private:
    QByteArray path_;
    std::uint64_t parsedIn_ = 0;
    bool readable_ = false;
    std::map<int, std::optional<double>> clocks_;
};

class CpuInfoClockSource : public SensorSource {
public:
    CpuInfoClockSource(std::shared_ptr<ProcCpuInfo> info, int processor) : info_(std::move(info)), processor_(processor)
    {
    }

    Reading read(const ReadPass& pass) override
    {
        std::optional<double> mhz;
        if (!info_->clock(pass, processor_, &mhz))
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(QString::fromLocal8Bit(info_->path())));
        if (!mhz)
            return Reading::unreadable(QStringLiteral("%1 gives no clock for processor %2")
                                           .arg(QString::fromLocal8Bit(info_->path()))
                                           .arg(processor_));
        return Reading::of(*mhz);
    }

private:
    std::shared_ptr<ProcCpuInfo> info_;
    int processor_;
};

struct Processor {
    int number = -1;
    int package = 0;
    QString vendor;
    QString model;
    bool hasMhz = false;
};

std::vector<Processor> parseCpuInfo(const QByteArray& content, QString* machineModel)
{
    std::vector<Processor> processors;
    Processor current;
    auto flush = [&] {
        if (current.number >= 0)
            processors.push_back(current);
        current = Processor();
    };
    for (const QByteArray& raw : content.split('\n')) {
        const qsizetype colon = raw.indexOf(':');
        if (raw.trimmed().isEmpty()) {
            flush();
            continue;
        }
        if (colon < 0)
            continue;
        const QByteArray key = raw.left(colon).trimmed();
        const QString value = QString::fromUtf8(raw.mid(colon + 1).trimmed());
        if (key == "processor") {
            flush();
            bool ok = false;
            current.number = value.toInt(&ok);
            if (!ok)
                current.number = -1;
        } else if (key == "physical id") {
            current.package = value.toInt();
        } else if (key == "vendor_id") {
            current.vendor = value;
        } else if (key == "model name" || (key == "Processor" && current.model.isEmpty())) {
            current.model = value;
        } else if (key == "cpu MHz") {
            current.hasMhz = true;
        } else if (key == "Hardware" || key == "Model") {
            *machineModel = value;
        }
    }
    flush();
    return processors;
}

}

CpuFamily::CpuFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

FamilyRows CpuFamily::discover()
{
    FamilyRows rows;
    const QString statPath = roots_.procfs + QStringLiteral("/stat");
    const QString infoPath = roots_.procfs + QStringLiteral("/cpuinfo");
    const auto stat = std::make_shared<ProcStat>(statPath.toLocal8Bit());
    const auto info = std::make_shared<ProcCpuInfo>(infoPath.toLocal8Bit());
    const StatLines statLines = readStatLines(stat->path()).value_or(StatLines());
    const auto infoContent = readBounded(info->path());
    QString machineModel;
    std::vector<Processor> processors =
        infoContent ? parseCpuInfo(*infoContent, &machineModel) : std::vector<Processor>();
    if (processors.empty())
        for (const auto& [number, times] : statLines.processors)
            processors.push_back(Processor{number, 0, {}, {}, false});
    std::map<int, std::vector<Processor>> packages;
    for (const Processor& processor : processors)
        packages[processor.package].push_back(processor);

    HeldFolders folders;
    std::map<QString, int> numbers;  // identifier base -> next number
    for (auto& [package, members] : packages) {
        std::sort(members.begin(), members.end(),
                  [](const Processor& a, const Processor& b) { return a.number < b.number; });
        const Processor& first = members.front();
        QString base = QStringLiteral("/cpu");
        if (first.vendor == QLatin1String("GenuineIntel"))
            base = QStringLiteral("/intelcpu");
        else if (first.vendor == QLatin1String("AuthenticAMD") || first.vendor == QLatin1String("HygonGenuine"))
            base = QStringLiteral("/amdcpu");
        QString name = first.model.isEmpty() ? machineModel : first.model;
        if (name.isEmpty())
            name = QStringLiteral("CPU");
        const HardwareRow hardware =
            rows.addHardware(base + QLatin1Char('/') + QString::number(numbers[base]++), name, QStringLiteral("CPU"));

        std::vector<int> all;
        for (const Processor& member : members)
            if (statLines.processors.count(member.number))
                all.push_back(member.number);
        if (!all.empty()) {
            // A package of every processor reads the one line of them all.
            const bool allCpus = statLines.all && all.size() == statLines.processors.size();
            rows.addSensor(hardware, QStringLiteral("load"), 0, QStringLiteral("CPU Total"), QStringLiteral("Load"),
                           std::make_shared<CpuLoadSource>(stat, all, allCpus), 0);
            int core = 0;
            for (const Processor& member : members) {
                ++core;
                if (statLines.processors.count(member.number))
                    rows.addSensor(hardware, QStringLiteral("load"), core, QStringLiteral("CPU Core #%1").arg(core),
                                   QStringLiteral("Load"),
                                   std::make_shared<CpuLoadSource>(stat, std::vector<int>{member.number}, false), core);
            }
        }
        int core = 0;
        for (const Processor& member : members) {
            ++core;
            const QString freq =
                roots_.sysfs + QStringLiteral("/devices/system/cpu/cpu%1/cpufreq/scaling_cur_freq").arg(member.number);
            std::shared_ptr<SensorSource> clock;
            if (readable(freq))
                clock = folders.valueFile(freq, 0.001);  // kHz
            else if (member.hasMhz)
                clock = std::make_shared<CpuInfoClockSource>(info, member.number);
            if (clock)
                rows.addSensor(hardware, QStringLiteral("clock"), core, QStringLiteral("CPU Core #%1").arg(core),
                               QStringLiteral("Clock"), clock, core);
        }
    }
    return rows;
}

}
