// SPDX-License-Identifier: MIT
// Work done ahead of the walk on a pool of threads, for any host that has
// threads.
//
// One thread walks; it hands jobs in, one at a time, and later waits for
// each one it needs. Workers take them in the order given, urgent ones
// first. A job that no worker has started when it is needed is taken back
// and done in place, so the walk never waits behind the queue; or, where
// the call in place would wait as long behind those in flight, put first
// in the queue for the next worker free (await_job). Nothing here
// allocates after the first worker has started, and nothing is ever freed:
// the workers live as long as the process.
#ifndef TUSKEL_SHARED_WORK_QUEUE_H
#define TUSKEL_SHARED_WORK_QUEUE_H

#include <atomic>
#include <cstdint>

namespace host {

// The most workers there are, however many jobs are in flight: more jobs
// than this wait in the queue for the workers there are. Each worker costs
// memory (its stack and its thread's own), so this holds the bound on
// memory at every setting of the jobs in flight.
constexpr unsigned MOST_WORKERS = 256;

struct Job {
    // Does the work. It may touch only what the walking thread leaves alone
    // until the job is done.
    void (*run)(Job* job) = nullptr;
    // Whether the job is queued, running or done; only the queue changes it.
    std::atomic<int> state{};
    Job* earlier{};  // the queue's links, while queued
    Job* later{};
    bool urgent{};
    std::uint32_t micros{};  // how long run took, once done
};

// From the host: starts a thread that runs body(argument) with every signal
// blocked; false when none can be started.
bool start_thread(void (*body)(void*), void* argument);

// From the host: waits for every thread start_thread started to end.
void join_threads();

// From the host: sleeps while *word holds `seen`, or until woken; may wake
// for no reason.
void sleep_while(const std::atomic<unsigned>* word, unsigned seen);

// From the host: the same, for at most about `micros` µs.
void sleep_while_at_most(const std::atomic<unsigned>* word, unsigned seen, std::uint64_t micros);

// From the host: wakes up to `count` of those asleep on *word.
void wake_sleepers(const std::atomic<unsigned>* word, unsigned count);

// Starts workers until `count` run (at most MOST_WORKERS), or as many as
// the host allows; yields how many run.
unsigned add_workers(unsigned count);

// Ends the workers and waits for them, if nothing is in flight; otherwise
// leaves them to end with the process. For the end of the run.
void stop_workers();

// Queues a job; an urgent one goes before every job that is not. Workers
// asleep are woken for it by hand_over.
void submit(Job* job, bool urgent);

// Wakes a worker, if any is asleep, for the jobs submitted since the last
// call; a worker that takes a job while more wait wakes another in turn.
void hand_over();

// Returns once the job is done: at once if it is, doing it in place if no
// worker has started it (or it was never handed in), else waiting, and
// calling meanwhile() each time another job is done in the meantime, and
// also every `every_micros` µs or so while none is, unless that is 0.
void complete(Job* job, void (*meanwhile)(), std::uint64_t every_micros = 0);

// The same, except that a job handed in that no worker has started is not
// taken back but put first in the queue, for the next worker free: for a
// host whose calls in place would wait behind those in flight as long (one
// process serving every open), where the walk had better go on handing
// work in while it waits. Done in place where no worker runs.
void await_job(Job* job, void (*meanwhile)());

// Takes a job back that no worker has started, or that was never handed
// in: it is then as if never handed in. False when it has started.
bool withdraw(Job* job);

// Makes a job that is done, or was never handed in, ready to be handed in
// again.
void rearm(Job* job);

// Whether the job has been handed in and is not yet done.
bool pending(const Job* job);

// Whether the job is done; once it is, what it found may be read.
bool done(const Job* job);

// Jobs handed in and not yet done.
unsigned jobs_in_flight();

}  // namespace host

#endif
