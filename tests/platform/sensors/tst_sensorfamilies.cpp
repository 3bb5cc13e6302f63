// The families of sensors that came after the processors, the memory and the
// hwmon chips: the system, NVIDIA cards (through the tests' stand-in library),
// DRM graphics cards, batteries, file systems, disks and network interfaces,
// each on a fixture tree, and the table they make together.
#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/LinuxSensorPublisher.h"
#include "platform/sensors/SensorQuery.h"
#include "tests/fixtures/sensors/NvmlStandIn.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <chrono>

#include <sys/statvfs.h>

using namespace sensors;

namespace {

// Takes the route a monitoring client takes: locator, server ".", namespace, with the two last
// arguments left empty. Both helpers below call it afresh for each query, so what has to last
// between two reads, such as a rate's earlier counter, must live behind the connection and not in
// it.
SensorServices connectMonitor()
{
    return SensorLocator::create(LocatorClassName).ConnectServer(QStringLiteral("."), MonitorNamespace, {}, {});
}

struct Row {
    QString identifier, name, type, parent;
};

// Reads a whole class in the order the query yields it. The tests lean on that order, so nothing
// is sorted here.
QList<Row> rowsOf(const char* className)
{
    QList<Row> rows;
    auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM ") + QLatin1String(className)),
                                          QStringLiteral("WQL"), FlagForwardOnly);
    auto instances = set.NewEnum();
    // The two classes keep their type under different property names, SensorType and HardwareType,
    // so the class name decides which one fills Row::type.
    const bool sensors = QLatin1String(className) == QLatin1String("Sensor");
    // Next() gives an empty instance at the end of the set, which ends the loop.
    while (const auto instance = instances.Next())
        rows.append({instance->text("Identifier"), instance->text("Name"),
                     instance->text(sensors ? "SensorType" : "HardwareType"), instance->text("Parent")});
    return rows;
}

QStringList identifiers(const QList<Row>& rows)
{
    QStringList list;
    for (const Row& row : rows)
        list << row.identifier;
    return list;
}

// The sensor's value as a read of its own gives it: its number, "?" for none
// now, or the failure's text.
QString valueOf(const QString& identifier)
{
    // A failure comes back as text so that a test can compare it like a value. The number, the "?"
    // and the failure are therefore told apart by their wording alone.
    try {
        // The lookup by identifier uses FlagReturnImmediately where rowsOf, which walks the set
        // once, uses FlagForwardOnly.
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), FlagReturnImmediately);
        const auto sensor = set.Item(identifier);
        // The identifier goes into the answer, so a failed QCOMPARE shows which sensor was not in
        // the table.
        if (!sensor)
            return QStringLiteral("no sensor ") + identifier;
        const auto value = sensor->realIfPresent(QStringLiteral("Value"));
        // Twelve significant digits without trailing zeros: 160.50 becomes "160.5" and 1048576
        // stays whole instead of turning to an exponent. Expected values that do not come out even
        // must be formatted the same way, as 200.0 / 3 is in the tests below.
        return value ? QString::number(*value, 'g', 12) : QStringLiteral("?");
    } catch (const Failure& failure) {
        return failure.text();
    }
}

// Replaces the clock the sensors use for their rechecks, windows and rates, so that tests can let
// seconds pass without sleeping. Time stands still between calls of step(), which makes the
// expected rates and means exact. The tests declare it before their SensorTree, so it is destroyed
// after the tree.
class SteppedClock {
public:
    SteppedClock()
    {
        // The function holds this, so the object must stay where it was built for as long as the
        // clock is installed. now_ has its value by then, since members are initialised before the
        // constructor's body runs.
        setRecheckClock([this] { return now_; });
    }
    // Without this the sensors would go on calling a function that points at a destroyed object.
    ~SteppedClock() { setRecheckClock({}); }
    void step(std::chrono::milliseconds by) { now_ += by; }

private:
    // Begins at the real time, so the steps go on from a plausible point and not from the clock's
    // epoch.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// Info lines logged while it lives.
class LogLines {
public:
    // Qt takes a plain function pointer as its handler, so take() is static and the lines lie in a
    // static list. The handler replaced here is put back by the destructor.
    LogLines() { previous_ = qInstallMessageHandler(&LogLines::take); }
    ~LogLines() { qInstallMessageHandler(previous_); }
    // The list outlives the object and is shared by each LogLines made, so a test has to clear it
    // before it counts lines.
    static QStringList& lines()
    {
        static QStringList taken;
        return taken;
    }

private:
    static void take(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Other message types are not passed on to the earlier handler, so they do not show while
        // a LogLines lives.
        if (type == QtInfoMsg)
            lines() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

// Today's twenty rows of the standard tree: identifier, name and type, in order.
const QList<Row> TodaysRows{
    {"/intelcpu/0/load/0", "CPU Total", "Load", "/intelcpu/0"},
    {"/intelcpu/0/load/1", "CPU Core #1", "Load", "/intelcpu/0"},
    {"/intelcpu/0/load/2", "CPU Core #2", "Load", "/intelcpu/0"},
    {"/intelcpu/0/clock/1", "CPU Core #1", "Clock", "/intelcpu/0"},
    {"/intelcpu/0/clock/2", "CPU Core #2", "Clock", "/intelcpu/0"},
    {"/ram/load/0", "Memory", "Load", "/ram"},
    {"/ram/data/0", "Used Memory", "Data", "/ram"},
    {"/ram/data/1", "Available Memory", "Data", "/ram"},
    {"/lpc/nct6775-isa-0290/voltage/0", "Vcore", "Voltage", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/voltage/1", "Voltage #2", "Voltage", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/voltage/2", "+12V", "Voltage", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/current/1", "Current #1", "Current", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/temperature/1", "CPUTIN", "Temperature", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/temperature/2", "AUXTIN", "Temperature", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/temperature/3", "Temperature #3", "Temperature", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/temperature/10", "PECI Agent 0", "Temperature", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/fan/1", "CPU Fan", "Fan", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/fan/2", "Fan #2", "Fan", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/fan/3", "Fan #3", "Fan", "/lpc/nct6775-isa-0290"},
    {"/lpc/nct6775-isa-0290/power/1", "Package", "Power", "/lpc/nct6775-isa-0290"},
};

// A folder of the tree to mount at, and its line of the mount table.
QByteArray mountLine(const SensorTree& tree, const QString& device, const QString& folder, const QByteArray& type)
{
    // The mount folders lie beside the tree's sysfs folder, inside the fixture's own directory.
    const QString point = QFileInfo(tree.sysfs()).path() + QLatin1Char('/') + folder;
    // The folder has to exist for real: the mount table is made up, but the sizes come from
    // statvfs on this path.
    QDir().mkpath(point);
    QByteArray escaped = point.toLocal8Bit();
    // A mount table parts its fields by spaces, so a space within a path is written as octal 040.
    // "my data" becomes "my\040data", and the reader has to turn it back.
    escaped.replace(" ", "\\040");
    return device.toLocal8Bit() + ' ' + escaped + ' ' + type + " rw,relatime 0 0\n";
}

// Builds the expected identifier from the path: the leading slash goes, the other slashes become
// "-" and spaces become "_". A folder "my data" under /tmp/x gives "/fs/tmp-x-my_data".
QString mountIdentifier(const SensorTree& tree, const QString& folder)
{
    QString name = QFileInfo(tree.sysfs()).path().mid(1) + QLatin1Char('/') + folder;
    name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char(' '), QLatin1Char('_'));
    return QStringLiteral("/fs/") + name;
}

// Every family on the standard tree.
void addEveryFamily(SensorTree& tree)
{
    // The pair is swap total and swap free in kB: 2 GiB and 1.5 GiB. That leaves 0.5 GiB in use,
    // or 25 %, the two figures systemFigures expects.
    tree.setMemInfo(8 * 1024 * 1024, 6 * 1024 * 1024, std::array<unsigned long long, 2>{2 * 1024 * 1024, 1536 * 1024});
    // The fourth field also names a count, 523, but the Processes sensor is expected to show the 5
    // entries added below.
    tree.setLoadAverage("0.52 0.58 0.59 1/523 12345");
    tree.setUptime("12345.67 54321.00");
    tree.addProcesses(5);
    SensorTree::useNvidiaLibrary();
    // Index -1 addresses the library as a whole, here its number of cards; 0 and up address one
    // card.
    tevranoNvmlStandInSet(-1, "cards", 1);
    tree.addDrmCard(0, QStringLiteral("0000:03:00.0"), QStringLiteral("amdgpu"),
                    {{"gpu_busy_percent", "40\n"},
                     {"mem_info_vram_used", "1073741824\n"},
                     {"mem_info_vram_total", "8589934592\n"}});
    tree.addBattery(QStringLiteral("BAT0"), {{"capacity", "57\n"}, {"status", "Discharging\n"}});
    // setMounts gets the complete table. The device name need not exist, as the figures are asked
    // of the folder.
    tree.setMounts(mountLine(tree, QStringLiteral("/dev/sda2"), QStringLiteral("home"), "ext4"));
    tree.setDiskStat(QStringLiteral("sda"), 1000, 2000);
    tree.setInterfaceCounters(QStringLiteral("eth0"), 1000, 500);
}

}

class TestSensorFamilies : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init() and cleanup() around each test function and each data row, also when one
    // fails. Default regional settings thus hold for each run, whatever the machine is set to.
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }
    void cleanup() { RegionalSettingsProvider::clearOverride(); }

    // Guards the positions of the older rows: adding families must append to the table, because
    // clients may read a sensor by its index. Identifier, name, type and parent are compared one
    // by one, so a failure names the field that moved.
    void todaysRowsKeepTheirNumbers()
    {
        SensorTree tree;
        tree.buildStandard();
        addEveryFamily(tree);
        const QList<Row> sensors = rowsOf("Sensor");
        // More rows than before must be there. The check also keeps the loop below inside the
        // list.
        QVERIFY2(sensors.size() > TodaysRows.size(), qPrintable(QString::number(sensors.size())));
        for (qsizetype n = 0; n < TodaysRows.size(); ++n) {
            QCOMPARE(sensors[n].identifier, TodaysRows[n].identifier);
            QCOMPARE(sensors[n].name, TodaysRows[n].name);
            QCOMPARE(sensors[n].type, TodaysRows[n].type);
            QCOMPARE(sensors[n].parent, TodaysRows[n].parent);
        }
        // The new families after them, the steadiest first.
        QStringList parents;
        // Joins neighbouring rows of one parent into one entry. If the rows of a device were not
        // together, its parent would turn up twice and the comparison below would fail, so this
        // checks grouping as well as order.
        for (qsizetype n = TodaysRows.size(); n < sensors.size(); ++n)
            if (parents.isEmpty() || parents.last() != sensors[n].parent)
                parents << sensors[n].parent;
        QCOMPARE(parents,
                 QStringList({"/system", "/nvidiagpu/pci-0100", "/atigpu/pci-0300", "/battery/BAT0",
                              mountIdentifier(tree, QStringLiteral("home")), "/hdd/sda", "/nic/eth0"}));
        QCOMPARE(identifiers(rowsOf("Hardware")).mid(0, 3),
                 QStringList({"/intelcpu/0", "/ram", "/lpc/nct6775-isa-0290"}));
        // The hardware table must list the new devices in the same order in which their sensors
        // first appear.
        QCOMPARE(identifiers(rowsOf("Hardware")).mid(3), parents);
        // A sensor of a new family is read by its number like any other.
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), FlagReturnImmediately);
        // The older rows take the indexes 0 to 19, so 20 is the first row of the system family.
        QCOMPARE(set.ItemIndex(20).text("Name"), QStringLiteral("Load Average (1 min)"));
        QCOMPARE(set.ItemIndex(20).real("Value"), 0.52);
    }

    void systemFigures_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::newRow("load average 1 min") << "/system/factor/0"
                                            << "Load Average (1 min)"
                                            << "Factor"
                                            << "0.52";
        QTest::newRow("load average 5 min") << "/system/factor/1"
                                            << "Load Average (5 min)"
                                            << "Factor"
                                            << "0.58";
        QTest::newRow("load average 15 min") << "/system/factor/2"
                                             << "Load Average (15 min)"
                                             << "Factor"
                                             << "0.59";
        // Expects the entries made by addProcesses(5), not the 523 of the load average line.
        QTest::newRow("processes") << "/system/factor/3"
                                   << "Processes"
                                   << "Factor"
                                   << "5";
        QTest::newRow("uptime") << "/system/timespan/0"
                                << "Uptime"
                                << "TimeSpan"
                                << "12345.67";
        // (2 GiB - 1.5 GiB) / 2 GiB = 25 %.
        QTest::newRow("swap in use") << "/system/load/0"
                                     << "Swap"
                                     << "Load"
                                     << "25";
        // 2097152 kB - 1572864 kB = 524288 kB, which is 0.5 GiB.
        QTest::newRow("swap used") << "/system/data/0"
                                   << "Used Swap"
                                   << "Data"
                                   << "0.5";
    }

    void systemFigures()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, value);
        SensorTree tree;
        // The older hardware of buildStandard() is left out here: the system rows must keep their
        // identifiers whether or not it is present.
        addEveryFamily(tree);
        const QList<Row> sensors = rowsOf("Sensor");
        const auto row =
            std::find_if(sensors.begin(), sensors.end(), [&](const Row& r) { return r.identifier == identifier; });
        // A failed QVERIFY leaves the function, so row is not dereferenced when the sensor is
        // absent.
        QVERIFY(row != sensors.end());
        QCOMPARE(row->name, name);
        QCOMPARE(row->type, type);
        QCOMPARE(row->parent, QStringLiteral("/system"));
        QCOMPARE(valueOf(identifier), value);
    }

    // Rewrites the fixture files between reads to show that a value is fetched anew and not kept
    // from the first look. No clock step is needed, since only the values change and not the set
    // of sensors.
    void systemFiguresFollowTheirFiles()
    {
        SensorTree tree;
        tree.setLoadAverage("0.52 0.58 0.59 1/523 12345");
        tree.setUptime("100.00 50.00");
        QCOMPARE(valueOf("/system/factor/0"), QStringLiteral("0.52"));
        tree.setLoadAverage("3.25 1.00 0.50 4/600 12399");
        tree.setUptime("160.50 70.00");
        QCOMPARE(valueOf("/system/factor/0"), QStringLiteral("3.25"));
        QCOMPARE(valueOf("/system/timespan/0"), QStringLiteral("160.5"));
        // factor/1 is the second number of the line, hence "number 2" in the failure. Only the end
        // of the text is compared, because it starts with a path that depends on where the tree
        // was made.
        tree.setLoadAverage("busy");
        QVERIFY2(valueOf("/system/factor/1").endsWith("/loadavg holds \"busy\", which has no number 2"),
                 qPrintable(valueOf("/system/factor/1")));
    }

    void noSwapAtAllIsNoneInUse()
    {
        SensorTree tree;
        // With a swap total of 0 the share would be 0 / 0. The sensor has to answer 0 instead of
        // "?" or a NaN.
        tree.setMemInfo(1024 * 1024, 512 * 1024, std::array<unsigned long long, 2>{0, 0});
        QCOMPARE(valueOf("/system/load/0"), QStringLiteral("0"));
        QCOMPARE(valueOf("/system/data/0"), QStringLiteral("0"));
        // A meminfo without swap lines gives no swap rows.
        SensorTree without;
        without.setMemInfo(1024 * 1024, 512 * 1024);
        without.setUptime("1.00 1.00");
        // The rows of missing files drop out, but the others keep their numbers: without a load
        // average, factor/0 to factor/2 are gone and Processes is still factor/3.
        QCOMPARE(identifiers(rowsOf("Sensor")),
                 QStringList({"/ram/load/0", "/ram/data/0", "/ram/data/1", "/system/factor/3", "/system/timespan/0"}));
    }

    void nvidiaCards_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::newRow("temperature") << "/nvidiagpu/pci-0100/temperature/0"
                                     << "GPU Core"
                                     << "Temperature"
                                     << "55";
        QTest::newRow("load") << "/nvidiagpu/pci-0100/load/0"
                              << "GPU Core"
                              << "Load"
                              << "40";
        QTest::newRow("memory controller") << "/nvidiagpu/pci-0100/load/1"
                                           << "GPU Memory Controller"
                                           << "Load"
                                           << "20";
        QTest::newRow("core clock") << "/nvidiagpu/pci-0100/clock/0"
                                    << "GPU Core"
                                    << "Clock"
                                    << "1800";
        QTest::newRow("memory clock") << "/nvidiagpu/pci-0100/clock/1"
                                      << "GPU Memory"
                                      << "Clock"
                                      << "7000";
        QTest::newRow("fan") << "/nvidiagpu/pci-0100/control/0"
                             << "GPU Fan"
                             << "Control"
                             << "33";
        // NVML reports milliwatts and the sensor gives watts: 115500 becomes 115.5.
        QTest::newRow("power") << "/nvidiagpu/pci-0100/power/0"
                               << "GPU Power"
                               << "Power"
                               << "115.5";
        // Bytes to MiB: 2 << 30 bytes are 2048. The total of 8 << 30 bytes gives 8192 in the same
        // way.
        QTest::newRow("memory used") << "/nvidiagpu/pci-0100/smalldata/0"
                                     << "GPU Memory Used"
                                     << "SmallData"
                                     << "2048";
        QTest::newRow("memory total") << "/nvidiagpu/pci-0100/smalldata/1"
                                      << "GPU Memory Total"
                                      << "SmallData"
                                      << "8192";
        // Only total and used are set by the test; free follows as 8192 - 2048 = 6144.
        QTest::newRow("memory free") << "/nvidiagpu/pci-0100/smalldata/2"
                                     << "GPU Memory Free"
                                     << "SmallData"
                                     << "6144";
        // The identifier comes from the card's place on the bus: "00000000:81:00.2" gives bus 81
        // and, for device 00 with function 2, the digits 02.
        QTest::newRow("second card") << "/nvidiagpu/pci-8102/temperature/0"
                                     << "GPU Core"
                                     << "Temperature"
                                     << "61";
    }

    void nvidiaCards()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, value);
        SensorTree tree;
        SensorTree::useNvidiaLibrary();
        tevranoNvmlStandInSet(-1, "cards", 2);
        // Each figure the first card is checked for is set here, and "lost" is set to 0, so the
        // expected values do not rest on what the library held before.
        for (const auto& [key, number] : std::initializer_list<std::pair<const char*, long long>>{{"temperature", 55},
                                                                                                  {"gpu", 40},
                                                                                                  {"memory", 20},
                                                                                                  {"clock", 1800},
                                                                                                  {"memclock", 7000},
                                                                                                  {"fan", 33},
                                                                                                  {"power", 115500},
                                                                                                  {"total", 8LL << 30},
                                                                                                  {"used", 2LL << 30},
                                                                                                  {"lost", 0}})
            tevranoNvmlStandInSet(0, key, number);
        tevranoNvmlStandInSet(1, "temperature", 61);
        tevranoNvmlStandInSet(1, "lost", 0);
        tevranoNvmlStandInSetText(0, "name", "NVIDIA GeForce RTX 3070");
        // A bus address of its own keeps the two cards apart, and its function other than 0 shows
        // that the function counts in the identifier.
        tevranoNvmlStandInSetText(1, "bus", "00000000:81:00.2");
        const QList<Row> hardware = rowsOf("Hardware");
        QCOMPARE(identifiers(hardware), QStringList({"/nvidiagpu/pci-0100", "/nvidiagpu/pci-8102"}));
        QCOMPARE(hardware[0].type, QStringLiteral("GpuNvidia"));
        QCOMPARE(hardware[0].name, QStringLiteral("NVIDIA GeForce RTX 3070"));
        const QList<Row> sensors = rowsOf("Sensor");
        const auto row =
            std::find_if(sensors.begin(), sensors.end(), [&](const Row& r) { return r.identifier == identifier; });
        QVERIFY(row != sensors.end());
        QCOMPARE(row->name, name);
        QCOMPARE(row->type, type);
        QCOMPARE(valueOf(identifier), value);
    }

    void nvidiaValuesTheCardLacksHaveNoRow()
    {
        SensorTree tree;
        SensorTree::useNvidiaLibrary();
        tevranoNvmlStandInSet(-1, "cards", 1);
        // A value of -1 makes the library answer as a card that does not have this figure, for
        // instance one without a fan.
        tevranoNvmlStandInSet(0, "fan", -1);
        tevranoNvmlStandInSet(0, "power", -1);
        tevranoNvmlStandInSet(0, "lost", 0);
        // The rows are collected first and the figures put back before anything is compared. A
        // failed QCOMPARE leaves the function at once and would otherwise hand the -1 settings on
        // to later tests.
        const QStringList found = identifiers(rowsOf("Sensor"));
        tevranoNvmlStandInSet(0, "fan", 30);
        tevranoNvmlStandInSet(0, "power", 100000);
        // A card with everything has ten rows; without fan and power eight remain.
        QCOMPARE(found.size(), 8);
        QVERIFY(!found.contains("/nvidiagpu/pci-0100/control/0"));
        QVERIFY(!found.contains("/nvidiagpu/pci-0100/power/0"));
    }

    // A card that was there and then fails is told apart from a value that is absent for now: the
    // read throws with the library's reason instead of giving "?".
    void nvidiaCardThatIsLostFailsItsRead()
    {
        SensorTree tree;
        SensorTree::useNvidiaLibrary();
        tevranoNvmlStandInSet(-1, "cards", 1);
        tevranoNvmlStandInSet(0, "lost", 0);
        tevranoNvmlStandInSet(0, "temperature", 48);
        QCOMPARE(valueOf("/nvidiagpu/pci-0100/temperature/0"), QStringLiteral("48"));
        tevranoNvmlStandInSet(0, "lost", 1);
        // Kept in a variable so that the card can be set back before the comparison, which may
        // leave the function.
        const QString failure = valueOf("/nvidiagpu/pci-0100/temperature/0");
        tevranoNvmlStandInSet(0, "lost", 0);
        QCOMPARE(failure,
                 QStringLiteral("Property \"Value\" of class Sensor is null: nvmlDeviceGetTemperature: GPU "
                                "is lost"));
    }

    void nvidiaReadIsOneCallOnTheHandleOpenedOnce()
    {
        SensorTree tree;
        SensorTree::useNvidiaLibrary();
        tevranoNvmlStandInSet(-1, "cards", 1);
        tevranoNvmlStandInSet(0, "lost", 0);
        // This first read makes the library load and the card open, so that their calls fall
        // before the count taken below.
        QCOMPARE(valueOf("/nvidiagpu/pci-0100/clock/0").isEmpty(), false);
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), FlagReturnImmediately);
        const auto sensor = set.Item(QStringLiteral("/nvidiagpu/pci-0100/clock/0"));
        QVERIFY(sensor);
        // Taken after the sensor was looked up, so the difference counts the reads alone.
        const long long before = tevranoNvmlStandInCalls();
        for (int read = 0; read < 100; ++read) {
            // The clock changes before each read, from 1000 to 1099. A cached value would fail at
            // the second round, so the one call per read has to be a real one.
            tevranoNvmlStandInSet(0, "clock", 1000 + read);
            QCOMPARE(sensor->real("Value"), 1000.0 + read);
        }
        // Exactly one library call per read: looking the card up again each time would at least
        // double the number.
        QCOMPARE(tevranoNvmlStandInCalls() - before, 100);
        // valueOf and the query above used separate connections, yet the library was initialised
        // once.
        QCOMPARE(tevranoNvmlStandInInits(), 1);
    }

    void nvidiaWithoutItsLibraryIsOneLogLine()
    {
        LogLines log;
        // The list is static and may still hold lines from an earlier LogLines.
        LogLines::lines().clear();
        // Two trees ask for the same missing library, which shows that the line is not logged
        // again for a second tree.
        for (int tree = 0; tree < 2; ++tree) {
            SensorTree fixture;
            fixture.buildStandard();
            SensorTree::useNvidiaLibrary("libtevrano-test-no-such-library.so.1");
            // The missing library costs only its own rows; the twenty of the standard tree stay.
            QCOMPARE(rowsOf("Sensor").size(), 20);
        }
        QCOMPARE(LogLines::lines().size(), 1);
        // The text between the brackets is the loader's own message and differs between systems,
        // so only the start and the end are compared.
        QVERIFY2(LogLines::lines().first().startsWith(
                     "NVIDIA graphics: libtevrano-test-no-such-library.so.1 cannot be loaded (") &&
                     LogLines::lines().first().endsWith("); no NVIDIA sensors"),
                 qPrintable(LogLines::lines().first()));
    }

    void drmCards()
    {
        SensorTree tree;
        tree.addDrmCard(0, QStringLiteral("0000:03:00.0"), QStringLiteral("amdgpu"),
                        {{"gpu_busy_percent", "40\n"},
                         {"mem_busy_percent", "12\n"},
                         {"mem_info_vram_used", "1073741824\n"},
                         {"mem_info_vram_total", "8589934592\n"}});
        // An APU without the file, and one whose read fails.
        tree.addDrmCard(1, QStringLiteral("0000:07:00.0"), QStringLiteral("amdgpu"), {});
        // This file holds no number, so the load row exists but reads "?" until the file is
        // rewritten at the end of the test. The returned path is the folder that file lies in.
        const QString failing = tree.addDrmCard(2, QStringLiteral("0000:08:00.0"), QStringLiteral("i915"),
                                                {{"gpu_busy_percent", "-EINVAL\n"}});
        tree.write(tree.sysfs() + "/class/drm/card2/gt_cur_freq_mhz", "1150\n");
        // NVIDIA's own driver, and a frame buffer off PCI: no rows.
        tree.addDrmCard(3, QStringLiteral("0000:09:00.0"), QStringLiteral("nvidia"), {{"gpu_busy_percent", "1\n"}});
        // A card entry with nothing below it has no PCI address to build an identifier from.
        QDir().mkpath(tree.sysfs() + "/class/drm/card4");

        const QList<Row> hardware = rowsOf("Hardware");
        // The driver picks the family: amdgpu gives atigpu and i915 gives intelgpu. The cards 3
        // and 4 are left out.
        QCOMPARE(identifiers(hardware), QStringList({"/atigpu/pci-0300", "/atigpu/pci-0700", "/intelgpu/pci-0800"}));
        QCOMPARE(hardware[0].name, QStringLiteral("card0 (amdgpu)"));
        // The second card has a load row even without the file behind it, whereas its memory rows
        // are missing along with their files.
        QCOMPARE(identifiers(rowsOf("Sensor")),
                 QStringList({"/atigpu/pci-0300/load/0", "/atigpu/pci-0300/load/1", "/atigpu/pci-0300/smalldata/0",
                              "/atigpu/pci-0300/smalldata/1", "/atigpu/pci-0700/load/0", "/intelgpu/pci-0800/load/0",
                              "/intelgpu/pci-0800/clock/0"}));
        QCOMPARE(valueOf("/atigpu/pci-0300/load/0"), QStringLiteral("40"));
        QCOMPARE(valueOf("/atigpu/pci-0300/load/1"), QStringLiteral("12"));
        // 1073741824 bytes / 1048576 = 1024 MiB.
        QCOMPARE(valueOf("/atigpu/pci-0300/smalldata/0"), QStringLiteral("1024"));
        QCOMPARE(valueOf("/atigpu/pci-0300/smalldata/1"), QStringLiteral("8192"));
        // Missing or failing: "?" rather than no row or a failure.
        QCOMPARE(valueOf("/atigpu/pci-0700/load/0"), QStringLiteral("?"));
        QCOMPARE(valueOf("/intelgpu/pci-0800/load/0"), QStringLiteral("?"));
        QCOMPARE(valueOf("/intelgpu/pci-0800/clock/0"), QStringLiteral("1150"));
        tree.write(failing + "/gpu_busy_percent", "7\n");
        // The failed readings before it left nothing in the mean, so the first good one stands
        // alone as 7.
        QCOMPARE(valueOf("/intelgpu/pci-0800/load/0"), QStringLiteral("7"));
    }

    // Each valueOf call adds one reading to the mean, so the number of calls matters here as much
    // as the clock steps do. An extra read put in for debugging would change the expected values.
    void drmLoadIsTheMeanOfTheLastTwoSeconds()
    {
        SteppedClock clock;
        SensorTree tree;
        const QString card =
            tree.addDrmCard(0, QStringLiteral("0000:03:00.0"), QStringLiteral("amdgpu"), {{"gpu_busy_percent", "0\n"}});
        const QString load = QStringLiteral("/atigpu/pci-0300/load/0");
        QCOMPARE(valueOf(load), QStringLiteral("0"));
        clock.step(std::chrono::milliseconds(500));
        tree.write(card + "/gpu_busy_percent", "100\n");
        // The readings are 0 and 100, half a second apart: (0 + 100) / 2 = 50.
        QCOMPARE(valueOf(load), QStringLiteral("50"));
        clock.step(std::chrono::milliseconds(500));
        tree.write(card + "/gpu_busy_percent", "100\n");
        QCOMPARE(valueOf(load), QString::number(200.0 / 3, 'g', 12));
        // A reading that fails counts for nothing.
        tree.write(card + "/gpu_busy_percent", "-EINVAL\n");
        // The clock has not moved and the new reading is no number, so the mean stays (0 + 100 +
        // 100) / 3.
        QCOMPARE(valueOf(load), QString::number(200.0 / 3, 'g', 12));
        // Past two seconds the old readings are gone.
        clock.step(std::chrono::milliseconds(1600));
        tree.write(card + "/gpu_busy_percent", "20\n");
        // The time is now 2.6 s. The readings from 0 s and 0.5 s are more than two seconds old and
        // drop out; the 100 from 1.0 s is 1.6 s old and stays, so (100 + 20) / 2 = 60.
        QCOMPARE(valueOf(load), QStringLiteral("60"));
        clock.step(std::chrono::milliseconds(2100));
        tree.write(card + "/gpu_busy_percent", "garbage\n");
        // The 20 is 2.1 s old and gone, and the new reading fails. With nothing left to average
        // the value is "?", not 0.
        QCOMPARE(valueOf(load), QStringLiteral("?"));
    }

    void drmLoadKeepsTheLastReadingsOfABoardThatAsksOften()
    {
        SteppedClock clock;
        SensorTree tree;
        const QString card =
            tree.addDrmCard(0, QStringLiteral("0000:03:00.0"), QStringLiteral("amdgpu"), {{"gpu_busy_percent", "0\n"}});
        const QString load = QStringLiteral("/atigpu/pci-0300/load/0");
        // The clock stands still throughout, so age removes none of these 300 zeros; only the
        // limit on the number of readings can.
        for (int read = 0; read < 300; ++read)
            QCOMPARE(valueOf(load), QStringLiteral("0"));
        tree.write(card + "/gpu_busy_percent", "100\n");
        // All within the two seconds, but only the last 256 readings count.
        for (int read = 1; read < 256; ++read)
            valueOf(load);
        // The loop made 255 readings and this is the 256th, so the zeros are just pushed out.
        // Without the limit the mean would be 25600 / 556, about 46.
        QCOMPARE(valueOf(load), QStringLiteral("100"));
    }

    void batteryDischarging()
    {
        SensorTree tree;
        tree.addBattery(QStringLiteral("BAT0"),
                        {{"capacity", "57\n"},
                         {"status", "Discharging\n"},
                         {"power_now", "12345000\n"},
                         {"voltage_now", "11800000\n"},
                         {"time_to_empty_now", "7200\n"},
                         {"model_name", "5B10W13930\n"}});
        // A charger is a power supply but no battery.
        tree.write(tree.sysfs() + "/class/power_supply/AC/type", "Mains\n");
        const QList<Row> hardware = rowsOf("Hardware");
        QCOMPARE(identifiers(hardware), QStringList{"/battery/BAT0"});
        QCOMPARE(hardware[0].name, QStringLiteral("5B10W13930 (BAT0)"));
        const QList<Row> sensors = rowsOf("Sensor");
        // The row order is fixed by the family and not by the order in which the files were
        // written above.
        QCOMPARE(identifiers(sensors),
                 QStringList({"/battery/BAT0/level/0", "/battery/BAT0/factor/0", "/battery/BAT0/power/0",
                              "/battery/BAT0/voltage/0", "/battery/BAT0/timespan/0"}));
        QCOMPARE(sensors[0].name, QStringLiteral("Charge Level"));
        QCOMPARE(sensors[0].type, QStringLiteral("Level"));
        QCOMPARE(valueOf("/battery/BAT0/level/0"), QStringLiteral("57"));
        QCOMPARE(valueOf("/battery/BAT0/factor/0"), QStringLiteral("2"));
        // The kernel gives microwatts and microvolts: 12345000 becomes 12.345 W, and 11800000
        // becomes 11.8 V.
        QCOMPARE(valueOf("/battery/BAT0/power/0"), QStringLiteral("12.345"));
        QCOMPARE(valueOf("/battery/BAT0/voltage/0"), QStringLiteral("11.8"));
        QCOMPARE(valueOf("/battery/BAT0/timespan/0"), QStringLiteral("7200"));
        tree.write(tree.sysfs() + "/class/power_supply/BAT0/status", "Charging\n");
        // The state is read from its file each time, so the change shows without a new look at the
        // hardware.
        QCOMPARE(valueOf("/battery/BAT0/factor/0"), QStringLiteral("1"));
    }

    void batteryStates_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<double>("code");
        QTest::newRow("charging") << QByteArray("Charging") << 1.0;
        QTest::newRow("discharging") << QByteArray("Discharging") << 2.0;
        QTest::newRow("not charging") << QByteArray("Not charging") << 3.0;
        QTest::newRow("full") << QByteArray("Full") << 4.0;
        QTest::newRow("unknown") << QByteArray("Unknown") << 0.0;
        // A word the sensor does not know must give the code of "Unknown" rather than a failure.
        QTest::newRow("a word of no state") << QByteArray("warm") << 0.0;
    }

    void batteryStates()
    {
        QFETCH(QByteArray, word);
        QFETCH(double, code);
        SensorTree tree;
        // There is no power_now here, so the battery offers a current row instead; 1500000
        // microamperes are 1.5 A.
        tree.addBattery(QStringLiteral("BAT1"), {{"status", word + '\n'}, {"current_now", "1500000\n"}});
        QCOMPARE(valueOf("/battery/BAT1/factor/0"), QString::number(code));
        // Without a power file, the current.
        QCOMPARE(valueOf("/battery/BAT1/current/0"), QStringLiteral("1.5"));
    }

    // Five kinds of mount lines go in, and two file systems must come out. Kernel file systems and
    // the squashfs image on a loop device are passed over, and a device mounted a second time
    // counts only at its first folder.
    void fileSystems()
    {
        SensorTree tree;
        QByteArray table;
        table += mountLine(tree, QStringLiteral("/dev/sda1"), QStringLiteral("root"), "ext4");
        table += "proc /proc proc rw,nosuid 0 0\ntmpfs /run tmpfs rw,nosuid 0 0\n";
        table += mountLine(tree, QStringLiteral("/dev/loop0"), QStringLiteral("snap"), "squashfs");
        // The same device as "root" at another folder, as a bind mount shows it. Its space must
        // not be listed twice.
        table += mountLine(tree, QStringLiteral("/dev/sda1"), QStringLiteral("bound"), "ext4");
        // The space in the folder name tests both the unescaping of the table and the "_" in the
        // identifier.
        table += mountLine(tree, QStringLiteral("/dev/sdb2"), QStringLiteral("my data"), "xfs");
        tree.setMounts(table);
        const QList<Row> hardware = rowsOf("Hardware");
        const QString root = QFileInfo(tree.sysfs()).path() + QStringLiteral("/root");
        QCOMPARE(identifiers(hardware),
                 QStringList({mountIdentifier(tree, QStringLiteral("root")),
                              mountIdentifier(tree, QStringLiteral("my data"))}));
        QCOMPARE(hardware[0].name, root + QStringLiteral(" (/dev/sda1)"));
        QCOMPARE(hardware[0].type, QStringLiteral("Storage"));
        const QString id = mountIdentifier(tree, QStringLiteral("root"));
        QCOMPARE(identifiers(rowsOf("Sensor")).mid(0, 3),
                 QStringList({id + "/load/0", id + "/data/0", id + "/data/1"}));

        // The figures are those statvfs gives for the folder, as df counts them.
        struct statvfs figures { };
        QCOMPARE(::statvfs(root.toLocal8Bit().constData(), &figures), 0);
        // statvfs counts its blocks in units of f_frsize, which may differ from f_bsize.
        const double unit = double(figures.f_frsize);
        const double used = double(figures.f_blocks - figures.f_bfree) * unit;
        // f_bavail leaves out the blocks reserved for root, while used is taken from f_bfree. Used
        // plus free can thus be less than the whole size, and the load below is the share of that
        // sum, not of f_blocks.
        const double free = double(figures.f_bavail) * unit;
        constexpr double Gb = 1024.0 * 1024.0 * 1024.0;
        // Others write to that file system meanwhile: a few megabytes either way.
        QVERIFY(qAbs(valueOf(id + "/data/0").toDouble() - used / Gb) < 0.01);
        // 0.01 GiB is about 10 MiB.
        QVERIFY(qAbs(valueOf(id + "/data/1").toDouble() - free / Gb) < 0.01);
        QVERIFY(qAbs(valueOf(id + "/load/0").toDouble() - 100.0 * used / (used + free)) < 0.1);
    }

    void aMountThatComesIsSeenAtTheNextLook()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        const QByteArray first = mountLine(tree, QStringLiteral("/dev/sda1"), QStringLiteral("root"), "ext4");
        tree.setMounts(first);
        // The twenty standard rows and three for the file system: load, used and free.
        QCOMPARE(rowsOf("Sensor").size(), 23);
        tree.setMounts(first + mountLine(tree, QStringLiteral("/dev/sdc1"), QStringLiteral("stick"), "vfat"));
        // Long enough for the table of sensors to be looked at again; the clock is stepped because
        // it would otherwise stand still and the new mount might not be picked up.
        clock.step(std::chrono::milliseconds(1100));
        const QStringList after = identifiers(rowsOf("Sensor"));
        QCOMPARE(after.size(), 26);
        // The older rows must keep their indexes when a device appears while clients are reading.
        QCOMPARE(after.mid(0, 20), identifiers(TodaysRows));
        QCOMPARE(after.last(), mountIdentifier(tree, QStringLiteral("stick")) + "/data/1");
    }

    void diskRates()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.setDiskStat(QStringLiteral("sda"), 1000, 2000);
        // Loop devices and device mapper volumes are not disks of their own and must give no
        // hardware.
        tree.setDiskStat(QStringLiteral("loop0"), 1, 1);
        tree.setDiskStat(QStringLiteral("dm-0"), 1, 1);
        tree.write(tree.sysfs() + "/block/sda/device/model", "Samsung SSD 860\n");
        const QList<Row> hardware = rowsOf("Hardware");
        QCOMPARE(identifiers(hardware), QStringList{"/hdd/sda"});
        QCOMPARE(hardware[0].name, QStringLiteral("Samsung SSD 860 (sda)"));
        QCOMPARE(identifiers(rowsOf("Sensor")), QStringList({"/hdd/sda/throughput/0", "/hdd/sda/throughput/1"}));
        // No interval yet: "?".
        QCOMPARE(valueOf("/hdd/sda/throughput/0"), QStringLiteral("?"));
        clock.step(std::chrono::seconds(2));
        tree.setDiskStat(QStringLiteral("sda"), 1000 + 2048, 2000 + 4096);
        // A sector in these counters is 512 bytes: 2048 * 512 / 2 s = 524288 bytes per second.
        QCOMPARE(valueOf("/hdd/sda/throughput/0"), QStringLiteral("524288"));   // 2048 sectors in 2 s
        QCOMPARE(valueOf("/hdd/sda/throughput/1"), QStringLiteral("1048576"));  // 4096 sectors in 2 s
        // Reads closer together than the window keep the last rate.
        clock.step(std::chrono::milliseconds(50));
        tree.setDiskStat(QStringLiteral("sda"), 1000 + 2048 + 100, 2000 + 4096);
        // Taken over 50 ms the 100 new sectors would give 1024000, a jump made by the short
        // interval. The earlier rate is kept instead.
        QCOMPARE(valueOf("/hdd/sda/throughput/0"), QStringLiteral("524288"));
        clock.step(std::chrono::milliseconds(950));
        // 50 ms + 950 ms make 1 s since the last rate was worked out, and 100 * 512 / 1 s = 51200.
        // The short read in between must not have moved the starting point, or these sectors would
        // be lost.
        QCOMPARE(valueOf("/hdd/sda/throughput/0"), QStringLiteral("51200"));  // 100 sectors in 1 s
    }

    void twoInterfacesWithACounterWrap()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.setInterfaceCounters(QStringLiteral("eth0"), 1000, 500);
        // 296 below 2^32, so that the next reading can pass the end of a 32-bit counter.
        tree.setInterfaceCounters(QStringLiteral("wlan0"), 4294967000ULL, 10);
        tree.setInterfaceCounters(QStringLiteral("lo"), 77, 77);
        QCOMPARE(identifiers(rowsOf("Hardware")), QStringList({"/nic/eth0", "/nic/wlan0"}));
        QCOMPARE(
            identifiers(rowsOf("Sensor")).mid(0, 4),
            QStringList({"/nic/eth0/throughput/0", "/nic/eth0/throughput/1", "/nic/eth0/data/0", "/nic/eth0/data/1"}));
        clock.step(std::chrono::seconds(1));
        tree.setInterfaceCounters(QStringLiteral("eth0"), 3000, 1500);
        tree.setInterfaceCounters(QStringLiteral("wlan0"), 704, 10 + 4096);  // the 32-bit counter wrapped
        QCOMPARE(valueOf("/nic/eth0/throughput/0"), QStringLiteral("2000"));
        QCOMPARE(valueOf("/nic/eth0/throughput/1"), QStringLiteral("1000"));
        // 296 bytes up to 2^32 and 704 after it make 1000 in one second.
        QCOMPARE(valueOf("/nic/wlan0/throughput/0"), QStringLiteral("1000"));
        QCOMPARE(valueOf("/nic/wlan0/throughput/1"), QStringLiteral("4096"));
        QCOMPARE(valueOf("/nic/eth0/data/0"), QString::number(3000.0 / (1024.0 * 1024.0 * 1024.0), 'g', 12));
        // A 64-bit counter that goes back was reset: it counts from zero.
        clock.step(std::chrono::seconds(2));
        // Beyond 2^32, which proves that the counter is wider than 32 bits. A later drop can then
        // not be a 32-bit wrap.
        tree.setInterfaceCounters(QStringLiteral("eth0"), 10000000000ULL, 1500);
        // The read matters as well as the check: it makes 10000000000 the counter that the next
        // rate starts from.
        QVERIFY(valueOf("/nic/eth0/throughput/0").toDouble() > 0);
        clock.step(std::chrono::seconds(1));
        tree.setInterfaceCounters(QStringLiteral("eth0"), 600, 1500);
        // The counter fell from 10000000000 to 600, so the 600 bytes since the reset, in one
        // second, are the rate.
        QCOMPARE(valueOf("/nic/eth0/throughput/0"), QStringLiteral("600"));
    }

    void loopbackWhenAskedFor()
    {
        SensorTree tree;
        tree.setInterfaceCounters(QStringLiteral("lo"), 77, 77);
        QCOMPARE(rowsOf("Hardware").size(), 0);
        // The loopback interface is hidden unless this variable is set. The same tree shows it at
        // the next query, without a wait.
        qputenv("TEVRANO_SENSORS_LOOPBACK", "1");
        QCOMPARE(identifiers(rowsOf("Hardware")), QStringList{"/nic/lo"});
        QCOMPARE(valueOf("/nic/lo/data/1"), QString::number(77.0 / (1024.0 * 1024.0 * 1024.0), 'g', 12));
    }

    void anInterfaceThatComesAndGoesKeepsItsIdentifier()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.setInterfaceCounters(QStringLiteral("eth0"), 1000, 500);
        QCOMPARE(identifiers(rowsOf("Hardware")), QStringList({"/nic/eth0"}));
        tree.setInterfaceCounters(QStringLiteral("usb0"), 5, 5);
        // Past the time after which the set of interfaces is looked at again, as for the mounts
        // above.
        clock.step(std::chrono::milliseconds(1100));
        QCOMPARE(identifiers(rowsOf("Hardware")), QStringList({"/nic/eth0", "/nic/usb0"}));
        // The rate of eth0 goes on from its counter across the look.
        clock.step(std::chrono::seconds(1));
        tree.setInterfaceCounters(QStringLiteral("eth0"), 3200, 500);
        // 1.1 s + 1 s have passed since eth0 stood at 1000, and no rate was read in between: (3200
        // - 1000) / 2.1 s. If the new look had started the counter afresh, the interval would be
        // shorter and the rate wrong.
        QCOMPARE(valueOf("/nic/eth0/throughput/0"), QString::number(2200.0 / 2.1, 'g', 12));
        // An interface that is unplugged loses its folder; after the next look its row is gone and
        // eth0 keeps its identifier.
        QVERIFY(QDir(tree.sysfs() + "/class/net/usb0").removeRecursively());
        clock.step(std::chrono::milliseconds(1100));
        QCOMPARE(identifiers(rowsOf("Hardware")), QStringList({"/nic/eth0"}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSensorFamilies)
#include "tst_sensorfamilies.moc"
