// SPDX-License-Identifier: MIT
// The end of the run, the same on every host: the last flush of standard
// output, and an exit status that says whether the report is whole. Lost
// messages or entries that could not be read must not pass for success.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "shared/output.h"

namespace host {

namespace {

bool incomplete = false;

// Flushes standard output; false, after saying why on standard error, when
// anything written to it was lost.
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

}  // namespace

void mark_incomplete()
{
    incomplete = true;
}

void read_failed(const char* path, const char* reason)
{
    std::fprintf(stderr, "Error reading %s: %s\n", path, reason);
    mark_incomplete();
}

int finish()
{
    const bool flushed = flush_standard_output();
    return flushed && !incomplete ? 0 : 1;
}

}  // namespace host
