#pragma once
// WorkspaceChangeMask: the change keys a reader depends on. A widget
// refreshes only after a flush that fired one of its keys:
//
//     coalescer->watch(&flush, &WorkspaceChangeFlush::changed, keys);
//
// where `changes & keys` is true when the flush fired any key of the mask.
// A value type; any thread.

#include <cstddef>
#include <initializer_list>

#include "workspace/change_keys.h"

namespace kelvora {

class WorkspaceChangeMask {
public:
    WorkspaceChangeMask() = default;
    WorkspaceChangeMask(std::initializer_list<WorkspaceChangeKey> keys) {
        for (const auto key : keys) bits_.set(key.index());
    }
    // Every key of a slice's block.
    static WorkspaceChangeMask slice(WorkspaceSlice slice) {
        WorkspaceChangeMask mask;
        const std::size_t first = static_cast<std::size_t>(slice) * workspaceSliceFieldCapacity;
        for (std::size_t i = 0; i < workspaceSliceFieldCapacity; ++i) mask.bits_.set(first + i);
        return mask;
    }
    // Every scanner field.
    static WorkspaceChangeMask scanner() {
        WorkspaceChangeMask mask;
        for (std::size_t i = 0; i < scannerFieldCount; ++i) mask.bits_.set(WorkspaceChangeKey::fieldKeyCount + i);
        return mask;
    }

    bool contains(WorkspaceChangeKey key) const { return bits_.test(key.index()); }
    // The mask without `keys`.
    WorkspaceChangeMask without(std::initializer_list<WorkspaceChangeKey> keys) const {
        WorkspaceChangeMask mask = *this;
        for (const auto key : keys) mask.bits_.reset(key.index());
        return mask;
    }
    WorkspaceChangeMask& operator|=(const WorkspaceChangeMask& other) {
        bits_ |= other.bits_;
        return *this;
    }
    friend WorkspaceChangeMask operator|(WorkspaceChangeMask a, const WorkspaceChangeMask& b) { return a |= b; }

    // Whether `changes` fired any key of the mask.
    bool intersects(const WorkspaceChanges& changes) const {
        if (changes.empty()) return false;
        for (std::size_t i = 0; i < WorkspaceChangeKey::capacity; ++i)
            if (bits_.test(i) && changes.contains(WorkspaceChangeKey::fromIndex(i))) return true;
        return false;
    }
    friend bool operator&(const WorkspaceChanges& changes, const WorkspaceChangeMask& mask) {
        return mask.intersects(changes);
    }

private:
    WorkspaceChangeKeyBits bits_;
};

}  // namespace kelvora
