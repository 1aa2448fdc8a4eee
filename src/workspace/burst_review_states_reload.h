#pragma once
// BurstReviewStatesReload: reading the stored review states of the
// workspace's burst lists hashes the photo keys of every burst; this
// remembers what the last read was made from, so a call that finds nothing
// moved (a scan-state flip changes no photo) reads nothing. Moved means: a
// different list (lists are held weakly; a list patched in place keeps its
// bursts and photos), a new scanner photo revision, another source root,
// a change of the store's records, or the field written by someone else.
//
// Main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "workspace/import_view_caches.h"
#include "workspace/workspace_state.h"

namespace kelvora {

class ImportBurstReviewStateStore;

class BurstReviewStatesReload {
public:
    struct Inputs {
        ImportSharedBurstSummaries source;
        // Null when only the source list is read.
        ImportSharedBurstSummaries all;
        std::int64_t itemsRevision = 0;
        std::string rootPath;
    };

    // The stored states of every burst in the lists, by record key.
    static ImportBurstReviewStates read(const Inputs& inputs, ImportBurstReviewStateStore& store);

    // True when `inputs`, the store's change count and the field's revision
    // are the ones the last `remember` saw.
    bool unchanged(const Inputs& inputs, const ImportBurstReviewStateStore& store, std::uint64_t fieldRevision) const;
    // `storeChangeCount` is the count read before the read it follows.
    void remember(const Inputs& inputs, const ImportBurstReviewStateStore& store, std::uint64_t storeChangeCount,
                  std::uint64_t fieldRevision);

private:
    struct Seen {
        std::weak_ptr<const std::vector<ImportBurstSummary>> source;
        bool readsAll = false;
        std::weak_ptr<const std::vector<ImportBurstSummary>> all;
        std::int64_t itemsRevision = 0;
        std::string rootPath;
        const ImportBurstReviewStateStore* store = nullptr;
        std::uint64_t storeChangeCount = 0;
        std::uint64_t fieldRevision = 0;
    };
    std::optional<Seen> seen_;
};

}  // namespace kelvora
