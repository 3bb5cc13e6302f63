/*
 * Works out the lm-sensors name of a hwmon chip from the links in its sysfs folder. of() follows
 * the device link for the device's name and the subsystem link for its bus, then tries one bus
 * after another, taking the name apart with Pieces, until one fits. The order matters, because a
 * device whose bus cannot be told is tried as I2C, SPI and PCI before it is taken for an ISA chip.
 * text() puts prefix, bus and address together again, with the digits each bus calls for.
 */
#include "platform/sensors/HwmonChipName.h"

#include "platform/sensors/SourceFiles.h"

#include <charconv>
#include <string_view>

#include <unistd.h>

namespace sensors {

namespace {

// The last part of where a link points; empty when it is no link.
std::string linkTargetName(const QByteArray& link)
{
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
    // A path that is missing or no link fails here; of() takes the empty name for a chip without a
    // device.
    if (length <= 0)
        return {};
    const std::string_view path(target, std::size_t(length));
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A reader of a device's name by the patterns lm-sensors takes it apart with:
// each step reads one piece and fails without moving on a mismatch.
class Pieces {
public:
    // Keeps a view, not a copy: the text must outlive this object.
    explicit Pieces(std::string_view text) : rest_(text) { }

    bool literal(std::string_view word)
    {
        // A rest shorter than the word simply compares unequal.
        if (rest_.substr(0, word.size()) != word)
            return false;
        rest_.remove_prefix(word.size());
        return true;
    }
    bool decimal(int& value) { return number(value, 10); }
    bool hex(int& value)
    {
        // std::from_chars does not take a "0x" prefix, so it is removed first. A bare "0x" is left
        // alone, as no digit would follow.
        if (rest_.size() > 2 && rest_[0] == '0' && (rest_[1] == 'x' || rest_[1] == 'X'))
            rest_.remove_prefix(2);
        return number(value, 16);
    }
    // One or more characters of the set.
    template <typename Test>
    bool span(Test&& inSet)
    {
        // Takes as many characters as fit, so a literal that comes next must begin with one
        // outside the set.
        std::size_t length = 0;
        while (length < rest_.size() && inSet(rest_[length]))
            ++length;
        if (length == 0)
            return false;
        rest_.remove_prefix(length);
        return true;
    }

private:
    // Reads an optional sign and then digits up to the first character that is none in this base.
    // The value and the position change only on success.
    bool number(int& value, int base)
    {
        bool negative = false;
        std::string_view digits = rest_;
        // The sign is handled here because std::from_chars takes neither a plus nor, for an
        // unsigned type, a minus.
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        unsigned long long magnitude = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        if (error != std::errc() || end == digits.data())
            return false;
        value = int(negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude));
        // Measured from the start of rest_, not of the digits, so that a sign is passed over as
        // well.
        rest_.remove_prefix(std::size_t(end - rest_.data()));
        return true;
    }

    std::string_view rest_;
};

// Text after the function number is not looked at. The address is written only when the four
// numbers and their separators are there.
bool pciAddress(std::string_view name, int& address)
{
    Pieces p(name);
    int domain = 0, bus = 0, slot = 0, function = 0;
    if (!(p.hex(domain) && p.literal(":") && p.hex(bus) && p.literal(":") && p.hex(slot) && p.literal(".") &&
          p.hex(function)))
        return false;
    // 0000:00:1f.3 gives (0x1f << 3) + 3 = 0xfb, which text() prints as "00fb".
    address = (domain << 16) + (bus << 8) + (slot << 3) + function;
    return true;
}

// A capital letter or a hyphen ends the span, so a platform name that holds one before its dot
// gets the address 0.
bool isPlatformNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}

QString HwmonChipName::text() const
{
    auto hex = [](int value, int width) {
        // The width is a minimum filled with zeros: 656 at width 4 is "0290". The cast makes a
        // negative address print as its unsigned bit pattern.
        return QStringLiteral("%1").arg(unsigned(value), width, 16, QLatin1Char('0'));
    };
    switch (bus) {
    case Bus::Isa:
        return prefix + QStringLiteral("-isa-") + hex(address, 4);
    case Bus::Pci:
        return prefix + QStringLiteral("-pci-") + hex(address, 4);
    case Bus::I2c:
        // arg() is applied to the literal alone, before the prefix is joined on, so a percent sign
        // in a chip's name cannot be mistaken for a placeholder.
        return prefix + QStringLiteral("-i2c-%1-").arg(busNumber) + hex(address, 2);
    case Bus::Spi:
        return prefix + QStringLiteral("-spi-%1-").arg(busNumber) + hex(address, 1);
    case Bus::Virtual:
        return prefix + QStringLiteral("-virtual-") + hex(address, 1);
    case Bus::Acpi:
        return prefix + QStringLiteral("-acpi-") + hex(address, 1);
    case Bus::Hid:
        return prefix + QStringLiteral("-hid-%1-").arg(busNumber) + hex(address, 1);
    case Bus::Mdio:
        return prefix + QStringLiteral("-mdio-") + hex(address, 1);
    case Bus::Scsi:
        return prefix + QStringLiteral("-scsi-%1-").arg(busNumber) + hex(address, 1);
    }
    return prefix;
}

HwmonChipName HwmonChipName::of(const QString& sysfsRoot, const QString& chipFolder, const QString& prefix)
{
    HwmonChipName name;
    name.prefix = prefix;
    const QByteArray device = (chipFolder + QStringLiteral("/device")).toLocal8Bit();
    const std::string deviceName = linkTargetName(device);
    if (deviceName.empty())
        return name;  // no device: virtual

    std::string subsystem = linkTargetName(device + "/subsystem");
    if (subsystem.empty())
        subsystem = linkTargetName(device + "/bus");  // the link's older name
    const bool known = !subsystem.empty();
    // Without a known subsystem each of these buses is allowed, and the form of the device's name
    // alone decides.
    auto on = [&](const char* bus) { return !known || subsystem == bus; };

    {
        Pieces p(deviceName);
        int adapter = 0, address = 0;
        // "0-0048" is adapter 0 and address 0x48, printed as "-i2c-0-48". A failed attempt leaves
        // its Pieces partly read, so each bus starts with a new one.
        if (on("i2c") && p.decimal(adapter) && p.literal("-") && p.hex(address)) {
            name.address = address;
            // 9191 is the number the old ISA bus drivers went by on I2C.
            if (adapter == 9191) {
                name.bus = Bus::Isa;
                return name;
            }
            name.bus = Bus::I2c;
            name.busNumber = adapter;
            // The adapter's own name can show that it stands for the ISA bus. The address is kept
            // then, but the bus number goes back to 0, since an ISA name has none.
            const QString adapterName =
                readSmallText(sysfsRoot + QStringLiteral("/class/i2c-adapter/i2c-%1/device/name").arg(adapter));
            if (adapterName.startsWith(QLatin1String("ISA "))) {
                name.bus = Bus::Isa;
                name.busNumber = 0;
            }
            return name;
        }
    }
    {
        Pieces p(deviceName);
        int bus = 0, chip = 0;
        // "spi0.1" is bus 0 and chip 1, printed as "-spi-0-1".
        if (on("spi") && p.literal("spi") && p.decimal(bus) && p.literal(".") && p.decimal(chip)) {
            name.bus = Bus::Spi;
            name.busNumber = bus;
            name.address = chip;
            return name;
        }
    }
    if (int address = 0; on("pci") && pciAddress(deviceName, address)) {
        name.bus = Bus::Pci;
        name.address = address;
        return name;
    }
    // Returns in each case, so the buses below are reached only with a known subsystem.
    if (!known || subsystem == "platform" || subsystem == "of_platform") {
        // A platform driver of a chip that sits where ISA chips sat: "nct6775.656".
        Pieces p(deviceName);
        int address = 0;
        name.bus = Bus::Isa;
        // "nct6775.656" gives 656 = 0x290, printed as "-isa-0290"; a name of another form still
        // counts as ISA, at address 0.
        name.address = p.span(isPlatformNameCharacter) && p.literal(".") && p.decimal(address) ? address : 0;
        return name;
    }
    if (subsystem == "acpi") {
        // The address stays 0, so the name ends in "-acpi-0".
        name.bus = Bus::Acpi;
        return name;
    }
    if (subsystem == "hid") {
        Pieces p(deviceName);
        int bus = 0, vendor = 0, product = 0, id = 0;
        // "0003:1234:5678.0002" gives bus 3 and id 2, printed as "-hid-3-2"; vendor and product
        // are read only to get past them. A name that does not fit ends as virtual.
        if (p.hex(bus) && p.literal(":") && p.hex(vendor) && p.literal(":") && p.hex(product) && p.literal(".") &&
            p.hex(id)) {
            name.bus = Bus::Hid;
            name.busNumber = bus;
            name.address = id;
            return name;
        }
    }
    if (subsystem == "mdio_bus") {
        Pieces p(deviceName);
        int address = 0;
        name.bus = Bus::Mdio;
        // The address is the decimal number after the first colon, 5 for "bus:05", or 0 when there
        // is none.
        name.address = p.span([](char c) { return c != ':'; }) && p.literal(":") && p.decimal(address) ? address : 0;
        return name;
    }
    if (subsystem == "scsi") {
        Pieces p(deviceName);
        int host = 0, channel = 0, target = 0;
        // "2:0:1:0" gives host 2 and target 1, printed as "-scsi-2-1"; the channel and whatever
        // follows the target do not enter the name.
        if (p.decimal(host) && p.literal(":") && p.decimal(channel) && p.literal(":") && p.decimal(target)) {
            name.bus = Bus::Scsi;
            name.busNumber = host;
            name.address = target;
            return name;
        }
    }
    // A device on another bus: lm-sensors takes the chip as virtual.
    return name;
}

}
