/*
 * Builds one hardware row per NVIDIA card and one sensor row for each value the card supports.
 * discover() opens the library through NvmlLibrary, walks the device indexes and gives each row a
 * source whose closure holds the library pointer and the device handle. Values that arrive
 * together, the two loads and the three memory figures, go through a cache that their closures
 * share, so one pass makes one library call for them. The raw pointers stay good between
 * discoveries because NvmlLibrary::open() keeps what it opened in a static map.
 */
#include "platform/sensors/NvidiaFamily.h"

#include "platform/sensors/NvmlLibrary.h"

#include <QSet>
#include <QtGlobal>

#include <charconv>
#include <functional>
#include <string_view>

namespace sensors {

namespace {

// The library counts memory in bytes: 8589934592 bytes are published as 8192.
constexpr double BytesPerMb = 1024.0 * 1024.0;

// One card's values that come by one call (the two loads, the memory): once a pass.
template <typename Figures>
class CardCall {
public:
    using Call = std::function<NvmlLibrary::Result(Figures*)>;
    explicit CardCall(Call call) : call_(std::move(call)) { }

    // Calls the library only when the pass id differs from the last one seen. A failure is kept
    // for the pass like a success, so the other values of the same call report the same error
    // without a second try. The caller has to look at the result before it uses the figures.
    NvmlLibrary::Result figures(const ReadPass& pass, Figures* figures)
    {
        if (pass.id() != readIn_) {
            readIn_ = pass.id();
            result_ = call_(&figures_);
        }
        *figures = figures_;
        return result_;
    }

private:
    Call call_;
    // Pass ids start at 1, so 0 matches no pass and the first request calls the library.
    std::uint64_t readIn_ = 0;
    NvmlLibrary::Result result_ = NvmlLibrary::Success;
    Figures figures_{};
};

// A value of one call: the library's reading times a scale, or why there is none.
class NvmlSource : public SensorSource {
public:
    using Read = std::function<NvmlLibrary::Result(const ReadPass&, double*)>;
    NvmlSource(const NvmlLibrary& library, QString what, Read read)
        : library_(library), what_(std::move(what)), read_(std::move(read))
    {
    }

    Reading read(const ReadPass& pass) override
    {
        double value = 0;
        // The closures set a value even when their call failed, so the result alone decides
        // whether it counts. NotSupported at this point gives an unreadable reading: a row is left
        // out only at discovery.
        const NvmlLibrary::Result result = read_(pass, &value);
        if (result != NvmlLibrary::Success)
            return Reading::unreadable(QStringLiteral("%1: %2").arg(what_, library_.errorText(result)));
        return Reading::of(value);
    }

private:
    // Must outlive the source, as only a reference is kept.
    const NvmlLibrary& library_;
    QString what_;
    Read read_;
};

// "pci-0100" for "00000000:01:00.0", as lm-sensors names a PCI device.
QString pciPart(const char* busId)
{
    // The id must end in a NUL. It is read as four hexadecimal parts, and text that breaks off
    // early or has another separator gives an empty string, on which discover() falls back to the
    // card's index.
    const std::string_view text(busId);
    unsigned int parts[4] = {};
    const char separators[3] = {':', ':', '.'};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        // from_chars() stops at the first character that is no hexadecimal digit, which then has
        // to be the separator tested below. It takes no "0x" prefix and no sign here.
        const auto [after, error] = std::from_chars(at, end, parts[i], 16);
        if (error != std::errc() || after == at)
            return {};
        at = after;
        if (i < 3) {
            if (at == end || *at != separators[i])
                return {};
            ++at;
        }
    }
    // Bus, device and function are packed above each other: "00000000:0a:00.1" gives 0x0a00 + 0 +
    // 1, so "pci-0a01". The domain lies above those 16 bits, and the width of 4 only pads, so
    // domain 1 with bus 1 gives "pci-10100".
    const unsigned int address = (parts[0] << 16) + (parts[1] << 8) + (parts[2] << 3) + parts[3];
    return QStringLiteral("pci-%1").arg(address, 4, 16, QLatin1Char('0'));
}

}

NvidiaFamily::NvidiaFamily(SourceRoots roots) : roots_(std::move(roots))
{
}

FamilyRows NvidiaFamily::discover()
{
    FamilyRows rows;
    // No library name means no rows, without a try to load anything and without a log line.
    if (roots_.nvidiaLibrary.isEmpty())
        return rows;
    QString why;
    NvmlLibrary* library = NvmlLibrary::open(roots_.nvidiaLibrary, &why);
    if (!library) {
        // Once a run for each library name: most machines have no NVIDIA card.
        static QSet<QString> told;
        if (!told.contains(roots_.nvidiaLibrary)) {
            told.insert(roots_.nvidiaLibrary);
            qInfo("NVIDIA graphics: %s; no NVIDIA sensors", qPrintable(why));
        }
        return rows;
    }
    unsigned int count = 0;
    if (library->deviceGetCount(&count) != NvmlLibrary::Success)
        return rows;
    for (unsigned int index = 0; index < count; ++index) {
        NvmlLibrary::Device device = nullptr;
        // A card without a handle is passed over, and the cards after it keep their own index.
        if (library->deviceGetHandleByIndex(index, &device) != NvmlLibrary::Success)
            continue;
        char name[96] = {};
        // The buffer's content is not relied on after a failed call. Emptied, it makes the row
        // take the name "NVIDIA GPU" and the index.
        if (library->deviceGetName(device, name, sizeof name) != NvmlLibrary::Success)
            name[0] = '\0';
        NvmlLibrary::PciInfo pci{};
        QString place =
            library->deviceGetPciInfo(device, &pci) == NvmlLibrary::Success ? pciPart(pci.busId) : QString();
        // The index makes an identifier such as "/nvidiagpu/0", which, unlike the PCI address,
        // depends on the order in which the library counts the cards.
        if (place.isEmpty())
            place = QString::number(index);
        // A copy, since the reference that addHardware() returns goes stale when a later card
        // makes the vector grow. Its identifier can differ from the one passed in, by "#2" for a
        // duplicate, and the sensors build theirs on it.
        const HardwareRow card =
            rows.addHardware(QStringLiteral("/nvidiagpu/") + place,
                             name[0] ? QString::fromUtf8(name) : QStringLiteral("NVIDIA GPU %1").arg(index),
                             QStringLiteral("GpuNvidia"));

        // Held by shared_ptr because the closures get copied: both load rows must reach the same
        // cached figures.
        const auto loads =
            std::make_shared<CardCall<NvmlLibrary::Utilization>>([library, device](NvmlLibrary::Utilization* figures) {
                return library->deviceGetUtilizationRates(device, figures);
            });
        const auto memory = std::make_shared<CardCall<NvmlLibrary::Memory>>(
            [library, device](NvmlLibrary::Memory* figures) { return library->deviceGetMemoryInfo(device, figures); });

        // A row for each value the card gives; one it does not support has none.
        auto add = [&](const QString& segment, int number, const QString& rowName, const QString& type,
                       const QString& what, const NvmlSource::Read& read) {
            // One trial read decides on the row. Only NotSupported leaves it out; after another
            // error the row stays and can give a value later. Each trial is a pass of its own, so
            // the cached calls are made anew for each value here.
            double first = 0;
            if (read(ReadPass(), &first) == NvmlLibrary::NotSupported)
                return;
            rows.addSensor(card, segment, number, rowName, type, std::make_shared<NvmlSource>(*library, what, read),
                           number);
        };
        add(QStringLiteral("temperature"), 0, QStringLiteral("GPU Core"), QStringLiteral("Temperature"),
            QStringLiteral("nvmlDeviceGetTemperature"), [library, device](const ReadPass&, double* value) {
                unsigned int celsius = 0;
                const auto result = library->deviceGetTemperature(device, NvmlLibrary::TemperatureGpu, &celsius);
                *value = celsius;
                return result;
            });
        add(QStringLiteral("load"), 0, QStringLiteral("GPU Core"), QStringLiteral("Load"),
            QStringLiteral("nvmlDeviceGetUtilizationRates"), [loads](const ReadPass& pass, double* value) {
                NvmlLibrary::Utilization figures{};
                const auto result = loads->figures(pass, &figures);
                *value = figures.gpu;
                return result;
            });
        add(QStringLiteral("load"), 1, QStringLiteral("GPU Memory Controller"), QStringLiteral("Load"),
            QStringLiteral("nvmlDeviceGetUtilizationRates"), [loads](const ReadPass& pass, double* value) {
                NvmlLibrary::Utilization figures{};
                const auto result = loads->figures(pass, &figures);
                *value = figures.memory;
                return result;
            });
        // The type is captured by value, as the returned closure lives on in the sensor's source.
        auto clock = [library, device](int type) {
            return [library, device, type](const ReadPass&, double* value) {
                unsigned int mhz = 0;
                const auto result = library->deviceGetClockInfo(device, type, &mhz);
                *value = mhz;
                return result;
            };
        };
        add(QStringLiteral("clock"), 0, QStringLiteral("GPU Core"), QStringLiteral("Clock"),
            QStringLiteral("nvmlDeviceGetClockInfo"), clock(NvmlLibrary::ClockGraphics));
        add(QStringLiteral("clock"), 1, QStringLiteral("GPU Memory"), QStringLiteral("Clock"),
            QStringLiteral("nvmlDeviceGetClockInfo"), clock(NvmlLibrary::ClockMemory));
        add(QStringLiteral("control"), 0, QStringLiteral("GPU Fan"), QStringLiteral("Control"),
            QStringLiteral("nvmlDeviceGetFanSpeed"), [library, device](const ReadPass&, double* value) {
                unsigned int percent = 0;
                const auto result = library->deviceGetFanSpeed(device, &percent);
                *value = percent;
                return result;
            });
        add(QStringLiteral("power"), 0, QStringLiteral("GPU Power"), QStringLiteral("Power"),
            QStringLiteral("nvmlDeviceGetPowerUsage"), [library, device](const ReadPass&, double* value) {
                // The row is in watts: 35500 milliwatts become 35.5.
                unsigned int milliwatts = 0;
                const auto result = library->deviceGetPowerUsage(device, &milliwatts);
                *value = milliwatts / 1000.0;
                return result;
            });
        // The member pointer picks the field, so the three memory rows differ only in that and
        // share one cached call per pass.
        auto memoryFigure = [memory](unsigned long long NvmlLibrary::Memory::*figure) {
            return [memory, figure](const ReadPass& pass, double* value) {
                NvmlLibrary::Memory figures{};
                const auto result = memory->figures(pass, &figures);
                *value = double(figures.*figure) / BytesPerMb;
                return result;
            };
        };
        add(QStringLiteral("smalldata"), 0, QStringLiteral("GPU Memory Used"), QStringLiteral("SmallData"),
            QStringLiteral("nvmlDeviceGetMemoryInfo"), memoryFigure(&NvmlLibrary::Memory::used));
        add(QStringLiteral("smalldata"), 1, QStringLiteral("GPU Memory Total"), QStringLiteral("SmallData"),
            QStringLiteral("nvmlDeviceGetMemoryInfo"), memoryFigure(&NvmlLibrary::Memory::total));
        add(QStringLiteral("smalldata"), 2, QStringLiteral("GPU Memory Free"), QStringLiteral("SmallData"),
            QStringLiteral("nvmlDeviceGetMemoryInfo"), memoryFigure(&NvmlLibrary::Memory::free));
    }
    return rows;
}

}
