// SPDX-License-Identifier: MIT
// The switch between the walk in place and the walk ahead, and the number
// in flight, from what the calls are seen to take.
#include <algorithm>

#include "shared/clock.h"
#include "shared/pace.h"

namespace host {

namespace {

// Past the first CALLS_SEEN, one probe in this many made in place is timed.
constexpr unsigned TIMED_ONE_IN = 4;

// A call slower than this did not come from the cache.
constexpr std::uint32_t SLOW_MICROS = 50;
// This many slow calls among the last CALLS_SEEN timed in place: go ahead.
constexpr unsigned SLOW_CALLS = 4;
constexpr unsigned CALLS_SEEN = 32;
// Jobs that take less than this on average are cheaper in place.
constexpr std::uint32_t FAST_MICROS = 20;
// How many jobs each new estimate is made from.
constexpr unsigned JOBS_SEEN = 256;
// In flight when the walk first goes ahead, and never fewer.
constexpr unsigned FEWEST = 4;
constexpr unsigned FIRST = 16;
// The most in flight where most jobs begin a read the walk then finishes:
// those reads wait for no worker, and the workers are wanted only for the
// opens and listings, which this many cover; more of them cost CPU in
// wake-ups and take nothing more from the device.
constexpr unsigned MOST_BEGINNING = 16;

enum class Mode { chosen, serial, fixed };

Mode mode = Mode::serial;
bool ahead = false;
unsigned wanted = 1;

// While in place: which of the last CALLS_SEEN calls were slow, as bits,
// and how many.
std::uint32_t slow_bits = 0;
unsigned slow_calls = 0;

// While ahead: the jobs used since the estimate was last made.
unsigned jobs_used = 0;
std::uint64_t ready_micros_sum = 0;
std::uint64_t waited_micros_sum = 0;
unsigned jobs_beginning = 0;  // of those, the jobs that began something the walk finished
std::uint64_t window_start = 0;

void go_ahead()
{
    ahead = true;
    wanted = FIRST;
    jobs_used = 0;
    ready_micros_sum = 0;
    waited_micros_sum = 0;
    jobs_beginning = 0;
    window_start = clock_micros();
}

}  // namespace

void set_pace(unsigned jobs)
{
    mode = jobs == 0 ? Mode::chosen : jobs == 1 ? Mode::serial : Mode::fixed;
    ahead = mode == Mode::fixed;
    wanted = mode == Mode::fixed ? jobs : 1;
}

bool going_ahead()
{
    return ahead;
}

bool may_go_ahead()
{
    return mode != Mode::serial;
}

unsigned jobs_wanted()
{
    return wanted;
}

bool time_in_place()
{
    // Every one until the first CALLS_SEEN have been timed, so that a slow
    // tree is seen within its first few files; one in TIMED_ONE_IN after
    // that, which costs a warm walk next to nothing.
    static unsigned timed = 0;
    static unsigned untimed = 0;
    if (mode != Mode::chosen || ahead)
        return false;
    if (timed < CALLS_SEEN) {
        ++timed;
        return true;
    }
    if (++untimed < TIMED_ONE_IN)
        return false;
    untimed = 0;
    return true;
}

void done_in_place(std::uint32_t micros)
{
    if (mode != Mode::chosen || ahead)
        return;
    static_assert(CALLS_SEEN == 32, "the bits of slow_bits are the calls seen");
    const unsigned slow = micros > SLOW_MICROS ? 1 : 0;
    slow_calls += slow - (slow_bits >> 31);
    slow_bits = (slow_bits << 1) | slow;
    if (slow_calls >= SLOW_CALLS) {
        slow_bits = 0;
        slow_calls = 0;
        go_ahead();
    }
}

void used_ahead(std::uint32_t job_micros, std::uint32_t waited_micros, std::uint32_t ready_micros)
{
    if (mode != Mode::chosen || !ahead)
        return;
    ready_micros_sum += ready_micros;
    jobs_beginning += ready_micros != job_micros ? 1 : 0;
    waited_micros_sum += waited_micros;
    if (++jobs_used < JOBS_SEEN)
        return;
    const std::uint64_t now = clock_micros();
    const std::uint64_t elapsed = now - window_start;
    const std::uint64_t ready_time = ready_micros_sum / jobs_used;
    if (ready_time < FAST_MICROS) {
        ahead = false;
        wanted = 1;
        return;
    }
    // The walk's own time for each job it used, waits left out: jobs must
    // come at that pace, each ready after ready_time, so that many are in flight,
    // and half again as many for the times a job takes longer.
    const std::uint64_t own = std::max<std::uint64_t>(
        (elapsed > waited_micros_sum ? elapsed - waited_micros_sum : 0) / jobs_used, 1);
    const std::uint64_t needed = (ready_time * 3 + own * 2 - 1) / (own * 2);
    const unsigned most = jobs_beginning * 2 > jobs_used ? MOST_BEGINNING : CHOSEN_MOST;
    wanted = static_cast<unsigned>(std::clamp<std::uint64_t>(needed, FEWEST, most));
    jobs_used = 0;
    ready_micros_sum = 0;
    waited_micros_sum = 0;
    jobs_beginning = 0;
    window_start = now;
}

}  // namespace host
