/*
 * Queries a monitoring service for hardware and sensors and keeps the results as two tables, a
 * chooser, test fields and debug lines, with signals that announce the changes. The check button
 * resets the state, loads the hardware and then the sensors, and goes online only if both were
 * found; the chosen sensor number then picks the table row to show and the sensor that the timer
 * polls. MonitorIdle, shared by reference with the owner, is 0 during a read, and the buttons and
 * the timer do nothing unless it is 1. A read of a single value that fails or finds no sensors at
 * all resets the state, which also ends the polling.
 */
#include "sources/monitor/MonitorReader.h"

#include "base/Failure.h"
#include "base/Notices.h"
#include "platform/charset/BoardCharset.h"
#include "platform/regional/RegionalSettings.h"
#include "sources/monitor/SensorValueFormat.h"

#include <QScopeGuard>

using sensors::SensorObject;
using sensors::SensorObjectSet;

namespace {

const QString Separator(70, QLatin1Char('-'));
const QString Unknown = QStringLiteral("?");

// Holds MonitorIdle at 0 until the scope is left, whichever way.
auto holdMonitor(std::uint8_t& monitorIdle)
{
    monitorIdle = 0;
    // Sets 1 and not the earlier value, so holds must not be nested: the inner one would release
    // the outer one too early. The caller has to keep the result in a variable, or the hold ends
    // at once.
    return qScopeGuard([&monitorIdle] { monitorIdle = 1; });
}

// "?" for a value the source does not have now.
QString value(const SensorObject& instance, const QString& name)
{
    const std::optional<double> number = instance.realIfPresent(name);
    return number ? formatSensorValue(*number, RegionalSettingsProvider::current()) : Unknown;
}

}

void MonitorTable::setRowCount(int rows)
{
    // At least one row stays, so row 0 with the headings is there even for a count of 0. Rows that
    // remain keep their text.
    rows_.resize(qMax(rows, 1));
}

QString MonitorTable::cell(int row, int column) const
{
    // A position outside the table reads as an empty text, so callers need no check of their own.
    if (row < 0 || row >= rowCount() || column < 0 || column >= Columns)
        return {};
    return rows_[row][std::size_t(column)];
}

bool MonitorTable::setCell(int row, int column, const QString& text)
{
    // The table does not grow by writing: the row count has to be set first. False lets the reader
    // leave out its signal.
    if (row < 0 || row >= rowCount() || column < 0 || column >= Columns)
        return false;
    rows_[row][std::size_t(column)] = text;
    return true;
}

// Parsed once, when the statics are set up, and used again for each query.
const sensors::WqlQuery MonitorReader::HardwareQuery =
    sensors::WqlQuery::parse(QStringLiteral("SELECT * FROM Hardware"));
const sensors::WqlQuery MonitorReader::SensorQuery = sensors::WqlQuery::parse(QStringLiteral("SELECT * FROM Sensor"));
const QString MonitorReader::CantReachMessage = QStringLiteral("Error : cant reach OpenHardwareMonitor");
const QString MonitorReader::Dummy = QStringLiteral("dummy");

// The references are kept, not copied: the three numbers must outlive the reader, and the owner
// sees each change to them directly.
MonitorReader::MonitorReader(std::uint8_t& monitorIdle, std::int32_t& hardwareCount, std::int32_t& sensorCount,
                             std::function<void()> clearScriptCounters, QObject* parent)
    : QObject(parent),
      monitorIdle_(monitorIdle),
      hardwareCount_(hardwareCount),
      sensorCount_(sensorCount),
      clearScriptCounters_(std::move(clearScriptCounters))
{
}

// Has to be called separately, as the constructor does not do it. The loads write from row 1 on,
// so the headings stay across them.
void MonitorReader::writeHeaderRows()
{
    const QString hardware[MonitorTable::Columns] = {QStringLiteral("Nr"), QStringLiteral("Identifier"),
                                                     QStringLiteral("Name"), QStringLiteral("Type")};
    const QString sensor[MonitorTable::Columns] = {QStringLiteral("Nr"), QStringLiteral("Hardware"),
                                                   QStringLiteral("Name"), QStringLiteral("Type")};
    for (int c = 0; c < MonitorTable::Columns; ++c) {
        setCell(Table::Hardware, 0, c, hardware[c]);
        setCell(Table::Sensor, 0, c, sensor[c]);
    }
}

// Connects anew on each call. The set is forward-only and can be walked just once, which is why a
// load that counts first has to query a second time for the contents.
SensorObjectSet MonitorReader::query(const sensors::WqlQuery& wql) const
{
    const auto locator = sensors::SensorLocator::create(sensors::LocatorClassName);
    const auto services = locator.ConnectServer(QStringLiteral("."), sensors::MonitorNamespace, QString(), QString());
    return services.ExecQuery(wql, QStringLiteral("WQL"), sensors::FlagForwardOnly);
}

void MonitorReader::setRowCount(Table which, int rows)
{
    MonitorTable& table = tableOf(which);
    table.setRowCount(rows);
    // Reports the count the table really has, which is 1 when 0 was asked for.
    emit tableRowCountChanged(which, table.rowCount());
}

void MonitorReader::setCell(Table which, int row, int column, const QString& text)
{
    // Listeners hear only of cells that the table accepted.
    if (tableOf(which).setCell(row, column, text))
        emit tableCellChanged(which, row, column, text);
}

void MonitorReader::setTestField(TestField field, const QString& text)
{
    // Announced even when the text is the same, unlike the switches below, which stay silent
    // without a change.
    testFields_[std::size_t(field)] = text;
    emit testFieldChanged(field, text);
}

void MonitorReader::setTestFields(const QString& text)
{
    for (TestField field : {TestField::Sensor, TestField::Type, TestField::Hardware, TestField::Type2, TestField::Value,
                            TestField::Identifier})
        setTestField(field, text);
}

void MonitorReader::setOnline(bool online)
{
    // The new state is stored before the signal goes out, so a slot that sets the same state again
    // ends here and causes no loop.
    if (online == online_)
        return;
    online_ = online;
    emit onlineChanged(online);
}

void MonitorReader::setReading(bool reading)
{
    if (reading == reading_)
        return;
    reading_ = reading;
    emit readingChanged(reading);
}

void MonitorReader::setCyclicRead(bool on)
{
    if (on == cyclicRead_)
        return;
    cyclicRead_ = on;
    emit cyclicReadChanged(on);
}

void MonitorReader::setCyclicReadEnabled(bool enabled)
{
    // Only kept and announced: the timer goes by cyclicRead_ alone.
    if (enabled == cyclicReadEnabled_)
        return;
    cyclicReadEnabled_ = enabled;
    emit cyclicReadEnabledChanged(enabled);
}

void MonitorReader::clearDebugLines()
{
    debugLines_.clear();
    emit debugLinesCleared();
}

// Back to the state before a check: offline, no polling, no sensor chosen, both counts 0. The
// tables and the debug lines keep their contents.
void MonitorReader::ResetMonitorState()
{
    setOnline(false);
    setCyclicRead(false);
    setTestFields(Dummy);
    // Item 0 stands for no sensor. It takes the first place, so that item k, sensor k and table
    // row k are the same number.
    chooserItems_ = QStringList{QStringLiteral("0")};
    chosenSensor_ = 0;
    emit chooserChanged(chooserItems_, chosenSensor_);
    hardwareCount_ = 0;
    sensorCount_ = 0;
    // The callback is optional; calling an empty std::function would throw.
    if (clearScriptCounters_)
        clearScriptCounters_();
}

void MonitorReader::DebugAdd(const QString& line)
{
    debugLines_.append(line);
    emit debugLineAdded(line);
}

void MonitorReader::DumpHardware()
{
    // Held in a named variable until the method returns, also when a property cannot be read and
    // the walk ends with an exception.
    const auto idle = holdMonitor(monitorIdle_);
    auto set = query(HardwareQuery);
    auto instances = set.NewEnum();
    bool any = false;
    while (const auto instance = instances.Next()) {
        any = true;
        DebugAdd(QStringLiteral(" Identifier : ") + instance->text(QStringLiteral("Identifier")));
        DebugAdd(QStringLiteral(" Name : ") + instance->text(QStringLiteral("Name")));
        DebugAdd(QStringLiteral(" Parent : ") + instance->text(QStringLiteral("Parent")));
        DebugAdd(QStringLiteral(" HardwareType : ") + instance->text(QStringLiteral("HardwareType")));
        DebugAdd(Separator);
    }
    if (!any)
        DebugAdd(QStringLiteral("no data found"));
}

// Writes one block of lines per sensor. Max, Min and Value go through value() and show "?" when
// the source has no number now; the other properties have no such fallback.
void MonitorReader::DumpSensors()
{
    const auto idle = holdMonitor(monitorIdle_);
    auto set = query(SensorQuery);
    auto instances = set.NewEnum();
    bool any = false;
    while (const auto instance = instances.Next()) {
        any = true;
        DebugAdd(QStringLiteral(" Identifier : ") + instance->text(QStringLiteral("Identifier")));
        DebugAdd(QStringLiteral(" Index : ") + QString::number(instance->integer(QStringLiteral("Index"))));
        DebugAdd(QStringLiteral(" InstanceId : ") + instance->text(QStringLiteral("InstanceId")));
        DebugAdd(QStringLiteral(" Max : ") + value(*instance, QStringLiteral("Max")));
        DebugAdd(QStringLiteral(" Min : ") + value(*instance, QStringLiteral("Min")));
        DebugAdd(QStringLiteral(" Name : ") + instance->text(QStringLiteral("Name")));
        DebugAdd(QStringLiteral(" Parent : ") + instance->text(QStringLiteral("Parent")));
        DebugAdd(QStringLiteral(" ProcessId : ") + instance->text(QStringLiteral("ProcessId")));
        DebugAdd(QStringLiteral(" SensorType : ") + instance->text(QStringLiteral("SensorType")));
        DebugAdd(QStringLiteral(" Value : ") + value(*instance, QStringLiteral("Value")));
        DebugAdd(Separator);
    }
    if (!any)
        DebugAdd(QStringLiteral("no data found"));
}

std::int32_t MonitorReader::countInstances(const sensors::WqlQuery& wql) const
{
    // The counting pass reads no property.
    std::int32_t count = 0;
    // A set of its own, used up by the count: the caller needs a new query to read the instances.
    auto set = query(wql);
    auto instances = set.NewEnum();
    while (instances.Next())
        ++count;
    return count;
}

// Leaves the headings and one row of "?". The callers have set their count to 0 before, so this
// row is not taken for an instance.
void MonitorReader::showNoInstances(Table which)
{
    setRowCount(which, 2);
    for (int c = 0; c < MonitorTable::Columns; ++c)
        setCell(which, 1, c, Unknown);
}

// Works in two passes: the first counts, so that the table gets its size in one step, the second
// fills the rows.
void MonitorReader::LoadHardwareTable()
{
    const auto idle = holdMonitor(monitorIdle_);
    // Cleared before the first query, so that a query that throws leaves 0 and not the count of an
    // earlier load.
    hardwareCount_ = 0;

    const std::int32_t count = countInstances(HardwareQuery);
    if (count == 0) {
        showNoInstances(Table::Hardware);
        return;
    }
    // One row more for the headings: 3 instances give 4 rows, filled from 1 to 3.
    setRowCount(Table::Hardware, count + 1);
    hardwareCount_ = count;

    auto set = query(HardwareQuery);
    auto instances = set.NewEnum();
    // Instances that arrived after the count are beyond the table: left out.
    for (std::int32_t r = 1; r <= count; ++r) {
        const auto instance = instances.Next();
        if (!instance)
            break;
        setCell(Table::Hardware, r, 0, QString::number(r));
        setCell(Table::Hardware, r, 1, instance->text(QStringLiteral("Identifier")));
        setCell(Table::Hardware, r, 2, instance->text(QStringLiteral("Name")));
        setCell(Table::Hardware, r, 3, instance->text(QStringLiteral("HardwareType")));
    }
}

void MonitorReader::LoadSensorTable()
{
    const auto idle = holdMonitor(monitorIdle_);
    sensorCount_ = 0;

    const std::int32_t count = countInstances(SensorQuery);
    if (count == 0) {
        showNoInstances(Table::Sensor);
        return;
    }
    setRowCount(Table::Sensor, count + 1);
    sensorCount_ = count;
    // Has no entry for the headings, so sensor r is found at index r - 1.
    sensorIdentifiers_.clear();

    // The chooser shows its new items once the load is over, however it ends.
    const auto choose = qScopeGuard([this] {
        // After a load no sensor is chosen, since a number may now mean another sensor than
        // before. The return for an empty source comes before this guard, so the chooser is then
        // left as it was.
        chosenSensor_ = 0;
        emit chooserChanged(chooserItems_, chosenSensor_);
    });
    auto set = query(SensorQuery);
    auto instances = set.NewEnum();
    // Instances that arrived after the count are beyond the table and get no
    // number in the chooser: the script may read only what the table shows.
    for (std::int32_t r = 1; r <= count; ++r) {
        const auto instance = instances.Next();
        if (!instance)
            break;
        // Relies on ResetMonitorState having cut the list back to "0": a second load without it
        // would list the numbers twice.
        chooserItems_.append(QString::number(r));
        setCell(Table::Sensor, r, 0, QString::number(r));
        setCell(Table::Sensor, r, 1, instance->text(QStringLiteral("Parent")));
        setCell(Table::Sensor, r, 2, instance->text(QStringLiteral("Name")));
        setCell(Table::Sensor, r, 3, instance->text(QStringLiteral("SensorType")));
        // Shown on the test page only: a sensor without one is still loaded.
        QString identifier;
        try {
            identifier = instance->text(QStringLiteral("Identifier"));
        } catch (const Failure&) {
        }
        // Appended even when it is empty: skipping it would move the identifiers of all later
        // sensors one place down.
        sensorIdentifiers_.append(identifier);
    }
}

// Reads one sensor by its number in the table, counted from 1, with a new connection and query
// each time. A number out of range gives "?" and changes no state as long as there are sensors.
QByteArray MonitorReader::ReadSensorValue(std::int32_t n)
{
    QString result = Unknown;
    bool any = false;
    try {
        // Belongs to the try block, so MonitorIdle is 1 again before either reset below runs.
        const auto idle = holdMonitor(monitorIdle_);
        // A set that is not forward-only reaches sensor n by its position,
        // without a walk past the n - 1 before it, and reads nothing of them.
        const auto locator = sensors::SensorLocator::create(sensors::LocatorClassName);
        const auto services =
            locator.ConnectServer(QStringLiteral("."), sensors::MonitorNamespace, QString(), QString());
        auto set = services.ExecQuery(SensorQuery, QStringLiteral("WQL"), sensors::FlagReturnImmediately);
        const std::int32_t count = set.Count();
        any = count > 0;
        // Numbers start at 1 and positions at 0: sensor 3 is read at position 2.
        if (n >= 1 && n <= count)
            result = value(set.ItemIndex(n - 1), QStringLiteral("Value"));
    } catch (...) {
        // Neither the poll nor the script may repeat a failing read.
        ResetMonitorState();
        throw;
    }
    // Only an empty source counts as lost; a wrong n alone does not end the polling.
    if (!any)
        ResetMonitorState();
    // The region's separators, in the display's character set.
    return boardText(result);
}

// The counterpart of ReadSensorValue for a key instead of a number, with the same handling of
// failures and of an empty source.
QByteArray MonitorReader::ReadSensorByIdentifier(const QByteArray& identifier)
{
    QString result = Unknown;
    bool any = false;
    try {
        const auto idle = holdMonitor(monitorIdle_);
        const auto locator = sensors::SensorLocator::create(sensors::LocatorClassName);
        const auto services =
            locator.ConnectServer(QStringLiteral("."), sensors::MonitorNamespace, QString(), QString());
        auto set = services.ExecQuery(SensorQuery, QStringLiteral("WQL"), sensors::FlagReturnImmediately);
        // Taken from the whole set and before the lookup, so a key that matches nothing gives "?"
        // without resetting the state.
        any = set.Count() > 0;
        // The key comes as the board's bytes: a name is matched as the display shows it.
        if (const auto sensor = set.Item(boardCharset().decode(identifier)))
            result = value(*sensor, QStringLiteral("Value"));
    } catch (...) {
        ResetMonitorState();
        // The state is reset, but the caller still gets the failure.
        throw;
    }
    if (!any)
        ResetMonitorState();
    return boardText(result);
}

void MonitorReader::BtnCheckOHMClick()
{
    // A click during a read is dropped, not kept for later.
    if (monitorIdle_ != 1)
        return;
    // Must come before the loads: it clears old results and gives the chooser the "0" that
    // LoadSensorTable appends to.
    ResetMonitorState();
    LoadHardwareTable();
    LoadSensorTable();
    // One empty table is enough to stay offline, as the reset has left it.
    if (hardwareCount_ <= 0 || sensorCount_ <= 0) {
        showMessage(CantReachMessage);
        return;
    }
    // The last step, so a load that throws never shows as online.
    setOnline(true);
}

void MonitorReader::BtnReadHWDbgClick()
{
    // Tested before the clearing, so a click that is dropped leaves the earlier lines standing.
    if (monitorIdle_ != 1)
        return;
    clearDebugLines();
    DumpHardware();
}

void MonitorReader::BtnReadSensorDbgClick()
{
    if (monitorIdle_ != 1)
        return;
    clearDebugLines();
    DumpSensors();
}

void MonitorReader::CB1Change()
{
    // Serves both as the chooser's position and as the row in the sensor table; 0 shows the dummy
    // texts.
    const int k = chosenSensor_;
    if (k <= 0) {
        setTestFields(Dummy);
        return;
    }
    setTestField(TestField::Sensor, sensor_.cell(k, 2));
    setTestField(TestField::Type, sensor_.cell(k, 3));
    // Sensor 1 is at index 0; an index outside the list gives "?".
    setTestField(TestField::Identifier, sensorIdentifiers_.value(k - 1, Unknown));
    // A sensor's Parent holds the Identifier of its hardware: comparing it with column 1 of the
    // hardware table finds the name and the type.
    const QString parent = sensor_.cell(k, 1);
    // The last matching row wins.
    for (std::int32_t r = 1; r <= hardwareCount_; ++r) {
        if (hardware_.cell(r, 1) == parent) {
            setTestField(TestField::Hardware, hardware_.cell(r, 2));
            setTestField(TestField::Type2, hardware_.cell(r, 3));
        }
    }
    // No read happens here: the value stays a dummy until a tick of the timer fetches it.
    setTestField(TestField::Value, Dummy);
}

void MonitorReader::Timer_OHMTimer()
{
    const int k = chosenSensor_;
    // A tick is skipped unless polling is on, a sensor is chosen and no other read is under way.
    if (!cyclicRead_ || k <= 0 || monitorIdle_ != 1)
        return;
    setReading(true);
    // Switches the reading state off again even when the read throws.
    const auto dark = qScopeGuard([this] { setReading(false); });
    // If the source has no sensors, the read first resets all fields to the dummy and Value then
    // gets "?". Polling is off from then on, so the next ticks return early.
    setTestField(TestField::Value, QString::fromUtf8(ReadSensorValue(k)));
}
