// The output queue alone, over a transport whose room the test sets: lines go
// at once where there is room and wait in order where there is none; a line
// the board has not taken in time is dropped with those behind it, one it had
// begun is finished; while the board takes nothing every line fails at once.
#include "link/OutputQueue.h"
#include "platform/serial/ComPortError.h"
#include "tests/fixtures/link/FakeTransport.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <memory>

namespace {

void write(OutputQueue& queue, const QByteArray& line)
{
    queue.write(line.constData(), line.size());
}

// The kind of the error the write throws; none when it throws nothing.
std::optional<ComPortErrorKind> failureOf(OutputQueue& queue, const QByteArray& line, QString* text = nullptr)
{
    try {
        write(queue, line);
    } catch (const ComPortError& error) {
        if (text)
            *text = error.text();
        return error.kind();
    }
    return std::nullopt;
}

}

class TestOutputQueue : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aLineWithRoomGoesAtOnce();
    void whatFindsNoRoomWaitsAndGoesInOrder();
    void aLineNotTakenInTimeIsDroppedWithThoseBehindIt();
    void aBegunLineIsFinishedNeverCut();
    void whileTheBoardTakesNothingEveryLineFailsAtOnce();
    void gatheredLinesLeaveInOneWrite();
    void aRefusedWriteFailsAtOnceOrLater();
    void withoutATransportNothingIsWritten();

private:
    std::unique_ptr<FakeTransport> board;
    std::unique_ptr<OutputQueue> queue;
};

void TestOutputQueue::init()
{
    board = std::make_unique<FakeTransport>();
    queue = std::make_unique<OutputQueue>();
    queue->setPortName(QStringLiteral("COM1"));
    queue->attach(board.get());
}

void TestOutputQueue::cleanup()
{
    queue.reset();
    board.reset();
}

void TestOutputQueue::aLineWithRoomGoesAtOnce()
{
    write(*queue, "GET_SYS_TIME\r");
    QCOMPARE(board->wire, QByteArray("GET_SYS_TIME\r"));
    QCOMPARE(queue->pendingBytes(), 0);
    QVERIFY(!queue->holdsBack());
    QVERIFY(!board->writableWatched());
}

void TestOutputQueue::whatFindsNoRoomWaitsAndGoesInOrder()
{
    board = std::make_unique<FakeTransport>(3);
    queue->attach(board.get());
    QSignalSpy drained(queue.get(), &OutputQueue::drained);
    write(*queue, "ABCD\r");
    write(*queue, "EF\r");
    QCOMPARE(board->wire, QByteArray("ABC"));
    QCOMPARE(queue->pendingBytes(), 5);
    QVERIFY(queue->holdsBack());
    QVERIFY(board->writableWatched());

    board->addRoom(100);
    QTRY_COMPARE(board->wire, QByteArray("ABCD\rEF\r"));
    QCOMPARE(queue->pendingBytes(), 0);
    QCOMPARE(drained.size(), 1);
    QVERIFY(!queue->holdsBack());
    QVERIFY(!board->writableWatched());
    QCOMPARE(queue->droppedLines(), 0);
}

void TestOutputQueue::aLineNotTakenInTimeIsDroppedWithThoseBehindIt()
{
    board = std::make_unique<FakeTransport>(0);
    queue->attach(board.get());
    QSignalSpy dropped(queue.get(), &OutputQueue::linesDropped);
    QSignalSpy failed(queue.get(), &OutputQueue::failed);
    QSignalSpy stalled(queue.get(), &OutputQueue::stalledChanged);
    write(*queue, "L1\r");
    write(*queue, "L2\r");
    QVERIFY(!queue->stalled());
    // 100 ms a byte and a second.
    QTRY_VERIFY_WITH_TIMEOUT(queue->stalled(), int(OutputQueue::writeTimeoutMs(3)) + 1000);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().first().value<QList<QByteArray>>(), (QList<QByteArray>{"L1", "L2"}));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Write timeout on COM1"));
    QCOMPARE(queue->droppedLines(), 2);
    QCOMPARE(queue->pendingBytes(), 0);
    // Nothing of them ever goes: the board reading again ends the stall.
    board->addRoom(100);
    QTRY_VERIFY(!queue->stalled());
    QCOMPARE(stalled.size(), 2);
    QCOMPARE(board->wire, QByteArray());
    write(*queue, "L3\r");
    QCOMPARE(board->wire, QByteArray("L3\r"));
}

void TestOutputQueue::aBegunLineIsFinishedNeverCut()
{
    // The board has taken the start of an answer when it stops reading: the
    // answer is finished once it reads again, the line behind it is not sent.
    board = std::make_unique<FakeTransport>(5);
    queue->attach(board.get());
    QSignalSpy dropped(queue.get(), &OutputQueue::linesDropped);
    write(*queue, "Value=12:34:56\r");
    write(*queue, "Value=12:34:57\r");
    QCOMPARE(board->wire, QByteArray("Value"));
    QTRY_VERIFY_WITH_TIMEOUT(queue->stalled(), int(OutputQueue::writeTimeoutMs(15)) + 1000);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().first().value<QList<QByteArray>>(), QList<QByteArray>{"Value=12:34:57"});
    QCOMPARE(queue->pendingBytes(), 10);
    board->addRoom(100);
    QTRY_VERIFY(!queue->stalled());
    QTRY_COMPARE(board->wire, QByteArray("Value=12:34:56\r"));
    QCOMPARE(queue->pendingBytes(), 0);
}

void TestOutputQueue::whileTheBoardTakesNothingEveryLineFailsAtOnce()
{
    board = std::make_unique<FakeTransport>(0);
    queue->attach(board.get());
    write(*queue, "L1\r");
    QTRY_VERIFY_WITH_TIMEOUT(queue->stalled(), int(OutputQueue::writeTimeoutMs(3)) + 1000);
    // No new requests are held back for answers that cannot leave: they come
    // in, and their answers fail at once, counted and told.
    QVERIFY(!queue->holdsBack());
    QSignalSpy dropped(queue.get(), &OutputQueue::linesDropped);
    QString text;
    QCOMPARE(failureOf(*queue, "ACK\r", &text), std::optional(ComPortErrorKind::Timeout));
    QCOMPARE(text, QStringLiteral("Write timeout on COM1"));
    QCOMPARE(failureOf(*queue, "NACK\r"), std::optional(ComPortErrorKind::Timeout));
    QCOMPARE(dropped.size(), 2);
    QCOMPARE(dropped.at(1).first().value<QList<QByteArray>>(), QList<QByteArray>{"NACK"});
    QCOMPARE(queue->droppedLines(), 3);
    QCOMPARE(board->wire, QByteArray());
}

void TestOutputQueue::gatheredLinesLeaveInOneWrite()
{
    const bool outer = queue->beginGathering();
    write(*queue, "ACK\r");
    write(*queue, "Value=1\r");
    write(*queue, "NACK\r");
    QCOMPARE(board->writeCalls, 0);
    queue->endGathering(outer);
    QCOMPARE(board->writeCalls, 1);
    QCOMPARE(board->wire, QByteArray("ACK\rValue=1\rNACK\r"));

    // Where the transport takes a part, each line waits with its own deadline
    // and the one begun is finished first.
    board = std::make_unique<FakeTransport>(6);
    queue->attach(board.get());
    const bool again = queue->beginGathering();
    write(*queue, "ACK\r");
    write(*queue, "Value=1\r");
    queue->endGathering(again);
    QCOMPARE(board->wire, QByteArray("ACK\rVa"));
    QCOMPARE(queue->pendingBytes(), 6);
    board->addRoom(100);
    QTRY_COMPARE(board->wire, QByteArray("ACK\rValue=1\r"));
}

void TestOutputQueue::aRefusedWriteFailsAtOnceOrLater()
{
    board->refuseWrites(EIO);
    QString text;
    QCOMPARE(failureOf(*queue, "ACK\r", &text), std::optional(ComPortErrorKind::Write));
    QCOMPARE(text, QStringLiteral("Write error on COM1: ") + qt_error_string(EIO));

    // A line that waited is refused later: the failure is told then, and
    // nothing waits any more.
    board = std::make_unique<FakeTransport>(0);
    queue->attach(board.get());
    QSignalSpy failed(queue.get(), &OutputQueue::failed);
    write(*queue, "ACK\r");
    QCOMPARE(queue->pendingBytes(), 4);
    board->refuseWrites(EIO);
    board->addRoom(10);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Write error on COM1: ") + qt_error_string(EIO));
    QCOMPARE(queue->pendingBytes(), 0);
    QVERIFY(!queue->stalled());
}

void TestOutputQueue::withoutATransportNothingIsWritten()
{
    write(*queue, "A\r");
    queue->attach(nullptr);
    QCOMPARE(failureOf(*queue, "B\r"), std::optional(ComPortErrorKind::NotOpen));
    board->close();
    queue->attach(board.get());
    QCOMPARE(failureOf(*queue, "C\r"), std::optional(ComPortErrorKind::NotOpen));
    QCOMPARE(board->wire, QByteArray("A\r"));
}

QTEST_GUILESS_MAIN(TestOutputQueue)
#include "tst_outputqueue.moc"
