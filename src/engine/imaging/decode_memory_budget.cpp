/*
 * Counts reserved bytes under one mutex: reserve waits on the condition variable until free
 * capacity covers the request, and the handle's deleter calls release, which subtracts and wakes
 * every waiter.
 */
#include "engine/imaging/decode_memory_budget.h"

namespace kelvora {

DecodeMemoryBudget& DecodeMemoryBudget::shared() {
    static auto* budget = new DecodeMemoryBudget(std::uint64_t{1} << 30);  // images may outlive static destruction
    return *budget;
}

std::shared_ptr<const void> DecodeMemoryBudget::reserve(std::uint64_t bytes) {
    if (bytes > capacity_) return nullptr;
    {
        std::unique_lock guard(lock_);
        // Example: with capacity 1 GiB and 900 MiB reserved, a 200 MiB request waits until at
        // least 100 MiB have been released.
        released_.wait(guard, [&] { return capacity_ - reserved_ >= bytes; });
        reserved_ += bytes;
    }
    // The handle owns nothing but the release.
    return std::shared_ptr<const void>(static_cast<const void*>(this), [this, bytes](const void*) { release(bytes); });
}

std::uint64_t DecodeMemoryBudget::reservedBytes() const {
    std::lock_guard guard(lock_);
    return reserved_;
}

void DecodeMemoryBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard guard(lock_);
        reserved_ -= bytes;
    }
    released_.notify_all();
}

}  // namespace kelvora
