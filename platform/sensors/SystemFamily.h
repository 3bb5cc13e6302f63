#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"

namespace sensors {

// The system as a whole, "/system": the load average over 1, 5 and 15
// minutes (Factor, from /proc/loadavg), the number of processes (Factor, the
// processes' folders of /proc), the uptime (TimeSpan, seconds, /proc/uptime),
// and the swap in use (Load, %, and Data, GB, from /proc/meminfo).
class SystemFamily : public SensorFamily {
public:
    explicit SystemFamily(SourceRoots roots);
    FamilyRows discover() override;

private:
    SourceRoots roots_;
};

}
