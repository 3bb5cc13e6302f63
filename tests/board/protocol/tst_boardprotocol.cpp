// The board library's protocol, built for the PC, against a fake serial line
// whose clock the test moves.
#include "board/src/tevrano/TevranoLinkHealth.h"
#include "board/src/tevrano/TevranoProtocol.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <climits>

namespace {

// A serial line with a PC behind it that answers each request line with the
// bytes it was given, in pieces released one millisecond apart.
class FakeLine : public TevranoPort {
public:
    // The clock stands still during reads and writes. It moves when a test sets or advances it and
    // when a blocking wait calls idle(), so the tests can check times to the millisecond.
    unsigned long now = 5000;
    // Bytes that have reached the board and are not yet read. A test may add to it directly, or
    // write() schedules pieces that release() moves here when they are due.
    QByteArray incoming;
    QByteArray written;
    QList<QByteArray> replyPieces;  // for the next request line written
    // Time from the end of the request line to the first piece; the others follow at one
    // millisecond each.
    unsigned long replyDelayMs = 0;
    int idleTurns = 0;

    int read() override
    {
        // Due pieces are moved in at each read, so a reply appears as soon as the clock reaches
        // its time, even in the middle of a blocking wait.
        release();
        if (incoming.isEmpty())
            return -1;
        // Through unsigned char, so that bytes from 128 up come back as 128 to 255: 0xE9 is 233,
        // and 0xFF is 255 and not the -1 that means nothing to read.
        const auto byte = static_cast<unsigned char>(incoming.front());
        incoming.remove(0, 1);
        return byte;
    }
    void write(const char* bytes, size_t length) override
    {
        written.append(bytes, qsizetype(length));
        // The reply is scheduled once the carriage return is out, so it makes no difference in how
        // many calls the line was written. With the clock at 5000, a delay of 3 and four pieces,
        // they fall due at 5003, 5004, 5005 and 5006.
        if (written.endsWith('\r') && !replyPieces.isEmpty()) {
            unsigned long at = now + replyDelayMs;
            for (const QByteArray& piece : std::as_const(replyPieces))
                scheduled_.append({at++, piece});
            // A reply belongs to one request; the next one gets silence unless the test sets new
            // pieces.
            replyPieces.clear();
        }
    }
    unsigned long milliseconds() override { return now; }
    // A turn of a blocking wait takes a millisecond here.
    void idle() override
    {
        ++idleTurns;
        // This is what lets a blocking call end. If the clock stood still here, its timeout would
        // not come and the test would hang.
        ++now;
    }

private:
    void release()
    {
        // The signed difference keeps the order right when the clock wraps: with the clock 2 below
        // the maximum and a piece due at 5, the difference is -8, so the piece waits. The loop
        // stops at the first piece not yet due, which keeps the bytes in their order.
        while (!scheduled_.isEmpty() && long(now - scheduled_.front().at) >= 0)
            incoming += scheduled_.takeFirst().bytes;
    }
    struct Piece {
        unsigned long at;
        QByteArray bytes;
    };
    QList<Piece> scheduled_;
};

// What the handlers were given, in order. The handlers are plain functions,
// as a sketch's are, so they write here.
QStringList events;

// Latin-1 maps each byte to one character, so a byte such as 0xE9 can be compared as U+00E9
// instead of being lost as invalid UTF-8.
QString text(const char* bytes)
{
    return QString::fromLatin1(bytes);
}

QString kindName(TevranoAnswer::Kind kind)
{
    // With no default label, a compiler that checks switches over enumerations can point out a
    // kind added later. Until it has its case, such a kind shows as a question mark and fails the
    // comparison.
    switch (kind) {
    case TevranoAnswer::Value:
        return QStringLiteral("Value");
    case TevranoAnswer::Ack:
        return QStringLiteral("Ack");
    case TevranoAnswer::Nack:
        return QStringLiteral("Nack");
    case TevranoAnswer::Timeout:
        return QStringLiteral("Timeout");
    case TevranoAnswer::TooLong:
        return QStringLiteral("TooLong");
    case TevranoAnswer::NotSent:
        return QStringLiteral("NotSent");
    }
    return QStringLiteral("?");
}

// Only a Value shows its text. An empty value becomes "Value " with its trailing blank, which
// keeps it apart from the other kinds and is what the rows expect.
QString describe(const TevranoAnswer& answer)
{
    return answer.kind == TevranoAnswer::Value ? QStringLiteral("Value ") + text(answer.value) : kindName(answer.kind);
}

// The text is copied into the event at once, so the record does not depend on how long the
// protocol keeps the command and value.
void recordValue(const char* command, const char* value)
{
    events << QStringLiteral("value %1 = %2").arg(text(command), text(value));
}

void recordLine(const char* line)
{
    events << QStringLiteral("line ") + text(line);
}

void recordAnswer(const TevranoAnswer& answer)
{
    events << QStringLiteral("answer ") + describe(answer);
}

// A protocol on a fake line, with the recording handlers.
struct Board {
    // Has to stand before the protocol, because members are built in the order of their
    // declaration and the protocol is built on the line.
    FakeLine line;
    TevranoProtocol protocol{line};
    Board()
    {
        // The list is shared by the whole file, so each new Board starts it empty. A test that
        // makes a second Board loses the events of the first, and two Boards alive at once would
        // write into the same list.
        events.clear();
        protocol.onValue(recordValue);
        protocol.onLine(recordLine);
    }
    // Delivers bytes without moving the clock, followed by a single update(). With no bytes at all
    // it is just an update().
    void receive(const QByteArray& bytes)
    {
        line.incoming += bytes;
        protocol.update();
    }
    // The clock jumps in one step and the protocol sees the end of the jump alone. Tests use this
    // to stand on both sides of a limit: advance(99) and then advance(1) probe the last
    // millisecond before 100 and the limit itself.
    void advance(unsigned long ms)
    {
        line.now += ms;
        protocol.update();
    }
};

// Calls the request a row names: blocking without a handler, else
// non-blocking. The blocking answer, or for the other form whether it was sent.
struct Outcome {
    bool sent = false;
    // Starts as NotSent, and the non-blocking form leaves it so. Of the two fields, a test should
    // read the one that belongs to the form it called.
    TevranoAnswer answer{TevranoAnswer::NotSent, ""};
};

// Splits the call at its first blank: "sensor 4" becomes the name "sensor" and the argument "4",
// and "ping" alone has an empty argument. Further blanks stay in the argument.
Outcome invoke(TevranoProtocol& p, const QString& call, TevranoAnswerHandler handler)
{
    const QString name = call.section(QLatin1Char(' '), 0, 0);
    // This copy is gone when invoke() returns. The non-blocking tests go on to update() after
    // that, so they also run the protocol with the caller's text no longer there.
    const QByteArray argument = call.section(QLatin1Char(' '), 1).toLatin1();
    // The cast keeps the values the rows use, up to 255. A larger number in a row would wrap, 256
    // to 0, before it reached the library. Text that is no number gives 0.
    const auto number = static_cast<uint8_t>(argument.toInt());
    Outcome outcome;
    // Takes both forms of a request and runs one of them, so a row sends its request once per
    // call. Being a generic lambda, it accepts the two closures although their types differ in
    // each branch.
    const auto run = [&](auto blocking, auto nonBlocking) {
        if (handler)
            outcome.sent = nonBlocking();
        else
            outcome.answer = blocking();
    };
    // The names are this test's own and not those of the methods: "line" stands for ask() or
    // request() with free text. A name that matches none ends the program, so a misspelt row
    // cannot pass unnoticed.
    if (name == QLatin1String("date"))
        run([&] { return p.getDate(); }, [&] { return p.getDate(handler); });
    else if (name == QLatin1String("time"))
        run([&] { return p.getTime(); }, [&] { return p.getTime(handler); });
    else if (name == QLatin1String("sensor"))
        run([&] { return p.getSensor(number); }, [&] { return p.getSensor(number, handler); });
    else if (name == QLatin1String("ping"))
        run([&] { return p.ping(argument.constData()); }, [&] { return p.ping(argument.constData(), handler); });
    else if (name == QLatin1String("title"))
        run([&] { return p.getTitle(); }, [&] { return p.getTitle(handler); });
    else if (name == QLatin1String("status"))
        run([&] { return p.getStatus(); }, [&] { return p.getStatus(handler); });
    else if (name == QLatin1String("position"))
        run([&] { return p.getPosition(); }, [&] { return p.getPosition(handler); });
    else if (name == QLatin1String("length"))
        run([&] { return p.getLength(); }, [&] { return p.getLength(handler); });
    else if (name == QLatin1String("volume"))
        run([&] { return p.setVolume(number); }, [&] { return p.setVolume(number, handler); });
    else if (name == QLatin1String("play"))
        run([&] { return p.play(); }, [&] { return p.play(handler); });
    else if (name == QLatin1String("pause"))
        run([&] { return p.pause(); }, [&] { return p.pause(handler); });
    else if (name == QLatin1String("next"))
        run([&] { return p.next(); }, [&] { return p.next(handler); });
    else if (name == QLatin1String("previous"))
        run([&] { return p.previous(); }, [&] { return p.previous(handler); });
    else if (name == QLatin1String("stop"))
        run([&] { return p.stop(); }, [&] { return p.stop(handler); });
    else if (name == QLatin1String("startScript"))
        run([&] { return p.startScript(); }, [&] { return p.startScript(handler); });
    else if (name == QLatin1String("stopScript"))
        run([&] { return p.stopScript(); }, [&] { return p.stopScript(handler); });
    else if (name == QLatin1String("line"))
        run([&] { return p.ask(argument.constData()); }, [&] { return p.request(argument.constData(), handler); });
    else
        qFatal("unknown call %s", qPrintable(call));
    return outcome;
}

// The protocol a handler reaches, for the handlers that call it.
TevranoProtocol* current = nullptr;

// Handlers are plain function pointers without a context, so the protocol is reached through the
// global, which the test has to set first. The new request gets recordAnswer and not this
// function; otherwise each answer would send another request without end.
void askTimeAgain(const TevranoAnswer& answer)
{
    recordAnswer(answer);
    events << QStringLiteral("sent again: %1").arg(current->getTime(recordAnswer) ? "true" : "false");
}

// Records the value before it makes the blocking call, so the events show that the refusal came
// from inside the handler.
void askInsideHandler(const char* command, const char* value)
{
    recordValue(command, value);
    events << QStringLiteral("blocking inside: ") + describe(current->getDate());
}

}

class TestBoardProtocol : public QObject {
    Q_OBJECT
private slots:
    void receives_data();
    void receives();
    void requests_data();
    void requests();
    void timesOut_data();
    void timesOut();
    void blockingCallWaitsItsTimeoutAndNoLonger();
    void timeoutsSurviveTheClockWrapping();
    void answerAfterTheTimeoutIsAnOrdinaryLine();
    void oneRequestAtATime();
    void nextRequestFromInsideTheAnswerHandler();
    void blockingCallInsideAHandlerIsNotSent();
    void linesThatAreNoRequest_data();
    void linesThatAreNoRequest();
    void commandLineWaitsForItsValue_data();
    void commandLineWaitsForItsValue();
    void requestBetweenThePairsTwoLines_data();
    void requestBetweenThePairsTwoLines();
    void sensorNumber_data();
    void sensorNumber();
    void refusedWithoutTheLine_data();
    void refusedWithoutTheLine();
    void lateAnswersOfAProgramThatWasAway();
    void linesReceivedAndWhen();
    void linkLostAndBack();
    void linkLostBeforeAnythingCame();
};

void TestBoardProtocol::receives_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("dropped");

    // Eighty characters, not counting the carriage return, is the longest line the protocol takes.
    // The rows below build lengths on both sides of that limit from it.
    const QByteArray eighty(80, 'x');
    auto row = [](const char* name, const QByteArray& bytes, const QStringList& expected, int dropped = 0) {
        QTest::newRow(name) << bytes << expected << dropped;
    };
    // A command line followed by a Value line is delivered as one event with both parts. The
    // command keeps its argument, as in "GET_OHM_SENSOR:4", so a handler can tell the sensors
    // apart.
    row("time pair", "GET_SYS_TIME\rValue=12:34:56\r", {"value GET_SYS_TIME = 12:34:56"});
    row("date pair", "GET_SYS_DATE\rValue=25.06.2015\r", {"value GET_SYS_DATE = 25.06.2015"});
    row("sensor pair", "GET_OHM_SENSOR:4\rValue=31.70\r", {"value GET_OHM_SENSOR:4 = 31.70"});
    row("ping pair with a blank in the host", "PING_IP:my host\rValue=timeout\r", {"value PING_IP:my host = timeout"});
    row("player pairs", "GET_WINAMP_TITLE\rValue=Thriller\rGET_WINAMP_LEN\rValue=5.31\r",
        {"value GET_WINAMP_TITLE = Thriller", "value GET_WINAMP_LEN = 5.31"});
    row("empty value", "GET_WINAMP_STATUS\rValue=\r", {"value GET_WINAMP_STATUS = "});
    row("page line", "PAGE=2\r", {"line PAGE=2"});
    row("plain text between pairs", "PAGE=1\rGET_SYS_TIME\rValue=1\rHello\r",
        {"line PAGE=1", "value GET_SYS_TIME = 1", "line Hello"});
    // Without a command before it and without a request waiting, neither a Value line nor an ACK
    // has a special meaning; they go to the line handler unchanged.
    row("value line with no command before it", "Value=5\r", {"line Value=5"});
    row("answers with no request waiting", "ACK\rNACK\r", {"line ACK", "line NACK"});
    // From here on the rows show how exact the match is. A trailing blank, lower case, a ping with
    // no host or a command that has no value all make a plain line, and the Value line after it is
    // then plain too.
    row("command with a trailing blank is plain", "GET_SYS_DATE \rValue=1\r", {"line GET_SYS_DATE ", "line Value=1"});
    row("command in lower case is plain", "get_sys_date\rValue=1\r", {"line get_sys_date", "line Value=1"});
    row("ping without a host is plain", "PING_IP:\rValue=1\r", {"line PING_IP:", "line Value=1"});
    row("control command is plain", "WINAMP_PLAY\rValue=1\r", {"line WINAMP_PLAY", "line Value=1"});
    // A command line is held back until the next line shows whether it opens a pair. When that
    // line is no value, both come out as plain lines in the order they arrived.
    row("command followed by no value", "GET_SYS_DATE\rPAGE=1\r", {"line GET_SYS_DATE", "line PAGE=1"});
    // The second command releases the first as a plain line and takes its place, so the value goes
    // to the nearest command before it.
    row("two commands, the second with its value", "GET_SYS_DATE\rGET_SYS_TIME\rValue=1\r",
        {"line GET_SYS_DATE", "value GET_SYS_TIME = 1"});
    // Nothing follows to decide the matter here, so the line comes out only after the wait that
    // the test adds at its end.
    row("command at the end, never answered", "GET_SYS_DATE\r", {"line GET_SYS_DATE"});
    row("line feeds dropped", "\nPA\nGE=1\r\n", {"line PAGE=1"});
    // The size is given because the text holds a zero byte, at which a plain literal would end: A,
    // 0, B, 1, 0x7f, C and the carriage return are 7 bytes. The literal is split before the C
    // because C is a hexadecimal digit and would otherwise become part of the escape.
    row("control bytes and DEL dropped",
        QByteArray("A\0B\x01\x7f"
                   "C\r",
                   7),
        {"line ABC"});
    row("bytes from 128 up kept", "Caf\xe9\r", {QStringLiteral("line Caf\u00e9")});
    row("empty lines", "\r\r\n\r", {});
    row("eighty characters fit", eighty + '\r', {"line " + QString::fromLatin1(eighty)});
    // 81 characters: nothing of the line is delivered, not even its first 80, the counter goes up
    // by one, and the line after it is read as usual.
    row("eighty-one are dropped whole", eighty + "y\rnext\r", {"line next"}, 1);
    // 160 characters are one dropped line and not two, so the rest of an overlong line cannot pass
    // for a line of its own.
    row("a long line ends at its carriage return only", eighty + eighty + "\rGET_SYS_TIME\rValue=2\r",
        {"value GET_SYS_TIME = 2"}, 1);
    // "Value=" and 80 characters make 86. The command before it is dropped along with it and does
    // not come out as a plain line, yet the counter rises by one only.
    row("a value too long drops its pair", "GET_WINAMP_TITLE\rValue=" + eighty + "\rPAGE=3\r", {"line PAGE=3"}, 1);
    // Unlike a value that is too long, an overlong line of another kind does not take the command
    // with it; the command comes out as a plain line.
    row("a long line after a command", "GET_SYS_DATE\r" + eighty + "z\r", {"line GET_SYS_DATE"}, 1);
    // The 6 characters of "Value=" and 74 of text make exactly 80, the longest value that can
    // arrive.
    row("value text of eighty minus six", "GET_WINAMP_TITLE\rValue=" + QByteArray(74, 't') + '\r',
        {"value GET_WINAMP_TITLE = " + QString(74, QLatin1Char('t'))});
}

void TestBoardProtocol::receives()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QFETCH(int, dropped);

    // Whole, and split over many reads: the same deliveries.
    for (const qsizetype piece : {bytes.size(), qsizetype(1), qsizetype(2), qsizetype(5)}) {
        Board board;
        for (qsizetype at = 0; at < bytes.size(); at += qMax(piece, qsizetype(1)))
            board.receive(bytes.mid(at, piece));
        // Lets a command that is still held for its value come out as a plain line. The row that
        // ends on a command would otherwise record nothing.
        board.advance(TevranoProtocol::PairWaitMs);
        QCOMPARE(events, expected);
        QCOMPARE(board.protocol.droppedLines(), static_cast<unsigned long>(dropped));
        // Receiving alone must not write: a stray byte from the board would reach the PC as part
        // of a request.
        QVERIFY(board.line.written.isEmpty());
    }
}

void TestBoardProtocol::requests_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<QByteArray>>("reply");  // in pieces, a millisecond apart
    QTest::addColumn<QString>("answer");
    // Everything the handlers get, "answer" standing where the answer comes.
    QTest::addColumn<QStringList>("delivered");

    auto row = [](const char* name, const char* call, const QByteArray& sent, const QList<QByteArray>& reply,
                  const char* answer, const QStringList& delivered = {"answer"}) {
        QTest::newRow(name) << QString::fromLatin1(call) << sent << reply << QString::fromLatin1(answer) << delivered;
    };
    row("date", "date", "GET_SYS_DATE\r", {"Value=25.06.2015\r"}, "Value 25.06.2015");
    row("time", "time", "GET_SYS_TIME\r", {"Value=11:16:43\r"}, "Value 11:16:43");
    row("sensor 4", "sensor 4", "GET_OHM_SENSOR:4\r", {"Value=31.70\r"}, "Value 31.70");
    // The protocol does not interpret the text after "Value=". A question mark or "timeout" is a
    // value like a number, and a sketch has to check for it.
    row("sensor 99", "sensor 99", "GET_OHM_SENSOR:99\r", {"Value=?\r"}, "Value ?");
    row("ping the loopback", "ping 127.0.0.1", "PING_IP:127.0.0.1\r", {"Value=0\r"}, "Value 0");
    row("ping without answer", "ping 10.0.0.99", "PING_IP:10.0.0.99\r", {"Value=timeout\r"}, "Value timeout");
    row("title", "title", "GET_WINAMP_TITLE\r", {"Value=Michael Jackson - Thriller\r"},
        "Value Michael Jackson - Thriller");
    row("status", "status", "GET_WINAMP_STATUS\r", {"Value=PLAY\r"}, "Value PLAY");
    row("position", "position", "GET_WINAMP_TIME\r", {"Value=0.23\r"}, "Value 0.23");
    row("length", "length", "GET_WINAMP_LEN\r", {"Value=5.31\r"}, "Value 5.31");
    // 0 and 255 are the ends of what the argument's type can hold, and both are sent in decimal.
    row("volume 0", "volume 0", "SET_WINAMP_VOL=0\r", {"ACK\r"}, "Ack");
    row("volume 255", "volume 255", "SET_WINAMP_VOL=255\r", {"ACK\r"}, "Ack");
    row("play", "play", "WINAMP_PLAY\r", {"ACK\r"}, "Ack");
    row("pause", "pause", "WINAMP_PAUSE\r", {"ACK\r"}, "Ack");
    row("next", "next", "WINAMP_NEXT\r", {"ACK\r"}, "Ack");
    row("previous", "previous", "WINAMP_PREV\r", {"ACK\r"}, "Ack");
    row("stop", "stop", "WINAMP_STOP\r", {"ACK\r"}, "Ack");
    row("start the script", "startScript", "SCRIPT_START\r", {"ACK\r"}, "Ack");
    row("stop the script", "stopScript", "SCRIPT_STOP\r", {"ACK\r"}, "Ack");
    row("refused while the script runs", "play", "WINAMP_PLAY\r", {"NACK\r"}, "Nack");
    row("a line of the sketch's own", "line HELLO", "HELLO\r", {"NACK\r"}, "Nack");
    row("empty value", "title", "GET_WINAMP_TITLE\r", {"Value=\r"}, "Value ");
    row("value split over reads", "time", "GET_SYS_TIME\r", {"Val", "ue=11:", "16:43", "\r"}, "Value 11:16:43");
    // "Value=" and 90 characters are over the limit, but the beginning is enough to know it for
    // the answer. The request ends with TooLong instead of waiting for its timeout.
    row("value too long", "title", "GET_WINAMP_TITLE\r", {"Value=" + QByteArray(90, 'a') + '\r'}, "TooLong");
    // An overlong line that does not begin with "Value=" is dropped and the request goes on
    // waiting, so the next value still answers it.
    row("a long plain line is no answer", "time", "GET_SYS_TIME\r", {QByteArray(90, 'a') + "\rValue=1\r"}, "Value 1");
    // The first value belongs to the command line just before it, so it goes to the value handler
    // although a request is waiting. The second has no command before it and is the answer.
    row("script pair before the answer", "date", "GET_SYS_DATE\r", {"GET_SYS_TIME\rValue=11:00:00\rValue=12.03.2024\r"},
        "Value 12.03.2024", {"value GET_SYS_TIME = 11:00:00", "answer"});
    row("script pair split, then the answer", "date", "GET_SYS_DATE\r",
        {"GET_SYS_", "TIME\rVal", "ue=11:00:00\r", "NACK\r"}, "Nack", {"value GET_SYS_TIME = 11:00:00", "answer"});
    // The hardest case to tell apart: the command in the stream equals the one requested. What
    // decides is still the command line in front of the value and not its text, so 11:00:00 is the
    // script's and 11:00:01 the answer.
    row("script pair of the same command", "time", "GET_SYS_TIME\r", {"GET_SYS_TIME\rValue=11:00:00\rValue=11:00:01\r"},
        "Value 11:00:01", {"value GET_SYS_TIME = 11:00:00", "answer"});
    row("page line before the answer", "startScript", "SCRIPT_START\r", {"PAGE=2\rACK\r"}, "Ack",
        {"line PAGE=2", "answer"});
    // The first ACK uses up the request. A second one finds none waiting and is a plain line.
    row("lines after the answer", "stopScript", "SCRIPT_STOP\r", {"ACK\rGET_SYS_TIME\rValue=9\rACK\r"}, "Ack",
        {"answer", "value GET_SYS_TIME = 9", "line ACK"});
}

void TestBoardProtocol::requests()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, sent);
    QFETCH(QList<QByteArray>, reply);
    QFETCH(QString, answer);
    QFETCH(QStringList, delivered);

    {
        Board board;
        // First the form with a handler. The reply is fed in by hand without moving the clock, so
        // what is delivered depends on the bytes alone.
        const Outcome outcome = invoke(board.protocol, call, recordAnswer);
        QVERIFY(outcome.sent);
        QCOMPARE(board.line.written, sent);
        QVERIFY(board.protocol.busy());
        for (const QByteArray& piece : std::as_const(reply))
            board.receive(piece);
        board.advance(TevranoProtocol::PairWaitMs);
        QStringList expected = delivered;
        // Puts the row's answer in place of the placeholder. The pattern is anchored, so an
        // expected line that merely contains the word is left as it is.
        expected.replaceInStrings(QRegularExpression(QStringLiteral("^answer$")), QStringLiteral("answer ") + answer);
        QCOMPARE(events, expected);
        QVERIFY(!board.protocol.busy());
    }
    {
        Board board;
        board.line.replyPieces = reply;
        // The reply is not there when the request is written, so the blocking call has to wait
        // through idle() and cannot find its answer at the first read.
        board.line.replyDelayMs = 3;
        const Outcome outcome = invoke(board.protocol, call, nullptr);
        QCOMPARE(describe(outcome.answer), answer);
        QCOMPARE(board.line.written, sent);
        QVERIFY(!board.protocol.busy());
        // Gives the protocol a further update() for bytes behind the answer, which the blocking
        // call may have left unread, and ends the wait of a held command.
        board.advance(TevranoProtocol::PairWaitMs);
        QStringList expected = delivered;
        // A blocking call returns its answer and gives it to no handler, so the rest of the events
        // must be the same without it.
        expected.removeAll(QStringLiteral("answer"));
        QCOMPARE(events, expected);
    }
}

void TestBoardProtocol::timesOut_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("setTimeout");  // 0: the default
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("date, default") << "date" << 0 << int(TevranoProtocol::DefaultTimeoutMs);
    QTest::newRow("play, default") << "play" << 0 << int(TevranoProtocol::DefaultTimeoutMs);
    QTest::newRow("date, 500 set") << "date" << 500 << 500;
    QTest::newRow("ping, default") << "ping 127.0.0.1" << 0 << int(TevranoProtocol::PingTimeoutMs);
    // For a ping the longer of the two times counts: 500 does not shorten the ping's own timeout,
    // while 6000 in the next row extends it. Both rows need PingTimeoutMs to lie between these
    // numbers.
    QTest::newRow("ping, 500 set") << "ping 127.0.0.1" << 500 << int(TevranoProtocol::PingTimeoutMs);
    QTest::newRow("ping, 6000 set") << "ping 127.0.0.1" << 6000 << 6000;
}

void TestBoardProtocol::timesOut()
{
    QFETCH(QString, call);
    QFETCH(int, setTimeout);
    QFETCH(int, timeoutMs);

    Board board;
    if (setTimeout)
        board.protocol.setTimeout(static_cast<unsigned long>(setTimeout));
    QVERIFY(invoke(board.protocol, call, recordAnswer).sent);
    // One millisecond short of the limit, then on it: with 500 set, nothing happens at 499 and the
    // answer comes at 500.
    board.advance(static_cast<unsigned long>(timeoutMs - 1));
    QVERIFY(events.isEmpty());
    QVERIFY(board.protocol.busy());
    board.advance(1);
    QCOMPARE(events, QStringList{"answer Timeout"});
    // The line settles before the next request.
    QVERIFY(board.protocol.busy());
    // busy() stays true for SettleMs after a timeout. A sketch that looks at busy() before its
    // next request therefore waits this time as well.
    board.advance(TevranoProtocol::SettleMs);
    QVERIFY(!board.protocol.busy());
}

void TestBoardProtocol::blockingCallWaitsItsTimeoutAndNoLonger()
{
    Board board;
    board.protocol.setTimeout(300);
    const unsigned long start = board.line.now;
    QCOMPARE(describe(board.protocol.getTitle()), QStringLiteral("Timeout"));
    // Exactly 300, as each idle turn adds one millisecond: the call neither returns early nor
    // takes an extra turn.
    QCOMPARE(board.line.now - start, 300ul);
    // The script's lines still arrive while it waits.
    board.line.replyPieces = {"PAGE=1\rGET_SYS_TIME\rValue=7\r"};
    // The delay runs from the writing of the request, which comes after the settling, so the bytes
    // arrive 10 ms into its 100 ms. They hold a page line and a pair, and neither is an answer, so
    // the call still times out.
    board.line.replyDelayMs = 10;
    // The next one first waits for the line to settle, then its own timeout.
    QCOMPARE(describe(board.protocol.ask("GET_SYS_DATE", 100)), QStringLiteral("Timeout"));
    // The second argument of ask() replaces the 300 set before for this call alone, and the
    // settling comes on top of it. A caller's worst case is thus the rest of the settling plus the
    // timeout.
    QCOMPARE(board.line.now - start, 300ul + TevranoProtocol::SettleMs + 100ul);
    QCOMPARE(events, (QStringList{"line PAGE=1", "value GET_SYS_TIME = 7"}));
}

void TestBoardProtocol::timeoutsSurviveTheClockWrapping()
{
    Board board;
    // The clock wraps 11 ms later and stands at 88 after 99 ms and at 89 after 100. Elapsed time
    // has to be the unsigned difference from the start; compared with a deadline, which is 89
    // here, the request would time out as soon as it was sent.
    board.line.now = ULONG_MAX - 10;
    QVERIFY(board.protocol.request("GET_SYS_DATE", recordAnswer, 100));
    board.advance(99);
    QVERIFY(events.isEmpty());
    board.advance(1);
    QCOMPARE(events, QStringList{"answer Timeout"});
}

void TestBoardProtocol::answerAfterTheTimeoutIsAnOrdinaryLine()
{
    // The late answer of a request that timed out reaches the sketch as a
    // line; the next request waits until the line has been free of answers
    // for a while, so that it does not take that answer for its own.
    Board board;
    // Sent through request() with a time of its own, so the longer minimum of ping() does not
    // apply and it ends after 50 ms.
    QVERIFY(board.protocol.request("PING_IP:example", recordAnswer, 50));
    board.advance(50);
    // Refused although no request is waiting any more: the line is settling after the timeout.
    QVERIFY(!board.protocol.getTime(recordAnswer));
    board.advance(200);
    board.receive("Value=timeout\r");
    QCOMPARE(events, (QStringList{"answer Timeout", "line Value=timeout"}));
    // The settling starts anew with the late value. 200 ms had passed before it, and still a whole
    // SettleMs is needed from there on.
    board.advance(TevranoProtocol::SettleMs - 1);
    QVERIFY(board.protocol.busy());
    // Lines of the script do not hold it up.
    board.receive("PAGE=2\r");
    // The last millisecond of the time counted from the late value. Had the page line started it
    // anew, the protocol would still be busy.
    board.advance(1);
    QVERIFY(!board.protocol.busy());
    QVERIFY(board.protocol.getTime(recordAnswer));
    // The request refused during the settling left no bytes behind; it was neither written nor
    // kept for later.
    QCOMPARE(board.line.written, QByteArray("PING_IP:example\rGET_SYS_TIME\r"));
}

void TestBoardProtocol::oneRequestAtATime()
{
    Board board;
    QVERIFY(board.protocol.getDate(recordAnswer));
    const QByteArray first = board.line.written;
    QVERIFY(!board.protocol.getTime(recordAnswer));
    // A blocking call does not wait for the earlier request to end. It returns at once, so a
    // sketch has to tell NotSent from an answer.
    QCOMPARE(describe(board.protocol.getTime()), QStringLiteral("NotSent"));
    QVERIFY(!board.protocol.request("WINAMP_PLAY", recordAnswer));
    // All three refusals leave the line untouched. A byte written here would run into the exchange
    // already under way.
    QCOMPARE(board.line.written, first);
    board.receive("Value=01.01.2025\r");
    QCOMPARE(events, QStringList{"answer Value 01.01.2025"});
    // After an answer in good time there is no settling, so the next request may follow at once.
    QVERIFY(board.protocol.getTime(recordAnswer));
    QCOMPARE(board.line.written, first + "GET_SYS_TIME\r");
}

void TestBoardProtocol::nextRequestFromInsideTheAnswerHandler()
{
    Board board;
    // The handler goes through this pointer. It still points to this Board when the test has
    // ended, so each test that uses such a handler sets it anew.
    current = &board.protocol;
    QVERIFY(board.protocol.getTime(askTimeAgain));
    board.receive("Value=10:00:00\r");
    // "sent again: true" requires the protocol to close the first request before it calls the
    // handler. If it did so afterwards, the new request would be refused, or be wiped out on
    // return.
    QCOMPARE(events, (QStringList{"answer Value 10:00:00", "sent again: true"}));
    QVERIFY(board.protocol.busy());
    // Answers the request made inside the handler, which shows that its state survived the
    // handler's return.
    board.receive("Value=10:00:01\r");
    QCOMPARE(events.last(), QStringLiteral("answer Value 10:00:01"));
    QCOMPARE(board.line.written, QByteArray("GET_SYS_TIME\rGET_SYS_TIME\r"));
}

void TestBoardProtocol::blockingCallInsideAHandlerIsNotSent()
{
    Board board;
    current = &board.protocol;
    // Takes the place of the recording handler; there is one value handler at a time.
    board.protocol.onValue(askInsideHandler);
    board.receive("GET_SYS_TIME\rValue=1\r");
    // The call returns NotSent instead of waiting. A wait here would have to read and deliver
    // lines while a delivery is still going on.
    QCOMPARE(events, (QStringList{"value GET_SYS_TIME = 1", "blocking inside: NotSent"}));
    QVERIFY(board.line.written.isEmpty());
}

void TestBoardProtocol::linesThatAreNoRequest_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("empty line") << "line ";
    QTest::newRow("carriage return inside") << "line A\rB";
    QTest::newRow("line feed inside") << "line A\nB";
    // "PING_IP:" has 8 characters, so with 73 more the line is 81 long, one over the limit that
    // also holds for received lines.
    QTest::newRow("ping host too long") << QStringLiteral("ping ") + QString(73, QLatin1Char('h'));
}

void TestBoardProtocol::linesThatAreNoRequest()
{
    QFETCH(QString, call);
    Board board;
    QVERIFY(!invoke(board.protocol, call, recordAnswer).sent);
    // NotSent means that the request was not taken at all, unlike the Nack for a sensor number out
    // of range. The handler gets nothing in this case, so a sketch must look at the returned flag.
    QCOMPARE(describe(invoke(board.protocol, call, nullptr).answer), QStringLiteral("NotSent"));
    QVERIFY(board.line.written.isEmpty());
    QVERIFY(!board.protocol.busy());
}

void TestBoardProtocol::commandLineWaitsForItsValue_data()
{
    QTest::addColumn<QByteArray>("before");  // then the wait passes
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("expected");

    // The rows are built on the library's own constant, so they keep their place on either side of
    // the wait if it is changed.
    const int wait = int(TevranoProtocol::PairWaitMs);
    QTest::newRow("value within the wait: the script's")
        << QByteArray("GET_SYS_TIME\r") << wait - 1 << QByteArray("Value=12:00:00\r")
        << QStringList{"value GET_SYS_TIME = 12:00:00"};
    // The PC never answers inside a pair: while a request waits, the next
    // line decides, however late it comes.
    QTest::newRow("value long after, while a request waits: the script's")
        << QByteArray("GET_SYS_TIME\r") << wait * 4 << QByteArray("Value=12:00:00\r")
        << QStringList{"value GET_SYS_TIME = 12:00:00"};
    // The NACK decides that the held command was a plain line. That line goes out first, so the
    // events keep the order in which the bytes came.
    QTest::newRow("an answer after a command line: the line was plain")
        << QByteArray("GET_SYS_TIME\r") << wait * 4 << QByteArray("NACK\r")
        << QStringList{"line GET_SYS_TIME", "answer Nack"};
    // The held line comes after the timeout: while the request waits, nothing releases the command
    // but another line, so it stays held until the request has ended.
    QTest::newRow("no value at all: the request times out, the line was plain")
        << QByteArray("GET_SYS_TIME\r") << int(TevranoProtocol::DefaultTimeoutMs) << QByteArray()
        << QStringList{"answer Timeout", "line GET_SYS_TIME"};
    // Half a value line has arrived when the wait runs out. Giving up on the command then would
    // tear the pair apart and leave the value without its command.
    QTest::newRow("value line already coming when the wait ends")
        << QByteArray("GET_SYS_TIME\rValue=12:") << wait * 4 << QByteArray("00:00\r")
        << QStringList{"value GET_SYS_TIME = 12:00:00"};
}

void TestBoardProtocol::commandLineWaitsForItsValue()
{
    QFETCH(QByteArray, before);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, expected);

    Board board;
    // The request is for the date and the held command for the time. A value taken for the wrong
    // one would show as an answer in the events.
    QVERIFY(board.protocol.getDate(recordAnswer));
    board.receive(before);
    board.advance(static_cast<unsigned long>(waitMs));
    board.receive(after);
    QCOMPARE(events, expected);
}

void TestBoardProtocol::requestBetweenThePairsTwoLines_data()
{
    // The script runs; the board asks while a pair is on its way. The PC
    // refuses the request, and sends the refusal after the pair, however
    // long the line between the two takes (an emulated board, a loaded PC,
    // a Wi-Fi link).
    QTest::addColumn<int>("beforeMs");  // from the command line to the request
    QTest::addColumn<int>("gapMs");     // from the request to the pair's value
    QTest::addColumn<QStringList>("expected");

    const int wait = int(TevranoProtocol::PairWaitMs);
    const QStringList paired{"value GET_OHM_SENSOR:1 = 42.50", "answer Nack"};
    QTest::newRow("value at once") << 0 << 1 << paired;
    // Two milliseconds below the wait, so the pair would still hold even without the rule for a
    // waiting request.
    QTest::newRow("value just within the wait") << 0 << wait - 2 << paired;
    // Longer than PairWaitMs, but the request went while the command was still held. From then on
    // the wait no longer ends the pair, and the value stays the script's.
    QTest::newRow("value after the wait") << 0 << wait + 50 << paired;
    // 100 ms pass before the request, which has to be less than PairWaitMs for the command to be
    // still held; after that even a second makes no difference.
    QTest::newRow("value a second behind") << 100 << 1000 << paired;
    // The command line was given up on before the request went: its value
    // is a plain line then, and still no answer.
    QTest::newRow("value after the wait ran out before the request")
        << wait + 10 << 1 << QStringList{"line GET_OHM_SENSOR:1", "line Value=42.50", "answer Nack"};
}

void TestBoardProtocol::requestBetweenThePairsTwoLines()
{
    QFETCH(int, beforeMs);
    QFETCH(int, gapMs);
    QFETCH(QStringList, expected);

    {
        Board board;
        // Two finished deliveries and an open command, so the request below falls between the two
        // lines of a pair.
        board.receive("PAGE=2\rGET_SYS_TIME\rValue=11:00:00\rGET_OHM_SENSOR:1\r");
        board.advance(static_cast<unsigned long>(beforeMs));
        QVERIFY(board.protocol.getDate(recordAnswer));
        board.advance(static_cast<unsigned long>(gapMs));
        // In the last row the command was already delivered as a plain line, and a value with
        // nothing before it would normally answer the date. The protocol has to remember the
        // command it gave up on, or the date would read 42.50.
        board.receive("Value=42.50\r");
        board.advance(1);
        board.receive("NACK\r");
        // Shows that nothing else comes out later, such as the command a second time.
        board.advance(TevranoProtocol::PairWaitMs);
        QCOMPARE(events, QStringList({"line PAGE=2", "value GET_SYS_TIME = 11:00:00"}) + expected);
        QVERIFY(!board.protocol.busy());
    }
    {
        // Blocking, as the end-to-end test's board asks.
        Board board;
        board.receive("PAGE=2\rGET_SYS_TIME\rValue=11:00:00\rGET_OHM_SENSOR:1\r");
        board.advance(static_cast<unsigned long>(beforeMs));
        // Two pieces fall due one millisecond apart, the same spacing that the first half makes by
        // hand with advance(1).
        board.line.replyPieces = {"Value=42.50\r", "NACK\r"};
        board.line.replyDelayMs = static_cast<unsigned long>(gapMs);
        QCOMPARE(describe(board.protocol.getDate()), QStringLiteral("Nack"));
        board.advance(TevranoProtocol::PairWaitMs);
        QStringList withoutAnswer = expected;
        withoutAnswer.removeAll(QStringLiteral("answer Nack"));
        QCOMPARE(events, QStringList({"line PAGE=2", "value GET_SYS_TIME = 11:00:00"}) + withoutAnswer);
    }
}

void TestBoardProtocol::sensorNumber_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("number");
    QTest::newRow("4") << QByteArray("GET_OHM_SENSOR:4") << 4;
    QTest::newRow("99") << QByteArray("GET_OHM_SENSOR:99") << 99;
    QTest::newRow("leading zero") << QByteArray("GET_OHM_SENSOR:05") << 5;
    // Numbers run from 1 to 99, and 0 stands for no sensor. 100 is not cut to 10 or 1 but refused
    // whole, as is a number with letters after it.
    QTest::newRow("100") << QByteArray("GET_OHM_SENSOR:100") << 0;
    QTest::newRow("no number") << QByteArray("GET_OHM_SENSOR:") << 0;
    QTest::newRow("letters after") << QByteArray("GET_OHM_SENSOR:4a") << 0;
    QTest::newRow("another command") << QByteArray("GET_SYS_TIME") << 0;
}

void TestBoardProtocol::sensorNumber()
{
    QFETCH(QByteArray, command);
    QFETCH(int, number);
    // The cast to int gives QCOMPARE two operands of one type, which it requires.
    QCOMPARE(int(TevranoProtocol::sensorNumber(command.constData())), number);
}

void TestBoardProtocol::refusedWithoutTheLine_data()
{
    // These calls are well formed but name nothing that can be asked for: a number outside 1 to
    // 99, or no host. 100 and 255 fit the argument's type, so the library has to check the range
    // itself.
    QTest::addColumn<QString>("call");
    QTest::newRow("sensor 0") << "sensor 0";
    QTest::newRow("sensor 100") << "sensor 100";
    QTest::newRow("sensor 255") << "sensor 255";
    QTest::newRow("ping without a host") << "ping";
}

void TestBoardProtocol::refusedWithoutTheLine()
{
    QFETCH(QString, call);
    {
        // Blocking: NACK at once, without waiting.
        Board board;
        const unsigned long start = board.line.now;
        QCOMPARE(describe(invoke(board.protocol, call, nullptr).answer), QStringLiteral("Nack"));
        // The clock has not moved, so the call returned without a single idle turn.
        QCOMPARE(board.line.now, start);
        QVERIFY(board.line.written.isEmpty());
        QVERIFY(!board.protocol.busy());
    }
    {
        // With a handler: NACK from the next update(), as an answer would be.
        Board board;
        // Reported as sent although nothing is written: the flag means that the handler will be
        // called.
        QVERIFY(invoke(board.protocol, call, recordAnswer).sent);
        QVERIFY(board.protocol.busy());
        // The handler is not called from inside the request itself. A sketch that sets its own
        // state after the call can rely on the answer coming later, from update().
        QVERIFY(events.isEmpty());
        board.protocol.update();
        QCOMPARE(events, QStringList{"answer Nack"});
        QVERIFY(!board.protocol.busy());
        QVERIFY(board.line.written.isEmpty());
        // No settling after it: the next request goes at once.
        QVERIFY(board.protocol.getTime(recordAnswer));
        // Just the new request is on the line; the refused one has left no trace in front of it.
        QCOMPARE(board.line.written, QByteArray("GET_SYS_TIME\r"));
        // While a request waits, a refused one is not taken either.
        QVERIFY(!invoke(board.protocol, call, recordAnswer).sent);
    }
}

void TestBoardProtocol::lateAnswersOfAProgramThatWasAway()
{
    // Three requests time out while the program is away, each settling in
    // silence; the program comes back, reads all four and answers them in
    // order.
    Board board;
    for (int request = 0; request < 3; ++request) {
        // Each round ends free again, since a settling that passes in silence lets the next
        // request go. The protocol cannot yet know that answers to these requests are still to
        // come.
        QVERIFY(board.protocol.request("GET_SYS_TIME", recordAnswer, 100));
        board.advance(100);
        board.advance(TevranoProtocol::SettleMs);
        QVERIFY(!board.protocol.busy());
    }
    QVERIFY(board.protocol.getTime(recordAnswer));
    // Both values come in one read. The first is taken by the waiting request, the second finds
    // none and is a plain line.
    board.receive("Value=10:00:01\rValue=10:00:02\r");
    // The first answer ends the waiting request; the line then settles, so
    // that the next request does not take the others' answers.
    QVERIFY(board.protocol.busy());
    // After an answer in good time the line would be free at once. Here timeouts came before, so
    // the answer may have belonged to an earlier request and more may follow.
    QVERIFY(!board.protocol.getDate(recordAnswer));
    board.advance(200);
    board.receive("Value=10:00:03\rValue=10:00:04\r");
    // The two values just received start the settling anew, so the 200 ms before them do not
    // count.
    board.advance(TevranoProtocol::SettleMs - 1);
    QVERIFY(board.protocol.busy());
    board.advance(1);
    QVERIFY(!board.protocol.busy());
    // By now four answers have come for four requests, and the date gets its own.
    QVERIFY(board.protocol.getDate(recordAnswer));
    board.receive("Value=01.05.2024\r");
    QCOMPARE(
        events,
        (QStringList{"answer Timeout", "answer Timeout", "answer Timeout", "answer Value 10:00:01",
                     "line Value=10:00:02", "line Value=10:00:03", "line Value=10:00:04", "answer Value 01.05.2024"}));
    // An answer with no timeout before it leaves the line free at once.
    QVERIFY(!board.protocol.busy());
    // The memory of the timeouts outlived the silent settlings in the loop, but it ends with the
    // settling that followed an answer. From here on answers free the line at once again.
    QVERIFY(board.protocol.getTime(recordAnswer));
    board.receive("Value=10:00:05\r");
    QVERIFY(!board.protocol.busy());
}

void TestBoardProtocol::linesReceivedAndWhen()
{
    Board board;
    QCOMPARE(board.protocol.linesReceived(), 0ul);
    board.line.now = 7000;
    board.receive("PAGE=1\r\r\n");
    // One and not two: the empty line after the page line does not count, nor does the line feed.
    QCOMPARE(board.protocol.linesReceived(), 1ul);
    QCOMPARE(board.protocol.lastLineAt(), 7000ul);
    // A line counts when it ends; one that is dropped counts too.
    board.line.now = 7100;
    board.receive("GET_SYS_TIME\rValue=1");
    // The command counts although it is still held for its value and has not been delivered. The
    // half line "Value=1" does not count yet.
    QCOMPARE(board.protocol.linesReceived(), 2ul);
    board.line.now = 7200;
    board.receive("2\r" + QByteArray(100, 'x') + '\r');
    // The value line ends here and is the third; the 100 characters after it are dropped but are
    // the fourth, since they too show that the PC is there.
    QCOMPARE(board.protocol.linesReceived(), 4ul);
    QCOMPARE(board.protocol.lastLineAt(), 7200ul);
    QCOMPARE(board.protocol.milliseconds(), 7200ul);
}

void TestBoardProtocol::linkLostAndBack()
{
    Board board;
    TevranoLinkHealth health(board.protocol, 3000);
    // update() reports whether the state has changed, not whether the link is up, so the first
    // call with nothing received is false.
    QVERIFY(!health.update());
    QCOMPARE(health.state(), TevranoLinkHealth::Waiting);
    board.advance(10);
    board.receive("GET_SYS_TIME\rValue=10:00:00\r");
    // The health object takes its news from the protocol, so its update() has to follow the
    // protocol's, which receive() has just run.
    QVERIFY(health.update());
    QVERIFY(health.up());
    QCOMPARE(health.silence(), 0ul);
    // The script's lines keep it up.
    for (int second = 0; second < 10; ++second) {
        // Ten seconds in all, far beyond the 3000 ms limit. The link stays up because each line
        // starts the silence from zero, and no change is reported.
        board.advance(1000);
        board.receive("PAGE=1\r");
        QVERIFY(!health.update());
    }
    // Silence: up until the chosen time, lost from then on.
    board.advance(2999);
    QVERIFY(!health.update());
    QVERIFY(health.up());
    QCOMPARE(health.silence(), 2999ul);
    board.advance(1);
    // 2999 and 1 make 3000: the limit itself already counts as lost.
    QVERIFY(health.update());
    QVERIFY(health.lost());
    board.advance(60000);
    QVERIFY(!health.update());
    // The silence runs on after the loss, from the last line and not from the change of state:
    // 3000 and 60000 make 63000.
    QCOMPARE(health.silence(), 63000ul);
    // An answer to the board's own request brings it back, as any line does.
    QVERIFY(board.protocol.getTime(recordAnswer));
    // Line and answer arrive at the same clock time, so the silence below is 0.
    board.receive("NACK\r");
    QVERIFY(health.update());
    QVERIFY(health.up());
    QCOMPARE(health.silence(), 0ul);
    QCOMPARE(events.last(), QStringLiteral("answer Nack"));
}

void TestBoardProtocol::linkLostBeforeAnythingCame()
{
    // Waiting is not lost: nothing was there to lose.
    Board board;
    TevranoLinkHealth health(board.protocol, 1000);
    // The result is not checked here; the call is the first look at a protocol that has received
    // nothing.
    health.update();
    board.advance(5000);
    QVERIFY(!health.update());
    QCOMPARE(health.state(), TevranoLinkHealth::Waiting);
    // With no line to count from, the silence runs from the start, five times the limit here, and
    // the state is still Waiting. A sketch should therefore go by the state and not by the silence
    // alone.
    QCOMPARE(health.silence(), 5000ul);
    // A first line long after the start, and the silence after it.
    board.receive("PAGE=1\r");
    // Goes straight from Waiting to up. From now on the limit applies: nothing changes at 999 ms,
    // and at 1000 the link is lost.
    QVERIFY(health.update());
    board.advance(999);
    QVERIFY(!health.update());
    board.advance(1);
    QVERIFY(health.update());
    QCOMPARE(health.state(), TevranoLinkHealth::Lost);
}

// Runs the tests with a QCoreApplication, so no display is needed. The generated file has to be
// included below because the class with Q_OBJECT stands in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBoardProtocol)
#include "tst_boardprotocol.moc"
