// The photo index of the workspace's burst lists (which burst holds each
// photo, made with each grouping) stays right through a scan's publications,
// a regroup, the end of a scan and a rescan: after every step a mark patched
// in through the index gives the lists a fresh grouping gives, including a
// mark on a photo that no burst of the list holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_photo_scopes.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_burst_index_test {
namespace {

// Fixture over a generated shoot whose grouping runs on a manual executor, so each test decides
// when a background grouping finishes; the helpers give reference lists to compare the workspace's
// patched lists against.
class WorkspaceBurstIndex : public WorkspaceFixture {
protected:
    // 120 photos with analyses, made with a fixed seed, bursts of at most six photos.
    GeneratedShoot shoot = generateShoot({.photoCount = 120, .seed = 23, .maximumBurstSize = 6, .burstsPerSession = 5});
    // The scan grouping only runs when `runAll` is called, so its results are adopted at known
    // points.
    ManualExecutor worker;

    std::vector<ImportMediaItem> sorted(std::vector<ImportMediaItem> items) const {
        // Publications are set in ascending capture order, the same order the reference grouping
        // uses.
        return ImportPhotoScopes::sortedItems(items, ImportPhotoSortOrder::captureDate, false, shoot.analyses);
    }
    std::vector<ImportBurstSummary> groupedFromVector() const {
        // The reference for the whole source: the scanner's current items grouped afresh in
        // capture order, not reversed.
        return ImportBurstLists::groupedSummaries(scanner.items(), scanner.aiAnalyses(),
                                                  ImportBurstSortOrder::captureDate, false, true);
    }
    // The scope's bursts a workspace built afresh over the same photos gives.
    std::vector<ImportBurstSummary> freshScoped(const BurstsState& state) {
        // A separate scanner and controller that have never seen a mark, given only the date mode
        // and day key of `state`, so its scoped list is one nothing was patched into.
        FakeScannerView fresh;
        fresh.setItems(scanner.items());
        fresh.setAIAnalyses(scanner.aiAnalyses());
        auto rebuilt = makeController(&fresh);
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(rebuilt->bursts(), state.dateFilterMode);
        WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(rebuilt->bursts(), state.selectedDateKey);
        return rebuilt->model().scopedReviewBurstSummaries();
    }
    // The burst of `bursts` holding `id`: its position, or none.
    static std::optional<std::size_t> burstOf(const std::vector<ImportBurstSummary>& bursts,
                                              const std::filesystem::path& id) {
        // Linear search; the first burst holding `id` wins.
        for (std::size_t i = 0; i < bursts.size(); ++i)
            for (const auto& item : bursts[i].items)
                if (item.id == id) return i;
        return std::nullopt;
    }
};

TEST_F(WorkspaceBurstIndex, MarksPatchedThroughTheIndexEqualAFreshGroupingThroughScansAndRegroups) {
    scanner.setAIAnalyses(shoot.analyses);
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    auto o = options();
    // Scan groupings go to `worker` rather than running by themselves, so they happen inside
    // `publish` only.
    o.scanGroupingExecutor = &worker;
    auto controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    controller->appear();
    drainMainQueue();
    const auto& model = controller->model();
    // Sets the items, lets main-queue work run, runs every queued grouping, then drains again so
    // whatever the worker posts back reaches the model.
    const auto publish = [&](std::vector<ImportMediaItem> items) {
        scanner.setItems(sorted(std::move(items)));
        drainMainQueue();
        worker.runAll();
        drainMainQueue();
    };
    // The first photo of the first burst of two or more, and the photo right after that burst.
    const auto multiPhotoBurst = [&] {
        // Falls back to the first burst when none has two photos.
        const auto bursts = groupedFromVector();
        for (const auto& burst : bursts)
            if (burst.items.size() >= 2) return burst;
        return bursts.front();
    };
    const auto photoAfter = [&](const ImportBurstSummary& burst) {
        // Row just after the burst's last photo; the burst must not end the list.
        const auto last = *scanner.index(burst.items.back().id);
        return scanner.items()[last + 1];
    };

    // `before` changes the setting, then `photo` is evaluated against the new items; `scoped`
    // picks which list is read, `held` whether that list must hold the photo.
    struct Step {
        std::string name;
        std::function<void()> before;
        // The photo to mark, and whether the list read holds it.
        std::function<std::filesystem::path()> photo;
        bool scoped = false;
        bool held = true;
    };
    // Written in step two's `before` and read by its `photo` lambda, both capturing it by
    // reference.
    std::filesystem::path moved;
    const std::vector<Step> steps{
        {"a photo in one burst, marked during the scan", [&] {
             scanner.setIsScanning(true);
             // All but the last 20 photos, published while scanning; exactly one grouping must
             // have been adopted.
             publish(std::vector<ImportMediaItem>(shoot.items.begin(), shoot.items.end() - 20));
             ASSERT_EQ(controller->bursts().scanGrouping()->adoptedCount(), 1U);
         },
         [&] { return multiPhotoBurst().items[1].id; }},
        {"a photo moved between bursts by a regroup during the scan", [&] {
             // The photo after a burst is taken 1 s after its last photo: it joins that burst.
             const auto burst = multiPhotoBurst();
             auto items = scanner.items();
             const auto after = *scanner.index(photoAfter(burst).id);
             moved = items[after].id;
             // Example: the burst's last photo at t gives the next photo t + 1 s, a gap small
             // enough to join, so the regrouped burst grows by one (checked below).
             items[after].captureDate = items[after - 1].captureDate->addingSeconds(1);
             publish(items);
             const auto regrouped = groupedFromVector();
             ASSERT_EQ(regrouped[*burstOf(regrouped, moved)].items.size(), burst.items.size() + 1);
         },
         [&] { return moved; }},
        {"the last publication, then the end of the scan with prepared summaries", [&] {
             auto items = scanner.items();
             // The last 20 photos complete the shoot.
             items.insert(items.end(), shoot.items.end() - 20, shoot.items.end());
             publish(items);
             scanner.setIsScanning(false);
             scanner.storePreparedReviewBurstSummaries(
                 ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                 scanner.items());
             drainMainQueue();
         },
         [&] { return scanner.items()[scanner.items().size() - 3].id; }},
        {"a rescan that drops photos, with its own prepared summaries", [&] {
             scanner.setIsScanning(true);
             // The rescan drops the first 10 photos, leaving 110.
             publish(std::vector<ImportMediaItem>(shoot.items.begin() + 10, shoot.items.end()));
             scanner.setIsScanning(false);
             scanner.storePreparedReviewBurstSummaries(
                 ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                 scanner.items());
             drainMainQueue();
         },
         [&] { return multiPhotoBurst().items.back().id; }},
        {"a day scope: a photo of the day", [&] {
             // The last 30 photos were taken two days later.
             auto items = scanner.items();
             // Of the 110 photos, rows 80 to 109 move two days (2 × 86400 s) later; row 40 keeps
             // its day, so the day scope holds only part of the list.
             for (std::size_t i = items.size() - 30; i < items.size(); ++i)
                 items[i].captureDate = items[i].captureDate->addingSeconds(2 * 86400.0);
             scanner.setItems(items);
             drainMainQueue();
             WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
             WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), ImportPhotoScopes::dateKey(*scanner.items()[40].captureDate));
             drainMainQueue();
         },
         [&] { return scanner.items()[40].id; }, true},
        {"a day scope: an id not in any of its bursts", {},
         [&] {
             // A photo whose day differs from row 40's, one of the moved ones, so no burst of the
             // scope holds it.
             const auto day = ImportPhotoScopes::dateKey(*scanner.items()[40].captureDate);
             for (const auto& item : scanner.items())
                 if (ImportPhotoScopes::dateKey(*item.captureDate) != day) return item.id;
             return scanner.items().front().id;
         },
         true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.before) step.before();
        // An ASSERT inside a `before` lambda only leaves the lambda; this stops the loop after it.
        if (::testing::Test::HasFatalFailure()) return;
        // Read once before the mark, so the mark is patched into a held list.
        const auto before = step.scoped ? model.scopedReviewBurstSummaries() : model.sourceReviewBurstSummaries();
        const auto id = step.photo();
        ASSERT_EQ(burstOf(before, id).has_value(), step.held);
        // Read before the toggle: the expected picked count moves by +1 if the photo was unpicked
        // and by -1 if it was picked.
        const auto wasPicked = scanner.items()[*scanner.index(id)].isPicked;
        // Compared at the end: a mark must not start another grouping.
        const auto started = controller->bursts().scanGrouping()->startedCount();
        scanner.togglePick(id);
        scanner.setRating(4, id);
        // Both marks are handled before the lists are read again.
        drainMainQueue();
        if (step.scoped) {
            const auto& after = model.scopedReviewBurstSummaries();
            EXPECT_EQ(after, freshScoped(controller->bursts().state()));
            // An id outside every burst of the scope must leave the held list as it was.
            if (!step.held) EXPECT_EQ(after, before) << "a mark outside every burst changes none";
        } else {
            const auto& after = model.sourceReviewBurstSummaries();
            EXPECT_EQ(after, groupedFromVector());
            const auto position = burstOf(after, id);
            ASSERT_TRUE(position);
            const auto& burst = after[*position];
            // Uses the same position in `before`, which holds because marks do not reorder a
            // capture-date list.
            EXPECT_EQ(burst.pickedCount, before[*position].pickedCount + (wasPicked ? -1 : 1));
        }
        EXPECT_EQ(controller->bursts().scanGrouping()->startedCount(), started) << "a mark is patched in, never grouped again";
    }
}

}  // namespace
}  // namespace workspace_burst_index_test
}  // namespace kelvora::testing
