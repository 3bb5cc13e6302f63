// The window at the desktop's scale and under its palette. The suite runs this
// at scale 1 and, with QT_SCALE_FACTOR=2, at scale 2.
#include "app/window/Application.h"
#include "app/window/MainWindow.h"
#include "link/page/ComSettingsPage.h"
#include "platform/ui/LedCheck.h"
#include "platform/ui/WindowLook.h"
#include "script/page/ScriptPage.h"
#include "sources/page/MonitorPage.h"
#include "tests/fixtures/link/PtyPair.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QScreen>
#include <QTableView>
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
    void initTestCase() { PtyPair::pointAllPortsNowhere(); }
    void labelsUseAFontThatRendersAtThisScale();
    void oneFontOnEveryControl();
    void paletteDecidesTheFieldAndCaptionColours_data();
    void paletteDecidesTheFieldAndCaptionColours();
};

void TestWindowLook::labelsUseAFontThatRendersAtThisScale()
{
    TForm1 form;
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QFontInfo shown(form.monitorPage->Label3->font());
    if (qFuzzyCompare(scale, 1.0)) {
        if (!bitmapWindowFontInstalled())
            QSKIP("the window font (fonts-wine) is not installed");
        QCOMPARE(shown.family(), QStringLiteral("MS Sans Serif"));
        // One of the bitmap's own sizes, never one scaled from it.
        QVERIFY2(QList<int>({13, 16, 20}).contains(shown.pixelSize()), qPrintable(QString::number(shown.pixelSize())));
    } else {
        QCOMPARE(scale, 2.0);
        QVERIFY2(shown.family() != QStringLiteral("MS Sans Serif"), qPrintable(shown.family()));
        QVERIFY2(QFontDatabase::isSmoothlyScalable(shown.family()), qPrintable(shown.family()));
        // About as high as the window font's 16 pixels, in logical pixels.
        const int height = QFontMetrics(form.font()).height();
        QVERIFY2(height >= 15 && height <= 20, qPrintable(QString::number(height)));
    }
}

void TestWindowLook::oneFontOnEveryControl()
{
    TForm1 form;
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
        TForm1 form;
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
    TForm1 form;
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
