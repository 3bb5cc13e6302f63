#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"

#include <QByteArray>

namespace sensors {

// Every mounted file system on a block device (not tmpfs, proc and the like,
// nor read-only images such as squashfs), once per device at its first mount
// point, from <procfs>/self/mounts: "/fs/home" for /home ("/fs/-" for /), with
// the space used (Load, %, as df counts it) and the space used and free (Data,
// GB). One statvfs(2) a read; mounts are looked at again when the mount table
// changes (as procfs tells by poll(2), without a read; a copied table is read
// again and compared).
class FilesystemFamily : public SensorFamily {
public:
    explicit FilesystemFamily(SourceRoots roots);
    ~FilesystemFamily() override;
    FamilyRows discover() override;
    bool changed() override;

private:
    QByteArray readTable();

    SourceRoots roots_;
    QByteArray mounts_;  // as read at the last look
    int tableFd_ = -1;   // held open where procfs tells its changes
};

}
