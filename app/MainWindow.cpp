#include "app/MainWindow.h"

#include "app/InfoPage.h"
#include "link/ComSettingsPage.h"
#include "link/SerialLink.h"
#include "platform/timer/PrecTimer.h"
#include "platform/ui/Guard.h"
#include "platform/ui/LedCheck.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QTabWidget>

namespace {

QFont windowFont()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return families.isEmpty() ? QString() : families.first();
    }();
    QFont font = family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(family);
    font.setPixelSize(16);
    return font;
}

QIcon makeWindowIcon()
{
    // 32 x 32 in the 16-colour palette: a board with a lit lamp.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(3, 6, 26, 20, QColor(0x00, 0x80, 0x80));
    painter.setPen(Qt::black);
    painter.drawRect(3, 6, 25, 19);
    painter.fillRect(7, 10, 8, 8, QColor(0x00, 0xFF, 0x00));
    painter.fillRect(18, 10, 6, 12, QColor(0xC0, 0xC0, 0xC0));
    painter.fillRect(7, 20, 8, 2, QColor(0xFF, 0x00, 0xFF));
    return QIcon(picture);
}

QWidget* emptyPage(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

TPrecTimer* makeTimer(QObject* parent, const char* name, int interval, bool periodic, bool enabled)
{
    auto* timer = new TPrecTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    timer->setPeriodic(periodic);
    timer->setEnabled(enabled);
    return timer;
}

}

QString appDirOf(const QString& executablePath)
{
    const qsizetype slash = executablePath.lastIndexOf(QLatin1Char('/'));
    QString folder = slash >= 0 ? executablePath.left(slash + 1) : QString();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString TForm1::captionText()
{
    return QStringLiteral("Tevrano  |  Version A.09");
}

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(captionText());
    setWindowIcon(makeWindowIcon());
    setFont(windowFont());
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    // 658 x 473 outside with the frame; the page control needs 641 x 433 inside.
    resize(642, 434);
    move(555, 294);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(8, 8, 633, 425);

    infoPage = new InfoPage;
    monitorPage = emptyPage("TabSheet2");
    winAmpPage = emptyPage("TabSheet3");
    comSettingsPage = new ComSettingsPage;
    scriptPage = emptyPage("TabSheet5");
    PageControl1->addTab(infoPage, QStringLiteral("Info"));
    PageControl1->addTab(monitorPage, QStringLiteral("OpenHardwareMonitor"));
    PageControl1->addTab(winAmpPage, QStringLiteral("WinAmp"));
    PageControl1->addTab(comSettingsPage, QStringLiteral("COM-Settings"));
    PageControl1->addTab(scriptPage, QStringLiteral("uC-Script"));

    LED_Comport2 = new TLedCheck(QStringLiteral("Comport"), LampLime, scriptPage);
    LED_Comport2->setObjectName(QStringLiteral("LED_Comport2"));
    LED_Comport2->setGeometry(280, 239, 73, 18);

    // Non-visual components, in their order of creation.
    Timer_OHM = makeTimer(this, "Timer_OHM", 500, true, true);
    link = new SerialLink(*comSettingsPage, *LED_Comport2, *(Timer_Tx = makeTimer(this, "Timer_Tx", 50, false, false)),
                          state_.RxLine, this);
    link->ComPort().setObjectName(QStringLiteral("ComPort"));
    Timer_Script = makeTimer(this, "Timer_Script", 100, true, true);

    connect(Timer_OHM, &TPrecTimer::OnTimer, this, guarded([this] { Timer_OHMTimer(); }));
    connect(Timer_Script, &TPrecTimer::OnTimer, this, guarded([this] { Timer_ScriptTimer(); }));

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    PageControl1->setCurrentIndex(0);

    state_.MonitorIdle = 1;
    state_.HardwareCount = 0;
    state_.SensorCount = 0;
    state_.DelayCounter = 0;
    state_.RepeatCounter = 0;
    state_.LoopStartLine = 0;
    state_.StepIdle = 1;
    state_.RxLine.clear();

    state_.AppDir = appDirOf(QCoreApplication::applicationFilePath());
}

void TForm1::Timer_OHMTimer()
{
}

void TForm1::Timer_ScriptTimer()
{
}
