// The hardware monitor's reads as the script and the board make them, each
// beside the floor of reading the same files raw in the same run, in several
// rounds; each case says its target and in how many rounds it was met.
//
//   bench_monitor [rounds]
//
// The tree: a fixture sysfs with every family (hwmon chips, a DRM card, a
// battery, disks, network interfaces), the machine's own /proc (processors,
// memory, the system, its file systems) and one NVIDIA card through the
// tests' stand-in library. Then libsensors on the same hwmon chips, in a
// mount namespace of its own (it reads only the sysfs at /sys), with
// `sensors -j` as the outside anchor; and the lookup by number at 1000 sensors.

#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/LinuxSensorPublisher.h"
#include "platform/sensors/SensorQuery.h"
#include "sources/monitor/MonitorReader.h"
#include "tests/fixtures/sensors/NvmlStandIn.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifdef TEVRANO_HAVE_LIBSENSORS
#include <sensors/sensors.h>
#endif

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> times)
{
    if (times.empty())
        return {};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

double microseconds(SteadyClock::duration span)
{
    return std::chrono::duration<double, std::micro>(span).count();
}

template <typename Action>
std::vector<double> timed(int samples, Action&& action)
{
    std::vector<double> times;
    times.reserve(std::size_t(samples));
    for (int i = 0; i < samples; ++i) {
        const auto start = SteadyClock::now();
        action();
        times.push_back(microseconds(SteadyClock::now() - start));
    }
    return times;
}

long long sink = 0;

// The floors: a file opened by its path, read to its end and closed (a value
// file gives all it has to its first read); a folder listed; a statvfs.
void readWhole(const QByteArray& path)
{
    static char buffer[1 << 16];
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        sink += got;
    }
    ::close(fd);
}

void listFolder(const QByteArray& path)
{
    if (DIR* dir = ::opendir(path.constData())) {
        while (::readdir(dir))
            ++sink;
        ::closedir(dir);
    }
}

void statFileSystem(const QByteArray& point)
{
    struct statvfs figures { };
    if (::statvfs(point.constData(), &figures) == 0)
        sink += long(figures.f_bavail);
}

// The publisher's once-a-second look: stepped past the second only where a case says so.
SteadyClock::time_point publisherNow = SteadyClock::now();

// Rounds of a case and whether each met its target.
struct Verdict {
    int met = 0;
    int rounds = 0;
    void add(bool ok)
    {
        met += ok ? 1 : 0;
        ++rounds;
    }
    QString text() const
    {
        return QStringLiteral("met in %1 of %2 rounds%3").arg(met).arg(rounds).arg(met == rounds ? "" : "  MISSED");
    }
};

struct Reader {
    std::uint8_t monitorIdle = 1;
    std::int32_t hardwareCount = 0;
    std::int32_t sensorCount = 0;
    MonitorReader reader{monitorIdle, hardwareCount, sensorCount, [] {}};

    Reader()
    {
        reader.writeHeaderRows();
        reader.BtnCheckOHMClick();
    }
};

sensors::SensorObjectSet allSensors(int flags)
{
    return sensors::SensorLocator::create(sensors::LocatorClassName)
        .ConnectServer(QStringLiteral("."), sensors::MonitorNamespace, {}, {})
        .ExecQuery(MonitorReader::SensorQuery, QStringLiteral("WQL"), flags);
}

// The sensor number of an identifier, 0 when there is none.
int numberOf(const QString& identifier)
{
    auto set = allSensors(sensors::FlagForwardOnly);
    auto instances = set.NewEnum();
    for (int number = 1; const auto sensor = instances.Next(); ++number)
        if (sensor->text(QStringLiteral("Identifier")) == identifier)
            return number;
    return 0;
}

// One enumeration reading every value: what the debug dump and --list-sensors do.
int fullRefresh()
{
    int rows = 0;
    auto set = allSensors(sensors::FlagForwardOnly);
    auto instances = set.NewEnum();
    while (const auto sensor = instances.Next()) {
        try {
            if (const auto value = sensor->realIfPresent(QStringLiteral("Value")))
                sink += long(*value);
        } catch (...) {
        }
        ++rows;
    }
    return rows;
}

// The file systems as the family takes them from the mount table.
std::vector<QByteArray> realMountPoints()
{
    std::vector<QByteArray> points;
    QFile table(QStringLiteral("/proc/self/mounts"));
    if (!table.open(QIODevice::ReadOnly))
        return points;
    QList<QByteArray> devices;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || !fields[0].startsWith("/dev/") || devices.contains(fields[0]))
            continue;
        if (QList<QByteArray>{"squashfs", "iso9660", "udf", "erofs", "cramfs"}.contains(fields[2]))
            continue;
        devices << fields[0];
        points.push_back(fields[1]);
    }
    return points;
}

using NvmlCall = int (*)(void*, unsigned int*);

struct Tree {
    SensorTree tree;
    std::vector<QByteArray> valueFiles;  // every value file of the fixture's families
    QByteArray hwmonTemperature, drmLoad, batteryLevel, diskStat, received;

    static constexpr int Chips = 4;
    static constexpr int InputsPerChip = 12;

    Tree()
    {
        for (int chip = 0; chip < Chips; ++chip) {
            tree.addChip(chip, chip == 0 ? QStringLiteral("nct6775") : QStringLiteral("chip%1").arg(chip),
                         QStringLiteral("platform/chip%1.%2").arg(chip).arg(656 + chip), QStringLiteral("platform"));
            for (int n = 1; n <= InputsPerChip; ++n)
                valueFiles.push_back(tree.addInput(chip, QStringLiteral("temp%1").arg(n),
                                                   QByteArray::number(30000 + chip * 100 + n * 10),
                                                   QStringLiteral("Sensor %1.%2").arg(chip).arg(n))
                                         .toLocal8Bit());
        }
        hwmonTemperature = valueFiles.front();
        const QString card = tree.addDrmCard(0, QStringLiteral("0000:03:00.0"), QStringLiteral("amdgpu"),
                                             {{"gpu_busy_percent", "40\n"},
                                              {"mem_busy_percent", "12\n"},
                                              {"mem_info_vram_used", "1073741824\n"},
                                              {"mem_info_vram_total", "8589934592\n"}});
        for (const char* file : {"gpu_busy_percent", "mem_busy_percent", "mem_info_vram_used", "mem_info_vram_total"})
            valueFiles.push_back((card + QLatin1Char('/') + QLatin1String(file)).toLocal8Bit());
        drmLoad = (card + QStringLiteral("/gpu_busy_percent")).toLocal8Bit();
        const QString battery = tree.addBattery(QStringLiteral("BAT0"),
                                                {{"capacity", "57\n"},
                                                 {"status", "Discharging\n"},
                                                 {"power_now", "12345000\n"},
                                                 {"voltage_now", "11800000\n"},
                                                 {"time_to_empty_now", "7200\n"}});
        for (const char* file : {"capacity", "status", "power_now", "voltage_now", "time_to_empty_now"})
            valueFiles.push_back((battery + QLatin1Char('/') + QLatin1String(file)).toLocal8Bit());
        batteryLevel = (battery + QStringLiteral("/capacity")).toLocal8Bit();
        for (const char* disk : {"sda", "nvme0n1"}) {
            tree.setDiskStat(QLatin1String(disk), 1000, 2000);
            valueFiles.push_back(
                (tree.sysfs() + QStringLiteral("/block/%1/stat").arg(QLatin1String(disk))).toLocal8Bit());
        }
        diskStat = valueFiles.back();
        for (const char* interface : {"eth0", "wlan0"}) {
            tree.setInterfaceCounters(QLatin1String(interface), 123456789, 98765);
            const QString statistics = tree.sysfs() + QStringLiteral("/class/net/%1/statistics/").arg(interface);
            valueFiles.push_back((statistics + QStringLiteral("rx_bytes")).toLocal8Bit());
            valueFiles.push_back((statistics + QStringLiteral("tx_bytes")).toLocal8Bit());
        }
        received = valueFiles[valueFiles.size() - 4];
        qputenv("TEVRANO_PROCFS_ROOT", "/proc");
        SensorTree::useNvidiaLibrary();
        tevranoNvmlStandInSet(-1, "cards", 1);
    }
};

// What a raw pass over the same sources costs: every file once, every mount
// statvfs'ed once, /proc listed once, the NVIDIA library's calls once.
struct RawPass {
    std::vector<QByteArray> files;
    std::vector<QByteArray> mounts;
    std::function<void()> nvml;

    void operator()() const
    {
        for (const QByteArray& file : files)
            readWhole(file);
        for (const QByteArray& point : mounts)
            statFileSystem(point);
        listFolder("/proc");
        nvml();
    }
};

struct Kind {
    const char* what;
    QString identifier;
    std::function<void()> floor;
};

void benchTheTable(int rounds)
{
    Tree fixture;
    // The hwmon folder's stamp is trusted once it is older than the coarse
    // clock's step allows for; until then each look lists it.
    QThread::sleep(3);
    Reader reader;
    const int rows = fullRefresh();

    void* nvmlLibrary = ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* card = reinterpret_cast<void*>(std::uintptr_t(1));  // the stand-in's handle of its first card
    auto call = [&](const char* name) { return reinterpret_cast<NvmlCall>(::dlsym(nvmlLibrary, name)); };
    const auto temperature =
        reinterpret_cast<int (*)(void*, int, unsigned int*)>(::dlsym(nvmlLibrary, "nvmlDeviceGetTemperature"));
    const auto clock =
        reinterpret_cast<int (*)(void*, int, unsigned int*)>(::dlsym(nvmlLibrary, "nvmlDeviceGetClockInfo"));
    const auto twoFigures =
        reinterpret_cast<int (*)(void*, unsigned int*)>(::dlsym(nvmlLibrary, "nvmlDeviceGetUtilizationRates"));
    const auto memory =
        reinterpret_cast<int (*)(void*, unsigned long long*)>(::dlsym(nvmlLibrary, "nvmlDeviceGetMemoryInfo"));
    const NvmlCall fan = call("nvmlDeviceGetFanSpeed");
    const NvmlCall power = call("nvmlDeviceGetPowerUsage");
    auto nvmlTemperature = [=] {
        unsigned int value = 0;
        temperature(card, 0, &value);
        sink += value;
    };
    auto nvmlAll = [=] {
        unsigned int value = 0, pair[2] = {};
        unsigned long long figures[3] = {};
        temperature(card, 0, &value);
        twoFigures(card, pair);
        memory(card, figures);
        clock(card, 0, &value);
        clock(card, 2, &value);
        fan(card, &value);
        power(card, &value);
        sink += value + pair[0] + long(figures[0]);
    };

    RawPass raw;
    raw.files = fixture.valueFiles;
    for (const char* file : {"/proc/stat", "/proc/cpuinfo", "/proc/meminfo", "/proc/loadavg", "/proc/uptime"})
        raw.files.push_back(file);
    raw.mounts = realMountPoints();
    raw.nvml = nvmlAll;

    std::printf("the table: %d sensors, every family: %d hwmon chips of %d inputs, a DRM card, a battery, 2 disks,\n"
                "2 network interfaces on a fixture sysfs; this machine's /proc (processors, memory, system,\n"
                "%zu file systems); an NVIDIA card through the tests' stand-in library\n",
                rows, Tree::Chips, Tree::InputsPerChip, raw.mounts.size());

    // A. The full refresh.
    constexpr double RefreshTarget = 1.3;
    std::printf("\nA. full refresh: one enumeration reading every value (the dump, --list-sensors), beside a raw\n"
                "   pass over the same sources (each file read whole once, each file system statvfs'ed once,\n"
                "   /proc listed once, the NVIDIA calls once); target: median under %.1fx the raw pass\n",
                RefreshTarget);
    Verdict refresh;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> ours, floor;
        for (int i = 0; i < 300; ++i) {
            auto start = SteadyClock::now();
            fullRefresh();
            ours.push_back(microseconds(SteadyClock::now() - start));
            start = SteadyClock::now();
            raw();
            floor.push_back(microseconds(SteadyClock::now() - start));
        }
        const Figures a = figuresOf(ours), b = figuresOf(floor);
        const double ratio = a.median / b.median;
        refresh.add(ratio < RefreshTarget);
        std::printf("   round %d: ours median %7.1f us  p99 %7.1f us | raw pass %7.1f / %7.1f us | ratio %.2f\n", round,
                    a.median, a.p99, b.median, b.p99, ratio);
    }
    std::printf("   %s\n", qPrintable(refresh.text()));

    // B. One row's read, as a board's GET_OHM_SENSOR: asks for it.
    constexpr double RowTarget = 1.3;
    constexpr double RowSlackUs = 2.0;
    const QByteArray mount = raw.mounts.empty() ? QByteArray("/") : raw.mounts.front();
    QString mountIdentifier = QString::fromLocal8Bit(mount).mid(1).replace(QLatin1Char('/'), QLatin1Char('-'));
    if (mountIdentifier.isEmpty())
        mountIdentifier = QStringLiteral("-");
    const std::vector<Kind> kinds{
        {"hwmon temperature", "/lpc/nct6775-isa-0290/temperature/1", [&] { readWhole(fixture.hwmonTemperature); }},
        {"CPU load (total)", "", [] { readWhole("/proc/stat"); }},
        {"CPU clock (cpuinfo, core #1)", "", [] { readWhole("/proc/cpuinfo"); }},
        {"memory load", "/ram/load/0", [] { readWhole("/proc/meminfo"); }},
        {"load average", "/system/factor/0", [] { readWhole("/proc/loadavg"); }},
        {"processes", "/system/factor/3", [] { listFolder("/proc"); }},
        {"swap in use", "/system/load/0", [] { readWhole("/proc/meminfo"); }},
        {"DRM GPU load (averaged)", "/atigpu/pci-0300/load/0", [&] { readWhole(fixture.drmLoad); }},
        {"battery charge", "/battery/BAT0/level/0", [&] { readWhole(fixture.batteryLevel); }},
        {"file system used", "/fs/" + mountIdentifier + "/load/0", [&] { statFileSystem(mount); }},
        {"disk write rate", "/hdd/sda/throughput/1", [&] { readWhole(fixture.diskStat); }},
        {"network download rate", "/nic/eth0/throughput/0", [&] { readWhole(fixture.received); }},
        {"NVIDIA temperature", "/nvidiagpu/pci-0100/temperature/0", nvmlTemperature},
    };
    std::printf("\nB. one row's read within the second, as the board's GET_OHM_SENSOR: makes it (ReadSensorValue,\n"
                "   the value in the board's form), beside its source read raw; target: median under %.1fx the\n"
                "   raw read plus %.0f us (the query and the value's text)\n",
                RowTarget, RowSlackUs);
    // The CPU rows go by their processor's identifier on this machine.
    auto cpu = [&] {
        auto set = allSensors(sensors::FlagForwardOnly);
        auto instances = set.NewEnum();
        while (const auto sensor = instances.Next())
            if (sensor->text(QStringLiteral("Name")) == QLatin1String("CPU Total"))
                return sensor->text(QStringLiteral("Parent"));
        return QString();
    }();
    for (const Kind& kind : kinds) {
        QString identifier = kind.identifier;
        if (identifier.isEmpty())
            identifier = cpu + (QLatin1String(kind.what).contains(QLatin1String("clock")) ? "/clock/1" : "/load/0");
        const int number = numberOf(identifier);
        if (number == 0) {
            std::printf("   %-30s (not on this machine: %s)\n", kind.what, qPrintable(identifier));
            continue;
        }
        Verdict verdict;
        QString figures;
        for (int round = 1; round <= rounds; ++round) {
            std::vector<double> ours, floor;
            for (int i = 0; i < 1000; ++i) {
                auto start = SteadyClock::now();
                sink += reader.reader.ReadSensorValue(number).size();
                ours.push_back(microseconds(SteadyClock::now() - start));
                start = SteadyClock::now();
                kind.floor();
                floor.push_back(microseconds(SteadyClock::now() - start));
            }
            const Figures a = figuresOf(ours), b = figuresOf(floor);
            verdict.add(a.median < RowTarget * b.median + RowSlackUs);
            figures += QStringLiteral(" %1/%2").arg(a.median, 0, 'f', 1).arg(b.median, 0, 'f', 1);
        }
        std::printf("   %-30s #%-3d ours/raw median us:%s | %s\n", kind.what, number, qPrintable(figures),
                    qPrintable(verdict.text()));
    }

    // C. The NVIDIA card through the stand-in.
    constexpr double NvidiaTargetUs = 20;
    const int nvidia = numberOf(QStringLiteral("/nvidiagpu/pci-0100/temperature/0"));
    Verdict nvidiaVerdict;
    std::printf("\nC. an NVIDIA row through the stand-in library (one library call each); target: median and p99\n"
                "   under %.0f us a row plus the library's own time\n",
                NvidiaTargetUs);
    for (int round = 1; round <= rounds; ++round) {
        const Figures ours = figuresOf(timed(2000, [&] { sink += reader.reader.ReadSensorValue(nvidia).size(); }));
        const Figures library = figuresOf(timed(2000, nvmlTemperature));
        nvidiaVerdict.add(ours.median < NvidiaTargetUs + library.median && ours.p99 < NvidiaTargetUs + library.p99);
        std::printf("   round %d: median %5.2f us  p99 %5.2f us | the library's call %5.3f / %5.3f us\n", round,
                    ours.median, ours.p99, library.median, library.p99);
    }
    std::printf("   %s\n", qPrintable(nvidiaVerdict.text()));

    // D. The once-a-second look at every family.
    constexpr double LookTargetUs = 100;
    const int cheap = numberOf(QStringLiteral("/lpc/nct6775-isa-0290/temperature/1"));
    std::printf("\nD. the first read after the second: the publisher looks whether chips, cards, batteries, mounts,\n"
                "   disks or interfaces came or went (stats and listings; the mount table by poll), once a second\n"
                "   at most and only when a query comes; target: the look under %.0f us\n",
                LookTargetUs);
    Verdict lookVerdict;
    for (int round = 1; round <= rounds; ++round) {
        const Figures within = figuresOf(timed(2000, [&] { sink += reader.reader.ReadSensorValue(cheap).size(); }));
        const Figures after = figuresOf(timed(2000, [&] {
            publisherNow += std::chrono::milliseconds(1100);
            sink += reader.reader.ReadSensorValue(cheap).size();
        }));
        const double look = after.median - within.median;
        lookVerdict.add(look < LookTargetUs);
        std::printf("   round %d: read after the second median %6.1f us  p99 %6.1f us | within it %5.1f us | the look "
                    "%6.1f us\n",
                    round, after.median, after.p99, within.median, look);
    }
    std::printf("   %s\n", qPrintable(lookVerdict.text()));

    // The sources behind the lines above, once.
    std::printf("\n   the values read: ");
    for (const char* identifier : {"/lpc/nct6775-isa-0290/temperature/1", "/system/factor/0", "/atigpu/pci-0300/load/0",
                                   "/nvidiagpu/pci-0100/temperature/0"})
        std::printf("%s = %s; ", identifier, reader.reader.ReadSensorByIdentifier(QByteArray(identifier)).constData());
    std::printf("(%lld bytes and entries read)\n", sink);
}

// E. libsensors on the same chips, in a mount namespace of its own.
int libsensorsChild(const QStringList& arguments);

void benchLibsensors(int rounds, const QString& self)
{
    std::printf("\nE. libsensors (what sensors(1) uses) on the same hwmon chips and configuration, beside the\n"
                "   program's own reads and the raw file; and `sensors -j` as the outside anchor. libsensors reads\n"
                "   only the sysfs mounted at /sys, so this runs in a mount namespace where /sys/class/hwmon holds\n"
                "   links to the fixture's chips\n");
#ifndef TEVRANO_HAVE_LIBSENSORS
    (void)rounds;
    (void)self;
    std::printf("   not measured: this benchmark was built without libsensors (libsensors-dev)\n");
#else
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        std::printf("   not measured: util-linux' unshare is not installed\n");
        return;
    }
    SensorTree tree;
    for (int chip = 0; chip < Tree::Chips; ++chip) {
        tree.addChip(chip, QStringLiteral("chip%1").arg(chip),
                     QStringLiteral("platform/chip%1.%2").arg(chip).arg(656 + chip), QStringLiteral("platform"));
        for (int n = 1; n <= Tree::InputsPerChip; ++n)
            tree.addInput(chip, QStringLiteral("temp%1").arg(n), QByteArray::number(30000 + n * 10),
                          QStringLiteral("Sensor %1.%2").arg(chip).arg(n));
    }
    tree.setSensorsConfig("chip \"chip0-*\"\n label temp2 \"Board\"\n compute temp3 @ - 2, @ + 2\n");
    QThread::sleep(3);
    std::fflush(stdout);  // the child writes to the same output
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(unshare,
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("--map-root-user"), self, QStringLiteral("--libsensors-child"), tree.sysfs(),
                 tree.sensorsConfigPath(), QString::number(rounds)});
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        std::printf("   not measured: no mount namespace could be made here (%s)\n",
                    child.exitCode() == 0 ? "timeout" : "unshare failed");
#endif
}

#ifdef TEVRANO_HAVE_LIBSENSORS
int libsensorsChild(const QStringList& arguments)
{
    const QString sysfs = arguments.value(2);
    const QByteArray config = arguments.value(3).toLocal8Bit();
    const int rounds = arguments.value(4).toInt();
    if (::mount("tevrano-bench", "/sys/class", "tmpfs", 0, nullptr) != 0 || ::mkdir("/sys/class/hwmon", 0755) != 0) {
        std::perror("   mount");
        return 1;
    }
    for (int chip = 0; chip < Tree::Chips; ++chip) {
        const QByteArray target = (sysfs + QStringLiteral("/class/hwmon/hwmon%1").arg(chip)).toLocal8Bit();
        const QByteArray link = QByteArray("/sys/class/hwmon/hwmon") + QByteArray::number(chip);
        if (::symlink(target.constData(), link.constData()) != 0)
            return 1;
    }
    FILE* file = std::fopen(config.constData(), "r");
    if (!file || sensors_init(file) != 0) {
        std::printf("   libsensors does not start\n");
        return 1;
    }
    // Every input's subfeature, in sensors' order.
    struct Input {
        const sensors_chip_name* chip;
        int number;
    };
    std::vector<Input> inputs;
    int chipIndex = 0;
    while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chipIndex)) {
        int featureIndex = 0;
        while (const sensors_feature* feature = sensors_get_features(chip, &featureIndex)) {
            int subIndex = 0;
            while (const sensors_subfeature* sub = sensors_get_all_subfeatures(chip, feature, &subIndex))
                if (sub->type == SENSORS_SUBFEATURE_TEMP_INPUT)
                    inputs.push_back({chip, sub->number});
        }
    }
    qputenv("TEVRANO_SYSFS_ROOT", sysfs.toLocal8Bit());
    qputenv("TEVRANO_PROCFS_ROOT", "/nonexistent/tevrano-bench-proc");
    qputenv("TEVRANO_SENSORS_CONFIG", config);
    qputenv("TEVRANO_NVML_LIBRARY", QByteArray());
    Reader reader;
    const QByteArray file0 = (sysfs + QStringLiteral("/class/hwmon/hwmon0/temp1_input")).toLocal8Bit();
    const QByteArray viaSys = "/sys/class/hwmon/hwmon0/temp1_input";
    const sensors_chip_name* first = nullptr;
    int firstNumber = 0;
    {
        int index = 0;
        while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &index)) {
            char name[64];
            sensors_snprintf_chip_name(name, sizeof name, chip);
            if (QByteArray(name).startsWith("chip0-")) {
                first = chip;
                int featureIndex = 0;
                const sensors_feature* feature = sensors_get_features(chip, &featureIndex);
                firstNumber = sensors_get_subfeature(chip, feature, SENSORS_SUBFEATURE_TEMP_INPUT)->number;
            }
        }
    }
    const int ours = numberOf(QStringLiteral("/lpc/chip0-isa-0290/temperature/1"));
    std::printf("   %zu inputs on %d chips; rounds of (one row: libsensors / ours / raw by its /sys path / raw by the "
                "fixture's path, median us) and (every input: libsensors / ours / raw, median us):\n",
                inputs.size(), Tree::Chips);
    for (int round = 1; round <= rounds; ++round) {
        const Figures theirs = figuresOf(timed(2000, [&] {
            double value = 0;
            sensors_get_value(first, firstNumber, &value);
            sink += long(value);
        }));
        const Figures mine = figuresOf(timed(2000, [&] { sink += reader.reader.ReadSensorValue(ours).size(); }));
        const Figures rawSys = figuresOf(timed(2000, [&] { readWhole(viaSys); }));
        const Figures rawFixture = figuresOf(timed(2000, [&] { readWhole(file0); }));
        const Figures allTheirs = figuresOf(timed(200, [&] {
            for (const Input& input : inputs) {
                double value = 0;
                sensors_get_value(input.chip, input.number, &value);
                sink += long(value);
            }
        }));
        const Figures allMine = figuresOf(timed(200, [&] { fullRefresh(); }));
        const Figures allRaw = figuresOf(timed(200, [&] {
            for (int chip = 0; chip < Tree::Chips; ++chip)
                for (int n = 1; n <= Tree::InputsPerChip; ++n)
                    readWhole(QByteArray("/sys/class/hwmon/hwmon") + QByteArray::number(chip) + "/temp" +
                              QByteArray::number(n) + "_input");
        }));
        std::printf("   round %d: one row %5.1f / %5.1f / %5.1f / %5.1f | every input %6.1f / %6.1f / %6.1f\n", round,
                    theirs.median, mine.median, rawSys.median, rawFixture.median, allTheirs.median, allMine.median,
                    allRaw.median);
    }
    sensors_cleanup();
    // What a chip plugged in or out costs libsensors: its list is fixed at
    // sensors_init, so it starts again, configuration and all.
    const Figures init = figuresOf(timed(100, [&] {
        std::rewind(file);
        sensors_init(file);
        sensors_cleanup();
    }));
    std::printf("   libsensors' start (configuration read, sysfs scanned), which a chip that comes or goes costs it "
                "again: median %.0f us  p99 %.0f us\n",
                init.median, init.p99);
    std::fclose(file);
    const QString sensorsProgram = QStandardPaths::findExecutable(QStringLiteral("sensors"));
    if (sensorsProgram.isEmpty()) {
        std::printf("   `sensors -j`: lm-sensors is not installed\n");
        return 0;
    }
    const Figures anchor = figuresOf(timed(20, [&] {
        QProcess process;
        process.start(sensorsProgram, {QStringLiteral("-j"), QStringLiteral("-c"), QString::fromLocal8Bit(config)});
        process.waitForFinished(10000);
        sink += process.readAllStandardOutput().size();
    }));
    std::printf("   anchor: `sensors -j` over the same chips, one run of the program: median %.0f us  p99 %.0f us\n",
                anchor.median, anchor.p99);
    std::fflush(stdout);
    return 0;
}
#else
int libsensorsChild(const QStringList&)
{
    return 1;
}
#endif

// F. The lookup by number does not grow with the number.
void benchLookup(int rounds)
{
    constexpr int Chips = 50;
    constexpr int InputsPerChip = 20;
    SensorTree tree;
    for (int chip = 0; chip < Chips; ++chip) {
        tree.addChip(chip, QStringLiteral("chip%1").arg(chip));
        for (int n = 1; n <= InputsPerChip; ++n)
            tree.addInput(chip, QStringLiteral("temp%1").arg(n), QByteArray::number(30000 + chip * 100 + n * 10));
    }
    QThread::sleep(3);
    Reader reader;
    const int last = int(reader.sensorCount);
    constexpr double GrowthTarget = 1.5;
    std::printf("\nF. the lookup by number at %d sensors: a read of the last against a read of the first (a walk\n"
                "   of the enumeration to it beside); target: the last under %.1fx the first\n",
                last, GrowthTarget);
    Verdict verdict;
    for (int round = 1; round <= rounds; ++round) {
        const Figures firstRead = figuresOf(timed(1000, [&] { sink += reader.reader.ReadSensorValue(1).size(); }));
        const Figures lastRead = figuresOf(timed(1000, [&] { sink += reader.reader.ReadSensorValue(last).size(); }));
        const Figures walk = figuresOf(timed(100, [&] {
            auto set = allSensors(sensors::FlagForwardOnly);
            auto instances = set.NewEnum();
            for (int position = 1; const auto instance = instances.Next(); ++position)
                if (position == last)
                    sink += long(instance->real(QStringLiteral("Value")));
        }));
        verdict.add(lastRead.median < GrowthTarget * firstRead.median);
        std::printf("   round %d: sensor 1 %5.1f us | sensor %d %5.1f us | a walk to it %7.1f us\n", round,
                    firstRead.median, last, lastRead.median, walk.median);
    }
    std::printf("   %s\n", qPrintable(verdict.text()));
    std::vector<double> loads;
    for (int i = 0; i < 30; ++i) {
        const auto start = SteadyClock::now();
        reader.reader.ResetMonitorState();
        reader.reader.LoadSensorTable();
        loads.push_back(microseconds(SteadyClock::now() - start));
    }
    std::printf("   LoadSensorTable (%d rows), for scale: median %.0f us\n", last, figuresOf(loads).median);
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    RegionalSettingsProvider::setOverride(RegionalSettings());
    sensors::setRecheckClock([] { return publisherNow; });
    if (arguments.value(1) == QLatin1String("--libsensors-child"))
        return libsensorsChild(arguments);
    const int rounds = std::max(1, arguments.value(1, QStringLiteral("5")).toInt());
    benchTheTable(rounds);
    benchLibsensors(rounds, app.applicationFilePath());
    benchLookup(rounds);
    sensors::setRecheckClock({});
    return 0;
}
