// SPDX-License-Identifier: MIT
// The POSIX host's start and its two ways of ending: readying the process,
// the failed check, and the last flush of standard output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "host.h"

namespace host {

void start()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // A background job that probes its own controlling terminal would be
    // stopped at the read; ignored, the read fails at once instead.
    std::signal(SIGTTIN, SIG_IGN);
}

void assertion_failed(const char* file, int line, const char* expression)
{
    std::fprintf(stderr, "Assertion failed at %s line %d: %s\n", file, line, expression);
    // Written to the descriptor itself, past any stream, like a signal report.
    static const char abort_report[] = "Exiting due to signal SIGABRT\r\n";
    const ssize_t ignored = write(STDERR_FILENO, abort_report, sizeof abort_report - 1);
    static_cast<void>(ignored);
    std::exit(255);
}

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
