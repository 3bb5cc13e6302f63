#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"
#include "platform/sensors/ValueFileSource.h"

#include <QStringList>

namespace sensors {

// The graphics cards of <sysfs>/class/drm that sit on PCI (AMD, Intel and
// others; NVIDIA's own driver tells nothing here and has its family), one
// hardware entry per card by its PCI address ("/atigpu/pci-0300",
// "/intelgpu/pci-0010"):
//  - the load of the GPU (gpu_busy_percent), on every card, "?" where the
//    card lacks the file or cannot read it (some APUs answer EINVAL): it jumps
//    between 0 and 100 on many cards, so a read gives the mean of the
//    readings of the last two seconds;
//  - the load of its memory controller (mem_busy_percent), alike;
//  - the video memory used and total (SmallData, MB) where the card tells it;
//  - the GPU's clock (MHz) where the card tells it (gt_cur_freq_mhz).
// The cards are looked at again when the folder's listing changes.
class DrmFamily : public SensorFamily {
public:
    explicit DrmFamily(SourceRoots roots);
    FamilyRows discover() override;
    bool changed() override;

    // How far back a load's mean reaches.
    static constexpr std::chrono::seconds LoadWindow{2};

private:
    QStringList cards() const;

    SourceRoots roots_;
    QStringList cards_;
    HeldFolders folders_;
};

}
