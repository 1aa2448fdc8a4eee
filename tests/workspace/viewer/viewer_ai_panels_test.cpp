/*
 * Checks the viewer's AI panels (the compact focus panel, the image shown in it, and the review
 * card) through a fixture viewer session whose photos get their analyses from the scanner. Tests
 * build photos with `shoot`, open a session, and advance the fixture clock so images decode. They
 * then act by moving, pressing the focus key or writing focus mode directly, and read the panels
 * from `aiPanels()`. Table tests build a fresh `World` per case, so no session or loader state
 * carries from one case into the next.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/ai_detection_fixtures.h"
#include "workspace/viewer/viewer_session_fixture.h"

namespace kelvora::testing {
namespace viewer_ai_panels_test {
namespace {

using namespace viewer_session_fixture;
using std::chrono::milliseconds;
using test_support::detection;
using test_support::detectionBox;
using K = ZuzazadeZidevBoxKind;
using Stage = ImportViewerFocusStage;

// For each bird this adds a subject, a head and an eye, shifted 0.5 to the right per bird, so two
// birds sit at x 0.05 and x 0.55 without overlapping. The last value on the head and eye drops by
// 0.1 per bird (0.8, then 0.7).
std::shared_ptr<const ImportAIAnalysis> analysis(ImportAIAnalysisStatus status, int birds) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = status;
    for (int i = 0; i < birds; ++i) {
        const double x = 0.05 + 0.5 * i;
        a->detections.push_back(detection(K::subject, detectionBox(x, 0.2, 0.4, 0.4), 0.9));
        a->detections.push_back(detection(K::head, detectionBox(x + 0.1, 0.25, 0.1, 0.1), 0.9, 0.8 - 0.1 * i));
        a->detections.push_back(detection(K::eye, detectionBox(x + 0.13, 0.28, 0.02, 0.02), 0.9, 0.8 - 0.1 * i));
    }
    return a;
}
std::shared_ptr<const ImportAIAnalysis> complete(int birds) { return analysis(ImportAIAnalysisStatus::complete, birds); }

class ViewerAIPanelsTest : public ViewerSessionFixture {
public:
    // Photos are named p0.jpg, p1.jpg, … in order, and each analysis is registered under its
    // photo's id, so items[i] always pairs with analyses[i].
    std::vector<ImportMediaItem> shoot(const std::vector<std::shared_ptr<const ImportAIAnalysis>>& analyses) {
        std::vector<ImportMediaItem> items;
        for (std::size_t i = 0; i < analyses.size(); ++i) {
            items.push_back(photo("p" + std::to_string(i) + ".jpg"));
            scanner.setAIAnalysis(items.back().id, analyses[i]);
        }
        return items;
    }
    // Focus mode as the detail stage leaves it on `id`, on review pair `index`.
    static void focusDetail(ViewerSession& session, const Path& id, std::int64_t index) {
        session.focusMode() = ImportViewerFocusModeState{
            .isEnabled = true, .sessionItemID = id, .targetIndex = index, .stage = Stage::detail};
    }
};

// One fresh viewer world per case of a table.
class World final : public ViewerAIPanelsTest {
    // The empty body exists only so the fixture can be built as a plain object inside a loop,
    // giving each table case its own scanner, clock and context.
    void TestBody() override {}
};

TEST_F(ViewerAIPanelsTest, FeaturedPairFollowsTheFocusedDetail) {
    struct Case {
        const char* name;
        // Sets up the viewer on p0 (two birds) and p1 (two birds).
        std::function<void(ViewerAIPanelsTest&, ViewerSession&, const std::vector<ImportMediaItem>&)> act;
        std::size_t featured;
        bool active;
        std::optional<std::int64_t> activeIndex;
    };
    // Each case gives the pair the panel features, whether the panel marks it active, and what
    // activeFocusPairIndex reports.
    const Case cases[] = {
        {"detail on pair 1", [](auto&, ViewerSession& s, const auto& items) { focusDetail(s, items[0].id, 1); }, 1,
         true, 1},
        {"after a move, before the next photo is focused",
         [](auto&, ViewerSession& s, const auto& items) {
             focusDetail(s, items[0].id, 1);
             // Moving while focused leaves focus mode waiting on p1. The panel then falls back to
             // pair 0 and is inactive, because no photo is focused yet.
             s.move(1);
             ASSERT_EQ(s.focusMode().pendingItemID, items[1].id);
         },
         0, false, std::nullopt},
        {"subject stage applied", [](auto& t, ViewerSession& s, const auto&) {
             // One forward press, applied by the pane, moves to the subject stage. At that stage
             // no pair is active, so the panel features pair 0 and is inactive.
             s.cycleFocusZoom(false);
             t.applyPaneCommand();
             t.settle();
             ASSERT_EQ(s.focusMode().stage, Stage::subject);
         },
         0, false, std::nullopt},
        {"focused pair beyond a replaced analysis' pairs", [](auto&, ViewerSession& s, const auto& items) {
             // Pair 3 is beyond the two pairs each photo has. The session still reports 3 as the
             // active index, but the panel features pair 0 and is inactive.
             focusDetail(s, items[0].id, 3);
         },
         0, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        const auto items = t.shoot({complete(2), complete(2)});
        auto session = t.open(items[0], items);
        // 60 ms lets the photo's images decode before the case acts.
        t.advance(milliseconds(60));
        c.act(t, *session, items);
        const auto panel = session->aiPanels().compactFocusPanel();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->pairIndex, c.featured);
        EXPECT_EQ(panel->isActive, c.active);
        EXPECT_EQ(session->aiPanels().activeFocusPairIndex(), c.activeIndex);
    }
}

TEST_F(ViewerAIPanelsTest, PanelImageIsAlwaysTheCurrentPhotos) {
    const auto items = shoot({complete(1), complete(1), analysis(ImportAIAnalysisStatus::processing, 0)});
    auto session = open(items[0], items);
    const auto& loader = session->pipeline().aiPanelImageLoader();
    const auto& panels = session->aiPanels();
    advance(milliseconds(60));
    // Once opened and decoded, the panel loader holds p0, and the panel shows a preview crop.
    ASSERT_EQ(loader.loadedURL(), items[0].url);
    auto panel = panels.compactFocusPanel();
    ASSERT_TRUE(panel && panel->image);
    EXPECT_EQ(panel->evidence.kind, ImportAIFocusEvidenceContent::Kind::preview);

    // Moved on: the panel loader still holds p0's image while p1's decodes,
    // and its late crop must not show under p1.
    session->move(1);
    ASSERT_TRUE(loader.image());
    EXPECT_EQ(loader.loadedURL(), items[0].url);
    // The loader still has p0's image, but currentAIPanelImage is empty because that image belongs
    // to another photo. The panel therefore shows a placeholder instead of p0's crop.
    EXPECT_FALSE(panels.currentAIPanelImage());
    panel = panels.compactFocusPanel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->image);
    EXPECT_EQ(panel->evidence.kind, ImportAIFocusEvidenceContent::Kind::placeholder);
    advance(milliseconds(60));
    EXPECT_EQ(loader.loadedURL(), items[1].url);
    EXPECT_TRUE(panels.currentAIPanelImage());

    // Still processing: the card, no panel, the loader emptied.
    session->move(1);
    // p2 is still processing with no detections. The review card still shows, but there is no
    // compact panel, and the loader drops both its image and its URL.
    EXPECT_TRUE(panels.reviewCard());
    EXPECT_FALSE(panels.compactFocusPanel());
    EXPECT_FALSE(loader.image());
    EXPECT_FALSE(loader.loadedURL());
    EXPECT_FALSE(panels.currentAIPanelImage());
}

TEST_F(ViewerAIPanelsTest, ReviewCardTakesRankAndContextWhenKnown) {
    struct Case {
        const char* name;
        std::optional<std::string> burstTitle;
        bool ranked;
        std::string spokenEnd;
        std::string headlineStart;
    };
    const Case cases[] = {
        {"no burst title, no rank", std::nullopt, false, ". p0.jpg.", ""},
        {"burst title and rank", "Heron, 14:02", true, ". p0.jpg, Heron, 14:02.", "Burst rank 2/5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        // Copies a one-bird analysis into a mutable one, so rank and burst size can be set per
        // case.
        auto a = std::make_shared<ImportAIAnalysis>(*complete(1));
        if (c.ranked) {
            a->technicalRankInBurst = 2;
            a->burstSize = 5;
        }
        const auto items = t.shoot({a});
        // The fixture's inputs are taken and the burst title is overridden. The session is built
        // directly instead of through `open`, so it uses these modified inputs.
        auto in = t.inputs(items[0], items);
        in.burstTitle = c.burstTitle;
        ViewerSession session(t.scanner, t.context, std::move(in), t.environment());
        session.appear();
        // The card is read right after appear, with no clock advance, so it does not wait on any
        // image decode.
        const auto card = session.aiPanels().reviewCard();
        ASSERT_TRUE(card);
        EXPECT_TRUE(card->accessibilityTitle.ends_with(c.spokenEnd)) << card->accessibilityTitle;
        // The headline starts with "Burst rank" exactly when both rank and burst size are set; the
        // ranked case reads "Burst rank 2/5".
        EXPECT_EQ(card->headlineTitle.starts_with("Burst rank"), c.ranked) << card->headlineTitle;
        EXPECT_TRUE(card->headlineTitle.starts_with(c.headlineStart));
    }
}

TEST_F(ViewerAIPanelsTest, NoAnalysisShowsNeitherPanel) {
    const auto a = photo("a.jpg");
    auto session = open(a, {a});
    advance(milliseconds(60));
    EXPECT_FALSE(session->aiPanels().reviewCard());
    EXPECT_FALSE(session->aiPanels().compactFocusPanel());
    // Even after 60 ms, a photo with no analysis gets no panel image decoded.
    EXPECT_FALSE(session->pipeline().aiPanelImageLoader().loadedURL()) << "nothing decoded for the panel";
}

}  // namespace
}  // namespace viewer_ai_panels_test
}  // namespace kelvora::testing
