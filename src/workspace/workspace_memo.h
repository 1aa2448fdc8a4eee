#pragma once
// Memoised derived values of the workspace. A value is kept under the live
// revisions of the inputs it reads (change keys of any slice, the scanner,
// the settings, the user defaults, the Best Shots focus, the model version)
// and recomputed when any of them has moved, so a selection change never
// recomputes a list of 20,000 photos, and a read right after a write (before
// the queued flush) already sees the new value.
//
// The revisions are read from a source with `memoKey(inputs)` and
// `isMemoizationEnabled()` (WorkspaceCore). Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "workspace/change_keys.h"

namespace kelvora {

// One input of a memoised value.
struct WorkspaceMemoInput {
    enum class Kind : std::uint8_t { key, bestShotsFocus, modelVersion };
    Kind kind = Kind::key;
    std::uint16_t index = 0;

    constexpr WorkspaceMemoInput(WorkspaceChangeKey key)  // NOLINT: implicit on purpose
        : kind(Kind::key), index(static_cast<std::uint16_t>(key.index())) {}
    template <WorkspaceSliceField E>
    constexpr WorkspaceMemoInput(E field)  // NOLINT: implicit on purpose
        : WorkspaceMemoInput(WorkspaceChangeKey(field)) {}
    constexpr WorkspaceMemoInput(ScannerField field)  // NOLINT: implicit on purpose
        : WorkspaceMemoInput(WorkspaceChangeKey(field)) {}
    static constexpr WorkspaceMemoInput settings() { return WorkspaceChangeKey::settings(); }
    static constexpr WorkspaceMemoInput userDefaults() { return WorkspaceChangeKey::userDefaults(); }
    static constexpr WorkspaceMemoInput bestShotsFocus() { return WorkspaceMemoInput(Kind::bestShotsFocus); }
    // The current model version (compared by value).
    static constexpr WorkspaceMemoInput modelVersion() { return WorkspaceMemoInput(Kind::modelVersion); }

private:
    constexpr explicit WorkspaceMemoInput(Kind k) : kind(k) {}
};

// The live revisions of a memo's inputs, in the order given.
struct WorkspaceMemoKey {
    static constexpr std::size_t maximumInputs = 24;
    std::array<std::uint64_t, maximumInputs> revisions{};
    std::uint8_t count = 0;
    std::optional<std::string> modelVersion;
    bool operator==(const WorkspaceMemoKey&) const = default;
};

// A memoised value: recomputed only when the key of its inputs moved (or
// always, while the source's memoisation is switched off).
template <class T> class WorkspaceMemo {
public:
    template <class Source, class Compute>
    const T& get(const Source& source, std::initializer_list<WorkspaceMemoInput> inputs, Compute&& compute) {
        auto key = source.memoKey(inputs);
        if (!source.isMemoizationEnabled() || !key_ || *key_ != key) {
            value_ = std::forward<Compute>(compute)();
            key_ = std::move(key);
            ++computeCount_;
        }
        return value_;
    }
    // Recomputations since creation.
    std::uint64_t computeCount() const { return computeCount_; }
    void invalidate() { key_.reset(); }

private:
    std::optional<WorkspaceMemoKey> key_;
    T value_{};
    std::uint64_t computeCount_ = 0;
};

}  // namespace kelvora
