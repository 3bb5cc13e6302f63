// The program itself reading the sensors of a fixture tree: what
// --list-sensors prints, and what the board gets for a sensor request.
#include "tests/fixtures/sensors/SensorTree.h"

#include <QProcess>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program with the tree's environment and no display.
Run runProgram(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    QProcessEnvironment withoutDisplay = environment;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        withoutDisplay.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(withoutDisplay);
    process.start(QStringLiteral(TEVRANO_BINARY), arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}

class TestSensorsEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void listSensorsPrintsEveryRow()
    {
        SensorTree tree;
        tree.buildStandard();
        tree.write(tree.inputPath(SensorTree::StandardChip, "fan3"), "n/a\n");
        const Run run = runProgram({QStringLiteral("--list-sensors")}, QProcessEnvironment::systemEnvironment());
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        QCOMPARE(lines.size(), 21);  // and the last line's end
        QCOMPARE(lines[0], QByteArray("/intelcpu/0/load/0\tCPU Total\tLoad\t30.00"));
        QCOMPARE(lines[12], QByteArray("/lpc/nct6775-isa-0290/temperature/1\tCPUTIN\tTemperature\t31.70"));
        QCOMPARE(lines[18], QByteArray("/lpc/nct6775-isa-0290/fan/3\tFan #3\tFan\t?"));
        QVERIFY2(run.err.startsWith("tevrano: /lpc/nct6775-isa-0290/fan/3: ") &&
                     run.err.trimmed().endsWith("fan3_input holds \"n/a\", which is no number"),
                 run.err.constData());
    }

    void listSensorsWithNothingToReadEndsWithOne()
    {
        SensorTree tree;
        SensorTree::pointAtNothing();
        const Run run = runProgram({QStringLiteral("--list-sensors")}, QProcessEnvironment::systemEnvironment());
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.startsWith("tevrano: No hardware sensors can be read: "), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestSensorsEndToEnd)
#include "tst_sensors_e2e.moc"
