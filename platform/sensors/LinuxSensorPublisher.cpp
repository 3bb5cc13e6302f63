#include "platform/sensors/LinuxSensorPublisher.h"

#include "base/Failure.h"
#include "platform/sensors/HwmonChipName.h"
#include "platform/sensors/SourceFiles.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace sensors {

namespace {

using Clock = std::chrono::steady_clock;

// How long a look at the sources stays good: repeated queries (the cyclic read,
// the script) then cost the value's file read and nothing more.
constexpr auto RecheckAfter = std::chrono::seconds(1);

// A folder's times come from a coarse clock: a change within this span of the
// last one may leave them as they were, so a folder changed so lately is
// listed rather than trusted.
constexpr std::time_t StampSettlesAfterSeconds = 2;

constexpr long SysfsMagic = 0x62656572;

std::function<Clock::time_point()>& recheckClock()
{
    static std::function<Clock::time_point()> clock;
    return clock;
}

Clock::time_point recheckNow()
{
    const auto& clock = recheckClock();
    return clock ? clock() : Clock::now();
}

// A load is the change between two samples of /proc/stat; a window shorter than
// this (in clock ticks per processor) says too little and the last load stands.
constexpr unsigned long long MinLoadWindow = 10;

const QString HardwareClass = QStringLiteral("Hardware");
const QString SensorClass = QStringLiteral("Sensor");

// Reads a value file from its start into the buffer, at most `capacity`
// bytes; the bytes read, or -1 when it cannot be read. A sysfs attribute, like
// a regular file, gives all it has to the first read, so a read that does not
// fill the buffer was the last.
ssize_t readOpened(int fd, char* buffer, std::size_t capacity)
{
    if (fd < 0)
        return -1;
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t got = ::read(fd, buffer + total, capacity - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        total += std::size_t(got);
        if (got == 0 || total < capacity)
            break;
    }
    ::close(fd);
    return ssize_t(total);
}

ssize_t readInto(const char* path, char* buffer, std::size_t capacity)
{
    return readOpened(openValueFile(path), buffer, capacity);
}

// Hands the lines of a file to `take` (without their line break), from the
// start, a chunk at a time, until `take` answers false: a value in the first
// lines of a procfs file costs the read of those lines only. A line longer
// than the chunk comes in pieces. False when the file cannot be read.
constexpr std::size_t ScanChunk = 1024;

template <typename Take>
bool scanLines(const char* path, Take&& take)
{
    const int fd = openValueFile(path);
    if (fd < 0)
        return false;
    char buffer[4096];
    std::size_t kept = 0;
    // A file without an end (a device put in its place) is read no further than a file may hold.
    std::size_t total = 0;
    for (;;) {
        if (total >= std::size_t(WholeFileBound)) {
            ::close(fd);
            return true;
        }
        // Small reads: a procfs file made of records (cpuinfo) makes only as
        // many of them as fill the read, and the first lines are often all
        // that is needed.
        const ssize_t got = ::read(fd, buffer + kept, std::min<std::size_t>(ScanChunk, sizeof buffer - kept));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        total += std::size_t(got);
        const std::size_t filled = kept + std::size_t(got);
        std::size_t start = 0;
        while (start < filled) {
            const auto* end = static_cast<const char*>(std::memchr(buffer + start, '\n', filled - start));
            if (!end)
                break;
            const std::size_t length = std::size_t(end - (buffer + start));
            if (!take(std::string_view(buffer + start, length))) {
                ::close(fd);
                return true;
            }
            start += length + 1;
        }
        if (got == 0) {
            if (start < filled)
                take(std::string_view(buffer + start, filled - start));
            break;
        }
        kept = filled - start;
        if (kept == sizeof buffer) {
            take(std::string_view(buffer, kept));
            kept = 0;
        } else if (start > 0) {
            std::memmove(buffer, buffer + start, kept);
        }
    }
    ::close(fd);
    return true;
}

constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "key : value" as the two trimmed halves; false without a colon.
bool splitField(std::string_view line, std::string_view& key, std::string_view& value)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    key = trimmed(line.substr(0, colon));
    value = trimmed(line.substr(colon + 1));
    return true;
}

// A whole number or a real number, the whole text of it, without blanks around.
std::optional<double> numberIn(std::string_view text)
{
    text = trimmed(text);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    const char* end = text.data() + text.size();
    long long whole = 0;
    if (const auto [at, error] = std::from_chars(text.data(), end, whole); error == std::errc() && at == end)
        return double(whole);
    double real = 0;
    if (const auto [at, error] = std::from_chars(text.data(), end, real);
        error == std::errc() && at == end && std::isfinite(real))
        return real;
    return std::nullopt;
}

// The leading number of a text ("16318412 kB" gives 16318412).
std::optional<double> leadingNumber(std::string_view text)
{
    text = trimmed(text);
    double value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || at == text.data() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QStringList> listDirectory(const QString& path)
{
    DIR* dir = ::opendir(path.toLocal8Bit().constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QString::fromLocal8Bit(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}

bool readable(const QString& path)
{
    return ::access(path.toLocal8Bit().constData(), R_OK) == 0;
}

QString shown(const QByteArray& content)
{
    QString text = QString::fromUtf8(content.trimmed().left(40));
    return QStringLiteral("\"%1\"").arg(text);
}

// --- parsed procfs files -----------------------------------------------------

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

// The per-processor lines by number; *hasTotal tells whether the line of all
// processors is there too.
std::map<int, CpuTimes> parseStat(const QByteArray& content, bool* hasTotal = nullptr)
{
    std::map<int, CpuTimes> lines;
    if (hasTotal)
        *hasTotal = false;
    for (const QByteArray& line : content.split('\n')) {
        const auto parsed = statLine(std::string_view(line.constData(), std::size_t(line.size())));
        if (!parsed)
            continue;
        if (parsed->first >= 0)
            lines[parsed->first] = parsed->second;
        else if (hasTotal)
            *hasTotal = true;
    }
    return lines;
}

struct Processor {
    int number = -1;
    int package = 0;
    QString vendor;
    QString model;
    bool hasMhz = false;
};

std::vector<Processor> parseCpuInfo(const QByteArray& content, QString* machineModel = nullptr)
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
        } else if ((key == "Hardware" || key == "Model") && machineModel) {
            *machineModel = value;
        }
    }
    flush();
    return processors;
}

std::map<QByteArray, double> parseMemInfo(const QByteArray& content)
{
    std::map<QByteArray, double> values;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        QByteArray number = line.mid(colon + 1).trimmed();
        if (number.endsWith(" kB"))
            number.chop(3);
        bool ok = false;
        const double kb = number.trimmed().toDouble(&ok);
        if (ok)
            values[line.left(colon).trimmed()] = kb;
    }
    return values;
}

// --- the model ----------------------------------------------------------------

enum class Source { File, CpuLoad, CpuInfoClock, MemoryLoad, MemoryUsed, MemoryAvailable };

struct HardwareEntry : ProvidedInstance {
    QString identifier, name, parent, type, instanceId, processId;

    std::optional<PropertyValue> property(const QString& p) const override
    {
        if (p == QLatin1String("Identifier"))
            return PropertyValue(identifier);
        if (p == QLatin1String("Name"))
            return PropertyValue(name);
        if (p == QLatin1String("Parent"))
            return PropertyValue(parent);
        if (p == QLatin1String("HardwareType"))
            return PropertyValue(type);
        if (p == QLatin1String("InstanceId"))
            return PropertyValue(instanceId);
        if (p == QLatin1String("ProcessId"))
            return PropertyValue(processId);
        return std::nullopt;
    }
};

// A folder of value files held open, so that a value file is opened by its
// name within it rather than by a walk along its whole path. Opened at the
// first read; a folder that went (a chip taken away and back) is opened again.
struct HeldFolder {
    explicit HeldFolder(QByteArray folderPath) : path(std::move(folderPath)) { }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // A file of the folder opened for reading, -1 when it cannot be.
    int open(const char* name)
    {
        if (fd < 0)
            fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const int file = openValueFileAt(fd, name);
        if (file >= 0)
            return file;
        // The folder held may be one that is gone while its path now leads to another.
        ::close(fd);
        fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd < 0 ? -1 : openValueFileAt(fd, name);
    }

    // Opened again at the next read.
    void forget()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    QByteArray path;
    int fd = -1;
};

// Reads a value file opened in its folder, as readInto does.
ssize_t readInto(HeldFolder& folder, const char* name, char* buffer, std::size_t capacity)
{
    return readOpened(folder.open(name), buffer, capacity);
}

struct SensorEntry : ProvidedInstance {
    QString identifier, name, parent, type, instanceId, processId;
    int index = 0;
    Source source = Source::File;
    QByteArray path;
    // File: its folder, shared with the other files there, and its name in it.
    std::shared_ptr<HeldFolder> folder;
    QByteArray fileName;
    double scale = 1.0;
    std::vector<int> cpus;  // CpuLoad: the processors summed; CpuInfoClock: the one processor
    bool allCpus = false;   // CpuLoad over every processor: the one line of them all

    // Seen since the start, and the load's last sample.
    mutable double min = std::numeric_limits<double>::quiet_NaN();
    mutable double max = std::numeric_limits<double>::quiet_NaN();
    mutable CpuTimes previous;
    mutable bool hasLast = false;
    mutable double last = 0;

    PropertyValue sample() const;
    // The summed times of the load's processors; the missing processor's number
    // when a line is not there, -2 when the file cannot be read.
    std::optional<CpuTimes> times(int* missing = nullptr) const;

    std::optional<PropertyValue> property(const QString& p) const override
    {
        if (p == QLatin1String("Value"))
            return sample();
        if (p == QLatin1String("Min") || p == QLatin1String("Max")) {
            const PropertyValue now = sample();
            if (std::isnan(min))
                return now;
            return PropertyValue(p == QLatin1String("Min") ? min : max);
        }
        if (p == QLatin1String("Identifier"))
            return PropertyValue(identifier);
        if (p == QLatin1String("Name"))
            return PropertyValue(name);
        if (p == QLatin1String("Parent"))
            return PropertyValue(parent);
        if (p == QLatin1String("SensorType"))
            return PropertyValue(type);
        if (p == QLatin1String("Index"))
            return PropertyValue(index);
        if (p == QLatin1String("InstanceId"))
            return PropertyValue(instanceId);
        if (p == QLatin1String("ProcessId"))
            return PropertyValue(processId);
        return std::nullopt;
    }

private:
    PropertyValue seen(double value) const
    {
        if (std::isnan(min) || value < min)
            min = value;
        if (std::isnan(max) || value > max)
            max = value;
        return PropertyValue(value);
    }
    PropertyValue unreadable() const
    {
        return PropertyValue::null(QStringLiteral("%1 cannot be read").arg(QString::fromLocal8Bit(path)));
    }
    PropertyValue garbage(const QByteArray& content) const
    {
        return PropertyValue::null(
            QStringLiteral("%1 holds %2, which is no number").arg(QString::fromLocal8Bit(path), shown(content)));
    }
};

std::optional<CpuTimes> SensorEntry::times(int* missing) const
{
    CpuTimes sum;
    std::size_t found = 0;
    const bool read = scanLines(path.constData(), [&](std::string_view line) {
        const auto parsed = statLine(line);
        if (!parsed)
            return line.substr(0, 3) == "cpu";  // the processors' lines come first, together
        if (allCpus ? parsed->first != -1 : std::find(cpus.begin(), cpus.end(), parsed->first) == cpus.end())
            return true;
        sum.busy += parsed->second.busy;
        sum.total += parsed->second.total;
        ++found;
        return found < (allCpus ? 1 : cpus.size());
    });
    if (!read) {
        if (missing)
            *missing = -2;
        return std::nullopt;
    }
    if (found < (allCpus ? 1 : cpus.size())) {
        if (missing) {
            // Which one: worth a second read only on the way to an error.
            *missing = -1;
            if (const auto content = readBounded(path); content && !allCpus) {
                const auto lines = parseStat(*content);
                for (int cpu : cpus)
                    if (!lines.count(cpu)) {
                        *missing = cpu;
                        break;
                    }
            }
        }
        return std::nullopt;
    }
    return sum;
}

PropertyValue SensorEntry::sample() const
{
    switch (source) {
    case Source::File: {
        // Value files hold a number and a line break.
        char buffer[256];
        const ssize_t got = folder ? readInto(*folder, fileName.constData(), buffer, sizeof buffer)
                                   : readInto(path.constData(), buffer, sizeof buffer);
        if (got < 0)
            return unreadable();
        const std::string_view content(buffer, std::size_t(got));
        const auto number = numberIn(content);
        if (!number)
            return garbage(QByteArray(content.data(), qsizetype(content.size())));
        return seen(*number * scale);
    }
    case Source::CpuLoad: {
        int missing = 0;
        const std::optional<CpuTimes> now = times(&missing);
        if (!now && missing == -2)
            return unreadable();
        if (!now)
            return PropertyValue::null(
                QStringLiteral("%1 has no line for %2")
                    .arg(QString::fromLocal8Bit(path),
                         missing < 0 ? QStringLiteral("all processors") : QStringLiteral("cpu%1").arg(missing)));
        if (now->total < previous.total || now->busy < previous.busy)
            previous = CpuTimes();  // the counters went back: start over
        const unsigned long long window = now->total - previous.total;
        const std::size_t processors = std::max<std::size_t>(1, cpus.size());
        double load;
        if (window >= MinLoadWindow * processors) {
            load = 100.0 * double(now->busy - previous.busy) / double(window);
            previous = *now;
            last = load;
            hasLast = true;
        } else if (hasLast) {
            load = last;
        } else if (now->total > 0) {
            // No window yet: the load since the start of the machine.
            load = 100.0 * double(now->busy) / double(now->total);
        } else {
            return PropertyValue::null(QStringLiteral("%1 shows no time spent yet").arg(QString::fromLocal8Bit(path)));
        }
        return seen(std::clamp(load, 0.0, 100.0));
    }
    case Source::CpuInfoClock: {
        // The processor's block is looked for from the start; the reading stops
        // at its clock, so the blocks after it are never read.
        const int wanted = cpus.front();
        int current = -1;
        std::optional<double> mhz;
        const bool read = scanLines(path.constData(), [&](std::string_view line) {
            std::string_view key, value;
            if (!splitField(line, key, value))
                return true;
            if (key == "processor") {
                current = -1;
                std::from_chars(value.data(), value.data() + value.size(), current);
                return current <= wanted || current < 0;
            }
            if (key == "cpu MHz" && current == wanted) {
                mhz = numberIn(value);
                return false;
            }
            return true;
        });
        if (!read)
            return unreadable();
        if (!mhz)
            return PropertyValue::null(
                QStringLiteral("%1 gives no clock for processor %2").arg(QString::fromLocal8Bit(path)).arg(wanted));
        return seen(*mhz);
    }
    case Source::MemoryLoad:
    case Source::MemoryUsed:
    case Source::MemoryAvailable: {
        // MemTotal and MemAvailable lead the file; the rest is read only for a
        // kernel without MemAvailable.
        std::optional<double> total, available, free, buffers, cached;
        const bool read = scanLines(path.constData(), [&](std::string_view line) {
            std::string_view key, value;
            if (!splitField(line, key, value))
                return true;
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
        if (!read)
            return unreadable();
        if (!total || *total <= 0)
            return PropertyValue::null(QStringLiteral("%1 gives no MemTotal").arg(QString::fromLocal8Bit(path)));
        double spare = available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
        spare = std::clamp(spare, 0.0, *total);
        constexpr double KbPerGb = 1024.0 * 1024.0;
        if (source == Source::MemoryLoad)
            return seen(100.0 * (*total - spare) / *total);
        if (source == Source::MemoryUsed)
            return seen((*total - spare) / KbPerGb);
        return seen(spare / KbPerGb);
    }
    }
    return unreadable();
}

// What a stat of a folder says about its entries: when one is added, removed
// or renamed, one of these changes (on file systems that keep them; sysfs
// keeps none of them for its class folders).
struct FolderStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    friend bool operator==(const FolderStamp& a, const FolderStamp& b)
    {
        return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.links == b.links &&
            a.size == b.size && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
            a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

FolderStamp stampOf(const struct stat& info)
{
    FolderStamp stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.links = info.st_nlink;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

// A class's instances of a model by position, for a set that points at one.
template <typename Entry>
class EntryList : public ProvidedList {
public:
    explicit EntryList(const std::vector<std::shared_ptr<Entry>>& entries) : entries_(entries) { }
    std::size_t size() const override { return entries_.size(); }
    std::shared_ptr<const ProvidedInstance> at(std::size_t index) const override { return entries_[index]; }

    // By identifier, else by a name that only one entry has; the index is made
    // at the first look (the entries stay as they are for the model's life).
    std::optional<std::size_t> find(const QString& key) const override
    {
        if (!byIdentifier_) {
            byIdentifier_.emplace();
            QHash<QString, std::size_t> names;
            QSet<QString> shared;
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                byIdentifier_->insert(entries_[i]->identifier, i);
                if (names.contains(entries_[i]->name))
                    shared.insert(entries_[i]->name);
                names.insert(entries_[i]->name, i);
            }
            for (const QString& name : shared)
                names.remove(name);
            byName_ = std::move(names);
        }
        if (const auto found = byIdentifier_->constFind(key); found != byIdentifier_->constEnd())
            return *found;
        if (const auto found = byName_.constFind(key); found != byName_.constEnd())
            return *found;
        return std::nullopt;
    }

private:
    const std::vector<std::shared_ptr<Entry>>& entries_;
    mutable std::optional<QHash<QString, std::size_t>> byIdentifier_;
    mutable QHash<QString, std::size_t> byName_;
};

struct Model {
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model()
    {
        if (hwmonFolder >= 0)
            ::close(hwmonFolder);
    }

    SourceRoots roots;
    std::vector<std::shared_ptr<HardwareEntry>> hardware;
    std::vector<std::shared_ptr<SensorEntry>> sensors;
    QStringList hwmonChips;
    Clock::time_point checkedAt;
    // The hwmon folder as last listed; a stamp that stayed the same spares the
    // listing where the folder's file system keeps stamps.
    FolderStamp hwmonStamp;
    bool hwmonStampKept = false;
    // The hwmon folder held open, so that its stamp is had without a walk along its path.
    int hwmonFolder = -1;
    // The folders its value files are opened in.
    std::vector<std::shared_ptr<HeldFolder>> folders;
    // The lists hand out the entries above; a set holds them through the model.
    EntryList<HardwareEntry> hardwareList{hardware};
    EntryList<SensorEntry> sensorList{sensors};
};

QString hwmonDirectory(const SourceRoots& roots)
{
    return roots.sysfs + QStringLiteral("/class/hwmon");
}

// The chips in the kernel's order: hwmon0, hwmon1, ..., hwmon10.
QStringList hwmonChips(const QByteArray& directory)
{
    std::vector<std::pair<long long, QString>> numbered;
    if (DIR* dir = ::opendir(directory.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name.size() <= 5 || name.substr(0, 5) != "hwmon")
                continue;
            long long number = 0;
            const auto [end, error] = std::from_chars(name.data() + 5, name.data() + name.size(), number);
            if (error == std::errc() && end == name.data() + name.size() && name[5] != '-' && name[5] != '+')
                numbered.emplace_back(number, QString::fromLocal8Bit(entry->d_name));
        }
        ::closedir(dir);
    }
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList chips;
    chips.reserve(qsizetype(numbered.size()));
    for (auto& [number, name] : numbered)
        chips << std::move(name);
    return chips;
}

// Whether a folder on this file system tells a change of its entries by its stamp.
bool keepsFolderStamps(const QByteArray& directory)
{
    struct statfs info { };
    return ::statfs(directory.constData(), &info) == 0 && long(info.f_type) != SysfsMagic;
}

struct InputKind {
    const char* prefix;
    const char* type;
    const char* segment;  // of the identifier
    double scale;         // from the kernel's unit to the published one
    int firstNumber;      // the kernel's number of the first input
};

// The order in which a chip's sensors are published.
const InputKind InputKinds[] = {
    {"in", "Voltage", "voltage", 0.001, 0},            // mV
    {"curr", "Current", "current", 0.001, 1},          // mA
    {"temp", "Temperature", "temperature", 0.001, 1},  // m°C
    {"fan", "Fan", "fan", 1.0, 1},                     // RPM
    {"power", "Power", "power", 1e-6, 1},              // µW
    {"energy", "Energy", "energy", 1e-6, 1},           // µJ
    {"humidity", "Humidity", "humidity", 0.001, 1},    // m%
};

struct ChipKind {
    QString family;  // the first part of the identifier
    QString type;
};

ChipKind chipKind(const QString& chipName)
{
    static const QStringList cpuChips{QStringLiteral("coretemp"),     QStringLiteral("k10temp"),
                                      QStringLiteral("k8temp"),       QStringLiteral("zenpower"),
                                      QStringLiteral("fam15h_power"), QStringLiteral("cpu_thermal")};
    if (chipName == QLatin1String("amdgpu") || chipName == QLatin1String("radeon"))
        return {QStringLiteral("/atigpu"), QStringLiteral("GpuAti")};
    if (chipName == QLatin1String("nouveau"))
        return {QStringLiteral("/nvidiagpu"), QStringLiteral("GpuNvidia")};
    if (chipName == QLatin1String("nvme") || chipName == QLatin1String("drivetemp"))
        return {QStringLiteral("/hdd"), QStringLiteral("HDD")};
    return {QStringLiteral("/lpc"), cpuChips.contains(chipName) ? QStringLiteral("CPU") : QStringLiteral("SuperIO")};
}

// A part of an identifier: what a script can write without quoting.
QString identifierPart(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char(':') ||
            c == QLatin1Char('+');
        safe += plain ? c : QLatin1Char('_');
    }
    return safe.isEmpty() ? QStringLiteral("_") : safe;
}

struct Builder {
    explicit Builder(Model& target) : model(target) { }

    Model& model;
    QString processId = QString::number(::getpid());
    std::map<QString, int> instances;  // identifier base -> next number
    std::set<QString> hardwareIdentifiers;
    std::map<QByteArray, std::shared_ptr<HeldFolder>> folders;

    // A hardware entry numbered in the order found among those of its base.
    std::shared_ptr<HardwareEntry> addNumberedHardware(const QString& base, const QString& name, const QString& type)
    {
        return addHardware(base + QLatin1Char('/') + QString::number(instances[base]++), name, type);
    }

    // A hardware entry by its identifier; a second one of the same gets "#2".
    std::shared_ptr<HardwareEntry> addHardware(const QString& identifier, const QString& name, const QString& type)
    {
        auto entry = std::make_shared<HardwareEntry>();
        entry->identifier = identifier;
        for (int second = 2; !hardwareIdentifiers.insert(entry->identifier).second; ++second)
            entry->identifier = identifier + QStringLiteral("#%1").arg(second);
        entry->name = name;
        entry->type = type;
        entry->processId = processId;
        entry->instanceId = QString::number(model.hardware.size() + 1);
        model.hardware.push_back(entry);
        return entry;
    }

    // identifierNumber: the number the identifier ends in, when it is not the index.
    std::shared_ptr<SensorEntry> addSensor(const HardwareEntry& hardware, const char* segment, int index,
                                           const QString& name, const char* type, Source source, const QString& path,
                                           std::optional<int> identifierNumber = std::nullopt)
    {
        auto entry = std::make_shared<SensorEntry>();
        entry->identifier = hardware.identifier + QLatin1Char('/') + QLatin1String(segment) + QLatin1Char('/') +
            QString::number(identifierNumber.value_or(index));
        entry->index = index;
        entry->name = name;
        entry->type = QLatin1String(type);
        entry->parent = hardware.identifier;
        entry->source = source;
        entry->path = path.toLocal8Bit();
        entry->processId = processId;
        entry->instanceId = QString::number(model.sensors.size() + 1);
        if (source == Source::File) {
            const qsizetype slash = entry->path.lastIndexOf('/');
            if (slash > 0) {
                std::shared_ptr<HeldFolder>& folder = folders[entry->path.left(slash)];
                if (!folder) {
                    folder = std::make_shared<HeldFolder>(entry->path.left(slash));
                    model.folders.push_back(folder);
                }
                entry->folder = folder;
                entry->fileName = entry->path.mid(slash + 1);
            }
        }
        model.sensors.push_back(entry);
        return entry;
    }

    void addCpus()
    {
        const QString statPath = model.roots.procfs + QStringLiteral("/stat");
        const QString infoPath = model.roots.procfs + QStringLiteral("/cpuinfo");
        const auto statContent = readBounded(statPath.toLocal8Bit());
        const auto infoContent = readBounded(infoPath.toLocal8Bit());
        bool statHasTotal = false;
        const std::map<int, CpuTimes> statLines =
            statContent ? parseStat(*statContent, &statHasTotal) : std::map<int, CpuTimes>();
        QString machineModel;
        std::vector<Processor> processors =
            infoContent ? parseCpuInfo(*infoContent, &machineModel) : std::vector<Processor>();
        if (processors.empty())
            for (const auto& [number, times] : statLines)
                processors.push_back(Processor{number, 0, {}, {}, false});
        std::map<int, std::vector<Processor>> packages;
        for (const Processor& processor : processors)
            packages[processor.package].push_back(processor);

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
            const auto hardware = addNumberedHardware(base, name, QStringLiteral("CPU"));

            std::vector<int> all;
            for (const Processor& member : members)
                if (statLines.count(member.number))
                    all.push_back(member.number);
            if (!all.empty()) {
                const auto total =
                    addSensor(*hardware, "load", 0, QStringLiteral("CPU Total"), "Load", Source::CpuLoad, statPath);
                total->cpus = all;
                // A package of every processor reads the one line of them all.
                total->allCpus = statHasTotal && all.size() == statLines.size();
                int core = 0;
                for (const Processor& member : members) {
                    ++core;
                    if (statLines.count(member.number))
                        addSensor(*hardware, "load", core, QStringLiteral("CPU Core #%1").arg(core), "Load",
                                  Source::CpuLoad, statPath)
                            ->cpus = {member.number};
                }
            }
            int core = 0;
            for (const Processor& member : members) {
                ++core;
                const QString freq = model.roots.sysfs +
                    QStringLiteral("/devices/system/cpu/cpu%1/cpufreq/scaling_cur_freq").arg(member.number);
                std::shared_ptr<SensorEntry> clock;
                if (readable(freq)) {
                    clock = addSensor(*hardware, "clock", core, QStringLiteral("CPU Core #%1").arg(core), "Clock",
                                      Source::File, freq);
                    clock->scale = 0.001;  // kHz
                } else if (member.hasMhz) {
                    clock = addSensor(*hardware, "clock", core, QStringLiteral("CPU Core #%1").arg(core), "Clock",
                                      Source::CpuInfoClock, infoPath);
                }
                if (clock)
                    clock->cpus = {member.number};
            }
        }
    }

    void addMemory()
    {
        const QString path = model.roots.procfs + QStringLiteral("/meminfo");
        const auto content = readBounded(path.toLocal8Bit());
        if (!content || !parseMemInfo(*content).count("MemTotal"))
            return;
        const auto ram = addHardware(QStringLiteral("/ram"), QStringLiteral("Generic Memory"), QStringLiteral("RAM"));
        addSensor(*ram, "load", 0, QStringLiteral("Memory"), "Load", Source::MemoryLoad, path);
        addSensor(*ram, "data", 0, QStringLiteral("Used Memory"), "Data", Source::MemoryUsed, path);
        addSensor(*ram, "data", 1, QStringLiteral("Available Memory"), "Data", Source::MemoryAvailable, path);
    }

    void addChip(const QString& chip)
    {
        static const QRegularExpression input(
            QStringLiteral("^(in|curr|temp|fan|power|energy|humidity)(\\d+)_(input|average)$"));
        const QString directory = hwmonDirectory(model.roots) + QLatin1Char('/') + chip;
        QString name = readSmallText(directory + QStringLiteral("/name"));
        if (name.isEmpty())
            name = chip;
        // Older drivers keep their inputs beside the device rather than in the chip's folder.
        QString inputs = directory;
        QStringList files = listDirectory(directory).value_or(QStringList());
        auto hasInputs = [&](const QStringList& list) {
            return std::any_of(list.begin(), list.end(), [&](const QString& f) { return input.match(f).hasMatch(); });
        };
        if (!hasInputs(files)) {
            const QStringList deviceFiles =
                listDirectory(directory + QStringLiteral("/device")).value_or(QStringList());
            if (hasInputs(deviceFiles)) {
                inputs = directory + QStringLiteral("/device");
                files = deviceFiles;
            }
        }
        const ChipKind kind = chipKind(name);
        QString shownName = readSmallText(directory + QStringLiteral("/device/model"));
        if (shownName.isEmpty())
            shownName = name;
        // By the chip's bus and address: the same chip is the same hardware
        // whichever hwmon number it has this time.
        const HwmonChipName chipName = HwmonChipName::of(model.roots.sysfs, directory, name);
        const auto hardware =
            addHardware(kind.family + QLatin1Char('/') + identifierPart(chipName.text()), shownName, kind.type);

        for (const InputKind& k : InputKinds) {
            std::map<int, QString> numbered;  // kernel number -> value file
            for (const QString& file : files) {
                const auto match = input.match(file);
                if (!match.hasMatch() || match.captured(1) != QLatin1String(k.prefix))
                    continue;
                const int number = match.captured(2).toInt();
                // An _input wins over an _average of the same sensor.
                if (match.captured(3) == QLatin1String("input") || !numbered.count(number))
                    numbered[number] = file;
            }
            int index = 0;
            for (const auto& [number, file] : numbered) {
                const QString prefix = inputs + QLatin1Char('/') + QLatin1String(k.prefix) + QString::number(number);
                QString label = readSmallText(prefix + QStringLiteral("_label"));
                if (label.isEmpty())
                    label = QStringLiteral("%1 #%2").arg(QLatin1String(k.type)).arg(number - k.firstNumber + 1);
                // The identifier keeps the kernel's number of the input (temp10 stays 10).
                addSensor(*hardware, k.segment, index++, label, k.type, Source::File, inputs + QLatin1Char('/') + file,
                          number)
                    ->scale = k.scale;
            }
        }
    }
};

std::shared_ptr<Model> discover(const SourceRoots& roots, const QStringList& chips, const Model* earlier)
{
    auto model = std::make_shared<Model>();
    model->roots = roots;
    model->hwmonChips = chips;
    Builder builder(*model);
    builder.addCpus();
    builder.addMemory();
    for (const QString& chip : chips)
        builder.addChip(chip);
    if (earlier) {
        // The same sensor keeps what was seen of it.
        std::map<QString, const SensorEntry*> before;
        for (const auto& sensor : earlier->sensors)
            before[sensor->identifier] = sensor.get();
        for (const auto& sensor : model->sensors) {
            const auto found = before.find(sensor->identifier);
            if (found == before.end() || found->second->source != sensor->source)
                continue;
            sensor->min = found->second->min;
            sensor->max = found->second->max;
            sensor->previous = found->second->previous;
            sensor->hasLast = found->second->hasLast;
            sensor->last = found->second->last;
        }
    }
    // The loads' first window starts now.
    for (const auto& sensor : model->sensors) {
        if (sensor->source != Source::CpuLoad || sensor->previous.total != 0)
            continue;
        if (const auto start = sensor->times())
            sensor->previous = *start;
    }
    return model;
}

std::map<QString, std::shared_ptr<Model>>& models()
{
    static std::map<QString, std::shared_ptr<Model>> table;
    return table;
}

template <typename Entry>
class EntryCursor : public ProvidedCursor {
public:
    EntryCursor(std::shared_ptr<Model> model, const std::vector<std::shared_ptr<Entry>>& entries)
        : model_(std::move(model)), entries_(entries)
    {
    }

    std::shared_ptr<const ProvidedInstance> next() override
    {
        if (at_ >= entries_.size())
            return nullptr;
        return entries_[at_++];
    }

private:
    std::shared_ptr<Model> model_;  // keeps the entries alive
    const std::vector<std::shared_ptr<Entry>>& entries_;
    std::size_t at_ = 0;
};

// Where a publisher looks, worked out once for each pair of roots.
struct Place {
    explicit Place(SourceRoots sourceRoots)
        : roots(std::move(sourceRoots)),
          key(roots.sysfs + QLatin1Char('\n') + roots.procfs),
          hwmon(hwmonDirectory(roots).toLocal8Bit())
    {
    }

    SourceRoots roots;
    QString key;
    QByteArray hwmon;
};

class Publisher : public NamespaceProvider {
public:
    explicit Publisher(std::shared_ptr<const Place> place) : place_(std::move(place)) { }

    void connect() override
    {
        std::shared_ptr<Model>& slot = models()[place_->key];
        const auto now = recheckNow();
        if (!slot || now - slot->checkedAt >= RecheckAfter) {
            recheck(slot);
            slot->checkedAt = now;
        }
        model_ = slot;
    }

    // Whether the chips are still those of the model: a stat of their folder
    // where its stamp tells, else a listing; a new model when they changed.
    void recheck(std::shared_ptr<Model>& slot) const
    {
        if (slot && slot->hwmonStampKept && slot->hwmonFolder >= 0) {
            struct stat held { };
            // A folder that was removed has no links left.
            if (::fstat(slot->hwmonFolder, &held) == 0 && held.st_nlink > 0 && stampOf(held) == slot->hwmonStamp &&
                settled(slot->hwmonStamp))
                return;
        }
        const QByteArray& hwmon = place_->hwmon;
        struct stat info { };
        const bool hwmonReadable = ::stat(hwmon.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            ::access(hwmon.constData(), R_OK | X_OK) == 0;
        if (!hwmonReadable) {
            const QString stat = place_->roots.procfs + QStringLiteral("/stat");
            const QString cpuinfo = place_->roots.procfs + QStringLiteral("/cpuinfo");
            const QString meminfo = place_->roots.procfs + QStringLiteral("/meminfo");
            if (!readable(stat) && !readable(cpuinfo) && !readable(meminfo))
                throw Failure(QStringLiteral("No hardware sensors can be read: neither %1 nor %2, %3 or %4 is readable")
                                  .arg(QString::fromLocal8Bit(hwmon), stat, cpuinfo, meminfo));
        }
        const FolderStamp stamp = hwmonReadable ? stampOf(info) : FolderStamp();
        const bool sameFolder = slot && slot->hwmonStamp.exists && stamp.exists &&
            slot->hwmonStamp.device == stamp.device && slot->hwmonStamp.inode == stamp.inode;
        if (!(slot && slot->hwmonStampKept && stamp == slot->hwmonStamp && settled(stamp))) {
            const QStringList chips = hwmonReadable ? hwmonChips(hwmon) : QStringList();
            if (!slot || chips != slot->hwmonChips) {
                slot = discover(place_->roots, chips, slot.get());
            } else {
                // The same names may lead to other folders now (one renamed away and made anew).
                for (const auto& folder : slot->folders)
                    folder->forget();
            }
        }
        slot->hwmonStamp = stamp;
        slot->hwmonStampKept = hwmonReadable && keepsFolderStamps(hwmon);
        if (!hwmonReadable || !sameFolder || slot->hwmonFolder < 0) {
            if (slot->hwmonFolder >= 0)
                ::close(slot->hwmonFolder);
            slot->hwmonFolder = hwmonReadable ? ::open(hwmon.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        }
    }

    // A stamp younger than the clock's step may not show the next change yet.
    static bool settled(const FolderStamp& stamp)
    {
        if (!stamp.exists)
            return true;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec - std::max(stamp.modified.tv_sec, stamp.changed.tv_sec) >= StampSettlesAfterSeconds;
    }

    // The same lists every time (a copy shares them), so that a query parsed
    // before is known again at once.
    QStringList classNames() const override
    {
        static const QStringList names{HardwareClass, SensorClass};
        return names;
    }

    QStringList propertyNames(const QString& className) const override
    {
        static const QStringList hardware{QStringLiteral("HardwareType"), QStringLiteral("Identifier"),
                                          QStringLiteral("InstanceId"),   QStringLiteral("Name"),
                                          QStringLiteral("Parent"),       QStringLiteral("ProcessId")};
        static const QStringList sensor{QStringLiteral("Identifier"), QStringLiteral("Index"),
                                        QStringLiteral("InstanceId"), QStringLiteral("Max"),
                                        QStringLiteral("Min"),        QStringLiteral("Name"),
                                        QStringLiteral("Parent"),     QStringLiteral("ProcessId"),
                                        QStringLiteral("SensorType"), QStringLiteral("Value")};
        return className == HardwareClass ? hardware : sensor;
    }

    std::unique_ptr<ProvidedCursor> open(const QString& className) override
    {
        if (!model_)
            connect();
        if (className == HardwareClass)
            return std::make_unique<EntryCursor<HardwareEntry>>(model_, model_->hardware);
        return std::make_unique<EntryCursor<SensorEntry>>(model_, model_->sensors);
    }

    std::shared_ptr<const ProvidedList> list(const QString& className) override
    {
        if (!model_)
            connect();
        // Shares the model's ownership: no list is made.
        if (className == HardwareClass)
            return std::shared_ptr<const ProvidedList>(model_, &model_->hardwareList);
        return std::shared_ptr<const ProvidedList>(model_, &model_->sensorList);
    }

private:
    std::shared_ptr<const Place> place_;
    std::shared_ptr<Model> model_;
};

}

SourceRoots SourceRoots::fromEnvironment()
{
    SourceRoots roots;
    const QByteArray sysfs = qgetenv("TEVRANO_SYSFS_ROOT");
    const QByteArray procfs = qgetenv("TEVRANO_PROCFS_ROOT");
    if (!sysfs.isEmpty())
        roots.sysfs = QString::fromLocal8Bit(sysfs);
    if (!procfs.isEmpty())
        roots.procfs = QString::fromLocal8Bit(procfs);
    while (roots.sysfs.size() > 1 && roots.sysfs.endsWith(QLatin1Char('/')))
        roots.sysfs.chop(1);
    while (roots.procfs.size() > 1 && roots.procfs.endsWith(QLatin1Char('/')))
        roots.procfs.chop(1);
    return roots;
}

std::shared_ptr<NamespaceProvider> makeLinuxSensorPublisher()
{
    // Every connection makes a publisher; where it looks is worked out again
    // only when the environment that names the roots changed.
    struct Seen {
        std::optional<std::string> sysfs, procfs;
        std::shared_ptr<const Place> place;
    };
    static Seen seen;
    auto same = [](const std::optional<std::string>& before, const char* now) {
        return before ? now && *before == now : !now;
    };
    auto kept = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
    const char* sysfs = ::getenv("TEVRANO_SYSFS_ROOT");
    const char* procfs = ::getenv("TEVRANO_PROCFS_ROOT");
    if (!seen.place || !same(seen.sysfs, sysfs) || !same(seen.procfs, procfs)) {
        seen.place = std::make_shared<const Place>(SourceRoots::fromEnvironment());
        seen.sysfs = kept(sysfs);
        seen.procfs = kept(procfs);
    }
    return std::make_shared<Publisher>(seen.place);
}

std::shared_ptr<NamespaceProvider> makeLinuxSensorPublisher(const SourceRoots& roots)
{
    return std::make_shared<Publisher>(std::make_shared<const Place>(roots));
}

void setRecheckClock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    recheckClock() = std::move(clock);
}

}
