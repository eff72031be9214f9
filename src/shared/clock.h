// SPDX-License-Identifier: MIT
// Time as the walk ahead measures it.
#ifndef TUSKEL_SHARED_CLOCK_H
#define TUSKEL_SHARED_CLOCK_H

#include <cstdint>

namespace host {

// From the host: microseconds on a clock that only goes forward.
std::uint64_t clock_micros();

// Microseconds since `since`, as a count that fits one job's time.
inline std::uint32_t micros_since(std::uint64_t since)
{
    const std::uint64_t elapsed = clock_micros() - since;
    return elapsed > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(elapsed);
}

}  // namespace host

#endif
