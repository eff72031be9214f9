// SPDX-License-Identifier: MIT
// How much work a host may have in flight ahead of the walker, as the user
// sets it; the same on every host.
#ifndef TUSKEL_SHARED_JOBS_SETTING_H
#define TUSKEL_SHARED_JOBS_SETTING_H

namespace host {

// The most probes and listings a host may keep in flight at once.
constexpr unsigned MOST_JOBS = 1024;

// TUSKEL_JOBS from the environment: 0 when it is unset, empty or 0 (the
// host chooses), 1 for a serial walk with no thread at all, N for N in
// flight at once (at most MOST_JOBS). Any other value is said on standard
// error and ends the program with status 2, before anything is visited.
unsigned jobs_setting();

// Whether TUSKEL_JOBS is a value jobs_setting takes; when it is not, says so
// on standard error if `say`, as jobs_setting would, and ends nothing.
bool jobs_setting_valid(bool say);

}  // namespace host

#endif
