// The follower alone: what it learns of the players on a private bus, when it
// calls them and when it does not, on a clock the test moves.
#include "platform/mpris/MprisFollower.h"

#include "tests/fixtures/mpris/PrivateSessionBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <memory>

// Lets these enums travel in a QVariant, as the columns of the data tables and QFETCH need.
Q_DECLARE_METATYPE(PlayState)
Q_DECLARE_METATYPE(PlayerCommand)
Q_DECLARE_METATYPE(ExpectedChange::Kind)

namespace {

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.fixture");

// The track id is made from the title, so another title is also another track. The title becomes
// part of a D-Bus object path and so may hold only letters, digits and underscores. A length of 0
// leaves the entry out, as a player does that does not know it.
QVariantMap track(const QString& title, qlonglong lengthUs = 0)
{
    QVariantMap metadata{{QStringLiteral("xesam:title"), title},
                         {QStringLiteral("mpris:trackid"),
                          QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/tevrano/track/") + title))}};
    if (lengthUs > 0)
        metadata[QStringLiteral("mpris:length")] = lengthUs;
    return metadata;
}

// How many full reads of its properties the player got.
qsizetype snapshotsOf(const TestMprisPlayer& fixture)
{
    // Counts entries equal to "GetAll", so a read of a single property, such as "Get Identity",
    // does not add to it.
    return fixture.calls().count(QStringLiteral("GetAll"));
}

}

// One private bus and one client connection serve all the tests; players and followers are made
// anew in each. A test sets up its player, makes a follower, waits for the first snapshot and then
// changes the player, the clock or both. Time is of two kinds here: the follower's clock moves
// only when a test adds to nowUs_, while bus traffic and Qt timers run in real time.
class TestMprisFollower : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void oneSnapshotWhenAPlayerAppears_data();
    void oneSnapshotWhenAPlayerAppears();
    void firstValuesWaitForTheSnapshot();
    void noCallWithoutDemand();
    void keptByTheAnnouncements_data();
    void keptByTheAnnouncements();
    void positionFromRateAndClock_data();
    void positionFromRateAndClock();
    void seekMovesTheAnchor();
    void looksAfreshAtMostOnceARecheck();
    void changeWithoutAnnouncementMakesItSilent();
    void announcementThatTrailsTheSnapshotIsNoSilence();
    void unansweredSnapshotCountsAsNotAnswering();
    void notAnsweringUntilItShowsLife_data();
    void notAnsweringUntilItShowsLife();
    void expectedChange_data();
    void expectedChange();
    void awaitsTheAnnouncedChange_data();
    void awaitsTheAnnouncedChange();
    void changeThatDoesNotComeIsAskedAfresh();

private:
    TestMprisPlayer* start(const QString& name = PlayerName);
    // A follower on the test's client connection, on the test's clock.
    std::unique_ptr<MprisFollower> follow();
    // Runs the event loop until the player's first snapshot is in.
    bool snapshotTaken(MprisFollower& follower, const QString& name = PlayerName);
    bool call(const QString& method, const QString& name = PlayerName);

    std::unique_ptr<PrivateSessionBus> bus_;
    // Only a placeholder until initTestCase() connects it to the private bus. The followers and
    // call() share this connection.
    QDBusConnection client_{QString()};
    // In microseconds, whereas the follower's constants are in milliseconds, hence the factor 1000
    // wherever a test moves it by RecheckMs.
    std::int64_t nowUs_ = 0;
};

void TestMprisFollower::initTestCase()
{
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus_->isValid(), qPrintable(bus_->error()));
    // Connected by address, so the tests neither see nor disturb players on the user's own session
    // bus.
    client_ = QDBusConnection::connectToBus(bus_->address(), QStringLiteral("tst-follower-client"));
    QVERIFY2(client_.isConnected(), qPrintable(client_.lastError().message()));
}

void TestMprisFollower::cleanup()
{
    // Runs after each test, a failed one too, so no player is left on the bus for the next
    // follower to find.
    bus_->stopPlayers();
}

// Null when the player could not be started, with the reason in the log; the tests check it before
// use. They do not delete the player: the bus stops it in cleanup().
TestMprisPlayer* TestMprisFollower::start(const QString& name)
{
    TestMprisPlayer* player = bus_->startPlayer(name);
    if (!player)
        qWarning("%s", qPrintable(bus_->error()));
    return player;
}

std::unique_ptr<MprisFollower> TestMprisFollower::follow()
{
    // Starts each follower at 1000 s, whatever the test before did to the clock. The lambda reads
    // the member at each call, so a later change to nowUs_ reaches a follower already made; the
    // follower must not outlive this object.
    nowUs_ = 1'000'000'000;
    return std::make_unique<MprisFollower>(client_, [this] { return nowUs_; });
}

bool TestMprisFollower::snapshotTaken(MprisFollower& follower, const QString& name)
{
    // The player is looked up anew on each pass, because it may not be known yet when the wait
    // begins. False after 5 s without a snapshot.
    return QTest::qWaitFor(
        [&] {
            const AnnouncedPlayer* known = follower.player(name);
            return known && known->snapshotTaken;
        },
        5000);
}

// Calls the player as a controlling program would, beside the follower. QDBus::Block runs no event
// loop while it waits, so the follower gets no turn in between. An error or a timeout gives false;
// true says that the player answered, not that it did anything.
bool TestMprisFollower::call(const QString& method, const QString& name)
{
    const QDBusMessage reply =
        client_.call(QDBusMessage::createMethodCall(name, QStringLiteral("/org/mpris/MediaPlayer2"),
                                                    QStringLiteral("org.mpris.MediaPlayer2.Player"), method),
                     QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void TestMprisFollower::oneSnapshotWhenAPlayerAppears_data()
{
    QTest::addColumn<bool>("beforeTheFollower");
    // Two ways to learn of a player: found among the names already there when the follower is
    // made, or noticed when its name comes up later.
    QTest::newRow("on the bus before") << true;
    QTest::newRow("arrives later") << false;
}

void TestMprisFollower::oneSnapshotWhenAPlayerAppears()
{
    QFETCH(bool, beforeTheFollower);

    std::unique_ptr<MprisFollower> follower;
    if (!beforeTheFollower)
        follower = follow();
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    // Playing steadily, announcing nothing, as before the program started.
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Steady"), 200'000'000)));
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    QVERIFY(fixture->set(QStringLiteral("Volume"), 0.5));
    QVERIFY(fixture->set(QStringLiteral("CanGoNext"), false));
    // Must come after the values above and before the position: from here on the player tells
    // nothing of its own accord, so the follower has to ask for it.
    QVERIFY(fixture->setAnnouncing(false));
    QVERIFY(fixture->setPositionUs(42'000'000));
    // Drops what the setup left in the record, so that the exact list at the end holds only the
    // follower's calls. In the first row the follower is made after this.
    fixture->clearCalls();
    if (beforeTheFollower)
        follower = follow();

    QVERIFY(snapshotTaken(*follower));
    const AnnouncedPlayer* known = follower->player(PlayerName);
    QVERIFY(known->trusted());
    QCOMPARE(known->title, QByteArray("Steady"));
    QCOMPARE(known->lengthUs, std::int64_t(200'000'000));
    QCOMPARE(known->state, std::optional<PlayState>(PlayState::Playing));
    QCOMPARE(known->volume, std::optional<double>(0.5));
    QVERIFY(!known->canGoNext);
    QVERIFY(known->canGoPrevious);
    // Exactly 42 s although it plays, because the test's clock has not moved since the snapshot.
    QCOMPARE(follower->positionUs(*known), std::optional<std::int64_t>(42'000'000));
    // The identity comes by a call of its own and may arrive after the snapshot, so it is waited
    // for. This has to stand before the list of calls is compared, which counts on that call
    // having been made.
    QTRY_COMPARE(known->identity, QStringLiteral("Tevrano Test Player"));
    QCOMPARE(follower->chosen(), PlayerName);
    // The whole list in its order: one read of everything and one of the name to show. A second
    // snapshot or a read of any single property would fail here.
    QCOMPARE(fixture->calls(), (QStringList{QStringLiteral("GetAll"), QStringLiteral("Get Identity")}));
}

void TestMprisFollower::firstValuesWaitForTheSnapshot()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setStatus(QStringLiteral("Paused")));
    TestMprisPlayer* other = start(QStringLiteral("org.mpris.MediaPlayer2.another"));
    QVERIFY(other);
    QVERIFY(other->setStatus(QStringLiteral("Playing")));

    // No event loop runs: the snapshots go out and come in within the wait.
    const std::unique_ptr<MprisFollower> follower = follow();
    // The name is known as soon as the follower is made, so player() can be used at once, but its
    // values are not in yet.
    QVERIFY(!follower->player(PlayerName)->snapshotTaken);
    // Blocks until the answers are in; afterwards both snapshots must be there without any turn of
    // the event loop.
    follower->awaitFirstSnapshots();
    QVERIFY(follower->player(PlayerName)->snapshotTaken);
    QVERIFY(follower->player(other->serviceName())->snapshotTaken);
    // The choice knows the status of each: the one playing, though not first by name.
    QCOMPARE(follower->chosen(), other->serviceName());
}

void TestMprisFollower::noCallWithoutDemand()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    // The player's position moves on without a word from it, which would tempt a polling follower
    // to ask.
    QVERIFY(fixture->setClockRunning(true));
    QVERIFY(fixture->setAnnouncing(false));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    fixture->clearCalls();

    // Well past the time between looks afresh, on both clocks, with the event loop running.
    nowUs_ += 10'000'000;
    // A timer would run on real time and not on the test's clock, so both must pass. One and a
    // half intervals leave room for a timer that fires late.
    QTest::qWait(int(1.5 * MprisFollower::RecheckMs));
    QCOMPARE(fixture->calls(), QStringList());
    // Nobody took a value, so nothing was compared and there is no reason to doubt the player.
    QVERIFY(follower->player(PlayerName)->trusted());
}

void TestMprisFollower::keptByTheAnnouncements_data()
{
    // The first two columns are what the player is made to change; the last two name the field to
    // watch at the follower and the text it must come to show.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("new track") << QStringLiteral("Metadata") << QVariant(track(QStringLiteral("Second"), 59'000'000))
                               << QStringLiteral("title") << QStringLiteral("Second");
    // The same announcement as in the row above, checked for its other part: one Metadata change
    // has to bring both title and length.
    QTest::newRow("its length") << QStringLiteral("Metadata") << QVariant(track(QStringLiteral("Second"), 59'000'000))
                                << QStringLiteral("length") << QStringLiteral("59000000");
    QTest::newRow("paused") << QStringLiteral("PlaybackStatus") << QVariant(QStringLiteral("Paused"))
                            << QStringLiteral("state") << QStringLiteral("paused");
    QTest::newRow("stopped") << QStringLiteral("PlaybackStatus") << QVariant(QStringLiteral("Stopped"))
                             << QStringLiteral("state") << QStringLiteral("stopped");
    // The numbers are compared as QString::number() writes them, so the expected text must have
    // that form: "0.25", not "0.250".
    QTest::newRow("volume") << QStringLiteral("Volume") << QVariant(0.25) << QStringLiteral("volume")
                            << QStringLiteral("0.25");
    QTest::newRow("rate") << QStringLiteral("Rate") << QVariant(1.5) << QStringLiteral("rate") << QStringLiteral("1.5");
    QTest::newRow("cannot pause any more")
        << QStringLiteral("CanPause") << QVariant(false) << QStringLiteral("canPause") << QStringLiteral("false");
}

void TestMprisFollower::keptByTheAnnouncements()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QString, field);
    QFETCH(QString, expected);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("First"), 100'000'000)));
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    const AnnouncedPlayer* known = follower->player(PlayerName);
    // Turns the field under test into text, so that one comparison serves all rows. It reads
    // through the pointer at each call and so sees later updates. A field name not tested for
    // above ends up at canPause, so a new row with another field needs its own branch.
    auto fieldText = [&] {
        if (field == QLatin1String("title"))
            return QString::fromUtf8(known->title);
        if (field == QLatin1String("length"))
            return QString::number(known->lengthUs);
        if (field == QLatin1String("state"))
            return !known->state                      ? QStringLiteral("unknown")
                : *known->state == PlayState::Playing ? QStringLiteral("playing")
                : *known->state == PlayState::Paused  ? QStringLiteral("paused")
                                                      : QStringLiteral("stopped");
        if (field == QLatin1String("volume"))
            return known->volume ? QString::number(*known->volume) : QStringLiteral("unknown");
        if (field == QLatin1String("rate"))
            return QString::number(known->rate);
        return known->canPause ? QStringLiteral("true") : QStringLiteral("false");
    };
    // If the field already showed the expected text, the wait below would pass at once without any
    // announcement.
    QVERIFY(fieldText() != expected);
    fixture->clearCalls();

    QVERIFY(fixture->set(property, value));
    // The announcement is taken in by the event loop, which this comparison runs while it tries
    // again.
    QTRY_COMPARE(fieldText(), expected);
    // (A new track is looked at afresh for its position, which is not announced.)
    QCOMPARE(fixture->callsBesideSnapshots(), QStringList());
    QVERIFY(known->trusted());
}

void TestMprisFollower::positionFromRateAndClock_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qlonglong>("elapsedUs");
    QTest::addColumn<qlonglong>("expectedUs");

    // The track starts at 10 s and is 60 s long.
    QTest::newRow("playing") << QStringLiteral("Playing") << 1.0 << 2'500'000LL << 12'500'000LL;
    // The position is the anchor plus the time passed times the rate: 10 s + 2.5 s × 2 = 15 s. At
    // half the rate the same 2.5 s add only 1.25 s.
    QTest::newRow("twice the rate") << QStringLiteral("Playing") << 2.0 << 2'500'000LL << 15'000'000LL;
    QTest::newRow("half the rate") << QStringLiteral("Playing") << 0.5 << 2'500'000LL << 11'250'000LL;
    // An hour passes: 10 s + 3600 s would be 3610 s, but the track ends at 60 s and the position
    // stays there.
    QTest::newRow("no further than the end") << QStringLiteral("Playing") << 1.0 << 3'600'000'000LL << 60'000'000LL;
    // Unless it plays, time adds nothing, whatever the rate says: 10 s stays 10 s.
    QTest::newRow("paused") << QStringLiteral("Paused") << 1.0 << 2'500'000LL << 10'000'000LL;
    QTest::newRow("stopped") << QStringLiteral("Stopped") << 1.0 << 2'500'000LL << 10'000'000LL;
}

void TestMprisFollower::positionFromRateAndClock()
{
    QFETCH(QString, status);
    QFETCH(double, rate);
    QFETCH(qlonglong, elapsedUs);
    QFETCH(qlonglong, expectedUs);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Song"), 60'000'000)));
    QVERIFY(fixture->set(QStringLiteral("Rate"), rate));
    QVERIFY(fixture->setPositionUs(10'000'000));
    QVERIFY(fixture->setStatus(status));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    const AnnouncedPlayer* known = follower->player(PlayerName);
    // Asked before the clock moves, to show that the anchor is the player's own 10 s; what is
    // added after it then comes from the calculation alone.
    QCOMPARE(follower->positionUs(*known), std::optional<std::int64_t>(10'000'000));

    nowUs_ += elapsedUs;
    QCOMPARE(follower->positionUs(*known), std::optional<std::int64_t>(expectedUs));
    // Matches any call with Position in its name. The later position must be worked out, not
    // fetched.
    QCOMPARE(fixture->calls().filter(QStringLiteral("Position")), QStringList());
}

void TestMprisFollower::seekMovesTheAnchor()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Song"), 300'000'000)));
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    const AnnouncedPlayer* known = follower->player(PlayerName);
    // Puts 5 s between the snapshot and the seek. If the follower took the new position but still
    // counted from the snapshot, the result at the end would be 126 s instead of 121 s.
    nowUs_ += 5'000'000;

    // The seek counts from the moment it was taken in.
    QVERIFY(fixture->setPositionUs(120'000'000));
    // Wait for the seek before moving the clock again: its moment is read when the signal is taken
    // in. Moved too early, the last second would be lost and the position would be 120 s.
    QTRY_COMPARE(known->anchorUs, std::int64_t(120'000'000));
    nowUs_ += 1'000'000;
    QCOMPARE(follower->positionUs(*known), std::optional<std::int64_t>(121'000'000));
}

void TestMprisFollower::looksAfreshAtMostOnceARecheck()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    QCOMPARE(snapshotsOf(*fixture), 1);

    // valueTaken() tells the follower that someone used a value, which is the demand that may lead
    // to a new look. The clock has not moved since the first snapshot, so none is due.
    for (int n = 0; n < 100; ++n)
        follower->valueTaken(PlayerName);
    // Absence cannot be waited for, so the event loop gets 50 ms in which a wrongly sent call
    // would show up.
    QTest::qWait(50);
    QCOMPARE(snapshotsOf(*fixture), 1);

    // Exactly one interval, which is already enough for a new look. The cast comes before the
    // multiplication so that it is done in 64 bits.
    nowUs_ += std::int64_t(MprisFollower::RecheckMs) * 1000;
    for (int n = 0; n < 100; ++n)
        follower->valueTaken(PlayerName);
    // The count is never cleared, so 2 means the first snapshot and one more. The other 99
    // requests fall within the interval that this look has begun.
    QTRY_COMPARE(snapshotsOf(*fixture), 2);
    QTest::qWait(50);
    QCOMPARE(snapshotsOf(*fixture), 2);
}

void TestMprisFollower::changeWithoutAnnouncementMakesItSilent()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("First"))));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    // Announcements go off before the change, so the follower cannot have heard of it, and for now
    // still trusts what it has.
    QVERIFY(fixture->setAnnouncing(false));
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Unannounced"))));
    QVERIFY(follower->player(PlayerName)->trusted());

    // The next look afresh shows it; no announcement follows within the grace.
    nowUs_ += std::int64_t(MprisFollower::RecheckMs) * 1000;
    follower->valueTaken(PlayerName);
    // Silence is not declared on the snapshot's arrival but once the grace has run out in real
    // time, which this wait lets pass.
    QTRY_VERIFY_WITH_TIMEOUT(follower->player(PlayerName)->silent, 5000);
    QVERIFY(!follower->player(PlayerName)->trusted());
    // A silent player's values are still updated by what a look finds; they are just no longer
    // relied on to stay right by themselves.
    QCOMPARE(follower->player(PlayerName)->title, QByteArray("Unannounced"));
}

void TestMprisFollower::announcementThatTrailsTheSnapshotIsNoSilence()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("First"))));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    // The snapshot sees the change first, then its announcement comes.
    QVERIFY(fixture->setAnnouncing(false));
    // Changed without a word for now; the matching announcement is sent by hand further down, once
    // the snapshot has been taken in.
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Second"))));
    nowUs_ += std::int64_t(MprisFollower::RecheckMs) * 1000;
    follower->valueTaken(PlayerName);
    // Taken in without the event loop, so that the announcement follows at once.
    QElapsedTimer waited;
    waited.start();
    // catchUp() takes in what has arrived without running the event loop. Waiting with QTest
    // instead could let the grace run out before the late announcement is even sent. The real
    // clock bounds the loop, and the short sleep leaves the player time to answer.
    while (follower->player(PlayerName)->title != "Second" && waited.elapsed() < 5000) {
        follower->catchUp();
        QThread::msleep(1);
    }
    // The loop also ends when its time is up, so this tells a snapshot that arrived from one that
    // did not.
    QCOMPARE(follower->player(PlayerName)->title, QByteArray("Second"));
    QVERIFY(fixture->setAnnouncing(true));
    // The same track again, this time announced: it brings no new value, only the word that was
    // owed for the last one.
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Second"))));

    // Twice the grace, so that a verdict of silence, had it been due, would have fallen by now.
    QTest::qWait(2 * MprisFollower::AnnouncementGraceMs);
    QVERIFY(!follower->player(PlayerName)->silent);
    QVERIFY(follower->player(PlayerName)->trusted());
}

void TestMprisFollower::unansweredSnapshotCountsAsNotAnswering()
{
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    // Frozen before the follower exists: its name is on the bus, but not even the first question
    // gets an answer. The wait below must come to an end all the same.
    QVERIFY(fixture->freeze());
    const std::unique_ptr<MprisFollower> follower = follow();
    follower->awaitFirstSnapshots();
    const AnnouncedPlayer* known = follower->player(PlayerName);
    QVERIFY(known);
    QVERIFY(!known->snapshotTaken);
    QVERIFY(!known->answering);
    QVERIFY(!known->trusted());
    // Its name still counts: it is there, it just does not answer.
    QCOMPARE(follower->chosen(), PlayerName);
}

void TestMprisFollower::notAnsweringUntilItShowsLife_data()
{
    QTest::addColumn<QString>("sign");
    QTest::newRow("an announcement") << QStringLiteral("announcement");
    QTest::newRow("a look afresh that it answers") << QStringLiteral("look");
    QTest::newRow("a new owner of its name") << QStringLiteral("owner");
}

void TestMprisFollower::notAnsweringUntilItShowsLife()
{
    QFETCH(QString, sign);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    QVERIFY(fixture->freeze());
    // The report of a caller whose own call to the player got no answer. It counts at once,
    // without a further call to confirm it.
    follower->noteUnanswered(PlayerName);
    QVERIFY(!follower->player(PlayerName)->answering);
    // A value asked meanwhile looks afresh, off the caller: nothing comes back.
    nowUs_ += std::int64_t(MprisFollower::RecheckMs) * 1000;
    follower->valueTaken(PlayerName);
    // Longer than a call may take, so the look just asked for has surely failed by then, and a
    // failed look must not pass for a sign of life.
    QTest::qWait(PlayerCallTimeoutMs + 200);
    QVERIFY(!follower->player(PlayerName)->answering);

    if (sign == QLatin1String("announcement")) {
        // Neither the clock moves nor is a value taken in this branch, so the announcement alone
        // has to bring the player back.
        QVERIFY(fixture->thaw());
        QVERIFY(fixture->setStatus(QStringLiteral("Paused")));
    } else if (sign == QLatin1String("look")) {
        QVERIFY(fixture->thaw());
        // The failed look counted as one, so another interval must pass before the next is
        // allowed; without this step none would go out.
        nowUs_ += std::int64_t(MprisFollower::RecheckMs) * 1000;
        follower->valueTaken(PlayerName);
    } else {
        // A new process takes over the same name. The old fixture is not used after this.
        fixture->stop();
        QVERIFY(start());
    }
    // The player may be missing for a moment while its name changes owner, so the pointer is
    // tested on each try.
    QTRY_VERIFY(follower->player(PlayerName) && follower->player(PlayerName)->answering);
    QTRY_VERIFY(follower->player(PlayerName)->trusted());
}

void TestMprisFollower::expectedChange_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("cannot");  // a capability the player says it lacks
    QTest::addColumn<PlayerCommand>("command");
    QTest::addColumn<ExpectedChange::Kind>("kind");
    // Compared only for Kind::State. The other rows carry Stopped merely to fill the column.
    QTest::addColumn<PlayState>("state");

    using Kind = ExpectedChange::Kind;
    // Left empty, it takes no capability away from the player.
    const QString able;
    QTest::newRow("pause while playing") << "Playing" << able << PlayerCommand::Pause << Kind::State
                                         << PlayState::Paused;
    // A command that asks for what already is brings no announcement, and waiting for one would
    // only use up the time limit.
    QTest::newRow("pause while paused") << "Paused" << able << PlayerCommand::Pause << Kind::Nothing
                                        << PlayState::Stopped;
    // Pausing a stopped player does not make it paused, so there is nothing to wait for here
    // either.
    QTest::newRow("pause while stopped") << "Stopped" << able << PlayerCommand::Pause << Kind::Nothing
                                         << PlayState::Stopped;
    QTest::newRow("play while paused") << "Paused" << able << PlayerCommand::Play << Kind::State << PlayState::Playing;
    QTest::newRow("play while stopped") << "Stopped" << able << PlayerCommand::Play << Kind::State
                                        << PlayState::Playing;
    QTest::newRow("play while playing") << "Playing" << able << PlayerCommand::Play << Kind::Nothing
                                        << PlayState::Stopped;
    QTest::newRow("stop while playing") << "Playing" << able << PlayerCommand::Stop << Kind::State
                                        << PlayState::Stopped;
    QTest::newRow("stop while stopped") << "Stopped" << able << PlayerCommand::Stop << Kind::Nothing
                                        << PlayState::Stopped;
    // The outcome is another track, not another state, whether it plays or is paused.
    QTest::newRow("next") << "Playing" << able << PlayerCommand::Next << Kind::Track << PlayState::Stopped;
    QTest::newRow("previous") << "Paused" << able << PlayerCommand::Previous << Kind::Track << PlayState::Stopped;
    QTest::newRow("play, cannot play") << "Paused"
                                       << "CanPlay" << PlayerCommand::Play << Kind::Nothing << PlayState::Stopped;
    QTest::newRow("pause, cannot pause") << "Playing"
                                         << "CanPause" << PlayerCommand::Pause << Kind::Nothing << PlayState::Stopped;
    QTest::newRow("next, no next") << "Playing"
                                   << "CanGoNext" << PlayerCommand::Next << Kind::Nothing << PlayState::Stopped;
    QTest::newRow("previous, no previous")
        << "Playing"
        << "CanGoPrevious" << PlayerCommand::Previous << Kind::Nothing << PlayState::Stopped;
    // MPRIS has no capability for stopping alone; CanControl is the one that rules it out.
    QTest::newRow("stop, no control at all")
        << "Playing"
        << "CanControl" << PlayerCommand::Stop << Kind::Nothing << PlayState::Stopped;
}

void TestMprisFollower::expectedChange()
{
    QFETCH(QString, status);
    QFETCH(QString, cannot);
    QFETCH(PlayerCommand, command);
    QFETCH(ExpectedChange::Kind, kind);
    QFETCH(PlayState, state);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Song"))));
    QVERIFY(fixture->setStatus(status));
    if (!cannot.isEmpty())
        QVERIFY(fixture->set(cannot, false));
    // Made after the capability is gone, so the first snapshot already carries it and no
    // announcement has to be waited for.
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));

    // Only works out what the command would bring from what is known; the command itself is not
    // sent in this test.
    const ExpectedChange change = follower->expectedChange(PlayerName, command);
    QCOMPARE(change.kind, kind);
    if (kind == ExpectedChange::Kind::State)
        QCOMPARE(change.state, state);
    // The key is that of the track before the command: the one to come is not known, so the change
    // is seen by the key becoming a different one.
    if (kind == ExpectedChange::Kind::Track)
        QCOMPARE(change.trackKey, follower->player(PlayerName)->trackKey);
}

void TestMprisFollower::awaitsTheAnnouncedChange_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<PlayerCommand>("command");
    QTest::addColumn<QString>("method");
    // How long the player waits between answering the call and acting on it. It must stay well
    // below PlayerCallTimeoutMs, which bounds the wait in the test.
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QByteArray>("title");  // after the control

    // Players answer the call first and act on it later.
    QTest::newRow("pause, at once") << "Playing" << PlayerCommand::Pause << "Pause" << 0 << QByteArray("Song");
    QTest::newRow("pause, 90 ms later") << "Playing" << PlayerCommand::Pause << "Pause" << 90 << QByteArray("Song");
    QTest::newRow("play, 90 ms later") << "Paused" << PlayerCommand::Play << "Play" << 90 << QByteArray("Song");
    QTest::newRow("stop, 90 ms later") << "Playing" << PlayerCommand::Stop << "Stop" << 90 << QByteArray("Song");
    // The title must have moved on by the time the wait ends; in the rows above, which change the
    // state only, it stays "Song".
    QTest::newRow("next, 90 ms later") << "Playing" << PlayerCommand::Next << "Next" << 90 << QByteArray("Track 2");
    QTest::newRow("previous, 90 ms later")
        << "Playing" << PlayerCommand::Previous << "Previous" << 90 << QByteArray("Track 0");
}

void TestMprisFollower::awaitsTheAnnouncedChange()
{
    QFETCH(QString, status);
    QFETCH(PlayerCommand, command);
    QFETCH(QString, method);
    QFETCH(int, delayMs);
    QFETCH(QByteArray, title);

    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setMetadata(track(QStringLiteral("Song"))));
    QVERIFY(fixture->setStatus(status));
    // Makes the player carry out the calls it gets; without this it only answers them, as the last
    // test uses.
    QVERIFY(fixture->setActing(true, delayMs));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    // A copy, since the player's entry is updated in place by the announcements that follow.
    const std::optional<PlayState> stateBefore = follower->player(PlayerName)->state;

    // Must be worked out before the call. Afterwards the follower may already know the new state,
    // and the same command would then promise no change.
    const ExpectedChange change = follower->expectedChange(PlayerName, command);
    // Guards the table: a row that expects nothing would leave the wait below without anything to
    // test.
    QVERIFY(change.kind != ExpectedChange::Kind::Nothing);
    QVERIFY(call(method));
    // No event loop between the call and what is known next.
    QVERIFY(follower->awaitChange(PlayerName, change, QDeadlineTimer(PlayerCallTimeoutMs)));
    const AnnouncedPlayer* known = follower->player(PlayerName);
    QCOMPARE(known->title, title);
    // A change of state must end in the very state foretold, while a change of track must leave
    // the state as it was.
    if (change.kind == ExpectedChange::Kind::State)
        QCOMPARE(known->state, std::optional<PlayState>(change.state));
    else
        QCOMPARE(known->state, stateBefore);
    QVERIFY(known->trusted());
}

void TestMprisFollower::changeThatDoesNotComeIsAskedAfresh()
{
    // A player that answers the call and does nothing (it ignores it).
    TestMprisPlayer* fixture = start();
    QVERIFY(fixture);
    QVERIFY(fixture->setStatus(QStringLiteral("Playing")));
    const std::unique_ptr<MprisFollower> follower = follow();
    QVERIFY(snapshotTaken(*follower));
    const ExpectedChange change = follower->expectedChange(PlayerName, PlayerCommand::Pause);
    // The follower cannot tell beforehand that the player will ignore the command; from what it
    // knows, a pause is due.
    QCOMPARE(change.kind, ExpectedChange::Kind::State);
    QVERIFY(call(QStringLiteral("Pause")));
    // Removes the Pause just sent from the record, so that only what the follower asks by itself
    // is compared at the end.
    fixture->clearCalls();

    // The player was not told to act, so the wait can only end by its deadline, and false says
    // that the change did not come. 100 ms keep the test short.
    QVERIFY(!follower->awaitChange(PlayerName, change, QDeadlineTimer(100)));
    // What it shows now is not known, until it is looked at afresh.
    QVERIFY(!follower->player(PlayerName)->state);
    // Nobody takes a value here and the clock stands still, so this look neither waits for demand
    // nor for the recheck interval: the follower asks by itself once the expected change failed to
    // come.
    QTRY_COMPARE(follower->player(PlayerName)->state, std::optional<PlayState>(PlayState::Playing));
    QCOMPARE(fixture->calls(), QStringList{QStringLiteral("GetAll")});
}

// Runs with a QCoreApplication and without a display; its event loop is what delivers the D-Bus
// signals and replies while the tests wait.
QTEST_GUILESS_MAIN(TestMprisFollower)
#include "tst_mprisfollower.moc"
