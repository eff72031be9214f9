// SPDX-License-Identifier: MIT
// The pool of workers and its queue: two lists under one lock, urgent jobs
// and the rest, and a count of jobs done that the walking thread can sleep on.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "shared/work_queue.h"

namespace host {

namespace {

enum State { idle, queued, running, finished };

struct List {
    Job* first;
    Job* last;
};

// Made once, when the first worker starts, and never destroyed: workers may
// still be waiting on it while the process exits.
struct Pool {
    std::mutex lock;
    std::condition_variable work_arrived;
    List urgent;
    List ordinary;
    unsigned workers;
};

Pool* pool = nullptr;
alignas(Pool) unsigned char pool_storage[sizeof(Pool)];

std::atomic<unsigned> in_flight{0};
// Bumped each time a job is done; the walking thread sleeps on it, and is
// woken only while it says it is waiting.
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
    const auto start = std::chrono::steady_clock::now();
    job->run(job);
    const auto took = std::chrono::steady_clock::now() - start;
    job->micros = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

// Says a job handed in is done; what it found is then visible to whoever
// sees the state.
void finish(Job* job)
{
    job->state.store(finished, std::memory_order_release);
    in_flight.fetch_sub(1, std::memory_order_relaxed);
}

void worker(void*)
{
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> held(pool->lock);
            pool->work_arrived.wait(held, [] {
                return pool->urgent.first != nullptr || pool->ordinary.first != nullptr;
            });
            List* list = pool->urgent.first != nullptr ? &pool->urgent : &pool->ordinary;
            job = list->first;
            unlink(list, job);
            job->state.store(running, std::memory_order_relaxed);
        }
        execute(job);
        finish(job);
        completions.fetch_add(1, std::memory_order_seq_cst);
        if (walker_waiting.load(std::memory_order_seq_cst))
            completions.notify_all();
    }
}

// Takes a job back from the queue if no worker has started it; it is then
// idle again.
bool take_back(Job* job)
{
    const std::lock_guard<std::mutex> held(pool->lock);
    if (job->state.load(std::memory_order_relaxed) != queued)
        return false;
    unlink(job->urgent ? &pool->urgent : &pool->ordinary, job);
    job->state.store(idle, std::memory_order_relaxed);
    in_flight.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

unsigned add_workers(unsigned count)
{
    if (pool == nullptr)
        pool = new (pool_storage) Pool{};
    while (pool->workers < count && start_thread(worker, nullptr))
        ++pool->workers;
    return pool->workers;
}

void submit(Job* job, bool urgent)
{
    in_flight.fetch_add(1, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> held(pool->lock);
        job->state.store(queued, std::memory_order_relaxed);
        job->urgent = urgent;
        append(urgent ? &pool->urgent : &pool->ordinary, job);
    }
    pool->work_arrived.notify_one();
}

void complete(Job* job, void (*meanwhile)())
{
    const int state = job->state.load(std::memory_order_acquire);
    if (state == finished)
        return;
    if (state == idle || take_back(job)) {
        execute(job);
        job->state.store(finished, std::memory_order_relaxed);
        return;
    }
    while (!done(job)) {
        walker_waiting.store(true, std::memory_order_seq_cst);
        const unsigned seen = completions.load(std::memory_order_seq_cst);
        if (done(job))
            break;
        completions.wait(seen, std::memory_order_seq_cst);
        walker_waiting.store(false, std::memory_order_relaxed);
        if (!done(job))
            meanwhile();
    }
    walker_waiting.store(false, std::memory_order_relaxed);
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
