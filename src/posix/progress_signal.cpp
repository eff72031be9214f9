// SPDX-License-Identifier: MIT
// Progress on request on POSIX hosts: SIGUSR1, and SIGINFO where the system
// has it (a terminal's status character, Ctrl-T, sends it), ask for the
// progress line.
#include <csignal>

#include "posix_host.h"
#include "shared/progress.h"

namespace {

// Only sets the request: the line is written by the walk, in normal
// context. Whichever thread takes the signal, the flag is the same.
extern "C" void on_progress_signal(int /*signal*/)
{
    host::progress::ask();
}

}  // namespace

namespace host {

void take_progress_signals()
{
    progress::start_clock();
    struct sigaction action = {};
    action.sa_handler = on_progress_signal;
    sigemptyset(&action.sa_mask);
    // A probe or a listing that the signal interrupts goes on, so asking
    // changes nothing in the report.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
#ifdef SIGINFO
    sigaction(SIGINFO, &action, nullptr);
#endif
}

}  // namespace host
