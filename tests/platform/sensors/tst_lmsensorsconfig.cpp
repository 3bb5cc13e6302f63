// The user's lm-sensors configuration applied to the hwmon rows: the parser
// on its own, and through the publisher on fixture trees with a configuration
// of labels, compute lines and ignores.
#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/LinuxSensorPublisher.h"
#include "platform/sensors/LmSensorsConfig.h"
#include "platform/sensors/SensorQuery.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace sensors;

namespace {

SensorServices connectMonitor()
{
    return SensorLocator::create(LocatorClassName).ConnectServer(QStringLiteral("."), MonitorNamespace, {}, {});
}

struct Row {
    QString identifier, name;
};

QList<Row> sensorRows()
{
    QList<Row> rows;
    auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                          QStringLiteral("WQL"), FlagForwardOnly);
    auto instances = set.NewEnum();
    while (const auto sensor = instances.Next())
        rows.append({sensor->text("Identifier"), sensor->text("Name")});
    return rows;
}

QString nameOf(const QString& identifier)
{
    for (const Row& row : sensorRows())
        if (row.identifier == identifier)
            return row.name;
    return QStringLiteral("(none)");
}

QString valueOf(const QString& identifier)
{
    try {
        auto set = connectMonitor().ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")),
                                              QStringLiteral("WQL"), FlagReturnImmediately);
        const auto sensor = set.Item(identifier);
        return sensor ? QString::number(sensor->real(QStringLiteral("Value")), 'g', 12) : QStringLiteral("(none)");
    } catch (const Failure& failure) {
        return failure.text();
    }
}

const QString Chip = QStringLiteral("/lpc/nct6775-isa-0290");

HwmonChipName chipNamed(const QString& prefix, HwmonChipName::Bus bus, int busNumber, int address)
{
    HwmonChipName name;
    name.prefix = prefix;
    name.bus = bus;
    name.busNumber = busNumber;
    name.address = address;
    return name;
}

class SteppedClock {
public:
    SteppedClock()
    {
        setRecheckClock([this] { return now_; });
    }
    ~SteppedClock() { setRecheckClock({}); }
    void step(std::chrono::milliseconds by) { now_ += by; }

private:
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

}

Q_DECLARE_METATYPE(sensors::HwmonChipName)

class TestLmSensorsConfig : public QObject {
    Q_OBJECT

private slots:
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }
    void cleanup() { RegionalSettingsProvider::clearOverride(); }

    void chipPatterns_data()
    {
        using Bus = HwmonChipName::Bus;
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<HwmonChipName>("chip");
        QTest::addColumn<bool>("matches");
        const HwmonChipName isa = chipNamed("nct6775", Bus::Isa, 0, 0x290);
        const HwmonChipName i2c = chipNamed("lm75", Bus::I2c, 1, 0x48);
        const HwmonChipName pci = chipNamed("amdgpu", Bus::Pci, 0, 0x300);
        const HwmonChipName acpi = chipNamed("acpitz", Bus::Acpi, 0, 0);
        QTest::newRow("any chip") << "*" << isa << true;
        QTest::newRow("by name") << "nct6775-*" << isa << true;
        QTest::newRow("by name alone") << "nct6775" << isa << true;
        QTest::newRow("another name") << "nct6776-*" << isa << false;
        QTest::newRow("name, bus and address") << "nct6775-isa-0290" << isa << true;
        QTest::newRow("another address") << "nct6775-isa-0a10" << isa << false;
        QTest::newRow("any chip at the address") << "*-isa-0290" << isa << true;
        QTest::newRow("any chip on the bus") << "*-isa-*" << isa << true;
        QTest::newRow("another bus") << "*-pci-*" << isa << false;
        QTest::newRow("I2C bus and address") << "lm75-i2c-1-48" << i2c << true;
        QTest::newRow("another I2C bus") << "lm75-i2c-0-48" << i2c << false;
        QTest::newRow("any I2C bus") << "lm75-i2c-*-48" << i2c << true;
        QTest::newRow("any address on an I2C bus") << "lm75-i2c-1-*" << i2c << true;
        QTest::newRow("PCI") << "amdgpu-pci-0300" << pci << true;
        QTest::newRow("ACPI") << "acpitz-acpi-0" << acpi << true;
        QTest::newRow("ACPI, any") << "*-acpi-*" << acpi << true;
    }

    void chipPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(HwmonChipName, chip);
        QFETCH(bool, matches);
        const auto parsed = LmSensorsConfig::parsePattern(pattern);
        QVERIFY(parsed);
        QCOMPARE(parsed->matches(chip), matches);
    }

    void patternsThatAreNoChipName_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("unknown bus") << "lm75-usb-1-48";
        QTest::newRow("I2C without its number") << "lm75-i2c-48";
        QTest::newRow("address that is no number") << "nct6775-isa-zz";
        QTest::newRow("bus without address") << "nct6775-isa";
    }

    void patternsThatAreNoChipName()
    {
        QFETCH(QString, pattern);
        QVERIFY(!LmSensorsConfig::parsePattern(pattern));
    }

    void labelComputeAndIgnore()
    {
        SensorTree tree;
        tree.buildStandard();
        tree.setSensorsConfig("# an example board\n"
                              "chip \"nct6775-*\"\n"
                              "    label in1 \"+3.3V\"\n"
                              "    label temp1 \"CPU\"          # before the chip's own _label\n"
                              "    compute in1 @ * 2, @ / 2\n"
                              "    ignore fan2\n"
                              "    set in1_min 3.3 * 0.95\n"
                              "\n"
                              "chip \"it87-*\"\n"
                              "    label temp2 \"not this chip's\"\n");
        const QList<Row> rows = sensorRows();
        QCOMPARE(rows.size(), 19);
        QCOMPARE(nameOf(Chip + "/voltage/1"), QStringLiteral("+3.3V"));
        QCOMPARE(valueOf(Chip + "/voltage/1"), QStringLiteral("6.624"));
        QCOMPARE(nameOf(Chip + "/temperature/1"), QStringLiteral("CPU"));
        QCOMPARE(nameOf(Chip + "/temperature/2"), QStringLiteral("AUXTIN"));
        QCOMPARE(valueOf(Chip + "/temperature/1"), QStringLiteral("31.7"));
        // The ignored fan is gone; the others keep their identifiers and names.
        QCOMPARE(nameOf(Chip + "/fan/2"), QStringLiteral("(none)"));
        QCOMPARE(nameOf(Chip + "/fan/3"), QStringLiteral("Fan #3"));
        QCOMPARE(valueOf(Chip + "/fan/3"), QStringLiteral("987"));
        // The compute follows the raw value.
        tree.write(tree.inputPath(SensorTree::StandardChip, "in1"), "1650\n");
        QCOMPARE(valueOf(Chip + "/voltage/1"), QStringLiteral("3.3"));
    }

    void computeExpressions_data()
    {
        QTest::addColumn<QByteArray>("statement");  // for in2, raw 12.096 V; in0 is 1.2 V
        QTest::addColumn<QString>("expected");
        QTest::newRow("resistors") << QByteArray("compute in2 @ * (1 + 6.8/10), @ / (1 + 6.8/10)") << "20.32128";
        QTest::newRow("precedence") << QByteArray("compute in2 2 + @ * 10 - 1, @") << "121.96";
        QTest::newRow("unary minus") << QByteArray("compute in2 -@*(240/60), -@/(240/60)") << "-48.384";
        QTest::newRow("a number with no leading digit") << QByteArray("compute in2 @ * .5, @ / .5") << "6.048";
        QTest::newRow("exp and ln") << QByteArray("compute in2 ^0 + `1 + @, @") << "13.096";
        QTest::newRow("another input") << QByteArray("compute in2 @ - in0_input, @ + in0_input") << "10.896";
        QTest::newRow("an input that is not there")
            << QByteArray("compute in2 @ - in9_input, @")
            << "Property \"Value\" of class Sensor is null: in2_input is not computed: the chip has no input "
               "in9_input";
        QTest::newRow("a statement over two lines") << QByteArray("compute in2 @ * \\\n    2, @ / 2") << "24.192";
    }

    void computeExpressions()
    {
        QFETCH(QByteArray, statement);
        QFETCH(QString, expected);
        SensorTree tree;
        tree.buildStandard();
        tree.setSensorsConfig("chip \"nct6775-isa-0290\"\n    " + statement + "\n");
        QCOMPARE(valueOf(Chip + "/voltage/2"), expected);
    }

    void computesThatNameEachOtherEnd()
    {
        SensorTree tree;
        tree.buildStandard();
        tree.setSensorsConfig("chip \"nct6775-*\"\n compute in0 in1_input, @\n compute in1 in0_input, @\n");
        QVERIFY2(valueOf(Chip + "/voltage/0").endsWith("the compute statements of in0_input name each other"),
                 qPrintable(valueOf(Chip + "/voltage/0")));
    }

    void theLastStatementWins()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("sensors.d"));
        auto write = [&](const QString& name, const QByteArray& text) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        write("sensors3.conf",
              "chip \"nct6775-*\"\n label temp1 \"first\"\n label temp2 \"main\"\n"
              "chip \"*-isa-*\"\n label temp1 \"second\"\n");
        write("sensors.conf", "chip \"nct6775-*\"\n label temp3 \"only read without sensors3.conf\"\n");
        write("sensors.d/20-board", "chip \"nct6775-*\"\n label temp1 \"from sensors.d\"\n");
        write("sensors.d/10-early", "chip \"nct6775-*\"\n label temp2 \"early drop-in\"\n label temp1 \"early\"\n");
        write("sensors.d/.hidden", "chip \"nct6775-*\"\n label temp1 \"hidden\"\n");
        const LmSensorsConfig config = LmSensorsConfig::load(
            {dir.filePath("sensors3.conf"), dir.filePath("sensors.conf")}, dir.filePath("sensors.d"), dir.path());
        QVERIFY(config.problems().isEmpty());
        const auto rules = config.rulesFor(chipNamed("nct6775", HwmonChipName::Bus::Isa, 0, 0x290));
        QCOMPARE(rules.labels.at("temp1"), QStringLiteral("from sensors.d"));
        QCOMPARE(rules.labels.at("temp2"), QStringLiteral("early drop-in"));
        QVERIFY(!rules.labels.count("temp3"));
    }

    void aFileThatDoesNotParseAppliesNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unknown statement") << QByteArray("chip \"nct6775-*\"\n label temp1 \"x\"\n lable temp2 \"y\"\n")
                                           << "line 3: \"lable\" is no statement";
        QTest::newRow("before the first chip")
            << QByteArray("label temp1 \"x\"\n") << "line 1: a label statement before the first chip statement";
        QTest::newRow("a quote that does not end")
            << QByteArray("chip \"nct6775-*\n") << "line 1: a quoted name that does not end";
        QTest::newRow("compute with one expression") << QByteArray("chip \"nct6775-*\"\n compute in1 @ * 2\n")
                                                     << "line 2: a compute statement needs both of its expressions";
        QTest::newRow("a bracket left open")
            << QByteArray("chip \"nct6775-*\"\n compute in1 (@ * 2, @\n") << "line 2: a \"(\" without its \")\"";
        QTest::newRow("no chip name") << QByteArray("chip \"nct6775-usb-1\"\n")
                                      << "line 1: \"nct6775-usb-1\" is no chip's name";
        QTest::newRow("a number of no form") << QByteArray("chip \"nct6775-*\"\n compute in1 @ * 10., @\n")
                                             << "line 2: \"10.\" is neither a name nor a number";
    }

    void aFileThatDoesNotParseAppliesNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        LmSensorsConfig config;
        QVERIFY(config.addFile("chip \"nct6775-*\"\n label temp3 \"from a good file\"\n", "good.conf", {}));
        QVERIFY(!config.addFile(text, "bad.conf", {}));
        QCOMPARE(
            config.problems(),
            QStringList{QStringLiteral("bad.conf, ") + problem + QStringLiteral("; nothing of that file applies")});
        const auto rules = config.rulesFor(chipNamed("nct6775", HwmonChipName::Bus::Isa, 0, 0x290));
        QCOMPARE(rules.labels.size(), std::size_t(1));
        QCOMPARE(rules.labels.at("temp3"), QStringLiteral("from a good file"));
    }

    void namesQuotedOrNot()
    {
        LmSensorsConfig config;
        QVERIFY(config.addFile("chip nct6775 \"it87-*\"   # two chips\n"
                               "  label temp1 Plain_Name\n"
                               "  label temp2 \"with \\\"quotes\\\" and a\\tTab\"\n",
                               "names.conf", {}));
        const auto rules = config.rulesFor(chipNamed("it87", HwmonChipName::Bus::Isa, 0, 0xa10));
        QCOMPARE(rules.labels.at("temp1"), QStringLiteral("Plain_Name"));
        QCOMPARE(rules.labels.at("temp2"), QStringLiteral("with \"quotes\" and a\tTab"));
    }

    void aBusStatementBindsItsFilesNumber()
    {
        SensorTree tree;
        tree.write(tree.sysfs() + "/class/i2c-adapter/i2c-3/name", "SMBus I801 adapter at f000\n");
        tree.write(tree.sysfs() + "/class/i2c-adapter/i2c-3/device/name", "SMBus I801 adapter at f000\n");
        tree.addChip(2, "lm75", "i2c-3/3-0048", "i2c");
        tree.addInput(2, "temp1", "40000");
        tree.setSensorsConfig("bus \"i2c-0\" \"SMBus I801 adapter at f000\"\n"
                              "bus \"i2c-1\" \"an adapter that is not there\"\n"
                              "chip \"lm75-i2c-0-48\"\n label temp1 \"Board\"\n"
                              "chip \"lm75-i2c-1-48\"\n label temp1 \"never\"\n");
        QCOMPARE(nameOf("/lpc/lm75-i2c-3-48/temperature/1"), QStringLiteral("Board"));
    }

    void aChangedConfigurationIsReadAtTheNextLook()
    {
        SteppedClock clock;
        SensorTree tree;
        tree.buildStandard();
        QCOMPARE(nameOf(Chip + "/temperature/1"), QStringLiteral("CPUTIN"));
        tree.setSensorsConfig("chip \"nct6775-*\"\n label temp1 \"Processor\"\n");
        clock.step(std::chrono::milliseconds(1100));
        QCOMPARE(nameOf(Chip + "/temperature/1"), QStringLiteral("Processor"));
    }
};

QTEST_GUILESS_MAIN(TestLmSensorsConfig)
#include "tst_lmsensorsconfig.moc"
