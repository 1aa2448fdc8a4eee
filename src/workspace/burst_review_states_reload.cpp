#include "workspace/burst_review_states_reload.h"

#include <span>
#include <vector>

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

void BurstReviewStatesReload::remember(const Inputs& inputs, const ImportBurstReviewStateStore& store,
                                       std::uint64_t storeChangeCount, std::uint64_t fieldRevision) {
    seen_ = Seen{.source = inputs.source,
                 .readsAll = static_cast<bool>(inputs.all),
                 .all = inputs.all,
                 .itemsRevision = inputs.itemsRevision,
                 .rootPath = inputs.rootPath,
                 .store = &store,
                 .storeChangeCount = storeChangeCount,
                 .fieldRevision = fieldRevision};
}

}  // namespace kelvora
