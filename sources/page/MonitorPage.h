#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;
class MonitorReader;
class TLedCheck;

// The "OpenHardwareMonitor" page: the instructions, the status check with its
// lamps, and the sub-pages "Hardware", "Sensor", "Test" and "Debug". A view of
// the MonitorReader: the lamps, the grids, the chooser, the test fields, the
// cyclic read and the debug list show its state, and the buttons, the chooser
// and the check box forward the user's presses and choices.
//
// The grids count their rows as the user sees them: row 0 is the fixed header
// row (the grid's own header, so it stays in view while scrolling), data rows
// are 1 and up; column 0 is drawn as fixed cells. Use the grid functions below
// rather than QTableWidget's own row numbers.
class MonitorPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitorPage(MonitorReader& monitor, QWidget* parent = nullptr);

    // The chosen item of CB1: -1 when none is chosen, also when the typed text
    // differs from the chosen item's.
    int chosenSensor() const;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPushButton* BtnCheckOHM;
    TLedCheck* Led_OHM;
    TLedCheck* Led2;
    QTabWidget* PageControl2;

    QWidget* TabHardware;
    QTableWidget* SG1;  // the hardware table

    QWidget* TabSensor;
    QTableWidget* SG2;  // the sensor table

    QWidget* TabTest;
    QComboBox* CB1;  // the sensor chooser, by number
    QLineEdit* E_Sensor;
    QLineEdit* E_Type;
    QLineEdit* E_Hardware;
    QLineEdit* E_Type2;
    QLineEdit* E_Value;
    QLineEdit* E_Identifier;  // the chosen sensor's identifier, selectable to copy
    QCheckBox* Test_Read;

    QWidget* TabDebug;
    QPushButton* BtnReadHWDbg;
    QPushButton* BtnReadSensorDbg;
    QListWidget* LB1;  // the debug dump, one property a line

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSources();
    QTableWidget* gridOf(int table) const;

    MonitorReader& monitor_;
};

// Rows of a grid including its header row (at least 1).
int gridRowCount(const QTableWidget& grid);
// Gives the grid that many rows including the header row; kept rows keep their text.
void setGridRowCount(QTableWidget& grid, int rows);
// The text of a cell; empty for a cell outside the grid.
QString gridCell(const QTableWidget& grid, int row, int column);
// Writes a cell; a cell outside the grid is never created.
void setGridCell(QTableWidget& grid, int row, int column, const QString& text);
