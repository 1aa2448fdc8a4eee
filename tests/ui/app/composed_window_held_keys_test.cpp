// A held Down key in Photo Review, in the window as the application
// composes it: every key moves the opened burst one on (none is lost),
// while what an opening can leave for later (the rail previews and the
// warm-up, the analysis note, the burst's analysis) waits until the keys
// pause and then runs once, for the burst opened last; the selection is
// that burst's first photo and the session record names the burst.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ui/app/composed_window_fixture.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/position/held_moves.h"
#include "workspace/position/review_position.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace composed_window_held_keys_test {
namespace {

using testing::ComposedWindow;

class ComposedWindowHeldKeys : public ::testing::Test, public ComposedWindow {
protected:
    static constexpr int burstCount = 8;
    static constexpr int burstLength = 3;

    // Eight bursts of three photos a minute apart, none with a preview yet,
    // every photo analysed but those of the last burst.
    void launchShoot() {
        std::vector<testing::ShootShot> shots;
        for (int burst = 0; burst < burstCount; ++burst)
            for (int i = 0; i < burstLength; ++i) shots.push_back({60.0 * burst + 0.5 * i, false});
        items = writeShoot(shootFolder(), shots, test::utc(2026, 5, 1, 7, 30));
        for (auto& item : items) item.previewURL.reset();
        launch(items, {}, [this](SelvaneSettings& s) { s.rootPath = shootFolder().string(); });
        showActive(1280, 800);
        ImportAIAnalysesByID analyses;
        const auto version = workspace().model().currentModelVersion();
        for (std::size_t n = 0; n + burstLength < items.size(); ++n) {
            auto analysis = std::make_shared<ImportAIAnalysis>();
            analysis->status = ImportAIAnalysisStatus::complete;
            analysis->modelVersion = version;
            analysis->scores.technicalScore = 80.0 - static_cast<double>(n % burstLength);
            analyses[items[n].id] = analysis;
        }
        scanner->setAIAnalyses(std::move(analyses));
        settle();
        if (scanner->aiProgress().isActive) scanner->finishAIRun();
        const auto& summaries = workspace().model().primaryReviewBurstSummaries();
        ASSERT_EQ(summaries.size(), static_cast<std::size_t>(burstCount));
        workspace().bursts().opening().openBurst(summaries.front().id, false, false);
        time.advance(std::chrono::seconds(5));  // past every wait the launch left
        settle();
        if (scanner->aiProgress().isActive) scanner->finishAIRun();
        settle();
        ASSERT_EQ(openedRow(), 0);
        scanner->analyzeRequests.clear();
        scanner->previewRequests.clear();
    }

    std::int64_t openedRow() const {
        const auto& summaries = workspace().model().primaryReviewBurstSummaries();
        const auto& opened = workspace().bursts().position().state().openedBurstID;
        if (!opened) return -1;
        return std::ranges::find(summaries, *opened, &ImportBurstSummary::id) - summaries.begin();
    }
    void pressDown() {
        QTest::keyClick(window().windowHandle(), Qt::Key_Down);
        settle();
    }
    // The photos of the burst at `row` whose previews were asked for first
    // (the rails ask for those they show, the opening for its burst's).
    std::set<std::string> previewsAskedFor(std::int64_t row) const {
        std::set<std::string> asked;
        for (int i = 0; i < burstLength; ++i) {
            const auto& id = items[static_cast<std::size_t>(row * burstLength + i)].id;
            for (const auto& [requested, priority] : scanner->previewRequests)
                if (requested == id && priority == ImportTaskPriority::userInitiated) asked.insert(id.native());
        }
        return asked;
    }

    std::vector<ImportMediaItem> items;
};

TEST_F(ComposedWindowHeldKeys, EveryKeyMovesAndTheDeferredWorkRunsOnceForTheLastBurst) {
    launchShoot();
    auto& bursts = workspace().bursts();
    const auto noteBefore = bursts.state().automaticAIResumeTask;

    // Keys one after the other: each moves at once, nothing deferred runs.
    constexpr int held = 7;
    for (int key = 1; key <= held; ++key) {
        pressDown();
        ASSERT_EQ(openedRow(), key) << "key " << key;
        EXPECT_FALSE(bursts.state().openedBurstBackgroundWarmupTask) << "no warm-up for a burst passed over";
    }
    const std::int64_t last = held;
    EXPECT_EQ(bursts.state().automaticAIResumeTask, noteBefore) << "no analysis note per key";
    EXPECT_TRUE(scanner->analyzeRequests.empty()) << "the last burst's analysis waits for the pause";
    EXPECT_TRUE(workspace().position().heldMoves().hasKeptWork());

    // The pause: the kept work runs once, for the burst opened last.
    time.advance(HeldMoves::pause + std::chrono::milliseconds(10));
    settle();
    EXPECT_FALSE(workspace().position().heldMoves().hasKeptWork());
    EXPECT_EQ(openedRow(), last);
    EXPECT_EQ(previewsAskedFor(last).size(), static_cast<std::size_t>(burstLength));
    EXPECT_TRUE(bursts.state().openedBurstBackgroundWarmupTask);
    EXPECT_TRUE(bursts.state().automaticAIResumeTask);
    EXPECT_NE(bursts.state().automaticAIResumeTask, noteBefore) << "the note ran after the pause";
    ASSERT_EQ(scanner->analyzeRequests.size(), 1u);
    std::set<std::string> requested;
    for (const auto& id : scanner->analyzeRequests.front().ids) requested.insert(id.native());
    for (int i = 0; i < burstLength; ++i)
        EXPECT_TRUE(requested.contains(items[static_cast<std::size_t>(last * burstLength + i)].id.native()));

    // The position is the last burst's: its first photo alone, and the
    // session record names it once its write is due.
    const auto& summaries = workspace().model().primaryReviewBurstSummaries();
    const auto& lastBurst = summaries[static_cast<std::size_t>(last)];
    const auto first = workspace().model().scoreTools().firstReviewItem(lastBurst);
    ASSERT_TRUE(first);
    EXPECT_EQ(scanner->selectedID(), first->id);
    EXPECT_EQ(workspace().position().state().selectedPhotoIDs, ImportPhotoIDSet{first->id});
    EXPECT_EQ(workspace().position().state().selectedBurstID, lastBurst.id);
    time.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(workspace().store().settings().importLastOpenedBurstID, lastBurst.id);
}

}  // namespace
}  // namespace composed_window_held_keys_test
}  // namespace kelvora
