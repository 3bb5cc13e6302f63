/*
 * Turns the rows found by the sensor families into one table of hardware and sensor instances,
 * which callers walk with a cursor, take by position or look up by key. Publisher::connect()
 * fetches the model of its roots from a process-wide map, builds it on first use and later lets
 * the families that report a change be found anew. Model::discover() replaces one family's rows,
 * and Model::assemble() then makes a fresh table from all of them. Cursors and lists share
 * ownership of the table they began with, so a rebuild never disturbs them. Values are read only
 * when asked for, through PublishedSensor, whose extremes survive a rebuild.
 */
#include "platform/sensors/LinuxSensorPublisher.h"

#include "base/Failure.h"
#include "platform/sensors/BatteryFamily.h"
#include "platform/sensors/BlockDeviceFamily.h"
#include "platform/sensors/CpuFamily.h"
#include "platform/sensors/DrmFamily.h"
#include "platform/sensors/FilesystemFamily.h"
#include "platform/sensors/HwmonFamily.h"
#include "platform/sensors/MemoryFamily.h"
#include "platform/sensors/NetworkFamily.h"
#include "platform/sensors/NvidiaFamily.h"
#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceFiles.h"
#include "platform/sensors/SystemFamily.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

namespace sensors {

namespace {

using Clock = std::chrono::steady_clock;

// How long a look at the sources stays good: repeated queries (the cyclic read,
// the script) then cost the value's read and nothing more.
constexpr auto RecheckAfter = std::chrono::seconds(1);

// The recheck runs on the sources' clock, so that a clock set through setRecheckClock() moves the
// recheck and the sources' rates together.
Clock::time_point recheckNow()
{
    return sourcesNow();
}

const QString HardwareClass = QStringLiteral("Hardware");
const QString SensorClass = QStringLiteral("Sensor");

// Keeps the two ways of having no value apart: a missing reading becomes an absent property, an
// unreadable one a null, and both carry the reading's reason.
PropertyValue propertyOf(const Reading& reading)
{
    switch (reading.kind) {
    case Reading::Kind::Value:
        return PropertyValue(reading.value);
    case Reading::Kind::Missing:
        return PropertyValue::absent(reading.reason);
    case Reading::Kind::Unreadable:
        break;
    }
    return PropertyValue::null(reading.reason);
}

// A sensor as published: its row, the extremes seen since the start, and its
// last reading within a pass (so that Min, Max and Value of one pass read once).
struct PublishedSensor {
    explicit PublishedSensor(SensorRow sensorRow) : row(std::move(sensorRow)) { }

    SensorRow row;
    // NaN means that no good reading has been seen yet; the first one sets both extremes.
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
    // The pass that the reading in `last` belongs to.
    std::uint64_t readIn = 0;
    Reading last;

    // Reads the source at most once in a row for the same pass and widens the extremes with each
    // good reading: 40, 55 and 38 in three passes leave min 38 and max 55. The reference returned
    // is to `last`, so the next read in another pass overwrites what it shows.
    const Reading& read(const ReadPass& pass)
    {
        if (pass.id() == readIn)
            return last;
        // The pass is noted whatever the outcome, so a failed reading is also kept for the rest of
        // the pass instead of being tried again for Min and Max.
        readIn = pass.id();
        last = row.source->read(pass);
        if (last.ok()) {
            // The NaN test has to be there: every comparison with NaN is false, so without it the
            // first reading would never be taken.
            if (std::isnan(min) || last.value < min)
                min = last.value;
            if (std::isnan(max) || last.value > max)
                max = last.value;
        }
        return last;
    }
};

// Holds a copy of its row, so an entry of an older table goes on showing what it was made with
// after the family has been found anew.
struct HardwareEntry : ProvidedInstance {
    HardwareRow row;
    QString instanceId;
    QString processId;

    std::optional<PropertyValue> property(const QString& p) const override
    {
        if (p == QLatin1String("Identifier"))
            return PropertyValue(row.identifier);
        if (p == QLatin1String("Name"))
            return PropertyValue(row.name);
        // A hardware entry has no parent, but the property itself exists, so it answers with an
        // empty text and not with nullopt.
        if (p == QLatin1String("Parent"))
            return PropertyValue(QString());
        if (p == QLatin1String("HardwareType"))
            return PropertyValue(row.type);
        if (p == QLatin1String("InstanceId"))
            return PropertyValue(instanceId);
        if (p == QLatin1String("ProcessId"))
            return PropertyValue(processId);
        // No value at all means that the class has no such property, which differs from a property
        // that is null or absent.
        return std::nullopt;
    }

    const QString& identifier() const { return row.identifier; }
    const QString& name() const { return row.name; }
};

// Shares its PublishedSensor with the model and with other tables, so an extreme seen through one
// table shows in the others. The instance number depends on the position in one table and is
// therefore kept here, not with the sensor.
struct SensorEntry : ProvidedInstance {
    std::shared_ptr<PublishedSensor> sensor;
    QString instanceId;
    QString processId;

    // A read of its own, as a query by position makes it.
    std::optional<PropertyValue> property(const QString& p) const override { return property(p, ReadPass()); }

    // Answers within the caller's pass: Value, Min and Max asked for with the same pass cost one
    // read of the source. The other properties come from the row and read nothing.
    std::optional<PropertyValue> property(const QString& p, const ReadPass& pass) const
    {
        const SensorRow& row = sensor->row;
        if (p == QLatin1String("Value"))
            return propertyOf(sensor->read(pass));
        if (p == QLatin1String("Min") || p == QLatin1String("Max")) {
            // The extremes take the current value into account.
            const Reading& now = sensor->read(pass);
            // Still NaN after the read means no good reading so far, so the extremes give the same
            // null or absent answer as Value. Once there was a good one, they stay available even
            // while the source fails.
            if (std::isnan(sensor->min))
                return propertyOf(now);
            return PropertyValue(p == QLatin1String("Min") ? sensor->min : sensor->max);
        }
        if (p == QLatin1String("Identifier"))
            return PropertyValue(row.identifier);
        if (p == QLatin1String("Name"))
            return PropertyValue(row.name);
        if (p == QLatin1String("Parent"))
            return PropertyValue(row.parent);
        if (p == QLatin1String("SensorType"))
            return PropertyValue(row.type);
        if (p == QLatin1String("Index"))
            return PropertyValue(row.index);
        if (p == QLatin1String("InstanceId"))
            return PropertyValue(instanceId);
        if (p == QLatin1String("ProcessId"))
            return PropertyValue(processId);
        return std::nullopt;
    }

    const QString& identifier() const { return sensor->row.identifier; }
    const QString& name() const { return sensor->row.name; }
};

// A sensor as an enumeration delivers it: its reads share the enumeration's pass.
class PassedSensor : public ProvidedInstance {
public:
    // Takes shares of both the entry and the pass, so the instance stays usable after its cursor
    // is gone.
    PassedSensor(std::shared_ptr<const SensorEntry> entry, std::shared_ptr<const ReadPass> pass)
        : entry_(std::move(entry)), pass_(std::move(pass))
    {
    }

    std::optional<PropertyValue> property(const QString& p) const override { return entry_->property(p, *pass_); }

private:
    std::shared_ptr<const SensorEntry> entry_;
    std::shared_ptr<const ReadPass> pass_;
};

// A class's instances of a table by position, for a set that points at one.
template <typename Entry>
class EntryList : public ProvidedList {
public:
    // Keeps a reference to the vector, not a copy, so the list must not outlive the table that
    // holds both. Callers of at() pass an index below size().
    explicit EntryList(const std::vector<std::shared_ptr<Entry>>& entries) : entries_(entries) { }
    std::size_t size() const override { return entries_.size(); }
    std::shared_ptr<const ProvidedInstance> at(std::size_t index) const override { return entries_[index]; }

    // By identifier, else by a name that only one entry has; the index is made
    // at the first look (a table stays as it is for its life).
    std::optional<std::size_t> find(const QString& key) const override
    {
        // An optional tells "not made yet" from the empty index of an empty table, which would
        // otherwise be made again at each look.
        if (!byIdentifier_) {
            byIdentifier_.emplace();
            QHash<QString, std::size_t> names;
            QSet<QString> shared;
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                byIdentifier_->insert(entries_[i]->identifier(), i);
                if (names.contains(entries_[i]->name()))
                    shared.insert(entries_[i]->name());
                names.insert(entries_[i]->name(), i);
            }
            // Shared names are removed only after the loop. If a name were dropped at its second
            // entry, a third entry would put it back as if it were the only one.
            for (const QString& name : shared)
                names.remove(name);
            byName_ = std::move(names);
        }
        // Identifiers go first, so a key that is one entry's identifier and another's name finds
        // the former.
        if (const auto found = byIdentifier_->constFind(key); found != byIdentifier_->constEnd())
            return *found;
        if (const auto found = byName_.constFind(key); found != byName_.constEnd())
            return *found;
        return std::nullopt;
    }

private:
    const std::vector<std::shared_ptr<Entry>>& entries_;
    // Mutable because find() is const for its callers and fills the index on the way.
    mutable std::optional<QHash<QString, std::size_t>> byIdentifier_;
    mutable QHash<QString, std::size_t> byName_;
};

// The table as published at one moment: a set holds the one it was made from.
struct Table {
    Table() = default;
    // A copy's lists would still refer to the vectors of the table it was copied from, hence no
    // copying.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    std::vector<std::shared_ptr<HardwareEntry>> hardware;
    std::vector<std::shared_ptr<SensorEntry>> sensors;
    EntryList<HardwareEntry> hardwareList{hardware};
    EntryList<SensorEntry> sensorList{sensors};
};

// Walks the table it was made with. At the end the position stays put, so further calls keep
// returning nullptr.
class HardwareCursor : public ProvidedCursor {
public:
    explicit HardwareCursor(std::shared_ptr<const Table> table) : table_(std::move(table)) { }

    std::shared_ptr<const ProvidedInstance> next() override
    {
        if (at_ >= table_->hardware.size())
            return nullptr;
        return table_->hardware[at_++];
    }

private:
    std::shared_ptr<const Table> table_;
    std::size_t at_ = 0;
};

// One enumeration of the sensors is one pass.
class SensorCursor : public ProvidedCursor {
public:
    explicit SensorCursor(std::shared_ptr<const Table> table)
        : table_(std::move(table)), pass_(std::make_shared<const ReadPass>(true))
    {
    }

    std::shared_ptr<const ProvidedInstance> next() override
    {
        if (at_ >= table_->sensors.size())
            return nullptr;
        // Wraps the entry instead of handing it out as it is, because the entry's own property()
        // starts a new pass for each call and would read shared files again for each sensor.
        return std::make_shared<PassedSensor>(table_->sensors[at_++], pass_);
    }

private:
    std::shared_ptr<const Table> table_;
    std::shared_ptr<const ReadPass> pass_;
    std::size_t at_ = 0;
};

// Everything found for one set of roots: the families, what each found, and
// the table assembled from them.
struct Model {
    // The order of the families here is the order of the rows in the table and so decides the
    // instance numbers.
    explicit Model(const SourceRoots& roots)
    {
        families.push_back(std::make_unique<CpuFamily>(roots));
        families.push_back(std::make_unique<MemoryFamily>(roots));
        auto chips = std::make_unique<HwmonFamily>(roots);
        // The plain pointer is taken before ownership moves into the vector. It stays valid
        // because moving a unique_ptr leaves the object where it is, and the vector keeps it as
        // long as the model lives.
        hwmon = chips.get();
        families.push_back(std::move(chips));
        // The families that came later, the steadiest first, so that the rows
        // of those that come and go (mounts, interfaces) move the fewest.
        families.push_back(std::make_unique<SystemFamily>(roots));
        families.push_back(std::make_unique<NvidiaFamily>(roots));
        families.push_back(std::make_unique<DrmFamily>(roots));
        families.push_back(std::make_unique<BatteryFamily>(roots));
        families.push_back(std::make_unique<FilesystemFamily>(roots));
        families.push_back(std::make_unique<BlockDeviceFamily>(roots));
        families.push_back(std::make_unique<NetworkFamily>(roots));
        // One slot per family with the same index, so this has to follow the last push_back.
        found.resize(families.size());
    }

    std::vector<std::unique_ptr<SensorFamily>> families;
    HwmonFamily* hwmon = nullptr;
    struct Found {
        std::vector<HardwareRow> hardware;
        std::vector<std::shared_ptr<PublishedSensor>> sensors;
    };
    std::vector<Found> found;  // per family
    std::shared_ptr<const Table> table;
    Clock::time_point checkedAt;

    // The family's rows found anew; the same sensor keeps what was seen of it.
    void discover(std::size_t family)
    {
        FamilyRows rows = families[family]->discover();
        // What the last look found, by identifier: a sensor that was gone at one look and returns
        // at a later one starts with new extremes.
        std::map<QString, std::shared_ptr<PublishedSensor>> before;
        for (const auto& sensor : found[family].sensors)
            before[sensor->row.identifier] = sensor;
        Found now;
        now.hardware = std::move(rows.hardware);
        for (SensorRow& row : rows.sensors) {
            auto sensor = std::make_shared<PublishedSensor>(std::move(row));
            if (const auto earlier = before.find(sensor->row.identifier); earlier != before.end()) {
                SensorSource& old = *earlier->second->row.source;
                // State is handed over only between sources of the same class. If the class has
                // changed, the new source starts afresh, but the sensor still keeps its extremes.
                if (typeid(old) == typeid(*sensor->row.source))
                    sensor->row.source->takeOver(old);
                // Without this, one more sensor in a family would reset the extremes of all the
                // others in it.
                sensor->min = earlier->second->min;
                sensor->max = earlier->second->max;
            }
            now.sensors.push_back(std::move(sensor));
        }
        found[family] = std::move(now);
    }

    // Numbers count from 1 across all families, separately for hardware and sensors: families with
    // one and two hardware rows get "1", "2" and "3". The finished table replaces the old one in a
    // single step, and whoever holds the old one keeps it.
    void assemble()
    {
        auto made = std::make_shared<Table>();
        const QString processId = QString::number(::getpid());
        for (const Found& family : found) {
            for (const HardwareRow& row : family.hardware) {
                auto entry = std::make_shared<HardwareEntry>();
                entry->row = row;
                entry->processId = processId;
                entry->instanceId = QString::number(made->hardware.size() + 1);
                made->hardware.push_back(std::move(entry));
            }
            for (const auto& sensor : family.sensors) {
                auto entry = std::make_shared<SensorEntry>();
                entry->sensor = sensor;
                entry->processId = processId;
                entry->instanceId = QString::number(made->sensors.size() + 1);
                made->sensors.push_back(std::move(entry));
            }
        }
        table = std::move(made);
    }

    // Fails when there is nothing to read at all.
    void refuseWithoutSources(const SourceRoots& roots) const
    {
        // Tells of the last look at the folder and is false before the first, so the families must
        // have been discovered before this is called. A readable folder is enough, even without
        // chips; otherwise one of the three procfs files will do.
        if (hwmon->folderReadable())
            return;
        const QString stat = roots.procfs + QStringLiteral("/stat");
        const QString cpuinfo = roots.procfs + QStringLiteral("/cpuinfo");
        const QString meminfo = roots.procfs + QStringLiteral("/meminfo");
        if (!readable(stat) && !readable(cpuinfo) && !readable(meminfo))
            throw Failure(QStringLiteral("No hardware sensors can be read: neither %1 nor %2, %3 or %4 is readable")
                              .arg(QString::fromLocal8Bit(hwmon->folder()), stat, cpuinfo, meminfo));
    }
};

// One model per key of the roots, shared by all publishers with that key. This is what keeps
// numbers and extremes from one connection to the next.
std::map<QString, std::shared_ptr<Model>>& models()
{
    static std::map<QString, std::shared_ptr<Model>> table;
    return table;
}

class Publisher : public NamespaceProvider {
public:
    explicit Publisher(std::shared_ptr<const SourceRoots> roots) : roots_(std::move(roots)), key_(roots_->key()) { }

    void connect() override
    {
        // A reference into the map: if building the model throws, the slot stays empty and the
        // next connection tries again from the start.
        std::shared_ptr<Model>& slot = models()[key_];
        const auto now = recheckNow();
        if (!slot) {
            auto model = std::make_shared<Model>(*roots_);
            for (std::size_t family = 0; family < model->families.size(); ++family)
                model->discover(family);
            model->refuseWithoutSources(*roots_);
            model->assemble();
            model->checkedAt = now;
            slot = std::move(model);
        } else if (now - slot->checkedAt >= RecheckAfter) {
            // A table 0.4 s old is used without asking anyone; at 1.2 s each family is asked, and
            // only those that changed are found anew.
            bool changed = false;
            for (std::size_t family = 0; family < slot->families.size(); ++family) {
                if (slot->families[family]->changed()) {
                    slot->discover(family);
                    changed = true;
                }
            }
            slot->refuseWithoutSources(*roots_);
            // With no change the old table stays, and with it the find() indexes already made.
            if (changed)
                slot->assemble();
            slot->checkedAt = now;
        }
        // This publisher stays with this table until connect() is called again, even if another
        // publisher has a newer one made meanwhile.
        table_ = slot->table;
    }

    // The same lists every time (a copy shares them), so that a query parsed
    // before is known again at once.
    QStringList classNames() const override
    {
        static const QStringList names{HardwareClass, SensorClass};
        return names;
    }

    // Expects one of classNames(): whatever is not Hardware is taken for Sensor, here as in open()
    // and list().
    QStringList propertyNames(const QString& className) const override
    {
        static const QStringList hardware{QStringLiteral("HardwareType"), QStringLiteral("Identifier"),
                                          QStringLiteral("InstanceId"),   QStringLiteral("Name"),
                                          QStringLiteral("Parent"),       QStringLiteral("ProcessId")};
        static const QStringList sensor{QStringLiteral("Identifier"), QStringLiteral("Index"),
                                        QStringLiteral("InstanceId"), QStringLiteral("Max"),
                                        QStringLiteral("Min"),        QStringLiteral("Name"),
                                        QStringLiteral("Parent"),     QStringLiteral("ProcessId"),
                                        QStringLiteral("SensorType"), QStringLiteral("Value")};
        return className == HardwareClass ? hardware : sensor;
    }

    std::unique_ptr<ProvidedCursor> open(const QString& className) override
    {
        // A caller that did not connect first gets the table now; later calls go on with the same
        // one.
        if (!table_)
            connect();
        if (className == HardwareClass)
            return std::make_unique<HardwareCursor>(table_);
        return std::make_unique<SensorCursor>(table_);
    }

    std::shared_ptr<const ProvidedList> list(const QString& className) override
    {
        if (!table_)
            connect();
        // Shares the table's ownership: no list is made.
        if (className == HardwareClass)
            return std::shared_ptr<const ProvidedList>(table_, &table_->hardwareList);
        return std::shared_ptr<const ProvidedList>(table_, &table_->sensorList);
    }

private:
    std::shared_ptr<const SourceRoots> roots_;
    QString key_;
    std::shared_ptr<const Table> table_;
};

}

std::shared_ptr<NamespaceProvider> makeLinuxSensorPublisher()
{
    // Every connection makes a publisher; where it looks is worked out again
    // only when the environment that names the roots changed.
    static const char* const Variables[] = {"TEVRANO_SYSFS_ROOT", "TEVRANO_PROCFS_ROOT", "TEVRANO_SENSORS_CONFIG",
                                            "TEVRANO_NVML_LIBRARY", "TEVRANO_SENSORS_LOOPBACK"};
    struct Seen {
        std::optional<std::string> values[std::size(Variables)];
        std::shared_ptr<const SourceRoots> roots;
    };
    static Seen seen;
    // No roots yet on the first call, so the comparison is skipped and they are worked out.
    bool same = bool(seen.roots);
    for (std::size_t i = 0; i < std::size(Variables) && same; ++i) {
        const char* now = ::getenv(Variables[i]);
        // An unset variable equals only an unset one, so setting or removing a variable counts as
        // a change just as a new value does.
        same = seen.values[i] ? now && *seen.values[i] == now : !now;
    }
    if (!same) {
        seen.roots = std::make_shared<const SourceRoots>(SourceRoots::fromEnvironment());
        for (std::size_t i = 0; i < std::size(Variables); ++i) {
            const char* now = ::getenv(Variables[i]);
            // Copied into a string of its own, since the memory getenv() points to may change when
            // the environment does.
            seen.values[i] = now ? std::optional<std::string>(now) : std::nullopt;
        }
    }
    return std::make_shared<Publisher>(seen.roots);
}

// Takes the roots as given, without a look at the environment. Roots with the same key still share
// one model.
std::shared_ptr<NamespaceProvider> makeLinuxSensorPublisher(const SourceRoots& roots)
{
    return std::make_shared<Publisher>(std::make_shared<const SourceRoots>(roots));
}

void setRecheckClock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    setSourcesClock(std::move(clock));
}

}
