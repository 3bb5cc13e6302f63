// The Linux publisher behind the monitor namespace, on fixture sysfs and
// procfs trees.
#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/LinuxSensorPublisher.h"
#include "platform/sensors/SensorQuery.h"
#include "tests/fixtures/base/FailureOf.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

using namespace sensors;

namespace {

// Each call makes a connection of its own, and the query helpers below call it afresh every time.
// What carries over from one read to the next in these tests, such as extremes, processor samples
// and the chip list, therefore has to be kept by the publisher outside the connection. When no
// source can be read at all, the call fails here, before any query, as
// noReadableSourceRefusesTheConnection checks.
SensorServices connectMonitor()
{
    return SensorLocator::create(LocatorClassName).ConnectServer(QStringLiteral("."), MonitorNamespace, {}, {});
}

// One instance of either class, reduced to text. The field type holds HardwareType or SensorType
// depending on which helper filled it, and parent is empty for the hardware these tests build.
struct Row {
    QString identifier, name, type, parent;
};

// Walks the enumeration until Next() gives nothing and keeps the order in which the instances
// came. Tests rely on that order and index straight into the list, so it must not be sorted here.
QList<Row> hardwareRows()
{
    QList<Row> rows;
    auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Hardware")),
                                          QStringLiteral("WQL"), 32);
    auto instances = set.NewEnum();
    while (const auto h = instances.Next())
        rows.append({h->text("Identifier"), h->text("Name"), h->text("HardwareType"), h->text("Parent")});
    return rows;
}

// Lists the sensors without asking for their Value. An unreadable value file therefore cannot make
// the listing fail, and a test can list the sensors first and change the files afterwards without
// having taken a reading in between.
QList<Row> sensorRows()
{
    QList<Row> rows;
    auto set =
        connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")), QStringLiteral("WQL"), 32);
    auto instances = set.NewEnum();
    while (const auto s = instances.Next())
        rows.append({s->text("Identifier"), s->text("Name"), s->text("SensorType"), s->text("Parent")});
    return rows;
}

QStringList identifiers(const QList<Row>& rows)
{
    QStringList list;
    for (const Row& row : rows)
        list << row.identifier;
    return list;
}

// Reads one property of the sensor with that identifier.
double sensorReal(const QString& identifier, const QString& property = QStringLiteral("Value"))
{
    // Queries again for each reading, so nothing the caller read earlier through another set is
    // reused. Tests that expect a fresh look at a file, or a fresh check of the chip list, depend
    // on this.
    auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                          QStringLiteral("WQL"), FlagReturnImmediately);
    // Item() gives an empty result for an identifier that is not there. Throwing turns that into a
    // failure whose text begins with "test:", so the checks that want a text beginning with
    // "Property" do not mistake a missing sensor for an unreadable one.
    const auto sensor = set.Item(identifier);
    if (!sensor)
        throw Failure(QStringLiteral("test: no sensor ") + identifier);
    return sensor->real(property);
}

// The publisher's once-a-second check runs on this clock while it lives, so
// that a test steps past the second rather than waiting for it.
class SteppedClock {
public:
    // The installed function captures this and reads now_ at each call, so step() takes effect at
    // the publisher's next check. A copy of the object would not be what the publisher reads, and
    // the object must outlive the last query that is meant to run on it.
    SteppedClock()
    {
        setRecheckClock([this] { return now_; });
    }
    // Handing back an empty function takes the captured pointer away before the object dies.
    // Without it the next test's check would call into a destroyed clock.
    ~SteppedClock() { setRecheckClock({}); }
    void step(std::chrono::milliseconds by) { now_ += by; }

private:
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

// The failure text of reading the sensor's value, or its value as text.
QString valueOrFailure(const QString& identifier)
{
    // An empty failure text means that nothing was thrown, and then the value counts. Ten
    // significant digits keep a value such as 12.5005 whole while hiding binary rounding, so that
    // tests can compare against plain text such as "31.7".
    QString text;
    const QString failure = failureOf([&] { text = QString::number(sensorReal(identifier), 'g', 10); });
    return failure.isEmpty() ? text : failure;
}

// /proc/cpuinfo of many processors with long flags lines, as large machines have.
QByteArray bigCpuInfo(int processors)
{
    QByteArray text;
    for (int i = 0; i < processors; ++i) {
        text += "processor\t: " + QByteArray::number(i) + "\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Test\n";
        // The repeated text is 15 bytes long, so a flags line normally has about 1800 bytes and
        // that of processor 3 about 6000. The one longer line lies in front of processor 4, whose
        // clock is sensor number 5.
        text += "flags\t\t: " + QByteArray("fpu vme de pse ").repeated(i == 3 ? 400 : 120) + "\n";
        text += "cpu MHz\t\t: " + QByteArray::number(1000 + i) + ".500\nphysical id\t: 0\n\n";
    }
    return text;
}

}

// Each test builds a SensorTree, queries the publisher through the helpers above, changes files in
// the tree and queries again. Tests that depend on the once-a-second look at the chips, or on the
// time between processor samples, also hold a SteppedClock and step it between the change and the
// read. Expected identifiers, order and numbers follow from the files written, so a change to the
// standard tree touches many tests at once.
class TestSensorPublisher : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, not just around each test function,
    // so a row starts from default-constructed regional settings even if the one before it failed.
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }
    void cleanup() { RegionalSettingsProvider::clearOverride(); }

    void standardTreeHardware()
    {
        SensorTree tree;
        tree.buildStandard();
        const QList<Row> rows = hardwareRows();
        QCOMPARE(rows.size(), 3);
        const QList<Row> expected{
            {"/intelcpu/0", "Intel(R) Core(TM) i5-4460 CPU @ 3.20GHz", "CPU", ""},
            {"/ram", "Generic Memory", "RAM", ""},
            {"/lpc/nct6775-isa-0290", "nct6775", "SuperIO", ""},
        };
        // The size was compared first, so the indexes are within range. The order counts as well:
        // processor, memory, then chips.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows[i].identifier, expected[i].identifier);
            QCOMPARE(rows[i].name, expected[i].name);
            QCOMPARE(rows[i].type, expected[i].type);
            QCOMPARE(rows[i].parent, expected[i].parent);
        }
    }

    void standardTreeSensors_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("value");
        struct E {
            const char* id;
            const char* name;
            const char* type;
            int index;
            double value;
        };
        // The order of the rows is the expected order of enumeration, since position is counted up
        // from it. Within a type the Index runs from 0 without gaps, while the identifier keeps
        // the number of the chip's file: temp10 is the fourth temperature, so it has Index 3 under
        // temperature/10. The core clocks are different and keep Index 1 and 2.
        const E rows[] = {
            {"/intelcpu/0/load/0", "CPU Total", "Load", 0, 30},  // since boot: 600 busy of 2000
            {"/intelcpu/0/load/1", "CPU Core #1", "Load", 1, 20},
            {"/intelcpu/0/load/2", "CPU Core #2", "Load", 2, 40},
            {"/intelcpu/0/clock/1", "CPU Core #1", "Clock", 1, 3200},
            {"/intelcpu/0/clock/2", "CPU Core #2", "Clock", 2, 3200},
            {"/ram/load/0", "Memory", "Load", 0, 25},
            {"/ram/data/0", "Used Memory", "Data", 0, 2},
            {"/ram/data/1", "Available Memory", "Data", 1, 6},
            {"/lpc/nct6775-isa-0290/voltage/0", "Vcore", "Voltage", 0, 1.2},
            {"/lpc/nct6775-isa-0290/voltage/1", "Voltage #2", "Voltage", 1, 3.312},
            {"/lpc/nct6775-isa-0290/voltage/2", "+12V", "Voltage", 2, 12.096},
            {"/lpc/nct6775-isa-0290/current/1", "Current #1", "Current", 0, 2.5},
            {"/lpc/nct6775-isa-0290/temperature/1", "CPUTIN", "Temperature", 0, 31.7},
            {"/lpc/nct6775-isa-0290/temperature/2", "AUXTIN", "Temperature", 1, -5},
            {"/lpc/nct6775-isa-0290/temperature/3", "Temperature #3", "Temperature", 2, 0},
            {"/lpc/nct6775-isa-0290/temperature/10", "PECI Agent 0", "Temperature", 3, 45},  // temp10 after temp3
            {"/lpc/nct6775-isa-0290/fan/1", "CPU Fan", "Fan", 0, 1234},
            {"/lpc/nct6775-isa-0290/fan/2", "Fan #2", "Fan", 1, 0},
            {"/lpc/nct6775-isa-0290/fan/3", "Fan #3", "Fan", 2, 987},
            {"/lpc/nct6775-isa-0290/power/1", "Package", "Power", 0, 15.5},
        };
        int position = 0;
        for (const E& e : rows) {
            QTest::newRow(e.id) << position++ << QString::fromUtf8(e.id) << QString::fromUtf8(e.name)
                                << QString::fromUtf8(e.type) << e.index << e.value;
        }
    }

    // Builds the tree anew for each row, walks the whole enumeration and keeps the sensor at the
    // row's position. Going through to the end also lets each row check the total number and that
    // no InstanceId occurs twice.
    void standardTreeSensors()
    {
        QFETCH(int, position);
        QFETCH(QString, identifier);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(int, index);
        QFETCH(double, value);
        SensorTree tree;
        tree.buildStandard();
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 32);
        auto instances = set.NewEnum();
        std::optional<SensorObject> sensor;
        int count = 0;
        QStringList instanceIds;
        while (auto s = instances.Next()) {
            instanceIds << s->text("InstanceId");
            // The count goes up for each sensor, whether it matches or not, so after the loop it
            // is the total. If the position lies past the end, the optional stays empty and
            // QVERIFY reports it before it is used.
            if (count++ == position)
                sensor = s;
        }
        QCOMPARE(count, 20);
        QCOMPARE(QSet<QString>(instanceIds.begin(), instanceIds.end()).size(), 20);
        QVERIFY(sensor);
        QCOMPARE(sensor->text("Identifier"), identifier);
        QCOMPARE(sensor->text("Name"), name);
        QCOMPARE(sensor->text("SensorType"), type);
        QCOMPARE(sensor->integer("Index"), index);
        // Cutting the last two parts off the identifier gives the parent:
        // "/lpc/nct6775-isa-0290/temperature/10" becomes "/lpc/nct6775-isa-0290", and
        // "/ram/load/0" becomes "/ram".
        QCOMPARE(sensor->text("Parent"), identifier.section(QLatin1Char('/'), 0, -3));
        // The publisher runs inside the test's own process, so its process number is the one
        // reported.
        QCOMPARE(sensor->text("ProcessId"), QString::number(::getpid()));
        // The difference is measured absolutely because some rows expect 0, where a comparison
        // relative to the value would leave no room for rounding.
        QVERIFY2(qAbs(sensor->real("Value") - value) < 1e-9, qPrintable(QString::number(sensor->real("Value"))));
    }

    // Changing what the files hold must not change which sensors there are or where they stand,
    // because callers may address a sensor by its position.
    void orderIsStableFromOneQueryToTheNext()
    {
        SensorTree tree;
        tree.buildStandard();
        const QStringList first = identifiers(sensorRows());
        tree.write(tree.inputPath(SensorTree::StandardChip, "temp1"), "55000\n");
        tree.write(tree.procfs() + "/meminfo", "MemTotal: 100 kB\nMemAvailable: 1 kB\n");
        QCOMPARE(identifiers(sensorRows()), first);
        QCOMPARE(identifiers(sensorRows()), first);
    }

    // The sensor object is fetched before the file changes and read after it. The result of 42.5
    // instead of the standard 31.7 shows that fetching the object by Item() does not fix its
    // value.
    void valueIsReadWhenThePropertyIsRead()
    {
        SensorTree tree;
        tree.buildStandard();
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), FlagReturnImmediately);
        const auto sensor = set.Item(QStringLiteral("/lpc/nct6775-isa-0290/temperature/1"));
        QVERIFY(sensor);
        tree.write(tree.inputPath(SensorTree::StandardChip, "temp1"), "42500\n");
        QCOMPARE(sensor->real("Value"), 42.5);
    }

    // The extremes build up over separate queries, since sensorReal() connects anew each time. Of
    // 1000, 1500, 700 and 1200 the least is 700 and the greatest 1500, while the value stays the
    // last one written.
    void minAndMaxAreTheExtremesSeen()
    {
        SensorTree tree;
        tree.buildStandard();
        const QString id = QStringLiteral("/lpc/nct6775-isa-0290/fan/3");
        const QString path = tree.inputPath(SensorTree::StandardChip, "fan3");
        for (const char* rpm : {"1000", "1500", "700", "1200"}) {
            tree.write(path, rpm);
            sensorReal(id);
        }
        QCOMPARE(sensorReal(id, "Min"), 700.0);
        QCOMPARE(sensorReal(id, "Max"), 1500.0);
        QCOMPARE(sensorReal(id), 1200.0);
        // A reading of the extremes takes the current value into account.
        tree.write(path, "2000");
        // No Value was read after 2000 was written, so the maximum can be 2000 only if asking for
        // Max reads the file too.
        QCOMPARE(sensorReal(id, "Max"), 2000.0);
    }

    void unreadableValues_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: the file is removed
        QTest::addColumn<QString>("expectedEnd");
        QTest::newRow("vanished") << QByteArray() << QStringLiteral("temp1_input cannot be read");
        QTest::newRow("garbage") << QByteArray("warm\n")
                                 << QStringLiteral("temp1_input holds \"warm\", which is no number");
        QTest::newRow("empty") << QByteArray("\n") << QStringLiteral("temp1_input holds \"\", which is no number");
    }

    // A value that cannot be had surfaces as a null property with the reason at the end of the
    // text. The start and the end are compared separately because the path between them depends on
    // where the tree was built.
    void unreadableValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedEnd);
        SensorTree tree;
        tree.buildStandard();
        // Taken before the file is damaged, so that the last check can show that the sensor is
        // still listed in its old place.
        const QStringList before = identifiers(sensorRows());
        const QString path = tree.inputPath(SensorTree::StandardChip, "temp1");
        if (content.isEmpty())
            tree.remove(path);
        else
            tree.write(path, content);
        const QString text = failureOf([] { sensorReal("/lpc/nct6775-isa-0290/temperature/1"); });
        QVERIFY2(text.startsWith("Property \"Value\" of class Sensor is null: ") && text.endsWith(expectedEnd),
                 qPrintable(text));
        // The sensor keeps its place, so the numbers of the others stay.
        QCOMPARE(identifiers(sensorRows()), before);
    }

    // Sensors that come out of one enumeration share what it read from a file. Used and available
    // memory thus fit together even if the file changes between the two reads.
    void anEnumerationReadsEachFileOnce()
    {
        SensorTree tree;
        tree.buildStandard();
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 32);
        auto instances = set.NewEnum();
        QList<SensorObject> memory;
        while (const auto sensor = instances.Next())
            if (sensor->text("Parent") == QLatin1String("/ram"))
                memory << *sensor;
        QCOMPARE(memory.size(), 3);
        // This first read is what fetches /proc/meminfo for the pass: 2 of 8 GB used gives 25 %.
        // The file has to be changed after it, not before, or the two reads below would rightly
        // see the new numbers.
        QCOMPARE(memory[0].real("Value"), 25.0);
        // The pass read /proc/meminfo once: its other sensors give what that read found.
        tree.setMemInfo(8 * 1024 * 1024, 2 * 1024 * 1024);
        QCOMPARE(memory[1].real("Value"), 2.0);
        QCOMPARE(memory[2].real("Value"), 6.0);
        // A read of its own reads it again.
        QCOMPARE(sensorReal("/ram/data/0"), 6.0);
    }

    // Follows one total through four readings: the load since boot, a full window, a window too
    // short to use, and counters that have gone back. The clock is stepped by a second before each
    // later reading, so that it is the number of ticks and not the time that decides.
    void cpuLoadIsTheChangeBetweenSamples()
    {
        SensorTree tree;
        tree.buildStandard();
        SteppedClock clock;
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 30.0);  // no window yet: since boot
        // Against the standard tree the first processor gains 50 busy and 50 idle ticks, which is
        // 50 %, and the second 100 busy and none idle, which is 100 %. Together that is 150 busy
        // of 200, or 75 %.
        tree.setStat({{150, 0, 100, 850, 0, 0, 0, 0}, {400, 0, 100, 600, 0, 0, 0, 0}});
        clock.step(std::chrono::seconds(1));
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 75.0);
        QCOMPARE(sensorReal("/intelcpu/0/load/1"), 50.0);
        QCOMPARE(sensorReal("/intelcpu/0/load/2"), 100.0);
        // Too short a window: the last load stands rather than a zero or a jump.
        tree.setStat({{151, 0, 100, 851, 0, 0, 0, 0}, {400, 0, 100, 602, 0, 0, 0, 0}});
        // Since the last sample the two processors have gained 4 ticks, of which 1 was busy. Used
        // as they are they would give 25 %, so the 75 below shows that the old load was kept.
        clock.step(std::chrono::seconds(1));
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 75.0);
        // Counters that go back (a processor taken offline and back) start over.
        tree.setStat({{10, 0, 0, 30, 0, 0, 0, 0}, {10, 0, 0, 30, 0, 0, 0, 0}});
        // The new counters are smaller than the last sample, so a difference would be negative.
        // Taken since boot they are 20 busy of 80 ticks, which gives the 25 % expected.
        clock.step(std::chrono::seconds(1));
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 25.0);
    }

    // The times grow by one clock tick a tick: sooner than a window's ticks
    // after the last sample no read can fill a window, and the file (which the
    // kernel writes out whole at each read) is left alone.
    void cpuLoadStandsUntilAWindowCanHaveFilled_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<double>("expected");
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        // Ten clock ticks in milliseconds, which is 100 ms at 100 ticks a second. The rate is
        // asked of the system because it is not the same everywhere, and 100 stands in if
        // sysconf() fails, which also avoids dividing by zero or less.
        const int windowMs = int(10 * 1000 / (ticksPerSecond > 0 ? ticksPerSecond : 100));
        QTest::newRow("at once") << 0 << 75.0;
        QTest::newRow("just before a window can fill") << windowMs - 1 << 75.0;
        QTest::newRow("once a window can have filled") << windowMs << 25.0;
    }

    // The first two readings set up a load of 75 % with a known sample time. The third changes the
    // counters and moves the clock by the row's time, so the result tells whether the publisher
    // looked at the file again.
    void cpuLoadStandsUntilAWindowCanHaveFilled()
    {
        QFETCH(int, afterMs);
        QFETCH(double, expected);
        SensorTree tree;
        tree.buildStandard();
        SteppedClock clock;
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 30.0);
        tree.setStat({{150, 0, 100, 850, 0, 0, 0, 0}, {400, 0, 100, 600, 0, 0, 0, 0}});
        clock.step(std::chrono::seconds(1));
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 75.0);
        // A window long enough, of a quarter busy.
        tree.setStat({{200, 0, 100, 900, 0, 0, 0, 0}, {400, 0, 100, 700, 0, 0, 0, 0}});
        // The counters have gained 50 busy ticks of 200 since the last sample, so a new look gives
        // 25 %. At 0 ms, or one millisecond short of the window, the 75 % must still stand
        // although the file already holds enough ticks.
        clock.step(std::chrono::milliseconds(afterMs));
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), expected);
    }

    void cpuPackages_data()
    {
        QTest::addColumn<QStringList>("vendors");
        QTest::addColumn<QList<int>>("packages");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("intel") << QStringList{"GenuineIntel"} << QList<int>{0} << QStringList{"/intelcpu/0"};
        QTest::newRow("amd") << QStringList{"AuthenticAMD", "AuthenticAMD"} << QList<int>{0, 0}
                             << QStringList{"/amdcpu/0"};
        QTest::newRow("other vendor") << QStringList{"ARM"} << QList<int>{0} << QStringList{"/cpu/0"};
        QTest::newRow("two packages") << QStringList{"GenuineIntel", "GenuineIntel"} << QList<int>{0, 1}
                                      << QStringList{"/intelcpu/0", "/intelcpu/1"};
    }

    // The tree gets processor files and nothing else, so the hardware list consists of the
    // packages alone. The vendor picks the first part of the identifier and the package number the
    // last, with "cpu" for a vendor that is neither Intel nor AMD.
    void cpuPackages()
    {
        QFETCH(QStringList, vendors);
        QFETCH(QList<int>, packages);
        QFETCH(QStringList, expected);
        SensorTree tree;
        std::vector<SensorTree::Cpu> cpus;
        std::vector<SensorTree::Times> times;
        // The vendors and packages lists are read side by side, one entry per processor, so a data
        // row must give both the same length.
        for (qsizetype i = 0; i < vendors.size(); ++i) {
            SensorTree::Cpu cpu;
            cpu.vendor = vendors[i];
            cpu.package = packages[i];
            cpus.push_back(cpu);
            times.push_back({10, 0, 0, 90, 0, 0, 0, 0});
        }
        tree.setCpuInfo(cpus);
        tree.setStat(times);
        QCOMPARE(identifiers(hardwareRows()), expected);
        // Each package has its own total and one load per processor.
        QStringList totals;
        for (const Row& row : sensorRows())
            if (row.name == QLatin1String("CPU Total"))
                totals << row.parent;
        // Comparing the whole list also checks that no package has a second total: two AMD
        // processors in one package give one "/amdcpu/0", not two.
        QCOMPARE(totals, expected);
    }

    // The first processor has both sources and cpufreq wins: 2400000 kHz gives 2400 MHz rather
    // than the 3200 of cpuinfo. The second falls back to cpuinfo. The third has neither and gets
    // no clock sensor at all, rather than one that fails when read.
    void clocksComeFromCpufreqElseCpuinfo()
    {
        SensorTree tree;
        SensorTree::Cpu first, second, third;
        third.mhz.clear();
        tree.setCpuInfo({first, second, third});
        tree.setCpuFreq(0, 2400000);
        QStringList clocks;
        for (const Row& row : sensorRows())
            if (row.type == QLatin1String("Clock"))
                clocks << row.identifier;
        QCOMPARE(clocks, QStringList({"/intelcpu/0/clock/1", "/intelcpu/0/clock/2"}));
        QCOMPARE(sensorReal("/intelcpu/0/clock/1"), 2400.0);
        QCOMPARE(sensorReal("/intelcpu/0/clock/2"), 3200.0);
    }

    void chipKinds()
    {
        SensorTree tree;
        // The chips are added in the order 0, 2, 10, 1 but expected as 0, 1, 2, 10. That covers
        // sorting by number, since sorted as text hwmon10 would come before hwmon2.
        tree.addChip(0, "acpitz");
        tree.addInput(0, "temp1", "27800");
        tree.addChip(2, "amdgpu", "pci0000:00/0000:03:00.0", "pci");
        tree.addInput(2, "power1", "1");
        // Removing the input leaves power1_average as the one source of this sensor, and its
        // 30000000 microwatts are the 30 W expected below.
        tree.remove(tree.inputPath(2, "power1"));
        tree.write(tree.sysfs() + "/class/hwmon/hwmon2/power1_average", "30000000\n");
        const QString nvme = tree.addChip(10, "nvme");
        // The model file of the device supplies the hardware's name, where the other chips here
        // have no such file.
        tree.write(nvme + "/device/model", "Example SSD 1TB\n");
        tree.addInput(10, "temp1", "38850", "Composite");
        const QString old = tree.addChip(1, "acpitz");
        // This chip has its readings in the device folder instead of its own, and they must be
        // found there. It is also the second acpitz without a device, so both would be
        // "acpitz-virtual-0" and the later one gets "#2".
        tree.write(old + "/device/temp1_input", "30000\n");
        tree.write(old + "/device/humidity1_input", "45500\n");

        const QList<Row> hardware = hardwareRows();
        QCOMPARE(identifiers(hardware),
                 QStringList({"/lpc/acpitz-virtual-0", "/lpc/acpitz-virtual-0#2", "/atigpu/amdgpu-pci-0300",
                              "/hdd/nvme-virtual-0"}));
        QCOMPARE(hardware[2].type, QStringLiteral("GpuAti"));
        QCOMPARE(hardware[3].type, QStringLiteral("HDD"));
        QCOMPARE(hardware[3].name, QStringLiteral("Example SSD 1TB"));
        QCOMPARE(identifiers(sensorRows()),
                 QStringList({"/lpc/acpitz-virtual-0/temperature/1", "/lpc/acpitz-virtual-0#2/temperature/1",
                              "/lpc/acpitz-virtual-0#2/humidity/1", "/atigpu/amdgpu-pci-0300/power/1",
                              "/hdd/nvme-virtual-0/temperature/1"}));
        QCOMPARE(sensorReal("/atigpu/amdgpu-pci-0300/power/1"), 30.0);
        QCOMPARE(sensorReal("/lpc/acpitz-virtual-0#2/humidity/1"), 45.5);
        QCOMPARE(sensorReal("/lpc/acpitz-virtual-0#2/temperature/1"), 30.0);
    }

    void chipIdentifiersFollowTheirDevice_data()
    {
        QTest::addColumn<QString>("device");  // below <sysfs>/devices
        QTest::addColumn<QString>("subsystem");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The number after the dot is decimal and the address in the identifier hexadecimal: 656
        // is 0x290, which gives "isa-0290".
        QTest::newRow("Super I/O platform device") << "platform/nct6775.656"
                                                   << "platform"
                                                   << "nct6775"
                                                   << "/lpc/nct6775-isa-0290";
        QTest::newRow("processor platform device") << "platform/coretemp.0"
                                                   << "platform"
                                                   << "coretemp"
                                                   << "/lpc/coretemp-isa-0000";
        QTest::newRow("PCI card") << "pci0000:00/0000:03:00.0"
                                  << "pci"
                                  << "amdgpu"
                                  << "/atigpu/amdgpu-pci-0300";
        // The address is packed into one hexadecimal number: the domain shifted by 16 bits, the
        // bus by 8, the device by 3, plus the function. Here that is 0x10000 + 0x200 + 0xf8 + 7 =
        // 0x102ff. For the card above, the bus alone gives 0x0300.
        QTest::newRow("PCI device in another domain") << "pci0001:00/0001:02:1f.7"
                                                      << "pci"
                                                      << "k10temp"
                                                      << "/lpc/k10temp-pci-102ff";
        QTest::newRow("I2C chip") << "i2c-0/0-0048"
                                  << "i2c"
                                  << "lm75"
                                  << "/lpc/lm75-i2c-0-48";
        // The device is on the i2c bus, but its adapter's name, written by the test below, begins
        // with "ISA". That makes the address an ISA one, printed with four digits and without the
        // adapter's number.
        QTest::newRow("I2C chip on the ISA adapter") << "i2c-1/1-0290"
                                                     << "i2c"
                                                     << "w83781d"
                                                     << "/lpc/w83781d-isa-0290";
        QTest::newRow("SPI chip") << "spi0/spi0.1"
                                  << "spi"
                                  << "adc"
                                  << "/lpc/adc-spi-0-1";
        QTest::newRow("ACPI thermal zone") << "LNXSYSTM:00/LNXTHERM:00"
                                           << "acpi"
                                           << "acpitz"
                                           << "/lpc/acpitz-acpi-0";
        // The identifier takes the first field, the bus type 0003, and the running number 0005
        // after the dot. The vendor and product between them do not appear.
        QTest::newRow("HID device") << "usb1/0003:1B1C:0C1A.0005"
                                    << "hid"
                                    << "corsaircpro"
                                    << "/lpc/corsaircpro-hid-3-5";
        QTest::newRow("MDIO PHY") << "mdio/stmmac-0:01"
                                  << "mdio_bus"
                                  << "phy"
                                  << "/lpc/phy-mdio-1";
        QTest::newRow("SCSI disk") << "target2:0:0/2:0:0:0"
                                   << "scsi"
                                   << "drivetemp"
                                   << "/hdd/drivetemp-scsi-2-0";
        // A bus without a form of its own is treated like a chip without any device and becomes
        // "virtual-0".
        QTest::newRow("device on another bus") << "usb1/1-1"
                                               << "usb"
                                               << "foo"
                                               << "/lpc/foo-virtual-0";
        QTest::newRow("no device") << ""
                                   << ""
                                   << "acpitz"
                                   << "/lpc/acpitz-virtual-0";
    }

    // Both adapters are present for every row, though the two I2C rows are the ones whose device
    // names refer to them. With a single chip and a single input, the whole lists can be compared,
    // which also shows that the sensor takes over the chip's identifier unchanged.
    void chipIdentifiersFollowTheirDevice()
    {
        QFETCH(QString, device);
        QFETCH(QString, subsystem);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        SensorTree tree;
        tree.write(tree.sysfs() + "/class/i2c-adapter/i2c-0/device/name", "SMBus I801 adapter at f000\n");
        tree.write(tree.sysfs() + "/class/i2c-adapter/i2c-1/device/name", "ISA main adapter\n");
        tree.addChip(7, name, device, subsystem);
        tree.addInput(7, "temp1", "30000");
        QCOMPARE(identifiers(hardwareRows()), QStringList{expected});
        QCOMPARE(identifiers(sensorRows()), QStringList{expected + "/temperature/1"});
    }

    // The identifier comes from the device and not from the hwmon folder, whose number depends on
    // the order in which drivers load. The device platform/nct6775.656 keeps its identifier when
    // it moves from hwmon0 to hwmon5, while it87.2576, now in hwmon0, gets 0xa10.
    void chipKeepsItsIdentifiersUnderAnotherNumber()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        const QString cputin = QStringLiteral("/lpc/nct6775-isa-0290/temperature/1");
        QCOMPARE(sensorReal(cputin), 31.7);
        // Taken out; another chip comes first and takes its number, then it comes back.
        QVERIFY(QDir(tree.sysfs() + "/class/hwmon/hwmon0").removeRecursively());
        tree.addChip(0, "it8728", "platform/it87.2576", "platform");
        tree.addInput(0, "temp1", "20000");
        tree.addChip(5, "nct6775", "platform/nct6775.656", "platform");
        tree.addInput(5, "temp1", "33000", "CPUTIN");
        // More than a second has to pass, or the publisher would still go by the chips it found
        // before the exchange.
        clock.step(std::chrono::milliseconds(1100));
        QCOMPARE(identifiers(hardwareRows()),
                 QStringList({"/intelcpu/0", "/ram", "/lpc/it8728-isa-0a10", "/lpc/nct6775-isa-0290"}));
        QCOMPARE(sensorReal(cputin), 33.0);
        QCOMPARE(sensorReal("/lpc/it8728-isa-0a10/temperature/1"), 20.0);
    }

    // Positions must agree with the enumeration, because callers use either way to the same
    // sensor. Position 12 is the thirteenth sensor, CPUTIN, after five of the processor, three of
    // the memory, three voltages and one current.
    void sensorsByPosition()
    {
        SensorTree tree;
        tree.buildStandard();
        const QStringList enumerated = identifiers(sensorRows());
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), 0);
        QCOMPARE(set.Count(), 20);
        QStringList byPosition;
        // Goes from the last position to the first, so that an implementation that merely handed
        // out the next sensor at each call would give the reverse order and fail.
        for (int i = set.Count() - 1; i >= 0; --i)
            byPosition.prepend(set.ItemIndex(i).text("Identifier"));
        QCOMPARE(byPosition, enumerated);
        QCOMPARE(set.ItemIndex(12).real("Value"), 31.7);
        auto hardware = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Hardware")),
                                                   QStringLiteral("WQL"), 0);
        QCOMPARE(hardware.Count(), 3);
        QCOMPARE(hardware.ItemIndex(1).text("Identifier"), QStringLiteral("/ram"));
    }

    void valueFileContents_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");  // the value, or the end of the failure text
        // The file holds thousandths of a degree, so 31700 is read as 31.7. Blanks and line breaks
        // around the number are allowed, but anything else beside it makes the whole content no
        // number.
        QTest::newRow("whole number and line break") << QByteArray("31700\n") << QStringLiteral("31.7");
        QTest::newRow("negative") << QByteArray("-5000\n") << QStringLiteral("-5");
        QTest::newRow("no line break") << QByteArray("45000") << QStringLiteral("45");
        QTest::newRow("blanks around") << QByteArray("  27800 \n") << QStringLiteral("27.8");
        QTest::newRow("leading plus") << QByteArray("+1200\n") << QStringLiteral("1.2");
        QTest::newRow("real number") << QByteArray("12500.5\n") << QStringLiteral("12.5005");
        QTest::newRow("two numbers") << QByteArray("1 2\n") << QStringLiteral("holds \"1 2\", which is no number");
        QTest::newRow("number and text") << QByteArray("31700 mC\n")
                                         << QStringLiteral("holds \"31700 mC\", which is no number");
        QTest::newRow("infinity") << QByteArray("inf\n") << QStringLiteral("holds \"inf\", which is no number");
        QTest::newRow("plus alone") << QByteArray("+\n") << QStringLiteral("holds \"+\", which is no number");
    }

    void valueFileContents()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        SensorTree tree;
        tree.buildStandard();
        tree.write(tree.inputPath(SensorTree::StandardChip, "temp1"), content);
        const QString value = valueOrFailure("/lpc/nct6775-isa-0290/temperature/1");
        // Accepts either the exact value or a failure text with the expected end. Asking for
        // "Property" at the start keeps other failures, such as a missing sensor, from passing.
        QVERIFY2(value == expected || (value.startsWith("Property") && value.endsWith(expected)), qPrintable(value));
    }

    void cpuClockFromItsProcessorsLines_data()
    {
        QTest::addColumn<int>("core");  // 1-based, as the sensor's number
        QTest::addColumn<double>("mhz");
        QTest::newRow("first processor") << 1 << 1000.5;
        QTest::newRow("after a line longer than a chunk") << 5 << 1004.5;
        QTest::newRow("in the middle") << 18 << 1017.5;
        QTest::newRow("last processor") << 40 << 1039.5;
    }

    // Sensor clock/N belongs to processor N - 1, so core 18 must give the 1017.5 of processor 17.
    // With 40 processors the file is far larger than one flags line, and the rows take the clock
    // from its start, middle and end.
    void cpuClockFromItsProcessorsLines()
    {
        QFETCH(int, core);
        QFETCH(double, mhz);
        SensorTree tree;
        tree.write(tree.procfs() + "/cpuinfo", bigCpuInfo(40));
        QCOMPARE(sensorReal(QStringLiteral("/amdcpu/0/clock/%1").arg(core)), mhz);
    }

    // The clock of a processor is found by the number in its "processor" line, and reading ends
    // once it is found. Damage further on in the file does not disturb it, and damage before it is
    // passed over.
    void cpuClockStopsAtItsLine()
    {
        SensorTree tree;
        tree.write(tree.procfs() + "/cpuinfo", bigCpuInfo(3));
        QCOMPARE(sensorReal("/amdcpu/0/clock/1"), 1000.5);
        // What follows the first processor's clock is never looked at for it.
        QByteArray broken = bigCpuInfo(3);
        broken.replace("cpu MHz\t\t: 1001.500", "cpu MHz\t\t: warm");
        tree.write(tree.procfs() + "/cpuinfo", broken);
        QCOMPARE(sensorReal("/amdcpu/0/clock/1"), 1000.5);
        // Processor 1 is the one with the broken line, which is sensor number 2. Its neighbours
        // must keep their own clocks, and it must not borrow the 1002.5 that follows.
        QVERIFY(valueOrFailure("/amdcpu/0/clock/2").endsWith("/cpuinfo gives no clock for processor 1"));
        QCOMPARE(sensorReal("/amdcpu/0/clock/3"), 1002.5);
        // A processor taken out of the file gives no clock rather than another one's.
        QByteArray without = bigCpuInfo(3);
        without.replace("processor\t: 2", "processor\t: 7");
        tree.write(tree.procfs() + "/cpuinfo", without);
        // The third block is still in the file with a clock of 1002.5, but it now belongs to
        // processor 7. Counting blocks instead of comparing numbers would wrongly return it.
        QVERIFY(valueOrFailure("/amdcpu/0/clock/3").endsWith("/cpuinfo gives no clock for processor 2"));
    }

    void cpuLoadFromItsLines_data()
    {
        QTest::addColumn<QByteArray>("later");  // /proc/stat at the second sample
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected");

        // At discovery: cpu 400 0 200 1400, cpu0 100 0 100 800, cpu1 300 0 100 600.
        const QByteArray tail = "intr 1 " + QByteArray("0 ").repeated(20000) + "\nctxt 9\nbtime 1\n";
        // The total line gains 300 busy and 100 idle ticks, which gives 75 %. The lines of the two
        // processors gain just 50 busy of 100, so adding them up would give 50 instead.
        QTest::newRow("the total reads the line of all processors")
            << QByteArray("cpu  700 0 200 1500 0 0 0 0 0 0\ncpu0 150 0 100 850\ncpu1 300 0 100 600\n") + tail
            << QStringLiteral("/intelcpu/0/load/0") << QStringLiteral("75");
        // Here the total line gains 500 busy of 600 ticks, about 83 %, while cpu0 gains 50 of 100.
        // The 50 expected can come from the core's own line alone.
        QTest::newRow("a core reads its own line")
            << QByteArray("cpu  900 0 200 1500 0 0 0 0 0 0\ncpu0 150 0 100 850\ncpu1 300 0 100 600\n") + tail
            << QStringLiteral("/intelcpu/0/load/1") << QStringLiteral("50");
        // Counters at zero on the other lines must not matter to cpu1, which gains 30 busy ticks
        // of 100. The lines also have just four fields, which are enough for a load.
        QTest::newRow("the second core") << QByteArray("cpu  0 0 0 0\ncpu0 0 0 0 0\ncpu1 330 0 100 670\n")
                                         << QStringLiteral("/intelcpu/0/load/2") << QStringLiteral("30");
        // One field gives no idle time and so no load. The line counts as absent rather than as a
        // processor that is fully busy.
        QTest::newRow("a line of fewer fields")
            << QByteArray("cpu  500 0 200 1500\ncpu0 150 0 100 850\ncpu1 300\n") << QStringLiteral("/intelcpu/0/load/2")
            << QStringLiteral("/stat has no line for cpu1");
        QTest::newRow("the core's line gone")
            << QByteArray("cpu  500 0 200 1500\ncpu0 150 0 100 850\n") + tail << QStringLiteral("/intelcpu/0/load/2")
            << QStringLiteral("/stat has no line for cpu1");
        QTest::newRow("the line of all gone")
            << QByteArray("cpu0 150 0 100 850\ncpu1 300 0 100 600\n") << QStringLiteral("/intelcpu/0/load/0")
            << QStringLiteral("/stat has no line for all processors");
    }

    void cpuLoadFromItsLines()
    {
        QFETCH(QByteArray, later);
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        SensorTree tree;
        tree.buildStandard();
        // This listing makes the publisher find its sensors and take the first sample from the
        // standard tree. The second file's counters are measured against that sample, so it has to
        // come before the write.
        QCOMPARE(identifiers(sensorRows()).size(), 20);
        tree.write(tree.procfs() + "/stat", later);
        const QString value = valueOrFailure(identifier);
        QVERIFY2(value == expected || (value.startsWith("Property") && value.endsWith(expected)), qPrintable(value));
    }

    void loadOfAPackageSumsItsProcessorsLines()
    {
        SensorTree tree;
        SensorTree::Cpu first, second;
        second.package = 1;
        // With two packages the line of all processors would mix them, so each package's total has
        // to be the sum over its own processors: the first two here, and the third by itself.
        tree.setCpuInfo({first, first, second});
        tree.setStat({{10, 0, 0, 90, 0, 0, 0, 0}, {10, 0, 0, 90, 0, 0, 0, 0}, {10, 0, 0, 90, 0, 0, 0, 0}});
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 10.0);
        tree.setStat({{60, 0, 0, 140, 0, 0, 0, 0}, {10, 0, 0, 190, 0, 0, 0, 0}, {100, 0, 0, 100, 0, 0, 0, 0}});
        QCOMPARE(sensorReal("/intelcpu/0/load/0"), 25.0);  // (50 + 0) of (100 + 100)
        // This load was not read before, yet 90 busy of 100 new ticks are expected and not the 50
        // % since boot. The starting sample is therefore the one taken at discovery, when the
        // other package was first read.
        QCOMPARE(sensorReal("/intelcpu/1/load/0"), 90.0);
    }

    void memoryFromItsLines_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("expected");
        const QByteArray gb4 = QByteArray::number(4 * 1024 * 1024);
        // The file counts in kB, so 4 * 1024 * 1024 is 4 GB. With 1 GB of them available, 3 of 4
        // are in use, which gives 75 %.
        QTest::newRow("total and available") << "MemTotal: " + gb4 +
                " kB\nMemFree: 1 kB\nMemAvailable: " + QByteArray::number(1024 * 1024) + " kB\nBuffers: 1 kB\n"
                                             << QStringLiteral("/ram/load/0") << QStringLiteral("75");
        QTest::newRow("nothing after them is read")
            << "MemTotal: " + gb4 + " kB\nMemAvailable: " + QByteArray::number(3 * 1024 * 1024) +
                " kB\nBuffers: warm\n" + QByteArray("Junk: x\n").repeated(2000)
            << QStringLiteral("/ram/data/1") << QStringLiteral("3");
        // Without MemAvailable the sum of free, buffers and cached stands in for it: 1 + 0.5 + 0.5
        // = 2 GB, which leaves 2 of 4 GB used.
        QTest::newRow("an older kernel without MemAvailable") << "MemTotal: " + gb4 +
                " kB\nMemFree: " + QByteArray::number(1024 * 1024) + " kB\nBuffers: " + QByteArray::number(512 * 1024) +
                " kB\nCached: " + QByteArray::number(512 * 1024) +
                " kB\n" << QStringLiteral("/ram/data/0") << QStringLiteral("2");
        QTest::newRow("no total") << QByteArray("MemFree: 1 kB\nMemAvailable: 1 kB\n") << QStringLiteral("/ram/load/0")
                                  << QStringLiteral("/meminfo gives no MemTotal");
        QTest::newRow("gone") << QByteArray() << QStringLiteral("/ram/load/0")
                              << QStringLiteral("/meminfo cannot be read");
    }

    void memoryFromItsLines()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(QString, identifier);
        QFETCH(QString, expected);
        SensorTree tree;
        tree.buildStandard();
        // The sensors are found while the file is still sound, so that the rows test reading a
        // known sensor and not whether it is discovered.
        QCOMPARE(identifiers(sensorRows()).size(), 20);
        if (meminfo.isEmpty())
            tree.remove(tree.procfs() + "/meminfo");
        else
            tree.write(tree.procfs() + "/meminfo", meminfo);
        const QString value = valueOrFailure(identifier);
        QVERIFY2(value == expected || (value.startsWith("Property") && value.endsWith(expected)), qPrintable(value));
    }

    // The first listing counts as the look. After 900 ms the new chip is not yet seen, and after
    // 200 ms more, at 1100, it is. A query in between must therefore not start the second anew.
    void chipListIsLookedAtOnceASecond()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        const QStringList before = identifiers(sensorRows());
        QCOMPARE(before.size(), 20);

        tree.addChip(3, "it8728");
        tree.addInput(3, "fan1", "800");
        clock.step(std::chrono::milliseconds(900));
        QCOMPARE(identifiers(sensorRows()), before);
        clock.step(std::chrono::milliseconds(200));
        QCOMPARE(identifiers(sensorRows()), before + QStringList{"/lpc/it8728-virtual-0/fan/1"});

        // A chip that goes takes its sensors with it.
        QVERIFY(QDir(tree.sysfs() + "/class/hwmon/hwmon3").removeRecursively());
        clock.step(std::chrono::milliseconds(1100));
        QCOMPARE(identifiers(sensorRows()), before);
    }

    // Adds one chip right after each look, three times over. If the publisher relied on the
    // folder's modification time alone, a chip that came within the resolution of that time could
    // stay unseen for good.
    void chipAddedJustAfterALookIsSeenAtTheNext()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        QCOMPARE(identifiers(sensorRows()).size(), 20);
        // As in sysfs, the chips are links to folders elsewhere; one comes
        // right after the look, while the folder's time may not have moved.
        for (int chip = 4; chip <= 6; ++chip) {
            const QString device = tree.sysfs() + QStringLiteral("/devices/platform/chip%1/hwmon").arg(chip);
            tree.write(device + "/name", "acpitz\n");
            tree.write(device + "/temp1_input", QByteArray::number(20000 + chip * 1000) + "\n");
            QVERIFY(QFile::link(device, tree.sysfs() + QStringLiteral("/class/hwmon/hwmon%1").arg(chip)));
            clock.step(std::chrono::milliseconds(1100));
            // Chips 4, 5 and 6 bring one sensor each, so the count goes 21, 22, 23.
            QCOMPARE(identifiers(sensorRows()).size(), 20 + chip - 3);
        }
        // The three chips share a name and have no recognised device, so the last of them, chip 6,
        // is "#3". Its file holds 20000 + 6 * 1000, read as 26.
        QCOMPARE(sensorReal("/lpc/acpitz-virtual-0#3/temperature/1"), 26.0);
    }

    void chipFolderMadeAnewIsReadFromTheNewOne()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        const QString id = QStringLiteral("/lpc/nct6775-isa-0290/temperature/1");
        QCOMPARE(sensorReal(id), 31.7);
        // Taken away and back within the second: the next read finds the new folder.
        const QString chip = tree.sysfs() + "/class/hwmon/hwmon0";
        QVERIFY(QDir(chip).removeRecursively());
        // The clock has not been stepped, so the sensor is still listed and its read fails instead
        // of giving the old value.
        QCOMPARE(valueOrFailure(id).endsWith("temp1_input cannot be read"), true);
        tree.addChip(0, "nct6775", "platform/nct6775.656", "platform");
        tree.addInput(0, "temp1", "40000", "CPUTIN");
        QCOMPARE(sensorReal(id), 40.0);
        // Moved away while a new one takes its name: the next look at the chips
        // sends the reads to the new one.
        QVERIFY(QDir().rename(chip, chip + ".old"));
        tree.addChip(0, "nct6775", "platform/nct6775.656", "platform");
        tree.addInput(0, "temp1", "50000", "CPUTIN");
        clock.step(std::chrono::milliseconds(1100));
        QCOMPARE(sensorReal(id), 50.0);
    }

    void hwmonFolderThatGoesLeavesTheProcessorsSensors()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        QCOMPARE(identifiers(sensorRows()).size(), 20);
        QVERIFY(QDir(tree.sysfs() + "/class/hwmon").removeRecursively());
        clock.step(std::chrono::milliseconds(1100));
        // Three loads, two clocks and three memory sensors make 8. The 12 others belonged to the
        // chip.
        QCOMPARE(identifiers(sensorRows()).size(), 8);
        QCOMPARE(identifiers(hardwareRows()), QStringList({"/intelcpu/0", "/ram"}));
    }

    void noReadableSourceRefusesTheConnection()
    {
        SensorTree::pointAtNothing();
        const QString text = failureOf([] { connectMonitor(); });
        // The variables are unset before the comparison because QCOMPARE returns from the function
        // when it fails, which would leave later tests pointing at the missing folders.
        qunsetenv("TEVRANO_SYSFS_ROOT");
        qunsetenv("TEVRANO_PROCFS_ROOT");
        QCOMPARE(text,
                 QStringLiteral("No hardware sensors can be read: neither /nonexistent/tevrano-test-sys/class/hwmon "
                                "nor /nonexistent/tevrano-test-proc/stat, /nonexistent/tevrano-test-proc/cpuinfo "
                                "or /nonexistent/tevrano-test-proc/meminfo is readable"));
    }

    // Folders that can be read but hold nothing are no failure. The connection succeeds and both
    // classes are simply empty, unlike in the test before.
    void readableButEmptySourcesGiveEmptyClasses()
    {
        SensorTree tree;
        QVERIFY(hardwareRows().isEmpty());
        QVERIFY(sensorRows().isEmpty());
    }

    void filesOfNoEndOrThatBlockAreReadWithABound_data()
    {
        QTest::addColumn<QString>("file");  // below the tree's folder
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("look");  // what the test reads afterwards
        QTest::addColumn<QString>("expected");
        const QString chip = QStringLiteral("sys/class/hwmon/hwmon0/");
        // Without a usable name the chip goes by its folder, hwmon0. A file of zeros has no line
        // to take, while one that starts with a proper line gives that line, however much follows
        // it.
        QTest::newRow("a name that never ends") << chip + "name"
                                                << "link to /dev/zero"
                                                << "chip name"
                                                << "hwmon0";
        QTest::newRow("a name that is a FIFO") << chip + "name"
                                               << "fifo"
                                               << "chip name"
                                               << "hwmon0";
        QTest::newRow("a name of 64 MB of zeros") << chip + "name"
                                                  << "zeros"
                                                  << "chip name"
                                                  << "hwmon0";
        QTest::newRow("a name line before 64 MB") << chip + "name"
                                                  << "line then zeros"
                                                  << "chip name"
                                                  << "nct6775";
        QTest::newRow("a label that never ends") << chip + "temp1_label"
                                                 << "link to /dev/zero"
                                                 << "name of sensor 13"
                                                 << "Temperature #1";
        // The processor is still listed when cpuinfo gives nothing, but under the identifier and
        // name used when the vendor and model are unknown.
        QTest::newRow("cpuinfo that never ends") << "proc/cpuinfo"
                                                 << "link to /dev/zero"
                                                 << "processor"
                                                 << "/cpu/0 CPU";
        // Losing /proc/stat takes away the three loads, and losing /proc/meminfo the three memory
        // sensors, so either way 17 of 20 remain.
        QTest::newRow("stat that never ends") << "proc/stat"
                                              << "link to /dev/zero"
                                              << "sensors"
                                              << "17";
        QTest::newRow("meminfo that never ends") << "proc/meminfo"
                                                 << "link to /dev/zero"
                                                 << "sensors"
                                                 << "17";
        // A FIFO without a writer would block an ordinary open for good. It is expected to read as
        // empty here, and so as no number, whereas a file without end counts as unreadable.
        QTest::newRow("a value file that is a FIFO") << chip + "temp1_input"
                                                     << "fifo"
                                                     << "value of sensor 13"
                                                     << "holds \"\", which is no number";
        QTest::newRow("a value file that never ends") << chip + "temp1_input"
                                                      << "link to /dev/zero"
                                                      << "value of sensor 13"
                                                      << "temp1_input cannot be read";
    }

    void filesOfNoEndOrThatBlockAreReadWithABound()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, look);
        QFETCH(QString, expected);
        SensorTree tree;
        tree.buildStandard();
        // The file names in the rows start with "sys/" or "proc/", so they are taken from the
        // folder above the sysfs root.
        const QString path = QFileInfo(tree.sysfs()).path() + QLatin1Char('/') + file;
        // The original has to go first, since neither a link nor a FIFO can be made where a file
        // already exists.
        QVERIFY(QFile::remove(path));
        if (kind == QLatin1String("link to /dev/zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            if (kind == QLatin1String("line then zeros"))
                big.write("nct6775\n");
            // Growing the file fills it with zeros after whatever was written, on common file
            // systems without storing 64 MB.
            QVERIFY(big.resize(64 * 1024 * 1024));
        }

        QString seen;
        if (look == QLatin1String("chip name")) {
            const QList<Row> hardware = hardwareRows();
            QCOMPARE(hardware.size(), 3);
            seen = hardware[2].name;
        } else if (look == QLatin1String("processor")) {
            seen = hardwareRows().first().identifier + QLatin1Char(' ') + hardwareRows().first().name;
        } else if (look == QLatin1String("sensors")) {
            seen = QString::number(sensorRows().size());
        } else if (look == QLatin1String("name of sensor 13")) {
            // Position 12 is the first temperature, the sensor whose label or value file the rows
            // replace. It must keep that position even when the file is unusable.
            seen = sensorRows().at(12).name;
        } else {
            seen = valueOrFailure(sensorRows().at(12).identifier);
        }
        QVERIFY2(seen == expected || seen.endsWith(expected), qPrintable(seen));
    }

    // A chip with a higher number goes to the end, so the positions of the sensors before it stay
    // as they were.
    void newChipIsAddedWithoutRenumbering()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        const QStringList before = identifiers(sensorRows());
        tree.write(tree.inputPath(SensorTree::StandardChip, "temp1"), "90000");
        sensorReal("/lpc/nct6775-isa-0290/temperature/1");
        tree.addChip(7, "it8728");
        tree.addInput(7, "fan1", "800");
        clock.step(std::chrono::milliseconds(1100));  // the chip list is looked at once a second
        const QStringList after = identifiers(sensorRows());
        QCOMPARE(after.mid(0, before.size()), before);
        QCOMPARE(after.mid(before.size()), QStringList{"/lpc/it8728-virtual-0/fan/1"});
        tree.write(tree.inputPath(SensorTree::StandardChip, "temp1"), "20000");
        // The file now holds 20 degrees, so the 90 comes from the reading made before the new chip
        // was found. Looking at the chips again must not drop the extremes of those that stayed.
        QCOMPARE(sensorReal("/lpc/nct6775-isa-0290/temperature/1", "Max"), 90.0);
    }
};

QTEST_GUILESS_MAIN(TestSensorPublisher)
#include "tst_sensorpublisher.moc"
