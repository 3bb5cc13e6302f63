#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class MonitorPage;
class QTableWidget;
class TLedCheck;
namespace sensors {
class SensorObjectSet;
}

// The hardware-monitor reader: the status check that loads the hardware and
// sensor tables, the debug dumps, the sensor chooser, the cyclic read and the
// one read the script and the requests use, ReadSensorValue.
//
// Every query asks the monitor afresh (locator, connection, query) and holds
// MonitorIdle at 0 while it runs, back to 1 on every way out. A failing query
// throws its Failure on to the caller, whose guard shows it in the error report.
class MonitorReader : public QObject {
    Q_OBJECT
public:
    // clearScriptCounters zeroes the script runner's delay, repeat and loop-start
    // counters; the reset calls it.
    MonitorReader(MonitorPage& page, TLedCheck& ledOhm2, std::uint8_t& monitorIdle, std::int32_t& hardwareCount,
                  std::int32_t& sensorCount, std::function<void()> clearScriptCounters, QObject* parent = nullptr);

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

    void BtnCheckOHMClick();
    void BtnReadHWDbgClick();
    void BtnReadSensorDbgClick();
    void CB1Change();
    void Timer_OHMTimer();

    static const QString HardwareQuery;
    static const QString SensorQuery;
    static const QString CantReachMessage;

private:
    sensors::SensorObjectSet query(const QString& wql) const;
    std::int32_t countInstances(const QString& wql) const;
    static void showNoInstances(QTableWidget& grid);
    void setTestFields(const QString& text);

    MonitorPage& page_;
    TLedCheck& ledOhm2_;
    std::uint8_t& monitorIdle_;
    std::int32_t& hardwareCount_;
    std::int32_t& sensorCount_;
    std::function<void()> clearScriptCounters_;
};
