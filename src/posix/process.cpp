// SPDX-License-Identifier: MIT
// Readying the process for a walk on POSIX hosts, whichever program walks.
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

#include "posix/ahead.h"
#include "posix_host.h"
#include "shared/jobs_setting.h"
#include "shared/pace.h"
#include "shared/work_queue.h"

namespace host {

void ready_process()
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

}  // namespace host
