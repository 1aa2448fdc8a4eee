#pragma once
// When a running scan shows its growing list: never below 96 photos; then at
// once for the first batch, after more than 511 new photos, or after at
// least 96 new photos once 2.5 s have passed since the last publication.
// A plain value used by one scan task; not thread-safe.

#include <cstddef>
#include <optional>

#include "base/date.h"

namespace kelvora {

class ImportScanPublicationThrottle {
public:
    static constexpr std::size_t minimumCount = 96;
    static constexpr std::size_t burstCount = 511;
    static constexpr double interval = 2.5;

    bool shouldPublish(std::size_t count, Date now) const {
        if (count < minimumCount) return false;
        if (!lastTime_) return true;
        const std::size_t added = count - lastCount_;
        if (added > burstCount) return true;
        return added >= minimumCount && now.secondsSinceReferenceDate - lastTime_->secondsSinceReferenceDate >= interval;
    }

    void recordPublication(std::size_t count, Date now) {
        lastCount_ = count;
        lastTime_ = now;
    }

private:
    std::size_t lastCount_ = 0;
    std::optional<Date> lastTime_;
};

}  // namespace kelvora
