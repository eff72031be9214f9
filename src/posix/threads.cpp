// SPDX-License-Identifier: MIT
// Threads for the walk ahead: small stacks, and no signal of the process's
// ever taken by one of them.
#include <csignal>
#include <pthread.h>

#include "shared/work_queue.h"

namespace host {

namespace {

// A worker makes system calls and little else.
constexpr std::size_t STACK_SIZE = std::size_t{256} * 1024;

pthread_t threads[MOST_WORKERS];
unsigned started = 0;

struct Start {
    void (*body)(void*);
    void* argument;
};
Start starts[MOST_WORKERS];

void* run(void* start)
{
    const Start* what = static_cast<const Start*>(start);
    what->body(what->argument);
    return nullptr;
}

}  // namespace

bool start_thread(void (*body)(void*), void* argument)
{
    if (started == MOST_WORKERS)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, STACK_SIZE);
    // The new thread starts with the mask of the one that makes it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    starts[started] = {body, argument};
    const bool made = pthread_create(&threads[started], &attributes, run, &starts[started]) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attributes);
    if (made)
        ++started;
    return made;
}

void join_threads()
{
    for (unsigned thread = 0; thread < started; ++thread)
        pthread_join(threads[thread], nullptr);
    started = 0;
}

}  // namespace host
