/*
 * Finds the batteries in the power supply folder and offers a sensor for each known attribute file
 * that can be read. discover() stores the sorted names it worked from; changed() lists the folder
 * again and compares with them, so its answer is relative to the last discover(). Numeric
 * attributes become value file sources, while the status word goes through StateSource, which maps
 * it to a number with stateCode().
 */
#include "platform/sensors/BatteryFamily.h"

#include "platform/sensors/SourceFiles.h"

namespace sensors {

namespace {

class StateSource : public SensorSource {
public:
    StateSource(std::shared_ptr<HeldFolder> folder) : file_(std::move(folder), "status") { }

    Reading read(const ReadPass& pass) override
    {
        // A failed read gives an unreadable reading, which stays distinct from the 0 of a state
        // word that is not known.
        const auto& content = file_.content(pass);
        if (!content)
            return Reading::unreadable(QStringLiteral("%1 cannot be read").arg(file_.path()));
        // stateCode() compares whole words, so a line end left on "Full" would turn 4 into 0.
        return Reading::of(BatteryFamily::stateCode(trimmed(*content)));
    }

private:
    SharedFile file_;
};

}

double BatteryFamily::stateCode(std::string_view word)
{
    if (word == "Charging")
        return 1;
    if (word == "Discharging")
        return 2;
    if (word == "Not charging")
        return 3;
    if (word == "Full")
        return 4;
    // Any other word ends here, an empty one or one in different case included.
    return 0;
}

BatteryFamily::BatteryFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

QStringList BatteryFamily::batteries() const
{
    const QString folder = roots_.sysfs + QStringLiteral("/class/power_supply/");
    QStringList found;
    for (const QString& name : listDirectory(folder).value_or(QStringList()))
        if (readSmallText(folder + name + QStringLiteral("/type")) == QLatin1String("Battery"))
            found << name;
    // The list comparison in changed() depends on order, so without sorting the same batteries
    // listed in another order would count as a change.
    found.sort();
    return found;
}

bool BatteryFamily::changed()
{
    return batteries() != batteries_;
}

FamilyRows BatteryFamily::discover()
{
    FamilyRows rows;
    batteries_ = batteries();
    folders_.forgetAll();
    for (const QString& name : batteries_) {
        const QString folder = roots_.sysfs + QStringLiteral("/class/power_supply/") + name;
        QString model = readSmallText(folder + QStringLiteral("/model_name"));
        const HardwareRow battery = rows.addHardware(
            QStringLiteral("/battery/") + identifierPart(name),
            model.isEmpty() ? name : model + QStringLiteral(" (") + name + QLatin1Char(')'), QStringLiteral("Battery"));
        auto file = [&](const char* attribute) { return folder + QLatin1Char('/') + QLatin1String(attribute); };
        if (readable(file("capacity")))
            rows.addSensor(battery, QStringLiteral("level"), 0, QStringLiteral("Charge Level"), QStringLiteral("Level"),
                           folders_.valueFile(file("capacity")), 0);
        if (readable(file("status")))
            rows.addSensor(battery, QStringLiteral("factor"), 0, QStringLiteral("Charge State"),
                           QStringLiteral("Factor"),
                           std::make_shared<StateSource>(folders_.folder(folder.toLocal8Bit())), 0);
        // Power wins over current: a battery with both files gets only the power sensor. The
        // factor takes millionths to whole units, so 12500000 µW reads as 12.5 W.
        if (readable(file("power_now")))
            rows.addSensor(battery, QStringLiteral("power"), 0, QStringLiteral("Power"), QStringLiteral("Power"),
                           folders_.valueFile(file("power_now"), 1e-6), 0);  // µW
        else if (readable(file("current_now")))
            rows.addSensor(battery, QStringLiteral("current"), 0, QStringLiteral("Current"), QStringLiteral("Current"),
                           folders_.valueFile(file("current_now"), 1e-6), 0);  // µA
        if (readable(file("voltage_now")))
            rows.addSensor(battery, QStringLiteral("voltage"), 0, QStringLiteral("Voltage"), QStringLiteral("Voltage"),
                           folders_.valueFile(file("voltage_now"), 1e-6), 0);  // µV
        if (readable(file("time_to_empty_now")))
            rows.addSensor(battery, QStringLiteral("timespan"), 0, QStringLiteral("Remaining Time"),
                           QStringLiteral("TimeSpan"), folders_.valueFile(file("time_to_empty_now")), 0);
        // Index 1 is fixed even when the time until empty is absent, so this sensor's number does
        // not depend on which files exist.
        if (readable(file("time_to_full_now")))
            rows.addSensor(battery, QStringLiteral("timespan"), 1, QStringLiteral("Time to Full"),
                           QStringLiteral("TimeSpan"), folders_.valueFile(file("time_to_full_now")), 1);
    }
    return rows;
}

}
