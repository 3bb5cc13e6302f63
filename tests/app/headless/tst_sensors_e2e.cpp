// The program itself reading the sensors of a fixture tree: what
// --list-sensors prints, and what the board gets for a sensor request.
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// The -1 stands until a normal exit replaces it, so a run that timed out or crashed cannot pass
// for one that ended with 0 or 1.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program with the tree's environment and no display.
Run runProgram(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    // The caller's environment stays as it is; only this copy loses the three names. A test
    // started from a desktop session would otherwise hand its display on to the program.
    QProcessEnvironment withoutDisplay = environment;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        withoutDisplay.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(withoutDisplay);
    process.start(QStringLiteral(TEVRANO_BINARY), arguments);
    Run run;
    // This is also the way out when the program could not be started at all. Whatever it had
    // printed is dropped, and the caller sees exit code -1 with both texts empty.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    // QProcess gives a meaningful exitCode() only after a normal exit, so a crash is turned into
    // -1 here.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The program headless on a pseudo-terminal's slave, its log kept.
struct Headless {
    QProcess process;
    // Gathers standard error over all calls of waitForLog(); text that comes between calls is
    // added by the next call that has to wait.
    QString log;

    bool start(const QString& port, const QProcessEnvironment& environment, const QString& config,
               const QStringList& more = {})
    {
        QProcessEnvironment withoutDisplay = environment;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            withoutDisplay.remove(QString::fromLatin1(name));
        withoutDisplay.insert(QStringLiteral("TEVRANO_CONFIG"), config);
        process.setProcessEnvironment(withoutDisplay);
        process.start(QStringLiteral(TEVRANO_BINARY),
                      QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), port} + more);
        // True says that the process runs, not that it has opened the port. A test therefore waits
        // for a line in the log before it writes to the board's side.
        return process.waitForStarted(5000);
    }
    // The pattern is tried on the whole log so far, so a line that came earlier matches at once
    // without a read. When the wait runs out the log is returned just the same, and the caller has
    // to check it.
    QString waitForLog(const QString& pattern, int waitMs = 5000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        while (!expression.match(log).hasMatch() && clock.elapsed() < waitMs) {
            // waitForReadyRead() watches the current read channel, which is standard output by
            // default, while the log comes on standard error. The short wait takes in both, so a
            // silent standard output delays a new log line by 50 ms at most.
            process.waitForReadyRead(50);
            log += QString::fromUtf8(process.readAllStandardError());
        }
        return log;
    }
    // Runs also when a failed QVERIFY or QCOMPARE leaves the test early, so no program outlives
    // its test. The tests declare the tree and the PtyPair before the Headless, and since locals
    // are destroyed in reverse order, the program has ended before its port and its files go.
    ~Headless()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

// Reads until the bytes that came hold `count` carriage returns, or the
// wait runs out; gives them as they came.
QByteArray readBytes(const PtyPair& board, int count, int waitMs = 3000)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    // The returns are counted over everything gathered so far, because one answer can arrive in
    // several pieces. If the time runs out, the incomplete bytes are returned and the caller's
    // comparison shows them.
    while (bytes.count('\r') < count && clock.elapsed() < waitMs)
        bytes += board.read(20, "\r");
    return bytes;
}

// Asks the board's question and gives the one line that answers it.
QByteArray ask(const PtyPair& board, const QByteArray& request)
{
    board.write(request + '\r');
    const QList<QByteArray> answer = board.readLines(1, 3000);
    // value(0) gives an empty array when no line came in time, where at(0) would stop the test
    // program. The comparison in the test then fails in the ordinary way.
    return answer.value(0);
}

}

class TestSensorsEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }

    void aBoardReadsARowOfANewFamily()
    {
        SensorTree tree;
        tree.buildStandard();
        // The program answers with the first of the three averages, 0.52, for row 21.
        tree.setLoadAverage("0.52 0.58 0.59 1/523 12345");
        tree.setUptime("12345.67 54321.00");
        // The NVIDIA stand-in first on the library path, with one card.
        tree.write(QFileInfo(tree.sysfs()).path() + "/nvml-state",
                   "cards=1\n0.name=NVIDIA GeForce RTX 3070\n0.temperature=61\n0.fan=-1\n");
        SensorTree::useNvidiaLibrary();
        // systemEnvironment() is a copy taken at this moment. What the tree and useNvidiaLibrary()
        // set up has to be in place before it, or the program would not see it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The dynamic loader reads this variable when a process starts, so it is given to the
        // child and not set in the test itself.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TEVRANO_NVML_STANDIN_FOLDER));
        environment.insert(QStringLiteral("TEVRANO_NVML_STANDIN_STATE"),
                           QFileInfo(tree.sysfs()).path() + "/nvml-state");

        PtyPair board;
        QVERIFY(board.isValid());
        board.releaseSlave();
        Headless program;
        QVERIFY(program.start(board.slavePath(), environment, QFileInfo(tree.sysfs()).path() + "/tevrano.conf"));
        program.waitForLog(QStringLiteral("port: open"));
        // Today's rows keep their numbers: 13 is CPUTIN; 21 is the first of the
        // new families, the system's load average; the NVIDIA card's come after
        // the system's seven.
        QCOMPARE(ask(board, "GET_OHM_SENSOR:13"), QByteArray("Value=31.70"));
        QCOMPARE(ask(board, "GET_OHM_SENSOR:21"), QByteArray("Value=0.52"));
        // The first figure of the uptime text, 12345.67, is sent with a comma between the
        // thousands, unlike the smaller values around it.
        QCOMPARE(ask(board, "GET_OHM_SENSOR:25"), QByteArray("Value=12,345.67"));
        QCOMPARE(ask(board, "GET_OHM_SENSOR:26"), QByteArray("Value=61.00"));
        // The file changes while the program runs. The next answer has to be 1.75, so a value kept
        // from the first request would fail here.
        tree.setLoadAverage("1.75 0.58 0.59 1/523 12345");
        QCOMPARE(ask(board, "GET_OHM_SENSOR:21"), QByteArray("Value=1.75"));
        QVERIFY2(!program.log.contains(QStringLiteral("NVIDIA graphics")), qPrintable(program.log));
    }

    void aTemplateReachesRowsOfTheNewFamilies()
    {
        SensorTree tree;
        tree.buildStandard();
        tree.setLoadAverage("0.52 0.58 0.59 1/523 12345");
        tree.write(QFileInfo(tree.sysfs()).path() + "/nvml-state",
                   "cards=1\n0.name=NVIDIA GeForce RTX 3070\n0.temperature=61\n0.total=8589934592\n");
        SensorTree::useNvidiaLibrary();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TEVRANO_NVML_STANDIN_FOLDER));
        environment.insert(QStringLiteral("TEVRANO_NVML_STANDIN_STATE"),
                           QFileInfo(tree.sysfs()).path() + "/nvml-state");
        // The card's temperature and the load average by their identifiers,
        // the card's memory by its name, which no other sensor has.
        const QByteArray layout = "GPU:${SENSOR:/nvidiagpu/pci-0100/temperature/0|.0f}C,"
                                  "LOAD:${SENSOR:/system/factor/0|json},${SENSOR:GPU Memory Total|>8.0f}";
        // Each part follows from its format: 61 without decimals, 0.52 as a bare number, and
        // 8589934592 bytes as 8192 (divided by 1024 twice), set to the right in eight columns,
        // hence the four spaces. The closing carriage return is what readBytes() counts.
        const QByteArray line = "GPU:61C,LOAD:0.52,    8192\r";
        const QString script = QFileInfo(tree.sysfs()).path() + "/layout.txt";
        // The script gets the very layout that the board also asks for, so one expected line
        // serves for both ways.
        tree.write(script, "SPEED=50\r\nFORMAT=" + layout + "\r\n");

        PtyPair board;
        QVERIFY(board.isValid());
        board.releaseSlave();
        Headless program;
        QVERIFY(program.start(board.slavePath(), environment, QFileInfo(tree.sysfs()).path() + "/tevrano.conf",
                              {QStringLiteral("--script"), script}));
        program.waitForLog(QStringLiteral("port: open"));
        // The board asks for the layout itself, then for a card that is not
        // there, then with a template in error.
        board.write("GET_FORMAT:" + layout + '\r');
        QCOMPARE(readBytes(board, 1), "Value=" + line);
        board.write("GET_FORMAT:${SENSOR:/nvidiagpu/pci-0200/temperature/0}\r");
        // A well-formed identifier that matches no sensor is answered with a question mark as its
        // value; only the template with an empty name below is refused as a whole.
        QCOMPARE(readBytes(board, 1), QByteArray("Value=?\r"));
        board.write("GET_FORMAT:${SENSOR:}\r");
        QCOMPARE(readBytes(board, 1), QByteArray("NACK\r"));
        // The script sends the same line, pass after pass; meanwhile the
        // board's request is refused.
        board.write("SCRIPT_START\r");
        // Three carriage returns are the ACK and two full passes of the script.
        QCOMPARE(readBytes(board, 3), "ACK\r" + line + line);
        board.write("GET_FORMAT:" + layout + '\r');
        // The refusal can fall between any two lines of the script, so it is looked for anywhere
        // and then cut out. Four returns are one NACK and three lines, and what remains must be
        // three whole lines, which shows that the NACK did not split one.
        QByteArray running = readBytes(board, 4);
        QVERIFY2(running.contains("NACK\r"), running.constData());
        running.replace("NACK\r", "");
        QCOMPARE(running, line + line + line);
    }

    void anNvidiaLibraryWithoutItsDriverIsOneLogLine()
    {
        SensorTree tree;
        tree.buildStandard();
        tree.write(QFileInfo(tree.sysfs()).path() + "/nvml-state", "init=9\n");
        SensorTree::useNvidiaLibrary();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TEVRANO_NVML_STANDIN_FOLDER));
        environment.insert(QStringLiteral("TEVRANO_NVML_STANDIN_STATE"),
                           QFileInfo(tree.sysfs()).path() + "/nvml-state");
        PtyPair board;
        QVERIFY(board.isValid());
        board.releaseSlave();
        Headless program;
        QVERIFY(program.start(board.slavePath(), environment, QFileInfo(tree.sysfs()).path() + "/tevrano.conf"));
        const QString log = program.waitForLog(QStringLiteral("NVIDIA graphics"));
        QVERIFY2(log.contains(QStringLiteral("NVIDIA graphics: libnvidia-ml.so.1 does not start: Driver Not Loaded; no "
                                             "NVIDIA sensors")),
                 qPrintable(log));
        // The other rows are there all the same.
        QCOMPARE(ask(board, "GET_OHM_SENSOR:20"), QByteArray("Value=15.50"));
        // No load average was set in this tree, unlike in the tests above. The row keeps its
        // number and answers with a question mark.
        QCOMPARE(ask(board, "GET_OHM_SENSOR:21"), QByteArray("Value=?"));
        QCOMPARE(log.count(QStringLiteral("NVIDIA graphics")), 1);
    }

    void listSensorsPrintsEveryRow()
    {
        SensorTree tree;
        tree.buildStandard();
        // The file exists but holds no number: the row has to stay in the listing with a question
        // mark, and the reason goes to standard error.
        tree.write(tree.inputPath(SensorTree::StandardChip, "fan3"), "n/a\n");
        const Run run = runProgram({QStringLiteral("--list-sensors")}, QProcessEnvironment::systemEnvironment());
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> lines = run.out.split('\n');
        // Twenty rows give 21 parts, since the split leaves an empty one after the last newline.
        // The listing counts from 0 here and the board's requests from 1: CPUTIN is lines[12] and
        // GET_OHM_SENSOR:13.
        QCOMPARE(lines.size(), 21);  // and the last line's end
        QCOMPARE(lines[0], QByteArray("/intelcpu/0/load/0\tCPU Total\tLoad\t30.00"));
        QCOMPARE(lines[12], QByteArray("/lpc/nct6775-isa-0290/temperature/1\tCPUTIN\tTemperature\t31.70"));
        QCOMPARE(lines[18], QByteArray("/lpc/nct6775-isa-0290/fan/3\tFan #3\tFan\t?"));
        QVERIFY2(run.err.startsWith("tevrano: /lpc/nct6775-isa-0290/fan/3: ") &&
                     run.err.trimmed().endsWith("fan3_input holds \"n/a\", which is no number"),
                 run.err.constData());
    }

    void listSensorsTellsInOneForm()
    {
        // What a sensor family tells on the way comes as the listing's other
        // messages do.
        SensorTree tree;
        tree.buildStandard();
        SensorTree::useNvidiaLibrary("/nonexistent/libnvidia-ml.so.1");
        const Run run = runProgram({QStringLiteral("--list-sensors")}, QProcessEnvironment::systemEnvironment());
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> said = run.err.trimmed().split('\n');
        QCOMPARE(said.size(), 1);
        // Only the start and the end are fixed; the text between them tells why the library could
        // not be loaded and is left open.
        QVERIFY2(said[0].startsWith("tevrano: NVIDIA graphics: ") && said[0].endsWith("; no NVIDIA sensors"),
                 run.err.constData());
        QVERIFY(run.out.startsWith("/intelcpu/0/load/0\tCPU Total\tLoad\t"));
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

// Makes a QCoreApplication, so the test program itself needs no display either.
QTEST_GUILESS_MAIN(TestSensorsEndToEnd)
#include "tst_sensors_e2e.moc"
