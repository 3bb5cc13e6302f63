#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The kernel's time slice for the calling thread, under the fair scheduler.
//
// A thread that wakes while a busy program runs on its processor gets the
// processor at once only when the slice it asked for is shorter than that
// program's; otherwise it waits until the program's slice is used up (the
// default is a few milliseconds: 2.8 on the machine of 15 processors this
// was measured on). A shorter slice gives the thread no larger share of the
// processor, only its turn sooner. Linux takes the request from 6.12 on; an
// older kernel takes it and keeps one slice for every thread.
namespace threadslice {

// The slice the calling thread runs with; nullopt when the kernel does not
// say (before 6.12: it then takes no slice of a thread's own either), or
// for a thread under any policy but the normal one.
std::optional<std::chrono::nanoseconds> current();

// Asks for `slice` for the calling thread (zero: the kernel's default),
// keeping its policy and its nice value. A thread under any policy but the
// normal one (a user's `chrt`) is left as it is, and that is no failure.
// False with the reason when the kernel refused.
bool request(std::chrono::nanoseconds slice, QString* error);

// While one of these lives on a thread, that thread runs with `ShortSlice`;
// when the last one there goes, with the kernel's default again. Made and
// destroyed on the same thread. A refusal is logged once a thread, with the
// reason; the thread then keeps its slice.
class ShortSliceHold {
public:
    static constexpr std::chrono::microseconds ShortSlice{300};

    ShortSliceHold();
    ~ShortSliceHold();
    ShortSliceHold(const ShortSliceHold&) = delete;
    ShortSliceHold& operator=(const ShortSliceHold&) = delete;
};

}
