#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"

namespace sensors {

class NvmlLibrary;

// NVIDIA graphics cards through the NVIDIA management library of the driver,
// loaded at run time (no build dependency; without it, no rows and one log
// line that says why). One hardware entry per card, "/nvidiagpu/pci-0100" by
// its PCI address (as lm-sensors names a PCI device), with its temperature,
// the load of the GPU and of its memory controller, its core and memory
// clocks, its fan (Control, %), its power (W) and its memory used, total and
// free (SmallData, MB): each one library call, on the handle opened once,
// never a process started. A value the card does not support gives no row.
class NvidiaFamily : public SensorFamily {
public:
    explicit NvidiaFamily(SourceRoots roots);
    FamilyRows discover() override;

private:
    SourceRoots roots_;
};

}
