// The ESP32/ESP8266 examples, whose toolchains Debian does not have, built
// for the PC against stand-ins of the ESP cores' WiFi, WiFiClient and
// WiFiServer that make real TCP connections on the loopback. The test plays
// Tevrano's side of listen:// (the board connects) or socket:// (the board
// listens): it sends the script's pairs, answers the board's requests, and
// drops the connection; the board's console shows what it took. Then the
// real program, headless, takes that side through the same port forms and
// feeds the board its script. The board's clock runs four times as fast as
// the test's.
//
// Built twice: with TEVRANO_ESP_BOARD_LISTENS for EspWiFiServer, without it
// for EspWiFiClient.
#include "BeginProbe.h"
#include "tests/board/host/HostBoard.h"
#include "tests/board/host/HostNetwork.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

void setup();
void loop();

namespace {

const int Speedup = 4;

}

class TestEspExamples : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void feedsTheBoardOverTheNetwork();
    void theProgramFeedsTheBoard();
    void beginStartsOnlyASerialPort();

private:
    // Runs the sketch until `done` or the board's clock passed `forMs` more.
    bool runBoard(unsigned long forMs, const std::function<bool()>& done);
    QStringList console() const;
    bool consoleHas(const QString& pattern) const;
    // The PC's side of the connection, once there is one.
    std::unique_ptr<QTcpSocket> connectPc();

    QElapsedTimer clock;
    unsigned long boardNow = 0;
    QTcpServer server;
};

void TestEspExamples::initTestCase()
{
    hostBoard::attachSerial(-1);
#ifndef TEVRANO_ESP_BOARD_LISTENS
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    hostNetwork::connectTo(server.serverPort());
#endif
    clock.start();
    hostBoard::setMillis(0);
    setup();
}

bool TestEspExamples::runBoard(unsigned long forMs, const std::function<bool()>& done)
{
    const unsigned long until = boardNow + forMs;
    while (boardNow < until) {
        boardNow = std::max(static_cast<unsigned long>(clock.elapsed() * Speedup), boardNow + 1);
        hostBoard::setMillis(boardNow);
        loop();
        QCoreApplication::processEvents();
        if (done && done())
            return true;
        QThread::usleep(500);
    }
    return false;
}

QStringList TestEspExamples::console() const
{
    QStringList lines;
    for (const hostBoard::Line& line : hostBoard::sent())
        lines << QString::fromStdString(line.text).remove(QLatin1Char('\n'));
    return lines;
}

bool TestEspExamples::consoleHas(const QString& pattern) const
{
    return !console().filter(QRegularExpression(QRegularExpression::anchoredPattern(pattern))).isEmpty();
}

std::unique_ptr<QTcpSocket> TestEspExamples::connectPc()
{
#ifdef TEVRANO_ESP_BOARD_LISTENS
    // Tevrano's socket:// connects to the board.
    if (!runBoard(20000, [] { return hostNetwork::serverPort() != 0; }))
        return nullptr;
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, hostNetwork::serverPort());
    if (!socket->waitForConnected(3000))
        return nullptr;
    return socket;
#else
    // Tevrano's listen:// takes the board's connection.
    if (!runBoard(20000, [this] { return server.hasPendingConnections(); }))
        return nullptr;
    return std::unique_ptr<QTcpSocket>(server.nextPendingConnection());
#endif
}

void TestEspExamples::feedsTheBoardOverTheNetwork()
{
    std::unique_ptr<QTcpSocket> pc = connectPc();
    QVERIFY2(pc, qPrintable(console().join(QLatin1Char('\n'))));
#ifdef TEVRANO_ESP_BOARD_LISTENS
    QCOMPARE(hostNetwork::serverAskedPort(), uint16_t(5800));
    QVERIFY(consoleHas(QStringLiteral("Tevrano's port: socket://127\\.0\\.0\\.1:5800")));
    const QString connected = QStringLiteral("Tevrano connected");
#else
    // The sketch dialled its PC's address; the stand-in took it to the loopback.
    QCOMPARE(QString::fromStdString(hostNetwork::lastHost()), QStringLiteral("192.168.1.20"));
    QCOMPARE(hostNetwork::lastPort(), uint16_t(5800));
    const QString connected = QStringLiteral("connected to Tevrano");
#endif
    QVERIFY(runBoard(3000, [&] { return consoleHas(connected); }));

    // The script's pairs: the board's console shows its clock from them.
    pc->write("GET_SYS_TIME\rValue=12:34:56\rGET_SYS_DATE\rValue=01.05.2024\r");
    pc->flush();
    QVERIFY2(runBoard(4000, [&] { return consoleHas(QStringLiteral("12:3[45]:\\d\\d 01\\.05\\.2024")); }),
             qPrintable(console().join(QLatin1Char('\n'))));
    QVERIFY(consoleHas(QStringLiteral("the PC is there")));

    // Silence: the board says so and asks for the time; the answer sets its clock.
    QVERIFY(runBoard(10000, [&] { return consoleHas(QStringLiteral("no line from the PC")); }));
    QByteArray asked;
    QVERIFY(runBoard(5000, [&] {
        asked += pc->readAll();
        return asked.contains("GET_SYS_TIME\r");
    }));
    QCOMPARE(asked, QByteArray("GET_SYS_TIME\r"));
    pc->write("Value=20:00:00\r");
    pc->flush();
    QVERIFY2(runBoard(4000, [&] { return consoleHas(QStringLiteral("20:00:0\\d 01\\.05\\.2024")); }),
             qPrintable(console().join(QLatin1Char('\n'))));

    // The connection drops; the board is fed again over a new one.
    pc->disconnectFromHost();
    pc.reset();
    std::unique_ptr<QTcpSocket> again = connectPc();
    QVERIFY2(again, qPrintable(console().join(QLatin1Char('\n'))));
    QVERIFY(runBoard(3000, [&] { return console().count(connected) == 2; }));
    again->write("GET_SYS_TIME\rValue=21:00:00\r");
    again->flush();
    QVERIFY2(runBoard(4000, [&] { return consoleHas(QStringLiteral("21:00:0\\d 01\\.05\\.2024")); }),
             qPrintable(console().join(QLatin1Char('\n'))));
}

void TestEspExamples::theProgramFeedsTheBoard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("clock.txt"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("SPEED=200\r\nGET_SYS_TIME\r\nGET_SYS_DATE\r\n");
    }
#ifdef TEVRANO_ESP_BOARD_LISTENS
    // The board listens (still, or once its Wi-Fi is up); the program connects to it.
    QVERIFY(runBoard(20000, [] { return hostNetwork::serverPort() != 0; }));
    const QString port = QStringLiteral("socket://127.0.0.1:%1").arg(hostNetwork::serverPort());
    const QString connected = QStringLiteral("Tevrano connected");
#else
    // The program listens on a port of its own; the board dials it from now on.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 listening = probe.serverPort();
    probe.close();
    hostNetwork::connectTo(listening);
    const QString port = QStringLiteral("listen://127.0.0.1:%1").arg(listening);
    const QString connected = QStringLiteral("connected to Tevrano");
#endif
    const qsizetype connectedBefore = console().count(connected);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("TEVRANO_CONFIG"), dir.filePath(QStringLiteral("tevrano.conf")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TEVRANO_BINARY), {"--headless", "--port", port, "--script", script, "--run"});
    QVERIFY(program.waitForStarted(5000));
    const auto end = qScopeGuard([&] {
        program.terminate();
        if (!program.waitForFinished(3000))
            program.kill();
        program.waitForFinished(3000);
    });
    const QString today = QDate::currentDate().toString(QStringLiteral("dd\\.MM\\.yyyy"));
    const QString tomorrow = QDate::currentDate().addDays(1).toString(QStringLiteral("dd\\.MM\\.yyyy"));
    const bool fed = runBoard(40000, [&] {
        return console().count(connected) > connectedBefore &&
            consoleHas(QStringLiteral("\\d\\d:\\d\\d:\\d\\d (%1|%2)").arg(today, tomorrow));
    });
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(fed, qPrintable(console().join(QLatin1Char('\n')) + QStringLiteral("\nthe program said:\n") + said));
    QVERIFY2(said.contains(QStringLiteral("port: board 127.0.0.1:")), qPrintable(said));
}

void TestEspExamples::beginStartsOnlyASerialPort()
{
    const BeginOutcome outcome = probeBegin();
    QVERIFY(!outcome.networkStarted);
    QVERIFY(outcome.serialStarted);
    QCOMPARE(hostBoard::serialRate(), 57600ul);
}

QTEST_GUILESS_MAIN(TestEspExamples)
#include "tst_espexamples.moc"
