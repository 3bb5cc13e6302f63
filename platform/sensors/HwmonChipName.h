#pragma once

#include <QString>

// The name that lm-sensors gives a hwmon chip, as `sensors` prints it above
// the chip's values and as its configuration's chip statements match it:
// the chip's name, its bus and its address on that bus ("nct6775-isa-0290",
// "amdgpu-pci-0300", "lm75-i2c-0-48", "acpitz-acpi-0", "acpitz-virtual-0").
// The bus and the address come from the device the chip's folder links to, so
// the same chip has the same name at every start and after it was plugged
// out and in again, whatever hwmon number the kernel gave it this time.
namespace sensors {

struct HwmonChipName {
    enum class Bus { Isa, Pci, I2c, Spi, Virtual, Acpi, Hid, Mdio, Scsi };

    QString prefix;  // the chip's name file
    Bus bus = Bus::Virtual;
    int busNumber = 0;  // the adapter of an I2C, SPI, HID or SCSI chip
    int address = 0;

    // "nct6775-isa-0290".
    QString text() const;

    // The name of the chip in `chipFolder` (a folder of <sysfs>/class/hwmon),
    // whose name file holds `prefix`. A chip without a device link is virtual;
    // so is one whose device lies on a bus lm-sensors does not know.
    static HwmonChipName of(const QString& sysfsRoot, const QString& chipFolder, const QString& prefix);
};

}
