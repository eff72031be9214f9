// SPDX-License-Identifier: MIT
// The POSIX host's clock: the system's monotonic one, which the C library
// reads without a system call where it can.
#include <ctime>

#include "shared/clock.h"

namespace host {

std::uint64_t clock_micros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000
        + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace host
