// SPDX-License-Identifier: MIT
// How much of the walk goes ahead on threads, for any host that has them.
//
// None while the walk's own calls are fast: in a warm cache, handing a call
// to a thread costs more than the call. Once they are slow (a cold cache, a
// network file system), as many jobs in flight as cover the time one takes
// at the pace the walk uses them up (Little's law), up to a cap. The jobs
// setting can instead keep the walk serial, or fix the number in flight.
#ifndef TUSKEL_SHARED_PACE_H
#define TUSKEL_SHARED_PACE_H

#include <cstdint>

namespace host {

// The most jobs in flight when the number is chosen here.
constexpr unsigned CHOSEN_MOST = 64;

// From the jobs setting: 0 to choose, 1 never to go ahead, N to keep N
// jobs in flight from the start, whatever they take.
void set_pace(unsigned jobs);

// Whether work goes ahead of the walk now.
bool going_ahead();

// Whether work may ever go ahead of the walk: not when the setting keeps
// the walk serial.
bool may_go_ahead();

// How many jobs may be in flight now.
unsigned jobs_wanted();

// Whether the next probe done in place is to be timed: while the choice is
// still to be made, each of the first few is, then one in a few, which is
// enough to see a cold cache.
bool time_in_place();

// A probe or a listing done in place, not ahead, took this long.
void done_in_place(std::uint32_t micros);

// A job done ahead has been used: it took job_micros, and the walk waited
// waited_micros for it. Where the job began something the walk then
// finished (a read the system made without a worker waiting), ready_micros
// is the time from the job's start until that was done, which tells how
// slow the calls are; where most jobs do so, fewer are kept in flight,
// since what they began waits for no worker.
void used_ahead(std::uint32_t job_micros, std::uint32_t waited_micros, std::uint32_t ready_micros);
inline void used_ahead(std::uint32_t job_micros, std::uint32_t waited_micros)
{
    used_ahead(job_micros, waited_micros, job_micros);
}

}  // namespace host

#endif
