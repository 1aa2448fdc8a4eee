#pragma once
// OneShotSlot<T>: a value handed from an owner to a view with a rising
// revision, applied once per revision (a scroll request, a viewport command).
// Setting the same value again still raises the revision, so a repeated
// request is applied again. Not thread-safe; one thread owns it.

#include <cstdint>
#include <optional>
#include <utility>

namespace kelvora {

template <typename T>
class OneShotSlot {
public:
    // Stores `value` under the next revision.
    void set(T value) {
        value_ = std::move(value);
        ++revision_;
    }
    std::uint64_t revision() const { return revision_; }
    const std::optional<T>& value() const { return value_; }
    bool hasPending() const { return revision_ > appliedRevision_; }
    // The value when its revision was not taken yet; none otherwise.
    std::optional<T> take() {
        if (!hasPending()) return std::nullopt;
        appliedRevision_ = revision_;
        return value_;
    }

private:
    std::optional<T> value_;
    std::uint64_t revision_ = 0;
    std::uint64_t appliedRevision_ = 0;
};

}  // namespace kelvora
