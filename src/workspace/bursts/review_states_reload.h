#pragma once
// BurstReviewStatesReload: reading the stored review states of the
// workspace's burst lists hashes the photo keys of every burst; this
// remembers what the last read was made from, so a call that finds nothing
// moved (a scan-state flip changes no photo) reads nothing. Moved means: a
// different list (lists are held weakly; a list patched in place keeps its
// bursts and photos), a new scanner photo revision, another source root,
// a change of the store's records, or the field written by someone else.
//
// With a worker the read runs there: the main thread hands it each burst's
// photo entries (pointers, so the lists may be patched meanwhile) and the
// root, and the states come back through the main-thread hook. They are
// applied only while they still fit: the same lists and root, no save to
// the store since the read began, the field not written meanwhile; else the
// read starts again on what is current. One read runs at a time; a reload
// asked for meanwhile of other lists or another root follows it. The first read of the store, which loads
// its file, then happens off the main thread too.
//
// Main thread (the worker's part excepted).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "engine/core/import_shared_items.h"
#include "workspace/import_view_caches.h"
#include "workspace/bursts/bursts_state.h"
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
        // The list is one nobody ever writes (the scanner's own summaries):
        // a worker may read it in place.
        bool sourceFixed = false;
        bool allFixed = false;
    };

    // What a read on a worker takes: the bursts' photos as shared entries
    // (copies of pointers, never written) one burst after another, where
    // each burst ends, and the root; a list nobody writes is held whole. One vector of entries, not one per
    // burst, so a list of 20,000 one-photo bursts costs one allocation.
    struct Snapshot {
        ImportSharedItems::Entries entries;
        std::vector<std::size_t> ends;
        std::string rootPath;
        // The lists nobody writes, held and read in place instead.
        std::vector<ImportSharedBurstSummaries> fixedLists;
    };
    static Snapshot snapshot(const Inputs& inputs);
    // The same into `snapshot`, whose vectors keep their capacity.
    static void fill(Snapshot& snapshot, const Inputs& inputs);

    // The stored states of every burst in the lists, by record key.
    static ImportBurstReviewStates read(const Inputs& inputs, ImportBurstReviewStateStore& store);
    static ImportBurstReviewStates read(const Snapshot& snapshot, ImportBurstReviewStateStore& store);

    // True when `inputs`, the store's change count and the field's revision
    // are the ones the last `remember` saw.
    bool unchanged(const Inputs& inputs, const ImportBurstReviewStateStore& store, std::uint64_t fieldRevision) const;
    // `storeChangeCount` is the count read before the read it follows.
    void remember(const Inputs& inputs, const ImportBurstReviewStateStore& store, std::uint64_t storeChangeCount,
                  std::uint64_t fieldRevision);

    // What the worker's read needs from its owner, all called on the main thread.
    struct Owner {
        // The inputs as they stand now.
        std::function<Inputs()> currentInputs;
        // The field's revision now.
        std::function<std::uint64_t()> fieldRevision;
        // Stores the states read (a write of the field).
        std::function<void(ImportBurstReviewStates)> apply;
        // Asks for a reload again (through the owner's own check).
        std::function<void()> reloadAgain;
        // True while the lists are being replaced (a scan runs): a result
        // landing then is dropped without reading the current inputs (which
        // would group a list still growing) and nothing is read again; the
        // owner reloads once the lists are whole (`takeDropped`).
        std::function<bool()> replacingLists;
    };
    // Reads `inputs` on `worker`; the result reaches `owner.apply` when it
    // still fits (see above). While a read runs, the call only notes that
    // another reload is wanted when it lands. `alive` guards the owner.
    void readOnWorker(const Inputs& inputs, ImportBurstReviewStateStore& store, std::uint64_t fieldRevision,
                      Executor& worker, std::weak_ptr<void> alive, Owner owner);
    // A read on the worker is under way.
    bool isReading() const { return reading_; }
    // Whether a result was dropped while the lists were being replaced and
    // no read started since; clears it.
    bool takeDropped() { return std::exchange(dropped_, false); }
    // Reads started on the worker, and results applied (for tests and benchmarks).
    std::size_t startedCount() const { return startedCount_; }
    std::size_t appliedCount() const { return appliedCount_; }

private:
    struct Seen {
        bool readsSource = false;
        std::weak_ptr<const std::vector<ImportBurstSummary>> source;
        bool readsAll = false;
        std::weak_ptr<const std::vector<ImportBurstSummary>> all;
        std::int64_t itemsRevision = 0;
        std::string rootPath;
        const ImportBurstReviewStateStore* store = nullptr;
        std::uint64_t storeChangeCount = 0;
        std::uint64_t fieldRevision = 0;
    };
    static Seen seenOf(const Inputs& inputs, const ImportBurstReviewStateStore& store, std::uint64_t storeChangeCount,
                       std::uint64_t fieldRevision);
    // The lists and root `read` was made of are still those of `now`.
    static bool sameLists(const Seen& read, const Inputs& now);
    // A read's result on the main thread.
    void landed(const Seen& read, ImportBurstReviewStates states, ImportBurstReviewStateStore& store,
                const Owner& owner);

    std::optional<Seen> seen_;
    // The emptied vectors of the last read's snapshot, filled by the next.
    Snapshot spare_;
    // The read under way on the worker.
    std::optional<Seen> running_;
    bool reading_ = false;
    bool wantedAgain_ = false;
    bool dropped_ = false;
    std::size_t startedCount_ = 0;
    std::size_t appliedCount_ = 0;
};

}  // namespace kelvora
