// Where a window goes so that it is wholly on its screen.
#include "platform/ui/Placement.h"

#include <QTest>

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void keptOnScreen_data();
    void keptOnScreen();
};

void TestPlacement::keptOnScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    // The window's own place and outer size: 555, 294 and 658 x 473.
    QTest::newRow("fits where it is") << QRect(0, 0, 1600, 1200) << QPoint(555, 294);
    // 1600 / 1.5 is about 1066.67, taken as 1067. The right edge would be at 555 + 658 = 1213, so
    // x moves back to 1067 - 658 = 409; the bottom, 294 + 473 = 767, fits within 800.
    QTest::newRow("1600 x 1200 at scale 1.5") << QRect(0, 0, 1067, 800) << QPoint(409, 294);
    QTest::newRow("1600 x 1200 at scale 2") << QRect(0, 0, 800, 600) << QPoint(142, 127);
    QTest::newRow("a panel at the top") << QRect(0, 400, 1280, 624) << QPoint(555, 400);
    QTest::newRow("the second screen, to the right") << QRect(1920, 0, 1280, 1024) << QPoint(1920, 294);
    // Neither side fits, so the area's top left corner wins and the window hangs over on the right
    // and below.
    QTest::newRow("smaller than the window") << QRect(0, 30, 640, 450) << QPoint(0, 30);
}

void TestPlacement::keptOnScreen()
{
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    const QSize frame(658, 473);
    // The leading :: is needed, as the test slot of the same name hides the free function here.
    const QPoint place = ::keptOnScreen(QPoint(555, 294), frame, available);
    QCOMPARE(place, expected);
    if (available.width() >= frame.width() && available.height() >= frame.height())
        QVERIFY(available.contains(QRect(place, frame)));
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
