#include "platform/sensors/HwmonFamily.h"

#include "platform/sensors/HwmonChipName.h"
#include "platform/sensors/SourceFiles.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace sensors {

namespace {

// A folder's times come from a coarse clock: a change within this span of the
// last one may leave them as they were, so a folder changed so lately is
// listed rather than trusted.
constexpr std::time_t StampSettlesAfterSeconds = 2;

constexpr long SysfsMagic = 0x62656572;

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

// A chip's inputs by their file's name ("in0_input"), as a compute
// statement's expressions name them, and how each one's value is made.
class ChipInputs {
public:
    struct Input {
        std::shared_ptr<ValueFileSource> raw;
        std::shared_ptr<const LmSensorsConfig::Expression> compute;
    };

    void add(const QString& file, Input input) { inputs_[file] = std::move(input); }

    // The input's value, computed where a statement says so. Expressions that
    // name each other end after a few steps, as libsensors ends them.
    Reading value(const QString& file, const ReadPass& pass, int depth = 0) const
    {
        const auto found = inputs_.find(file);
        if (found == inputs_.end())
            return Reading::unreadable(QStringLiteral("the chip has no input %1").arg(file));
        const Reading raw = found->second.raw->read(pass);
        if (!raw.ok() || !found->second.compute)
            return raw;
        constexpr int MaxDepth = 8;
        if (depth >= MaxDepth)
            return Reading::unreadable(QStringLiteral("the compute statements of %1 name each other").arg(file));
        QString error;
        const auto computed = found->second.compute->evaluate(
            raw.value,
            [&](const QString& other) -> std::optional<double> {
                const Reading reading = value(other, pass, depth + 1);
                if (!reading.ok()) {
                    error = reading.reason;
                    return std::nullopt;
                }
                return reading.value;
            },
            &error);
        if (!computed)
            return Reading::unreadable(QStringLiteral("%1 is not computed: %2").arg(file, error));
        return Reading::of(*computed);
    }

private:
    std::map<QString, Input> inputs_;
};

class ComputedSource : public SensorSource {
public:
    ComputedSource(std::shared_ptr<const ChipInputs> chip, QString file)
        : chip_(std::move(chip)), file_(std::move(file))
    {
    }
    Reading read(const ReadPass& pass) override { return chip_->value(file_, pass); }

private:
    std::shared_ptr<const ChipInputs> chip_;
    QString file_;
};

}

bool HwmonFamily::FolderStamp::operator==(const FolderStamp& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && links == other.links &&
        size == other.size && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
        changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

HwmonFamily::FolderStamp HwmonFamily::stampOf(const struct stat& info)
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

// A stamp younger than the clock's step may not show the next change yet.
bool HwmonFamily::settled(const FolderStamp& stamp)
{
    if (!stamp.exists)
        return true;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec - std::max(stamp.modified.tv_sec, stamp.changed.tv_sec) >= StampSettlesAfterSeconds;
}

HwmonFamily::HwmonFamily(SourceRoots roots)
    : roots_(std::move(roots)), hwmon_((roots_.sysfs + QStringLiteral("/class/hwmon")).toLocal8Bit())
{
}

HwmonFamily::~HwmonFamily()
{
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

FamilyRows HwmonFamily::discover()
{
    if (!looked_)
        look();
    // A chip taken away and made anew may have its old folder's path.
    folders_.forgetAll();
    configStamp_ = configStamp();
    config_ = LmSensorsConfig::load(configFiles(), configFolder(), roots_.sysfs);
    for (const QString& problem : config_.problems()) {
        // Told once a run: the same file is read again at every look.
        if (toldProblems_.contains(problem))
            continue;
        toldProblems_ << problem;
        qInfo("lm-sensors configuration: %s", qPrintable(problem));
    }
    FamilyRows rows;
    for (const QString& chip : chips_)
        addChip(rows, chip);
    return rows;
}

QStringList HwmonFamily::configFiles() const
{
    if (!roots_.sensorsConfig.isEmpty())
        return {roots_.sensorsConfig};
    return {QStringLiteral("/etc/sensors3.conf"), QStringLiteral("/etc/sensors.conf")};
}

QString HwmonFamily::configFolder() const
{
    return roots_.sensorsConfig.isEmpty() ? QStringLiteral("/etc/sensors.d") : QString();
}

QString HwmonFamily::configStamp() const
{
    QString stamp;
    QStringList files = configFiles();
    if (!configFolder().isEmpty()) {
        QStringList dropIns = listDirectory(configFolder()).value_or(QStringList());
        dropIns.sort();
        for (const QString& file : dropIns)
            files << configFolder() + QLatin1Char('/') + file;
    }
    for (const QString& file : files) {
        struct stat info { };
        if (::stat(file.toLocal8Bit().constData(), &info) == 0)
            stamp += QStringLiteral("%1 %2 %3 %4.%5\n")
                         .arg(file)
                         .arg(qulonglong(info.st_ino))
                         .arg(qlonglong(info.st_size))
                         .arg(qlonglong(info.st_mtim.tv_sec))
                         .arg(qlonglong(info.st_mtim.tv_nsec));
    }
    return stamp;
}

bool HwmonFamily::changed()
{
    if (configStamp() != configStamp_)
        return true;
    if (stampKept_ && folderFd_ >= 0) {
        struct stat held { };
        // A folder that was removed has no links left.
        if (::fstat(folderFd_, &held) == 0 && held.st_nlink > 0 && stampOf(held) == stamp_ && settled(stamp_))
            return false;
    }
    const QStringList before = chips_;
    const FolderStamp stampBefore = stamp_;
    look();
    if (chips_ != before)
        return true;
    // The same names may lead to other folders now (one renamed away and made anew).
    if (!(stampKept_ && stamp_ == stampBefore && settled(stamp_)))
        folders_.forgetAll();
    return false;
}

void HwmonFamily::look()
{
    looked_ = true;
    struct stat info { };
    folderReadable_ = ::stat(hwmon_.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        ::access(hwmon_.constData(), R_OK | X_OK) == 0;
    const FolderStamp stamp = folderReadable_ ? stampOf(info) : FolderStamp();
    const bool sameFolder =
        stamp_.exists && stamp.exists && stamp_.device == stamp.device && stamp_.inode == stamp.inode;
    chips_ = folderReadable_ ? hwmonChips(hwmon_) : QStringList();
    stamp_ = stamp;
    stampKept_ = folderReadable_ && keepsFolderStamps(hwmon_);
    if (!folderReadable_ || !sameFolder || folderFd_ < 0) {
        if (folderFd_ >= 0)
            ::close(folderFd_);
        folderFd_ = folderReadable_ ? ::open(hwmon_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    }
}

void HwmonFamily::addChip(FamilyRows& rows, const QString& chip)
{
    static const QRegularExpression input(
        QStringLiteral("^(in|curr|temp|fan|power|energy|humidity)(\\d+)_(input|average)$"));
    const QString directory = QString::fromLocal8Bit(hwmon_) + QLatin1Char('/') + chip;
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
        const QStringList deviceFiles = listDirectory(directory + QStringLiteral("/device")).value_or(QStringList());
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
    const HwmonChipName chipName = HwmonChipName::of(roots_.sysfs, directory, name);
    const HardwareRow hardware =
        rows.addHardware(kind.family + QLatin1Char('/') + identifierPart(chipName.text()), shownName, kind.type);
    const LmSensorsConfig::ChipRules rules = config_.rulesFor(chipName);

    // Every input first, ignored or not: a compute statement may name any.
    struct Found {
        const InputKind* kind;
        int number;
        QString file;
        QString feature;
    };
    std::vector<Found> found;
    auto chipInputs = std::make_shared<ChipInputs>();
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
        for (const auto& [number, file] : numbered) {
            const QString feature = QLatin1String(k.prefix) + QString::number(number);
            std::shared_ptr<const LmSensorsConfig::Expression> compute;
            if (const auto statement = rules.computes.find(feature); statement != rules.computes.end())
                compute = statement->second;
            chipInputs->add(file, {folders_.valueFile(inputs + QLatin1Char('/') + file, k.scale), compute});
            found.push_back({&k, number, file, feature});
        }
    }

    std::map<const InputKind*, int> indexes;
    for (const Found& input : found) {
        if (rules.ignored.count(input.feature))
            continue;
        QString label;
        if (const auto named = rules.labels.find(input.feature); named != rules.labels.end())
            label = named->second;
        else
            label = readSmallText(inputs + QLatin1Char('/') + input.feature + QStringLiteral("_label"));
        if (label.isEmpty())
            label = QStringLiteral("%1 #%2")
                        .arg(QLatin1String(input.kind->type))
                        .arg(input.number - input.kind->firstNumber + 1);
        std::shared_ptr<SensorSource> source;
        if (rules.computes.count(input.feature))
            source = std::make_shared<ComputedSource>(chipInputs, input.file);
        else
            source = folders_.valueFile(inputs + QLatin1Char('/') + input.file, input.kind->scale);
        // The identifier keeps the kernel's number of the input (temp10 stays 10).
        rows.addSensor(hardware, QLatin1String(input.kind->segment), input.number, label,
                       QLatin1String(input.kind->type), source, indexes[input.kind]++);
    }
}

}
