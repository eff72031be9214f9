// SPDX-License-Identifier: MIT
// Sleeping on a word where the system offers nothing of its own for it:
// the C++ library's waiting on an atomic.
#include <ctime>

#include "shared/work_queue.h"

namespace host {

void sleep_while(const std::atomic<unsigned>* word, unsigned seen)
{
    word->wait(seen, std::memory_order_seq_cst);
}

void sleep_while_at_most(const std::atomic<unsigned>* word, unsigned seen, std::uint64_t micros)
{
    // The library's waiting has no end of its own: short naps, looking
    // at the word between them.
    const std::uint64_t nap = micros < 50 ? micros : 50;
    for (std::uint64_t slept = 0; slept < micros && word->load(std::memory_order_seq_cst) == seen;
         slept += nap) {
        const timespec pause = {0, static_cast<long>(nap) * 1000};
        nanosleep(&pause, nullptr);
    }
}

void wake_sleepers(const std::atomic<unsigned>* word, unsigned count)
{
    // The library's notify takes a mutable atomic, though it changes nothing.
    auto* waking = const_cast<std::atomic<unsigned>*>(word);
    if (count > 1)
        waking->notify_all();
    else
        waking->notify_one();
}

}  // namespace host
