#include "sources/player/PlayerBridge.h"

#include "base/Guard.h"
#include "platform/charset/BoardCharset.h"
#include "platform/regional/RegionalSettings.h"
#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/notices/NoticeRecorder.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.fixture");
const QString Unreachable = QStringLiteral("Error : cant reach WinAmp");

// How the test player is set up for one row: its status, position (µs) and
// metadata; an empty status means no player at all.
struct Setup {
    QString status = QStringLiteral("Stopped");
    qlonglong positionUs = 0;
    QVariantMap metadata;
};

Setup playing(const QString& status)
{
    Setup setup;
    setup.status = status;
    return setup;
}

Setup at(qlonglong positionUs)
{
    Setup setup;
    setup.positionUs = positionUs;
    return setup;
}

Setup lasting(qlonglong lengthUs)
{
    Setup setup;
    setup.metadata[QStringLiteral("mpris:length")] = lengthUs;
    setup.metadata[QStringLiteral("xesam:title")] = QStringLiteral("Song");
    return setup;
}

Setup titled(const QString& title, const QStringList& artists = {})
{
    Setup setup;
    setup.metadata[QStringLiteral("xesam:title")] = title;
    if (!artists.isEmpty())
        setup.metadata[QStringLiteral("xesam:artist")] = artists;
    return setup;
}

Setup absent()
{
    Setup setup;
    setup.status.clear();
    return setup;
}

void useSeparator(const QString& separator)
{
    RegionalSettings settings;
    settings.decimalSeparator = separator;
    RegionalSettingsProvider::setOverride(settings);
}

}

Q_DECLARE_METATYPE(Setup)

class TestPlayerBridge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void values_data();
    void values();
    void titleInTheDisplaysSet_data();
    void titleInTheDisplaysSet();
    void otherKindsAskNothing();
    void controls_data();
    void controls();
    void absentPlayer();
    void hungPlayer();

    void namesThePlayerInUse();
    void readTitle_data();
    void readTitle();
    void readWMUser_data();
    void readWMUser();
    void setWMCmd_data();
    void setWMCmd();

private:
    // The player of the row, or null when the row has none.
    TestMprisPlayer* prepare(const Setup& setup);

    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<PlayerBridge> bridge_;
};

void TestPlayerBridge::initTestCase()
{
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus_->isValid(), qPrintable(bus_->error()));
}

void TestPlayerBridge::init()
{
    bridge_ = std::make_unique<PlayerBridge>(bus_->connection());
    useSeparator(QStringLiteral("."));
}

void TestPlayerBridge::cleanup()
{
    bridge_.reset();
    bus_->stopPlayers();
    RegionalSettingsProvider::clearOverride();
}

TestMprisPlayer* TestPlayerBridge::prepare(const Setup& setup)
{
    if (setup.status.isEmpty())
        return nullptr;
    TestMprisPlayer* player = bus_->startPlayer(PlayerName);
    if (!player) {
        qWarning("%s", qPrintable(bus_->error()));
        return nullptr;
    }
    player->setStatus(setup.status);
    player->setPositionUs(setup.positionUs);
    player->setMetadata(setup.metadata);
    player->clearCalls();
    return player;
}

void TestPlayerBridge::values_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("value");

    const QString point = QStringLiteral(".");
    const QString comma = QStringLiteral(",");
    QTest::newRow("status Playing") << playing(QStringLiteral("Playing")) << point << 1 << QByteArray("PLAY");
    QTest::newRow("status Paused") << playing(QStringLiteral("Paused")) << point << 1 << QByteArray("PAUSE");
    QTest::newRow("status Stopped") << playing(QStringLiteral("Stopped")) << point << 1 << QByteArray("STOP");
    QTest::newRow("status unknown") << playing(QStringLiteral("Buffering")) << point << 1 << QByteArray("STOP");

    QTest::newRow("position 2 min 5 s") << at(125000000) << point << 2 << QByteArray("2.05");
    QTest::newRow("position 2 min 5 s, comma") << at(125000000) << comma << 2 << QByteArray("2,05");
    QTest::newRow("position 999 ms") << at(999000) << point << 2 << QByteArray("0.00");
    QTest::newRow("position -1 ms") << at(-1000) << point << 2 << QByteArray("0.00");
    QTest::newRow("position -1 ms, comma") << at(-1000) << comma << 2 << QByteArray("0,00");

    QTest::newRow("length 3725 s") << lasting(3725000000LL) << point << 3 << QByteArray("62.05");
    QTest::newRow("length 3725 s, comma") << lasting(3725000000LL) << comma << 3 << QByteArray("62,05");
    QTest::newRow("length 7384 s") << lasting(7384000000LL) << point << 3 << QByteArray("123.00");
    QTest::newRow("length 59 s") << lasting(59000000LL) << point << 3 << QByteArray("0.59");
    QTest::newRow("no length") << titled(QStringLiteral("Song")) << point << 3 << QByteArray("0.00");

    const QString long600 = QStringLiteral("abcdefghij").repeated(60);
    QTest::newRow("title") << titled(QStringLiteral("Song"), {QStringLiteral("Band")}) << point << 0
                           << QByteArray("Band - Song");
    QTest::newRow("title of 600 characters") << titled(long600) << point << 0 << long600.left(500).toLatin1();
    QTest::newRow("no title") << Setup() << point << 0 << QByteArray("?");

    QTest::newRow("kind 4") << playing(QStringLiteral("Playing")) << point << 4 << QByteArray("?");
    QTest::newRow("kind -1") << playing(QStringLiteral("Playing")) << point << -1 << QByteArray("?");
}

void TestPlayerBridge::values()
{
    QFETCH(Setup, setup);
    QFETCH(QString, separator);
    QFETCH(int, kind);
    QFETCH(QByteArray, value);

    QVERIFY(prepare(setup));
    useSeparator(separator);
    QCOMPARE(bridge_->GetPlayerValue(PlayerValueKind(kind)), value);
}

void TestPlayerBridge::titleInTheDisplaysSet_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("value");
    const QString motley = QString::fromUtf8("M\u00f6tley \u2013 \u00dcn\u00efc\u00f8d\u00e9 \u266b");
    QTest::newRow("windows-1252") << "windows-1252" << motley
                                  << QByteArray("M\xF6tley \x96 \xDCn\xEF"
                                                "c\xF8"
                                                "d\xE9 ?");
    QTest::newRow("latin-1, the dash folded") << "latin-1" << motley
                                              << QByteArray("M\xF6tley - \xDCn\xEF"
                                                            "c\xF8"
                                                            "d\xE9 ?");
    QTest::newRow("hd44780, umlauts at their ROM codes")
        << "hd44780-a00" << QString::fromUtf8("Die \u00c4rzte \u2013 M\u00e4nner")
        << QByteArray("Die \xE1rzte - M\xE1nner");
    QTest::newRow("utf-8 passed through") << "utf-8" << motley << motley.toUtf8();
    // 500 characters in a set of one byte each; in UTF-8, 500 bytes cut between characters.
    QTest::newRow("600 accented letters, windows-1252")
        << "windows-1252" << QString(600, QChar(0xE9)) << QByteArray(500, '\xE9');
    QTest::newRow("600 notes, windows-1252") << "windows-1252" << QString(600, QChar(0x266B)) << QByteArray(500, '?');
    QTest::newRow("600 notes, utf-8") << "utf-8" << QString(600, QChar(0x266B)) << QString(166, QChar(0x266B)).toUtf8();
}

void TestPlayerBridge::titleInTheDisplaysSet()
{
    QFETCH(QString, charset);
    QFETCH(QString, title);
    QFETCH(QByteArray, value);
    const std::optional<DisplayCharset> set = DisplayCharset::fromName(charset);
    QVERIFY(set);
    const ScopedBoardCharset inUse(*set);
    QVERIFY(prepare(titled(title)));
    QCOMPARE(bridge_->GetPlayerValue(PlayerValueKind(0)), value);
}

void TestPlayerBridge::otherKindsAskNothing()
{
    TestMprisPlayer* player = prepare(playing(QStringLiteral("Playing")));
    QVERIFY(player);
    QCOMPARE(bridge_->GetPlayerValue(PlayerValueKind(4)), QByteArray("?"));
    bridge_->ControlPlayer(PlayerControlKind(6), 0);
    bridge_->ControlPlayer(PlayerControlKind(-1), 0);
    QCOMPARE(player->calls(), QStringList());
}

void TestPlayerBridge::controls_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("call");

    QTest::newRow("volume 128") << 0 << 128 << QStringLiteral("Set Volume");
    QTest::newRow("volume 300 unchanged") << 0 << 300 << QStringLiteral("Set Volume");
    QTest::newRow("play") << 1 << 0 << QStringLiteral("Play");
    QTest::newRow("stop") << 2 << 0 << QStringLiteral("Stop");
    QTest::newRow("pause") << 3 << 0 << QStringLiteral("Pause");
    QTest::newRow("next") << 4 << 0 << QStringLiteral("Next");
    QTest::newRow("previous") << 5 << 0 << QStringLiteral("Previous");
    QTest::newRow("kind 6 sends nothing") << 6 << 0 << QString();
    QTest::newRow("play ignores its value") << 1 << 77 << QStringLiteral("Play");
}

void TestPlayerBridge::controls()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QString, call);

    TestMprisPlayer* player = prepare(Setup());
    QVERIFY(player);
    QVERIFY(player->set(QStringLiteral("Volume"), 0.5));
    bridge_->ControlPlayer(PlayerControlKind(kind), value);

    const QStringList calls = player->callsBesideSnapshots();
    if (call.isEmpty()) {
        QCOMPARE(calls, QStringList());
    } else {
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls.first().startsWith(call), qPrintable(calls.first()));
    }
    const double volume = player->property(QStringLiteral("Volume")).toDouble();
    QCOMPARE(volume, kind == 0 ? value / 255.0 : 0.5);
}

void TestPlayerBridge::absentPlayer()
{
    // A service on the bus that is no media player must not be taken for one.
    TestMprisPlayer* other = bus_->startPlayer(QStringLiteral("org.example.Jukebox"));
    QVERIFY(other);
    other->setStatus(QStringLiteral("Playing"));

    for (int kind = 0; kind <= 4; ++kind)
        QCOMPARE(bridge_->GetPlayerValue(PlayerValueKind(kind)), QByteArray("?"));
    for (int kind = 0; kind <= 6; ++kind)
        bridge_->ControlPlayer(PlayerControlKind(kind), 100);
    QCOMPARE(other->calls(), QStringList());
}

void TestPlayerBridge::hungPlayer()
{
    TestMprisPlayer* player = prepare(playing(QStringLiteral("Playing")));
    QVERIFY(player);
    QVERIFY(player->freeze());

    for (int kind = 0; kind <= 3; ++kind)
        QCOMPARE(bridge_->GetPlayerValue(PlayerValueKind(kind)), QByteArray("?"));
    // Returns (after the bounded wait) rather than holding the window.
    bridge_->ControlPlayer(PlayerControlKind(1), 0);
    bridge_->ControlPlayer(PlayerControlKind(0), 10);

    NoticeRecorder notices;
    runGuarded([&] { bridge_->BtnReadWinAmpClick(); });
    runGuarded([&] { bridge_->BtnWMUserClick(QStringLiteral("0"), QStringLiteral("104")); });
    runGuarded([&] { bridge_->BtnWMCmdClick(QStringLiteral("40045")); });
    QCOMPARE(notices.texts(), QStringList(3, Unreachable));
    QCOMPARE(notices.messages(), 3);
    QCOMPARE(bridge_->titleText(), QStringLiteral("?"));
    QCOMPARE(bridge_->answerText(), QStringLiteral("?"));
}

void TestPlayerBridge::namesThePlayerInUse()
{
    QCOMPARE(bridge_->playerInUseText(), QString());
    QSignalSpy changes(bridge_.get(), &PlayerBridge::playerInUseChanged);
    TestMprisPlayer* player = prepare(playing(QStringLiteral("Playing")));
    QVERIFY(player);
    const QString named = QStringLiteral("Tevrano Test Player (%1)").arg(PlayerName);
    QTRY_COMPARE(bridge_->playerInUseText(), named);
    QTRY_VERIFY(!changes.isEmpty());
    QCOMPARE(changes.last().at(0).toString(), named);
    bus_->stopPlayers();
    QTRY_COMPARE(bridge_->playerInUseText(), QString());
    QTRY_COMPARE(changes.last().at(0).toString(), QString());
}

void TestPlayerBridge::readTitle_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("no player") << absent() << QStringLiteral("?") << QStringList{Unreachable};
    QTest::newRow("no title") << Setup() << QStringLiteral("?") << QStringList{Unreachable};
    QTest::newRow("title") << titled(QStringLiteral("Song"), {QStringLiteral("Band")}) << QStringLiteral("Band - Song")
                           << QStringList();
    QTest::newRow("title beyond ASCII") << titled(QString::fromUtf8("Jürgen – Ça va"))
                                        << QString::fromUtf8("Jürgen – Ça va") << QStringList();
}

void TestPlayerBridge::readTitle()
{
    QFETCH(Setup, setup);
    QFETCH(QString, shown);
    QFETCH(QStringList, boxes);

    if (!setup.status.isEmpty())
        QVERIFY(prepare(setup));
    NoticeRecorder notices;
    runGuarded([&] { bridge_->BtnReadWinAmpClick(); });
    QCOMPARE(bridge_->titleText(), shown);
    QCOMPARE(notices.texts(), boxes);
}

void TestPlayerBridge::readWMUser_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("boxes");

    const QStringList none;
    QTest::newRow("no player") << absent() << QStringLiteral("0") << QStringLiteral("104") << QStringLiteral("?")
                               << QStringList{Unreachable};
    QTest::newRow("play state playing") << playing(QStringLiteral("Playing")) << QStringLiteral("0")
                                        << QStringLiteral("104") << QStringLiteral("1") << none;
    QTest::newRow("play state paused") << playing(QStringLiteral("Paused")) << QStringLiteral("0")
                                       << QStringLiteral("104") << QStringLiteral("3") << none;
    QTest::newRow("play state stopped") << playing(QStringLiteral("Stopped")) << QStringLiteral("0")
                                        << QStringLiteral("104") << QStringLiteral("0") << none;
    QTest::newRow("position in ms") << at(125000000) << QStringLiteral("0") << QStringLiteral("105")
                                    << QStringLiteral("125000") << none;
    QTest::newRow("negative answer") << at(-5000) << QStringLiteral("0") << QStringLiteral("105")
                                     << QStringLiteral("-5") << none;
    QTest::newRow("length in s") << lasting(3725000000LL) << QStringLiteral("1") << QStringLiteral("105")
                                 << QStringLiteral("3725") << none;
    QTest::newRow("hexadecimal fields") << lasting(3725000000LL) << QStringLiteral("$1") << QStringLiteral("0x69")
                                        << QStringLiteral("3725") << none;
    QTest::newRow("letters in WM_ID send 0") << playing(QStringLiteral("Playing")) << QStringLiteral("0")
                                             << QStringLiteral("abc") << QStringLiteral("0") << none;
    QTest::newRow("letters in WM_Data send 0")
        << at(125000000) << QStringLiteral("one") << QStringLiteral("105") << QStringLiteral("125000") << none;
    QTest::newRow("playlist position") << playing(QStringLiteral("Playing")) << QStringLiteral("0")
                                       << QStringLiteral("125") << QStringLiteral("0") << none;
}

void TestPlayerBridge::readWMUser()
{
    QFETCH(Setup, setup);
    QFETCH(QString, data);
    QFETCH(QString, id);
    QFETCH(QString, shown);
    QFETCH(QStringList, boxes);

    if (!setup.status.isEmpty())
        QVERIFY(prepare(setup));
    NoticeRecorder notices;
    runGuarded([&] { bridge_->BtnWMUserClick(data, id); });
    QCOMPARE(bridge_->answerText(), shown);
    QCOMPARE(notices.texts(), boxes);
}

void TestPlayerBridge::setWMCmd_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("boxes");

    const QStringList none;
    QTest::newRow("no player") << absent() << QStringLiteral("40045") << none << QStringList{Unreachable};
    QTest::newRow("no player, identifier without meaning")
        << absent() << QStringLiteral("1") << none << QStringList{Unreachable};
    QTest::newRow("initial 40045 plays") << Setup() << QStringLiteral("40045") << QStringList{QStringLiteral("Play")}
                                         << none;
    QTest::newRow("40044 previous") << Setup() << QStringLiteral("40044") << QStringList{QStringLiteral("Previous")}
                                    << none;
    QTest::newRow("40048 next, leading blanks")
        << Setup() << QStringLiteral("  40048") << QStringList{QStringLiteral("Next")} << none;
    QTest::newRow("hexadecimal stop") << Setup() << QStringLiteral("$9C6F") << QStringList{QStringLiteral("Stop")}
                                      << none;
    QTest::newRow("empty field sends nothing") << Setup() << QString() << none << none;
    QTest::newRow("trailing text sends nothing") << Setup() << QStringLiteral("40046x") << none << none;
}

void TestPlayerBridge::setWMCmd()
{
    QFETCH(Setup, setup);
    QFETCH(QString, command);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, boxes);

    TestMprisPlayer* player = prepare(setup);
    if (!setup.status.isEmpty())
        QVERIFY(player);
    NoticeRecorder notices;
    runGuarded([&] { bridge_->BtnWMCmdClick(command); });
    QCOMPARE(notices.texts(), boxes);
    if (player)
        QCOMPARE(player->callsBesideSnapshots(), calls);
}

QTEST_GUILESS_MAIN(TestPlayerBridge)
#include "tst_playerbridge.moc"
