// SPDX-License-Identifier: MIT
// Sleeping on a word where the system offers nothing of its own for it:
// the C++ library's waiting on an atomic.
#include "shared/work_queue.h"

namespace host {

void sleep_while(const std::atomic<unsigned>* word, unsigned seen)
{
    word->wait(seen, std::memory_order_seq_cst);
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
