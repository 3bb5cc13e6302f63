#include "sources/page/PlayerPage.h"
#include "sources/player/PlayerBridge.h"

#include "tests/fixtures/mpris/PrivateSessionBus.h"
#include "tests/fixtures/ui/MessageBoxCatcher.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

// The "WinAmp" page over the player bridge: its controls where the window
// has them, the player in use, the test buttons bringing their fields' text
// to the bridge and the answers and boxes coming back. What the bridge makes
// of a player is tst_playerbridge's.
class TestPlayerPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void namesThePlayerInUse();
    void buttonsBringTheirFieldsAndShowTheAnswers();
    void everyButtonTellsOfAnUnreachablePlayer();

private:
    TestMprisPlayer* startPlayer();

    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<PlayerBridge> bridge_;
    std::unique_ptr<PlayerPage> page_;
};

namespace {

const QString PlayerName = QStringLiteral("org.mpris.MediaPlayer2.fixture");

}

void TestPlayerPage::initTestCase()
{
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(bus_->isValid(), qPrintable(bus_->error()));
}

void TestPlayerPage::init()
{
    bridge_ = std::make_unique<PlayerBridge>(bus_->connection());
    page_ = std::make_unique<PlayerPage>(*bridge_);
}

void TestPlayerPage::cleanup()
{
    page_.reset();
    bridge_.reset();
    bus_->stopPlayers();
}

TestMprisPlayer* TestPlayerPage::startPlayer()
{
    TestMprisPlayer* player = bus_->startPlayer(PlayerName);
    if (!player) {
        qWarning("%s", qPrintable(bus_->error()));
        return nullptr;
    }
    player->clearCalls();
    return player;
}

void TestPlayerPage::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onTestPage");

    // Where the values come from on Linux: a player on the session bus, not a download.
    QTest::newRow("where from") << QStringLiteral("Lbl_Download") << QRect(8, 16, 601, 20)
                                << QStringLiteral("1. any media player that speaks MPRIS on the session bus") << false;
    QTest::newRow("in use") << QStringLiteral("Lbl_Run") << QRect(8, 40, 601, 20)
                            << QStringLiteral("2. none found: start a player (most Linux players speak MPRIS)")
                            << false;
    QTest::newRow("BtnReadWinAmp") << QStringLiteral("BtnReadWinAmp") << QRect(16, 32, 97, 25)
                                   << QStringLiteral("Read Title") << true;
    QTest::newRow("ED_WinAmp") << QStringLiteral("ED_WinAmp") << QRect(160, 32, 337, 28) << QStringLiteral("dummy")
                               << true;
    QTest::newRow("Data") << QStringLiteral("Lbl_Data") << QRect(160, 104, 35, 20) << QStringLiteral("Data") << true;
    QTest::newRow("ID") << QStringLiteral("Lbl_ID") << QRect(232, 104, 17, 20) << QStringLiteral("ID") << true;
    QTest::newRow("Value") << QStringLiteral("Lbl_Value") << QRect(304, 104, 41, 20) << QStringLiteral("Value") << true;
    QTest::newRow("BtnWMUser") << QStringLiteral("BtnWMUser") << QRect(16, 120, 97, 41)
                               << QStringLiteral("Read WM_User") << true;
    QTest::newRow("WM_Data") << QStringLiteral("WM_Data") << QRect(160, 128, 57, 28) << QStringLiteral("0") << true;
    QTest::newRow("WM_ID") << QStringLiteral("WM_ID") << QRect(232, 128, 57, 28) << QStringLiteral("0") << true;
    QTest::newRow("WM_Value") << QStringLiteral("WM_Value") << QRect(304, 128, 281, 28) << QStringLiteral("dummy")
                              << true;
    QTest::newRow("CMD") << QStringLiteral("Lbl_CMD") << QRect(160, 168, 36, 20) << QStringLiteral("CMD") << true;
    QTest::newRow("BtnWMCmd") << QStringLiteral("BtnWMCmd") << QRect(16, 184, 97, 41) << QStringLiteral("Set WM_Cmd")
                              << true;
    QTest::newRow("WM_CMD") << QStringLiteral("WM_CMD") << QRect(160, 192, 73, 28) << QStringLiteral("40045") << true;
}

void TestPlayerPage::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, onTestPage);

    QCOMPARE(page_->PageControl3->geometry(), QRect(8, 96, 609, 289));
    QCOMPARE(page_->PageControl3->count(), 1);
    QCOMPARE(page_->PageControl3->tabText(0), QStringLiteral("Test"));

    auto* widget = page_->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget(), onTestPage ? page_->TabSheetTest : static_cast<QWidget*>(page_.get()));
    QCOMPARE(widget->geometry(), geometry);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), text);
    } else {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        QVERIFY(edit);
        QCOMPARE(edit->text(), text);
        QVERIFY(!edit->isReadOnly());
        QVERIFY(!edit->accessibleName().isEmpty());
    }
}

void TestPlayerPage::namesThePlayerInUse()
{
    TestMprisPlayer* player = startPlayer();
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Playing")));
    QTRY_COMPARE(page_->Lbl_Run->text(), QStringLiteral("2. in use: Tevrano Test Player (%1)").arg(PlayerName));
    bus_->stopPlayers();
    QTRY_COMPARE(page_->Lbl_Run->text(),
                 QStringLiteral("2. none found: start a player (most Linux players speak MPRIS)"));
}

void TestPlayerPage::buttonsBringTheirFieldsAndShowTheAnswers()
{
    TestMprisPlayer* player = startPlayer();
    QVERIFY(player);
    QVERIFY(player->setStatus(QStringLiteral("Paused")));
    QVERIFY(player->setMetadata({{QStringLiteral("xesam:title"), QStringLiteral("Song")},
                                 {QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Band")}},
                                 {QStringLiteral("mpris:length"), qlonglong(3725000000LL)}}));
    player->clearCalls();
    MessageBoxCatcher boxes;

    page_->BtnReadWinAmp->click();
    QCOMPARE(page_->ED_WinAmp->text(), QStringLiteral("Band - Song"));
    QCOMPARE(page_->ED_WinAmp->text(), bridge_->titleText());

    // The fields as typed: the length (data 1, id 105) in seconds.
    page_->WM_Data->setText(QStringLiteral("$1"));
    page_->WM_ID->setText(QStringLiteral("0x69"));
    page_->BtnWMUser->click();
    QCOMPARE(page_->WM_Value->text(), QStringLiteral("3725"));
    // The play state (id 104): paused.
    page_->WM_Data->setText(QStringLiteral("0"));
    page_->WM_ID->setText(QStringLiteral("104"));
    page_->BtnWMUser->click();
    QCOMPARE(page_->WM_Value->text(), QStringLiteral("3"));

    player->clearCalls();
    page_->WM_CMD->setText(QStringLiteral("40048"));
    page_->BtnWMCmd->click();
    QCOMPARE(player->calls(), QStringList{QStringLiteral("Next")});
    QCOMPARE(boxes.count(), 0);
}

void TestPlayerPage::everyButtonTellsOfAnUnreachablePlayer()
{
    MessageBoxCatcher boxes;
    page_->BtnReadWinAmp->click();
    page_->WM_ID->setText(QStringLiteral("104"));
    page_->BtnWMUser->click();
    page_->BtnWMCmd->click();
    QCOMPARE(boxes.texts(), QStringList(3, PlayerBridge::unreachableText()));
    QCOMPARE(boxes.messages(), 3);
    QCOMPARE(page_->ED_WinAmp->text(), QStringLiteral("?"));
    QCOMPARE(page_->WM_Value->text(), QStringLiteral("?"));
}

QTEST_MAIN(TestPlayerPage)
#include "tst_playerpage.moc"
