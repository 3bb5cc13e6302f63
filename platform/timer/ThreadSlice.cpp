#include "platform/timer/ThreadSlice.h"

#include <QtGlobal>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace threadslice {

namespace {

// The kernel's struct sched_attr (linux/sched/types.h, which cannot be
// included beside <sched.h>), to its utilisation clamps: the size the
// kernel has known since 5.3.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};

constexpr std::uint64_t ResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

bool readAttributes(SchedAttr& attributes)
{
    attributes = {};
    return ::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}

thread_local int holds = 0;
thread_local bool refusalLogged = false;

void requestLogged(std::chrono::nanoseconds slice)
{
    QString error;
    if (!request(slice, &error) && !std::exchange(refusalLogged, true))
        qWarning("timer: no short time slice, so a busy processor may make a tick late: %s", qPrintable(error));
}

}

std::optional<std::chrono::nanoseconds> current()
{
    SchedAttr attributes;
    if (!readAttributes(attributes) || attributes.sched_policy != SCHED_OTHER || attributes.sched_runtime == 0)
        return std::nullopt;
    return std::chrono::nanoseconds(attributes.sched_runtime);
}

bool request(std::chrono::nanoseconds slice, QString* error)
{
    SchedAttr attributes;
    if (!readAttributes(attributes)) {
        *error = qt_error_string(errno);
        return false;
    }
    if (attributes.sched_policy != SCHED_OTHER)
        return true;
    SchedAttr wanted{};
    wanted.size = sizeof wanted;
    wanted.sched_policy = SCHED_OTHER;
    wanted.sched_flags = attributes.sched_flags & ResetOnFork;
    wanted.sched_nice = attributes.sched_nice;
    wanted.sched_runtime = static_cast<std::uint64_t>(slice.count());
    if (::syscall(SYS_sched_setattr, 0, &wanted, 0) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    return true;
}

ShortSliceHold::ShortSliceHold()
{
    if (holds++ == 0)
        requestLogged(ShortSlice);
}

ShortSliceHold::~ShortSliceHold()
{
    if (--holds == 0)
        requestLogged(std::chrono::nanoseconds::zero());
}

}
