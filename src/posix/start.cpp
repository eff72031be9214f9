// SPDX-License-Identifier: MIT
// The POSIX host's start and its end through the failed check.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "host.h"
#include "posix_host.h"

namespace host {

void start()
{
    ready_process();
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
