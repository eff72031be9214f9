// SPDX-License-Identifier: MIT
// The POSIX host's start and its end through the failed check.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include "host.h"
#include "posix/ahead.h"
#include "posix_host.h"
#include "shared/jobs_setting.h"
#include "shared/pace.h"
#include "shared/work_queue.h"

namespace host {

void start()
{
    // A setting that makes no sense is refused before anything is visited.
    set_pace(jobs_setting());
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    set_descriptor_room();
    // Workers that are idle at the end are ended, so that nothing of theirs
    // is left behind.
    std::atexit(stop_workers);
    // A background job that probes its own controlling terminal would be
    // stopped at the read; ignored, the read fails at once instead.
    std::signal(SIGTTIN, SIG_IGN);
    take_progress_signals();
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

}  // namespace host
