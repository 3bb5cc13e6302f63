// The link's port over a TCP connection to a board on the loopback: the same
// read buffer, receive events and output queue as over a serial line. Lines
// go whole both ways; a board that leaves or resets is lost with the reason;
// one that stops reading stalls the output with whole lines only; one that
// floods waits with the system, not in the program.
#include "link/ComPortN.h"
#include "link/TcpTransport.h"
#include "link/tcp/QtTcpSockets.h"
#include "platform/serial/ComPortError.h"
#include "tests/fixtures/link/BoardReader.h"
#include "tests/fixtures/link/TcpBoard.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>

class TestTcpTransport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void linesGoBothWays();
    void aBoardThatLeavesIsLost_data();
    void aBoardThatLeavesIsLost();
    void aBoardThatStopsReadingGetsWholeLinesOnly();
    void aFloodWaitsWithTheSystem();
    void closeDropsTheConnectionAtOnce();

private:
    // The port over a connection to the board, which listens.
    bool connectPort(int sendBuffer = 0);
    void write(const QByteArray& line) { port->Write(line.constData(), line.size()); }

    std::unique_ptr<TcpBoard> board;
    std::unique_ptr<TComPortN> port;
    int programFd = -1;  // the program's end of the connection, the transport's
    QByteArray received;
    bool taking = true;  // the receive handler reads what waits
};

void TestTcpTransport::init()
{
    board = std::make_unique<TcpBoard>();
    port = std::make_unique<TComPortN>();
    port->setPort(QStringLiteral("socket://127.0.0.1:5800"));
    received.clear();
    taking = true;
    connect(port.get(), &TComPortN::OnRxChar, this, [this](int) {
        if (!taking)
            return;
        char buffer[1024];
        for (qint64 n; (n = port->Read(buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
    });
}

void TestTcpTransport::cleanup()
{
    port.reset();
    board.reset();
}

bool TestTcpTransport::connectPort(int sendBuffer)
{
    if (!board->port() && !board->listen(0, sendBuffer ? 4096 : 0))
        return false;
    // As the network port makes its connections.
    std::unique_ptr<TcpConnection> connection;
    QString failure;
    const std::unique_ptr<TcpAttempt> attempt =
        qtTcpSockets().connectTo(QStringLiteral("127.0.0.1"), board->port(),
                                 {[&](std::unique_ptr<TcpConnection> made) { connection = std::move(made); },
                                  [&](const QString& reason) { failure = reason; }});
    if (!QTest::qWaitFor([&] { return connection || !failure.isEmpty(); }, 3000) || !connection || !board->accept())
        return false;
    programFd = connection->descriptor();
    if (sendBuffer && ::setsockopt(programFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0)
        return false;
    port->OpenTransport(new TcpTransport(std::move(connection)),
                        QStringLiteral("socket://127.0.0.1:%1").arg(board->port()));
    return port->Connected();
}

void TestTcpTransport::linesGoBothWays()
{
    QVERIFY(connectPort());
    QCOMPARE(port->openDevice(), QStringLiteral("socket://127.0.0.1:%1").arg(board->port()));
    write("GET_SYS_TIME\r");
    write("Value=12:34:56\r");
    QCOMPARE(board->read(2000, "Value=12:34:56\r"), QByteArray("GET_SYS_TIME\rValue=12:34:56\r"));

    QSignalSpy events(port.get(), &TComPortN::OnRxChar);
    QVERIFY(board->send("GET_SYS_"));
    QTRY_COMPARE(received, QByteArray("GET_SYS_"));
    QVERIFY(board->send("DATE\rPING_IP:127.0.0.1\r"));
    QTRY_COMPARE(received, QByteArray("GET_SYS_DATE\rPING_IP:127.0.0.1\r"));
    QVERIFY(events.count() >= 2);
    QVERIFY(port->CheckLine());
    QCOMPARE(port->pendingOutput(), 0);
}

void TestTcpTransport::aBoardThatLeavesIsLost_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("bytesFirst");
    QTest::newRow("it closes") << false << false;
    QTest::newRow("it resets") << true << false;
    QTest::newRow("it sends a last line and closes") << false << true;
}

void TestTcpTransport::aBoardThatLeavesIsLost()
{
    QFETCH(bool, reset);
    QFETCH(bool, bytesFirst);
    QVERIFY(connectPort());
    QSignalSpy lost(port.get(), &TComPortN::connectionLost);
    if (bytesFirst)
        QVERIFY(board->send("SCRIPT_STOP\r"));
    if (reset)
        board->reset();
    else
        board->close();
    QVERIFY(lost.wait(3000));
    QCOMPARE(lost.count(), 1);
    const QString reason = lost.first().first().toString();
    QVERIFY2(reason == QLatin1String("the board closed the connection") || reason.contains(QLatin1String("reset")),
             qPrintable(reason));
    QVERIFY(!port->Connected());
    // What the board sent before it left was taken first.
    QCOMPARE(received, bytesFirst ? QByteArray("SCRIPT_STOP\r") : QByteArray());
    // A line to a board that is gone fails and says so.
    try {
        write("GET_SYS_TIME\r");
        QFAIL("a line went to a board that is gone");
    } catch (const ComPortError& error) {
        QCOMPARE(error.kind(), ComPortErrorKind::NotOpen);
    }
}

void TestTcpTransport::aBoardThatStopsReadingGetsWholeLinesOnly()
{
    // Small buffers both ways, so that the connection fills within a few
    // hundred lines of a board that reads nothing.
    QVERIFY(connectPort(4096));
    QSignalSpy failed(port.get(), &TComPortN::writeFailed);
    QSignalSpy stalled(port.get(), &TComPortN::outputStalledChanged);
    const QByteArray line = "Value=" + QByteArray(50, 'x') + '\r';
    // Lines in bursts, with time between for the system to take them, until
    // some are still waiting after that time: the connection is full.
    int written = 0;
    while (written < 100000 && port->pendingOutput() == 0) {
        for (int i = 0; i < 20; ++i, ++written)
            write(line);
        QTest::qWait(50);
    }
    QVERIFY2(port->pendingOutput() > 0, "the connection never filled");
    QVERIFY(failed.wait(OutputQueue::writeTimeoutMs(line.size()) + 2000));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Write timeout on socket://127.0.0.1:5800"));
    QVERIFY(port->outputStalled());
    try {
        write(line);
        QFAIL("a line was taken while the board reads nothing");
    } catch (const ComPortError& error) {
        QCOMPARE(error.kind(), ComPortErrorKind::Timeout);
    }

    // The board reads again: the stall ends, and everything it gets is whole lines.
    // The lines that timed out, and the one refused in the stall, are the
    // ones it never gets.
    const qint64 sent = written + 1 - port->droppedLines();
    QVERIFY(port->droppedLines() >= 2);
    BoardReader reader(board->fd());
    QTRY_VERIFY_WITH_TIMEOUT(!port->outputStalled(), 5000);
    QVERIFY(reader.waitForLines(int(sent), 5000));
    QTRY_COMPARE(reader.partial(), QByteArray());
    QTest::qWait(100);
    const QList<QByteArray> lines = reader.lines();
    QCOMPARE(lines.size(), sent);
    for (const QByteArray& got : lines)
        QCOMPARE(got, line.chopped(1));
    QCOMPARE(stalled.count(), 2);
}

void TestTcpTransport::aFloodWaitsWithTheSystem()
{
    QVERIFY(connectPort());
    const QByteArray line = "GET_SYS_TIME\r";
    const int lines = 160000;  // 2 MB, more than the system buffers
    std::atomic<bool> sent{false};
    // The board writes as fast as the connection takes it.
    std::thread flood([&] {
        QByteArray all;
        for (int i = 0; i < lines; ++i)
            all += line;
        board->send(all);
        sent = true;
    });
    // While nothing reads, the program holds no more than its read buffer:
    // the rest waits with the system, and the board's writes wait.
    taking = false;
    QTest::qWait(300);
    QVERIFY(port->InputCount() <= TComPortN::ReadBufferSize);
    int withTheSystem = 0;
    QVERIFY(::ioctl(programFd, FIONREAD, &withTheSystem) == 0);
    QVERIFY2(withTheSystem > 64 * 1024, qPrintable(QString::number(withTheSystem)));
    taking = true;
    port->deliverWaiting();
    QTRY_VERIFY_WITH_TIMEOUT(received.size() == lines * line.size(), 20000);
    flood.join();
    QVERIFY(sent);
    QCOMPARE(received.count(line), lines);
}

void TestTcpTransport::closeDropsTheConnectionAtOnce()
{
    QVERIFY(connectPort());
    QSignalSpy lost(port.get(), &TComPortN::connectionLost);
    port->Close();
    QVERIFY(!port->Connected());
    QVERIFY(board->waitForClose(2000));
    // Closed by the program, the connection is no loss.
    QTest::qWait(50);
    QCOMPARE(lost.count(), 0);
}

QTEST_GUILESS_MAIN(TestTcpTransport)
#include "tst_tcptransport.moc"
