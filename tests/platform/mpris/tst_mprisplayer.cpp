/*
 * Tests MprisPlayer, mostly against fixture players started on a bus of the test's own: a test
 * sets what a fixture reports, then compares what MprisPlayer returns and which calls the fixture
 * recorded. The bus and a second connection to it, client_, are opened once and shared by the
 * tests, and the players are stopped after each test so that the next one finds none. The earlier
 * tests check conversions, choices and refusals with a newly built MprisPlayer. The later ones
 * check that values come from announcements and snapshots instead of calls, mostly by way of
 * startFollowed, which brings player and fixture to a known state first.
 */
#include "platform/mpris/MprisPlayer.h"

#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QDBusError>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

// Both enums travel through QVariant as columns of test data, which addColumn and QFETCH can do
// only for types declared to the meta type system.
Q_DECLARE_METATYPE(PlayState)
Q_DECLARE_METATYPE(PlayerCommand)

namespace {

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.fixture");

// Builds the metadata map a player would report. The artist is a QVariant because the rows send it
// both as a list and as a single string.
QVariantMap track(const QString& title, const QVariant& artist = {}, const QString& url = {})
{
    QVariantMap metadata;
    // A null argument leaves its key out, which is not the same as an empty one: track(QString(),
    // {}, url) gives a map with the url alone, so that the fallback for a missing title can be
    // tested.
    if (!title.isNull())
        metadata[QStringLiteral("xesam:title")] = title;
    if (artist.isValid())
        metadata[QStringLiteral("xesam:artist")] = artist;
    if (!url.isNull())
        metadata[QStringLiteral("xesam:url")] = url;
    return metadata;
}

bool isCleanUtf8(const QByteArray& bytes)
{
    // Decoding replaces broken sequences with U+FFFD, so a character cut in half no longer encodes
    // to the same bytes. The search for EF BF BD, the encoding of U+FFFD itself, catches a
    // replacement already made earlier, which would survive the round trip unchanged.
    return QString::fromUtf8(bytes).toUtf8() == bytes && !bytes.contains("\xEF\xBF\xBD");
}

QString playerName(const char* last)
{
    // Joins the two parts as they are and adds no dot between them.
    return QLatin1String(MprisServicePrefix) + QLatin1String(last);
}

// The calls that asked the player for one of its values (not the snapshots).
QStringList valueCalls(const TestMprisPlayer& fixture)
{
    // The pattern is anchored and ends in a blank, so only entries whose first word is exactly
    // "Get" are kept, not longer words that begin the same way.
    return fixture.calls().filter(QRegularExpression(QStringLiteral("^Get ")));
}

// A value of the player as text, by what the row asks: "title", "status",
// "volume", "length" or "position" (milliseconds).
QString valueText(const MprisPlayer& player, const QString& which)
{
    if (which == QLatin1String("title")) {
        const auto title = player.title();
        return title ? QString::fromUtf8(*title) : QStringLiteral("<none>");
    }
    if (which == QLatin1String("status")) {
        const auto state = player.playState();
        if (!state)
            return QStringLiteral("<none>");
        return *state == PlayState::Playing ? QStringLiteral("Playing")
            : *state == PlayState::Paused   ? QStringLiteral("Paused")
                                            : QStringLiteral("Stopped");
    }
    std::optional<std::int64_t> number;
    if (which == QLatin1String("volume"))
        number = player.volume();
    else if (which == QLatin1String("length"))
        number = player.lengthSeconds();
    else if (which == QLatin1String("position"))
        number = player.positionMs();
    return number ? QString::number(*number) : QStringLiteral("<none>");
}

// Whether a position moved as a clock running at `perMs` would between two
// readings from `shortestMs` to `longestMs` apart, within the player's and our
// rounding.
bool movedAsTheClock(double movedMs, double perMs, qint64 shortestMs, qint64 longestMs)
{
    // With perMs 1.0 and readings 300 to 302 ms apart, a move of 275 to 327 ms passes. With perMs
    // 0, as for a paused player, the position may differ by 25 ms either way.
    const double slackMs = 25;
    return movedMs >= perMs * double(shortestMs) - slackMs && movedMs <= perMs * double(longestMs) + slackMs;
}

}

// Qt Test runs the private slots as tests in the order declared here, and calls a slot once for
// each row that the slot of the same name with _data added. The trailing underscore keeps the
// class apart from TestMprisPlayer, the fixture player.
class TestMprisPlayer_ : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void cutUtf8_data();
    void cutUtf8();
    void titleFromMetadata_data();
    void titleFromMetadata();

    void noPlayerGivesNothing_data();
    void noPlayerGivesNothing();
    void disconnectedBusGivesNothing();
    void status_data();
    void status();
    void position_data();
    void position();
    void length_data();
    void length();
    void titleThroughTheBus_data();
    void titleThroughTheBus();
    void volume_data();
    void volume();
    void commands_data();
    void commands();
    void commandIds_data();
    void commandIds();
    void requestsWithoutMeaning_data();
    void requestsWithoutMeaning();
    void hungPlayerCountsAsAbsent();

    void changesReachTheNextValue_data();
    void changesReachTheNextValue();
    void seekMovesThePosition();
    void valueAfterAControlShowsIt_data();
    void valueAfterAControlShowsIt();
    void positionRunsWithTheClock_data();
    void positionRunsWithTheClock();
    void anotherTrackIsAskedForItsPosition();
    void playerThatLeavesIsGoneAtTheNextValue();
    void playerThatAnnouncesNothingIsKnownFromItsSnapshot();
    void playerCaughtChangingUnannouncedIsAskedFromThen();
    void playerInUse_data();
    void playerInUse();
    void playerInUseChangesWithTheStatus();
    void playerInUseLeaves();
    void busOpenedAtTheFirstNeed_data();
    void busOpenedAtTheFirstNeed();
    void playerThatFreezesIsNotCalledUntilItShowsLife();
    void controlWithoutAnswerLeavesThePlayerUncalled();

private:
    TestMprisPlayer* start(const QString& name = PlayerName);
    // Returns once the program's connection has read what the bus sent it
    // before now (a round trip on it: the bus keeps a connection's messages in
    // order), so that a name's going has reached it, as it would have a
    // moment later on a machine that is not busy.
    bool programHeardTheBus();
    // A player of the test's own, on a connection of its own (as another
    // program's), followed until its values come from its announcements.
    TestMprisPlayer* startFollowed(std::unique_ptr<MprisPlayer>& player, const QString& name = PlayerName);

    // Starts the fixtures. The tests hold plain pointers to them and do not delete them, and
    // cleanup() stops them through this object.
    std::unique_ptr<PrivateSessionBus> bus_;
    // Not connected until initTestCase assigns the real connection. Copies of a QDBusConnection
    // refer to the same connection, so each MprisPlayer built on this one and programHeardTheBus()
    // read the same stream of messages.
    QDBusConnection client_{QString()};
};

// Returns null after a warning when the fixture can't be started. The check is left to the caller
// because QVERIFY only returns from the function it stands in, so it has to stand in the test
// itself.
TestMprisPlayer* TestMprisPlayer_::start(const QString& name)
{
    TestMprisPlayer* player = bus_->startPlayer(name);
    if (!player)
        qWarning("%s", qPrintable(bus_->error()));
    return player;
}

bool TestMprisPlayer_::programHeardTheBus()
{
    // GetId is answered by the bus itself, so the round trip needs no player to be alive.
    // QDBus::Block waits without running the event loop, which lets callers claim afterwards that
    // no event loop ran. An error or no reply within 10 s gives false.
    const QDBusMessage reply = client_.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// On success the fixture is Paused on "Band - First" at 10 s with an empty list of calls, and
// tests rely on these values. Returns null on failure, and `player` may then already be set.
TestMprisPlayer* TestMprisPlayer_::startFollowed(std::unique_ptr<MprisPlayer>& player, const QString& name)
{
    TestMprisPlayer* fixture = start(name);
    if (!fixture)
        return nullptr;
    // The player has to exist before the changes below. Made before it, they would be part of the
    // state it finds at its first look, and it would see no announcement of them.
    player = std::make_unique<MprisPlayer>(client_);
    // Its announcements from now on show that it makes them.
    fixture->setStatus(QStringLiteral("Paused"));
    fixture->setMetadata(track(QStringLiteral("First"), QStringList{QStringLiteral("Band")}));
    fixture->setPositionUs(10000000);
    // The position was changed last, so seeing it means the status and metadata announced before
    // it have arrived too. 10000000 microseconds read as 10000 ms. The && asks for the position
    // only once the player is followed.
    if (!QTest::qWaitFor([&] { return player->followsAnnouncements() && player->positionMs() == 10000; }, 5000)) {
        qWarning("the player's values never came from its announcements");
        return nullptr;
    }
    // Drops the calls made while the two got acquainted, so that a test counts only what it causes
    // itself.
    fixture->clearCalls();
    return fixture;
}

void TestMprisPlayer_::initTestCase()
{
    // A failed check in this slot makes Qt Test skip the tests, so none of them runs with an
    // unusable bus or connection.
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus_->isValid(), qPrintable(bus_->error()));
    client_ = QDBusConnection::connectToBus(bus_->address(), QStringLiteral("tst-mpris-client"));
    QVERIFY2(client_.isConnected(), qPrintable(client_.lastError().message() + QLatin1Char(' ') + bus_->address()));
}

void TestMprisPlayer_::cleanup()
{
    // Runs after a failed test as well. A fixture left over would take part in the next test's
    // choice of player, which looks at the players on the bus.
    bus_->stopPlayers();
}

void TestMprisPlayer_::cutUtf8_data()
{
    // The expected sizes assume that PlayerTitleMaxBytes is 500. The rows place a character of
    // each encoded length across that border.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expectedBytes");

    QTest::newRow("short stays") << QStringLiteral("Song") << 4;
    QTest::newRow("exactly 500") << QString(500, QLatin1Char('a')) << 500;
    QTest::newRow("600 ASCII cut to 500") << QString(600, QLatin1Char('a')) << 500;
    // U+00E4 takes two bytes, so 250 of the 300 characters fill the 500 bytes exactly and nothing
    // is lost to the border.
    QTest::newRow("two-byte ends on 500") << QString(300, QChar(0xE4)) << 500;
    // The leading "a" moves the characters to odd offsets: 1 + 249 * 2 = 499 fits, and the next
    // one would end at 501.
    QTest::newRow("two-byte split at 500") << QStringLiteral("a") + QString(300, QChar(0xE4)) << 499;
    // U+20AC takes three bytes: 166 * 3 = 498 fits, and the next one would end at 501.
    QTest::newRow("three-byte split at 500") << QString(200, QChar(0x20AC)) << 498;
    // Two bytes of ASCII and four for each further character: 2 + 124 * 4 = 498 fits, and the next
    // one would end at 502.
    QTest::newRow("four-byte split at 500")
        << QStringLiteral("ab") + QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(150) << 498;
}

void TestMprisPlayer_::cutUtf8()
{
    QFETCH(QString, text);
    QFETCH(int, expectedBytes);

    const QByteArray whole = text.toUtf8();
    const QByteArray cut = MprisPlayer::cutUtf8(whole, PlayerTitleMaxBytes);
    QCOMPARE(cut.size(), expectedBytes);
    // The size alone would not show which bytes were kept, so the result must also be the
    // beginning of the input.
    QVERIFY(whole.startsWith(cut));
    // On failure the message shows the last 16 hex digits, which are the last eight bytes, where a
    // split character would be.
    QVERIFY2(isCleanUtf8(cut), cut.toHex().right(16).constData());
}

void TestMprisPlayer_::titleFromMetadata_data()
{
    QTest::addColumn<QVariantMap>("metadata");
    QTest::addColumn<QByteArray>("title");

    QTest::newRow("artist and title") << track(QStringLiteral("Song"), QStringList{QStringLiteral("Band")})
                                      << QByteArray("Band - Song");
    QTest::newRow("two artists") << track(QStringLiteral("Song"), QStringList{QStringLiteral("A"), QStringLiteral("B")})
                                 << QByteArray("A, B - Song");
    QTest::newRow("artist as a single string")
        << track(QStringLiteral("Song"), QStringLiteral("Band")) << QByteArray("Band - Song");
    // The list is not empty but holds one empty name, which must not leave a bare " - " in front
    // of the title.
    QTest::newRow("empty artist list") << track(QStringLiteral("Song"), QStringList{QString()}) << QByteArray("Song");
    QTest::newRow("title only") << track(QStringLiteral("Song")) << QByteArray("Song");
    // Each CR and LF becomes a blank of its own and none are merged or trimmed: "Band\n" gives
    // "Band ", and with " - " after it two blanks stand before the dash.
    QTest::newRow("line breaks become blanks")
        << track(QStringLiteral("Two\r\nLines"), QStringList{QStringLiteral("Band\n")})
        << QByteArray("Band  - Two  Lines");
    // Without a title the artist is dropped as well, and the last part of the url's path stands in
    // with its percent codes decoded, so %20 becomes a blank.
    QTest::newRow("artist without title takes the file name")
        << track(QString(), QStringList{QStringLiteral("Band")}, QStringLiteral("file:///music/Track%2001.ogg"))
        << QByteArray("Track 01.ogg");
    QTest::newRow("url of a stream") << track(QString(), {}, QStringLiteral("http://127.0.0.1/live/radio.mp3"))
                                     << QByteArray("radio.mp3");
    // The path ends in a slash, so there is no last part to take, and the title is empty instead
    // of the host or the whole url.
    QTest::newRow("url without a file name")
        << track(QString(), {}, QStringLiteral("http://127.0.0.1/")) << QByteArray();
    QTest::newRow("nothing known") << QVariantMap() << QByteArray();
    // Covers characters of two, three and four bytes. In the expected literal the "r" ends the
    // escape \xBC because it is no hex digit; a letter from a to f there would be read into the
    // escape, and the literal would have to be split.
    QTest::newRow("bytes above 127 stay UTF-8")
        << track(QString::fromUtf8("Für Elise – 𝄞"), QStringList{QString::fromUtf8("Beethoven")})
        << QByteArray("Beethoven - F\xC3\xBCr Elise \xE2\x80\x93 \xF0\x9D\x84\x9E");
}

void TestMprisPlayer_::titleFromMetadata()
{
    QFETCH(QVariantMap, metadata);
    QFETCH(QByteArray, title);
    QCOMPARE(MprisPlayer::titleFromMetadata(metadata), title);
}

void TestMprisPlayer_::noPlayerGivesNothing_data()
{
    // Near misses of a player's name: the bare prefix has no part of its own after it, and the
    // last row differs in one digit. An empty string starts no service at all.
    QTest::addColumn<QString>("otherName");

    QTest::newRow("empty bus") << QString();
    QTest::newRow("a service that is no player") << QStringLiteral("org.example.Player");
    QTest::newRow("the bare prefix") << QStringLiteral("org.mpris.MediaPlayer2");
    QTest::newRow("a similar name") << QStringLiteral("org.mpris.MediaPlayer3.vlc");
}

void TestMprisPlayer_::noPlayerGivesNothing()
{
    QFETCH(QString, otherName);

    TestMprisPlayer* other = nullptr;
    if (!otherName.isEmpty()) {
        QVERIFY(other = start(otherName));
        // Playing would make it the first choice if its name counted, so a wrong match could not
        // go unnoticed.
        other->setStatus(QStringLiteral("Playing"));
    }

    const MprisPlayer player(bus_->connection());
    QCOMPARE(player.findPlayer(), QString());
    QVERIFY(!player.present());
    QVERIFY(!player.title());
    QVERIFY(!player.playState());
    QVERIFY(!player.positionMs());
    QVERIFY(!player.lengthSeconds());
    QVERIFY(!player.setVolume(100));
    QVERIFY(!player.command(PlayerCommand::Play));
    QVERIFY(!player.request(0, PlayerRequest::PlayState));
    // With no player even a number without meaning gives no value, while requestsWithoutMeaning()
    // expects 0 for such numbers when a player is there.
    QVERIFY(!player.request(0, 1));
    QVERIFY(!player.commandById(PlayerCommandId::Play));
    // An identifier without meaning is refused here, but commandIds() expects it to succeed,
    // without a call, as soon as a player is present.
    QVERIFY(!player.commandById(0));

    // The service was not even looked at: the full list is compared, snapshots included.
    if (other)
        QCOMPARE(other->calls(), QStringList());
}

void TestMprisPlayer_::disconnectedBusGivesNothing()
{
    // No connection was registered under this name, so QDBusConnection gives one that is not
    // connected.
    const MprisPlayer player(QDBusConnection(QStringLiteral("tevrano-no-such-connection")));
    QVERIFY(!player.present());
    QVERIFY(!player.title());
    QVERIFY(!player.playState());
    QVERIFY(!player.command(PlayerCommand::Stop));
    QVERIFY(!player.request(0, PlayerRequest::Time));
}

void TestMprisPlayer_::status_data()
{
    // Only the exact words "Playing" and "Paused" have a state of their own; an empty, unknown or
    // differently written word counts as Stopped. `answer` is the number request() gives for the
    // same state.
    QTest::addColumn<QString>("playbackStatus");
    QTest::addColumn<PlayState>("state");
    QTest::addColumn<int>("answer");

    QTest::newRow("Playing") << QStringLiteral("Playing") << PlayState::Playing << 1;
    QTest::newRow("Paused") << QStringLiteral("Paused") << PlayState::Paused << 3;
    QTest::newRow("Stopped") << QStringLiteral("Stopped") << PlayState::Stopped << 0;
    QTest::newRow("empty") << QString() << PlayState::Stopped << 0;
    QTest::newRow("unknown word") << QStringLiteral("Buffering") << PlayState::Stopped << 0;
    QTest::newRow("case matters") << QStringLiteral("playing") << PlayState::Stopped << 0;
}

void TestMprisPlayer_::status()
{
    QFETCH(QString, playbackStatus);
    QFETCH(PlayState, state);
    QFETCH(int, answer);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setStatus(playbackStatus));

    const MprisPlayer player(bus_->connection());
    // A player with an odd status is still a player: the optional holds Stopped and is not empty,
    // as it would be with no player.
    QCOMPARE(player.playState(), std::optional<PlayState>(state));
    QCOMPARE(player.request(0, PlayerRequest::PlayState), std::optional<std::int32_t>(answer));
}

void TestMprisPlayer_::position_data()
{
    // The bus carries microseconds. positionMs() divides by 1000 and drops the rest, so 999 gives
    // 0, and a negative position keeps its sign.
    QTest::addColumn<qlonglong>("microseconds");
    QTest::addColumn<qlonglong>("milliseconds");
    QTest::addColumn<int>("answer");

    QTest::newRow("2 min 5 s") << 125000000LL << 125000LL << 125000;
    QTest::newRow("999 ms") << 999000LL << 999LL << 999;
    QTest::newRow("below a millisecond") << 999LL << 0LL << 0;
    QTest::newRow("zero") << 0LL << 0LL << 0;
    QTest::newRow("-1 ms") << -1000LL << -1LL << -1;
    // 3000000000 ms is more than a signed 32-bit number holds (2147483647). positionMs() returns
    // it whole, while request(), which answers in 32 bits, stops at the largest value and does not
    // wrap to a negative one.
    QTest::newRow("beyond 32 bits of ms")
        << 3000000000000LL << 3000000000LL << std::numeric_limits<std::int32_t>::max();
}

void TestMprisPlayer_::position()
{
    QFETCH(qlonglong, microseconds);
    QFETCH(qlonglong, milliseconds);
    QFETCH(int, answer);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setPositionUs(microseconds));

    const MprisPlayer player(bus_->connection());
    QCOMPARE(player.positionMs(), std::optional<std::int64_t>(milliseconds));
    QCOMPARE(player.request(0, PlayerRequest::Time), std::optional<std::int32_t>(answer));
}

void TestMprisPlayer_::length_data()
{
    // Microseconds again, but read as whole seconds with the rest dropped, so 999999 gives 0.
    // Players may send the length in different integer types, hence the QVariant and the unsigned
    // and 32-bit rows.
    QTest::addColumn<QVariant>("length");
    QTest::addColumn<qlonglong>("seconds");

    QTest::newRow("3725 s") << QVariant(qlonglong(3725000000LL)) << 3725LL;
    QTest::newRow("7384 s") << QVariant(qlonglong(7384000000LL)) << 7384LL;
    QTest::newRow("59 s") << QVariant(qlonglong(59000000LL)) << 59LL;
    QTest::newRow("sent unsigned") << QVariant(qulonglong(3725000000ULL)) << 3725LL;
    QTest::newRow("sent as 32 bits") << QVariant(int(59000000)) << 59LL;
    QTest::newRow("part of a second") << QVariant(qlonglong(999999LL)) << 0LL;
    // The invalid QVariant tells length() to leave the key out. A player that names no length
    // gives 0, not a missing value.
    QTest::newRow("no length") << QVariant() << 0LL;
}

void TestMprisPlayer_::length()
{
    QFETCH(QVariant, length);
    QFETCH(qlonglong, seconds);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVariantMap metadata = track(QStringLiteral("Song"));
    if (length.isValid())
        metadata[QStringLiteral("mpris:length")] = length;
    QVERIFY(fixture->setMetadata(metadata));

    const MprisPlayer player(bus_->connection());
    QCOMPARE(player.lengthSeconds(), std::optional<std::int64_t>(seconds));
    // The argument picks what the time request means: 1 gives the length in seconds, while
    // position() passes 0 and gets milliseconds.
    QCOMPARE(player.request(1, PlayerRequest::Time), std::optional<std::int32_t>(std::int32_t(seconds)));
}

void TestMprisPlayer_::titleThroughTheBus_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("expected");

    const QString long600 = QStringLiteral("0123456789").repeated(60);
    QTest::newRow("600 characters") << long600 << long600.left(500).toUtf8();
    const QString umlauts = QString(600, QChar(0xF6));
    // title() counts characters, not bytes: 500 of the 600 umlauts remain, which is 1000 bytes.
    // The cut by bytes in cutUtf8() is a separate matter.
    QTest::newRow("600 umlauts") << umlauts << umlauts.left(500).toUtf8();
    QTest::newRow("bytes above 127") << QString::fromUtf8("Café ♫ 東京")
                                     << QByteArray("Caf\xC3\xA9 \xE2\x99\xAB \xE6\x9D\xB1\xE4\xBA\xAC");
    // The null title leaves the metadata without the key. The player is there, so title() must
    // give an empty text and not an empty optional.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestMprisPlayer_::titleThroughTheBus()
{
    QFETCH(QString, title);
    QFETCH(QByteArray, expected);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(title)));

    const MprisPlayer player(bus_->connection());
    QCOMPARE(player.title(), std::optional<QByteArray>(expected));
}

void TestMprisPlayer_::volume_data()
{
    QTest::addColumn<int>("volume");

    // The scale runs from 0 to 255, and the bus gets the number divided by 255, so 128 is sent as
    // about 0.502. Numbers outside the scale are not clamped: 300 goes out as about 1.18 and -5 as
    // about -0.02.
    QTest::newRow("0") << 0;
    QTest::newRow("128") << 128;
    QTest::newRow("255") << 255;
    QTest::newRow("300 goes unchanged") << 300;
    QTest::newRow("-5 goes unchanged") << -5;
}

void TestMprisPlayer_::volume()
{
    QFETCH(int, volume);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    const MprisPlayer player(bus_->connection());

    QVERIFY(player.setVolume(volume));
    QCOMPARE(fixture->property(QStringLiteral("Volume")).toDouble(), volume / 255.0);
    // One write per call, so a volume is not sent twice.
    QCOMPARE(fixture->calls().filter(QStringLiteral("Set ")).size(), 1);

    // Moves the volume to a value that no row sends, so the last comparison can pass only if
    // request() wrote it again. The 0 it returns is its answer to a set request, not the volume.
    QVERIFY(fixture->set(QStringLiteral("Volume"), 0.25));
    QCOMPARE(player.request(volume, PlayerRequest::SetVolume), std::optional<std::int32_t>(0));
    QCOMPARE(fixture->property(QStringLiteral("Volume")).toDouble(), volume / 255.0);
}

void TestMprisPlayer_::commands_data()
{
    QTest::addColumn<PlayerCommand>("command");
    QTest::addColumn<QString>("method");

    QTest::newRow("play") << PlayerCommand::Play << QStringLiteral("Play");
    QTest::newRow("stop") << PlayerCommand::Stop << QStringLiteral("Stop");
    QTest::newRow("pause") << PlayerCommand::Pause << QStringLiteral("Pause");
    QTest::newRow("next") << PlayerCommand::Next << QStringLiteral("Next");
    QTest::newRow("previous") << PlayerCommand::Previous << QStringLiteral("Previous");
}

void TestMprisPlayer_::commands()
{
    QFETCH(PlayerCommand, command);
    QFETCH(QString, method);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    const MprisPlayer player(bus_->connection());
    QVERIFY(player.command(command));
    // Compares the whole list, so the command must reach the player once and without a value being
    // asked before or after it.
    QCOMPARE(fixture->callsBesideSnapshots(), QStringList{method});
}

void TestMprisPlayer_::commandIds_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("calls");

    // The five identifiers with a meaning are neighbours, so 40043 and 40049 test both edges. The
    // last row is a valid identifier with its sign turned, which must not be taken for the
    // positive one.
    QTest::newRow("40044 previous") << 40044 << QStringList{QStringLiteral("Previous")};
    QTest::newRow("40045 play") << 40045 << QStringList{QStringLiteral("Play")};
    QTest::newRow("40046 pause") << 40046 << QStringList{QStringLiteral("Pause")};
    QTest::newRow("40047 stop") << 40047 << QStringList{QStringLiteral("Stop")};
    QTest::newRow("40048 next") << 40048 << QStringList{QStringLiteral("Next")};
    QTest::newRow("40043 does nothing") << 40043 << QStringList();
    QTest::newRow("40049 does nothing") << 40049 << QStringList();
    QTest::newRow("0 does nothing") << 0 << QStringList();
    QTest::newRow("negative does nothing") << -40045 << QStringList();
}

void TestMprisPlayer_::commandIds()
{
    QFETCH(int, id);
    QFETCH(QStringList, calls);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    const MprisPlayer player(bus_->connection());
    // True for the rows without meaning as well: a player is present and nothing had to be sent,
    // so nothing failed. The list of calls tells the two cases apart.
    QVERIFY(player.commandById(id));
    QCOMPARE(fixture->callsBesideSnapshots(), calls);
}

void TestMprisPlayer_::requestsWithoutMeaning_data()
{
    QTest::addColumn<int>("argument");
    QTest::addColumn<int>("number");

    QTest::newRow("playlist position") << 0 << 125;
    QTest::newRow("title address") << 0 << 212;
    // Time has a meaning for the arguments 0 (position) and 1 (length) only.
    QTest::newRow("time with argument 2") << 2 << 105;
    QTest::newRow("number 0") << 0 << 0;
    QTest::newRow("negative number") << 7 << -104;
}

void TestMprisPlayer_::requestsWithoutMeaning()
{
    QFETCH(int, argument);
    QFETCH(int, number);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    // The status and position are chosen so that their real answers, 1 and 5000, differ from the 0
    // expected below. An answer taken from either by mistake would show.
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    QVERIFY(fixture->setPositionUs(5000000));
    const MprisPlayer player(bus_->connection());
    QCOMPARE(player.request(argument, number), std::optional<std::int32_t>(0));
    QCOMPARE(fixture->calls().filter(QStringLiteral("Set")), QStringList());
}

void TestMprisPlayer_::hungPlayerCountsAsAbsent()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Song"))));
    // Frozen before the MprisPlayer exists, so the player never gets a first snapshot.
    // playerThatFreezesIsNotCalledUntilItShowsLife() covers one that answered before.
    QVERIFY(fixture->freeze());

    const MprisPlayer player(bus_->connection());
    // Its name is still there, but no call gets an answer.
    QCOMPARE(player.findPlayer(), PlayerName);
    QVERIFY(!player.title());
    QVERIFY(!player.playState());
    QVERIFY(!player.positionMs());
    QVERIFY(!player.lengthSeconds());
    QVERIFY(!player.setVolume(10));
    QVERIFY(!player.command(PlayerCommand::Play));
    QVERIFY(!player.request(0, PlayerRequest::PlayState));
    QVERIFY(!player.commandById(PlayerCommandId::Next));
    // Nothing has to be sent for an identifier without meaning.
    QVERIFY(player.commandById(1));

    // A later player that answers does not stand in for the first by name.
    TestMprisPlayer* later = start(QStringLiteral("org.mpris.MediaPlayer2.later"));
    // Its name sorts after "fixture", so by name the frozen player keeps its place. The later one
    // may be looked at for a snapshot, but gets no value call or control.
    QVERIFY(later);
    QVERIFY(!player.playState());
    QCOMPARE(later->callsBesideSnapshots(), QStringList());
}

void TestMprisPlayer_::changesReachTheNextValue_data()
{
    // `property` and `value` go to the fixture, while `which` and `expected` go through
    // valueText(). Each row has to differ from the state startFollowed() leaves behind.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("expected");

    QTest::newRow("title") << QStringLiteral("Metadata")
                           << QVariant(track(QStringLiteral("Second"), QStringList{QStringLiteral("Other Band")}))
                           << QStringLiteral("title") << QStringLiteral("Other Band - Second");
    QTest::newRow("title of 600 characters cut to 500")
        << QStringLiteral("Metadata") << QVariant(track(QString(600, QChar(0xE4)))) << QStringLiteral("title")
        << QString(500, QChar(0xE4));
    QTest::newRow("no title any more") << QStringLiteral("Metadata") << QVariant(QVariantMap())
                                       << QStringLiteral("title") << QString();
    QTest::newRow("length") << QStringLiteral("Metadata")
                            << QVariant(QVariantMap{{QStringLiteral("xesam:title"), QStringLiteral("Long")},
                                                    {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}})
                            << QStringLiteral("length") << QStringLiteral("3725");
    QTest::newRow("status playing") << QStringLiteral("PlaybackStatus") << QVariant(QStringLiteral("Playing"))
                                    << QStringLiteral("status") << QStringLiteral("Playing");
    QTest::newRow("status stopped") << QStringLiteral("PlaybackStatus") << QVariant(QStringLiteral("Stopped"))
                                    << QStringLiteral("status") << QStringLiteral("Stopped");
    QTest::newRow("status unknown word") << QStringLiteral("PlaybackStatus") << QVariant(QStringLiteral("Buffering"))
                                         << QStringLiteral("status") << QStringLiteral("Stopped");
    // 0.5 * 255 = 127.5, which is rounded up to 128 and not cut to 127.
    QTest::newRow("volume half") << QStringLiteral("Volume") << QVariant(0.5) << QStringLiteral("volume")
                                 << QStringLiteral("128");
    QTest::newRow("volume off") << QStringLiteral("Volume") << QVariant(0.0) << QStringLiteral("volume")
                                << QStringLiteral("0");
}

void TestMprisPlayer_::changesReachTheNextValue()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, which);
    QFETCH(QString, expected);

    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    // If the value were already the expected one, the wait below would succeed before any
    // announcement had come.
    QVERIFY(valueText(*player, which) != expected);

    QVERIFY(fixture->set(property, value));
    // Tries again while running the event loop, through which the announcement arrives.
    QTRY_COMPARE(valueText(*player, which), expected);
    // From the announcement, not from a call.
    QCOMPARE(valueCalls(*fixture), QStringList());
    QVERIFY(player->followsAnnouncements());
}

void TestMprisPlayer_::seekMovesThePosition()
{
    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    // The player is paused, so the position stands still and can be compared exactly, here and
    // after each seek.
    QCOMPARE(player->positionMs(), std::optional<std::int64_t>(10000));

    QVERIFY(fixture->setPositionUs(95500000));
    QTRY_COMPARE(player->positionMs(), std::optional<std::int64_t>(95500));
    QCOMPARE(player->request(0, PlayerRequest::Time), std::optional<std::int32_t>(95500));
    // Also a jump backwards, and to a position of 0 that must not be taken for a missing one.
    QVERIFY(fixture->setPositionUs(0));
    QTRY_COMPARE(player->positionMs(), std::optional<std::int64_t>(0));
    QCOMPARE(valueCalls(*fixture), QStringList());
}

void TestMprisPlayer_::valueAfterAControlShowsIt_data()
{
    // The columns `which` and `expected` are filled from plain literals, which Qt Test stores as
    // QString.
    QTest::addColumn<PlayerCommand>("command");
    QTest::addColumn<int>("actsAfterMs");
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("expected");

    // The player is paused on "Band - First"; it answers first and acts after.
    QTest::newRow("play, acts at once") << PlayerCommand::Play << 0 << "status"
                                        << "Playing";
    QTest::newRow("play, acts 90 ms later") << PlayerCommand::Play << 90 << "status"
                                            << "Playing";
    QTest::newRow("stop, acts 90 ms later") << PlayerCommand::Stop << 90 << "status"
                                            << "Stopped";
    QTest::newRow("next, acts 90 ms later") << PlayerCommand::Next << 90 << "title"
                                            << "Band - Track 2";
    QTest::newRow("previous, acts 200 ms later") << PlayerCommand::Previous << 200 << "title"
                                                 << "Band - Track 0";
    // There is no change to wait for here, and the control must still return successfully.
    QTest::newRow("pause while paused changes nothing") << PlayerCommand::Pause << 90 << "status"
                                                        << "Paused";
}

void TestMprisPlayer_::valueAfterAControlShowsIt()
{
    QFETCH(PlayerCommand, command);
    QFETCH(int, actsAfterMs);
    QFETCH(QString, which);
    QFETCH(QString, expected);

    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    // From here on the fixture carries out controls itself, after the row's delay. It is switched
    // on only after startFollowed(), so the starting state is the usual one.
    QVERIFY(fixture->setActing(true, actsAfterMs));
    QVERIFY(player->command(command));
    // No event loop ran: the control returned once the player had acted.
    QCOMPARE(valueText(*player, which), expected);
    QCOMPARE(valueCalls(*fixture), QStringList());
}

void TestMprisPlayer_::positionRunsWithTheClock_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("rate");
    // `advancePerMs` is how far the position should move per millisecond of real time: the rate
    // while playing, and 0 otherwise, whatever rate the player names.
    QTest::addColumn<double>("advancePerMs");

    QTest::newRow("playing") << QStringLiteral("Playing") << 1.0 << 1.0;
    QTest::newRow("playing at twice the rate") << QStringLiteral("Playing") << 2.0 << 2.0;
    QTest::newRow("playing at half the rate") << QStringLiteral("Playing") << 0.5 << 0.5;
    QTest::newRow("paused") << QStringLiteral("Paused") << 1.0 << 0.0;
    QTest::newRow("stopped") << QStringLiteral("Stopped") << 1.0 << 0.0;
}

void TestMprisPlayer_::positionRunsWithTheClock()
{
    QFETCH(QString, status);
    QFETCH(double, rate);
    QFETCH(double, advancePerMs);

    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    QVERIFY(fixture->setClockRunning(true));
    QVERIFY(fixture->set(QStringLiteral("Rate"), rate));
    // The status is set last, so that in the playing rows its arrival shows that the rate
    // announced before it has come too.
    QVERIFY(fixture->setStatus(status));
    QTRY_COMPARE(valueText(*player, QStringLiteral("status")),
                 status == QLatin1String("Stopped") ? QStringLiteral("Stopped") : status);

    // Each reading is taken between two looks at the test's clock, so that
    // the time between two readings is known within those bounds however
    // long the test waited for a processor.
    QElapsedTimer clock;
    clock.start();
    const std::optional<std::int64_t> before = player->positionMs();
    const qint64 beforeTaken = clock.elapsed();
    QTest::qWait(300);
    const qint64 afterAsked = clock.elapsed();
    const std::optional<std::int64_t> after = player->positionMs();
    const qint64 afterTaken = clock.elapsed();
    // Both readings are dereferenced in the lines below, so they have to be checked first.
    QVERIFY(before && after);
    // If the first reading was taken at 1 ms, the second asked for at 301 and taken at 302, they
    // lie 300 to 302 ms apart. At rate 2 a move of 575 to 629 ms then passes.
    QVERIFY2(movedAsTheClock(double(*after - *before), advancePerMs, afterAsked - beforeTaken, afterTaken),
             qPrintable(QStringLiteral("moved %1 ms in %2 to %3 ms")
                            .arg(*after - *before)
                            .arg(afterAsked - beforeTaken)
                            .arg(afterTaken)));
    QCOMPARE(valueCalls(*fixture), QStringList());
    // The player's own clock agrees: its answer came between the ask and
    // the reply, ours after.
    const qint64 playerAsked = clock.elapsed();
    const qlonglong playerMs = fixture->property(QStringLiteral("Position")).toLongLong() / 1000;
    const std::optional<std::int64_t> now = player->positionMs();
    const qint64 nowTaken = clock.elapsed();
    // The lower bound is 0 because the player may have answered right before our own reading. Ours
    // comes second, so it may be ahead by the whole time measured but not behind beyond the slack.
    QVERIFY2(
        movedAsTheClock(double(*now - playerMs), advancePerMs, 0, nowTaken - playerAsked),
        qPrintable(QStringLiteral("%1 / %2, %3 ms apart at most").arg(playerMs).arg(*now).arg(nowTaken - playerAsked)));
}

void TestMprisPlayer_::anotherTrackIsAskedForItsPosition()
{
    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    // A player tells the position of a new track only when asked: the next
    // position value asks, once, unless a snapshot came first.
    QVERIFY(fixture->setAnnouncing(false));
    // Changed in silence, so the MprisPlayer still knows 10000 ms for the old track. Carrying that
    // over to the new track would fail the check for 3000. Announcing is switched on again before
    // the metadata, since the change of track itself has to be announced.
    QVERIFY(fixture->setPositionUs(3000000));
    QVERIFY(fixture->setAnnouncing(true));
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Second"))));
    QTRY_COMPARE(player->title(), std::optional<QByteArray>("Second"));
    QCOMPARE(player->positionMs(), std::optional<std::int64_t>(3000));
    QCOMPARE(player->positionMs(), std::optional<std::int64_t>(3000));
    // The position was read twice, so at most one call means that the second reading used what the
    // first had learnt.
    QVERIFY(valueCalls(*fixture).size() <= 1);
}

void TestMprisPlayer_::playerThatLeavesIsGoneAtTheNextValue()
{
    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    QCOMPARE(player->title(), std::optional<QByteArray>("Band - First"));

    fixture->stop();
    // Without this the test would depend on whether the message about the lost name had already
    // reached the connection.
    QVERIFY(programHeardTheBus());
    // No event loop ran: the value itself takes in that the name went.
    QCOMPARE(player->findPlayer(), QString());
    QVERIFY(!player->title());
    QVERIFY(!player->playState());
    QVERIFY(!player->positionMs());
    QVERIFY(!player->command(PlayerCommand::Play));
}

void TestMprisPlayer_::playerThatAnnouncesNothingIsKnownFromItsSnapshot()
{
    // As a player that plays on steadily: its position runs, it announces nothing.
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    // Everything is set in silence and before the MprisPlayer is built, so a snapshot is the only
    // way it can learn any of it.
    QVERIFY(fixture->setAnnouncing(false));
    QVERIFY(fixture->setMetadata(QVariantMap{{QStringLiteral("xesam:title"), QStringLiteral("Steady")},
                                             {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}}));
    QVERIFY(fixture->setPositionUs(60000000));
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    QVERIFY(fixture->setClockRunning(true));

    const MprisPlayer player(client_);
    // The first value waits for the one snapshot; every value after it comes from there.
    QCOMPARE(player.title(), std::optional<QByteArray>("Steady"));
    // A successful snapshot is enough to count as followed; no announcement has to be seen first.
    QVERIFY(player.followsAnnouncements());
    // Fifty rounds of four values. Without the snapshot they would add up to two hundred calls,
    // and the last check of the test allows none.
    for (int n = 0; n < 50; ++n) {
        QCOMPARE(player.title(), std::optional<QByteArray>("Steady"));
        QCOMPARE(player.playState(), std::optional<PlayState>(PlayState::Playing));
        QCOMPARE(player.lengthSeconds(), std::optional<std::int64_t>(3725));
        // A missing position becomes 0 and fails the check too. The clock runs on from 60000 ms,
        // so a lower value would mean it went backwards.
        QVERIFY(player.positionMs().value_or(0) >= 60000);
    }
    QElapsedTimer clock;
    clock.start();
    // The fixture is read first and ours second, so ours may be ahead by at most the time that
    // passed, and the lower bound is 0.
    const qlonglong playerMs = fixture->property(QStringLiteral("Position")).toLongLong() / 1000;
    const std::optional<std::int64_t> ours = player.positionMs();
    const qint64 oursTaken = clock.elapsed();
    QVERIFY(ours);
    QVERIFY2(movedAsTheClock(double(*ours - playerMs), 1.0, 0, oursTaken),
             qPrintable(QStringLiteral("%1 / %2, %3 ms apart at most").arg(playerMs).arg(*ours).arg(oursTaken)));
    QCOMPARE(fixture->callsBesideSnapshots(), QStringList());
}

void TestMprisPlayer_::playerCaughtChangingUnannouncedIsAskedFromThen()
{
    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    // The next change stays unannounced. The wait below discards the result of title() but needs
    // the call, since asking for values is what brings about another look at the player. Its inner
    // parentheses keep the comma from splitting the macro's arguments.
    QVERIFY(fixture->setAnnouncing(false));
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Unannounced"))));
    // While values are asked, a later look at the player shows the change
    // nobody announced.
    QTRY_VERIFY_WITH_TIMEOUT((player->title(), !player->followsAnnouncements()), 5000);
    QCOMPARE(player->title(), std::optional<QByteArray>("Unannounced"));
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Also unannounced"))));
    // No wait this time: once the player has been caught, a value is asked for directly, so the
    // second change shows at once.
    QCOMPARE(player->title(), std::optional<QByteArray>("Also unannounced"));
}

void TestMprisPlayer_::playerInUse_data()
{
    QTest::addColumn<QStringList>("players");  // "name:status", started in this order
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("expected");

    // A null string stands for no preference, both here and when it is passed to
    // setPreferredPlayer().
    const QString none;
    // The expected player is not the first by name, so the status must have decided. Where the
    // name decides, in the rows for "beta" and "alpha", the expected player was not started first.
    QTest::newRow("playing beats paused and the first by name")
        << QStringList{"zeta:Playing", "alpha:Paused", "mid:Stopped"} << none << playerName("zeta");
    QTest::newRow("paused beats stopped") << QStringList{"zeta:Paused", "alpha:Stopped"} << none << playerName("zeta");
    QTest::newRow("first by name among the playing")
        << QStringList{"zeta:Playing", "beta:Playing", "alpha:Paused"} << none << playerName("beta");
    QTest::newRow("first by name when none plays")
        << QStringList{"zeta:Stopped", "alpha:Stopped"} << none << playerName("alpha");
    QTest::newRow("a service that is no player does not count")
        << QStringList{"!org.example.aaa:Playing", "zeta:Stopped"} << none << playerName("zeta");
    QTest::newRow("preferred wins over playing")
        << QStringList{"alpha:Playing", "zeta:Stopped"} << QStringLiteral("zeta") << playerName("zeta");
    QTest::newRow("preferred by its bus name")
        << QStringList{"alpha:Playing", "zeta:Stopped"} << playerName("zeta") << playerName("zeta");
    // A preference covers the name itself and names that continue it after a dot, as players with
    // several instances use them.
    QTest::newRow("preferred stands for its instances") << QStringList{"alpha:Playing", "vlc.instance42:Paused"}
                                                        << QStringLiteral("vlc") << playerName("vlc.instance42");
    // "alpha" is playing and comes first by name, but is left out: the usual rule is applied only
    // within the preferred player's instances.
    QTest::newRow("rule among the preferred's instances")
        << QStringList{"vlc.instance1:Paused", "vlc.instance2:Playing", "alpha:Playing"} << QStringLiteral("vlc")
        << playerName("vlc.instance2");
    // "vlcx" continues "vlc" without a dot and does not match, so the usual rule chooses the
    // paused player over the stopped one.
    QTest::newRow("preferred is no prefix of another name")
        << QStringList{"vlcx:Stopped", "alpha:Paused"} << QStringLiteral("vlc") << playerName("alpha");
    QTest::newRow("preferred absent: the rule")
        << QStringList{"zeta:Playing", "alpha:Paused"} << QStringLiteral("mpv") << playerName("zeta");
}

void TestMprisPlayer_::playerInUse()
{
    QFETCH(QStringList, players);
    QFETCH(QString, preferred);
    QFETCH(QString, expected);

    std::vector<TestMprisPlayer*> fixtures;
    for (const QString& entry : players) {
        QString name = entry.section(QLatin1Char(':'), 0, 0);
        // A leading "!" marks a full service name that is used as it stands, for services that are
        // no players; other names get the prefix.
        name = name.startsWith(QLatin1Char('!')) ? name.mid(1) : QLatin1String(MprisServicePrefix) + name;
        TestMprisPlayer* fixture = start(name);
        QVERIFY(fixture);
        QVERIFY(fixture->setStatus(entry.section(QLatin1Char(':'), 1)));
        // Gives each player an identity of its own, so that the name and the identity reported
        // below can be seen to belong together.
        QVERIFY(fixture->setRootProperty(QStringLiteral("Identity"), QStringLiteral("Player ") + name));
        fixture->clearCalls();
        fixtures.push_back(fixture);
    }

    MprisPlayer player(client_);
    QSignalSpy changes(&player, &MprisPlayer::playerInUseChanged);
    player.setPreferredPlayer(preferred);
    QTRY_COMPARE(player.findPlayer(), expected);
    const QString identity = QStringLiteral("Player ") + expected;
    // The identity may arrive later than the choice, hence the second wait. The extra parentheses
    // keep the comma within the braces from being read as a separator of macro arguments.
    QTRY_COMPARE(player.playerInUse(), (PlayerInUse{expected, identity}));
    QTRY_VERIFY(!changes.isEmpty());
    // Only the last signal is compared, as earlier ones may report a choice made before all that
    // is needed was known.
    QCOMPARE(changes.last(), (QList<QVariant>{expected, identity}));

    // Controls go to the player in use and to no other.
    QVERIFY(player.command(PlayerCommand::Next));
    for (TestMprisPlayer* fixture : fixtures) {
        const QStringList controls = fixture->calls().filter(QStringLiteral("Next"));
        QCOMPARE(controls, fixture->serviceName() == expected ? QStringList{QStringLiteral("Next")} : QStringList());
    }
}

void TestMprisPlayer_::playerInUseChangesWithTheStatus()
{
    TestMprisPlayer* alpha = start(playerName("alpha"));
    TestMprisPlayer* zeta = start(playerName("zeta"));
    QVERIFY(alpha && zeta);
    MprisPlayer player(client_);
    QSignalSpy changes(&player, &MprisPlayer::playerInUseChanged);
    QTRY_COMPARE(player.playerInUse().identity, QStringLiteral("Tevrano Test Player"));
    // Neither has been given a status yet, so the name decides.
    QCOMPARE(player.findPlayer(), playerName("alpha"));

    // Each change makes the other player win: paused beats the untouched player, playing beats
    // paused, and a stopped player falls behind the paused one again.
    QVERIFY(zeta->setStatus(QStringLiteral("Paused")));
    QTRY_COMPARE(player.findPlayer(), playerName("zeta"));
    QVERIFY(alpha->setStatus(QStringLiteral("Playing")));
    QTRY_COMPARE(player.findPlayer(), playerName("alpha"));
    QVERIFY(alpha->setStatus(QStringLiteral("Stopped")));
    QTRY_COMPARE(player.findPlayer(), playerName("zeta"));
    QTRY_VERIFY(!changes.isEmpty() && changes.last().first() == playerName("zeta"));

    // A preferred player that comes later is used from its arrival on.
    player.setPreferredPlayer(QStringLiteral("later"));
    // The preferred player is not there yet, so the usual rule goes on choosing.
    QCOMPARE(player.findPlayer(), playerName("zeta"));
    QVERIFY(start(playerName("later")));
    QTRY_COMPARE(player.findPlayer(), playerName("later"));
    player.setPreferredPlayer(QString());
    // Checked without waiting: clearing the preference takes effect at once, although "later" is
    // still on the bus.
    QCOMPARE(player.findPlayer(), playerName("zeta"));
}

void TestMprisPlayer_::busOpenedAtTheFirstNeed_data()
{
    QTest::addColumn<QString>("need");
    QTest::newRow("the start's look") << QStringLiteral("follow");
    QTest::newRow("a value") << QStringLiteral("status");
    QTest::newRow("a control") << QStringLiteral("pause");
    QTest::newRow("the player in use") << QStringLiteral("in use");
}

void TestMprisPlayer_::busOpenedAtTheFirstNeed()
{
    QFETCH(QString, need);

    TestMprisPlayer* alpha = start(playerName("alpha"));
    TestMprisPlayer* zeta = start(playerName("zeta"));
    QVERIFY(alpha && zeta);
    QVERIFY(alpha->setStatus(QStringLiteral("Playing")));
    QVERIFY(zeta->setStatus(QStringLiteral("Paused")));
    alpha->clearCalls();
    zeta->clearCalls();

    int opened = 0;
    // The constructor gets a function that opens the bus instead of a connection, and the counter
    // shows when and how often it is called.
    MprisPlayer player([&] {
        ++opened;
        return client_;
    });
    QSignalSpy changes(&player, &MprisPlayer::playerInUseChanged);
    // The settings' choice comes before the bus is opened, and waits for it.
    player.setPreferredPlayer(QStringLiteral("zeta"));
    QCOMPARE(player.preferredPlayer(), playerName("zeta"));
    // Gives anything queued by the constructor or by setPreferredPlayer() the chance to run, so
    // that an opening merely put off to the event loop would be caught below.
    QCoreApplication::processEvents();
    QCOMPARE(opened, 0);
    QVERIFY(!player.followStarted());
    QCOMPARE(alpha->calls(), QStringList());
    QCOMPARE(zeta->calls(), QStringList());

    // "alpha" is playing and would win by the usual rule. A Paused status, or the name "zeta",
    // therefore proves that the preference set before the opening was used at the very first look.
    if (need == QLatin1String("follow"))
        player.follow();
    else if (need == QLatin1String("status"))
        QCOMPARE(player.playState(), std::optional<PlayState>(PlayState::Paused));
    else if (need == QLatin1String("pause"))
        QVERIFY(player.command(PlayerCommand::Pause));
    else
        QCOMPARE(player.playerInUse().busName, playerName("zeta"));
    QCOMPARE(opened, 1);
    QVERIFY(player.followStarted());
    // The choice the first look made is told from the event loop.
    QTRY_VERIFY(!changes.isEmpty());
    // The first argument of the signal is the bus name.
    QCOMPARE(changes.last().constFirst().toString(), playerName("zeta"));

    // Opened once: what comes next uses the same connection.
    player.follow();
    QCOMPARE(player.findPlayer(), playerName("zeta"));
    QCOMPARE(opened, 1);
    // Of weight in the row with the control: the Pause must not have gone to the playing "alpha".
    QCOMPARE(alpha->calls().filter(QStringLiteral("Pause")), QStringList());
}

void TestMprisPlayer_::playerInUseLeaves()
{
    TestMprisPlayer* alpha = start(playerName("alpha"));
    TestMprisPlayer* zeta = start(playerName("zeta"));
    QVERIFY(alpha && zeta);
    QVERIFY(alpha->setStatus(QStringLiteral("Paused")));
    QVERIFY(zeta->setStatus(QStringLiteral("Playing")));
    MprisPlayer player(client_);
    QTRY_COMPARE(player.findPlayer(), playerName("zeta"));
    // Leaves only what reaches "alpha" after it has become the player in use.
    alpha->clearCalls();

    // Once the player in use goes, the next one counts at the next value.
    zeta->stop();
    QVERIFY(programHeardTheBus());
    QCOMPARE(player.findPlayer(), playerName("alpha"));
    // "alpha" was paused all along and announces nothing now, so its status has to be right
    // without a new change.
    QCOMPARE(player.playState(), std::optional<PlayState>(PlayState::Paused));
    QVERIFY(player.command(PlayerCommand::Stop));
    QCOMPARE(alpha->calls().filter(QStringLiteral("Stop")), QStringList{QStringLiteral("Stop")});
    alpha->stop();
    QVERIFY(programHeardTheBus());
    // With the last player gone the name is empty and values are missing, as on a bus that had no
    // player from the start.
    QCOMPARE(player.findPlayer(), QString());
    QVERIFY(!player.playState());
}

void TestMprisPlayer_::playerThatFreezesIsNotCalledUntilItShowsLife()
{
    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    QVERIFY(fixture->freeze());
    // While values are asked, a later look at the player finds it silent;
    // from then on it counts as absent and is not called.
    QTRY_VERIFY_WITH_TIMEOUT((player->title(), !player->followsAnnouncements()), 5000);
    // The wait before this has marked the player as silent, so these requests are refused without
    // being sent.
    QVERIFY(!player->title());
    QVERIFY(!player->playState());
    QVERIFY(!player->positionMs());
    QVERIFY(!player->request(0, PlayerRequest::PlayState));
    QVERIFY(!player->command(PlayerCommand::Pause));
    // The frozen program still holds its name on the bus, so it remains the player found although
    // it gives no values.
    QCOMPARE(player->findPlayer(), PlayerName);

    // Thawed, it shows what reached it meanwhile: looks afresh, no value or control.
    QVERIFY(fixture->thaw());
    // Calls sent to a frozen player would wait for it and be recorded now. An empty list thus
    // proves that the values and the control above were not sent at all.
    QCOMPARE(fixture->callsBesideSnapshots(), QStringList());
    // An announcement is a sign of life.
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    QTRY_COMPARE(player->playState(), std::optional<PlayState>(PlayState::Playing));
    QVERIFY(player->followsAnnouncements());
    QVERIFY(player->command(PlayerCommand::Pause));
    // The list was not cleared after the thaw, so this also shows that the status after the
    // announcement came without a call.
    QCOMPARE(fixture->callsBesideSnapshots(), QStringList{QStringLiteral("Pause")});
}

void TestMprisPlayer_::controlWithoutAnswerLeavesThePlayerUncalled()
{
    std::unique_ptr<MprisPlayer> player;
    TestMprisPlayer* fixture = startFollowed(player);
    QVERIFY(fixture);
    QVERIFY(fixture->freeze());
    // This one control is sent, as the player still counts as alive. Getting no answer is enough
    // to mark it silent at once, without waiting for a later look.
    QVERIFY(!player->command(PlayerCommand::Play));
    QVERIFY(!player->followsAnnouncements());
    QVERIFY(!player->title());
    QVERIFY(!player->lengthSeconds());
    QVERIFY(!player->command(PlayerCommand::Next));
    QVERIFY(!player->setVolume(10));
    QVERIFY(fixture->thaw());
    // Thawed, the fixture records what was waiting for it: the first control alone. The Next and
    // the volume tried after it were refused without being sent.
    QCOMPARE(fixture->callsBesideSnapshots(), QStringList{QStringLiteral("Play")});
}

// Supplies a main() with a QCoreApplication, which the waits and the bus messages need, and
// without a display. The class is declared in a source file and uses Q_OBJECT, so the generated
// moc file has to be included here.
QTEST_GUILESS_MAIN(TestMprisPlayer_)
#include "tst_mprisplayer.moc"
