#pragma once
// The keys of the workspace's change flush and the set of keys one flush
// fired. A key is a field of a slice's state table, a scanner field, the
// settings record or the workspace's user defaults. Each slice's fields
// take a block of keys of their own (WorkspaceSlice, in this order), so a
// key is known at compile time from its field alone and the core needs to
// know nothing of the tables themselves.
//
// A key converts implicitly from any slice's field enumeration (made by
// KELVORA_WORKSPACE_STATE_TABLE, state_table.h) and from ScannerField.
// Main thread only.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QMetaType>

#include "workspace/scanner_fields.h"

namespace kelvora {

// The slices that keep a state table, in the order of their key blocks.
// `legacy` holds Copy Keepers' fields (the copy slice owns them).
enum class WorkspaceSlice : std::uint8_t { position, culling, bursts, guidance, sessions, secondary, probe, legacy };
inline constexpr std::size_t workspaceSliceCount = 8;
// The size of each slice's block of keys: the most fields one table may hold.
inline constexpr std::size_t workspaceSliceFieldCapacity = 128;

// Specialised for each slice's field enumeration by KELVORA_WORKSPACE_STATE_TABLE:
// `slice`, `count`, `State`, `names`, `copyField`.
template <class E> struct WorkspaceStateTable;

template <class E>
concept WorkspaceSliceField = requires { WorkspaceStateTable<E>::slice; };

// What a change-handler row watches: a slice's field, a scanner field, the
// settings record or the workspace's user defaults.
class WorkspaceChangeKey {
public:
    static constexpr std::size_t fieldKeyCount = workspaceSliceCount * workspaceSliceFieldCapacity;
    static constexpr std::size_t capacity = fieldKeyCount + scannerFieldCount + 2;

    template <WorkspaceSliceField E>
    constexpr WorkspaceChangeKey(E field)  // NOLINT: implicit on purpose
        : index_(static_cast<std::size_t>(WorkspaceStateTable<E>::slice) * workspaceSliceFieldCapacity +
                 static_cast<std::size_t>(field)) {}
    constexpr WorkspaceChangeKey(ScannerField field)  // NOLINT: implicit on purpose
        : index_(fieldKeyCount + static_cast<std::size_t>(field)) {}
    static constexpr WorkspaceChangeKey settings() { return WorkspaceChangeKey(fieldKeyCount + scannerFieldCount); }
    static constexpr WorkspaceChangeKey userDefaults() {
        return WorkspaceChangeKey(fieldKeyCount + scannerFieldCount + 1);
    }
    static constexpr WorkspaceChangeKey fromIndex(std::size_t index) { return WorkspaceChangeKey(index); }

    constexpr std::size_t index() const { return index_; }
    constexpr bool isScannerField() const { return index_ >= fieldKeyCount && index_ < fieldKeyCount + scannerFieldCount; }
    constexpr ScannerField scannerField() const { return static_cast<ScannerField>(index_ - fieldKeyCount); }
    // The field's name as written in its table ("filter", "openedBurstID"),
    // "scanner.<field>", "settings" or "userDefaults"; "?" for a field of a
    // table no state has registered.
    std::string name() const;
    bool operator==(const WorkspaceChangeKey&) const = default;

    // A table's field names, registered by its state (state_table.h).
    static void registerNames(WorkspaceSlice slice, std::span<const std::string_view> names);

private:
    constexpr explicit WorkspaceChangeKey(std::size_t index) : index_(index) {}
    std::size_t index_;
};

using WorkspaceChangeKeyBits = std::bitset<WorkspaceChangeKey::capacity>;

// The keys that fired in one flush, with the rows of in-place scanner changes.
class WorkspaceChanges {
public:
    bool contains(WorkspaceChangeKey key) const { return keys_.test(key.index()); }
    // Whether any of `keys` fired.
    bool containsAny(std::initializer_list<WorkspaceChangeKey> keys) const {
        for (const auto key : keys)
            if (contains(key)) return true;
        return false;
    }
    bool empty() const { return keys_.none(); }
    std::size_t count() const { return keys_.count(); }
    void insert(WorkspaceChangeKey key) { keys_.set(key.index()); }
    // The names of the keys, in the order of the keys.
    std::vector<std::string> names() const;

    // Scanner rows changed in place since the last flush (only meaningful
    // when the list was not replaced as a whole).
    bool wholeItems = false;
    std::vector<int> itemRows;
    bool wholeAnalyses = false;
    std::vector<int> analysisRows;

private:
    friend class WorkspaceChangeFlush;
    WorkspaceChangeKeyBits keys_;
};

}  // namespace kelvora

Q_DECLARE_METATYPE(kelvora::WorkspaceChanges)
