// Both halves together: the board library in a test sketch on an emulated
// Arduino Uno (qemu), its serial line on a pseudo-terminal that the real
// program opens headless (passed on to the emulator at a real line's pace), with a fixture sensor tree, the tests' own
// media player on a private bus and a loopback ping. The sketch reports what it got as lines, which the test reads from
// the emulator's record of the line.
// The same board also talks over the network: socat on 127.0.0.1 bridges its
// serial line to a TCP port, which the program connects to as socket://.
#include "platform/icmp/IcmpEcho.h"
#include "tests/fixtures/link/PtyPair.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/sensors/SensorTree.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.board");

// The emulated Uno, its serial line a pseudo-terminal for the program, whose
// traffic from the board the emulator also writes to a file. The emulator
// hands the board's UART its next byte as soon as the last was read: bytes
// that pile up while the emulator has no processor (a busy machine) would
// come faster than the board's 64-byte buffer is emptied, and be cut, which
// a real line never does. So the emulator's line is a pair of FIFOs, and
// the test passes the program's bytes on at a real line's pace (11.5 bytes a
// millisecond at 115200 baud), never more than a few of them waiting in the
// FIFO the board reads.
struct EmulatedUno {
    static constexpr qint64 BytesPerSecond = 115200 / 10;
    static constexpr int MostWaiting = 8;

    QProcess process;
    QString slavePath;
    QString record;
    QString output;

    bool start(const QString& qemu, const QString& elf, const QString& recordFile)
    {
        record = recordFile;
        const QString base = QFileInfo(recordFile).dir().filePath(QStringLiteral("uno-line"));
        for (const char* end : {".in", ".out"}) {
            if (::mkfifo(QFile::encodeName(base + QLatin1String(end)).constData(), 0600) != 0)
                return false;
        }
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(qemu,
                      {"-machine", "uno", "-bios", elf, "-display", "none", "-monitor", "none", "-chardev",
                       "pipe,id=board,path=" + base + ",logfile=" + record + ",logappend=off", "-serial",
                       "chardev:board"});
        if (!process.waitForStarted(5000) || !program_.isValid())
            return false;
        // The emulator opens both for reading and writing: these opens never wait.
        toBoard_ = ::open(QFile::encodeName(base + QStringLiteral(".in")).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        fromBoard_ =
            ::open(QFile::encodeName(base + QStringLiteral(".out")).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (toBoard_ < 0 || fromBoard_ < 0)
            return false;
        slavePath = program_.slavePath();
        program_.releaseSlave();
        thread_ = std::thread([this] { passOn(); });
        return true;
    }
    ~EmulatedUno()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
        for (int fd : {toBoard_, fromBoard_})
            if (fd >= 0)
                ::close(fd);
    }
    QByteArray recorded() const
    {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void passOn()
    {
        QByteArray waiting;
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        char buffer[512];
        while (!stop_) {
            pollfd ends[2] = {{program_.masterFd(), POLLIN, 0}, {fromBoard_, POLLIN, 0}};
            ::poll(ends, 2, 1);
            // Until the program opens its side the master only hangs up.
            if ((ends[0].revents & POLLIN) != 0) {
                const ssize_t got = ::read(program_.masterFd(), buffer, sizeof buffer);
                if (got > 0)
                    waiting.append(buffer, got);
            } else if ((ends[0].revents & POLLHUP) != 0) {
                ::usleep(1000);
            }
            if ((ends[1].revents & POLLIN) != 0) {
                const ssize_t got = ::read(fromBoard_, buffer, sizeof buffer);
                if (got > 0)
                    program_.write(QByteArray(buffer, got));
            }
            // No credit for the time the line was idle.
            const qint64 due = clock.nsecsElapsed() * BytesPerSecond / 1'000'000'000;
            if (waiting.isEmpty()) {
                sent = due;
                continue;
            }
            int inFifo = 0;
            if (::ioctl(toBoard_, FIONREAD, &inFifo) != 0)
                inFifo = MostWaiting;
            const qint64 room = std::min<qint64>({due - sent, qint64(MostWaiting - inFifo), waiting.size()});
            if (room <= 0)
                continue;
            const ssize_t written = ::write(toBoard_, waiting.constData(), size_t(room));
            if (written > 0) {
                waiting.remove(0, written);
                sent += written;
            }
        }
    }

    PtyPair program_;
    int toBoard_ = -1;
    int fromBoard_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The program, headless, with a settings file of its own.
struct Program {
    QProcess process;
    QString log;

    bool start(const QString& settingsFile, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("TEVRANO_CONFIG"), settingsFile);
        // The regional settings of the C locale: a point, 24 hours.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TEVRANO_BINARY), arguments);
        return process.waitForStarted(5000);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
    QString readLog()
    {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    }
};

// The board's report: check name to "kind:text".
using Report = QHash<QString, QString>;

Report parseReport(const QByteArray& recorded)
{
    Report report;
    for (const QByteArray& line : recorded.split('\r')) {
        if (!line.startsWith("R:"))
            continue;
        const QString text = QString::fromLatin1(line.mid(2));
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        report.insert(text.left(colon), text.mid(colon + 1));
    }
    return report;
}

}

class TestBoardEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void boardTalksToTheProgram_data();
    void boardTalksToTheProgram();
    void statusScreenExampleAsksTheProgram();

private:
    std::unique_ptr<SensorTree> sensors;
    std::unique_ptr<PrivateSessionBus> bus;
    TestMprisPlayer* player = nullptr;
};

void TestBoardEndToEnd::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    // One temperature, 42.5 degrees, and no processor or memory figures: it
    // is sensor 1.
    sensors = std::make_unique<SensorTree>();
    QVERIFY(sensors->isValid());
    sensors->addChip(0, QStringLiteral("boardtest"));
    sensors->addInput(0, QStringLiteral("temp1"), "42500", QStringLiteral("Board"));

    bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus->isValid(), qPrintable(bus->error()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toLocal8Bit());
    player = bus->startPlayer(PlayerName);
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    QVERIFY(player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("Uno Song")},
                                 {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Board Tester")}},
                                 {QStringLiteral("mpris:length"), qlonglong(200'000'000)}}));
}

void TestBoardEndToEnd::cleanupTestCase()
{
    bus.reset();
    sensors.reset();
}

void TestBoardEndToEnd::boardTalksToTheProgram_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("over its serial line") << false;
    QTest::newRow("over the network, socket:// to socat on 127.0.0.1") << true;
}

void TestBoardEndToEnd::boardTalksToTheProgram()
{
    QFETCH(bool, network);
    const QString qemu = QStandardPaths::findExecutable(QStringLiteral("qemu-system-avr"));
    QVERIFY2(!qemu.isEmpty(), "qemu-system-avr is missing: ./tevrano.sh test installs qemu-system-misc");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("board.txt"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("SPEED=20\r\nPAGE=2\r\nGET_SYS_TIME\r\nGET_OHM_SENSOR:1\r\n");
    }

    EmulatedUno uno;
    QVERIFY2(uno.start(qemu, QStringLiteral(TEVRANO_BOARD_CHECK_ELF), dir.filePath(QStringLiteral("line.log"))),
             qPrintable(uno.output));
    // The test never opens the terminal's far side itself: the program opens
    // a port only when no other process holds it.
    QString port = uno.slavePath;
    QProcess bridge;
    if (network) {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        QVERIFY2(!socat.isEmpty(), "socat is missing: ./tevrano.sh test installs it");
        // A port of loopback that nobody listens on now.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 tcpPort = probe.serverPort();
        probe.close();
        bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bridge.start(socat,
                     {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(tcpPort),
                      QStringLiteral("OPEN:%1,raw,echo=0").arg(uno.slavePath)});
        QVERIFY(bridge.waitForStarted(5000));
        port = QStringLiteral("socket://127.0.0.1:%1").arg(tcpPort);
    }
    const auto endBridge = qScopeGuard([&] {
        if (bridge.state() != QProcess::NotRunning) {
            bridge.kill();
            bridge.waitForFinished(3000);
        }
    });
    Program program;
    const QDate today = QDate::currentDate();
    // With reconnect on (the default), the start waits until socat listens.
    QVERIFY(program.start(dir.filePath(QStringLiteral("tevrano.conf")),
                          {"--headless", "--verbose", "--port", port, "--script", script}));

    QElapsedTimer clock;
    clock.start();
    QByteArray recorded;
    while (!recorded.contains("R:end:") && clock.elapsed() < 45000 && program.process.state() == QProcess::Running) {
        program.process.waitForReadyRead(200);
        program.readLog();
        recorded = uno.recorded();
    }
    const QString diagnosis =
        QStringLiteral("board sent: %1\nprogram said: %2")
            .arg(QString::fromLatin1(recorded).replace(QLatin1Char('\r'), QLatin1Char('|')), program.readLog());
    const Report report = parseReport(recorded);
    QVERIFY2(report.contains(QStringLiteral("end")), qPrintable(diagnosis));
    qInfo().noquote()
        << "the board reported, after" << clock.elapsed() << "ms:"
        << QString::fromLatin1(recorded.mid(recorded.indexOf("\rR:") + 1)).replace(QLatin1Char('\r'), QLatin1Char('|'));

    const auto expect = [&](const char* check, const QString& pattern) {
        const QString got = report.value(QString::fromLatin1(check));
        const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
        return expression.match(got).hasMatch()
            ? QString()
            : QStringLiteral("%1: got \"%2\", expected %3").arg(QString::fromLatin1(check), got, pattern);
    };
    const QString datePattern = QStringLiteral("Value:(%1|%2)")
                                    .arg(today.toString(QStringLiteral("dd\\.MM\\.yyyy")),
                                         today.addDays(1).toString(QStringLiteral("dd\\.MM\\.yyyy")));
    const QString pingPattern =
        icmp::usableEchoSocket() ? QStringLiteral("Value:\\d+") : QStringLiteral("Value:timeout");
    const QStringList failures = QStringList{
        expect("first", datePattern),
        expect("date", datePattern),
        expect("time", QStringLiteral("Value:\\d\\d:\\d\\d:\\d\\d")),
        expect("sensor", QStringLiteral("Value:42\\.50")),
        expect("ping", pingPattern),
        expect("title", QStringLiteral("Value:Board Tester - Uno Song")),
        expect("volume", QStringLiteral("Ack:")),
        expect("unknown", QStringLiteral("Nack:")),
        expect("bad volume", QStringLiteral("Nack:")),
        expect("status", QStringLiteral("Value:PLAY")),
        expect("start", QStringLiteral("Ack:")),
        // Refused while the script runs, its pairs arriving meanwhile.
        expect("date while running", QStringLiteral("Nack:")),
        expect("stop", QStringLiteral("Ack:")),
        expect("time pairs", QStringLiteral("Count:([3-9]|\\d\\d+)")),
        expect("last time", QStringLiteral("Value:\\d\\d:\\d\\d:\\d\\d")),
        expect("script sensor", QStringLiteral("Value:42\\.50")),
        expect("page lines", QStringLiteral("Count:([3-9]|\\d\\d+)")),
        // No answer was mistaken for a line, nor a line for an answer.
        expect("other lines", QStringLiteral("Count:0")),
        expect("end", QStringLiteral("0")),
    };
    QStringList failed = failures;
    failed.removeAll(QString());
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n')) + QLatin1Char('\n') + diagnosis));
    if (network)
        QVERIFY2(program.readLog().contains(QStringLiteral("port: board 127.0.0.1:%1 connected on %2")
                                                .arg(port.section(QLatin1Char(':'), -1), port)),
                 qPrintable(program.readLog()));
    // The order reached the player.
    const QStringList calls = player->calls();
    QVERIFY2(calls.contains(QStringLiteral("Set Volume 0.5")) ||
                 !calls.filter(QStringLiteral("Set Volume 0.50")).isEmpty(),
             qPrintable(calls.join(QLatin1Char(' '))));
}

void TestBoardEndToEnd::statusScreenExampleAsksTheProgram()
{
    // The 20x4 status screen example, unchanged but for the emulator's clock,
    // and the program without its script: the board hears nothing, so it
    // asks for the time every three seconds, and for the date once the time
    // is answered. Its lines are in the emulator's record, the program's
    // lines in and out in its log.
    const QString qemu = QStandardPaths::findExecutable(QStringLiteral("qemu-system-avr"));
    QVERIFY2(!qemu.isEmpty(), "qemu-system-avr is missing: ./tevrano.sh test installs qemu-system-misc");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EmulatedUno uno;
    QVERIFY2(uno.start(qemu, QStringLiteral(TEVRANO_STATUS_SCREEN_ELF), dir.filePath(QStringLiteral("line.log"))),
             qPrintable(uno.output));
    Program program;
    const QDate today = QDate::currentDate();
    QVERIFY(program.start(dir.filePath(QStringLiteral("tevrano.conf")),
                          {"--headless", "--verbose", "--port", uno.slavePath}));

    // The program's traffic, in order: "RX:..." from the board, "TX:..." to it.
    const QRegularExpression traffic(QStringLiteral("debug: ((?:RX|TX):.*)$"));
    const auto wireOf = [&] {
        QStringList wire;
        for (const QString& line : program.readLog().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = traffic.match(line);
            if (match.hasMatch())
                wire << match.captured(1);
        }
        return wire;
    };
    QElapsedTimer clock;
    clock.start();
    QStringList wire;
    while (clock.elapsed() < 30000 && program.process.state() == QProcess::Running) {
        program.process.waitForReadyRead(200);
        wire = wireOf();
        const qsizetype date = wire.indexOf(QStringLiteral("RX:GET_SYS_DATE"));
        if (date >= 0 && date + 1 < wire.size())
            break;
    }
    const QString diagnosis =
        QStringLiteral("the wire:\n%1\nthe board sent: %2\nthe program said: %3")
            .arg(wire.join(QLatin1Char('\n')),
                 QString::fromLatin1(uno.recorded()).replace(QLatin1Char('\r'), QLatin1Char('|')), program.readLog());
    const qsizetype date = wire.indexOf(QStringLiteral("RX:GET_SYS_DATE"));
    QVERIFY2(date >= 2 && date + 1 < wire.size(), qPrintable(diagnosis));
    qInfo().noquote() << "after" << clock.elapsed() << "ms:" << wire.mid(date - 2, 4).join(QStringLiteral(" | "));
    // The date is asked right after the time was answered, and answered.
    QCOMPARE(wire[date - 2], QStringLiteral("RX:GET_SYS_TIME"));
    QVERIFY2(QRegularExpression(QStringLiteral("^TX:Value=\\d\\d:\\d\\d:\\d\\d$")).match(wire[date - 1]).hasMatch(),
             qPrintable(diagnosis));
    QVERIFY2(wire[date + 1] == QStringLiteral("TX:Value=") + today.toString(QStringLiteral("dd.MM.yyyy")) ||
                 wire[date + 1] ==
                     QStringLiteral("TX:Value=") + today.addDays(1).toString(QStringLiteral("dd.MM.yyyy")),
             qPrintable(diagnosis));
    // Before that, only time requests: the first may have been sent before
    // the program opened the line, and timed out.
    for (const QString& line : wire.mid(0, date - 2))
        QVERIFY2(line == QStringLiteral("RX:GET_SYS_TIME") || line.startsWith(QStringLiteral("TX:Value=")),
                 qPrintable(diagnosis));
    // The board sent nothing but these two requests.
    for (const QByteArray& line : uno.recorded().split('\r')) {
        if (!line.isEmpty())
            QVERIFY2(line == "GET_SYS_TIME" || line == "GET_SYS_DATE", qPrintable(diagnosis));
    }
}

QTEST_GUILESS_MAIN(TestBoardEndToEnd)
#include "tst_board_e2e.moc"
