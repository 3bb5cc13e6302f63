#pragma once

#include "platform/sensors/SensorFamily.h"
#include "platform/sensors/SourceFiles.h"

#include <QByteArray>

#include <map>
#include <memory>

namespace sensors {

// A sensor whose value is the number in one value file (a sysfs attribute),
// times a scale from the kernel's unit to the published one (0.001 for
// millidegrees). The file is opened by its name in its folder, held open.
class ValueFileSource : public SensorSource {
public:
    ValueFileSource(std::shared_ptr<HeldFolder> folder, QByteArray name, double scale = 1.0);

    Reading read(const ReadPass& pass) override;
    // The file's number, times the scale, or why there is none.
    static Reading readNumber(HeldFolder& folder, const QByteArray& name, double scale);

    QByteArray path() const { return folder_->path() + '/' + name_; }

private:
    std::shared_ptr<HeldFolder> folder_;
    QByteArray name_;
    double scale_;
};

// The folders a family's value files are in, each held once.
class HeldFolders {
public:
    std::shared_ptr<HeldFolder> folder(const QByteArray& path);
    // A source for the file at `path` (folder and name).
    std::shared_ptr<ValueFileSource> valueFile(const QString& path, double scale = 1.0);
    // Each is opened again at its next read.
    void forgetAll();

private:
    std::map<QByteArray, std::shared_ptr<HeldFolder>> folders_;
};

}
