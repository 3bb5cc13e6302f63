#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"

namespace sensors {

// The processors from procfs: one hardware entry per package ("/intelcpu/0",
// "/amdcpu/0" or "/cpu/0", named by its model), with the total load of its
// processors and each one's load (Load, %, the change of /proc/stat between
// two reads), and each one's clock (Clock, MHz, from cpufreq, else from
// /proc/cpuinfo). A load reads only the lines of /proc/stat it needs, and the
// file not at all sooner than its window can fill (the last load stands
// then); a clock reads the lines of /proc/cpuinfo up to its processor's.
class CpuFamily : public SensorFamily {
public:
    explicit CpuFamily(SourceRoots roots);
    FamilyRows discover() override;

private:
    SourceRoots roots_;
};

}
