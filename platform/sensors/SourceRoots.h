#pragma once

#include <QString>

namespace sensors {

// Where the sensor families look: the sysfs and procfs trees, the user's
// lm-sensors configuration and the NVIDIA management library.
struct SourceRoots {
    QString sysfs = QStringLiteral("/sys");
    QString procfs = QStringLiteral("/proc");
    // One configuration file read alone (as `sensors -c FILE` reads it);
    // empty: the system's, /etc/sensors3.conf (else /etc/sensors.conf) and
    // then the files of /etc/sensors.d.
    QString sensorsConfig;
    // The library dlopen() is asked for; empty: none is loaded.
    QString nvidiaLibrary = QStringLiteral("libnvidia-ml.so.1");
    // Whether the loopback interface "lo" has rows too.
    bool loopbackNetwork = false;

    // TEVRANO_SYSFS_ROOT, TEVRANO_PROCFS_ROOT, TEVRANO_SENSORS_CONFIG,
    // TEVRANO_NVML_LIBRARY and TEVRANO_SENSORS_LOOPBACK (1: "lo" too), where
    // set, replace the defaults.
    static SourceRoots fromEnvironment();

    // The same roots give the same text.
    QString key() const;
};

}
