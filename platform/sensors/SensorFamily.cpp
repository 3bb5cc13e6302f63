/*
 * Provides what the sensor families have in common: pass ids, the building of rows, a clock that
 * can be replaced, a file read once a pass and a rate from a counter. Each ReadPass gets a fresh
 * id, and SharedFile reads again when the id differs from its last one. CounterRate asks no clock
 * itself: its callers pass the time in.
 */
#include "platform/sensors/SensorFamily.h"

namespace sensors {

namespace {

// Counts from 1, which leaves 0 to mean "not read yet" in the caches that compare ids.
std::uint64_t nextPassId()
{
    static std::uint64_t last = 0;
    return ++last;
}

}

ReadPass::ReadPass(bool shared) : id_(nextPassId()), shared_(shared)
{
}

// A repeated identifier gets the first free suffix: "/a", then "/a#2", then "/a#3". The returned
// reference holds only until the next row is added, as the vector may move its rows.
HardwareRow& FamilyRows::addHardware(const QString& identifier, const QString& name, const QString& type)
{
    HardwareRow row{identifier, name, type};
    for (int second = 2; !identifiers_.insert(row.identifier).second; ++second)
        row.identifier = identifier + QStringLiteral("#%1").arg(second);
    hardware.push_back(row);
    return hardware.back();
}

SensorRow& FamilyRows::addSensor(const HardwareRow& hardware, const QString& segment, int number, const QString& name,
                                 const QString& type, std::shared_ptr<SensorSource> source, int index)
{
    SensorRow row;
    row.identifier = hardware.identifier + QLatin1Char('/') + segment + QLatin1Char('/') + QString::number(number);
    row.name = name;
    row.type = type;
    row.parent = hardware.identifier;
    row.index = index;
    row.source = std::move(source);
    sensors.push_back(std::move(row));
    return sensors.back();
}

namespace {

std::function<SourcesClock::time_point()>& sourcesClock()
{
    static std::function<SourcesClock::time_point()> clock;
    return clock;
}

}

SourcesClock::time_point sourcesNow()
{
    // An empty function stands for the steady clock, so setting an empty one goes back to it.
    const auto& clock = sourcesClock();
    return clock ? clock() : SourcesClock::now();
}

void setSourcesClock(std::function<SourcesClock::time_point()> clock)
{
    sourcesClock() = std::move(clock);
}

SharedFile::SharedFile(std::shared_ptr<HeldFolder> folder, QByteArray name)
    : folder_(std::move(folder)), name_(std::move(name))
{
}

const std::optional<std::string>& SharedFile::content(const ReadPass& pass)
{
    if (pass.id() != readIn_) {
        readIn_ = pass.id();
        char buffer[ValueFileBound * 4];
        const ssize_t got = folder_->read(name_.constData(), buffer, sizeof buffer);
        // A failed read is kept as nullopt for the whole pass, while an empty file gives an empty
        // string.
        content_ = got < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, std::size_t(got)));
    }
    return content_;
}

QString SharedFile::path() const
{
    return QString::fromLocal8Bit(folder_->path() + '/' + name_);
}

void CounterRate::start(SourcesClock::time_point at, std::uint64_t counter)
{
    started_ = true;
    since_ = at;
    counter_ = counter;
}

std::optional<double> CounterRate::rateAt(SourcesClock::time_point at, std::uint64_t counter)
{
    if (!started_) {
        start(at, counter);
        return last_;
    }
    const auto window = at - since_;
    // The start of the window stays put, so quick reads repeat the last rate until their time adds
    // up to MinWindow.
    if (window < MinWindow)
        return last_;
    std::uint64_t change = counter - counter_;
    if (counter < counter_) {
        constexpr std::uint64_t Wrap32 = std::uint64_t(1) << 32;
        // From 4294967290 to 10 the change is 6 + 10 = 16. From 5000000000 to 10 it is 10.
        change = counter_ < Wrap32 ? Wrap32 - counter_ + counter : counter;
    }
    last_ = double(change) / std::chrono::duration<double>(window).count();
    since_ = at;
    counter_ = counter;
    return last_;
}

QString identifierPart(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char(':') ||
            c == QLatin1Char('+');
        safe += plain ? c : QLatin1Char('_');
    }
    // An empty part would leave two slashes in a row in an identifier.
    return safe.isEmpty() ? QStringLiteral("_") : safe;
}

}
