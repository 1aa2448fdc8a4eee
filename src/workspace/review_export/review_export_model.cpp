/*
 * Builds and keeps the Review & Export audit. A full build runs over the source's burst summaries,
 * AI analyses and review states, on the worker when there is one. After that, single groups are
 * rebuilt as scanner rows or review states change. summary() returns the kept audit at once and
 * starts a full build only when the workspace's shape changed or the row journal can no longer
 * list the rows written since. A landed build is adopted only if its generation is still the
 * latest. Moment stacks are cached per burst with a snapshot of their inputs and reused while the
 * inputs still match; build() reads nothing but its inputs.
 */
#include "workspace/review_export/review_export_model.h"

#include <chrono>
#include <set>
#include <unordered_set>

#include "base/executor.h"
#include "base/main_thread.h"
#include "engine/core/import_ai_analysis.h"
#include "workspace/review_export/review_export_texts.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {

namespace {

// The moment entries of one burst whose records carry the current marks.
void addMomentInfo(ImportReviewExportMomentInfoByID& result, const ImportBurstSummary& burst,
                   const std::vector<ImportBurstStack>& stacks) {
    // A single-photo burst adds no Moment entries.
    if (burst.items.size() < 2) return;
    // Keepers are taken from the burst's own items, whose records carry the current marks, and
    // matched by native id.
    std::unordered_set<std::string> keepers;
    for (const auto& item : burst.items)
        if (item.isKeeper()) keepers.insert(item.id.native());
    addReviewExportMomentEntries(result, stacks,
                                 [&](const ImportMediaItem& member) { return keepers.contains(member.id.native()); });
}

std::shared_ptr<const ImportAIAnalysis> analysisOf(const ImportMediaItem& item,
                                                   const ImportAIAnalysesByID& analysesByID) {
    // A photo with no analysis gives nullptr, which StackInputs records and compares like any
    // other pointer.
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? nullptr : found->second;
}

const std::vector<ImportBurstSummary>& noBursts() {
    // Stands in for a null burst list, so a build with no bursts yields an empty audit.
    static const std::vector<ImportBurstSummary> empty;
    return empty;
}

}  // namespace

void addReviewExportMomentEntries(ImportReviewExportMomentInfoByID& result, const std::vector<ImportBurstStack>& stacks,
                                  const std::function<bool(const ImportMediaItem&)>& isKeeper) {
    for (const auto& stack : stacks) {
        // A photo in a Moment of one gets no entry at all.
        if (stack.items.size() < 2) continue;
        bool hasPickedInside = false;
        for (const auto& member : stack.items) {
            // The cover is skipped, so for a Moment with cover A and members B and C, a keeper A
            // alone gives false, while a keeper C gives true.
            if (member.id == stack.representativeItem.id) continue;
            if (isKeeper(member)) {
                hasPickedInside = true;
                break;
            }
        }
        // Zero-based index 0 becomes "Moment 1".
        const std::string title = "Moment " + std::to_string(stack.index + 1);
        for (const auto& member : stack.items) {
            // Entries are assigned, not added, so a later stack holding the same photo replaces an
            // earlier one's entry.
            result[member.id] = ImportReviewExportMomentInfo{
                .title = title,
                .isRepresentative = member.id == stack.representativeItem.id,
                .hasPickedInside = hasPickedInside,
            };
        }
    }
}

ReviewExportModel::StackInputs ReviewExportModel::StackInputs::of(const ImportBurstSummary& burst,
                                                                   const ImportAIAnalysesByID& analysesByID) {
    StackInputs inputs;
    inputs.ids.reserve(burst.items.size());
    inputs.dates.reserve(burst.items.size());
    inputs.analyses.reserve(burst.items.size());
    for (const auto& item : burst.items) {
        // The three vectors stay parallel, one slot per item in burst order.
        inputs.ids.push_back(item.id.native());
        inputs.dates.push_back(item.captureDate);
        inputs.analyses.push_back(analysisOf(item, analysesByID));
    }
    return inputs;
}

bool ReviewExportModel::StackInputs::matches(const ImportBurstSummary& burst,
                                             const ImportAIAnalysesByID& analysesByID) const {
    // A different count, order, id, capture date or analysis object means a mismatch. Analyses are
    // compared by pointer, so a new analysis object for the same photo counts as a change.
    if (ids.size() != burst.items.size()) return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& item = burst.items[i];
        if (item.id.native() != ids[i] || item.captureDate != dates[i] ||
            analysisOf(item, analysesByID) != analyses[i])
            return false;
    }
    return true;
}

ReviewExportModel::CachedStacks ReviewExportModel::CachedStacks::group(const ImportBurstSummary& burst,
                                                                       const ImportAIAnalysesByID& analysesByID) {
    // The inputs snapshot is stored beside the stacks computed from the same burst and analyses.
    return {std::make_shared<const StackInputs>(StackInputs::of(burst, analysesByID)),
            std::make_shared<const std::vector<ImportBurstStack>>(
                ImportBurstStacker::stacksOfShared(burst.items, analysesByID))};
}

ReviewExportModel::ReviewExportModel(const WorkspaceModel& model, Executor* worker, QObject* parent)
    : QObject(parent), model_(model), worker_(worker) {}

ReviewExportModel::~ReviewExportModel() = default;

ReviewExportModel::Built ReviewExportModel::build(BuildInputs inputs) {
    const auto start = std::chrono::steady_clock::now();
    Built out;
    // Null burst or analysis inputs are read as empty.
    const auto& bursts = inputs.bursts ? *inputs.bursts : noBursts();
    static const ImportAIAnalysesByID noAnalyses;
    const auto& analyses = inputs.analyses ? *inputs.analyses : noAnalyses;
    for (const auto& burst : bursts) {
        // Bursts of fewer than two photos get no stacks, no Moment info and no cache entry.
        if (burst.items.size() < 2) continue;
        CachedStacks entry;
        // A cached entry is reused only when it fits this burst and these analyses; otherwise the
        // stacks are recomputed and counted.
        if (const auto found = inputs.stacks.find(burst.id);
            found != inputs.stacks.end() && found->second.fits(burst, analyses)) {
            entry = found->second;
        } else {
            entry = CachedStacks::group(burst, analyses);
            ++out.stacksComputed;
        }
        addMomentInfo(out.momentInfo, burst, *entry.stacks);
        // Only current bursts are copied into the new cache, so entries of bursts that have gone
        // are dropped.
        out.stacks.emplace(burst.id, std::move(entry));
    }
    out.summary = ImportReviewExportSummary::make(bursts, analyses, inputs.reviewStates, out.momentInfo,
                                                  inputs.destinationPath, inputs.rootPath, inputs.modelVersion,
                                                  inputs.removableVolumeRoots);
    // A window-level destination issue replaces whatever the summary reported.
    if (auto issue = reviewExportWindowDestinationIssue(inputs.destinationPath))
        out.summary.destinationIssue = std::move(issue);
    out.groupOfKey.reserve(out.summary.groups.size());
    // groups[i] is paired with bursts[i], so these maps rely on the summary giving one group per
    // burst, in the same order.
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        // emplace keeps the first group if a photo id appears in two bursts.
        for (const auto& item : bursts[i].items) out.groupOfPhoto.emplace(item.id.native(), i);
        out.groupOfKey.emplace(out.summary.groups[i].id, i);
    }
    out.buildMilliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
}

ReviewExportModel::Shape ReviewExportModel::currentShape() const {
    // A change in any of these fields rules out patching and forces a full build.
    return Shape{
        .structure = model_.sourceItemSignatures().structure,
        .analysesRevision = model_.scanner().aiAnalysesRevision(),
        .isScanningRevision = model_.revision(ScannerField::isScanning),
        .burstCount = model_.sourceReviewBurstSummaries().size(),
        .rootPath = model_.store().settings().rootPath,
        .modelVersion = model_.currentModelVersion(),
    };
}

const ImportReviewExportSummary* ReviewExportModel::summary() {
    auto key = model_.memoKey({ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning,
                               ScannerField::photosNotYetMatchedCount, BurstsField::burstReviewStates,
                               WorkspaceMemoInput::settings(), WorkspaceMemoInput::modelVersion()});
    // Fast path: the same memo key and no landing since the last read return the kept audit
    // without checking anything.
    if (model_.isMemoizationEnabled() && readKey_ == key && readLandings_ == landings_)
        return kept_ ? &kept_->summary : nullptr;
    const auto shape = currentShape();
    // A kept audit is fresh only while its shape equals the current one and memoization is on.
    bool fresh = kept_ && keptShape_ == shape && model_.isMemoizationEnabled();
    // Rows written since in an epoch the journal no longer holds: build afresh.
    if (fresh && !model_.rowJournal().rowsSince(keptPoint_)) fresh = false;
    // Only one build runs at a time. While it runs, the kept audit, possibly stale, is still
    // returned and patched.
    if (!fresh && !building_) startBuild(shape);
    // The destination and the unmatched count are refreshed on every slow read; groups are patched
    // only when the kept shape equals the current one.
    if (kept_) bringUpToDate(kept_ && keptShape_ == shape);
    // Remembering the key and the landing count makes the next identical read take the fast path.
    readKey_ = std::move(key);
    readLandings_ = landings_;
    return kept_ ? &kept_->summary : nullptr;
}

void ReviewExportModel::startBuild(const Shape& shape) {
    const auto list = model_.sharedSourceReviewBurstSummaries();
    BuildInputs inputs;
    // A list the workspace patches in place is copied; the scanner's own is read where it is.
    if (list && !model_.isScannerPreparedList(list))
        inputs.bursts = std::make_shared<const std::vector<ImportBurstSummary>>(*list);
    else
        inputs.bursts = list;
    inputs.analyses = model_.scanner().sharedAIAnalyses();
    inputs.reviewStates = model_.bursts().state().burstReviewStates;
    inputs.destinationPath = model_.store().settings().importDestinationPath;
    inputs.rootPath = shape.rootPath;
    inputs.modelVersion = shape.modelVersion;
    // The previous stacks are handed over so the build can reuse those that still fit.
    if (kept_) inputs.stacks = kept_->stacks;
    inputs.removableVolumeRoots = removableVolumeRoots_;
    // The journal point and the states revision are taken before building, so anything written
    // during the build is later patched in by bringUpToDate.
    const auto point = model_.rowJournal().now();
    const auto statesRevision = model_.revision(BurstsField::burstReviewStates);
    ++fullBuilds_;
    const auto generation = ++generation_;
    // Without a worker the build is adopted at once; landings_ is not bumped and no signal is
    // emitted.
    if (!worker_) {
        auto states = inputs.reviewStates;
        adopt(build(std::move(inputs)), shape, point, std::move(states), statesRevision);
        return;
    }
    building_ = true;
    // alive_ is captured weakly, so a result that lands after this model is destroyed is dropped.
    worker_->post([this, alive = std::weak_ptr<int>(alive_), inputs = std::move(inputs), shape, point, statesRevision,
                   generation]() mutable {
        auto states = inputs.reviewStates;
        auto built = build(std::move(inputs));
        postToMainThread([this, alive = std::move(alive), built = std::move(built), states = std::move(states),
                          shape = std::move(shape), point, statesRevision, generation]() mutable {
            if (!alive.lock()) return;
            // building_ is cleared before the generation check, so even a superseded result frees
            // the model to start another build.
            building_ = false;
            if (generation != generation_) return;
            adopt(std::move(built), shape, point, std::move(states), statesRevision);
            // Bumping landings_ makes the next summary() call skip the fast path and patch the new
            // audit.
            ++landings_;
            emit summaryLanded();
        });
    });
}

void ReviewExportModel::adopt(Built built, const Shape& shape, ImportItemRowJournal::Point point,
                              ImportReviewStatesByKey states, std::uint64_t statesRevision) {
    // The build's stack count is added to the running total.
    stackComputes_ += built.stacksComputed;
    kept_ = std::move(built);
    keptShape_ = shape;
    keptPoint_ = point;
    keptStates_ = std::move(states);
    keptStatesRevision_ = statesRevision;
}

void ReviewExportModel::bringUpToDate(bool fresh) {
    auto& summary = kept_->summary;
    summary.photosNotYetMatchedCount = model_.scanner().photosNotYetMatchedCount();
    if (const auto& destination = model_.store().settings().importDestinationPath;
        destination != summary.destinationPath) {
        // A destination change is applied in place, without a rebuild.
        setReviewExportDestination(summary, destination, removableVolumeRoots_);
        ++destinationUpdates_;
    }
    // The groups' positions hold only while the audit is of the current list.
    if (!fresh) return;
    std::set<std::size_t> touched;
    const auto& journal = model_.rowJournal();
    if (const auto rows = journal.rowsSince(keptPoint_)) {
        const auto& items = model_.scanner().list();
        for (const int row : *rows) {
            // Rows outside the current list are ignored.
            if (row < 0 || static_cast<std::size_t>(row) >= items.size()) continue;
            if (const auto found = kept_->groupOfPhoto.find(items[static_cast<std::size_t>(row)].id.native());
                found != kept_->groupOfPhoto.end())
                touched.insert(found->second);
        }
    }
    // Moving the point forward keeps the same rows from being patched twice.
    keptPoint_ = journal.now();
    if (const auto revision = model_.revision(BurstsField::burstReviewStates); revision != keptStatesRevision_) {
        const auto& states = model_.bursts().state().burstReviewStates;
        // The keys whose state differs between the applied and the current maps.
        auto touch = [&](const std::string& key) {
            if (const auto found = kept_->groupOfKey.find(key); found != kept_->groupOfKey.end())
                touched.insert(found->second);
        };
        // The two maps are walked together in key order, which needs ordered maps. A key found in
        // only one map, or with different states, touches its group: for example kept {a:
        // reviewed} against current {a: reviewed, b: skipped} touches b only.
        auto a = keptStates_.begin();
        auto b = states.begin();
        while (a != keptStates_.end() || b != states.end()) {
            if (b == states.end() || (a != keptStates_.end() && a->first < b->first)) {
                touch((a++)->first);
            } else if (a == keptStates_.end() || b->first < a->first) {
                touch((b++)->first);
            } else {
                if (a->second != b->second) touch(a->first);
                ++a;
                ++b;
            }
        }
        // The applied states now equal the current ones, so the next walk compares against these.
        keptStates_ = states;
        keptStatesRevision_ = revision;
    }
    if (touched.empty()) return;
    const auto& bursts = model_.sourceReviewBurstSummaries();
    // A touched index is rebuilt only if it is still inside both the current bursts and the kept
    // groups.
    for (const auto index : touched)
        if (index < bursts.size() && index < summary.groups.size()) rebuildGroup(index, bursts);
}

void ReviewExportModel::rebuildGroup(std::size_t index, const std::vector<ImportBurstSummary>& bursts) {
    const auto& burst = bursts[index];
    const auto& analyses = model_.scanner().aiAnalyses();
    if (burst.items.size() >= 2) {
        // operator[] creates a missing cache entry, which then goes through the same fit check.
        auto& entry = kept_->stacks[burst.id];
        if (!entry.fits(burst, analyses)) {
            entry = CachedStacks::group(burst, analyses);
            ++stackComputes_;
        }
        addMomentInfo(kept_->momentInfo, burst, *entry.stacks);
    }
    // The group is remade from the states just synced and the kept shape's root path and model
    // version.
    kept_->summary.groups[index] = ImportReviewExportSummary::makeGroup(
        burst, analyses, keptStates_, kept_->momentInfo, keptShape_->rootPath, keptShape_->modelVersion);
    ++groupRebuilds_;
}

}  // namespace kelvora
