// SPDX-License-Identifier: MIT
// A bound on things held at once by the walk ahead, taken and given back
// by any thread without a lock.
#ifndef TUSKEL_SHARED_BUDGET_H
#define TUSKEL_SHARED_BUDGET_H

#include <atomic>

namespace host {

template <unsigned Most> class Budget {
public:
    // Takes one; false, taking nothing, when Most are held already.
    bool take()
    {
        unsigned held = held_.load(std::memory_order_relaxed);
        while (held < Most)
            if (held_.compare_exchange_weak(held, held + 1, std::memory_order_relaxed))
                return true;
        return false;
    }

    // Gives back one taken.
    void give_back() { held_.fetch_sub(1, std::memory_order_relaxed); }

private:
    std::atomic<unsigned> held_{0};
};

}  // namespace host

#endif
