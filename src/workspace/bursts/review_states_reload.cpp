#include "workspace/bursts/review_states_reload.h"

#include <span>
#include <utility>
#include <vector>

#include "base/main_thread.h"
#include "engine/review/import_burst_review_state_store.h"

namespace kelvora {

namespace {

// Still the very list `current` is: a live weak reference cannot point at a
// newer list made at a freed one's address.
bool same(const std::weak_ptr<const std::vector<ImportBurstSummary>>& held, const ImportSharedBurstSummaries& current) {
    const auto locked = held.lock();
    return locked == current;
}

}  // namespace

ImportBurstReviewStates BurstReviewStatesReload::read(const Inputs& inputs, ImportBurstReviewStateStore& store) {
    // The bursts' photo lists are read where the lists hold them.
    std::vector<const ImportSharedItems*> bursts;
    const auto add = [&bursts](const ImportSharedBurstSummaries& list) {
        if (!list) return;
        for (const auto& burst : *list) bursts.push_back(&burst.items);
    };
    bursts.reserve((inputs.source ? inputs.source->size() : 0) + (inputs.all ? inputs.all->size() : 0));
    add(inputs.source);
    add(inputs.all);
    const auto records =
        store.records(std::span<const ImportSharedItems* const>(bursts), inputs.rootPath);
    ImportBurstReviewStates states;
    for (const auto& [key, record] : records) states.emplace_hint(states.end(), key, record.state);
    return states;
}

BurstReviewStatesReload::Snapshot BurstReviewStatesReload::snapshot(const Inputs& inputs) {
    Snapshot snapshot;
    fill(snapshot, inputs);
    return snapshot;
}

void BurstReviewStatesReload::fill(Snapshot& snapshot, const Inputs& inputs) {
    snapshot.entries.clear();
    snapshot.ends.clear();
    snapshot.fixedLists.clear();
    snapshot.rootPath = inputs.rootPath;
    std::size_t bursts = 0;
    std::size_t photos = 0;
    // The overview's list is often the source's list itself: read once.
    const auto counted = [&](const auto* list) { return *list && (list == &inputs.source || *list != inputs.source); };
    const auto fixed = [&](const auto* list) { return list == &inputs.source ? inputs.sourceFixed : inputs.allFixed; };
    for (const auto* list : {&inputs.source, &inputs.all}) {
        if (counted(list) && fixed(list)) snapshot.fixedLists.push_back(*list);
    }
    for (const auto* list : {&inputs.source, &inputs.all}) {
        if (!counted(list) || fixed(list)) continue;
        bursts += (*list)->size();
        for (const auto& burst : **list) photos += burst.items.size();
    }
    snapshot.entries.reserve(photos);
    snapshot.ends.reserve(bursts);
    for (const auto* list : {&inputs.source, &inputs.all}) {
        if (!counted(list) || fixed(list)) continue;
        for (const auto& burst : **list) {
            const auto& entries = burst.items.entries();
            snapshot.entries.insert(snapshot.entries.end(), entries.begin(), entries.end());
            snapshot.ends.push_back(snapshot.entries.size());
        }
    }
}

ImportBurstReviewStates BurstReviewStatesReload::read(const Snapshot& snapshot, ImportBurstReviewStateStore& store) {
    std::vector<ImportSharedItems> held;
    held.reserve(snapshot.ends.size());
    std::size_t begin = 0;
    for (const std::size_t end : snapshot.ends) {
        held.emplace_back(ImportSharedItems::Entries(snapshot.entries.begin() + static_cast<std::ptrdiff_t>(begin),
                                                     snapshot.entries.begin() + static_cast<std::ptrdiff_t>(end)));
        begin = end;
    }
    std::vector<const ImportSharedItems*> bursts;
    std::size_t fixedCount = 0;
    for (const auto& list : snapshot.fixedLists) fixedCount += list->size();
    bursts.reserve(fixedCount + held.size());
    for (const auto& list : snapshot.fixedLists)
        for (const auto& burst : *list) bursts.push_back(&burst.items);
    for (const auto& burst : held) bursts.push_back(&burst);
    const auto records = store.records(std::span<const ImportSharedItems* const>(bursts), snapshot.rootPath);
    ImportBurstReviewStates states;
    for (const auto& [key, record] : records) states.emplace_hint(states.end(), key, record.state);
    return states;
}

bool BurstReviewStatesReload::sameLists(const Seen& read, const Inputs& now) {
    // No source list then and now is the same too (a read of nothing).
    const bool sameSource = read.readsSource ? now.source && same(read.source, now.source) : !now.source;
    return sameSource && read.readsAll == static_cast<bool>(now.all) && (!now.all || same(read.all, now.all)) &&
           read.rootPath == now.rootPath;
}

bool BurstReviewStatesReload::unchanged(const Inputs& inputs, const ImportBurstReviewStateStore& store,
                                        std::uint64_t fieldRevision) const {
    if (!seen_) return false;
    const auto& seen = *seen_;
    // An empty list held weakly expires as a null one: compare nulls apart.
    if (!inputs.source || !same(seen.source, inputs.source)) return false;
    if (seen.readsAll != static_cast<bool>(inputs.all)) return false;
    if (inputs.all && !same(seen.all, inputs.all)) return false;
    return seen.itemsRevision == inputs.itemsRevision && seen.rootPath == inputs.rootPath && seen.store == &store &&
           seen.storeChangeCount == store.changeCount() && seen.fieldRevision == fieldRevision;
}

BurstReviewStatesReload::Seen BurstReviewStatesReload::seenOf(const Inputs& inputs,
                                                               const ImportBurstReviewStateStore& store,
                                                               std::uint64_t storeChangeCount,
                                                               std::uint64_t fieldRevision) {
    return Seen{.readsSource = static_cast<bool>(inputs.source),
                .source = inputs.source,
                .readsAll = static_cast<bool>(inputs.all),
                .all = inputs.all,
                .itemsRevision = inputs.itemsRevision,
                .rootPath = inputs.rootPath,
                .store = &store,
                .storeChangeCount = storeChangeCount,
                .fieldRevision = fieldRevision};
}

void BurstReviewStatesReload::remember(const Inputs& inputs, const ImportBurstReviewStateStore& store,
                                       std::uint64_t storeChangeCount, std::uint64_t fieldRevision) {
    seen_ = seenOf(inputs, store, storeChangeCount, fieldRevision);
}

void BurstReviewStatesReload::readOnWorker(const Inputs& inputs, ImportBurstReviewStateStore& store,
                                           std::uint64_t fieldRevision, Executor& worker, std::weak_ptr<void> alive,
                                           Owner owner) {
    if (reading_) {
        // The running read's lists and root: its landing checks the rest.
        if (!sameLists(*running_, inputs)) wantedAgain_ = true;
        return;
    }
    reading_ = true;
    wantedAgain_ = false;
    dropped_ = false;
    ++startedCount_;
    // What the result must still match when it lands (the lists held weakly).
    running_ = seenOf(inputs, store, 0, fieldRevision);
    // The vectors of the last read are filled again: their memory is not
    // taken fresh (and faulted in page by page) at every reload.
    Snapshot snapshot = std::exchange(spare_, {});
    fill(snapshot, inputs);
    worker.post([this, alive = std::move(alive), owner = std::move(owner), read = *running_,
                 snapshot = std::move(snapshot), &store]() mutable {
        // Read before the records: a save after it makes the result stale.
        read.storeChangeCount = store.changeCount();
        auto states = BurstReviewStatesReload::read(snapshot, store);
        // The photo entries only this read still held are freed here; the
        // emptied vectors go back for the next read.
        snapshot.entries.clear();
        snapshot.ends.clear();
        snapshot.fixedLists.clear();
        postToMainThread([this, alive = std::move(alive), owner = std::move(owner), read = std::move(read),
                          states = std::move(states), snapshot = std::move(snapshot), &store]() mutable {
            if (!alive.lock()) return;
            spare_ = std::move(snapshot);
            landed(read, std::move(states), store, owner);
        });
    });
}

void BurstReviewStatesReload::landed(const Seen& read, ImportBurstReviewStates states,
                                     ImportBurstReviewStateStore& store, const Owner& owner) {
    reading_ = false;
    running_.reset();
    if (owner.replacingLists && owner.replacingLists()) {
        // The lists read are gone or going; the states of the new ones are read when they are whole.
        wantedAgain_ = false;
        dropped_ = true;
        return;
    }
    const Inputs now = owner.currentInputs();
    // The lists read are still the current ones (patched in place at most,
    // which keeps their bursts and photos), and nothing else moved.
    const bool fits = sameLists(read, now) && read.storeChangeCount == store.changeCount() &&
                      read.fieldRevision == owner.fieldRevision();
    if (!fits) {
        // Read again what is current now.
        wantedAgain_ = false;
        owner.reloadAgain();
        return;
    }
    owner.apply(std::move(states));
    ++appliedCount_;
    // Remembered with the photo revision the read was asked with: a reload
    // after a later photo change reads again.
    Seen applied = read;
    applied.fieldRevision = owner.fieldRevision();
    seen_ = std::move(applied);
    if (std::exchange(wantedAgain_, false)) owner.reloadAgain();
}

}  // namespace kelvora
