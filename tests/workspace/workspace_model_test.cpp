// The model's memo and the sort state: a memoised value recomputes exactly
// when one of its inputs moved, right after a scanner write too; the sort
// control reads and writes the active pair of settings.
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "workspace/workspace_fixture.h"

namespace kelvora::testing {
namespace workspace_model_test {
namespace {

class WorkspaceMemoTest : public WorkspaceFixture {
protected:
    std::unique_ptr<WorkspaceController> controller = makeController();
    WorkspaceModel& model = controller->model();
    WorkspaceMemo<std::string> memo;
    int computed = 0;

    // A value over one field, one observed and one unobserved scanner input,
    // the Best Shots focus and the model version.
    const std::string& read() {
        return memo.get(model,
                        {WorkspaceField::reviewSurfaceMode, ScannerField::items, ScannerField::selectedID,
                         WorkspaceMemoInput::bestShotsFocus(), WorkspaceMemoInput::modelVersion()},
                        [&] {
                            ++computed;
                            const auto& id = model.scanner().selectedID();
                            return std::string(toString(model.state().reviewSurfaceMode)) + "|" +
                                   std::to_string(model.scanner().items().size()) + "|" +
                                   (id ? id->string() : "-") + "|" +
                                   model.caches().bestShotsFocusState.selectedBurstID().value_or("-") + "|" +
                                   model.currentModelVersion();
                        });
    }
};

TEST_F(WorkspaceMemoTest, RecomputesExactlyWhenAnInputMoves) {
    auto shoot = generateShoot({.photoCount = 6});
    scanner.setItems(shoot.items);
    EXPECT_EQ(read(), "photoReview|6|-|-|model-a");
    EXPECT_EQ(read(), "photoReview|6|-|-|model-a");
    EXPECT_EQ(computed, 1);

    struct Step {
        const char* name;
        std::function<void()> change;
        bool recomputes;
    };
    const std::vector<Step> steps = {
        {"unread field", [&] { controller->set<WorkspaceField::filter>(ImportFilter::keepers); }, false},
        {"unread scanner field", [&] { scanner.setStatus("Busy"); }, false},
        {"settings", [&] { store.update([](SelvaneSettings& s) { s.importPhotoSortReversed = true; }); }, false},
        {"read field", [&] { controller->set<WorkspaceField::reviewSurfaceMode>(ImportReviewSurfaceMode::bestShots); },
         true},
        {"equal write", [&] { controller->set<WorkspaceField::reviewSurfaceMode>(ImportReviewSurfaceMode::bestShots); },
         false},
        {"scanner selection (no flush yet)", [&] { scanner.setSelectedID(scanner.items()[1].id); }, true},
        {"Best Shots focus (never flushed)", [&] { controller->caches().bestShotsFocusState.setSelectedBurstID("b2"); },
         true},
        {"a mark, right after the write", [&] { scanner.setRating(3, scanner.items()[0].id); }, true},
        {"model version", [&] { modelVersion = "model-b"; }, true},
        {"position cache refill", [&] { (void)scanner.index(scanner.items()[5].id); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = computed;
        step.change();
        read();  // the flush has not run: the memo checks live revisions
        EXPECT_EQ(computed - before, step.recomputes ? 1 : 0);
        read();
        EXPECT_EQ(computed - before, step.recomputes ? 1 : 0);
    }
    EXPECT_EQ(read(), "bestShots|6|" + scanner.items()[1].id.string() + "|b2|model-b");
}

TEST_F(WorkspaceMemoTest, SwitchedOffEveryReadRecomputes) {
    model.setMemoizationEnabled(false);
    read();
    read();
    EXPECT_EQ(computed, 2);
}

TEST_F(WorkspaceMemoTest, SourceSignaturesFollowMarksAtOnceAndHashOnlyChangedRows) {
    auto shoot = generateShoot({.photoCount = 50, .seed = 4});
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    const auto first = model.sourceItemSignatures();
    const auto rowsAfterFirst = model.sourceSignatureTracker().rowsHashed();
    EXPECT_EQ(rowsAfterFirst, 50u);
    EXPECT_EQ(first, ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));

    // A selection change recomputes nothing.
    scanner.setSelectedID(scanner.items()[7].id);
    (void)model.sourceItemSignatures();
    EXPECT_EQ(model.sourceItemSignatureComputeCount(), 1u);

    // A mark, read before any flush: the list signature moves, the structure does not.
    scanner.pick(scanner.items()[7].id);
    const auto marked = model.sourceItemSignatures();
    EXPECT_NE(marked.list, first.list);
    EXPECT_EQ(marked.structure, first.structure);
    EXPECT_EQ(marked, ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 1u);  // one row, two writes

    // One analysis replaced in place: one row again; the structure moves.
    auto changed = *scanner.aiAnalyses().at(scanner.items()[9].id);
    changed.burstPickScore = 0.01;
    scanner.setAIAnalysis(scanner.items()[9].id, std::make_shared<const ImportAIAnalysis>(changed));
    const auto reanalysed = model.sourceItemSignatures();
    EXPECT_NE(reanalysed.structure, marked.structure);
    EXPECT_EQ(reanalysed, ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 2u);

    // A whole new map sharing every entry but one: only that row is hashed.
    auto map = scanner.aiAnalyses();
    auto another = *map.at(scanner.items()[11].id);
    another.suggestion = ImportAISuggestionStatus::strongCandidate;
    another.isTopCandidate = !another.isTopCandidate;
    map[scanner.items()[11].id] = std::make_shared<const ImportAIAnalysis>(another);
    scanner.setAIAnalyses(map);
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 3u);

    // A new list of the same length is hashed whole.
    auto other = generateShoot({.photoCount = 50, .seed = 5});
    scanner.setItems(other.items);
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(scanner.items(), scanner.aiAnalyses()));
    EXPECT_EQ(model.sourceSignatureTracker().rowsHashed() - rowsAfterFirst, 53u);
}

// ---------------------------------------------------------------- sort state

using WorkspaceSortState = WorkspaceFixture;

TEST_F(WorkspaceSortState, LabelsAndHelpTextsOfEveryOrderAndDirection) {
    auto controller = makeController();
    struct Case {
        ImportPhotoSortOrder order;
        bool reversed;
        const char* title;
        const char* help;
    };
    const std::vector<Case> cases = {
        {ImportPhotoSortOrder::captureDate, false, "Oldest",
         "Current order: oldest photos first. Click to switch to newest photos first."},
        {ImportPhotoSortOrder::captureDate, true, "Newest",
         "Current order: newest photos first. Click to switch to oldest photos first."},
        {ImportPhotoSortOrder::filename, false, "A-Z",
         "Current order: filename A to Z. Click to switch to filename Z to A."},
        {ImportPhotoSortOrder::filename, true, "Z-A",
         "Current order: filename Z to A. Click to switch to filename A to Z."},
        {ImportPhotoSortOrder::rating, false, "High stars",
         "Current order: highest star rating first. Click to switch to lowest star rating first."},
        {ImportPhotoSortOrder::rating, true, "Low stars",
         "Current order: lowest star rating first. Click to switch to highest star rating first."},
        {ImportPhotoSortOrder::aiScore, false, "High QV",
         "Current order: highest Kelvora score first. Click to switch to lowest Kelvora score first."},
        {ImportPhotoSortOrder::aiScore, true, "Low QV",
         "Current order: lowest Kelvora score first. Click to switch to highest Kelvora score first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.order)) + (c.reversed ? " reversed" : ""));
        controller->setActivePhotoSortOrder(c.order);
        controller->setActiveSortReversed(c.reversed);
        EXPECT_EQ(controller->model().activeSortDirectionTitle(), c.title);
        EXPECT_EQ(controller->model().activeSortReverseHelp(), c.help);
    }
}

TEST_F(WorkspaceSortState, WithABurstOpenAWriteChangesOnlyTheBurstPairAndSavesOnce) {
    auto controller = makeController();
    const auto gallery = store.settings();
    controller->set<WorkspaceField::openedBurstID>("burst-3");
    EXPECT_EQ(controller->model().activePhotoSortOrder(), gallery.importBurstPhotoSortOrder);

    QSignalSpy saves(&store, &SelvaneSettingsStore::settingsChanged);
    controller->setActivePhotoSortOrder(ImportPhotoSortOrder::rating);
    EXPECT_EQ(saves.count(), 1);
    controller->setActiveSortReversed(true);
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(store.settings().importBurstPhotoSortOrder, ImportPhotoSortOrder::rating);
    EXPECT_TRUE(store.settings().importBurstPhotoSortReversed);
    EXPECT_EQ(store.settings().importPhotoSortOrder, gallery.importPhotoSortOrder);
    EXPECT_EQ(store.settings().importPhotoSortReversed, gallery.importPhotoSortReversed);
    // The record was stored under its key.
    ASSERT_TRUE(defaults.contains(SelvaneSettingsStore::defaultsKey));

    // Closing the burst switches back to the gallery pair without writing.
    controller->set<WorkspaceField::openedBurstID>(std::nullopt);
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(controller->model().activePhotoSortOrder(), gallery.importPhotoSortOrder);
    EXPECT_EQ(controller->model().activeSortReversed(), gallery.importPhotoSortReversed);
}

TEST_F(WorkspaceSortState, BestShotsSurfaceAndWorkspace) {
    auto controller = makeController();
    using Surface = ImportReviewSurfaceMode;
    struct Case {
        ImportGalleryMode gallery;
        Surface surface;
        bool burstOpen;
        bool deferringTeardown;
        Surface returnSurface;
        bool isSurface;
        bool isWorkspace;
    };
    const std::vector<Case> cases = {
        {ImportGalleryMode::bursts, Surface::bestShots, false, false, Surface::photoReview, true, true},
        {ImportGalleryMode::photos, Surface::bestShots, false, false, Surface::photoReview, false, false},
        {ImportGalleryMode::bursts, Surface::photoReview, false, false, Surface::bestShots, false, false},
        {ImportGalleryMode::bursts, Surface::bestShots, true, false, Surface::photoReview, false, false},
        {ImportGalleryMode::bursts, Surface::bestShots, true, true, Surface::photoReview, true, true},
        // A burst entered from Best Shots keeps the workspace active, in the bursts gallery only.
        {ImportGalleryMode::bursts, Surface::photoReview, true, false, Surface::bestShots, false, true},
        {ImportGalleryMode::photos, Surface::photoReview, true, false, Surface::bestShots, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        controller->set<WorkspaceField::galleryMode>(c.gallery);
        controller->set<WorkspaceField::reviewSurfaceMode>(c.surface);
        controller->set<WorkspaceField::openedBurstID>(c.burstOpen ? std::optional<std::string>("b") : std::nullopt);
        controller->set<WorkspaceField::isDeferringBestShotsOpenedBurstTeardown>(c.deferringTeardown);
        controller->set<WorkspaceField::returnSurfaceModeAfterOpenedBurst>(c.returnSurface);
        EXPECT_EQ(controller->model().isBestShotsSurface(), c.isSurface);
        EXPECT_EQ(controller->model().isBestShotsWorkspaceActive(), c.isWorkspace);
    }
}

}  // namespace
}  // namespace workspace_model_test
}  // namespace kelvora::testing
