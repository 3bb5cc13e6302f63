#pragma once

#include <QString>

#include <cstdint>

// The NVIDIA management library (libnvidia-ml.so.1, part of NVIDIA's driver),
// loaded at run time: no build dependency, and nothing when it is absent. The
// few entry points the NVIDIA family calls, as the library declares them.
namespace sensors {

class NvmlLibrary {
public:
    using Device = struct NvmlDevice*;
    using Result = int;  // nvmlReturn_t: 0 is success
    static constexpr Result Success = 0;
    static constexpr Result NotSupported = 3;

    struct PciInfo {
        char busIdLegacy[16];
        unsigned int domain;
        unsigned int bus;
        unsigned int device;
        unsigned int pciDeviceId;
        unsigned int pciSubSystemId;
        char busId[32];
    };
    struct Utilization {
        unsigned int gpu;
        unsigned int memory;
    };
    struct Memory {
        unsigned long long total;
        unsigned long long free;
        unsigned long long used;
    };
    static constexpr int TemperatureGpu = 0;  // nvmlTemperatureSensors_t
    static constexpr int ClockGraphics = 0;   // nvmlClockType_t
    static constexpr int ClockMemory = 2;

    // The library of that name (dlopen() looks for it on the library path),
    // loaded and initialised once a process; nullptr when it cannot be, and
    // *why says why. Later calls give the same answer without a new try.
    static NvmlLibrary* open(const QString& name, QString* why);

    // What a result code means, as the library words it.
    QString errorText(Result result) const;

    Result (*deviceGetCount)(unsigned int* count) = nullptr;
    Result (*deviceGetHandleByIndex)(unsigned int index, Device* device) = nullptr;
    Result (*deviceGetName)(Device device, char* name, unsigned int length) = nullptr;
    Result (*deviceGetPciInfo)(Device device, PciInfo* pci) = nullptr;
    Result (*deviceGetTemperature)(Device device, int sensor, unsigned int* temperature) = nullptr;
    Result (*deviceGetUtilizationRates)(Device device, Utilization* utilization) = nullptr;
    Result (*deviceGetMemoryInfo)(Device device, Memory* memory) = nullptr;
    Result (*deviceGetClockInfo)(Device device, int type, unsigned int* clock) = nullptr;
    Result (*deviceGetFanSpeed)(Device device, unsigned int* speed) = nullptr;
    Result (*deviceGetPowerUsage)(Device device, unsigned int* milliwatts) = nullptr;

private:
    NvmlLibrary() = default;
    const char* (*errorString_)(Result result) = nullptr;
};

}
