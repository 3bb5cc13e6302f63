#include "sources/page/MonitorPage.h"

#include "base/Guard.h"

#include "platform/sensors/LinuxSensorPublisher.h"
#include "platform/ui/LedCheck.h"
#include "platform/ui/Placement.h"
#include "platform/ui/WindowLook.h"
#include "sources/monitor/MonitorReader.h"
#include "sources/monitor/MonitorSources.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>

namespace {

constexpr int GridColumns = 4;
constexpr int ColumnWidths[GridColumns] = {64, 196, 181, 72};
constexpr int RowHeight = 24;

QLabel* label(QWidget* parent, const char* name, QRect geometry, const QString& text)
{
    return place<QLabel>(parent, name, geometry, text);
}

QLineEdit* testField(QWidget* parent, const char* name, QRect geometry, const QString& accessibleName)
{
    auto* field = place<ReadOnlyField>(parent, name, geometry, MonitorReader::Dummy);
    field->setAccessibleName(accessibleName);
    return field;
}

QTableWidget* grid(QWidget* parent, const char* name, const QString& accessibleName)
{
    auto* table = place<QTableWidget>(parent, name, {8, 24, 577, 225});
    table->setAccessibleName(accessibleName);
    table->setColumnCount(GridColumns);
    for (int c = 0; c < GridColumns; ++c) {
        table->setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
        table->setColumnWidth(c, ColumnWidths[c]);
    }
    QHeaderView* top = table->horizontalHeader();
    top->setSectionResizeMode(QHeaderView::Interactive);
    top->setHighlightSections(false);
    top->setSectionsClickable(false);
    top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    top->setFixedHeight(RowHeight);
    top->setStretchLastSection(false);
    QHeaderView* side = table->verticalHeader();
    side->setMinimumSectionSize(RowHeight);
    side->setDefaultSectionSize(RowHeight);
    side->setSectionResizeMode(QHeaderView::Fixed);
    side->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectItems);
    table->setShowGrid(true);
    table->setWordWrap(false);
    setGridRowCount(*table, 3);
    return table;
}

// Column 0 looks and acts like the fixed header cells.
void makeFixed(QTableWidgetItem& item, const QWidget& table)
{
    item.setFlags(Qt::ItemIsEnabled);
    item.setBackground(table.palette().color(QPalette::Button));
}

}

int gridRowCount(const QTableWidget& grid)
{
    return grid.rowCount() + 1;
}

void setGridRowCount(QTableWidget& grid, int rows)
{
    const int before = grid.rowCount();
    grid.setRowCount(qMax(rows, 1) - 1);
    for (int r = before; r < grid.rowCount(); ++r) {
        auto* item = new QTableWidgetItem;
        makeFixed(*item, grid);
        grid.setItem(r, 0, item);
    }
}

QString gridCell(const QTableWidget& grid, int row, int column)
{
    if (column < 0 || column >= grid.columnCount() || row < 0 || row > grid.rowCount())
        return {};
    const QTableWidgetItem* item = row == 0 ? grid.horizontalHeaderItem(column) : grid.item(row - 1, column);
    return item ? item->text() : QString();
}

void setGridCell(QTableWidget& grid, int row, int column, const QString& text)
{
    if (column < 0 || column >= grid.columnCount() || row < 0 || row > grid.rowCount())
        return;
    if (row == 0) {
        grid.horizontalHeaderItem(column)->setText(text);
        return;
    }
    QTableWidgetItem* item = grid.item(row - 1, column);
    if (!item) {
        item = new QTableWidgetItem;
        if (column == 0)
            makeFixed(*item, grid);
        grid.setItem(row - 1, column, item);
    }
    item->setText(text);
}

MonitorPage::MonitorPage(MonitorReader& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor)
{
    setObjectName(QStringLiteral("TabSheet2"));

    // Where the values come from on Linux, and what to do when none are found.
    Label1 = label(this, "Label1", {8, 16, 425, 20}, QString());
    Label2 = label(this, "Label2", {8, 40, 425, 20},
                   QStringLiteral("2. more chips: install lm-sensors, run sudo sensors-detect"));
    Label3 = label(this, "Label3", {8, 64, 110, 20}, QStringLiteral("3. check Status"));
    BtnCheckOHM = place<WrappingButton>(this, "BtnCheckOHM", {440, 16, 75, 41}, QStringLiteral("check Status"));
    Led_OHM = place<TLedCheck>(this, "Led_OHM", {520, 16, 89, 18}, QStringLiteral("OHM online"), LampLime);
    Led2 = place<TLedCheck>(this, "Led2", {520, 40, 73, 18}, QStringLiteral("data"), LampFuchsia);

    PageControl2 = place<QTabWidget>(this, "PageControl2", {8, 96, 609, 289});
    auto sheet = [this](const char* name, const QString& caption) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        PageControl2->addTab(page, caption);
        return page;
    };
    TabHardware = sheet("TabHardware", QStringLiteral("Hardware"));
    TabSensor = sheet("TabSensor", QStringLiteral("Sensor"));
    TabTest = sheet("TabTest", QStringLiteral("Test"));
    TabDebug = sheet("TabDebug", QStringLiteral("Debug"));
    PageControl2->setCurrentIndex(0);

    SG1 = grid(TabHardware, "SG1", QStringLiteral("Hardware table"));
    SG2 = grid(TabSensor, "SG2", QStringLiteral("Sensor table"));

    label(TabTest, "Label4", {16, 16, 471, 20},
          QStringLiteral("choose a sensor number from the sensor list to read the data value"));
    auto* sensorNr = label(TabTest, "Label5", {16, 48, 72, 20}, QStringLiteral("Sensor-Nr"));
    CB1 = place<QComboBox>(TabTest, "CB1", {16, 72, 73, 28});
    CB1->setEditable(true);
    CB1->setInsertPolicy(QComboBox::NoInsert);
    CB1->addItem(QStringLiteral("0"));
    CB1->setCurrentIndex(0);
    CB1->setAccessibleName(QStringLiteral("Sensor number"));
    sensorNr->setBuddy(CB1);
    label(TabTest, "Label6", {104, 48, 51, 20}, QStringLiteral("Sensor"));
    E_Sensor = testField(TabTest, "E_Sensor", {104, 72, 273, 28}, QStringLiteral("Sensor name"));
    label(TabTest, "Label7", {392, 48, 34, 20}, QStringLiteral("Type"));
    E_Type = testField(TabTest, "E_Type", {392, 72, 201, 28}, QStringLiteral("Sensor type"));
    label(TabTest, "Label8", {104, 112, 69, 20}, QStringLiteral("Hardware"));
    E_Hardware = testField(TabTest, "E_Hardware", {104, 136, 273, 28}, QStringLiteral("Hardware name"));
    label(TabTest, "Label9", {392, 112, 34, 20}, QStringLiteral("Type"));
    E_Type2 = testField(TabTest, "E_Type2", {392, 136, 201, 28}, QStringLiteral("Hardware type"));
    label(TabTest, "Label10", {104, 176, 41, 20}, QStringLiteral("Value"));
    E_Value = testField(TabTest, "E_Value", {104, 200, 153, 28}, QStringLiteral("Sensor value"));
    Test_Read = place<QCheckBox>(TabTest, "Test_Read", {280, 208, 97, 17}, QStringLiteral("cyclic read"));
    label(TabTest, "Label11", {392, 176, 69, 20}, QStringLiteral("Identifier"));
    E_Identifier = testField(TabTest, "E_Identifier", {392, 200, 201, 28}, QStringLiteral("Sensor identifier"));

    BtnReadHWDbg =
        place<WrappingButton>(TabDebug, "BtnReadHWDbg", {8, 24, 105, 41}, QStringLiteral("read all HW-Data"));
    BtnReadSensorDbg =
        place<WrappingButton>(TabDebug, "BtnReadSensorDbg", {8, 80, 105, 41}, QStringLiteral("read all Sensor-Data"));
    LB1 = place<QListWidget>(TabDebug, "LB1", {160, 8, 425, 241});
    LB1->setAccessibleName(QStringLiteral("Monitor debug list"));
    LB1->setUniformItemSizes(true);
    setFixedRowHeight(LB1, 20);

    setTabOrder(BtnCheckOHM, PageControl2);
    setTabOrder(CB1, Test_Read);
    setTabOrder(BtnReadHWDbg, BtnReadSensorDbg);
    setTabOrder(BtnReadSensorDbg, LB1);

    showSources();

    // What the reader holds, shown.
    using Table = MonitorReader::Table;
    using Field = MonitorReader::TestField;
    const auto showTable = [this](Table table) {
        QTableWidget& grid = *gridOf(int(table));
        const MonitorTable& rows = monitor_.table(table);
        setGridRowCount(grid, rows.rowCount());
        for (int r = 0; r < rows.rowCount(); ++r) {
            for (int c = 0; c < MonitorTable::Columns; ++c)
                setGridCell(grid, r, c, rows.cell(r, c));
        }
    };
    showTable(Table::Hardware);
    showTable(Table::Sensor);
    const QList<QLineEdit*> fields{E_Sensor, E_Type, E_Hardware, E_Type2, E_Value, E_Identifier};
    for (Field field : {Field::Sensor, Field::Type, Field::Hardware, Field::Type2, Field::Value, Field::Identifier})
        fields[int(field)]->setText(monitor_.testField(field));
    const auto showChooser = [this](const QStringList& items, int chosen) {
        const QSignalBlocker quiet(CB1);
        CB1->clear();
        CB1->addItems(items);
        CB1->setCurrentIndex(chosen);
        CB1->setEditText(CB1->itemText(chosen));
    };
    showChooser(monitor_.chooserItems(), qMax(monitor_.chosenSensor(), 0));
    Led_OHM->setChecked(monitor_.online());
    Led2->setChecked(monitor_.reading());
    Test_Read->setChecked(monitor_.cyclicRead());
    Test_Read->setEnabled(monitor_.cyclicReadEnabled());
    LB1->addItems(monitor_.debugLines());

    connect(&monitor_, &MonitorReader::onlineChanged, Led_OHM, &TLedCheck::setChecked);
    connect(&monitor_, &MonitorReader::readingChanged, Led2, &TLedCheck::setChecked);
    connect(&monitor_, &MonitorReader::tableRowCountChanged, this,
            [this](Table table, int rows) { setGridRowCount(*gridOf(int(table)), rows); });
    connect(&monitor_, &MonitorReader::tableCellChanged, this,
            [this](Table table, int row, int column, const QString& text) {
                setGridCell(*gridOf(int(table)), row, column, text);
            });
    connect(&monitor_, &MonitorReader::chooserChanged, this, showChooser);
    connect(&monitor_, &MonitorReader::testFieldChanged, this,
            [fields](Field field, const QString& text) { fields[int(field)]->setText(text); });
    connect(&monitor_, &MonitorReader::debugLineAdded, LB1, [this](const QString& line) { LB1->addItem(line); });
    connect(&monitor_, &MonitorReader::debugLinesCleared, LB1, &QListWidget::clear);
    connect(&monitor_, &MonitorReader::cyclicReadChanged, Test_Read, &QCheckBox::setChecked);
    connect(&monitor_, &MonitorReader::cyclicReadEnabledChanged, Test_Read, &QCheckBox::setEnabled);

    // What the user presses and chooses, forwarded. Only the user's changes of
    // the chooser run its handler: the program's own choices run nothing.
    connect(BtnCheckOHM, &QPushButton::clicked, this, guarded([this] { monitor_.BtnCheckOHMClick(); }));
    connect(BtnReadHWDbg, &QPushButton::clicked, this, guarded([this] { monitor_.BtnReadHWDbgClick(); }));
    connect(BtnReadSensorDbg, &QPushButton::clicked, this, guarded([this] { monitor_.BtnReadSensorDbgClick(); }));
    const auto chooserChanged = guarded([this] {
        monitor_.setChosenSensor(chosenSensor());
        monitor_.CB1Change();
    });
    connect(CB1, &QComboBox::activated, this, chooserChanged);
    connect(CB1->lineEdit(), &QLineEdit::textEdited, this, chooserChanged);
    // The timer's tick reads the chooser as it stands, typed text included.
    connect(CB1, &QComboBox::currentIndexChanged, this, [this] { monitor_.setChosenSensor(chosenSensor()); });
    connect(CB1, &QComboBox::editTextChanged, this, [this] { monitor_.setChosenSensor(chosenSensor()); });
    connect(Test_Read, &QCheckBox::toggled, this, [this](bool on) { monitor_.setCyclicRead(on); });
}

void MonitorPage::showSources()
{
    Label1->setText(monitorSourcesText(hardwareMonitorDrivers(sensors::SourceRoots::fromEnvironment().sysfs)));
}

void MonitorPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Chips come with modules loaded since.
    showSources();
}

QTableWidget* MonitorPage::gridOf(int table) const
{
    return table == int(MonitorReader::Table::Hardware) ? SG1 : SG2;
}

int MonitorPage::chosenSensor() const
{
    const int index = CB1->currentIndex();
    if (index < 0 || CB1->currentText() != CB1->itemText(index))
        return -1;
    return index;
}
