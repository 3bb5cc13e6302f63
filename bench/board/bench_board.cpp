// The round trip of a board's request: a sketch on an emulated Uno (qemu)
// sends 100 time requests to the real program, headless, over a
// pseudo-terminal, and times each on the board's own clock. Prints the
// median and the worst beside the time the same bytes take on a real line
// at 115200 bd.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Gives back 1 so that main can report and leave in one statement; the message goes to stderr and
// stays out of the figures on stdout.
int fail(const QString& why)
{
    std::fprintf(stderr, "bench_board: %s\n", qPrintable(why));
    return 1;
}

// Ends a child in two steps: a termination request with 3 s to comply, then a kill with up to 3 s
// more. A process that has already ended, or never started, is left alone.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QString qemu = QStandardPaths::findExecutable(QStringLiteral("qemu-system-avr"));
    if (qemu.isEmpty())
        return fail(QStringLiteral("qemu-system-avr is missing (Debian's qemu-system-misc)"));
    // Declared before both processes, so it is destroyed after them on every return: the folder
    // outlives the emulator that writes its record there.
    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString record = dir.filePath(QStringLiteral("line.log"));

    QProcess uno;
    // Merged, so that the terminal's name is found whichever of its two output streams the
    // emulator prints it on.
    uno.setProcessChannelMode(QProcess::MergedChannels);
    // The board's serial port is a new pseudo-terminal, and the emulator also logs what the board
    // sends to the record file. The results are read from that file, so the program under test
    // stays the only reader of the slave side.
    uno.start(qemu,
              {"-machine", "uno", "-bios", QStringLiteral(TEVRANO_BOARD_BENCH_ELF), "-display", "none", "-monitor",
               "none", "-chardev", "pty,id=board,logfile=" + record + ",logappend=off", "-serial", "chardev:board"});
    QString said;
    QString slave;
    const QRegularExpression redirected(QStringLiteral("char device redirected to (/dev/pts/\\d+)"));
    QElapsedTimer clock;
    clock.start();
    // Output can come in pieces, so it is gathered and matched as a whole each time. The capture
    // is empty until the pattern matches; the loop also ends after 5 s or when the emulator exits.
    while (slave.isEmpty() && clock.elapsed() < 5000 && uno.state() != QProcess::NotRunning) {
        uno.waitForReadyRead(100);
        said += QString::fromLocal8Bit(uno.readAll());
        slave = redirected.match(said).captured(1);
    }
    if (slave.isEmpty())
        return fail(QStringLiteral("qemu named no terminal: ") + said);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir.filePath(QStringLiteral("tevrano.conf")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    program.setProcessEnvironment(environment);
    // Passes on the program's standard output but keeps its standard error here, to be quoted if
    // the board does not finish.
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.start(QStringLiteral(TEVRANO_BINARY), {"--headless", "--port", slave});
    if (!program.waitForStarted(5000))
        return fail(QStringLiteral("the program did not start"));

    QByteArray recorded;
    clock.restart();
    while (!recorded.contains("B:end:") && clock.elapsed() < 60000 && program.state() == QProcess::Running) {
        // Serves as the pause between looks at the record, and returns early if the program exits.
        // The file is read after it, so what was recorded up to that exit still counts.
        program.waitForFinished(200);
        QFile file(record);
        if (file.open(QIODevice::ReadOnly))
            recorded = file.readAll();
    }
    const QString programLog = QString::fromUtf8(program.readAllStandardError());
    stop(program);
    stop(uno);
    // Judged by the record, not by why the loop ended: a program that exits after the end mark
    // still gives a result.
    if (!recorded.contains("B:end:"))
        return fail(QStringLiteral("the board did not finish; the program said: ") + programLog);

    std::vector<double> samplesMs;
    double runMs = 0;
    double runMillis = 0;
    int answered = 0;
    // Fields are split at colons: "S:7:1500" adds a sample of 1.5 ms, while a sample of 0 is left
    // out. T carries the whole run's two times, the first in microseconds and the second in
    // milliseconds, and B the answered count. Other lines match no branch.
    for (const QByteArray& line : recorded.split('\r')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() == 3 && fields[0] == "S" && fields[2] != "0")
            samplesMs.push_back(fields[2].toDouble() / 1000.0);
        else if (fields.size() == 3 && fields[0] == "T") {
            runMs = fields[1].toDouble() / 1000.0;
            runMillis = fields[2].toDouble();
        } else if (fields.size() == 3 && fields[0] == "B")
            answered = fields[2].toInt();
    }
    if (samplesMs.empty())
        return fail(QStringLiteral("no request was answered"));
    // The median needs the order, and so do the best and worst, printed as the first and last
    // element. With 100 samples the median is the mean of those at 49 and 50.
    std::sort(samplesMs.begin(), samplesMs.end());
    const double median = samplesMs.size() % 2 == 1
        ? samplesMs[samplesMs.size() / 2]
        : (samplesMs[samplesMs.size() / 2 - 1] + samplesMs[samplesMs.size() / 2]) / 2;

    // "GET_SYS_TIME" and a carriage return out, "Value=hh:mm:ss" and one back;
    // a byte on the line is ten bits (8N1).
    const int requestBytes = 13;
    const int answerBytes = 15;
    // 28 bytes of ten bits are 280 bits, which take about 2.431 ms at 115200 bd.
    const double wireMs = (requestBytes + answerBytes) * 10 * 1000.0 / 115200;

    // The count is the one the board reported in its B line, not the number of samples kept above.
    std::printf("board round trip: %d of 100 blocking GET_SYS_TIME requests answered, from a sketch on qemu's "
                "Arduino Uno to tevrano --headless over a pseudo-terminal\n",
                answered);
    std::printf("  on the board's clock (Timer1, 0.5 us counts):  median %.3f ms   best %.3f ms   worst %.3f ms\n",
                median, samplesMs.front(), samplesMs.back());
    std::printf("  the same %d bytes at 115200 bd (8N1):            %.3f ms on the wire alone\n",
                requestBytes + answerBytes, wireMs);
    std::printf("  the 100 requests: %.1f ms on Timer1's count, %.0f ms by millis() (in steps of 32.8 ms here)\n",
                runMs, runMillis);
    std::printf("  figures only, no target: the emulated board's clock steps too coarsely for one\n");
    std::printf("  The figure is the board's call from the first byte written to the answer in hand: the emulated\n"
                "  serial port, qemu's pseudo-terminal, the program's read, answer and write, and back. qemu's serial\n"
                "  port passes bytes at once rather than at the baud rate, so the line's own time is not in it; on a\n"
                "  real Uno at 115200 bd add the wire time above, and a USB serial chip's latency.\n");
    return 0;
}
