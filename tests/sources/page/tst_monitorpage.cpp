// The "OpenHardwareMonitor" page over the hardware-monitor reader: the grids,
// the chooser, the test fields, the lamps, the debug list and the cyclic-read
// box show what the reader holds, and the user's presses and choices reach
// it. What the reader does is tst_monitorreader's.
#include "platform/regional/RegionalSettings.h"
#include "platform/ui/LedCheck.h"
#include "sources/monitor/MonitorReader.h"
#include "sources/page/MonitorPage.h"
#include "tests/fixtures/sensors/FakeMonitor.h"
#include "tests/fixtures/sensors/SensorTree.h"
#include "tests/fixtures/ui/MessageBoxCatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

using Table = MonitorReader::Table;

// The reader with the shared state it works on, as the engine holds them,
// and the page that shows it: the test acts as the user does, on the page.
struct Harness {
    std::uint8_t monitorIdle = 1;
    std::int32_t hardwareCount = 0;
    std::int32_t sensorCount = 0;
    std::int32_t delayCounter = 0, repeatCounter = 0, loopStartLine = 0;
    MonitorReader reader{monitorIdle, hardwareCount, sensorCount,
                         [this] { delayCounter = repeatCounter = loopStartLine = 0; }};
    MonitorPage page{reader};

    Harness() { reader.writeHeaderRows(); }

    QStringList chooser() const
    {
        QStringList items;
        for (int i = 0; i < page.CB1->count(); ++i)
            items << page.CB1->itemText(i);
        return items;
    }

    QStringList testFields() const
    {
        return {page.E_Sensor->text(), page.E_Type->text(), page.E_Hardware->text(), page.E_Type2->text(),
                page.E_Value->text()};
    }

    QStringList debugLines() const
    {
        QStringList lines;
        for (int i = 0; i < page.LB1->count(); ++i)
            lines << page.LB1->item(i)->text();
        return lines;
    }

    // True when the grid shows the reader's table cell for cell.
    bool gridShowsTable(const QTableWidget& grid, Table table) const
    {
        const MonitorTable& cells = reader.table(table);
        if (gridRowCount(grid) != cells.rowCount())
            return false;
        for (int r = 0; r < cells.rowCount(); ++r) {
            for (int c = 0; c < MonitorTable::Columns; ++c) {
                if (gridCell(grid, r, c) != cells.cell(r, c))
                    return false;
            }
        }
        return true;
    }

    // The user picks item k from the chooser's list.
    void choose(int k)
    {
        page.CB1->setCurrentIndex(k);
        emit page.CB1->activated(k);
    }
};

const QStringList AllDummy(5, QStringLiteral("dummy"));

// n sensors on two hardware of the fake.
std::shared_ptr<FakeMonitor> fakeWith(int hardware, int sensors)
{
    auto monitor = std::make_shared<FakeMonitor>();
    for (int h = 0; h < hardware; ++h)
        monitor->hardware << FakeMonitor::makeHardware(QStringLiteral("/hw/%1").arg(h), QStringLiteral("HW %1").arg(h),
                                                       QStringLiteral("SuperIO"));
    for (int s = 0; s < sensors; ++s)
        monitor->sensors << FakeMonitor::makeSensor(QStringLiteral("/hw/%1").arg(s % 2),
                                                    QStringLiteral("S%1").arg(s + 1), QStringLiteral("Temperature"),
                                                    10.0 + s, s);
    monitor->install();
    return monitor;
}

}

class TestMonitorPage : public QObject {
    Q_OBJECT
private slots:
    void init() { RegionalSettingsProvider::setOverride(RegionalSettings()); }
    void cleanup()
    {
        FakeMonitor::uninstall();
        RegionalSettingsProvider::clearOverride();
    }

    void pageAtStart();
    void pageNamesWhereTheValuesComeFrom();
    void statusCheckShowsTheTablesTheChooserAndTheLamps();
    void failedStatusCheckShowsItsBox();
    void gridsShowTheRowsThatALoadKept();
    void chooserRunsItsHandlerOnlyForTheUser();
    void typedTextInTheChooserChoosesNothing();
    void cyclicReadBoxAndDataLamp();
    void debugListShowsTheDump();
};

void TestMonitorPage::pageAtStart()
{
    Harness h;
    QCOMPARE(gridRowCount(*h.page.SG1), 3);
    QCOMPARE(gridRowCount(*h.page.SG2), 3);
    QVERIFY(h.gridShowsTable(*h.page.SG1, Table::Hardware));
    QVERIFY(h.gridShowsTable(*h.page.SG2, Table::Sensor));
    QCOMPARE(gridCell(*h.page.SG1, 0, 1), QStringLiteral("Identifier"));
    QCOMPARE(h.chooser(), QStringList{"0"});
    QCOMPARE(h.page.chosenSensor(), 0);
    QCOMPARE(h.testFields(), AllDummy);
    QCOMPARE(h.page.E_Identifier->text(), QStringLiteral("dummy"));
    QVERIFY(!h.page.Test_Read->isChecked());
    QVERIFY(!h.page.Led_OHM->Checked());
    // Where the values come from, not a download of another system's program.
    QVERIFY2(h.page.Label1->text().startsWith(QStringLiteral("1. ")), qPrintable(h.page.Label1->text()));
    QVERIFY(!h.page.Label1->text().contains(QStringLiteral("download")));
    QVERIFY(h.page.Label2->text().contains(QStringLiteral("sensors-detect")));
}

void TestMonitorPage::pageNamesWhereTheValuesComeFrom()
{
    SensorTree tree;
    tree.addChip(2, "coretemp");
    tree.addChip(10, "nct6775");
    tree.addChip(3, "coretemp");
    // A name file that never ends names nothing (and is read no further than a name).
    const QString endless = tree.addChip(4, "endless") + QStringLiteral("/name");
    QVERIFY(QFile::remove(endless));
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), endless));
    Harness h;
    QCOMPARE(h.page.Label1->text(), QStringLiteral("1. from the kernel's hardware monitoring: coretemp, nct6775"));
    SensorTree::pointAtNothing();
    h.page.show();  // looked at again whenever the page is shown
    QCOMPARE(h.page.Label1->text(), QStringLiteral("1. CPU and memory from /proc; no hardware monitoring chips found"));
}

void TestMonitorPage::statusCheckShowsTheTablesTheChooserAndTheLamps()
{
    SensorTree tree;
    tree.buildStandard();
    Harness h;
    MessageBoxCatcher boxes;
    h.page.BtnCheckOHM->click();

    QCOMPARE(boxes.count(), 0);
    QCOMPARE(h.sensorCount, 20);
    QCOMPARE(gridRowCount(*h.page.SG1), 4);
    QCOMPARE(gridRowCount(*h.page.SG2), 21);
    QVERIFY(h.gridShowsTable(*h.page.SG1, Table::Hardware));
    QVERIFY(h.gridShowsTable(*h.page.SG2, Table::Sensor));
    QCOMPARE(h.chooser(), h.reader.chooserItems());
    QCOMPARE(h.chooser().size(), 21);
    QCOMPARE(h.page.chosenSensor(), 0);
    QVERIFY(h.page.Led_OHM->Checked());
}

void TestMonitorPage::failedStatusCheckShowsItsBox()
{
    auto monitor = fakeWith(0, 20);
    Harness h;
    MessageBoxCatcher boxes;
    h.page.BtnCheckOHM->click();
    QCOMPARE(boxes.texts(), QStringList{MonitorReader::CantReachMessage});
    QCOMPARE(boxes.messages(), 1);
    QVERIFY(!h.page.Led_OHM->Checked());
    QVERIFY(h.gridShowsTable(*h.page.SG1, Table::Hardware));
    QCOMPARE(gridCell(*h.page.SG1, 1, 0), QStringLiteral("?"));
}

void TestMonitorPage::gridsShowTheRowsThatALoadKept()
{
    Harness h;
    {
        auto earlier = fakeWith(6, 6);
        h.page.BtnCheckOHM->click();
        QCOMPARE(h.page.SG2->rowCount(), 6);
    }
    // A load of fewer rows: the grids have as many data rows, and what they
    // show is the reader's tables, cell for cell.
    auto monitor = fakeWith(3, 3);
    h.page.BtnCheckOHM->click();
    QCOMPARE(h.page.SG1->rowCount(), 3);
    QCOMPARE(h.page.SG2->rowCount(), 3);
    QVERIFY(h.gridShowsTable(*h.page.SG1, Table::Hardware));
    QVERIFY(h.gridShowsTable(*h.page.SG2, Table::Sensor));
    QCOMPARE(gridCell(*h.page.SG2, 3, 2), QStringLiteral("S3"));
}

void TestMonitorPage::chooserRunsItsHandlerOnlyForTheUser()
{
    auto monitor = fakeWith(2, 4);
    Harness h;
    h.page.BtnCheckOHM->click();  // the load chooses item 0 itself
    h.page.E_Sensor->setText("untouched");
    h.page.CB1->setCurrentIndex(2);
    QCOMPARE(h.page.E_Sensor->text(), QStringLiteral("untouched"));
    emit h.page.CB1->activated(3);
    h.page.CB1->setCurrentIndex(3);  // as the list does before it tells
    emit h.page.CB1->activated(3);
    QCOMPARE(h.page.E_Sensor->text(), QStringLiteral("S3"));
    QCOMPARE(h.reader.chosenSensor(), 3);
    QCOMPARE(h.page.E_Identifier->text(), h.reader.testField(MonitorReader::TestField::Identifier));
    QCOMPARE(h.page.E_Identifier->text(), QStringLiteral("/hw/0/x/2"));
    QTest::keyClicks(h.page.CB1->lineEdit(), "x");
    QCOMPARE(h.page.E_Sensor->text(), QStringLiteral("dummy"));
}

void TestMonitorPage::typedTextInTheChooserChoosesNothing()
{
    auto monitor = fakeWith(2, 4);
    Harness h;
    h.page.BtnCheckOHM->click();
    h.choose(3);
    QCOMPARE(h.page.E_Sensor->text(), QStringLiteral("S3"));
    h.page.CB1->setEditText("2");
    QCOMPARE(h.page.chosenSensor(), -1);
    QCOMPARE(h.reader.chosenSensor(), -1);
    h.reader.CB1Change();
    QCOMPARE(h.testFields(), AllDummy);
}

void TestMonitorPage::cyclicReadBoxAndDataLamp()
{
    SensorTree tree;
    tree.buildStandard();
    Harness h;
    h.page.BtnCheckOHM->click();
    h.choose(17);
    QList<bool> led2;
    connect(h.page.Led2, &TLedCheck::litChanged, this, [&](bool lit) { led2 << lit; });

    h.page.Test_Read->click();
    QVERIFY(h.reader.cyclicRead());
    h.reader.Timer_OHMTimer();
    QCOMPARE(h.page.E_Value->text(), QStringLiteral("1,234.00"));
    QCOMPARE(led2, QList<bool>({true, false}));
    h.page.Test_Read->click();
    QVERIFY(!h.reader.cyclicRead());

    // The box follows the reader, and may not be changed while the reader says so.
    h.reader.setCyclicRead(true);
    QVERIFY(h.page.Test_Read->isChecked());
    h.reader.setCyclicReadEnabled(false);
    QVERIFY(!h.page.Test_Read->isEnabled());
    h.reader.setCyclicReadEnabled(true);
    QVERIFY(h.page.Test_Read->isEnabled());
}

void TestMonitorPage::debugListShowsTheDump()
{
    SensorTree tree;
    tree.buildStandard();
    Harness h;
    h.page.LB1->addItem(QStringLiteral("earlier"));
    h.page.BtnReadHWDbg->click();
    h.page.BtnReadHWDbg->click();  // the list is emptied first
    QCOMPARE(h.debugLines().size(), 15);
    QCOMPARE(h.debugLines(), h.reader.debugLines());
    QCOMPARE(h.debugLines().first(), QStringLiteral(" Identifier : /intelcpu/0"));
}

QTEST_MAIN(TestMonitorPage)
#include "tst_monitorpage.moc"
