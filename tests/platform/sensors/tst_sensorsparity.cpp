// The hwmon rows beside what `sensors` (libsensors) shows for the same chips
// and the same configuration: the names of the chips, the labels, the
// computed values and the ignored features must agree. `sensors` reads only
// the sysfs mounted at /sys, so it runs in a mount namespace of its own where
// /sys/class holds links to the fixture's chips; skipped where no such
// namespace can be made or lm-sensors is not installed.
#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "platform/sensors/SensorQuery.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cmath>

using namespace sensors;

namespace {

struct Shown {
    QString chip, label;
    double value = 0;
    bool operator==(const Shown& other) const
    {
        return chip == other.chip && label == other.label && std::abs(value - other.value) < 0.0005;
    }
};

QString describe(const QList<Shown>& list)
{
    QStringList lines;
    for (const Shown& shown : list)
        lines << QStringLiteral("%1 | %2 | %3").arg(shown.chip, shown.label).arg(shown.value, 0, 'f', 3);
    return lines.join(QLatin1Char('\n'));
}

// What the program shows of the hwmon chips: the chip's name from the
// hardware's identifier ("/lpc/nct6775-isa-0290"), the sensor's name and value.
QList<Shown> ours()
{
    QList<Shown> shown;
    auto set =
        SensorLocator::create(LocatorClassName)
            .ConnectServer(QStringLiteral("."), MonitorNamespace, {}, {})
            .ExecQuery(WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor")), QStringLiteral("WQL"), FlagForwardOnly);
    auto instances = set.NewEnum();
    while (const auto sensor = instances.Next())
        shown.append(
            {sensor->text("Parent").section(QLatin1Char('/'), 2, 2), sensor->text("Name"), sensor->real("Value")});
    return shown;
}

// What `sensors -j` shows: each chip's features by label, with their value.
QList<Shown> theirs(const QByteArray& json)
{
    QList<Shown> shown;
    const QJsonObject chips = QJsonDocument::fromJson(json).object();
    for (auto chip = chips.begin(); chip != chips.end(); ++chip) {
        const QJsonObject features = chip.value().toObject();
        for (auto feature = features.begin(); feature != features.end(); ++feature) {
            if (!feature.value().isObject())
                continue;  // "Adapter"
            const QJsonObject values = feature.value().toObject();
            for (auto value = values.begin(); value != values.end(); ++value)
                if (value.key().endsWith(QLatin1String("_input")) || value.key().endsWith(QLatin1String("_average")))
                    shown.append({chip.key(), feature.key(), value.value().toDouble()});
        }
    }
    return shown;
}

bool sameSets(QList<Shown> a, QList<Shown> b)
{
    auto order = [](const Shown& x, const Shown& y) { return std::tie(x.chip, x.label) < std::tie(y.chip, y.label); };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    return a == b;
}

}

class TestSensorsParity : public QObject {
    Q_OBJECT

private slots:
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }
    void cleanup() { RegionalSettingsProvider::clearOverride(); }

    void configurationAppliesAsSensorsAppliesIt()
    {
        const QString sensorsProgram = QStandardPaths::findExecutable(QStringLiteral("sensors"));
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (sensorsProgram.isEmpty() || unshare.isEmpty())
            QSKIP("lm-sensors' sensors or util-linux' unshare is not installed");

        SensorTree tree;
        // A Super I/O chip, an I2C chip on an adapter a bus statement names, a
        // graphics card and an ACPI thermal zone, each with a device link.
        tree.addChip(0, "nct6775", "platform/nct6775.656", "platform");
        tree.addInput(0, "in0", "1200", "Vcore");
        tree.addInput(0, "in1", "1656");
        tree.addInput(0, "in2", "2016");
        tree.addInput(0, "temp1", "31700", "CPUTIN");
        tree.addInput(0, "temp2", "28500");
        tree.addInput(0, "temp3", "-128000", "AUXTIN");
        tree.addInput(0, "fan1", "1234", "CPU Fan");
        tree.addInput(0, "fan2", "0", "Chassis");
        tree.write(tree.sysfs() + "/class/hwmon/hwmon0/power1_average", "15500000\n");
        tree.write(tree.sysfs() + "/class/hwmon/hwmon0/power1_label", "Package\n");
        tree.write(tree.sysfs() + "/class/i2c-adapter/i2c-1/name", "SMBus I801 adapter at f000\n");
        tree.write(tree.sysfs() + "/class/i2c-adapter/i2c-1/device/name", "SMBus I801 adapter at f000\n");
        tree.addChip(1, "lm75", "i2c-1/1-0048", "i2c");
        tree.addInput(1, "temp1", "40500");
        tree.addChip(2, "amdgpu", "pci0000:00/0000:03:00.0", "pci");
        tree.addInput(2, "temp1", "52000", "edge");
        tree.addInput(2, "fan1", "800");
        tree.addChip(3, "acpitz", "LNXSYSTM:00/LNXTHERM:00", "acpi");
        tree.addInput(3, "temp1", "27800");
        tree.setSensorsConfig("# the user's own names and resistors\n"
                              "bus \"i2c-9\" \"SMBus I801 adapter at f000\"\n"
                              "chip \"nct6775-*\"\n"
                              "    label in1 \"+3.3V\"\n"
                              "    compute in1 @ * 2, @ / 2\n"
                              "    label in2 \"+12V\"\n"
                              "    compute in2 @ * (1 + 50/10) - in0_input, (@ + in0_input) / (1 + 50/10)\n"
                              "    label temp2 \"SYSTIN\"\n"
                              "    ignore temp3\n"
                              "    ignore fan2\n"
                              "    set in1_min 3.3 * 0.95\n"
                              "chip \"*-isa-*\"\n"
                              "    label temp1 \"Processor\"\n"
                              "chip \"lm75-i2c-9-*\"\n"
                              "    label temp1 \"Board\"\n"
                              "    compute temp1 @ - 2.5, @ + 2.5\n"
                              "chip \"amdgpu-pci-0300\"\n"
                              "    label fan1 \"GPU fan\"\n"
                              "chip \"acpitz-acpi-*\"\n"
                              "    label temp1 \"Zone\"\n");

        // `sensors` sees the chips at /sys/class in a mount namespace of its own.
        QString script = QStringLiteral("set -e; mount -t tmpfs tevrano-test /sys/class; "
                                        "mkdir /sys/class/hwmon /sys/class/i2c-adapter; ");
        for (int chip = 0; chip <= 3; ++chip)
            script +=
                QStringLiteral("ln -s '%1/class/hwmon/hwmon%2' /sys/class/hwmon/hwmon%2; ").arg(tree.sysfs()).arg(chip);
        script += QStringLiteral("ln -s '%1/class/i2c-adapter/i2c-1' /sys/class/i2c-adapter/i2c-1; ").arg(tree.sysfs());
        // The mark tells a namespace that could not be made from a sensors that failed.
        script += QStringLiteral("echo tevrano-namespace-ready >&2; exec '%1' -j -c '%2'")
                      .arg(sensorsProgram, tree.sensorsConfigPath());
        QProcess process;
        process.start(unshare,
                      {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                       QStringLiteral("--map-root-user"), QStringLiteral("sh"), QStringLiteral("-c"), script});
        QVERIFY(process.waitForFinished(20000));
        const QByteArray errors = process.readAllStandardError();
        if (!errors.contains("tevrano-namespace-ready"))
            QSKIP(qPrintable(QStringLiteral("no mount namespace with a /sys/class of its own can be made here: %1")
                                 .arg(QString::fromLocal8Bit(errors.trimmed()))));
        QVERIFY2(process.exitCode() == 0, errors.constData());
        const QList<Shown> sensors = theirs(process.readAllStandardOutput());
        const QList<Shown> program = ours();
        QVERIFY2(sensors.size() == 11, qPrintable(describe(sensors)));
        QVERIFY2(sameSets(program, sensors),
                 qPrintable(QStringLiteral("ours:\n%1\nsensors:\n%2").arg(describe(program), describe(sensors))));
    }
};

QTEST_GUILESS_MAIN(TestSensorsParity)
#include "tst_sensorsparity.moc"
