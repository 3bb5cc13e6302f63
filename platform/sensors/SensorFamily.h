#pragma once

#include "platform/sensors/SourceFiles.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The interface between the hardware-monitor publisher and the families of
// sensors it publishes (the processors, the memory, the hwmon chips, the
// graphics cards, ...): each family finds its hardware and sensors and tells
// when they changed; each sensor has a source that reads its value.
namespace sensors {

// What a read of a sensor's source gives: a value, none for now (the source
// has none at the moment: "?"), or a failure to read it, with the reason.
struct Reading {
    enum class Kind { Value, Missing, Unreadable };
    Kind kind = Kind::Unreadable;
    double value = 0;
    QString reason;

    static Reading of(double number) { return {Kind::Value, number, {}}; }
    static Reading missing(const QString& why = {}) { return {Kind::Missing, 0, why}; }
    static Reading unreadable(const QString& why) { return {Kind::Unreadable, 0, why}; }
    bool ok() const { return kind == Kind::Value; }
};

// Reads made together: within one pass over the whole table, a file that
// several sensors take their values from is read once (a shared pass); a read
// of one sensor is a pass of its own, which reads only what that sensor needs.
class ReadPass {
public:
    explicit ReadPass(bool shared = false);
    std::uint64_t id() const { return id_; }
    bool shared() const { return shared_; }

private:
    std::uint64_t id_;
    bool shared_;
};

// Where one sensor's value comes from.
class SensorSource {
public:
    virtual ~SensorSource() = default;
    virtual Reading read(const ReadPass& pass) = 0;
    // Takes over what the same sensor's earlier source kept between reads (a
    // counter, a sample, a window), after its family looked again; `earlier`
    // is of the same type.
    virtual void takeOver(SensorSource& /*earlier*/) { }
};

struct HardwareRow {
    QString identifier;
    QString name;
    QString type;
};

struct SensorRow {
    QString identifier;
    QString name;
    QString type;    // in the table's vocabulary: Temperature, Load, Clock, Data, ...
    QString parent;  // its hardware's identifier
    int index = 0;   // its place among the sensors of its kind on that hardware
    std::shared_ptr<SensorSource> source;
};

struct FamilyRows {
    std::vector<HardwareRow> hardware;
    std::vector<SensorRow> sensors;

    HardwareRow& addHardware(const QString& identifier, const QString& name, const QString& type);
    // A sensor of the hardware: identifier <hardware>/<segment>/<number>.
    SensorRow& addSensor(const HardwareRow& hardware, const QString& segment, int number, const QString& name,
                         const QString& type, std::shared_ptr<SensorSource> source, int index);

private:
    std::set<QString> identifiers_;
};

// One family of sensors.
class SensorFamily {
public:
    virtual ~SensorFamily() = default;
    // Its hardware and sensors as they are now, in the order they are published.
    virtual FamilyRows discover() = 0;
    // Whether discover() would find another set now: a chip, an interface or
    // a mount that came or went. Asked at most once a second, so cheap.
    virtual bool changed() { return false; }
};

// The clock the sources take their rates and averages by (and the publisher
// its once-a-second look): the steady clock unless a test steps one of its own.
using SourcesClock = std::chrono::steady_clock;
SourcesClock::time_point sourcesNow();
void setSourcesClock(std::function<SourcesClock::time_point()> clock);

// A small file that several sensors take their values from (a device's
// counters, a battery's status): read once a pass.
class SharedFile {
public:
    SharedFile(std::shared_ptr<HeldFolder> folder, QByteArray name);

    // Its content as this pass read it; nullopt when it cannot be read.
    const std::optional<std::string>& content(const ReadPass& pass);
    QString path() const;

private:
    std::shared_ptr<HeldFolder> folder_;
    QByteArray name_;
    std::uint64_t readIn_ = 0;
    std::optional<std::string> content_;
};

// A rate (per second) from a counter kept between reads, never by waiting: the
// change since the last read that lies at least MinWindow back. A counter that
// went back wrapped at 32 bits when it was below that, else it was reset (a
// device taken away and back) and counts from zero.
class CounterRate {
public:
    static constexpr std::chrono::milliseconds MinWindow{100};

    // The first reading (at discovery): the first rate is the change since.
    void start(SourcesClock::time_point at, std::uint64_t counter);
    // The rate at this reading; nullopt while no window is long enough yet.
    std::optional<double> rateAt(SourcesClock::time_point at, std::uint64_t counter);

private:
    bool started_ = false;
    SourcesClock::time_point since_;
    std::uint64_t counter_ = 0;
    std::optional<double> last_;
};

// A part of an identifier: what a script can write without quoting
// (letters, digits, "-", "_", ".", ":" and "+"; anything else becomes "_").
QString identifierPart(const QString& text);

}
