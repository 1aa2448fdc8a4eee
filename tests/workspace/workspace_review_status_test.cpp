// The status strip over a fake scanner and the workspace model: its states,
// the scanner's status line, the selection pill, the Photo Review position
// chips and `selectVisibleBursts`.
#include <gtest/gtest.h>

#include <functional>

#include "workspace/position/burst_selection.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/position/photo_selection.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_review_status.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_review_status_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;
using F = WorkspaceField;
namespace S = ImportReviewStatus;

// Builds three ranked bursts, finds and opens bursts, and reads the primary chips as
// "image|title|value" strings.
class ReviewStatusTest : public WorkspaceFixture {
protected:
    // Bursts of 3, 4 and 2 photos ten minutes apart, every photo analysed
    // with scores falling in list order (so each burst ranks in list order).
    void loadThreeBursts() {
        // Photos in each burst are 0.5 s apart and the bursts start at 12:00, 12:10 and 12:20, so
        // they group into three bursts. Nine photos in all.
        a = photos("a", 3, utc(2026, 3, 10, 12, 0), 0.5);
        b = photos("b", 4, utc(2026, 3, 10, 12, 10), 0.5);
        c = photos("c", 2, utc(2026, 3, 10, 12, 20), 0.5);
        std::vector<ImportMediaItem> items = a;
        items.insert(items.end(), b.begin(), b.end());
        items.insert(items.end(), c.begin(), c.end());
        ImportAIAnalysesByID analyses;
        double score = 95;
        // Scores run from 95 down to 87 in list order, so ranking keeps each burst's list order.
        for (const auto& item : items) analyses[item.id] = test::analysis(score--, ImportAIAnalysisStatus::complete, modelVersion);
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
    }
    // Returns the summary among all bursts that holds the id. It records a failure and returns an
    // empty summary if none does.
    ImportBurstSummary burstHolding(const std::filesystem::path& id) const {
        for (const auto& burst : controller->model().allBurstSummaries())
            for (const auto& item : burst.items)
                if (item.id == id) return burst;
        ADD_FAILURE() << "no burst holds " << id;
        return {};
    }
    // Opening sets both the burst id and its snapshot, so the chips read the snapshot's items.
    void open(const ImportBurstSummary& burst) {
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), burst.id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller->bursts(), burst);
    }
    // Joins symbol, title and value so a whole chip compares as one string.
    std::vector<std::string> chipTexts() const {
        std::vector<std::string> texts;
        for (const auto& chip : S::primaryReviewStatusChips(controller->model()))
            texts.push_back(chip.systemImage + "|" + chip.title + "|" + chip.value);
        return texts;
    }

    // Handed to the position controller before selectVisibleBursts runs.
    ImportImmediateSelectionVisualState visual;
    std::vector<ImportMediaItem> a, b, c;
    std::unique_ptr<WorkspaceController> controller;
};

// Checks the status strip's symbol, title, detail line and help ending for each source and scanner
// state.
TEST_F(ReviewStatusTest, StripStatesOverTheModel) {
    const auto ten = photos("p", 10, utc(2026, 3, 10, 15), 0.5);
    const auto many = photos("m", 120, utc(2026, 3, 10, 15), 0.5);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string symbol;
        std::string title;
        std::string detail;  // the whole detail line
        std::string helpEnd;
    };
    // Help endings: one when idle, one while a scan runs.
    const std::string idle = " never modifies source RAW files.";
    const std::string scanning = " is discovering photos. Preview and AI work stays deferred during the scan.";
    // 120 photos with 100 analysed gives "20 photos missing AI" (120 − 100), and picking items[4]
    // adds "1 picked". The count word stays "photos" even for one. An active run with a zero total
    // still shows the analysing state. A source whose scan finds nothing keeps the ready title but
    // switches to the scanning help.
    const std::vector<Case> cases{
        {"no source", [] {}, "folder.badge.plus", "Choose a card or folder",
         "Pick the source from your camera card.", idle},
        {"a source without photos",
         [&] { store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; }); }, "magnifyingglass",
         "Ready to scan", "Scan will group photos into bursts.", idle},
        {"a source without photos while the scan finds nothing",
         [&] {
             store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
             scanner.setIsScanning(true);
         },
         "magnifyingglass", "Ready to scan", "Scan will group photos into bursts.", scanning},
        {"120 photos, 100 analyses, keepers",
         [&] {
             auto items = many;
             items[4].isPicked = true;
             scanner.setItems(items);
             scanner.setAIAnalyses(test::analysesFor(std::vector(items.begin(), items.begin() + 100)));
         },
         "checkmark.circle", "20 photos missing AI", "120 photos · 1 picked · 100 analyzed", idle},
        {"all analysed, no keeper, burst open",
         [&] {
             scanner.setItems(ten);
             scanner.setAIAnalyses(test::analysesFor(ten));
             WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::string("burst-x"));
         },
         "rectangle.stack", "Review burst", "10 photos · 10 analyzed · burst open", idle},
        {"one photo",
         [&] { scanner.setItems({ten.front()}); },
         "photo.on.rectangle", "1 photos missing AI", "1 photos", idle},
        {"an active run with total 0",
         [&] {
             scanner.setItems(ten);
             scanner.setAIAnalyses(test::analysesFor(std::vector(ten.begin(), ten.begin() + 3)));
             scanner.setAIProgress({.total = 0, .isActive = true, .startedAt = {}, .updatedAt = {}});
         },
         "brain.head.profile", "Analyzing locally", "10 photos · 3 analyzed",
         " is checking focus, subject detail, and burst candidates locally. Originals stay untouched."},
    };
    // Every case starts from an empty scanner, no scan, no progress and no root path. The
    // controller is built before setUp, so setUp's changes reach a live model and the open-burst
    // case can reach it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.setItems({});
        scanner.setAIAnalyses({});
        scanner.setIsScanning(false);
        scanner.setAIProgress({});
        store.update([](SelvaneSettings& s) { s.rootPath.clear(); });
        controller = makeController();
        c.setUp();
        // The strip is read once per case, after setUp.
        const auto strip = controller->model().statusStrip();
        EXPECT_EQ(strip.systemImage, c.symbol);
        EXPECT_EQ(strip.title, c.title);
        EXPECT_EQ(strip.detail, c.detail);
        EXPECT_TRUE(strip.help.ends_with(c.helpEnd)) << strip.help;
        // Each case's controller is destroyed before the queue is drained, so the next case starts
        // fresh.
        controller.reset();
        drainMainQueue();
    }
}

// The scanner's status line shows only when no scan, RAW thumbnail work or active run is going on
// and the status is not empty.
TEST_F(ReviewStatusTest, ScannerStatusShowsOnlyWhenNothingElseRuns) {
    scanner.setItems(photos("p", 4, utc(2026, 3, 10, 15), 0.5));
    controller = makeController();
    struct Case {
        const char* name;
        std::function<void(FakeScannerView&)> setUp;
        bool shown;
    };
    const std::vector<Case> cases{
        {"idle with a status", [](auto&) {}, true},
        {"empty status", [](auto& s) { s.setStatus(""); }, false},
        {"scanning", [](auto& s) { s.setIsScanning(true); }, false},
        {"RAW thumbnail work", [](auto& s) { s.setPreviewProgress({.total = 5, .ready = 1, .isActive = true}); }, false},
        {"RAW work with total 0 is no work", [](auto& s) { s.setPreviewProgress({.total = 0, .ready = 0, .failed = 0, .isActive = true}); },
         true},
        {"an analysis run", [](auto& s) { s.setAIProgress({.total = 8, .processed = 2, .isActive = true, .startedAt = {}, .updatedAt = {}}); }, false},
        {"a finished run", [](auto& s) { s.setAIProgress({.total = 8, .processed = 8, .isActive = false, .startedAt = {}, .updatedAt = {}}); }, true},
    };
    // Status and progress are reset before each case, so each case differs from the idle state in
    // one way only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status text holds markup characters.
        scanner.setStatus("<b>x</b>&.jpg removed from keepers.");
        scanner.setIsScanning(false);
        scanner.setPreviewProgress({});
        scanner.setAIProgress({});
        c.setUp(scanner);
        EXPECT_EQ(controller->model().statusStrip().shouldShowScannerStatus, c.shown);
    }
}

// The count follows the scanner's selected id. A count of 1 gives no pill, and two selected ids
// give the "2 selected" pill.
TEST_F(ReviewStatusTest, SelectionPillFromTheActiveSelection) {
    const auto items = photos("p", 4, utc(2026, 3, 10, 15), 0.5);
    scanner.setItems(items);
    controller = makeController();
    EXPECT_EQ(controller->position().photos().activePhotoSelectionCount(), 0u);
    scanner.setSelectedID(items[1].id);
    EXPECT_EQ(controller->position().photos().activePhotoSelectionCount(), 1u);
    EXPECT_FALSE(S::selectionCountPill(controller->position().photos().activePhotoSelectionCount()));
    WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), {items[0].id, items[2].id});
    // The count equals the number of active selection ids.
    EXPECT_EQ(controller->position().photos().activePhotoSelectionCount(), controller->position().photos().activePhotoSelectionIDs().size());
    const auto pill = S::selectionCountPill(controller->position().photos().activePhotoSelectionCount());
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->label, "2 selected");
    EXPECT_EQ(pill->help, "2 photos selected");
    drainMainQueue();
}

// Index 0 shows as 1, and no index shows as "--" over the total, even when the total is 0.
TEST_F(ReviewStatusTest, PositionTitles) {
    EXPECT_EQ(S::positionTitle(0, 120), "1/120");
    EXPECT_EQ(S::positionTitle(119, 120), "120/120");
    EXPECT_EQ(S::positionTitle(std::nullopt, 120), "--/120");
    EXPECT_EQ(S::positionTitle(std::nullopt, 0), "--/0");
}

// Chips show the current photo's place among all nine photos, the opened burst among the three
// bursts, and the photo's place within the burst.
TEST_F(ReviewStatusTest, ChipsFollowTheCurrentPhotoOfTheOpenedBurst) {
    loadThreeBursts();
    controller = makeController();
    EXPECT_TRUE(chipTexts().empty()) << "no burst open";

    // Burst b is the second burst. With nothing selected its first photo is current: 3 photos of
    // burst a come before it, so it is 4/9 and 1/4 in the burst.
    open(burstHolding(b[0].id));
    // No selection: the filmstrip's first photo.
    EXPECT_EQ(chipTexts(), (std::vector<std::string>{"photo|Photo|4/9", "rectangle.stack|Burst|2/3",
                                                     "list.number|In Burst|1/4"}));
    // Selecting b[2] gives 3 + 3 = 6 of 9 and 3 of 4.
    scanner.setSelectedID(b[2].id);
    EXPECT_EQ(chipTexts(), (std::vector<std::string>{"photo|Photo|6/9", "rectangle.stack|Burst|2/3",
                                                     "list.number|In Burst|3/4"}));
    EXPECT_EQ(S::primarySelectedPhoto(controller->model(), *controller->model().openedBurst())->id, b[2].id);
    // A selected photo outside the filmstrip: the first filmstrip photo.
    scanner.setSelectedID(c[1].id);
    EXPECT_EQ(chipTexts().front(), "photo|Photo|4/9");

    // The Best Shots surface shows no chips.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    EXPECT_TRUE(chipTexts().empty());
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::photoReview);

    // The current photo is one the scanner no longer holds.
    auto ghost = burstHolding(b[0].id);
    ImportMediaItem missing = test::photo("ghost", utc(2026, 3, 10, 12, 10));
    for (auto* photos : {&ghost.items, &ghost.rankedItems}) {
        auto entries = photos->entries();
        entries.insert(entries.begin(), std::make_shared<const ImportMediaItem>(missing));
        *photos = ImportSharedItems(std::move(entries));
    }
    open(ghost);
    scanner.setSelectedID(missing.id);
    const auto chips = chipTexts();
    // The ghost is not among the scanner's nine photos, so the Photo chip shows "--/9". Inside the
    // burst it is first of five, so it shows 1/5.
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0], "photo|Photo|--/9");
    EXPECT_EQ(chips[2], "list.number|In Burst|1/5");
    drainMainQueue();
}

// With no burst open the filmstrip is empty, so the selected photo is the burst's top-ranked one.
// An empty burst has no selected photo.
TEST_F(ReviewStatusTest, SelectedPhotoOfABurstWithoutFilmstripIsItsFirstRankedPhoto) {
    loadThreeBursts();
    controller = makeController();
    const auto burst = burstHolding(c[0].id);
    // No burst open: the filmstrip is empty.
    ASSERT_TRUE(controller->model().openedBurstValues().openedBurstFilmstripItems().empty());
    EXPECT_EQ(S::primarySelectedPhoto(controller->model(), burst)->id, burst.rankedItems.front().id);
    EXPECT_FALSE(S::primarySelectedPhoto(controller->model(), ImportBurstSummary{}));
    // Without a position the title shows "--" over the burst's two photos.
    EXPECT_EQ(S::primaryBurstPhotoPositionTitle(std::nullopt, burst), "--/2");
    EXPECT_EQ(S::primaryBurstPositionTitle({}, burst), "--/0");
    drainMainQueue();
}

// selectVisibleBursts selects every visible burst and chooses the active one. With no bursts it
// changes nothing.
TEST_F(ReviewStatusTest, SelectVisibleBursts) {
    struct Case {
        const char* name;
        int bursts;                                   // 0, 1 or 3
        std::optional<std::string> selectedBurstKey;  // "b": the second burst; "stale": an unknown id
        std::string status;
        int activeIndex;  // -1: nothing changes
    };
    const std::vector<Case> cases{
        {"one burst", 1, std::nullopt, "Selected 1 visible burst.", 0},
        {"three bursts, keeps the selected one active", 3, "b", "Selected 3 visible bursts.", 1},
        {"a stale selected burst", 3, "stale", "Selected 3 visible bursts.", 0},
        {"an empty list", 0, std::nullopt, "before", -1},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // Three bursts come from the shared loader; one burst is three photos 0.5 s apart; zero
        // leaves the scanner empty.
        if (t.bursts == 3) {
            loadThreeBursts();
        } else if (t.bursts == 1) {
            scanner.setItems(photos("a", 3, utc(2026, 3, 10, 12, 0), 0.5));
        } else {
            scanner.setItems({});
        }
        // A known status, so an untouched status can be detected.
        scanner.setStatus("before");
        controller = makeController();
        controller->position().setImmediateSelectionVisualState(&visual);
        const auto bursts = controller->model().burstSummaries();
        ASSERT_EQ(bursts.size(), static_cast<std::size_t>(t.bursts));
        // "b" selects the second burst's id. Any other key sets "gone", which matches no burst.
        if (t.selectedBurstKey)
            WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(controller->bursts(), *t.selectedBurstKey == "b" ? bursts[1].id : std::string("gone"));
        // Saved to check that the active burst is left alone when the list is empty.
        const auto before = controller->position().state().selectedBurstID;

        ImportReviewStatus::selectVisibleBursts(*controller);

        // The message counts bursts, singular for one. With none the status stays "before".
        EXPECT_EQ(scanner.status(), t.status);
        // An empty list sets no focus, selects nothing and leaves the active burst as it was.
        if (t.activeIndex < 0) {
            EXPECT_FALSE(controller->position().state().importHasFocus);
            EXPECT_TRUE(controller->position().state().selectedBurstIDs.empty());
            EXPECT_EQ(controller->position().state().selectedBurstID, before);
        } else {
            // Every burst ends up selected. The active burst and the anchor stay on the old
            // selection when it still exists, and otherwise use the first burst. Focus moves into
            // the import view.
            ImportTextSet all;
            for (const auto& burst : bursts) all.insert(burst.id);
            EXPECT_EQ(controller->position().state().selectedBurstIDs, all);
            EXPECT_EQ(controller->position().state().selectedBurstID, bursts[t.activeIndex].id);
            EXPECT_EQ(controller->position().state().burstSelectionAnchorID, bursts[t.activeIndex].id);
            EXPECT_TRUE(controller->position().state().importHasFocus);
        }
        controller.reset();
        drainMainQueue();
    }
}

}  // namespace
}  // namespace workspace_review_status_test
}  // namespace kelvora::testing
