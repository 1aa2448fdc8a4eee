/*
 * Keeps the review screen's burst rail, photo rail, neighbouring bursts' rails and focus crops
 * warm while the rails are shown, using one keyed task per kind of work. setRailsShown starts or
 * cancels all tasks, and workspaceChanged restarts only the tasks whose inputs a change may
 * affect, or all of them when the shared burst list object is replaced. restart builds the task's
 * identity string, skips work when it matches the stored one, and otherwise turns a list of
 * ChainSteps into keyed steps that stop early during a scan or when a step returns false. The
 * steps first request missing raw previews in small batches, then preheat image memory in batches,
 * and record window keys in state_ so an unchanged window is not warmed twice. runChain and
 * stepChain run the same kind of step list on their own timer for callers outside the keyed tasks;
 * the Best Shots and visible-photo warm-ups run immediately.
 */
#include "workspace/bursts/review_rail_warmup.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/main_thread_timer.h"
#include "engine/core/enum_strings.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/import_signatures.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {
namespace {

namespace G = ImportRailGeometry;
namespace Perf = ImportPerformanceDiagnostics;
using std::chrono::nanoseconds;

// Every focus-crop preheat asks for these three kinds, whether it goes through the injected hook
// or through the loader.
const std::vector<ImportEyeCheckFocusKind> focusCropKinds{ImportEyeCheckFocusKind::subject,
                                                          ImportEyeCheckFocusKind::head, ImportEyeCheckFocusKind::eye};

// The range must lie inside items. Every caller takes it from a prefetch-range function given the
// same vector's size, which keeps lower <= upper <= size.
template <class T> std::vector<T> slice(const std::vector<T>& items, ImportRailRange range) {
    return {items.begin() + range.lower, items.begin() + range.upper};
}

// The photo ids one call has seen: a linear search over the few a batch
// holds, a set beyond 64. The views point into the caller's list.
class SeenPaths {
public:
    // The set is used only after the 65th distinct path. Until then the vector is searched
    // linearly, which costs less for the few ids one batch holds.
    bool insert(std::string_view path) {
        if (set_.empty() && few_.size() < 64) {
            if (std::ranges::find(few_, path) != few_.end()) return false;
            few_.push_back(path);
            return true;
        }
        // Migration happens once: after it set_ is never empty, so few_ is no longer read or
        // grown.
        if (set_.empty()) set_.insert(few_.begin(), few_.end());
        return set_.insert(path).second;
    }
    // Reports distinct paths in whichever container is current; the log uses it as the item count.
    std::size_t size() const { return set_.empty() ? few_.size() : set_.size(); }

private:
    std::vector<std::string_view> few_;
    std::set<std::string_view> set_;
};

// Consecutive batches of at most `size`, in order.
template <class T> std::vector<std::vector<T>> batchesOf(const std::vector<T>& items, std::size_t size) {
    std::vector<std::vector<T>> batches;
    // Example: 5 items with size 2 give [0, 2), [2, 4) and [4, 5). The last batch holds the
    // remainder.
    for (std::size_t i = 0; i < items.size(); i += size)
        batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                             items.begin() + static_cast<std::ptrdiff_t>(std::min(i + size, items.size())));
    return batches;
}

// The keys whose change can move each identity (besides a new burst list).
bool touches(const WorkspaceChanges& c, int task) {
    const bool eye = ImportRailGeometry::eyeWorkMayHaveChanged(c);
    // Changes to the item list or to the analyses can change covers, preview paths or analysis
    // signatures, so every task is considered touched by them.
    const bool photos = c.containsAny({ScannerField::items, ScannerField::aiAnalyses});
    switch (task) {
        case 0:  // burst rail: windows, covers
            return eye || photos;
        case 1:  // photo rail: the current photo, the rail's order and filter
            return eye || photos ||
                   c.containsAny({ScannerField::selectedID, BurstsField::burstPhotoFilter,
                                  BurstsField::openedBurstNavigationSummaries, WorkspaceChangeKey::settings()});
        case 2:  // neighbours: navigation order, their rails
            return eye || photos ||
                   c.containsAny({BurstsField::openedBurstNavigationSummaries, BurstsField::burstPhotoFilter,
                                  WorkspaceChangeKey::settings()});
        default:  // focus crops
            return eye || photos ||
                   c.containsAny({ScannerField::selectedID, ScannerField::isScanning, BurstsField::burstPhotoFilter,
                                  WorkspaceChangeKey::settings()});
    }
}

}  // namespace

// A chain run outside the keyed tasks, for the opened burst's warm-up.
struct ReviewRailWarmup::Chain {
    // The timer belongs to the chain, so the chain's next step is scheduled on its own timer.
    explicit Chain(Scheduler& scheduler) : timer(scheduler) {}
    MainThreadTimer timer;
    std::vector<ChainStep> steps;
    // next is the index of the step that will run next; stepChain advances it before calling the
    // step's action.
    std::size_t next = 0;
    std::stop_token stop;
    std::function<void()> done;
};

// The keyed tasks are constructed one per Task value, in order, so tasks_[t] and ids_[t] stay
// parallel for every t.
ReviewRailWarmup::ReviewRailWarmup(const WorkspaceModel& model, Scheduler& scheduler)
    : model_(model),
      scanner_(model.scanner()),
      scheduler_(scheduler),
      geometry_(model, {.visibleItems = [&model]() -> const std::vector<ImportMediaItem>& { return model.visibleItems(); },
                        .bestShotPhotos =
                            [this](std::optional<std::int64_t> limit) {
                                std::vector<ImportMediaItem> items;
                                // While scanning, the Best Shots provider returns nothing, so no
                                // candidates are built during a scan.
                                if (scanner_.isScanning()) return items;
                                const auto& candidates = model_.bestShotsCandidates().makeBestShotCandidates();
                                const auto count = static_cast<std::int64_t>(candidates.size());
                                // An explicit limit wins over the display limit, and the cut never
                                // exceeds the candidate count. With 30 candidates, a limit of 10
                                // takes 10 and a limit of 50 takes 30.
                                const auto cut = std::min(count, limit.value_or(model_.bestShotsCandidates().bestShotsDisplayLimit(count)));
                                for (std::int64_t i = 0; i < cut; ++i)
                                    items.push_back(current(candidates[static_cast<std::size_t>(i)].item));
                                return items;
                            }}),
      tasks_{KeyedTask(scheduler), KeyedTask(scheduler), KeyedTask(scheduler), KeyedTask(scheduler)} {}

ReviewRailWarmup::~ReviewRailWarmup() = default;

// Items captured earlier are passed through the model's refreshedItem before use; resolver wraps
// the same call for cover lookups.
ImportMediaItem ReviewRailWarmup::current(const ImportMediaItem& item) const { return model_.refreshedItem(item); }

ImportBurstSummary::Resolver ReviewRailWarmup::resolver() const {
    return [this](const ImportMediaItem& item) { return current(item); };
}

void ReviewRailWarmup::setBackingScale(double scale) {
    // Repeated values are ignored. Only the focus-crop task restarts, because its identity embeds
    // the focus target sizes that geometry_ reports.
    if (geometry_.backingScale() == scale) return;
    geometry_.setBackingScale(scale);
    if (railsShown_) restart(focusCrops);
}

// ---------------------------------------------------------------- start and stop

void ReviewRailWarmup::setRailsShown(bool shown) {
    if (shown == railsShown_) return;
    railsShown_ = shown;
    if (!shown) {
        // Each id is cleared along with the cancel, so when the rails are shown again restart
        // cannot match a stale identity and skip the work.
        for (int t = 0; t < taskCount; ++t) {
            tasks_[t].cancel();
            ids_[t].clear();
        }
        seenBurstList_ = nullptr;
        return;
    }
    // The current list is recorded before restarting, so the next workspaceChanged does not treat
    // the same list as new and restart everything a second time.
    seenBurstList_ = model_.sharedPrimaryReviewBurstSummaries().get();
    for (int t = 0; t < taskCount; ++t) restart(static_cast<Task>(t));
}

void ReviewRailWarmup::workspaceChanged(const WorkspaceChanges& changes) {
    if (!railsShown_) return;
    const void* list = model_.sharedPrimaryReviewBurstSummaries().get();
    // Lists are compared by object address. A freshly published list restarts all four tasks even
    // if its contents are equal.
    const bool newList = list != seenBurstList_;
    seenBurstList_ = list;
    for (int t = 0; t < taskCount; ++t)
        if (newList || touches(changes, t)) restart(static_cast<Task>(t));
}

void ReviewRailWarmup::restart(Task task) {
    auto id = identity(task);
    // The counter counts every identity built, including those that turn out unchanged.
    ++identityBuilds_;
    // Work is skipped only when the identity is equal and the task still reports a key. An equal
    // identity on a task without a key starts it again.
    if (id == ids_[task] && tasks_[task].key()) return;
    ids_[task] = id;
    auto steps = buildSteps(task);
    // Every step stops its chain while a scan runs, or once a step ended it.
    auto stopped = std::make_shared<bool>(false);
    std::vector<KeyedTask::Step> keyed;
    keyed.reserve(steps.size());
    for (auto& step : steps) {
        keyed.push_back({step.delay, [this, stopped, action = std::move(step.action)] {
                             if (*stopped) return;
                             // A scan seen at any step, or a step returning false, stops every
                             // step after it, not only the current one.
                             if (scanner_.isScanning() || !action()) *stopped = true;
                         }});
    }
    tasks_[task].start(std::move(id), std::move(keyed));
}

std::optional<ImportBurstSummary> ReviewRailWarmup::openedRailBurst() const { return model_.openedBurst(); }

std::vector<ImportMediaItem> ReviewRailWarmup::photoRailItems() const {
    std::vector<ImportMediaItem> items;
    // Without an opened burst there is no photo rail, and the photo-rail task builds no steps.
    if (!model_.isBurstOpen()) return items;
    const auto& filmstrip = model_.openedBurstValues().openedBurstFilmstripItems();
    items.reserve(filmstrip.size());
    // The filmstrip's records are copied through current so later window keys see up-to-date
    // preview paths.
    for (const auto& item : filmstrip) items.push_back(current(item));
    return items;
}

std::vector<ImportMediaItem> ReviewRailWarmup::photoRailItems(const ImportBurstSummary& burst) const {
    // The neighbour's rail comes from geometry_, shaped by whether score tools are enabled for
    // that burst.
    return geometry_.photoRailItems(burst, model_.scoreTools().burstScoreToolsEnabled(burst));
}

std::string ReviewRailWarmup::identity(Task task) const {
    const bool eye = eyeWork();
    switch (task) {
        case burstRail: {
            const auto& bursts = model_.primaryReviewBurstSummaries();
            return G::primaryBurstRailPrefetchTaskID(
                bursts, G::burstRailAnchorPosition(bursts, model_.position().state().openedBurstID), resolver(), eye);
        }
        case photoRail: {
            // The empty vector gives the fixed "primary_photo_rail|empty" identity.
            if (!model_.isBurstOpen()) return G::primaryPhotoRailPrefetchTaskID({}, 0, eye);
            // Ids alone: the filmstrip's own records do.
            const auto& items = model_.openedBurstValues().openedBurstFilmstripItems();
            // The anchor is the selected photo; when it is not in the filmstrip, railPosition
            // falls back to 0.
            return G::primaryPhotoRailPrefetchTaskID(items, G::railPosition(items, scanner_.selectedID()), eye);
        }
        case neighbours:
            return G::primaryNeighborPhotoRailPrefetchTaskID(model_.isBurstOpen(),
                                                             neighbourRails(openedBurstNeighbours()), eye);
        default: {
            const auto opened = openedRailBurst();
            if (!opened) return "primary_rail_focus_crop|none";
            const auto& analyses = scanner_.aiAnalyses();
            // Looks up the analysis per photo; a missing entry becomes the "pending" signature.
            const auto signature = [&analyses](const ImportMediaItem& item) {
                const auto found = analyses.find(item.id);
                return G::railFocusCropPrefetchSignature(item, found == analyses.end() ? nullptr : found->second.get());
            };
            const auto& bursts = model_.primaryReviewBurstSummaries();
            const auto b = G::burstRailAnchorPosition(bursts, opened->id);
            std::vector<std::string> burstSigs;
            const auto n = static_cast<std::int64_t>(bursts.size());
            if (n > 0) {
                // The span runs from clamped − 3 up to, but not including, clamped + 6, matching
                // focusCropBurstWindowOrder. With 4 bursts and the opened one at 0, i runs 0 to 3.
                const auto clamped = std::clamp<std::int64_t>(b, 0, n - 1);
                for (auto i = std::max<std::int64_t>(clamped - 3, 0); i < std::min<std::int64_t>(clamped + 6, n); ++i)
                    burstSigs.push_back(signature(bursts[static_cast<std::size_t>(i)].thumbnailCoverItem(resolver())));
            }
            const auto& photos = model_.openedBurstValues().openedBurstFilmstripItems();
            const auto m = static_cast<std::int64_t>(photos.size());
            std::vector<std::string> photoSigs;
            if (m > 0) {
                // railPosition returns a valid index or 0, so p needs no clamp; the span runs from
                // p − 2 to p + 10, matching focusCropPhotoWindowOrder.
                const auto p = G::railPosition(photos, scanner_.selectedID());
                for (auto i = std::max<std::int64_t>(p - 2, 0); i < std::min<std::int64_t>(p + 11, m); ++i)
                    photoSigs.push_back(signature(current(photos[static_cast<std::size_t>(i)])));
            }
            // Including the scanning flag and the analyses revision makes the task restart when a
            // scan ends or when analyses are republished.
            return G::primaryRailFocusCropPrefetchTaskID(
                scanner_.isScanning(), scanner_.aiAnalysesRevision(), geometry_.primaryBurstRailFocusTargetPixelSize(),
                burstSigs, geometry_.primaryPhotoRailFocusTargetPixelSize(), photoSigs);
        }
    }
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::buildSteps(Task task) {
    switch (task) {
        case burstRail: {
            const auto& list = model_.primaryReviewBurstSummaries();
            if (list.empty()) return {};
            const auto anchor = G::burstRailAnchorPosition(list, model_.position().state().openedBurstID);
            // Raw preview requests come first, so previews missing now can exist by the time the
            // warm-up batches read them.
            auto steps = burstRequestSteps(primaryRailBurstWindow(list, anchor, false), railTaskDelay);
            // With no request steps the first warm-up step carries railTaskDelay as well, so the
            // task's first action keeps the same lead time either way.
            auto warm = burstWarmupSteps(list, anchor, steps.empty() ? railTaskDelay + railWarmupDelay : railWarmupDelay);
            steps.insert(steps.end(), std::make_move_iterator(warm.begin()), std::make_move_iterator(warm.end()));
            return steps;
        }
        case photoRail: {
            const auto items = photoRailItems();
            if (items.empty()) return {};
            const auto p = G::railPosition(items, scanner_.selectedID());
            // The request window is built with allowsFullRange false, the same window the task's
            // identity describes.
            auto steps = photoRequestSteps(primaryRailItemWindow(items, p, false), ImportTaskPriority::background,
                                           railTaskDelay);
            auto warm = photoWarmupSteps(items, p, steps.empty() ? railTaskDelay + railWarmupDelay : railWarmupDelay);
            steps.insert(steps.end(), std::make_move_iterator(warm.begin()), std::make_move_iterator(warm.end()));
            return steps;
        }
        case neighbours:
            if (!model_.isBurstOpen()) return {};
            return neighbourSteps(neighbourTaskDelay);
        default: {
            const auto opened = openedRailBurst();
            if (!opened) return {};
            // The opened burst is checked again by id when the step runs, because another burst
            // may have been opened between building and running. The step returns true either way
            // and does nothing on a mismatch.
            return {{nanoseconds{0}, [this, id = opened->id] {
                         if (const auto burst = openedRailBurst(); burst && burst->id == id)
                             preheatPrimaryRailFocusCrops(*burst);
                         return true;
                     }}};
        }
    }
}

// ---------------------------------------------------------------- step lists

std::vector<ImportMediaItem> ReviewRailWarmup::burstRequestItems(const std::vector<ImportBurstSummary>& bursts) {
    // Each burst's own cover status picks its fallbacks. Repeats across bursts are left to
    // requestRailRawPreviews to drop.
    std::vector<ImportMediaItem> items;
    const auto resolving = resolver();
    for (const auto& burst : bursts) {
        const auto cover = burst.thumbnailCoverItem(resolving);
        auto more = G::burstRailRequestItems(burst, scanner_.rawPreviewStatus(cover.id), resolving);
        items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return items;
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::burstRequestSteps(
    const std::vector<ImportBurstSummary>& window, nanoseconds firstDelay) {
    std::vector<ChainStep> steps;
    // Bursts are handled two per step. Five bursts give three steps; the first waits firstDelay
    // and the rest wait burstRequestBatchInterval.
    for (auto& pair : batchesOf(window, 2)) {
        steps.push_back({steps.empty() ? firstDelay : nanoseconds(burstRequestBatchInterval),
                         [this, pair = std::move(pair)] {
                             requestRailRawPreviews(burstRequestItems(pair), ImportTaskPriority::background);
                             return true;
                         }});
    }
    return steps;
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::windowWarmupSteps(
    std::size_t batchCount, std::function<std::string()> windowKey, std::string ReviewRailWarmupState::*stored,
    std::function<std::vector<ImportMediaItem>(std::size_t)> batchItems, std::string scope, std::int64_t totalCount,
    nanoseconds firstDelay) {
    std::vector<ChainStep> steps;
    // The key is read when the warm-up begins and stored after its last batch.
    auto key = std::make_shared<std::string>();
    for (std::size_t i = 0; i < batchCount; ++i) {
        steps.push_back({i == 0 ? firstDelay : nanoseconds(warmupBatchInterval),
                         [this, i, batchCount, key, windowKey, stored, batchItems, scope, totalCount] {
                             // Only the first batch compares keys. If the window key equals the
                             // stored one, it returns false, which stops the whole chain, so an
                             // already warmed window costs one key build.
                             if (i == 0) {
                                 *key = windowKey();
                                 if (*key == state_.*stored) return false;
                             }
                             warmUpRailPreviewItems(batchItems(i), scope, totalCount, true,
                                                    ImportTaskPriority::background);
                             // The key is stored only after the last batch. A chain stopped by a
                             // scan or cancelled part-way keeps the old key, and the next run
                             // warms the window again.
                             if (i + 1 == batchCount) state_.*stored = *key;
                             return true;
                         }});
    }
    return steps;
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::burstWarmupSteps(const std::vector<ImportBurstSummary>& bursts,
                                                                            std::int64_t around, nanoseconds firstDelay) {
    const bool eye = eyeWork();
    const auto n = static_cast<std::int64_t>(bursts.size());
    if (n == 0) return {};
    // The window is taken around the anchor bucket, not the raw position, which is the same window
    // the task identity was built from.
    const auto a = G::railPrefetchAnchorIndex(around, eye);
    const auto range = G::primaryRailPrefetchRange(n, a, false, eye);
    const auto window = slice(bursts, range);
    // The batches are shared by every step's closure instead of being copied into each.
    auto parts = std::make_shared<std::vector<std::vector<ImportBurstSummary>>>(batchesOf(window, G::railWarmupBatchSize(eye)));
    return windowWarmupSteps(
        parts->size(),
        [this, window, range, a, n, eye] {
            std::vector<std::string> signatures;
            const auto resolving = resolver();
            for (const auto& burst : window) signatures.push_back(G::burstRailSignature(burst, resolving));
            return G::primaryBurstRailWindowKey(n, range, a, signatures, eye);
        },
        &ReviewRailWarmupState::primaryBurstRailPrefetchKey,
        [this, parts](std::size_t i) { return burstRequestItems((*parts)[i]); }, "primary_burst_rail", n, firstDelay);
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::photoRequestSteps(const std::vector<ImportMediaItem>& items,
                                                                             ImportTaskPriority priority,
                                                                             nanoseconds firstDelay) {
    std::vector<ChainStep> steps;
    // Batches hold 2 photos during eye work, else 4.
    for (auto& part : batchesOf(items, G::photoRailRequestBatchSize(eyeWork()))) {
        steps.push_back({steps.empty() ? firstDelay : nanoseconds(photoRequestBatchInterval),
                         [this, part = std::move(part), priority] {
                             requestRailRawPreviews(part, priority);
                             return true;
                         }});
    }
    return steps;
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::photoWarmupSteps(const std::vector<ImportMediaItem>& items,
                                                                            std::int64_t around, nanoseconds firstDelay) {
    const bool eye = eyeWork();
    const auto n = static_cast<std::int64_t>(items.size());
    if (n == 0) return {};
    const auto a = G::railPrefetchAnchorIndex(around, eye);
    const auto range = G::primaryRailPrefetchRange(n, a, false, eye);
    const auto window = slice(items, range);
    auto parts = std::make_shared<std::vector<std::vector<ImportMediaItem>>>(batchesOf(window, G::railWarmupBatchSize(eye)));
    return windowWarmupSteps(
        parts->size(),
        [this, window, range, a, n, eye] {
            // current copies are taken at run time, so a preview path that arrived after the steps
            // were built changes the key.
            std::vector<ImportMediaItem> currents;
            currents.reserve(window.size());
            for (const auto& item : window) currents.push_back(current(item));
            return G::primaryPhotoRailWindowKey(n, range, a, currents, eye);
        },
        &ReviewRailWarmupState::primaryPhotoRailPrefetchKey, [parts](std::size_t i) { return (*parts)[i]; },
        "primary_photo_rail", n, firstDelay);
}

std::vector<ReviewRailWarmup::ChainStep> ReviewRailWarmup::neighbourSteps(nanoseconds firstDelay) {
    std::vector<ChainStep> steps;
    const auto bursts = openedBurstNeighbours();
    const bool eye = eyeWork();
    // The key is built once, at build time, from the same neighbourRails computation the identity
    // uses.
    const auto key = G::primaryNeighborPhotoRailPrefetchKey(neighbourRails(bursts), eye);
    steps.push_back({firstDelay, [this, key] {
                         // This gate step stops the chain if the burst was closed or this exact
                         // set of neighbour windows is already stored.
                         if (!model_.isBurstOpen() || key == state_.primaryNeighborPhotoRailPrefetchKey) return false;
                         ++neighbourWarmups_;
                         return true;
                     }});
    for (const auto& burst : bursts) {
        const auto rail = photoRailItems(burst);
        // A neighbour with an empty rail gets neither requests nor warm-up steps.
        if (rail.empty()) continue;
        // Requests cover the neighbour's whole rail; only the keyboard window around its first
        // review item is preheated below.
        auto requests = photoRequestSteps(rail, ImportTaskPriority::background, nanoseconds{0});
        steps.insert(steps.end(), std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
        const auto first = model_.scoreTools().firstReviewItem(burst);
        const auto p = G::railPosition(rail, first ? std::optional<Path>(first->id) : std::nullopt);
        const auto window = slice(rail, G::primaryKeyboardRailPrefetchRange(static_cast<std::int64_t>(rail.size()),
                                                                            G::railPrefetchAnchorIndex(p, eye), eye));
        bool firstBatch = true;
        for (auto& part : batchesOf(window, G::railWarmupBatchSize(eye))) {
            steps.push_back({firstBatch ? nanoseconds{0} : nanoseconds(warmupBatchInterval),
                             [this, part = std::move(part), count = static_cast<std::int64_t>(rail.size())] {
                                 // Missing previews are not requested here, because this rail's
                                 // request steps already come before these batches.
                                 warmUpRailPreviewItems(part, "neighbor_photo_rail", count, false,
                                                        ImportTaskPriority::background);
                                 return true;
                             }});
            firstBatch = false;
        }
    }
    // The key is stored only after every step has run, so a chain stopped part-way warms again
    // next time.
    steps.push_back({nanoseconds{0}, [this, key] {
                         state_.primaryNeighborPhotoRailPrefetchKey = key;
                         return true;
                     }});
    return steps;
}

// ---------------------------------------------------------------- the opened burst's warm-up

void ReviewRailWarmup::runChain(std::vector<ChainStep> steps, std::stop_token stop, std::function<void()> done) {
    auto chain = std::make_shared<Chain>(scheduler_);
    chain->steps = std::move(steps);
    chain->stop = std::move(stop);
    chain->done = std::move(done);
    // The chain stays alive through chains_ until stepChain removes it. The timer callback holds
    // only a weak pointer to it.
    chains_.push_back(chain);
    // The first step runs now; its own delay is the caller's.
    stepChain(chain);
}

void ReviewRailWarmup::stepChain(const std::shared_ptr<Chain>& chain) {
    // The chain stops before a step when stop was requested, a scan is running, or no steps
    // remain.
    bool go = !chain->stop.stop_requested() && !scanner_.isScanning() && chain->next < chain->steps.size();
    if (go) go = chain->steps[chain->next++].action();
    if (go && chain->next < chain->steps.size()) {
        // The next step's own delay is applied here. The weak pointer keeps a pending timer from
        // extending the chain's life.
        chain->timer.startSingleShot(chain->steps[chain->next].delay, [this, weak = std::weak_ptr<Chain>(chain)] {
            if (const auto held = weak.lock()) stepChain(held);
        });
        return;
    }
    // Every way out ends here: stop, scan, a false step, or the last step. The chain leaves
    // chains_ and done runs exactly once, after the removal.
    auto finished = std::move(chain->done);
    chains_.remove(chain);
    if (finished) finished();
}

void ReviewRailWarmup::requestRailRawPreviewsInBatches(const std::vector<ImportMediaItem>& items,
                                                       ImportTaskPriority priority, std::stop_token stop,
                                                       std::function<void()> done) {
    // Delay 0 makes the first batch run at once; later batches wait photoRequestBatchInterval.
    runChain(photoRequestSteps(items, priority, nanoseconds{0}), std::move(stop), std::move(done));
}

void ReviewRailWarmup::warmUpNeighborPhotoRailsForKeyboardNavigation(std::stop_token stop, std::function<void()> done) {
    // A chain stops before its first step while a scan runs; its steps are
    // not made either, since finding the neighbours reads the whole list's
    // bursts, which a publication not yet grouped on the worker would group
    // here on the main thread.
    if (scanner_.isScanning()) {
        // done is still called, so a caller waiting for completion is not left waiting when
        // nothing ran.
        if (done) done();
        return;
    }
    runChain(neighbourSteps(nanoseconds{0}), std::move(stop), std::move(done));
}

// ---------------------------------------------------------------- rail operations

std::int64_t ReviewRailWarmup::requestRawPreviews(const std::vector<ImportMediaItem>& items) {
    std::int64_t count = 0;
    for (const auto& item : items) {
        // Checks the passed copy's preview rather than the scanner's record, does not drop
        // repeats, and always asks at userInitiated priority.
        if (item.previewURL) continue;
        scanner_.requestPreview(item.id, ImportTaskPriority::userInitiated);
        ++count;
    }
    return count;
}

std::int64_t ReviewRailWarmup::requestRailRawPreviews(const std::vector<ImportMediaItem>& items,
                                                      ImportTaskPriority priority) {
    SeenPaths asked;
    std::int64_t count = 0;
    for (const auto& item : items) {
        // The same photo listed twice is asked for once; repeats are not counted.
        if (!asked.insert(item.id.native())) continue;
        // The scanner's current record decides whether a preview exists, not the possibly older
        // copy passed in.
        if (currentRecord(item).previewURL) continue;
        scanner_.requestPreview(item.id, priority);
        ++count;
    }
    return count;
}

const ImportMediaItem& ReviewRailWarmup::currentRecord(const ImportMediaItem& item) const {
    const auto position = scanner_.index(item.id);
    // The passed item is used when the scanner has no index for it or the index is past the end of
    // its list.
    if (!position || *position >= scanner_.list().size()) return item;
    return scanner_.list()[*position];
}

ImageMemoryPreheatSummary ReviewRailWarmup::preheatImages(const std::vector<Path>& urls, int maxPixelSize) {
    // An injected hook, when set, replaces the shared cache.
    if (preheaters_.images) return preheaters_.images(urls, maxPixelSize);
    return ImageMemoryCache::shared().preheatImages(urls, maxPixelSize);
}

ImageMemoryPreheatSummary ReviewRailWarmup::warmUpRailPreviewItems(const std::vector<ImportMediaItem>& items,
                                                                   const std::string& scope, std::int64_t totalCount,
                                                                   bool requestMissingPreviews,
                                                                   ImportTaskPriority previewPriority) {
    const auto startedAt = scheduler_.clock().uptimeNanoseconds();
    SeenPaths seenIDs;
    std::vector<std::string> seenURLs;
    std::vector<Path> urls;
    std::int64_t rawRequests = 0;
    for (const auto& item : items) {
        // Repeated ids are skipped before any request, so each photo is asked for and counted at
        // most once.
        if (!seenIDs.insert(item.id.native())) continue;
        std::optional<Path> taken = currentRecord(item).previewURL;
        if (!taken && requestMissingPreviews) {
            scanner_.requestPreview(item.id, previewPriority);
            ++rawRequests;
            // The record is read again after the request, so a preview that is present after the
            // call is preheated in this same pass.
            taken = currentRecord(item).previewURL;
        }
        if (!taken) continue;
        // Two photos may share one preview file: each file once, by its standardised path.
        const auto& text = taken->native();
        // Paths are normalized only when they contain "/." or "//". For example, "/a/./b.jpg" and
        // "/a//b.jpg" both become "/a/b.jpg", while ordinary paths skip the copy.
        auto standard = text.find("/.") == std::string::npos && text.find("//") == std::string::npos
                            ? text
                            : taken->lexically_normal().native();
        if (std::ranges::find(seenURLs, standard) != seenURLs.end()) continue;
        seenURLs.push_back(std::move(standard));
        // The cache receives the path as recorded; the normalized form only serves to detect
        // repeats.
        urls.push_back(std::move(*taken));
    }
    // Rail previews are preheated at 900 px during eye work and 360 px otherwise.
    const auto px = static_cast<int>(G::railThumbnailPixelSize(eyeWork()));
    const auto summary = urls.empty() ? ImageMemoryPreheatSummary{} : preheatImages(urls, px);
    logWarmup(scope, totalCount, static_cast<std::int64_t>(seenIDs.size()), rawRequests,
              static_cast<std::int64_t>(urls.size()), px, summary, startedAt);
    return summary;
}

void ReviewRailWarmup::logWarmup(const std::string& scope, std::int64_t visible, std::int64_t items,
                                 std::int64_t rawRequests, std::int64_t urls, std::int64_t pixelSize,
                                 const ImageMemoryPreheatSummary& summary, std::uint64_t startedAt) const {
    // Skipping early avoids reading the clock and building the event when info logging is off.
    if (!Perf::isInfoEnabled()) return;
    // The uptime difference in nanoseconds becomes milliseconds here and is rounded to a whole
    // number when logged.
    const auto elapsed = static_cast<double>(scheduler_.clock().uptimeNanoseconds() - startedAt) / 1e6;
    Perf::logEvent("thumbnail_warmup", {{"scope", scope},
                                        {"visible", visible},
                                        {"items", items},
                                        {"raw_requests", rawRequests},
                                        {"urls", urls},
                                        {"thumbnail_px", pixelSize},
                                        {"preheat_scheduled", summary.scheduledCount},
                                        {"preheat_cached", summary.cachedCount},
                                        {"preheat_inflight", summary.inFlightCount},
                                        {"duration_ms", static_cast<std::int64_t>(std::round(elapsed))}});
}

std::vector<ImportBurstSummary> ReviewRailWarmup::keyboardNeighborBursts(std::int64_t index) const {
    std::vector<ImportBurstSummary> result;
    auto list = model_.sharedPrimaryReviewBurstSummaries();
    // With a burst open, neighbours come from the navigation list for the current filter rather
    // than the primary list.
    if (model_.isBurstOpen()) list = model_.sharedOpenedBurstNavigationSummariesForCurrentFilter(list);
    if (!list) return result;
    const auto n = static_cast<std::int64_t>(list->size());
    // The next burst is added before the previous one. At index 0 of 5 only index 1 is added; at
    // index 4 only index 3.
    if (index + 1 >= 0 && index + 1 < n) result.push_back((*list)[static_cast<std::size_t>(index + 1)]);
    if (index - 1 >= 0 && index - 1 < n) result.push_back((*list)[static_cast<std::size_t>(index - 1)]);
    return result;
}

std::vector<ImportBurstSummary> ReviewRailWarmup::openedBurstNeighbours() const {
    const auto& opened = model_.position().state().openedBurstID;
    if (!opened) return {};
    const auto list = model_.sharedOpenedBurstNavigationSummariesForCurrentFilter(
        model_.sharedPrimaryReviewBurstSummaries());
    if (!list) return {};
    // An opened burst missing from the navigation list has no neighbours.
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].id == *opened) return keyboardNeighborBursts(static_cast<std::int64_t>(i));
    return {};
}

std::vector<ImportNeighbourRail> ReviewRailWarmup::neighbourRails(const std::vector<ImportBurstSummary>& bursts) const {
    std::vector<ImportNeighbourRail> rails;
    const bool eye = eyeWork();
    for (const auto& burst : bursts) {
        const auto items = photoRailItems(burst);
        const auto first = model_.scoreTools().firstReviewItem(burst);
        const auto p = G::railPosition(items, first ? std::optional<Path>(first->id) : std::nullopt);
        // This window must be computed exactly as in neighbourSteps, since the key built from it
        // decides whether those steps are skipped.
        const auto range = G::primaryKeyboardRailPrefetchRange(static_cast<std::int64_t>(items.size()),
                                                               G::railPrefetchAnchorIndex(p, eye), eye);
        ImportNeighbourRail rail{burst.id, static_cast<std::int64_t>(items.size()), {}};
        for (auto i = range.lower; i < range.upper; ++i) rail.windowIDs.push_back(items[static_cast<std::size_t>(i)].id);
        rails.push_back(std::move(rail));
    }
    return rails;
}

std::string ReviewRailWarmup::primaryNeighborPhotoRailPrefetchKey(const std::vector<ImportBurstSummary>& bursts) const {
    return G::primaryNeighborPhotoRailPrefetchKey(neighbourRails(bursts), eyeWork());
}

std::vector<ImportMediaItem> ReviewRailWarmup::primaryRailItemWindow(const std::vector<ImportMediaItem>& items,
                                                                     std::int64_t around, bool allowsFullRange) const {
    const bool eye = eyeWork();
    auto window = slice(items, G::primaryRailPrefetchRange(static_cast<std::int64_t>(items.size()),
                                                           G::railPrefetchAnchorIndex(around, eye), allowsFullRange, eye));
    // The window holds current copies, so the request steps see up-to-date preview paths.
    for (auto& item : window) item = current(item);
    return window;
}

std::vector<ImportBurstSummary> ReviewRailWarmup::primaryRailBurstWindow(const std::vector<ImportBurstSummary>& bursts,
                                                                         std::int64_t around,
                                                                         bool allowsFullRange) const {
    const bool eye = eyeWork();
    return slice(bursts, G::primaryRailPrefetchRange(static_cast<std::int64_t>(bursts.size()),
                                                     G::railPrefetchAnchorIndex(around, eye), allowsFullRange, eye));
}

void ReviewRailWarmup::preheatPrimaryRailFocusCrops(const ImportBurstSummary& burst) {
    using Entry = ImportEyeCheckFullCropLoader::PreheatItem;
    const auto& analyses = scanner_.aiAnalyses();
    // The analysis is copied into the entry, so the preheat does not depend on the scanner's map
    // afterwards.
    const auto entry = [&analyses](ImportMediaItem item) {
        const auto found = analyses.find(item.id);
        std::optional<ImportAIAnalysis> analysis;
        // A null analysis pointer is treated like a missing entry.
        if (found != analyses.end() && found->second) analysis = *found->second;
        return Entry{std::move(item), std::move(analysis)};
    };
    const auto& bursts = model_.primaryReviewBurstSummaries();
    const auto b = G::burstRailAnchorPosition(bursts, burst.id);
    std::vector<Entry> burstEntries;
    const auto resolving = resolver();
    for (const auto i : G::focusCropBurstWindowOrder(static_cast<std::int64_t>(bursts.size()), b))
        burstEntries.push_back(entry(bursts[static_cast<std::size_t>(i)].thumbnailCoverItem(resolving)));
    const auto& photos = model_.openedBurstValues().openedBurstFilmstripItems();
    const auto p = G::railPosition(photos, scanner_.selectedID());
    std::vector<Entry> photoEntries;
    for (const auto i : G::focusCropPhotoWindowOrder(static_cast<std::int64_t>(photos.size()), p))
        photoEntries.push_back(entry(current(photos[static_cast<std::size_t>(i)])));

    const auto preheat = [this](const std::vector<Entry>& entries, ImportPixelSize size) {
        const ImportAIPixelSize target{size.width, size.height};
        if (preheaters_.focusCrops) {
            preheaters_.focusCrops(entries, target, focusCropKinds);
        } else {
            (void)ImportEyeCheckFullCropLoader::preheat(entries, target, focusCropKinds);
        }
    };
    // The number of passes is the larger of the two lists' counts divided by 4, rounded up: 11
    // photos and 9 bursts give 3 passes.
    const auto passes = std::max((photoEntries.size() + 3) / 4, (burstEntries.size() + 3) / 4);
    for (std::size_t r = 0; r < passes; ++r) {
        const auto pass = [r](const std::vector<Entry>& all) {
            // Pass r takes entries [4r, 4r + 4), so nearest entries come first. The min keeps the
            // shorter list from reaching past its end, and its empty parts are skipped.
            const auto from = std::min(all.size(), 4 * r);
            return std::vector<Entry>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                      all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + 4)));
        };
        // Within each pass the photo rail's crops are preheated before the burst rail's,
        // interleaving both rails in order of nearness.
        if (const auto part = pass(photoEntries); !part.empty()) preheat(part, geometry_.primaryPhotoRailFocusTargetPixelSize());
        if (const auto part = pass(burstEntries); !part.empty()) preheat(part, geometry_.primaryBurstRailFocusTargetPixelSize());
    }
}

// ---------------------------------------------------------------- Best Shots

std::string ReviewRailWarmup::bestShotsPreviewWarmupTaskID(const std::vector<ImportBestShotCandidate>& candidates) const {
    // Only as many candidates as geometry_'s preheat limit are covered; the rest cannot change the
    // ID.
    const auto limit = std::min<std::size_t>(candidates.size(),
                                             static_cast<std::size_t>(geometry_.bestShotsThumbnailPreheatLimit()));
    std::string id = "best_shots\n320\n";
    for (std::size_t i = 0; i < limit; ++i) {
        const auto item = current(candidates[i].item);
        if (i > 0) id += "\n";
        // A missing preview is written as "missing", so the ID changes once the preview arrives.
        id += item.id.native() + "|" + (item.previewURL ? item.previewURL->native() : std::string("missing"));
    }
    return id;
}

void ReviewRailWarmup::warmUpBestShotPreviews(const std::vector<ImportBestShotCandidate>& candidates, std::int64_t limit,
                                              const std::string& scope) {
    if (scanner_.isScanning()) return;
    const auto startedAt = scheduler_.clock().uptimeNanoseconds();
    // A negative limit is treated as 0, which gives no items and no preheat.
    const auto count = std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    std::vector<ImportMediaItem> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) items.push_back(current(candidates[i].item));
    // Only items without a preview in their refreshed copy are requested; the preheat below uses
    // only previews already present.
    const auto rawRequests = requestRawPreviews(items);
    std::vector<Path> urls;
    for (const auto& item : items)
        if (item.previewURL) urls.push_back(*item.previewURL);
    const auto summary = urls.empty() ? ImageMemoryPreheatSummary{} : preheatImages(urls, bestShotsThumbnailPixelSize);
    logWarmup(scope, static_cast<std::int64_t>(candidates.size()), static_cast<std::int64_t>(items.size()), rawRequests,
              static_cast<std::int64_t>(urls.size()), bestShotsThumbnailPixelSize, summary, startedAt);
}

void ReviewRailWarmup::warmUpLikelyBestShotTransitionPreviews() {
    if (scanner_.isScanning()) return;
    if (model_.primaryReviewBurstSummaries().empty()) return;
    const auto preheatLimit = geometry_.bestShotsThumbnailPreheatLimit();
    // Limits over 50 warm 16 cards; otherwise a third of the limit, at least 10. A limit of 30
    // gives 10, 45 gives 15, and 60 gives 16.
    const std::int64_t count = preheatLimit > 50 ? 16 : std::max<std::int64_t>(preheatLimit / 3, 10);
    const auto& state = model_.bursts().state();
    // The current sort order and its alternative are both warmed, so switching the sort finds
    // previews ready.
    const auto other = state.bestShotsSortOrder == ImportBestShotsSortOrder::score ? ImportBestShotsSortOrder::burstAndScore
                                                                                   : ImportBestShotsSortOrder::score;
    const std::vector<std::pair<ImportBestShotsLimit, ImportBestShotsSortOrder>> variants{
        {state.bestShotsLimit, state.bestShotsSortOrder},
        {state.bestShotsLimit, other},
        {ImportBestShotsLimit::top1, ImportBestShotsSortOrder::score},
        {ImportBestShotsLimit::top3, ImportBestShotsSortOrder::score}};
    // The set drops variants that repeat, such as the current settings already being top1 by
    // score.
    std::set<std::pair<ImportBestShotsLimit, ImportBestShotsSortOrder>> handled;
    for (const auto& variant : variants) {
        if (!handled.insert(variant).second) continue;
        // Only the first cards are copied, before the next variant's lookup
        // may replace the cache's current entry.
        const auto& candidates = model_.bestShotsCandidates().bestShotCandidates(variant.first, variant.second);
        const std::vector<ImportBestShotCandidate> first(
            candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                         candidates.size(), static_cast<std::size_t>(count))));
        warmUpBestShotPreviews(first, count, "best_shots_transition");
    }
}

void ReviewRailWarmup::warmUpVisiblePhotoPreviews(std::optional<std::int64_t> limit) {
    if (scanner_.isScanning()) return;
    const auto startedAt = scheduler_.clock().uptimeNanoseconds();
    // Without a limit, the photo-thumbnail preheat limit of geometry_ is used.
    const auto items = geometry_.photoPreviewWarmupItems(limit.value_or(geometry_.photoThumbnailPreheatLimit()));
    const auto rawRequests = requestRawPreviews(items);
    std::vector<Path> urls;
    for (const auto& item : items)
        if (item.previewURL) urls.push_back(*item.previewURL);
    // Both the preheat and the log use the pixel size reported by geometry_.
    const auto px = geometry_.photoPreviewWarmupMaxPixelSize();
    const auto summary = urls.empty() ? ImageMemoryPreheatSummary{} : preheatImages(urls, static_cast<int>(px));
    logWarmup(photoPreviewWarmupScope(), photoPreviewWarmupVisibleCount(), static_cast<std::int64_t>(items.size()),
              rawRequests, static_cast<std::int64_t>(urls.size()), px, summary, startedAt);
}

std::string ReviewRailWarmup::photoPreviewWarmupScope() const {
    // An opened burst takes precedence over the Best Shots surface for the scope.
    if (model_.isBurstOpen()) return "opened_burst";
    return model_.isBestShotsSurface() ? "best_shots" : "photo_grid";
}

std::int64_t ReviewRailWarmup::photoPreviewWarmupVisibleCount() const {
    if (model_.isBestShotsSurface() && !model_.isBurstOpen()) {
        const auto count =
            scanner_.isScanning() ? 0 : static_cast<std::int64_t>(model_.bestShotsCandidates().makeBestShotCandidates().size());
        return model_.bestShotsCandidates().bestShotsDisplayLimit(count);
    }
    return static_cast<std::int64_t>(model_.visibleItems().size());
}

}  // namespace kelvora
