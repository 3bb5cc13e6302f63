// The window at the desktop's scale and under its palette. The suite runs this
// on a screen of 1600 x 1200 pixels at scale 1 and, with QT_SCALE_FACTOR, at
// scales 1.5 and 2.
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "app/window/OptionsPage.h"
#include "link/page/ComSettingsPage.h"
#include "platform/ui/LedCheck.h"
#include "platform/ui/Placement.h"
#include "platform/ui/WindowLook.h"
#include "script/page/ScriptPage.h"
#include "sources/page/MonitorPage.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

double luminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    return dark;
}

bool bitmapWindowFontInstalled()
{
    return QFile::exists(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
}

}

class TestWindowLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowStaysOnItsScreen();
    void monitorPagesFirstLineAndButtonFit();
    void everyCaptionFitsItsControl();
    void placeholderIsDimmerThanTypedText();
    void labelsUseAFontThatRendersAtThisScale();
    void oneFontOnEveryControl();
    void paletteDecidesTheFieldAndCaptionColours_data();
    void paletteDecidesTheFieldAndCaptionColours();
};

void TestWindowLook::initTestCase()
{
    PtyPair::pointAllPortsNowhere();
    // The monitor page's first line as on a machine without sensor chips,
    // whatever this one has.
    static QTemporaryDir noChips;
    QVERIFY(noChips.isValid());
    qputenv("TEVRANO_SYSFS_ROOT", QFile::encodeName(noChips.path()));
    // 1600 x 1200 device pixels (1067 x 800 at scale 1.5).
    const QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(qRound(screen->geometry().height() * screen->devicePixelRatio()), 1200);
}

void TestWindowLook::windowStaysOnItsScreen()
{
    Engine engine;
    TForm1 form(engine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect available = form.screen()->availableGeometry();
    // Made for 96 dpi: 555, 294 where the window fits there (1600 x 1200 at
    // scale 1); else as near as it fits.
    const QSize outer(658, 473);
    if (available.contains(QRect(QPoint(555, 294), outer)))
        QCOMPARE(form.pos(), QPoint(555, 294));
    else
        QVERIFY2(form.pos() != QPoint(555, 294), qPrintable(QString::number(available.width())));
    QVERIFY2(available.contains(QRect(form.pos(), outer)),
             qPrintable(QStringLiteral("%1,%2 on %3 x %4")
                            .arg(form.pos().x())
                            .arg(form.pos().y())
                            .arg(available.width())
                            .arg(available.height())));
    QVERIFY(available.contains(form.frameGeometry()));
}

namespace {

// The caption of a button or check box on one line needs this width.
int oneLineWidth(QAbstractButton* button)
{
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle::ContentsType type = qobject_cast<QCheckBox*>(button) ? QStyle::CT_CheckBox : QStyle::CT_PushButton;
    const QSize contents(text, button->fontMetrics().height());
    if (type == QStyle::CT_CheckBox)
        return button->style()->sizeFromContents(type, &option, contents, button).width();
    return text + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
}

}

void TestWindowLook::monitorPagesFirstLineAndButtonFit()
{
    Engine engine;
    TForm1 form(engine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.PageControl1->setCurrentWidget(form.monitorPage);
    QLabel* first = form.monitorPage->Label1;
    QCOMPARE(first->text(), QStringLiteral("1. CPU and memory from /proc; no hardware monitoring chips found"));
    QVERIFY2(first->fontMetrics().horizontalAdvance(first->text()) <= first->contentsRect().width(),
             qPrintable(QString::number(first->fontMetrics().horizontalAdvance(first->text()))));
    // "check Status" on one line, as at 96 dpi.
    QPushButton* check = form.monitorPage->BtnCheckOHM;
    QVERIFY2(oneLineWidth(check) <= check->width(), qPrintable(QString::number(oneLineWidth(check))));
}

void TestWindowLook::everyCaptionFitsItsControl()
{
    // The pages' places are made for 96 dpi: at any scale a label's line and
    // a button's caption fit as they do there. Buttons that wrap their
    // caption fit it in their lines.
    Engine engine;
    TForm1 form(engine);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QStringList cut;
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap() || label->text().isEmpty() || label->objectName().isEmpty())
                continue;
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                cut << label->objectName();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty() || qobject_cast<TLedCheck*>(widget))
                continue;
            if (qobject_cast<WrappingButton*>(widget)) {
                const QRect needed = button->fontMetrics().boundingRect(QRect(0, 0, button->width() - 8, 1000),
                                                                        Qt::TextWordWrap, button->text());
                if (needed.height() > button->height() - 4 || needed.width() > button->width() - 4)
                    cut << button->objectName();
            } else if (oneLineWidth(button) > button->width()) {
                cut << button->objectName();
            }
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

namespace {

// The darkest pixel's lightness, and whether every pixel is opaque.
struct Ink {
    int darkest = 255;
    bool opaque = true;
};

Ink inkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ink.darkest = std::min(ink.darkest, pixel.lightness());
            ink.opaque = ink.opaque && pixel.alpha() == 255;
        }
    }
    return ink;
}

}

void TestWindowLook::placeholderIsDimmerThanTypedText()
{
    // With the bitmap font the half-transparent placeholder colour reached
    // the screen as black: the placeholder looked typed.
    Engine engine;
    TForm1 form(engine);
    form.optionsPage->setEnabled(true);
    form.PageControl1->setCurrentWidget(form.optionsPage);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLineEdit* field = form.optionsPage->Ed_Player;
    QVERIFY(field->text().isEmpty() && !field->placeholderText().isEmpty());
    const Ink placeholder = inkOf(field->grab().toImage());
    field->setText(field->placeholderText());
    const Ink typed = inkOf(field->grab().toImage());
    QVERIFY(placeholder.opaque);
    QVERIFY2(placeholder.darkest >= typed.darkest + 60,
             qPrintable(QStringLiteral("%1 against %2").arg(placeholder.darkest).arg(typed.darkest)));
}

void TestWindowLook::labelsUseAFontThatRendersAtThisScale()
{
    Engine engine;
    TForm1 form(engine);
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QFontInfo shown(form.monitorPage->Label3->font());
    if (qFuzzyCompare(scale, 1.0)) {
        if (!bitmapWindowFontInstalled())
            QSKIP("the window font (fonts-wine) is not installed");
        QCOMPARE(shown.family(), QStringLiteral("MS Sans Serif"));
        // One of the bitmap's own sizes, never one scaled from it.
        QVERIFY2(QList<int>({13, 16, 20}).contains(shown.pixelSize()), qPrintable(QString::number(shown.pixelSize())));
        // The width that the scalable faces of other scales are held to.
        QCOMPARE(QFontMetrics(form.font()).horizontalAdvance(windowFontWidthSample()), windowFontWidthSamplePixels());
    } else {
        QVERIFY(scale > 1.0);
        QVERIFY2(shown.family() != QStringLiteral("MS Sans Serif"), qPrintable(shown.family()));
        QVERIFY2(QFontDatabase::isSmoothlyScalable(shown.family()), qPrintable(shown.family()));
        // About as high and as wide as the window font's face draws, in logical
        // pixels: lines of at most 20 pixels, text a twentieth wider at most
        // and not much narrower.
        const QFontMetricsF metrics(form.font());
        QVERIFY2(metrics.height() >= 11 && metrics.height() <= 20, qPrintable(QString::number(metrics.height())));
        const qreal width = metrics.horizontalAdvance(windowFontWidthSample());
        const qreal bitmapWidth = windowFontWidthSamplePixels();
        QVERIFY2(width <= bitmapWidth * 1.05 && width >= bitmapWidth * 0.85, qPrintable(QString::number(width)));
    }
}

void TestWindowLook::oneFontOnEveryControl()
{
    Engine engine;
    TForm1 form(engine);
    const QString family = QFontInfo(form.font()).family();
    // The lists drew their rows with a style sheet, which dropped the window font.
    const QList<QWidget*> lists{form.scriptPage->ListBox1, form.monitorPage->LB1, form.comSettingsPage->LB2};
    for (QWidget* list : lists)
        QCOMPARE(QFontInfo(list->font()).family(), family);
    for (auto* list : {static_cast<QAbstractItemView*>(form.scriptPage->ListBox1),
                       static_cast<QAbstractItemView*>(form.comSettingsPage->LB2)}) {
        if (list->model()->rowCount() > 0)
            QCOMPARE(list->sizeHintForRow(0), 20);
    }
    // Every label, button and field; the lamps keep their own caption font.
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        if (widget->window() != &form || qobject_cast<TLedCheck*>(widget) ||
            !(qobject_cast<QLabel*>(widget) || qobject_cast<QLineEdit*>(widget) ||
              qobject_cast<QAbstractButton*>(widget)))
            continue;
        QVERIFY2(QFontInfo(widget->font()).family() == family, qPrintable(widget->objectName()));
    }
}

void TestWindowLook::paletteDecidesTheFieldAndCaptionColours_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestWindowLook::paletteDecidesTheFieldAndCaptionColours()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    if (dark)
        QApplication::setPalette(darkPalette());
    {
        Engine engine;
        TForm1 form(engine);
        QLineEdit* field = form.scriptPage->Ed_Line;
        TLedCheck* lamp = form.scriptPage->LED_Script;
        const QColor fieldBase = field->palette().color(QPalette::Base);
        const QColor fieldText = field->palette().color(QPalette::Text);
        const QColor caption = lampCaptionColour(lamp->palette());
        if (!dark) {
            // The program's own colours under a light palette.
            QCOMPARE(fieldBase, QColor(0xC0, 0xC0, 0xC0));
            QCOMPARE(caption, QColor(Qt::black));
        }
        QVERIFY2(contrast(fieldBase, fieldText) >= 4.5, qPrintable(fieldBase.name() + " " + fieldText.name()));
        QVERIFY2(contrast(caption, lamp->palette().color(QPalette::Window)) >= 4.5, qPrintable(caption.name()));
        const QColor monitorField = form.monitorPage->E_Value->palette().color(QPalette::Base);
        QCOMPARE(monitorField, fieldBase);
    }
    // A palette that changes while the window is up is followed too.
    Engine engine;
    TForm1 form(engine);
    QApplication::setPalette(dark ? before : darkPalette());
    QCoreApplication::processEvents();
    const QLineEdit* field = form.scriptPage->Ed_Line;
    QVERIFY(contrast(field->palette().color(QPalette::Base), field->palette().color(QPalette::Text)) >= 4.5);
    QCOMPARE(field->palette().color(QPalette::Base) == QColor(0xC0, 0xC0, 0xC0), dark);
    QApplication::setPalette(before);
}

int main(int argc, char* argv[])
{
    TevranoApplication application(argc, argv);
    TestWindowLook test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlook.moc"
