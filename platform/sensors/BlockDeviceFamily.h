#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"
#include "platform/sensors/ValueFileSource.h"

#include <QStringList>

namespace sensors {

// The disks of <sysfs>/block (whole devices; loop, RAM, zram, device-mapper
// and optical devices left out), "/hdd/sda" by the kernel's name, with their
// read and write rates (Throughput, bytes/s) from the sectors counted in their
// stat file, over the time between two reads. Disks are looked at again when
// the folder's listing changes.
class BlockDeviceFamily : public SensorFamily {
public:
    explicit BlockDeviceFamily(SourceRoots roots);
    FamilyRows discover() override;
    bool changed() override;

private:
    QStringList disks() const;

    SourceRoots roots_;
    QStringList disks_;
    HeldFolders folders_;
};

}
