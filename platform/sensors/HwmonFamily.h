#pragma once

#include "platform/sensors/LmSensorsConfig.h"
#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceRoots.h"
#include "platform/sensors/ValueFileSource.h"

#include <QStringList>

#include <ctime>

#include <sys/stat.h>
#include <sys/types.h>

namespace sensors {

// Every chip of <sysfs>/class/hwmon as one hardware entry, in the kernel's
// order (hwmon0, hwmon1, ..., hwmon10), identified by the name lm-sensors
// gives it ("/lpc/nct6775-isa-0290"; GPUs under /atigpu and /nvidiagpu, disks
// under /hdd). Its voltage, current, temperature, fan, power, energy and
// humidity inputs are its sensors in V, A, °C, RPM, W, J and %, named by the
// chip's _label files where it has them, each identified by the kernel's
// number of the input ("temperature/1" for temp1).
//
// The user's lm-sensors configuration applies as `sensors` applies it
// (LmSensorsConfig): its labels name the inputs (before the _label files), its
// ignore statements hide them, its compute statements turn their raw values
// into the real ones. A hidden input keeps the identifiers of the others.
//
// The chips are looked at again when the folder's listing changes: a stat of
// it where its file system keeps folder stamps (a copied tree), else a listing
// (sysfs keeps none for its class folders); and when a configuration file
// changed.
class HwmonFamily : public SensorFamily {
public:
    explicit HwmonFamily(SourceRoots roots);
    ~HwmonFamily() override;

    FamilyRows discover() override;
    bool changed() override;

    // Whether the hwmon folder could be listed at the last look.
    bool folderReadable() const { return folderReadable_; }
    const QByteArray& folder() const { return hwmon_; }

private:
    // What a stat of a folder says about its entries: when one is added,
    // removed or renamed, one of these changes (on file systems that keep them).
    struct FolderStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        nlink_t links = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FolderStamp& other) const;
    };
    static FolderStamp stampOf(const struct stat& info);
    static bool settled(const FolderStamp& stamp);
    void look();
    void addChip(FamilyRows& rows, const QString& chip);
    // Where the configuration comes from, and what its files look like now.
    QStringList configFiles() const;
    QString configFolder() const;
    QString configStamp() const;

    SourceRoots roots_;
    QByteArray hwmon_;
    QStringList chips_;  // as listed at the last look
    bool looked_ = false;
    bool folderReadable_ = false;
    FolderStamp stamp_;
    bool stampKept_ = false;
    // The hwmon folder held open, so that its stamp is had without a walk along its path.
    int folderFd_ = -1;
    HeldFolders folders_;
    LmSensorsConfig config_;
    QString configStamp_;
    QStringList toldProblems_;
};

}
