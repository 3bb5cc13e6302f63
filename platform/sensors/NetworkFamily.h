#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"
#include "platform/sensors/ValueFileSource.h"

#include <QStringList>

namespace sensors {

// The network interfaces of <sysfs>/class/net ("lo" only when asked for),
// "/nic/eth0" by their name, with the download and upload rates (Throughput,
// bytes/s, over the time between two reads, a counter that wrapped at 32 bits
// taken as such) and the data received and sent since the interface came up
// (Data, GB). Interfaces are looked at again when the folder's listing
// changes.
class NetworkFamily : public SensorFamily {
public:
    explicit NetworkFamily(SourceRoots roots);
    FamilyRows discover() override;
    bool changed() override;

private:
    QStringList interfaces() const;

    SourceRoots roots_;
    QStringList interfaces_;
    HeldFolders folders_;
};

}
