#include "app/window/MainWindow.h"

#include "app/core/Session.h"
#include "app/window/InfoPage.h"
#include "app/window/OptionsPage.h"
#include "base/Guard.h"
#include "dist/AppIcon.h"
#include "link/NetworkAddress.h"
#include "link/SerialLink.h"
#include "link/page/ComSettingsPage.h"
#include "platform/ui/LedCheck.h"
#include "platform/ui/Placement.h"
#include "platform/ui/TickGuard.h"
#include "platform/ui/WindowLook.h"
#include "script/page/ScriptPage.h"
#include "sources/page/MonitorPage.h"
#include "sources/page/PlayerPage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

namespace {

// The window's outer size, its frame included.
constexpr QSize OuterSize(658, 473);

QIcon makeWindowIcon()
{
    // The installed icon theme's picture, else the same one built in (dist/).
    return dist::appIcon();
}

}

QString TForm1::captionText()
{
    return QStringLiteral("Tevrano  |  Version A.09");
}

TForm1::TForm1(Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(captionText());
    setWindowIcon(makeWindowIcon());
    // The desktop's scale decides whether the window font renders at its own size.
    setFont(windowFont(QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0));
    // The button face of whatever palette is in force, a dark one included.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    useOpaquePlaceholders(this);
    // 658 x 473 outside with the frame; the page control needs 641 x 433 inside.
    resize(642, 434);
    // At 555, 294 on the screen that point is on; where the window would
    // reach past that screen's edge (a small screen, a scale of 1.5 or 2),
    // moved back onto it.
    const QPoint place(555, 294);
    const QScreen* screen = QGuiApplication::screenAt(place);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(screen ? keptOnScreen(place, OuterSize, screen->availableGeometry()) : place);

    link = &engine_.link();
    script = &engine_.script();
    monitor = &engine_.monitor();
    player = &engine_.player();
    Timer_OHM = &engine_.Timer_OHM();
    Timer_Tx = &engine_.Timer_Tx();
    Timer_Script = &engine_.Timer_Script();

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 8, 633, 425);

    infoPage = new InfoPage;
    monitorPage = new MonitorPage(*monitor);
    winAmpPage = new PlayerPage(*player);
    comSettingsPage = new ComSettingsPage(*link);
    scriptPage = new ScriptPage(*script);
    optionsPage = new OptionsPage;
    optionsPage->showNamedCommands(engine_.namedCommands());
    optionsPage->setEnabled(false);
    PageControl1->addTab(infoPage, QStringLiteral("Info"));
    PageControl1->addTab(monitorPage, QStringLiteral("OpenHardwareMonitor"));
    PageControl1->addTab(winAmpPage, QStringLiteral("WinAmp"));
    PageControl1->addTab(comSettingsPage, QStringLiteral("COM-Settings"));
    PageControl1->addTab(scriptPage, QStringLiteral("uC-Script"));
    PageControl1->addTab(optionsPage, QStringLiteral("Options"));
    const auto showPortKind = [this](const QString& name) {
        optionsPage->showNetworkPort(NetworkAddress::isNetworkName(name));
    };
    showPortKind(engine_.link().chosenPort());
    connect(&engine_.link(), &SerialLink::chosenPortChanged, optionsPage, showPortKind);

    // The script page's status lamps show the link and the hardware monitor.
    LED_Comport2 = scriptPage->LED_Comport2;
    Led_OHM2 = scriptPage->Led_OHM2;
    const auto showPortLamp = [this] {
        LED_Comport2->setLook(link->opening()              ? TLedCheck::Look::Opening
                                  : link->portCountsOpen() ? TLedCheck::Look::Lit
                                                           : TLedCheck::Look::Dark);
        const QString why = link->released() ? QStringLiteral("released for an upload") : QString();
        LED_Comport2->setToolTip(why);
        LED_Comport2->setAccessibleDescription(why);
    };
    showPortLamp();
    Led_OHM2->setChecked(monitor->online());
    connect(link, &SerialLink::portCountsOpenChanged, this, showPortLamp);
    connect(link, &SerialLink::openingChanged, this, showPortLamp);
    connect(link, &SerialLink::releasedChanged, this, showPortLamp);
    connect(monitor, &MonitorReader::onlineChanged, Led_OHM2, &TLedCheck::setChecked);
    // The board sees the script's ticks: the window's work does not make one late.
    new TickGuard(this, engine_.Timer_Script());
    // Said on the Info page, not in a box: the script goes on meanwhile.
    connect(&engine_, &Engine::pingUnavailable, infoPage, &InfoPage::showStatus);

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::setSession(Session& session)
{
    // The dialogs open where the user's script lives.
    const auto startAtScript = [this](const Settings& settings) {
        if (!settings.scriptFile.isEmpty())
            scriptPage->setStartFolder(QFileInfo(settings.scriptFile).absolutePath());
    };
    startAtScript(session.settings());
    connect(&session, &Session::settingsChanged, scriptPage, startAtScript);
    optionsPage->showSettings(session.settings());
    optionsPage->setEnabled(true);
    connect(&session, &Session::settingsChanged, optionsPage, &OptionsPage::showSettings);
    connect(optionsPage, &OptionsPage::settingsEdited, &session,
            [&session](const Settings& settings) { runGuarded([&] { session.change(settings); }); });
}

void TForm1::FormCreate()
{
    engine_.FormCreate();
    PageControl1->setCurrentIndex(0);
    monitorPage->PageControl2->setCurrentIndex(0);
}
