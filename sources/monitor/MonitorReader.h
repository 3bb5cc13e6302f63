#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

#include "platform/sensors/SensorQuery.h"

// A table of the monitor as the hardware and sensor grids show it: row 0 is
// the header row, data rows are 1 and up, four columns. Rows that a load does
// not reach keep their text.
class MonitorTable {
public:
    static constexpr int Columns = 4;

    int rowCount() const { return int(rows_.size()); }
    // At least the header row; kept rows keep their text.
    void setRowCount(int rows);
    // Empty for a cell outside the table.
    QString cell(int row, int column) const;
    // A cell outside the table is never created.
    bool setCell(int row, int column, const QString& text);

private:
    QList<std::array<QString, Columns>> rows_{3};
};

// The hardware-monitor reader: the status check that loads the hardware and
// sensor tables, the debug dumps, the sensor chooser, the cyclic read and the
// one read the script and the requests use, ReadSensorValue. It holds what the
// "OpenHardwareMonitor" page shows and emits what changed:
//  - online() is the lit Led_OHM (Led_OHM2 mirrors it), reading() Led2;
//  - table() is SG1 (Hardware) or SG2 (Sensor);
//  - chooserItems() and chosenSensor() are CB1; testField() are E_Sensor,
//    E_Type, E_Hardware, E_Type2 and E_Value, and E_Identifier, the chosen
//    sensor's identifier (what a script may read it by); debugLines() is LB1;
//  - cyclicRead() is the ticked Test_Read, cyclicReadEnabled() whether it can
//    be changed.
//
// Every query asks the monitor afresh (locator, connection, query) and holds
// MonitorIdle at 0 while it runs, back to 1 on every way out. A failing query
// throws its Failure on to the caller, whose guard reports it.
class MonitorReader : public QObject {
    Q_OBJECT
public:
    enum class Table { Hardware, Sensor };
    enum class TestField { Sensor, Type, Hardware, Type2, Value, Identifier };

    // clearScriptCounters zeroes the script runner's delay, repeat and loop-start
    // counters; the reset calls it.
    MonitorReader(std::uint8_t& monitorIdle, std::int32_t& hardwareCount, std::int32_t& sensorCount,
                  std::function<void()> clearScriptCounters, QObject* parent = nullptr);

    // The header rows of both tables (the engine writes them in its FormCreate).
    void writeHeaderRows();

    void ResetMonitorState();
    void DebugAdd(const QString& line);
    void DumpHardware();
    void LoadHardwareTable();
    void DumpSensors();
    void LoadSensorTable();
    // The Value of sensor n (1-based, in the order the monitor delivers them) in
    // the two-decimal form of the regional settings, as UTF-8 bytes; "?" when
    // there is no sensor n. No sensor at all, or a failing read, resets.
    QByteArray ReadSensorValue(std::int32_t n);
    // The Value of the sensor with that identifier (or the one sensor with
    // that name), in the display's character set: exactly what ReadSensorValue
    // gives for its row, "?" when there is none, with the same reset when there
    // is no sensor at all or the read fails. Unlike a number, an identifier
    // stays the sensor's when chips come and go, and needs no status check.
    QByteArray ReadSensorByIdentifier(const QByteArray& identifier);

    void BtnCheckOHMClick();
    void BtnReadHWDbgClick();
    void BtnReadSensorDbgClick();
    void CB1Change();
    void Timer_OHMTimer();

    bool online() const { return online_; }
    bool reading() const { return reading_; }
    const MonitorTable& table(Table which) const { return which == Table::Hardware ? hardware_ : sensor_; }
    QStringList chooserItems() const { return chooserItems_; }
    // The chosen item: -1 when typed text selects none.
    int chosenSensor() const { return chosenSensor_; }
    // The user's choice in the chooser (CB1Change follows it when the user made it).
    void setChosenSensor(int item) { chosenSensor_ = item; }
    QString testField(TestField field) const { return testFields_[std::size_t(field)]; }
    QStringList debugLines() const { return debugLines_; }
    bool cyclicRead() const { return cyclicRead_; }
    void setCyclicRead(bool on);
    bool cyclicReadEnabled() const { return cyclicReadEnabled_; }
    void setCyclicReadEnabled(bool enabled);

    // The two queries the reader sends, parsed once.
    static const sensors::WqlQuery HardwareQuery;
    static const sensors::WqlQuery SensorQuery;
    static const QString CantReachMessage;
    static const QString Dummy;

signals:
    void onlineChanged(bool online);
    void readingChanged(bool reading);
    void tableRowCountChanged(MonitorReader::Table table, int rows);
    void tableCellChanged(MonitorReader::Table table, int row, int column, const QString& text);
    // The program's own choice: new items, and the item chosen among them.
    void chooserChanged(const QStringList& items, int chosen);
    void testFieldChanged(MonitorReader::TestField field, const QString& text);
    void debugLineAdded(const QString& line);
    void debugLinesCleared();
    void cyclicReadChanged(bool on);
    void cyclicReadEnabledChanged(bool enabled);

private:
    sensors::SensorObjectSet query(const sensors::WqlQuery& wql) const;
    std::int32_t countInstances(const sensors::WqlQuery& wql) const;
    MonitorTable& tableOf(Table which) { return which == Table::Hardware ? hardware_ : sensor_; }
    void setRowCount(Table which, int rows);
    void setCell(Table which, int row, int column, const QString& text);
    void showNoInstances(Table which);
    void setTestField(TestField field, const QString& text);
    void setTestFields(const QString& text);
    void setOnline(bool online);
    void setReading(bool reading);
    void clearDebugLines();

    std::uint8_t& monitorIdle_;
    std::int32_t& hardwareCount_;
    std::int32_t& sensorCount_;
    std::function<void()> clearScriptCounters_;

    bool online_ = false;
    bool reading_ = false;
    MonitorTable hardware_;
    MonitorTable sensor_;
    QStringList chooserItems_{QStringLiteral("0")};
    int chosenSensor_ = 0;
    std::array<QString, 6> testFields_{Dummy, Dummy, Dummy, Dummy, Dummy, Dummy};
    // The identifier of each sensor row as the last load found it (row r at r - 1).
    QStringList sensorIdentifiers_;
    QStringList debugLines_;
    bool cyclicRead_ = false;
    bool cyclicReadEnabled_ = true;
};
