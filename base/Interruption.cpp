#include "base/Interruption.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

// Both made before main() runs: a signal handler may neither allocate nor
// initialise a static.
std::atomic<bool> requestMade{false};
const int requestDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

}

namespace interruption {

void request() noexcept
{
    if (requestMade.exchange(true))
        return;
    if (requestDescriptor >= 0) {
        // Never read: the descriptor stays readable from now on.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(requestDescriptor, &one, sizeof one);
    }
}

bool requested() noexcept
{
    return requestMade.load();
}

int descriptor() noexcept
{
    return requestDescriptor;
}

}
