// SPDX-License-Identifier: MIT
// The pool of workers and its queue: two lists under one lock, urgent jobs
// and the rest, and counts to sleep on: of jobs handed in, for the workers,
// and of jobs done, for the walking thread. Built on atomics and the host's
// way of sleeping on one, so that the program needs nothing of the C++
// runtime library.
#include "shared/work_queue.h"
#include "shared/clock.h"

namespace host {

namespace {

enum State { idle, queued, running, finished };

// A lock held for a few instructions at a time: taken at once when free,
// else after a short spin, else after sleeping until it is let go.
class Lock {
public:
    void take()
    {
        for (int spin = 0; spin < 64; ++spin) {
            unsigned expected = free;
            if (state_.compare_exchange_weak(expected, held, std::memory_order_acquire))
                return;
        }
        while (state_.exchange(held_and_awaited, std::memory_order_acquire) != free)
            sleep_while(&state_, held_and_awaited);
    }

    void let_go()
    {
        if (state_.exchange(free, std::memory_order_release) == held_and_awaited)
            wake_sleepers(&state_, 1);
    }

private:
    enum : unsigned { free, held, held_and_awaited };
    std::atomic<unsigned> state_{free};
};

struct List {
    Job* first = nullptr;
    Job* last = nullptr;
};

// Nothing in it needs making or unmaking: workers may still be asleep on it
// while the process exits.
struct Pool {
    Lock lock;
    List urgent;
    List ordinary;
    unsigned workers = 0;
    std::atomic<bool> stopping{false};
    // Bumped for each job handed in; workers with nothing to do sleep on it.
    std::atomic<unsigned> handed_in{0};
    std::atomic<unsigned> asleep{0};
};

Pool the_pool;
Pool* const pool = &the_pool;

std::atomic<unsigned> in_flight{0};
// Bumped each time a worker finishes a job; the walking thread sleeps on it,
// and is woken only while it says it is waiting.
std::atomic<unsigned> completions{0};
std::atomic<bool> walker_waiting{false};

void append(List* list, Job* job)
{
    job->earlier = list->last;
    job->later = nullptr;
    if (list->last != nullptr)
        list->last->later = job;
    else
        list->first = job;
    list->last = job;
}

void unlink(List* list, Job* job)
{
    if (job->earlier != nullptr)
        job->earlier->later = job->later;
    else
        list->first = job->later;
    if (job->later != nullptr)
        job->later->earlier = job->earlier;
    else
        list->last = job->earlier;
}

// Runs the job and notes how long it took.
void execute(Job* job)
{
    const std::uint64_t start = clock_micros();
    job->run(job);
    job->micros = micros_since(start);
}

// Says a job handed in is done; what it found is then visible to whoever
// sees the state.
void finish(Job* job)
{
    job->state.store(finished, std::memory_order_release);
    in_flight.fetch_sub(1, std::memory_order_relaxed);
}

// The next job to do, urgent ones first, and whether more are waiting;
// null when there is none.
Job* take_next(bool* more)
{
    pool->lock.take();
    List* list = pool->urgent.first != nullptr ? &pool->urgent : &pool->ordinary;
    Job* job = list->first;
    if (job != nullptr) {
        unlink(list, job);
        job->state.store(running, std::memory_order_relaxed);
    }
    *more = pool->urgent.first != nullptr || pool->ordinary.first != nullptr;
    pool->lock.let_go();
    return job;
}

void wake_workers(unsigned count);

// Says the job is done to the walk, waking it if it waits.
void announce(Job* job)
{
    finish(job);
    completions.fetch_add(1, std::memory_order_seq_cst);
    if (walker_waiting.load(std::memory_order_seq_cst))
        wake_sleepers(&completions, 1);
}

void worker([[maybe_unused]] void* nothing)
{
    for (;;) {
        const unsigned seen = pool->handed_in.load(std::memory_order_seq_cst);
        bool more = false;
        if (Job* job = take_next(&more)) {
            // Workers wake one another while jobs are waiting: the walk
            // wakes only the first, and spends its time walking.
            if (more)
                wake_workers(1);
            execute(job);
            announce(job);
            continue;
        }
        if (pool->stopping.load(std::memory_order_acquire))
            return;
        pool->asleep.fetch_add(1, std::memory_order_seq_cst);
        if (pool->handed_in.load(std::memory_order_seq_cst) == seen)
            sleep_while(&pool->handed_in, seen);
        pool->asleep.fetch_sub(1, std::memory_order_relaxed);
    }
}

// Jobs queued since a worker was last woken for them; only the walking
// thread hands jobs in, so only it counts them.
unsigned unannounced = 0;

// Wakes up to `count` workers: a job handed in since one read `seen` is
// either seen by it before it sleeps, or wakes it.
void wake_workers(unsigned count)
{
    pool->handed_in.fetch_add(1, std::memory_order_seq_cst);
    const unsigned asleep = pool->asleep.load(std::memory_order_seq_cst);
    if (asleep != 0)
        wake_sleepers(&pool->handed_in, count < asleep ? count : asleep);
}

// Takes a job back from the queue if no worker has started it; it is then
// idle again.
bool take_back(Job* job)
{
    pool->lock.take();
    const bool queued_still = job->state.load(std::memory_order_relaxed) == queued;
    if (queued_still) {
        unlink(job->urgent ? &pool->urgent : &pool->ordinary, job);
        job->state.store(idle, std::memory_order_relaxed);
        in_flight.fetch_sub(1, std::memory_order_relaxed);
    }
    pool->lock.let_go();
    return queued_still;
}

}  // namespace

unsigned add_workers(unsigned count)
{
    if (count > MOST_WORKERS)
        count = MOST_WORKERS;
    while (pool->workers < count && start_thread(worker, nullptr))
        ++pool->workers;
    return pool->workers;
}

void stop_workers()
{
    if (pool->workers == 0 || jobs_in_flight() != 0)
        return;
    pool->stopping.store(true, std::memory_order_release);
    wake_workers(pool->workers);
    join_threads();
}

void submit(Job* job, bool urgent)
{
    in_flight.fetch_add(1, std::memory_order_relaxed);
    pool->lock.take();
    job->state.store(queued, std::memory_order_relaxed);
    job->urgent = urgent;
    append(urgent ? &pool->urgent : &pool->ordinary, job);
    pool->lock.let_go();
    ++unannounced;
}

void hand_over()
{
    if (unannounced == 0)
        return;
    wake_workers(1);
    unannounced = 0;
}

namespace {

// Waits for a job a worker has, or will take, calling meanwhile() as
// complete() does.
void wait_for(Job* job, void (*meanwhile)(), std::uint64_t every_micros)
{
    while (!done(job)) {
        walker_waiting.store(true, std::memory_order_seq_cst);
        const unsigned seen = completions.load(std::memory_order_seq_cst);
        if (done(job))
            break;
        if (every_micros != 0)
            sleep_while_at_most(&completions, seen, every_micros);
        else
            sleep_while(&completions, seen);
        walker_waiting.store(false, std::memory_order_relaxed);
        if (!done(job))
            meanwhile();
    }
    walker_waiting.store(false, std::memory_order_relaxed);
}

// Puts a job still queued before every other, so that the next worker free
// takes it.
void put_first(Job* job)
{
    pool->lock.take();
    if (job->state.load(std::memory_order_relaxed) == queued) {
        unlink(job->urgent ? &pool->urgent : &pool->ordinary, job);
        job->urgent = true;
        job->earlier = nullptr;
        job->later = pool->urgent.first;
        if (pool->urgent.first != nullptr)
            pool->urgent.first->earlier = job;
        else
            pool->urgent.last = job;
        pool->urgent.first = job;
    }
    pool->lock.let_go();
}

}  // namespace

void complete(Job* job, void (*meanwhile)(), std::uint64_t every_micros)
{
    const int state = job->state.load(std::memory_order_acquire);
    if (state == finished)
        return;
    if (state == idle || take_back(job)) {
        execute(job);
        job->state.store(finished, std::memory_order_relaxed);
        return;
    }
    wait_for(job, meanwhile, every_micros);
}

void await_job(Job* job, void (*meanwhile)())
{
    const int state = job->state.load(std::memory_order_acquire);
    if (state == finished)
        return;
    if (state == idle || pool->workers == 0) {
        complete(job, meanwhile);
        return;
    }
    put_first(job);
    // A worker is woken for it, should it have been handed in unannounced.
    hand_over();
    wait_for(job, meanwhile, 0);
}

bool withdraw(Job* job)
{
    const int state = job->state.load(std::memory_order_acquire);
    return state == idle || (state == queued && take_back(job));
}

void rearm(Job* job)
{
    job->state.store(idle, std::memory_order_relaxed);
}

bool pending(const Job* job)
{
    const int state = job->state.load(std::memory_order_acquire);
    return state == queued || state == running;
}

bool done(const Job* job)
{
    return job->state.load(std::memory_order_acquire) == finished;
}

unsigned jobs_in_flight()
{
    return in_flight.load(std::memory_order_relaxed);
}

}  // namespace host
