// Mark patches through the workspace model: after every step of a sequence
// of marks and undos, each list, signature, count and audit the model
// patched equals what a workspace built afresh over the same photos gives.
// Covers the whole source (grouped, and served from prepared summaries), a
// day scope, the overview orders that read marks and those that do not, and
// a scanner list replaced between marks; then analysis commits the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "workspace/import_signatures.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/workspace_photo_scopes.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_mark_patch_test {
namespace {

// One configuration of a sweep: `name` labels the SCOPED_TRACE, and the other fields are applied
// identically to the controller under test and to every rebuilt controller, so the two sides
// differ only in how their lists were reached.
struct Setting {
    std::string name;
    // When true, summaries computed by ImportScannerStatics are stored on the test scanner before
    // the controller is made; the fresh scanner used for comparison never gets them, so the
    // prepared path is checked against an ordinary build.
    bool prepared = false;
    // Read only by configure, which narrows the workspace to one day; when false the whole source
    // is in scope.
    bool dayScope = false;
    // The sort fields are written into the settings store before makeController, and the rebuilt
    // controllers read the same store, so both sides sort alike.
    ImportBurstSortOrder burstOrder = ImportBurstSortOrder::captureDate;
    bool burstReversed = false;
    ImportPhotoSortOrder photoOrder = ImportPhotoSortOrder::captureDate;
};

// Fixture shared by the patch tests: each test builds one long-lived controller, applies marks or
// analysis changes to the scanner, and compares the patched model with controllers built afresh.
class WorkspaceMarkPatch : public WorkspaceFixture {
protected:
    // 240 photos from seed 11, bursts of at most 9 and 6 bursts per session; each setting starts
    // again from `shoot.items` and `shoot.analyses`, so one setting's marks never reach the next.
    GeneratedShoot shoot = generateShoot({.photoCount = 240, .seed = 11, .maximumBurstSize = 9, .burstsPerSession = 6});

    // Must be called the same way for the patched and the rebuilt controller, or the comparison
    // would mix scopes. It changes nothing unless `dayScope` is set.
    void configure(WorkspaceController& controller, const Setting& setting, const ScannerView& view) {
        if (setting.dayScope) {
            WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller.bursts(), ImportDateFilterMode::day);
            // The day is that of the middle photo: with 240 items, items()[120]. That photo's
            // captureDate is dereferenced, so it has to carry one.
            WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller.bursts(),
                ImportPhotoScopes::dateKey(*view.items()[view.items().size() / 2].captureDate));
        }
    }

    // Every derived value a mark reaches, read from `model`.
    struct Reads {
        // Burst lists at each level the model exposes, from the whole source down to the overview.
        std::vector<ImportBurstSummary> source, scoped, primary, all, overview;
        // Photo lists after the date match, the date filter and the review filter.
        std::vector<ImportMediaItem> dateMatched, dateFiltered, filtered;
        ImportItemListSignatures signatures;
        // Always read with the argument true, on both sides.
        std::optional<ImportOverviewToolbarMetrics> metrics;
        // Empty when no burst is open, so both sides must open the same burst id.
        std::optional<ImportBurstSummary> opened;
        // The opened burst's shortlist and left-out photos.
        std::vector<ImportMediaItem> shortlist, leftOut;
        // Copied out of the export model, so later patches do not change a Reads already taken.
        ImportReviewExportSummary audit;
        ImportReviewExportMomentInfoByID moments;
        std::vector<CaptureDateOption> dateOptions;
        // What the gallery would show.
        std::vector<ImportMediaItem> visible;
        // Candidate records keep the marks of their build: their ids and order are compared.
        std::vector<std::filesystem::path> bestShotIDs;
    };
    // `inputs` lives as long as the controller, so its patches are what is read.
    static Reads read(WorkspaceController& controller, ReviewExportModel& inputs) {
        // The reads go through this one reference, so every list comes from the same model after
        // the same step.
        const auto& m = controller.model();
        // Built on this thread: never null.
        const auto* audit = inputs.summary();
        const auto* moments = inputs.momentInfo();
        // Failing here and returning an empty Reads records the error without dereferencing a null
        // pointer.
        EXPECT_TRUE(audit && moments);
        if (!audit || !moments) return {};
        std::vector<std::filesystem::path> bestShotIDs;
        for (const auto& candidate : m.bestShotsCandidates().makeBestShotCandidates()) bestShotIDs.push_back(candidate.id());
        // Aggregate initialisation fills fields in declaration order, so each value here must sit
        // at the same place as its field in Reads; a new field needs its read added in the
        // matching position.
        return {m.sourceReviewBurstSummaries(), m.scopedReviewBurstSummaries(), m.primaryReviewBurstSummaries(),
                m.allBurstSummaries(),          m.burstSummaries(),             m.dateMatchedItems().toVector(),
                m.dateFilteredItems(),          m.filteredItems(),              m.dateMatchedSignatures(),
                m.overviewToolbarMetrics(true), m.openedBurst(),                m.openedBurstValues().openedBurstShortlistItems(),
                m.openedBurstValues().openedBurstLeftOutItems(),    *audit,                         *moments,
                m.dateOptions(),                m.visibleItems(),               bestShotIDs};
    }
    // One EXPECT_EQ per field rather than a single comparison, so a failure names exactly which
    // derived value the patch got wrong.
    static void expectEqual(const Reads& patched, const Reads& rebuilt) {
        EXPECT_EQ(patched.source, rebuilt.source);
        EXPECT_EQ(patched.scoped, rebuilt.scoped);
        EXPECT_EQ(patched.primary, rebuilt.primary);
        EXPECT_EQ(patched.all, rebuilt.all);
        EXPECT_EQ(patched.overview, rebuilt.overview);
        EXPECT_EQ(patched.dateMatched, rebuilt.dateMatched);
        EXPECT_EQ(patched.dateFiltered, rebuilt.dateFiltered);
        EXPECT_EQ(patched.filtered, rebuilt.filtered);
        EXPECT_EQ(patched.signatures, rebuilt.signatures);
        EXPECT_EQ(patched.metrics, rebuilt.metrics);
        EXPECT_EQ(patched.opened, rebuilt.opened);
        EXPECT_EQ(patched.shortlist, rebuilt.shortlist);
        EXPECT_EQ(patched.leftOut, rebuilt.leftOut);
        EXPECT_EQ(patched.audit, rebuilt.audit);
        EXPECT_EQ(patched.moments, rebuilt.moments);
        EXPECT_EQ(patched.dateOptions, rebuilt.dateOptions);
        EXPECT_EQ(patched.visible, rebuilt.visible);
        EXPECT_EQ(patched.bestShotIDs, rebuilt.bestShotIDs);
    }
};

TEST_F(WorkspaceMarkPatch, EveryListAfterMarksAndUndosEqualsAFreshBuild) {
    // Seven configurations crossing prepared summaries, day scope, burst and photo order and
    // reversal.
    const std::vector<Setting> settings{
        {.name = "whole source"},
        {.name = "whole source, prepared summaries", .prepared = true},
        {.name = "whole source, rating order", .burstOrder = ImportBurstSortOrder::rating},
        {.name = "prepared, rating reversed", .prepared = true, .burstOrder = ImportBurstSortOrder::rating,
         .burstReversed = true},
        {.name = "day scope", .dayScope = true},
        {.name = "day scope, rating orders", .dayScope = true, .burstOrder = ImportBurstSortOrder::rating,
         .photoOrder = ImportPhotoSortOrder::rating},
        {.name = "day scope, score order reversed", .dayScope = true, .burstOrder = ImportBurstSortOrder::aiScore,
         .burstReversed = true, .photoOrder = ImportPhotoSortOrder::aiScore},
    };
    // Each setting gets its own scanner contents, settings and controller.
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        auto items = shoot.items;
        // Marks that exist before the first build; the "clear" step later targets row 3.
        items[3].rating = 2;  // marks from before the scan
        items[17].isPicked = true;
        scanner.setItems(items);
        scanner.setAIAnalyses(shoot.analyses);
        // Computed from the items and analyses just set, so the stored summaries match the list
        // the controller will see.
        if (setting.prepared)
            scanner.storePreparedReviewBurstSummaries(
                ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                scanner.items());
        // Written before the controller exists so its first build already uses these orders.
        store.update([&](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importBurstSortOrder = setting.burstOrder;
            s.importBurstSortReversed = setting.burstReversed;
            s.importPhotoSortOrder = setting.photoOrder;
        });
        auto controller = makeController();
        // Day scope, when set, is applied before the first read, so the opened burst below is
        // chosen from the scoped list.
        configure(*controller, setting, scanner);
        // A burst of the scope is open, from a snapshot taken before the marks.
        const auto first = controller->model().primaryReviewBurstSummaries();
        ASSERT_FALSE(first.empty());
        // A value copy taken before any mark: it serves as the opened snapshot and as the source
        // of ids for the in-burst steps. With 40 bursts it is burst 20.
        const auto opened = first[first.size() / 2];
        // Both the id and the snapshot are set; after a mark the snapshot still holds pre-mark
        // records, which the rebuilt side mirrors below.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), opened.id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller->bursts(), opened);
        // Held for the whole setting, so each read sees this model's patched summary rather than a
        // new build.
        ReviewExportModel inputs(controller->model(), nullptr);
        (void)read(*controller, inputs);

        // Wraps row numbers by the list size, e.g. row 201 of 240 stays 201 and row 250 would be
        // 10; the optional matches what the scanner's mark calls take.
        const auto id = [&](std::size_t row) { return std::optional(scanner.items()[row % scanner.items().size()].id); };
        // Indexes the pre-mark snapshot modulo its size, e.g. a 3-photo burst with n = 4 gives
        // items[1]; these ids stay valid because no step removes a photo.
        const auto inOpened = [&](std::size_t n) { return std::optional(opened.items[n % opened.items.size()].id); };
        // Steps run in order on the same controller and build on each other: "undo the pick"
        // toggles the photo "pick" marked, and "undo the rating" resets the rating set by "rate
        // 5".
        const std::vector<std::pair<std::string, std::function<void()>>> steps{
            {"pick", [&] { scanner.pick(id(5)); }},
            {"rate 5", [&] { scanner.setRating(5, id(120)); }},
            {"pick in the opened burst", [&] { scanner.togglePick(inOpened(1)); }},
            {"rate 2 in the opened burst", [&] { scanner.setRating(2, inOpened(0)); }},
            {"undo the pick", [&] { scanner.togglePick(id(5)); }},
            {"two marks, one read", [&] {
                 // Two marks before a single read, so the model has to absorb both patches before
                 // it is read.
                 scanner.setRating(4, id(60));
                 scanner.togglePick(id(61));
             }},
            {"clear", [&] { scanner.clear(id(3)); }},
            {"undo the rating", [&] { scanner.setRating(0, id(120)); }},
            {"list replaced, marks kept", [&] {
                 // A whole new list that differs from the old one only in row 200's rejection; the
                 // next step marks row 201 against the replaced list.
                 auto now = scanner.items();
                 now[200].isRejected = true;
                 scanner.setItems(now);
             }},
            {"pick after the replacement", [&] { scanner.togglePick(id(201)); }},
            {"undo the opened burst's rating", [&] { scanner.setRating(0, inOpened(0)); }},
        };
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(name);
            step();
            // The patched values, read from the controller that has lived through every earlier
            // step.
            const auto patched = read(*controller, inputs);

            // A fresh view with the same items and analyses as the scanner holds now, but without
            // prepared summaries.
            FakeScannerView fresh;
            fresh.setItems(scanner.items());
            fresh.setAIAnalyses(scanner.aiAnalyses());
            auto rebuilt = makeController(&fresh);
            configure(*rebuilt, setting, fresh);
            // The fresh snapshot holds the records the scanner holds now.
            auto currentSnapshot = opened;
            // The snapshot's ordered and ranked lists get the current record for each id from the
            // fresh view; fresh.index is dereferenced, so every snapshot id must still be in the
            // list.
            for (auto* list : {&currentSnapshot.items, &currentSnapshot.rankedItems})
                for (std::size_t i = 0; i < list->size(); ++i)
                    list->replace(i, std::make_shared<const ImportMediaItem>(fresh.items()[*fresh.index((*list)[i].id)]));
            // The representative record is refreshed the same way.
            currentSnapshot.representativeItem = fresh.items()[*fresh.index(opened.representativeItem->id)];
            // Counts are recounted from the refreshed records, since a pick or reject in the
            // opened burst moves them.
            currentSnapshot.pickedCount = std::ranges::count_if(currentSnapshot.items, &ImportMediaItem::isPicked);
            currentSnapshot.rejectedCount = std::ranges::count_if(currentSnapshot.items, &ImportMediaItem::isRejected);
            // The rebuilt controller opens the same id with the refreshed snapshot, so only the
            // route to the lists differs between the two sides.
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(rebuilt->bursts(), opened.id);
            WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(rebuilt->bursts(), currentSnapshot);
            ReviewExportModel rebuiltInputs(rebuilt->model(), nullptr);
            // Every field must match after every step, not just the last one.
            expectEqual(patched, read(*rebuilt, rebuiltInputs));
            rebuilt.reset();
        }
        controller.reset();
    }
}

// A mark undone must not bring back the list stored under the earlier key
// with the later marks: the patched list moves to the new key.
TEST_F(WorkspaceMarkPatch, UndoingAMarkFindsNoStaleList) {
    // A single build with no prepared summaries and no day scope.
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    store.update([](SelvaneSettings& s) {
        s.rootPath = "/media/card";
        // Rating order, so a rating change can move bursts within the list as well as change their
        // counts.
        s.importBurstSortOrder = ImportBurstSortOrder::rating;
    });
    auto controller = makeController();
    const auto& model = controller->model();
    const auto before = model.allBurstSummaries();
    // Key count of the burst summary cache before the mark, compared after the mark.
    const auto keysBefore = controller->core().caches().burstSummaryCache.cachedSummarySetKeys();
    const auto target = std::optional(scanner.items()[42].id);
    const auto rating = scanner.items()[42].rating;
    ASSERT_FALSE(scanner.items()[42].isRejected);
    // Always a different rating: 3 becomes 5, and 5 becomes 1.
    scanner.setRating(rating == 5 ? 1 : 5, target);
    const auto marked = model.allBurstSummaries();
    // Confirms the mark is visible before the undo is checked.
    EXPECT_NE(marked, before);
    // The patched list replaced the earlier key instead of joining it.
    EXPECT_EQ(controller->core().caches().burstSummaryCache.cachedSummarySetKeys().size(), keysBefore.size());
    // Restoring the original rating returns the marks to their first state, and the read that
    // follows must equal the first read exactly.
    scanner.setRating(rating, target);
    EXPECT_EQ(model.allBurstSummaries(), before);
}

// The opened burst's navigation list is the Photo Review burst list itself,
// shared rather than copied; a mark reaches it with the list.
TEST_F(WorkspaceMarkPatch, TheNavigationListIsSharedWithTheBurstList) {
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    auto controller = makeController();
    const auto& model = controller->model();
    // A local copy; `opened` refers into it, so its pickedCount stays at the pre-toggle value.
    const auto bursts = model.primaryReviewBurstSummaries();
    const auto& opened = bursts[bursts.size() / 2];
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), opened.id);
    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller->bursts(), opened);
    // Empty hooks: only the normaliser's own state updates run.
    WorkspaceNormaliser normaliser(*controller, WorkspaceNormaliser::Hooks{});
    normaliser.normalizeGalleryState();
    const auto& navigation = controller->bursts().state().openedBurstNavigationSummaries;
    ASSERT_TRUE(navigation);
    // Pointer equality proves the navigation list is the model's shared list and not a copy.
    EXPECT_EQ(navigation.get(), model.sharedPrimaryReviewBurstSummaries().get());
    // The navigation index is the opened burst's place, e.g. 15 of 30 bursts.
    EXPECT_EQ(controller->bursts().state().openedBurstNavigationIndex, static_cast<std::int64_t>(bursts.size() / 2));

    // One toggle on the opened burst's first photo, followed by a second normalise.
    scanner.togglePick(opened.items.front().id);
    normaliser.normalizeGalleryState();
    // After the mark the model's shared list may be a new object, and navigation must follow it.
    EXPECT_EQ(controller->bursts().state().openedBurstNavigationSummaries.get(), model.sharedPrimaryReviewBurstSummaries().get());
    EXPECT_EQ(*controller->bursts().state().openedBurstNavigationSummaries, model.primaryReviewBurstSummaries());
    // The count moves by one in the direction of the toggle, e.g. 2 picked with the first photo
    // unpicked gives 3.
    EXPECT_EQ((*controller->bursts().state().openedBurstNavigationSummaries)[bursts.size() / 2].pickedCount,
              opened.pickedCount + (opened.items.front().isPicked ? -1 : 1));

    // Another burst of the same held list opened: its place is found, not the last one kept.
    const auto held = controller->bursts().state().openedBurstNavigationSummaries;
    // First, last, then the middle again, so the index is computed for each id rather than left
    // over from an earlier pass.
    for (const std::size_t position : {std::size_t{0}, bursts.size() - 1, bursts.size() / 2}) {
        SCOPED_TRACE(position);
        // Only the id is changed; the normaliser has to supply the snapshot itself.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), (*held)[position].id);
        normaliser.normalizeGalleryState();
        EXPECT_EQ(controller->bursts().state().openedBurstNavigationSummaries.get(), held.get());
        EXPECT_EQ(controller->bursts().state().openedBurstNavigationIndex, static_cast<std::int64_t>(position));
        // The snapshot is the held list's entry at that position.
        EXPECT_EQ(controller->position().state().openedBurstSnapshot, (*held)[position]);
    }
}


// Analysis commits (a run writing photos' analyses one by one) patch the
// cached lists like marks do: each touched burst is summarised again. After
// every step every list equals a fresh build over the same photos and analyses.
TEST_F(WorkspaceMarkPatch, EveryListAfterAnalysisCommitsEqualsAFreshBuild) {
    // Six configurations, including the average-score order, which reads every analysis in a
    // burst.
    const std::vector<Setting> settings{
        {.name = "whole source"},
        {.name = "whole source, prepared summaries", .prepared = true},
        {.name = "whole source, score order", .burstOrder = ImportBurstSortOrder::aiScore},
        {.name = "prepared, average score reversed", .prepared = true,
         .burstOrder = ImportBurstSortOrder::averageAIScore, .burstReversed = true},
        {.name = "day scope", .dayScope = true},
        {.name = "day scope, score orders reversed", .dayScope = true, .burstOrder = ImportBurstSortOrder::aiScore,
         .burstReversed = true, .photoOrder = ImportPhotoSortOrder::aiScore},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        if (setting.prepared)
            scanner.storePreparedReviewBurstSummaries(
                ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                scanner.items());
        store.update([&](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importBurstSortOrder = setting.burstOrder;
            s.importBurstSortReversed = setting.burstReversed;
            s.importPhotoSortOrder = setting.photoOrder;
        });
        auto controller = makeController();
        configure(*controller, setting, scanner);
        const auto first = controller->model().primaryReviewBurstSummaries();
        ASSERT_FALSE(first.empty());
        const auto opened = first[first.size() / 2];
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), opened.id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller->bursts(), opened);
        ReviewExportModel inputs(controller->model(), nullptr);
        (void)read(*controller, inputs);

        // Returns a plain path, because setAIAnalysis takes one; rows wrap by the list size.
        const auto id = [&](std::size_t row) { return scanner.items()[row % scanner.items().size()].id; };
        // A new analysis for the photo: scores moved by `delta` (a photo without one gets a complete one).
        const auto reanalyse = [&](const std::filesystem::path& photo, double delta) {
            // The current analysis is the starting point when there is one, so fields not set
            // below carry over.
            const auto held = scanner.aiAnalyses().find(photo);
            auto analysis = held != scanner.aiAnalyses().end() ? *held->second : ImportAIAnalysis{};
            analysis.status = ImportAIAnalysisStatus::complete;
            // Uses the fixture's model version, the one both sides see.
            analysis.modelVersion = modelVersion;
            // Starts from 50 when absent and is clamped to 0–100: 50 + 30 gives 80, 90 + 30 gives
            // 100.
            analysis.scores.technicalScore = std::clamp(analysis.scores.technicalScore.value_or(50) + delta, 0.0, 100.0);
            // Starts from 0.5 and moves by a hundredth of delta: delta 30 gives 0.8.
            analysis.burstPickScore = analysis.burstPickScore.value_or(0.5) + delta / 100;
            analysis.suggestion = delta > 0 ? ImportAISuggestionStatus::strongCandidate
                                            : ImportAISuggestionStatus::notSuggested;
            // Each call is one commit, so a run of calls patches the lists one photo at a time.
            scanner.setAIAnalysis(photo, std::make_shared<const ImportAIAnalysis>(std::move(analysis)));
        };
        // Photos seven rows apart: commit(0, 24, 30) touches rows 0, 7, … 161, and commit(3, 12,
        // -20) touches rows 3 to 80.
        const auto commit = [&](std::size_t start, std::size_t count, double delta) {
            for (std::size_t i = 0; i < count; ++i) reanalyse(id(start + i * 7), delta);
        };
        const std::vector<std::pair<std::string, std::function<void()>>> steps{
            {"a commit of 24 analyses", [&] { commit(0, 24, 30); }},
            {"the opened burst's photos re-ranked", [&] {
                 // Alternating ±40, with even positions falling and odd ones rising, so the
                 // ranking inside the opened burst changes.
                 for (std::size_t n = 0; n < opened.items.size(); ++n)
                     reanalyse(opened.items[n].id, n % 2 ? 40 : -40);
             }},
            {"a mark and an analysis in one read", [&] {
                 // A mark and a commit before one read: both kinds of patch have to combine.
                 scanner.setRating(4, id(60));
                 reanalyse(id(61), -25);
             }},
            {"an analysis removed", [&] { scanner.setAIAnalysis(id(5), nullptr); }},
            {"an analysis for a photo that had none", [&] { reanalyse(id(5), 10); }},
            {"the analyses replaced as a whole", [&] {
                 // The whole map is replaced at once, minus row 90's entry.
                 auto all = scanner.aiAnalyses();
                 all.erase(id(90));
                 scanner.setAIAnalyses(std::move(all));
             }},
            {"a commit after the replacement", [&] { commit(3, 12, -20); }},
            {"list replaced, then a commit", [&] {
                 // The list is replaced first, then rows 9, 16, 23, 30 and 37 are committed
                 // against it.
                 auto now = scanner.items();
                 now[200].isRejected = true;
                 scanner.setItems(now);
                 commit(9, 5, 15);
             }},
        };
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(name);
            step();
            const auto patched = read(*controller, inputs);

            // The fresh view receives the analysis map as it stands, removals included.
            FakeScannerView fresh;
            fresh.setItems(scanner.items());
            fresh.setAIAnalyses(scanner.aiAnalyses());
            auto rebuilt = makeController(&fresh);
            configure(*rebuilt, setting, fresh);
            // The snapshot is refreshed just as in the mark test, since analyses change the
            // records the scanner holds.
            auto currentSnapshot = opened;
            for (auto* list : {&currentSnapshot.items, &currentSnapshot.rankedItems})
                for (std::size_t i = 0; i < list->size(); ++i)
                    list->replace(i, std::make_shared<const ImportMediaItem>(fresh.items()[*fresh.index((*list)[i].id)]));
            currentSnapshot.representativeItem = fresh.items()[*fresh.index(opened.representativeItem->id)];
            currentSnapshot.pickedCount = std::ranges::count_if(currentSnapshot.items, &ImportMediaItem::isPicked);
            currentSnapshot.rejectedCount = std::ranges::count_if(currentSnapshot.items, &ImportMediaItem::isRejected);
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(rebuilt->bursts(), opened.id);
            WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(rebuilt->bursts(), currentSnapshot);
            ReviewExportModel rebuiltInputs(rebuilt->model(), nullptr);
            expectEqual(patched, read(*rebuilt, rebuiltInputs));
            rebuilt.reset();
        }
        controller.reset();
    }
}

// Scan-state flips through the lifecycle rows (the workspace on screen, the
// real flush): a flip changes no photo, so the lists, the review states and
// the opened burst stay what a workspace built afresh over the same photos
// shows; the opened burst keeps moving through the Photo Review list itself
// (shared, not a copy). Review states saved meanwhile and a list replaced
// during a scan are read again.
TEST_F(WorkspaceMarkPatch, ScanStateFlipsLeaveEveryListEqualToAFreshBuild) {
    // Three settings; the day scope also reads the overview list.
    const std::vector<Setting> settings{
        {.name = "whole source"},
        {.name = "whole source, prepared summaries", .prepared = true},
        {.name = "day scope (reads the overview list too)", .dayScope = true},
    };
    // One manual scheduler for every controller in this test; nothing here advances it, so only
    // work drained from the main queue runs.
    ManualScheduler timers;
    // Configures before appear, so appear sees the day scope, then drains the queue so the flush
    // appear posts has run before the controller is returned.
    const auto onScreen = [&](ScannerView& view, const Setting& setting) {
        auto o = options();
        o.scheduler = &timers;
        auto controller = std::make_unique<WorkspaceController>(store, view, nullptr, std::nullopt, o);
        configure(*controller, setting, view);
        controller->appear();
        drainMainQueue();
        return controller;
    };
    // A shared store outlives each setting, which is why every setting uses its own root.
    auto& reviewStore = ImportBurstReviewStateStore::shared();
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.name);
        // Every setting starts with the scanner idle, whatever the previous one left.
        scanner.setIsScanning(false);
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        if (setting.prepared)
            scanner.storePreparedReviewBurstSummaries(
                ImportScannerStatics::preparedReviewBurstSummaries(scanner.items(), scanner.aiAnalyses()),
                scanner.items());
        // The setting's index gives the root: "/media/flips-0", "-1", "-2", so review states saved
        // under one setting are not read under another.
        const std::string root = "/media/flips-" + std::to_string(&setting - settings.data());
        store.update([&](SelvaneSettings& s) { s.rootPath = root; });
        auto controller = onScreen(scanner, setting);
        const auto& model = controller->model();
        // Appear must have opened a burst, or the opened-burst comparisons below would only
        // compare empties.
        ASSERT_TRUE(controller->position().state().openedBurstID);
        ReviewExportModel inputs(model, nullptr);
        // Draining after each edge makes the rows for the scan start and the scan end run in
        // separate flushes.
        const auto flip = [&] {
            scanner.setIsScanning(true);
            drainMainQueue();
            scanner.setIsScanning(false);
            drainMainQueue();
        };
        // Reads the source list at call time and wraps the index by its size.
        const auto burst = [&](std::size_t n) {
            const auto& list = model.sourceReviewBurstSummaries();
            return list[n % list.size()];
        };
        const std::vector<std::pair<std::string, std::function<void()>>> steps{
            {"one flip", flip},
            {"three flips", [&] {
                 for (int n = 0; n < 3; ++n) flip();
             }},
            {"a mark, then a flip", [&] {
                 scanner.pick(scanner.items()[7].id);
                 drainMainQueue();
                 flip();
             }},
            {"a review state saved, then a flip", [&] {
                 // Saved directly in the shared store under this setting's root; the flip has to
                 // bring it into the workspace.
                 reviewStore.save(ImportBurstReviewState::reviewed, burst(2).items.toVector(), root);
                 flip();
             }},
            {"a second state saved for the opened burst", [&] {
                 const auto opened = *model.openedBurst();
                 // The opened burst gets its own state, which must reach both the review states
                 // and the opened burst.
                 reviewStore.save(ImportBurstReviewState::inReview, opened.items.toVector(), root);
                 flip();
             }},
            {"the list replaced during a scan", [&] {
                 // Marks arrive while scanning, and the scan ends only after the new list has been
                 // flushed.
                 scanner.setIsScanning(true);
                 drainMainQueue();
                 auto now = scanner.items();
                 now[30].isRejected = true;
                 now[31].rating = 3;
                 scanner.setItems(now);
                 drainMainQueue();
                 scanner.setIsScanning(false);
                 drainMainQueue();
             }},
        };
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(name);
            step();
            const auto patched = read(*controller, inputs);
            // The sharing must survive every flip, not just the first open.
            EXPECT_EQ(controller->bursts().state().openedBurstNavigationSummaries.get(), model.sharedPrimaryReviewBurstSummaries().get());

            FakeScannerView fresh;
            fresh.setItems(scanner.items());
            fresh.setAIAnalyses(scanner.aiAnalyses());
            // The fresh controller goes through appear as well, reading the same settings and
            // review store.
            auto rebuilt = onScreen(fresh, setting);
            // The review states come from the shared store on both sides, so saved states must
            // match.
            EXPECT_EQ(controller->bursts().state().burstReviewStates, rebuilt->bursts().state().burstReviewStates);
            EXPECT_EQ(controller->position().state().openedBurstID, rebuilt->bursts().position().state().openedBurstID);
            EXPECT_EQ(controller->position().state().openedBurstSnapshot, rebuilt->bursts().position().state().openedBurstSnapshot);
            EXPECT_EQ(controller->bursts().state().openedBurstAnchorItemIDs, rebuilt->bursts().state().openedBurstAnchorItemIDs);
            EXPECT_EQ(controller->bursts().state().openedBurstNavigationIDs, rebuilt->bursts().state().openedBurstNavigationIDs);
            EXPECT_EQ(controller->bursts().state().openedBurstNavigationIndex, rebuilt->bursts().state().openedBurstNavigationIndex);
            ReviewExportModel rebuiltInputs(rebuilt->model(), nullptr);
            expectEqual(patched, read(*rebuilt, rebuiltInputs));
            rebuilt.reset();
        }
        // The saved states have reached the workspace by the end of the steps.
        EXPECT_FALSE(controller->bursts().state().burstReviewStates.empty());
        controller.reset();
    }
}

// A commit patches the stored grouping (it moves to the new key) instead of
// grouping the photos again beside it.
TEST_F(WorkspaceMarkPatch, ACommitPatchesTheStoredGrouping) {
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    store.update([](SelvaneSettings& s) {
        s.rootPath = "/media/card";
        // Score order, so a new score can move the burst.
        s.importBurstSortOrder = ImportBurstSortOrder::aiScore;
    });
    auto controller = makeController();
    const auto& model = controller->model();
    const auto before = model.allBurstSummaries();
    const auto keysBefore = controller->core().caches().burstSummaryCache.cachedSummarySetKeys();
    const auto photo = scanner.items()[42].id;
    // Copies row 42's stored analysis; at() requires the photo to have one.
    auto analysis = *scanner.aiAnalyses().at(photo);
    // A new analysis that the burst ranking puts first: the summary leads
    // with the ranking's order.
    analysis.scores.technicalScore = 99;
    // Rank 1 in the burst puts this photo first in the burst's ranking.
    analysis.technicalRankInBurst = 1;
    scanner.setAIAnalysis(photo, std::make_shared<const ImportAIAnalysis>(analysis));
    const auto after = model.allBurstSummaries();
    EXPECT_NE(after, before);
    // The commit replaced the stored grouping's key instead of adding a second entry beside it.
    EXPECT_EQ(controller->core().caches().burstSummaryCache.cachedSummarySetKeys().size(), keysBefore.size());
}

}  // namespace
}  // namespace workspace_mark_patch_test
}  // namespace kelvora::testing
