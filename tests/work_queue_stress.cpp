// SPDX-License-Identifier: MIT
// The pool of workers and its queue, used as the walk uses it, in rounds:
// jobs handed in, some urgent, announced a few at a time, then each one
// needed in turn and got back every way the walk has (complete, await_job,
// withdraw), with more handed in while it waits. Every job must run once
// unless taken back, and never once taken back; what it found must be
// there once it is done; nothing may be left in flight; and the run must
// end (a lost wake-up hangs it). Built with ThreadSanitizer too, where it
// is the races it looks for.
//
// work_queue_stress [ROUNDS]: exit status 0 when every check held.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shared/work_queue.h"

namespace {

constexpr unsigned BATCH = 96;
constexpr unsigned WORKERS = 6;

struct Counted {
    host::Job job;
    std::atomic<unsigned> runs{0};
    unsigned input = 0;
    unsigned output = 0;  // written by whoever runs it, read once it is done
    bool withdrawn = false;
};

Counted jobs[BATCH];
Counted extras[BATCH];  // handed in while the walk waits
unsigned extras_handed = 0;
unsigned failures = 0;

void run(host::Job* job)
{
    auto* counted = reinterpret_cast<Counted*>(job);
    counted->output = counted->input * 3 + 1;
    counted->runs.fetch_add(1, std::memory_order_relaxed);
    // A little work of its own, so that the walk often finds it running.
    volatile unsigned spin = 0;
    for (unsigned i = 0; i < (counted->input % 5) * 200; ++i)
        spin = spin + i;
}

void fail(const char* what, unsigned round, unsigned index)
{
    if (failures++ < 20)
        std::fprintf(stderr, "round %u, job %u: %s\n", round, index, what);
}

void hand_in(Counted* counted, unsigned input, bool urgent)
{
    host::rearm(&counted->job);
    counted->job.run = run;
    counted->runs.store(0, std::memory_order_relaxed);
    counted->input = input;
    counted->output = 0;
    counted->withdrawn = false;
    host::submit(&counted->job, urgent);
}

// What the walk does while it waits: hands a little more in.
void meanwhile()
{
    if (extras_handed < BATCH) {
        hand_in(&extras[extras_handed], 1000 + extras_handed, false);
        ++extras_handed;
        host::hand_over();
    }
}

void check(Counted* counted, unsigned round, unsigned index)
{
    const unsigned runs = counted->runs.load(std::memory_order_relaxed);
    if (counted->withdrawn) {
        if (runs != 0)
            fail("ran after it was taken back", round, index);
        return;
    }
    if (runs != 1)
        fail(runs == 0 ? "never ran" : "ran more than once", round, index);
    if (counted->output != counted->input * 3 + 1)
        fail("what it found is not there", round, index);
}

// Hands the round's jobs in, announcing them a few at a time; some rounds
// leave the last ones unannounced, as the walk may.
void hand_in_round(unsigned round)
{
    extras_handed = 0;
    for (unsigned i = 0; i < BATCH; ++i) {
        hand_in(&jobs[i], round * BATCH + i, (i + round) % 7 == 0);
        if (i % 4 == 3)
            host::hand_over();
    }
    if (round % 3 != 0)
        host::hand_over();
}

// Gets each job back in turn, one of the three ways by turns.
void get_back_round(unsigned round)
{
    for (unsigned i = 0; i < BATCH; ++i) {
        Counted* counted = &jobs[i];
        switch ((i * 7 + round) % 3) {
        case 0:
            host::complete(&counted->job, meanwhile);
            break;
        case 1:
            host::await_job(&counted->job, meanwhile);
            break;
        default:
            counted->withdrawn = host::withdraw(&counted->job);
            if (!counted->withdrawn)
                host::complete(&counted->job, meanwhile);
            break;
        }
        if (!counted->withdrawn && !host::done(&counted->job))
            fail("not done once got back", round, i);
    }
    for (unsigned i = 0; i < extras_handed; ++i)
        host::complete(&extras[i].job, meanwhile);
}

void check_round(unsigned round)
{
    for (unsigned i = 0; i < BATCH; ++i)
        check(&jobs[i], round, i);
    for (unsigned i = 0; i < extras_handed; ++i)
        check(&extras[i], round, BATCH + i);
    // A worker says a job is done a moment before it counts it out of
    // those in flight: the count may lag, but not stay.
    for (unsigned tries = 0; host::jobs_in_flight() != 0; ++tries) {
        if (tries == 1000000) {
            fail("jobs left in flight", round, BATCH);
            break;
        }
        std::this_thread::yield();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned rounds
        = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 3000;
    if (host::add_workers(WORKERS) == 0) {
        std::fprintf(stderr, "no worker could be started\n");
        return 1;
    }
    for (unsigned round = 0; round < rounds; ++round) {
        hand_in_round(round);
        get_back_round(round);
        check_round(round);
    }
    host::stop_workers();
    std::printf(
        "%u rounds of %u jobs on %u workers: %u failures\n", rounds, BATCH, WORKERS, failures);
    return failures == 0 ? 0 : 1;
}
