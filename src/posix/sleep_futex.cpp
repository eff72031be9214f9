// SPDX-License-Identifier: MIT
// Sleeping on a word, with Linux's futex: the kernel checks the word and
// sleeps in one call, so no wake-up is lost between the two.
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shared/work_queue.h"

namespace host {

namespace {

static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned), "a futex is a plain word");

long futex(const std::atomic<unsigned>* word, int operation, unsigned value,
    const timespec* timeout = nullptr)
{
    return syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

}  // namespace

void sleep_while(const std::atomic<unsigned>* word, unsigned seen)
{
    // A change, a wake-up or a signal all end the sleep; the caller looks
    // again.
    futex(word, FUTEX_WAIT_PRIVATE, seen);
}

void sleep_while_at_most(const std::atomic<unsigned>* word, unsigned seen, std::uint64_t micros)
{
    // A relative timeout: the sleep ends by then at the latest.
    const timespec most
        = {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    futex(word, FUTEX_WAIT_PRIVATE, seen, &most);
}

void wake_sleepers(const std::atomic<unsigned>* word, unsigned count)
{
    futex(word, FUTEX_WAKE_PRIVATE, count < INT_MAX ? count : INT_MAX);
}

}  // namespace host
