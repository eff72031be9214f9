// SPDX-License-Identifier: MIT
// The last flush of standard output, the same on every host: lost messages
// must not pass for success.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host.h"

namespace host {

bool flush_standard_output()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return true;
    // The reason for an earlier failed write is gone by now: call it an
    // I/O error.
    const int reason = !flushed && errno != 0 ? errno : EIO;
    std::fprintf(stderr, "Error writing standard output: %s\n", std::strerror(reason));
    return false;
}

}  // namespace host
