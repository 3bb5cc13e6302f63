#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"

namespace sensors {

// The memory from /proc/meminfo: "/ram" with its load (Load, %), the used and
// the available memory (Data, GB). A read takes the leading lines of the file
// (MemTotal and MemAvailable come first); the rest only on a kernel without
// MemAvailable.
class MemoryFamily : public SensorFamily {
public:
    explicit MemoryFamily(SourceRoots roots);
    FamilyRows discover() override;

private:
    SourceRoots roots_;
};

}
