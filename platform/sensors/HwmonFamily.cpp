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
    FamilyRows rows;
    for (const QString& chip : chips_)
        addChip(rows, chip);
    return rows;
}

bool HwmonFamily::changed()
{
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
            rows.addSensor(hardware, QLatin1String(k.segment), number, label, QLatin1String(k.type),
                           folders_.valueFile(inputs + QLatin1Char('/') + file, k.scale), index++);
        }
    }
}

}
