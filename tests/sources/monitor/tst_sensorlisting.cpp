// The list of every sensor that --list-sensors prints, on fixture trees.
#include "base/Failure.h"
#include "platform/regional/RegionalSettings.h"
#include "sources/monitor/SensorListing.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QTest>

class TestSensorListing : public QObject {
    Q_OBJECT

private slots:
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }
    void cleanup() { RegionalSettingsProvider::clearOverride(); }

    void everySensorOneALine()
    {
        SensorTree tree;
        tree.buildStandard();
        const SensorListing listing = SensorListing::ofAllSensors();
        const QStringList lines = listing.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 20);
        QCOMPARE(lines[0], QStringLiteral("/intelcpu/0/load/0\tCPU Total\tLoad\t30.00"));
        QCOMPARE(lines[3], QStringLiteral("/intelcpu/0/clock/1\tCPU Core #1\tClock\t3,200.00"));
        QCOMPARE(lines[6], QStringLiteral("/ram/data/0\tUsed Memory\tData\t2.00"));
        QCOMPARE(lines[12], QStringLiteral("/lpc/nct6775-isa-0290/temperature/1\tCPUTIN\tTemperature\t31.70"));
        QCOMPARE(lines[15], QStringLiteral("/lpc/nct6775-isa-0290/temperature/10\tPECI Agent 0\tTemperature\t45.00"));
        QCOMPARE(lines[19], QStringLiteral("/lpc/nct6775-isa-0290/power/1\tPackage\tPower\t15.50"));
        QVERIFY(listing.text.endsWith(QLatin1Char('\n')));
        QVERIFY(listing.problems.isEmpty());
    }

    void valuesInTheRegionalForm()
    {
        SensorTree tree;
        tree.buildStandard();
        RegionalSettings comma;
        comma.decimalSeparator = QStringLiteral(",");
        comma.thousandsSeparator = QStringLiteral(".");
        RegionalSettingsProvider::setOverride(comma);
        const QStringList lines = SensorListing::ofAllSensors().text.split(QLatin1Char('\n'));
        QCOMPARE(lines[16], QStringLiteral("/lpc/nct6775-isa-0290/fan/1\tCPU Fan\tFan\t1.234,00"));
    }

    void aValueThatCannotBeReadIsAQuestionMarkAndItsReason()
    {
        SensorTree tree;
        tree.buildStandard();
        tree.write(tree.inputPath(SensorTree::StandardChip, "temp1"), "warm\n");
        const SensorListing listing = SensorListing::ofAllSensors();
        const QStringList lines = listing.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 20);
        QCOMPARE(lines[12], QStringLiteral("/lpc/nct6775-isa-0290/temperature/1\tCPUTIN\tTemperature\t?"));
        QCOMPARE(lines[13], QStringLiteral("/lpc/nct6775-isa-0290/temperature/2\tAUXTIN\tTemperature\t-5.00"));
        QCOMPARE(listing.problems.size(), 1);
        QVERIFY2(listing.problems[0].startsWith(QStringLiteral("/lpc/nct6775-isa-0290/temperature/1: ")) &&
                     listing.problems[0].endsWith(QStringLiteral("temp1_input holds \"warm\", which is no number")),
                 qPrintable(listing.problems[0]));
    }

    void noSensorsToReachFails()
    {
        SensorTree tree;
        SensorTree::pointAtNothing();
        QVERIFY_THROWS_EXCEPTION(Failure, SensorListing::ofAllSensors());
    }
};

QTEST_GUILESS_MAIN(TestSensorListing)
#include "tst_sensorlisting.moc"
