/*
 * Loads the management library with dlopen(), looks up its entry points and starts it, all or
 * nothing: a missing symbol or a failed start closes the handle and gives nullptr. The outcome is
 * stored by name, so a failure is final for the process. Callers use the public function pointers
 * directly, which are all set once open() has returned a library.
 */
#include "platform/sensors/NvmlLibrary.h"

#include <map>
#include <memory>

#include <dlfcn.h>

namespace sensors {

namespace {

// Either a library and an empty reason, or no library and the reason.
struct Opened {
    std::unique_ptr<NvmlLibrary> library;
    QString why;
};

// Notes only the first name not found, so open() can take all the symbols in a row and test once
// at the end.
template <typename Function>
bool take(void* handle, const char* name, Function& slot, QString* missing)
{
    slot = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!slot && missing->isEmpty())
        *missing = QString::fromLatin1(name);
    return slot != nullptr;
}

}

NvmlLibrary* NvmlLibrary::open(const QString& name, QString* why)
{
    static std::map<QString, Opened> opened;
    if (const auto found = opened.find(name); found != opened.end()) {
        *why = found->second.why;
        return found->second.library.get();
    }
    // The entry exists before the try, so each failure below is remembered too.
    Opened& result = opened[name];
    // The library stays loaded for the run: its handles are kept.
    void* handle = ::dlopen(name.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() forgets its message once asked, so the answer is kept, and it may be null.
        const char* error = ::dlerror();
        result.why = QStringLiteral("%1 cannot be loaded (%2)").arg(name, QString::fromLocal8Bit(error ? error : ""));
        *why = result.why;
        return nullptr;
    }
    // make_unique() could not reach the private constructor.
    std::unique_ptr<NvmlLibrary> library(new NvmlLibrary);
    Result (*init)() = nullptr;
    QString missing;
    take(handle, "nvmlInit_v2", init, &missing);
    take(handle, "nvmlErrorString", library->errorString_, &missing);
    take(handle, "nvmlDeviceGetCount_v2", library->deviceGetCount, &missing);
    take(handle, "nvmlDeviceGetHandleByIndex_v2", library->deviceGetHandleByIndex, &missing);
    take(handle, "nvmlDeviceGetName", library->deviceGetName, &missing);
    take(handle, "nvmlDeviceGetPciInfo_v3", library->deviceGetPciInfo, &missing);
    take(handle, "nvmlDeviceGetTemperature", library->deviceGetTemperature, &missing);
    take(handle, "nvmlDeviceGetUtilizationRates", library->deviceGetUtilizationRates, &missing);
    take(handle, "nvmlDeviceGetMemoryInfo", library->deviceGetMemoryInfo, &missing);
    take(handle, "nvmlDeviceGetClockInfo", library->deviceGetClockInfo, &missing);
    take(handle, "nvmlDeviceGetFanSpeed", library->deviceGetFanSpeed, &missing);
    take(handle, "nvmlDeviceGetPowerUsage", library->deviceGetPowerUsage, &missing);
    if (!missing.isEmpty()) {
        result.why = QStringLiteral("%1 has no %2").arg(name, missing);
        *why = result.why;
        ::dlclose(handle);
        return nullptr;
    }
    // errorText() works already, as errorString_ was taken above. The text has to be built before
    // dlclose(), which may unmap the library's own strings.
    if (const Result initialised = init(); initialised != Success) {
        result.why = QStringLiteral("%1 does not start: %2").arg(name, library->errorText(initialised));
        *why = result.why;
        ::dlclose(handle);
        return nullptr;
    }
    result.library = std::move(library);
    return result.library.get();
}

QString NvmlLibrary::errorText(Result result) const
{
    // Without a text from the library the bare code is shown, as in "error 15".
    const char* text = errorString_ ? errorString_(result) : nullptr;
    return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(result);
}

}
