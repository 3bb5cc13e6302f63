// The hardware-monitor reader: status check, tables, chooser, dumps, the
// cyclic read and ReadSensorValue, on fixture sensor trees and, for states the
// machine's own sensors never show, on a namespace the test writes. What the
// "OpenHardwareMonitor" page makes of it is tst_monitorpage's.
#include "base/Failure.h"
#include "base/Guard.h"
#include "platform/charset/BoardCharset.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/SensorQuery.h"
#include "sources/monitor/MonitorReader.h"
#include "tests/fixtures/notices/NoticeRecorder.h"
#include "tests/fixtures/sensors/FakeMonitor.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QTest>

namespace {

using Table = MonitorReader::Table;
using Field = MonitorReader::TestField;

// The reader with the shared state it works on, as the engine holds them. The
// test presses what the page's buttons press, each in the guard that stands
// around a handler, and reads what the page would show from the reader; what
// the reader tells the user is recorded.
struct Harness {
    // 1 while no query runs, 0 while one does. The reader works on this variable and the two
    // counts by reference, so they are declared ahead of it, and a test can set the flag to 0 to
    // play a query under way.
    std::uint8_t monitorIdle = 1;
    std::int32_t hardwareCount = 0;
    std::int32_t sensorCount = 0;
    // Start at values other than 0, so that a test can tell whether the reader called the function
    // that clears them.
    std::int32_t delayCounter = 5, repeatCounter = 6, loopStartLine = 7;
    MonitorReader reader{monitorIdle, hardwareCount, sensorCount,
                         [this] { delayCounter = repeatCounter = loopStartLine = 0; }};
    NoticeRecorder notices;

    // Writes the column titles into row 0 of both tables; the tests count that row in what rows()
    // returns.
    Harness() { reader.writeHeaderRows(); }

    // A Failure that escapes the handler ends in the guard and arrives in the recorder as an error
    // report. The reader's own messages are counted apart from those, so a test can tell the two
    // ways of telling the user.
    void checkStatus()
    {
        runGuarded([this] { reader.BtnCheckOHMClick(); });
    }
    void dumpHardware()
    {
        runGuarded([this] { reader.BtnReadHWDbgClick(); });
    }
    void dumpSensors()
    {
        runGuarded([this] { reader.BtnReadSensorDbgClick(); });
    }

    QStringList chooser() const { return reader.chooserItems(); }

    // The order is sensor, type, hardware, its type, value, and the expected lists below follow
    // it. The identifier field is left out and checked by itself.
    QStringList testFields() const
    {
        return {reader.testField(Field::Sensor), reader.testField(Field::Type), reader.testField(Field::Hardware),
                reader.testField(Field::Type2), reader.testField(Field::Value)};
    }

    // The rows of a table, the header row among them.
    int rows(Table table) const { return reader.table(table).rowCount(); }

    // Cells come back as text in column order, with the running number first.
    QStringList row(Table table, int r) const
    {
        QStringList cells;
        for (int c = 0; c < MonitorTable::Columns; ++c)
            cells << reader.table(table).cell(r, c);
        return cells;
    }

    QStringList debugLines() const { return reader.debugLines(); }

    // Both lamp questions read the same online state, so exactly one of the two holds at a time.
    bool lampsLit() const { return reader.online(); }
    bool lampsDark() const { return !reader.online(); }
    bool scriptCountersCleared() const { return delayCounter == 0 && repeatCounter == 0 && loopStartLine == 0; }

    // The user picks item k of the chooser.
    void choose(int k)
    {
        // The choice is set before the handler runs, since the handler takes no argument and has
        // to find the new number in the reader.
        reader.setChosenSensor(k);
        reader.CB1Change();
    }
};

const QStringList AllDummy(5, QStringLiteral("dummy"));

// The identifiers of the sensors in their order, as the monitor gives them.
QStringList sensorIdentifiers()
{
    // Runs the reader's own query past the reader, so that entry n - 1 of the list belongs to the
    // sensor that ReadSensorValue(n) reads.
    auto set = sensors::SensorLocator::create(sensors::LocatorClassName)
                   .ConnectServer(QStringLiteral("."), sensors::MonitorNamespace, {}, {})
                   .ExecQuery(MonitorReader::SensorQuery, QStringLiteral("WQL"), sensors::FlagForwardOnly);
    QStringList identifiers;
    auto instances = set.NewEnum();
    // Next() gives an empty result after the last sensor, which ends the loop.
    while (const auto sensor = instances.Next())
        identifiers << sensor->text(QStringLiteral("Identifier"));
    return identifiers;
}
const QString Dashes(70, QLatin1Char('-'));

// n sensors on two hardware of the fake.
std::shared_ptr<FakeMonitor> fakeWith(int hardware, int sensors)
{
    // Sensor number n, counted from 1, is named "S" and n and has the value 9 + n, so S5 reads
    // 14.00. The parents alternate between /hw/0 and /hw/1 whatever the number of hardware, so
    // with fewer than two some sensors name a parent that is not there.
    auto monitor = std::make_shared<FakeMonitor>();
    for (int h = 0; h < hardware; ++h)
        monitor->hardware << FakeMonitor::makeHardware(QStringLiteral("/hw/%1").arg(h), QStringLiteral("HW %1").arg(h),
                                                       QStringLiteral("SuperIO"));
    for (int s = 0; s < sensors; ++s)
        monitor->sensors << FakeMonitor::makeSensor(QStringLiteral("/hw/%1").arg(s % 2),
                                                    QStringLiteral("S%1").arg(s + 1), QStringLiteral("Temperature"),
                                                    10.0 + s, s);
    // Publishes the fake for the queries that follow. The caller keeps the pointer and may change
    // the lists later; the next query then finds the changed lists.
    monitor->install();
    return monitor;
}

}

// Most tests set up a source of sensors, build a Harness, load the tables through checkStatus()
// and then look at the reader and its shared variables. The sources and the regional override lie
// outside the Harness and outlast it, so they are put back after each test.
class TestMonitorReader : public QObject {
    Q_OBJECT

private slots:
    // Fixes the separators to the defaults of RegionalSettings, a point for decimals and a comma
    // for thousands, so the expected texts do not depend on the machine's locale.
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }

    // Qt Test calls this after a failed check as well, so a fake or an override left by a broken
    // test does not reach the next one.
    void cleanup()
    {
        FakeMonitor::uninstall();
        RegionalSettingsProvider::clearOverride();
    }

    // The state before any query: the header and two more rows in each table, "0" as the single
    // entry of the chooser, and the cyclic read off but open to be switched on.
    void readerAtStart()
    {
        Harness h;
        QCOMPARE(h.rows(Table::Hardware), 3);
        QCOMPARE(h.rows(Table::Sensor), 3);
        QCOMPARE(h.row(Table::Hardware, 0), QStringList({"Nr", "Identifier", "Name", "Type"}));
        QCOMPARE(h.row(Table::Sensor, 0), QStringList({"Nr", "Hardware", "Name", "Type"}));
        QCOMPARE(h.chooser(), QStringList{"0"});
        QCOMPARE(h.reader.chosenSensor(), 0);
        QCOMPARE(h.testFields(), AllDummy);
        QCOMPARE(h.reader.testField(Field::Identifier), QStringLiteral("dummy"));
        QVERIFY(!h.reader.cyclicRead());
        QVERIFY(h.reader.cyclicReadEnabled());
        QVERIFY(h.lampsDark());
        QVERIFY(!h.reader.reading());
        QVERIFY(h.debugLines().isEmpty());
    }

    // The good case. The tables hold the header and one row for each item found, 1 + 3 and 1 + 20,
    // and the chooser runs from "0", which means no sensor, to "20".
    void statusCheckWithThreeHardwareAndTwentySensors()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        // Switched on beforehand so that the test sees the status check switch it off again.
        h.reader.setCyclicRead(true);
        h.checkStatus();

        QCOMPARE(h.notices.count(), 0);
        QCOMPARE(h.rows(Table::Hardware), 4);
        QCOMPARE(h.rows(Table::Sensor), 21);
        QCOMPARE(h.hardwareCount, 3);
        QCOMPARE(h.sensorCount, 20);
        QStringList numbers;
        for (int k = 0; k <= 20; ++k)
            numbers << QString::number(k);
        QCOMPARE(h.chooser(), numbers);
        QCOMPARE(h.reader.chosenSensor(), 0);
        QVERIFY(h.lampsLit());
        QCOMPARE(h.testFields(), AllDummy);
        QVERIFY(!h.reader.cyclicRead());
        QVERIFY(h.scriptCountersCleared());
        // The check takes the flag while it queries and has to give it back, or every later button
        // press and timer tick would do nothing.
        QCOMPARE(h.monitorIdle, 1);
        QCOMPARE(h.row(Table::Hardware, 1),
                 QStringList({"1", "/intelcpu/0", "Intel(R) Core(TM) i5-4460 CPU @ 3.20GHz", "CPU"}));
        QCOMPARE(h.row(Table::Hardware, 3), QStringList({"3", "/lpc/nct6775-isa-0290", "nct6775", "SuperIO"}));
        QCOMPARE(h.row(Table::Sensor, 1), QStringList({"1", "/intelcpu/0", "CPU Total", "Load"}));
        QCOMPARE(h.row(Table::Sensor, 13), QStringList({"13", "/lpc/nct6775-isa-0290", "CPUTIN", "Temperature"}));
        QCOMPARE(h.row(Table::Sensor, 20), QStringList({"20", "/lpc/nct6775-isa-0290", "Package", "Power"}));
    }

    // No hardware is enough to call the monitor unreachable, although the sensors were found and
    // loaded. The empty table gets one row of "?" under its header, hence 2 rows. This is a
    // message from the reader, not an error report from the guard.
    void statusCheckWithEmptyHardwareAndTwentySensors()
    {
        auto monitor = fakeWith(0, 20);
        Harness h;
        h.checkStatus();

        QCOMPARE(h.notices.texts(), QStringList{"Error : cant reach OpenHardwareMonitor"});
        QCOMPARE(h.notices.messages(), 1);
        QCOMPARE(h.rows(Table::Hardware), 2);
        QCOMPARE(h.row(Table::Hardware, 1), QStringList(4, "?"));
        QCOMPARE(h.rows(Table::Sensor), 21);
        QCOMPARE(h.hardwareCount, 0);
        QCOMPARE(h.sensorCount, 20);
        QCOMPARE(h.chooser().size(), 21);
        // Sensor 20 has the value 10 + 19. The dark lamp does not keep the read from going
        // through.
        QVERIFY(h.lampsDark());
        // The script may read the loaded sensors all the same.
        QCOMPARE(h.reader.ReadSensorValue(20), QByteArray("29.00"));
    }

    // The reverse of the case before: one hardware without a sensor. The message is the same, and
    // here it is the sensor table that gets the row of "?".
    void statusCheckWithEmptySensors()
    {
        SensorTree tree;
        tree.addChip(0, "acpitz");  // a chip without inputs, and no procfs
        Harness h;
        h.checkStatus();

        QCOMPARE(h.notices.texts(), QStringList{"Error : cant reach OpenHardwareMonitor"});
        QCOMPARE(h.hardwareCount, 1);
        QCOMPARE(h.sensorCount, 0);
        QCOMPARE(h.rows(Table::Sensor), 2);
        QCOMPARE(h.row(Table::Sensor, 1), QStringList(4, "?"));
        QCOMPARE(h.chooser(), QStringList{"0"});
        QVERIFY(h.lampsDark());
        QCOMPARE(h.monitorIdle, 1);
    }

    // With the flag at 0 the three handlers return before touching anything: the tables keep their
    // rows, the counters are not cleared and no line is dumped. They also leave the flag at 0,
    // because it belongs to the query under way.
    void statusCheckWhileAQueryRunsDoesNothing()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.monitorIdle = 0;
        h.checkStatus();
        h.reader.BtnReadHWDbgClick();
        h.reader.BtnReadSensorDbgClick();
        QCOMPARE(h.rows(Table::Hardware), 3);
        QCOMPARE(h.hardwareCount, 0);
        QCOMPARE(h.delayCounter, 5);
        QVERIFY(h.debugLines().isEmpty());
        QCOMPARE(h.monitorIdle, 0);
    }

    // Two ways to have no monitor. In the first the namespace is there but its sources cannot be
    // read, and the text names their paths. In the second the namespace itself has been removed,
    // so connecting fails.
    void missingNamespace_data()
    {
        QTest::addColumn<bool>("uninstalled");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no readable source")
            << false
            << "No hardware sensors can be read: neither /nonexistent/tevrano-test-sys/class/hwmon nor "
               "/nonexistent/tevrano-test-proc/stat, /nonexistent/tevrano-test-proc/cpuinfo or "
               "/nonexistent/tevrano-test-proc/meminfo is readable.";
        QTest::newRow("namespace not published") << true << "Invalid namespace \"root\\OpenHardwareMonitor\"";
    }

    void missingNamespace()
    {
        QFETCH(bool, uninstalled);
        QFETCH(QString, expected);
        SensorTree tree;
        // Must come after the tree is built and before the check, so that the query meets the
        // paths that do not exist.
        SensorTree::pointAtNothing();
        if (uninstalled)
            sensors::SensorNamespaces::remove(sensors::MonitorNamespace);
        Harness h;
        h.checkStatus();
        QCOMPARE(h.notices.texts(), QStringList{expected});
        QCOMPARE(h.notices.errorReports(), 1);
        // The failure leaves the check by an exception, and the flag is back at 1 all the same.
        // Without that the second click below would add no report.
        QCOMPARE(h.monitorIdle, 1);
        QVERIFY(h.lampsDark());
        // A second click runs the check again.
        h.checkStatus();
        QCOMPARE(h.notices.errorReports(), 2);
        QCOMPARE(h.notices.messages(), 0);
    }

    // The first number is how many of the eight loaded sensors are left when the read happens. A
    // number outside 1 to that count gives "?" and changes nothing else. With no sensor left, the
    // reader resets, whatever number was asked for, even 0.
    void readSensorValue_data()
    {
        QTest::addColumn<int>("sensors");
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("reset");
        QTest::newRow("5 of 3") << 3 << 5 << QByteArray("?") << false;
        QTest::newRow("5 of 8") << 8 << 5 << QByteArray("14.00") << false;
        QTest::newRow("first") << 8 << 1 << QByteArray("10.00") << false;
        QTest::newRow("0") << 8 << 0 << QByteArray("?") << false;
        QTest::newRow("negative") << 8 << -3 << QByteArray("?") << false;
        QTest::newRow("none at all") << 0 << 5 << QByteArray("?") << true;
        QTest::newRow("none at all, 0") << 0 << 0 << QByteArray("?") << true;
    }

    // The tables are loaded with all eight sensors, and the list is cut afterwards. That separates
    // what the reader loaded earlier from what the read itself finds.
    void readSensorValue()
    {
        QFETCH(int, sensors);
        QFETCH(int, n);
        QFETCH(QByteArray, expected);
        QFETCH(bool, reset);
        auto monitor = fakeWith(2, 8);
        Harness h;
        h.checkStatus();
        QVERIFY(h.lampsLit());
        // The cyclic read and a chosen sensor give the reset something to undo; without them the
        // checks for a reset would hold from the start.
        h.reader.setCyclicRead(true);
        h.choose(2);
        monitor->sensors = monitor->sensors.mid(0, sensors);

        QCOMPARE(h.reader.ReadSensorValue(n), expected);
        QCOMPARE(h.monitorIdle, 1);
        if (reset) {
            QVERIFY(h.lampsDark());
            QCOMPARE(h.chooser(), QStringList{"0"});
            QVERIFY(!h.reader.cyclicRead());
            QCOMPARE(h.testFields(), AllDummy);
            QCOMPARE(h.hardwareCount, 0);
            QCOMPARE(h.sensorCount, 0);
            QVERIFY(h.scriptCountersCleared());
        } else {
            QVERIFY(h.lampsLit());
            // A "?" for a number out of range keeps the loaded state. With 3 sensors left the
            // count still says 8, and the chooser has its 9 entries.
            QCOMPARE(h.sensorCount, 8);
            QCOMPARE(h.chooser().size(), 9);
            QVERIFY(h.reader.cyclicRead());
            QCOMPARE(h.reader.testField(Field::Sensor), QStringLiteral("S2"));
        }
    }

    // A null property raises a Failure when it is read, so the test fails if the reader touches
    // anything but the one value it was asked for.
    void readSensorValueReadsOnlyTheValueOfSensorN()
    {
        auto monitor = fakeWith(1, 4);
        // Every property but the fourth sensor's Value fails when read.
        for (int s = 0; s < 4; ++s)
            for (auto it = monitor->sensors[s].begin(); it != monitor->sensors[s].end(); ++it)
                if (s != 3 || it.key() != QLatin1String("Value"))
                    *it = sensors::PropertyValue::null("read");
        Harness h;
        QCOMPARE(h.reader.ReadSensorValue(4), QByteArray("13.00"));
        // One opening of the class shows that the read walks the sensors once, without counting
        // them first.
        QCOMPARE(monitor->opens("Sensor"), 1);
    }

    // Both ways of reading have to give the same bytes, formatting included, which is why the
    // separators are changed before the comparison.
    void readByIdentifierGivesWhatItsRowGives()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.checkStatus();
        QCOMPARE(h.sensorCount, 20);
        const QStringList identifiers = sensorIdentifiers();
        // Guards the indexing below: the list has to cover the 20 rows of the table for
        // identifiers[n - 1] to match row n.
        QCOMPARE(identifiers.size(), 20);
        RegionalSettings comma;
        comma.decimalSeparator = QStringLiteral(",");
        comma.thousandsSeparator = QStringLiteral(".");
        RegionalSettingsProvider::setOverride(comma);
        // Loads and clocks change between reads; the rest of the tree stays.
        for (int n = 6; n <= 20; ++n)
            QCOMPARE(h.reader.ReadSensorByIdentifier(identifiers[n - 1].toLatin1()), h.reader.ReadSensorValue(n));
        // The fan turns at 1234. With a point for thousands and a comma for decimals this reads
        // 1.234,00.
        QCOMPARE(h.reader.ReadSensorByIdentifier("/lpc/nct6775-isa-0290/fan/1"), QByteArray("1.234,00"));
        QVERIFY(h.lampsLit());
        QCOMPARE(h.monitorIdle, 1);
    }

    // A key may be an identifier or a name. A name that two sensors share gives "?" instead of the
    // first match, and so does one in another case.
    void readByIdentifier_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("identifier") << QByteArray("/lpc/nct6775-isa-0290/temperature/1") << QByteArray("31.70");
        QTest::newRow("identifier of temp10")
            << QByteArray("/lpc/nct6775-isa-0290/temperature/10") << QByteArray("45.00");
        // Gives the same 31.70 as the identifier in the first row, since both lead to the same
        // sensor.
        QTest::newRow("name of one sensor") << QByteArray("CPUTIN") << QByteArray("31.70");
        // The literal is split because C is a hex digit: written in one piece, the escape would
        // swallow it. The bytes E4 and B0 are ä and the degree sign in Windows-1252.
        QTest::newRow("name in the display's set") << QByteArray("Geh\xE4use \xB0"
                                                                 "C")
                                                   << QByteArray("0.00");
        QTest::newRow("name of a load and a clock") << QByteArray("CPU Core #1") << QByteArray("?");
        QTest::newRow("name in other case") << QByteArray("cputin") << QByteArray("?");
        QTest::newRow("unknown identifier") << QByteArray("/lpc/nct6775-isa-0290/temperature/4") << QByteArray("?");
        QTest::newRow("empty") << QByteArray() << QByteArray("?");
    }

    void readByIdentifier()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        SensorTree tree;
        tree.buildStandard();
        // The label is stored in UTF-8 while the key comes in the display's character set, so a
        // plain comparison of bytes would not find the sensor.
        tree.write(tree.sysfs() + "/class/hwmon/hwmon0/temp3_label", QStringLiteral("Gehäuse °C\n").toUtf8());
        // No status check: an identifier needs none.
        Harness h;
        QCOMPARE(h.reader.ReadSensorByIdentifier(key), expected);
        QCOMPARE(h.monitorIdle, 1);
        // Reading by a key loads no table, so the count stays at its start.
        QCOMPARE(h.sensorCount, 0);
    }

    // S2 is the second sensor with 10 + 1, and the identifier ending in 2 belongs to the third
    // with 10 + 2. Once the list is empty the same key gives "?" and also resets the reader,
    // unlike a key that is merely unknown among existing sensors.
    void readByIdentifierOfNoSensorAtAllResets()
    {
        auto monitor = fakeWith(2, 8);
        Harness h;
        h.checkStatus();
        QVERIFY(h.lampsLit());
        QCOMPARE(h.reader.ReadSensorByIdentifier("S2"), QByteArray("11.00"));
        QCOMPARE(h.reader.ReadSensorByIdentifier("/hw/0/x/2"), QByteArray("12.00"));
        monitor->sensors.clear();
        QCOMPARE(h.reader.ReadSensorByIdentifier("S2"), QByteArray("?"));
        QVERIFY(h.lampsDark());
        QCOMPARE(h.sensorCount, 0);
        QVERIFY(h.scriptCountersCleared());
    }

    // Walks one set of readings through several separators. Rows 13 to 15 show a plain, a negative
    // and a zero value with two decimals; row 17 is the fan at 1234, which needs the thousands
    // separator.
    void valuesFollowTheRegionalSettings()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.checkStatus();
        QCOMPARE(h.reader.ReadSensorValue(13), QByteArray("31.70"));
        QCOMPARE(h.reader.ReadSensorValue(14), QByteArray("-5.00"));
        QCOMPARE(h.reader.ReadSensorValue(15), QByteArray("0.00"));
        QCOMPARE(h.reader.ReadSensorValue(17), QByteArray("1,234.00"));
        RegionalSettings comma;
        comma.decimalSeparator = QStringLiteral(",");
        comma.thousandsSeparator = QStringLiteral(".");
        RegionalSettingsProvider::setOverride(comma);
        QCOMPARE(h.reader.ReadSensorValue(17), QByteArray("1.234,00"));
        RegionalSettings narrow;
        narrow.decimalSeparator = QStringLiteral(",");
        // U+202F is the narrow no-break space. Windows-1252 has no such character, so an ordinary
        // blank is expected there.
        narrow.thousandsSeparator = QString::fromUtf8("\u202F");
        RegionalSettingsProvider::setOverride(narrow);
        // A separator that the display's set lacks goes out as its closest
        // character, in UTF-8 as it is.
        QCOMPARE(h.reader.ReadSensorValue(17), QByteArray("1 234,00"));
        {
            // The set changes for this block alone, and the same reading now carries the three
            // bytes E2 80 AF. The literal is split after the escape, since the 2 that follows
            // would be read as a hex digit.
            const ScopedBoardCharset utf8(DisplayCharset::Utf8);
            QCOMPARE(h.reader.ReadSensorValue(17),
                     QByteArray("1\xE2\x80\xAF"
                                "234,00"));
        }
        RegionalSettings swiss;
        // U+2019 exists in Windows-1252 as the byte 92, so it is sent as it is and not replaced.
        // The decimal separator was not set and stays a point.
        swiss.thousandsSeparator = QString(QChar(0x2019));  // the typographic apostrophe
        RegionalSettingsProvider::setOverride(swiss);
        QCOMPARE(h.reader.ReadSensorValue(17),
                 QByteArray("1\x92"
                            "234.00"));
    }

    // In both rows the sensor stays in the list and its value becomes null, with a text that tells
    // why. The path in front differs from run to run, so the beginning and the end of the message
    // are compared.
    void failingSensorRead_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: the file vanishes
        QTest::addColumn<QString>("expectedEnd");
        QTest::newRow("file vanishes") << QByteArray() << QStringLiteral("/temp1_input cannot be read.");
        QTest::newRow("garbage") << QByteArray("n/a\n")
                                 << QStringLiteral("/temp1_input holds \"n/a\", which is no number.");
    }

    // A read that works comes first, then the input file is spoiled, then two more ticks follow.
    // The first of them fails, reports and resets the reader; the second finds the cyclic read off
    // and stays silent.
    void failingSensorRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedEnd);
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.checkStatus();
        QVERIFY(h.lampsLit());
        h.choose(13);
        QCOMPARE(h.reader.testField(Field::Sensor), QStringLiteral("CPUTIN"));
        h.reader.setCyclicRead(true);
        QList<bool> led2;
        // Records each change of the data lamp in order, so that a lamp left burning after a
        // failure would show as a missing false.
        connect(&h.reader, &MonitorReader::readingChanged, this, [&](bool lit) { led2 << lit; });
        runGuarded([&] { h.reader.Timer_OHMTimer(); });
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("31.70"));

        const QString path = tree.inputPath(SensorTree::StandardChip, "temp1");
        if (content.isEmpty())
            tree.remove(path);
        else
            tree.write(path, content);
        // The status check has already cleared the counters. One is set again so that clearing it
        // shows the reset caused by the failing tick.
        h.delayCounter = 3;
        // The window's guard stands around each tick.
        runGuarded([&] { h.reader.Timer_OHMTimer(); });
        // Without the reset this tick would read the broken file again and bring a second error
        // report.
        runGuarded([&] { h.reader.Timer_OHMTimer(); });

        QCOMPARE(h.notices.errorReports(), 1);
        QCOMPARE(h.notices.messages(), 0);
        const QString text = h.notices.notices().value(0).text;
        QVERIFY2(text.startsWith("Property \"Value\" of class Sensor is null: ") && text.endsWith(expectedEnd),
                 qPrintable(text));
        // Two pairs for three ticks: the good read and the failed one each switch the lamp on and
        // off, and the last tick does not touch it.
        QCOMPARE(led2, QList<bool>({true, false, true, false}));
        QVERIFY(!h.reader.cyclicRead());
        QVERIFY(h.lampsDark());
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("dummy"));
        QCOMPARE(h.testFields(), AllDummy);
        QCOMPARE(h.monitorIdle, 1);
        QCOMPARE(h.sensorCount, 0);
        QCOMPARE(h.chooser(), QStringList{"0"});
        QVERIFY(h.scriptCountersCleared());
        // The grids keep the last load.
        QCOMPARE(h.rows(Table::Sensor), 21);

        // A direct read fails the same way and gives the flag back, by its
        // number and by its identifier.
        QVERIFY_THROWS_EXCEPTION(Failure, h.reader.ReadSensorValue(13));
        QCOMPARE(h.monitorIdle, 1);
        // The load succeeds although the file is still missing or spoiled, so the tables do not
        // depend on a sensor's value. It lights the lamp again, so that the reset by the next
        // failure can be seen.
        h.checkStatus();
        QVERIFY(h.lampsLit());
        QVERIFY_THROWS_EXCEPTION(Failure, h.reader.ReadSensorByIdentifier("/lpc/nct6775-isa-0290/temperature/1"));
        QCOMPARE(h.monitorIdle, 1);
        QVERIFY(h.lampsDark());
        QCOMPARE(h.sensorCount, 0);
    }

    // A tick reads when the box is set, a sensor other than "0" is chosen and no other query runs.
    // Each of the three conditions is taken away in turn.
    void cyclicRead()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.checkStatus();
        QList<bool> led2;
        connect(&h.reader, &MonitorReader::readingChanged, this, [&](bool lit) { led2 << lit; });

        // "0" chosen or the box clear: no read.
        h.reader.setCyclicRead(true);
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("dummy"));
        h.choose(17);
        h.reader.setCyclicRead(false);
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("dummy"));
        // The ticks that read nothing do not flash the data lamp either.
        QVERIFY(led2.isEmpty());

        h.reader.setCyclicRead(true);
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("1,234.00"));
        // The new speed shows on the next tick, so the value is read from its source each time and
        // not kept from the load.
        tree.write(tree.inputPath(SensorTree::StandardChip, "fan1"), "1250\n");
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("1,250.00"));
        QCOMPARE(led2, QList<bool>({true, false, true, false}));

        // While another query runs the tick does nothing.
        h.monitorIdle = 0;
        // The file changes once more, so that the old 1,250.00 in the field proves that the
        // blocked tick did not read.
        tree.write(tree.inputPath(SensorTree::StandardChip, "fan1"), "1300\n");
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("1,250.00"));
        QCOMPARE(led2.size(), 4);
    }

    // Sensor 5 is chosen and just 3 are left: the field shows "?" and the cyclic read goes on,
    // since the sensor may come back. With none left the reader resets.
    void cyclicReadBeyondTheSensorsAndOfNone()
    {
        auto monitor = fakeWith(2, 8);
        Harness h;
        h.checkStatus();
        h.choose(5);
        h.reader.setCyclicRead(true);
        monitor->sensors = monitor->sensors.mid(0, 3);
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("?"));
        QVERIFY(h.reader.cyclicRead());
        QVERIFY(h.lampsLit());

        monitor->sensors.clear();
        h.reader.Timer_OHMTimer();
        // A reset sets the field to "dummy", but the tick writes its "?" after that, so the "?" is
        // what stays.
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("?"));
        QCOMPARE(h.chooser(), QStringList{"0"});
        QVERIFY(!h.reader.cyclicRead());
        QVERIFY(h.lampsDark());
        QVERIFY(!h.reader.reading());
    }

    // Starts from an empty fake and fills the lists by hand. Two hardware share one identifier,
    // and one sensor names a parent that does not exist, which are the two odd cases in looking up
    // a sensor's hardware.
    void chooserChange()
    {
        auto monitor = fakeWith(0, 0);
        monitor->hardware << FakeMonitor::makeHardware("/a/0", "First A", "CPU")
                          << FakeMonitor::makeHardware("/b/0", "Only B", "RAM")
                          << FakeMonitor::makeHardware("/a/0", "Second A", "HDD");
        monitor->sensors << FakeMonitor::makeSensor("/a/0", "Alpha sensor", "Load", 1)
                         << FakeMonitor::makeSensor("/nowhere", "Lost sensor", "Fan", 2)
                         << FakeMonitor::makeSensor("/b/0", "Beta sensor", "Data", 3);
        Harness h;
        h.checkStatus();
        QVERIFY(h.lampsLit());

        h.choose(1);  // two hardware rows carry "/a/0": the later one fills the fields
        QCOMPARE(h.testFields(), QStringList({"Alpha sensor", "Load", "Second A", "HDD", "dummy"}));
        h.reader.setCyclicRead(true);
        h.reader.Timer_OHMTimer();
        QCOMPARE(h.reader.testField(Field::Value), QStringLiteral("1.00"));
        // Choosing another sensor sets the value field back to "dummy", so the 1.00 read for the
        // first sensor does not stand beside the name of the second.
        h.reader.setCyclicRead(false);
        h.choose(2);  // no hardware matches: those two fields keep their text
        QCOMPARE(h.testFields(), QStringList({"Lost sensor", "Fan", "Second A", "HDD", "dummy"}));
        h.choose(3);
        QCOMPARE(h.testFields(), QStringList({"Beta sensor", "Data", "Only B", "RAM", "dummy"}));
        h.choose(0);
        QCOMPARE(h.testFields(), AllDummy);
        QCOMPARE(h.reader.testField(Field::Identifier), QStringLiteral("dummy"));

        // Fills the fields first, so that the -1 has something to set back.
        h.choose(3);
        h.choose(-1);  // typed text: no item counts as chosen
        QCOMPARE(h.testFields(), AllDummy);
    }

    // Takes the identifier from the field and reads with it, the way a user would copy it from the
    // page, and expects the value of the row that was chosen.
    void chosenSensorShowsItsIdentifier()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        QCOMPARE(h.reader.testField(Field::Identifier), QStringLiteral("dummy"));
        h.checkStatus();
        h.choose(13);
        QCOMPARE(h.reader.testField(Field::Sensor), QStringLiteral("CPUTIN"));
        QCOMPARE(h.reader.testField(Field::Identifier), QStringLiteral("/lpc/nct6775-isa-0290/temperature/1"));
        // What the field shows reads the row.
        QCOMPARE(h.reader.ReadSensorByIdentifier(h.reader.testField(Field::Identifier).toLatin1()),
                 h.reader.ReadSensorValue(13));
        h.choose(1);
        QCOMPARE(h.reader.testField(Field::Identifier), QStringLiteral("/intelcpu/0/load/0"));
        // A reset sets it back with the other fields.
        h.reader.ResetMonitorState();
        QCOMPARE(h.reader.testField(Field::Identifier), QStringLiteral("dummy"));
        QCOMPARE(h.testFields(), AllDummy);
    }

    // A load opens each class twice, first to count and then to fill. The sensors may change
    // between the two, and these rows play both directions.
    void fillingPassThatDeliversAnotherNumber_data()
    {
        QTest::addColumn<int>("counted");
        QTest::addColumn<int>("filled");
        QTest::newRow("more than counted") << 3 << 6;
        QTest::newRow("fewer than counted") << 5 << 2;
    }

    // The count decides the size of the tables, and the smaller of the two numbers decides how
    // many rows are filled. Counted 3 and filled 6 gives 3 filled rows, and the surplus is
    // dropped. Counted 5 and filled 2 gives 2 filled rows, and the rest keeps what stood there.
    void fillingPassThatDeliversAnotherNumber()
    {
        QFETCH(int, counted);
        QFETCH(int, filled);
        auto monitor = fakeWith(counted, counted);
        Harness h;
        // An earlier load of six rows, whose texts stay in the rows that the
        // filling pass misses.
        {
            auto earlier = std::make_shared<FakeMonitor>();
            for (int r = 0; r < 6; ++r) {
                earlier->hardware << FakeMonitor::makeHardware("old", "old", "old");
                earlier->sensors << FakeMonitor::makeSensor("old", "old", "old", 0.0, r);
            }
            earlier->install();
            h.checkStatus();
            QCOMPARE(h.row(Table::Sensor, 5), QStringList({"5", "old", "old", "old"}));
        }
        // Supplies the items for the filling pass. It installs itself as well, so the fake under
        // test has to be installed again further down.
        auto full = fakeWith(6, 6);
        FakeMonitor* counting = monitor.get();  // the fake owns its hook: no cycle
        // The hook gets the number of times the class was opened before: 0 for the counting pass,
        // 1 for the filling pass. At 1 it swaps the list, before the reader walks it.
        monitor->onOpen = [counting, full, filled](const QString& className, int earlier) {
            if (earlier == 1) {  // the filling pass
                auto& list = className == QLatin1String("Hardware") ? counting->hardware : counting->sensors;
                list = (className == QLatin1String("Hardware") ? full->hardware : full->sensors).mid(0, filled);
            }
        };
        monitor->install();
        h.checkStatus();

        QCOMPARE(h.hardwareCount, counted);
        QCOMPARE(h.sensorCount, counted);
        QCOMPARE(h.rows(Table::Hardware), counted + 1);
        QCOMPARE(h.rows(Table::Sensor), counted + 1);
        // The chooser grows with the rows that are filled, not with the count: counted 5 and
        // filled 2 leaves "0", "1" and "2".
        const int reached = std::min(counted, filled);
        QCOMPARE(h.chooser().size(), reached + 1);
        for (int r = 1; r <= counted; ++r) {
            const QStringList cells = h.row(Table::Sensor, r);
            if (r <= reached)
                QCOMPARE(cells[2], QStringLiteral("S%1").arg(r));
            else if (r == 5)
                QCOMPARE(cells, QStringList({"5", "old", "old", "old"}));  // kept from before
        }
        QCOMPARE(h.monitorIdle, 1);
    }

    // The third of four sensors has no Name at all, which gives another text than a property that
    // is null. The exception leaves the load halfway, and the guard reports it.
    void failureInTheMiddleOfATableLoad()
    {
        auto monitor = fakeWith(2, 4);
        monitor->sensors[2].remove("Name");
        Harness h;
        h.checkStatus();
        QCOMPARE(h.notices.texts(), QStringList{"Property \"Name\" of class Sensor is not available."});
        QCOMPARE(h.notices.messages(), 0);
        QVERIFY(h.lampsDark());
        QCOMPARE(h.monitorIdle, 1);
        // What was written before the failure stays.
        QCOMPARE(h.sensorCount, 4);
        QCOMPARE(h.rows(Table::Sensor), 5);
        QCOMPARE(h.chooser(), QStringList({"0", "1", "2", "3"}));
        // The cells are written from left to right: the number and the hardware were in before the
        // name failed, and the last two are empty. The chooser had its "3" by then, while sensor 4
        // was not reached.
        QCOMPARE(h.row(Table::Sensor, 3), QStringList({"3", "/hw/0", "", ""}));
        QCOMPARE(h.hardwareCount, 2);
    }

    // Each hardware gives four property lines and a line of dashes, so three of them make 15
    // lines, and the third one starts at index 10. The dump leaves the tables and the count alone.
    void hardwareDump()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.dumpHardware();
        h.dumpHardware();  // the list is emptied first
        const QStringList lines = h.debugLines();
        QCOMPARE(lines.size(), 15);
        QCOMPARE(lines.mid(0, 5),
                 QStringList({" Identifier : /intelcpu/0", " Name : Intel(R) Core(TM) i5-4460 CPU @ 3.20GHz",
                              " Parent : ", " HardwareType : CPU", Dashes}));
        QCOMPARE(lines[10], QStringLiteral(" Identifier : /lpc/nct6775-isa-0290"));
        QCOMPARE(h.monitorIdle, 1);
        QCOMPARE(h.rows(Table::Hardware), 3);
        QCOMPARE(h.hardwareCount, 0);
    }

    void sensorDump()
    {
        SensorTree tree;
        tree.buildStandard();
        Harness h;
        h.dumpSensors();
        const QStringList lines = h.debugLines();
        QCOMPARE(lines.size(), 20 * 11);
        const QStringList thirteenth = lines.mid(12 * 11, 11);
        QCOMPARE(thirteenth[0], QStringLiteral(" Identifier : /lpc/nct6775-isa-0290/temperature/1"));
        // The index counts within the sensor's own kind and chip and starts at 0, while the
        // InstanceId below is its place in the whole list.
        QCOMPARE(thirteenth[1], QStringLiteral(" Index : 0"));
        QCOMPARE(thirteenth[2], QStringLiteral(" InstanceId : 13"));
        QCOMPARE(thirteenth[3], QStringLiteral(" Max : 31.70"));
        QCOMPARE(thirteenth[4], QStringLiteral(" Min : 31.70"));
        QCOMPARE(thirteenth[5], QStringLiteral(" Name : CPUTIN"));
        QCOMPARE(thirteenth[6], QStringLiteral(" Parent : /lpc/nct6775-isa-0290"));
        // The rest of this line changes from run to run, so its label alone is compared.
        QVERIFY(thirteenth[7].startsWith(QStringLiteral(" ProcessId : ")));
        QCOMPARE(thirteenth[8], QStringLiteral(" SensorType : Temperature"));
        QCOMPARE(thirteenth[9], QStringLiteral(" Value : 31.70"));
        QCOMPARE(thirteenth[10], Dashes);
    }

    // The line added first has to disappear, which shows that the list is emptied even when there
    // is nothing to dump. The second dump likewise replaces the first one's line instead of adding
    // to it.
    void dumpOfAnEmptyClass()
    {
        auto monitor = fakeWith(0, 0);
        Harness h;
        h.reader.DebugAdd("earlier");
        h.dumpHardware();
        QCOMPARE(h.debugLines(), QStringList{"no data found"});
        h.dumpSensors();
        QCOMPARE(h.debugLines(), QStringList{"no data found"});
    }

    // The first sensor is dumped whole with 11 lines. The second gets as far as Identifier, Index,
    // InstanceId and Max, 4 lines, before Min fails. Lines already added stay in the list.
    void failingDumpKeepsItsLinesAndGivesTheFlagBack()
    {
        auto monitor = fakeWith(1, 2);
        monitor->sensors[1]["Min"] = sensors::PropertyValue::null("never read");
        Harness h;
        h.dumpSensors();
        QCOMPARE(h.notices.texts(), QStringList{"Property \"Min\" of class Sensor is null: never read."});
        QCOMPARE(h.debugLines().size(), 11 + 4);
        QCOMPARE(h.monitorIdle, 1);
    }

    // A reset can be called from within a query, so it must not give back a flag that the query
    // still holds. It clears the counts, the counters and the lamp, but the 1 + 4 table rows and
    // the dumped lines remain.
    void resetLeavesTheGuardGridsListAndDataLamp()
    {
        auto monitor = fakeWith(2, 4);
        Harness h;
        h.checkStatus();
        h.reader.DebugAdd("kept");
        int dataLampChanges = 0;
        connect(&h.reader, &MonitorReader::readingChanged, this, [&] { ++dataLampChanges; });
        // Set to 0 as if a query were running; a reset that wrote 1 would show here. The counter
        // below is set anew because the status check has already cleared it.
        h.monitorIdle = 0;
        h.delayCounter = 9;
        h.reader.ResetMonitorState();
        QCOMPARE(h.monitorIdle, 0);
        QCOMPARE(dataLampChanges, 0);
        QCOMPARE(h.debugLines(), QStringList{"kept"});
        QCOMPARE(h.rows(Table::Sensor), 5);
        QVERIFY(h.scriptCountersCleared());
        QCOMPARE(h.sensorCount, 0);
        QVERIFY(h.lampsDark());
    }
};

// The main function made here creates a QCoreApplication, so the reader is tested without widgets
// or a display.
QTEST_GUILESS_MAIN(TestMonitorReader)
#include "tst_monitorreader.moc"
