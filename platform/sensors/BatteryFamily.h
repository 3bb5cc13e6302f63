#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"
#include "platform/sensors/ValueFileSource.h"

#include <QStringList>

namespace sensors {

// The batteries of <sysfs>/class/power_supply, "/battery/BAT0": the charge
// (Level, %), the state as a number, since a value is one (Factor: 1
// charging, 2 discharging, 3 not charging, 4 full, 0 unknown), the power drawn
// or given (W; the current in A where the battery tells no power), the voltage
// (V) and, where the kernel gives them, the time until empty and until full
// (TimeSpan, seconds). Batteries are looked at again when the folder's
// listing changes.
class BatteryFamily : public SensorFamily {
public:
    explicit BatteryFamily(SourceRoots roots);
    FamilyRows discover() override;
    bool changed() override;

    // The state's number for the kernel's word ("Discharging" is 2).
    static double stateCode(std::string_view word);

private:
    QStringList batteries() const;

    SourceRoots roots_;
    QStringList batteries_;
    HeldFolders folders_;
};

}
