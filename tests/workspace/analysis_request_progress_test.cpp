// The progress of what the photographer asked to analyse, across a run that
// navigation pauses and the idle resume continues: the tracker alone over
// hand-made run records, and the whole road (the orchestrator's request,
// the pause, the resume 2.5 s after the last navigation) over the fake
// scanner, with the background tasks chip, the status strip and the toolbar
// reading the one record.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "workspace/analysis_request_progress.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/toolbar/progress_strips.h"
#include "workspace/toolbar/toolbar_menus.h"
#include "workspace/workspace_lifecycle.h"

namespace kelvora::testing {
namespace analysis_request_progress_test {
namespace {

using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " \xC2\xB7 ") + part;
    return text;
}

bool has(const std::vector<std::string>& metrics, std::string_view prefix) {
    return std::ranges::any_of(metrics, [&](const std::string& m) { return m.starts_with(prefix); });
}

ImportAIProgress run(std::int64_t total, std::int64_t processed, bool active = true, std::int64_t cached = 0) {
    ImportAIProgress p;
    p.total = total;
    p.processed = processed;
    p.cached = cached;
    p.isActive = active;
    return p;
}

TEST(AnalysisRequestProgressTracker, EstimatesOnlyOverAWindowOfAnalysedPhotosInWorkedTime) {
    ManualClock clock;
    AnalysisRequestProgressTracker tracker(clock);
    tracker.runRequested(false);
    tracker.observe(run(100, 0));
    // The first batch comes from the cache at once: no rate of hundreds of photos a second.
    clock.advance(10ms);
    tracker.observe(run(100, 20, true, 20));
    EXPECT_EQ(tracker.progress().done, 20);
    EXPECT_FALSE(tracker.progress().photosPerSecond);
    EXPECT_EQ(tracker.progress().metricTitles(),
              (std::vector<std::string>{"elapsed 1s", "remaining estimating\xE2\x80\xA6", "cache 20"}));
    // Two photos a second: not yet five photos over three seconds.
    for (int i = 1; i <= 4; ++i) {
        clock.advance(500ms);
        tracker.observe(run(100, 20 + i, true, 20));
        EXPECT_FALSE(tracker.progress().remainingSeconds) << i;
    }
    for (int i = 5; i <= 8; ++i) {
        clock.advance(500ms);
        tracker.observe(run(100, 20 + i, true, 20));
    }
    ASSERT_TRUE(tracker.progress().photosPerSecond);
    EXPECT_NEAR(*tracker.progress().photosPerSecond, 2.0, 0.01);
    EXPECT_NEAR(*tracker.progress().remainingSeconds, 72 / 2.0, 0.5);
    EXPECT_EQ(tracker.progress().countTitle(), "28/100");
    EXPECT_NEAR(tracker.progress().fraction(), 0.28, 1e-9);
    // A run the workspace did not ask for (another total) is a new request.
    tracker.observe(run(7, 0));
    EXPECT_EQ(tracker.progress().total, 7);
    EXPECT_EQ(tracker.progress().done, 0);
    EXPECT_FALSE(tracker.progress().photosPerSecond);
}

TEST(AnalysisRequestProgressTracker, OnlyAFittingResumeOfAPauseContinuesTheRequest) {
    struct Case {
        const char* name;
        bool resume;
        std::int64_t resumedTotal;
        std::int64_t wantTotal;
        std::int64_t wantDone;
    };
    const Case cases[] = {
        {"the rest of the paused request", true, 70, 100, 30},
        {"fewer: photos finished meanwhile count as done", true, 60, 100, 40},
        {"more than it had left: a new request", true, 90, 90, 0},
        {"a request that is no resume", false, 70, 70, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        AnalysisRequestProgressTracker tracker(clock);
        tracker.runRequested(false);
        tracker.observe(run(100, 0));
        clock.advance(3s);
        tracker.observe(run(100, 30));
        tracker.paused();
        tracker.observe(run(100, 30, false));
        EXPECT_FALSE(tracker.progress().isActive);
        clock.advance(20s);  // navigating: no worked time
        tracker.runRequested(c.resume);
        tracker.observe(run(c.resumedTotal, 0));
        tracker.requestSettled();
        EXPECT_EQ(tracker.progress().total, c.wantTotal);
        EXPECT_EQ(tracker.progress().done, c.wantDone);
        EXPECT_TRUE(tracker.progress().isActive);
        EXPECT_NEAR(tracker.progress().elapsedSeconds, c.wantDone ? 3.0 : 0.0, 1e-6) << "the pause is not worked time";
    }
    // A refused request starts nothing: the next record is judged on its own.
    ManualClock clock;
    AnalysisRequestProgressTracker tracker(clock);
    tracker.runRequested(false);
    tracker.observe(run(10, 0));
    tracker.runRequested(true);
    tracker.requestSettled();
    tracker.observe(run(10, 4));
    EXPECT_EQ(tracker.progress().total, 10);
    EXPECT_EQ(tracker.progress().done, 4);
}

// The whole road: 851 photos analysed at four a second, paused by
// navigation at 106, resumed 2.5 s after the last step.
class AnalysisRequestRoad : public WorkspaceFixture {
protected:
    static constexpr double photosPerSecond = 4;

    std::unique_ptr<WorkspaceController> make() {
        auto o = options();
        o.scheduler = &timers;
        return std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    }
    // Bursts of eight photos ten minutes apart.
    void load(int count) {
        std::vector<ImportMediaItem> items;
        for (int b = 0; b * 8 < count; ++b) {
            auto part = test::photos("b" + std::to_string(b), std::min(8, count - b * 8),
                                     test::utc(2026, 3, 10, 6 + b / 6, 10 * (b % 6)), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        scanner.setItems(items);
    }
    // One more photo of the running request finishes, a quarter second later.
    void finishOne(WorkspaceController& c) {
        clock.advance(250ms);
        auto p = scanner.aiProgress();
        const auto& id = scanner.analyzeRequests.back().ids.at(static_cast<std::size_t>(p.processed));
        scanner.setAIAnalysis(id, test::analysis(50, ImportAIAnalysisStatus::complete, modelVersion));
        ++p.processed;
        scanner.setAIProgress(p);
        drainMainQueue();
        check(c);
    }
    // What every display shows, from the one record, after each step.
    void check(WorkspaceController& c) {
        const ImportAnalysisRequestProgress& record = c.analysis().requestProgress();
        SCOPED_TRACE(record.detailTitle());
        EXPECT_EQ(record.total, 851) << "counted against the whole request";
        EXPECT_GE(record.done, lastDone) << "never falls";
        lastDone = record.done;
        if (!record.isActive) return;
        const auto chips = ImportProgressStripTexts::backgroundTaskChips(scanner.previewProgress(), record);
        ASSERT_EQ(chips.size(), 1u);
        const std::string cardFigures = chips[0].detail + " \xC2\xB7 " + joined(chips[0].metrics);
        const std::string strip = c.model().statusStrip().detail;
        EXPECT_NE(strip.find(cardFigures), std::string::npos) << strip << " | " << cardFigures;
        EXPECT_EQ(aiProgressToolbarTitle(record), "AI " + record.detailTitle());
        EXPECT_EQ(chips[0].fraction, record.fraction());
        // After the minimum window the estimate is within a factor of 2 of the truth.
        const double truth = static_cast<double>(851 - record.done) / photosPerSecond;
        if (record.remainingSeconds) {
            EXPECT_GE(*record.remainingSeconds, truth / 2);
            EXPECT_LE(*record.remainingSeconds, truth * 2);
            ++estimates;
        } else {
            EXPECT_TRUE(has(chips[0].metrics, "remaining estimating")) << joined(chips[0].metrics);
        }
    }

    ManualScheduler timers;
    std::int64_t lastDone = 0;
    int estimates = 0;
};

TEST_F(AnalysisRequestRoad, APausedAndResumedRunCountsDoneOfTheWholeRequest) {
    load(851);
    auto c = make();
    drainMainQueue();
    ASSERT_TRUE(c->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis"));
    drainMainQueue();
    ASSERT_EQ(scanner.analyzeRequests.back().ids.size(), 851u);
    check(*c);
    EXPECT_FALSE(c->analysis().requestProgress().photosPerSecond) << "no rate before the window";
    for (int i = 0; i < 106; ++i) finishOne(*c);
    EXPECT_EQ(c->analysis().requestProgress().done, 106);
    ASSERT_TRUE(c->analysis().requestProgress().remainingSeconds);

    // Navigating for ten seconds keeps the run paused; it resumes 2.5 s after.
    for (int second = 0; second < 10; ++second) {
        c->analysis().orchestrator().notePhotoReviewInteractionForAI();
        timers.advance(1s);
        clock.advance(1s);
        drainMainQueue();
        check(*c);
    }
    EXPECT_FALSE(scanner.aiProgress().isActive);
    EXPECT_EQ(c->analysis().requestProgress().done, 106);
    timers.advance(2500ms);
    drainMainQueue();
    ASSERT_TRUE(scanner.aiProgress().isActive) << "resumed";
    ASSERT_EQ(scanner.analyzeRequests.back().ids.size(), 745u) << "the resume asks only for the rest";
    check(*c);
    // The resumed run's own record starts from zero; the request's does not.
    EXPECT_EQ(scanner.aiProgress().processed, 0);
    EXPECT_EQ(c->analysis().requestProgress().countTitle(), "106/851");
    // The window goes on over the pause: an estimate at once, and it holds.
    ASSERT_TRUE(c->analysis().requestProgress().remainingSeconds);
    for (int i = 0; i < 16; ++i) finishOne(*c);
    EXPECT_EQ(c->analysis().requestProgress().countTitle(), "122/851");
    EXPECT_GT(estimates, 90);
}

// A pause forgets the request, not what is pending: each request after a
// pause asks for exactly the photos whose analysis cannot be reused as it
// stands then (one that landed, one replaced by a placeholder, one reusable
// only until it expires), whether or not anything changed since the last.
TEST_F(AnalysisRequestRoad, EachRequestAfterAPauseAsksForExactlyThePendingPhotos) {
    load(120);
    auto c = make();
    drainMainQueue();
    auto& orchestrator = c->analysis().orchestrator();
    ASSERT_TRUE(c->lifecycle().startAutomaticAIAnalysisIfNeeded("Automatic AI analysis"));
    ASSERT_EQ(scanner.analyzeRequests.back().ids.size(), 120u);
    const auto items = scanner.items();
    for (std::size_t i = 0; i < 10; ++i)
        scanner.setAIAnalysis(items[i].id, test::analysis(50, ImportAIAnalysisStatus::complete, modelVersion));
    drainMainQueue();
    std::set<ImportPhotoID> reusable;
    for (std::size_t i = 0; i < 10; ++i) reusable.insert(items[i].id);

    // Navigation pauses the run; the opened burst's request asks again at once.
    const auto pauseAndAsk = [&](const char* step) -> std::vector<ImportPhotoID> {
        SCOPED_TRACE(step);
        orchestrator.notePhotoReviewInteractionForAI();
        EXPECT_FALSE(scanner.aiProgress().isActive) << "paused";
        const auto before = scanner.analyzeRequests.size();
        EXPECT_TRUE(orchestrator.startAutomaticAIAnalysisIfNeeded("Open burst AI analysis"));
        drainMainQueue();
        if (scanner.analyzeRequests.size() != before + 1) return {};
        return scanner.analyzeRequests.back().ids;
    };
    const auto pendingNow = [&] {
        std::vector<ImportPhotoID> ids;
        for (const auto& item : items)
            if (!reusable.contains(item.id)) ids.push_back(item.id);
        return ids;
    };
    EXPECT_EQ(pauseAndAsk("after ten landed"), pendingNow());
    EXPECT_EQ(pauseAndAsk("nothing changed"), pendingNow());

    // A mark, and one more analysis landing on a photo the run had not reached.
    scanner.setRating(3, items[0].id);
    scanner.setAIAnalysis(items[50].id, test::analysis(70, ImportAIAnalysisStatus::complete, modelVersion));
    reusable.insert(items[50].id);
    EXPECT_EQ(pauseAndAsk("a mark and a late analysis"), pendingNow());

    // A placeholder replaces a finished analysis: that photo is pending again.
    scanner.setAIAnalysis(items[3].id, test::analysis(0, ImportAIAnalysisStatus::processing, modelVersion));
    reusable.erase(items[3].id);
    EXPECT_EQ(pauseAndAsk("a placeholder"), pendingNow());

    // Reusable only until it expires: pending again once the time passed,
    // though nothing else changed.
    auto partial = std::make_shared<ImportAIAnalysis>(
        *test::analysis(40, ImportAIAnalysisStatus::degraded, modelVersion));
    partial->expiresAt = clock.now().addingSeconds(60);
    scanner.setAIAnalysis(items[80].id, partial);
    reusable.insert(items[80].id);
    EXPECT_EQ(pauseAndAsk("a partial analysis"), pendingNow());
    clock.advance(61s);
    reusable.erase(items[80].id);
    EXPECT_EQ(pauseAndAsk("the partial analysis expired"), pendingNow());
}

}  // namespace
}  // namespace analysis_request_progress_test
}  // namespace kelvora::testing
