#pragma once
// DecodeMemoryBudget: the bytes of decoded pixels the analysis may hold at
// once, shared by every worker of the process. A decode reserves its image's
// bytes before the pixels are allocated and keeps the share until the last
// handle of the image is gone.
//
// A request larger than the whole budget is refused at once (no wait makes
// it fit); a smaller one waits until the other holders have released enough.
// Holders release when their analysis ends and never wait for another share
// while holding one, so a wait ends. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelvora {

class DecodeMemoryBudget {
public:
    explicit DecodeMemoryBudget(std::uint64_t capacityBytes) : capacity_(capacityBytes) {}

    // The process-wide budget of the analysis decode: 1 GiB, room for four
    // workers' 60-megapixel photos, or one image at the decoder's pixel limit.
    static DecodeMemoryBudget& shared();

    // A share of `bytes`, released when the returned handle (and every copy)
    // is gone; none when `bytes` exceeds the capacity. May block.
    std::shared_ptr<const void> reserve(std::uint64_t bytes);

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t reservedBytes() const;

private:
    void release(std::uint64_t bytes);

    const std::uint64_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable released_;
    std::uint64_t reserved_ = 0;  // guarded by lock_
};

}  // namespace kelvora
