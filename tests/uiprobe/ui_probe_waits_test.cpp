// The probe's readiness waits over the fake scanner with manual time: each
// wait polls through the run's continuation at its interval, shows its
// progress in the status line, ends the run with its error on time-out (the
// overview covers' wait goes on instead) and, once ready, stores its
// figures; a time-out of 0 decides on the first poll.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/import_performance_diagnostics.h"
#include "uiprobe/ui_probe_waits.h"
#include "ui_probe_run_fixture.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_rail_geometry.h"

namespace kelvora {
namespace ui_probe_waits_test {
namespace {

using namespace std::chrono_literals;
using Outcome = UiProbeWaitOutcome;
namespace Perf = ImportPerformanceDiagnostics;

// prepare rebuilds the whole fixture. The cache preheat hooks record what was asked for and report
// inFlight as the number of previews still preheating.
class UiProbeWaitsTest : public ::testing::Test, public test::UiProbeRunFixture {
protected:
    void SetUp() override { prepare(configuration()); }
    void prepare(ImportUIScrollProbeConfiguration c) {
        // The previous run is dropped before the new one is made. config keeps a copy because c is
        // moved into make.
        drop();
        config = c;
        make(std::move(c));
        // Tests raise inFlight to look like decodes still running, and read preheats and
        // preheatSize to see which covers were preheated and at what size.
        waits = std::make_unique<UiProbeWaits>(
            driver(), UiProbeCachePreheat{.preheat =
                                              [this](const std::vector<std::filesystem::path>& urls, int size) {
                                                  preheats.push_back(urls);
                                                  preheatSize = size;
                                              },
                                          .preheatingCount = [this] { return inFlight; }});
    }
    // Runs `wait` now and on every continuation it asks for, until it goes
    // on or ends the run (at most `limit`); the outcomes in order.
    std::vector<Outcome> poll(const std::function<Outcome()>& wait, std::chrono::milliseconds limit = 10s) {
        // onContinue captures outcomes by reference, so it is cleared before returning. The
        // fixture's continuation must not outlive this frame.
        std::vector<Outcome> outcomes;
        onContinue = [&] { outcomes.push_back(wait()); };
        // The first poll runs at once. Every later one happens only when the wait has scheduled a
        // continuation that a 10 ms clock step then fires.
        outcomes.push_back(wait());
        // The loop stops when a poll goes on, when a poll ended the run, or when limit of manual
        // time has passed.
        for (auto passed = 0ms; outcomes.back() == Outcome::stop && !record().uiScrollProbeCompleted && passed < limit;
             passed += 10ms)
            time.advance(10ms);
        onContinue = nullptr;
        return outcomes;
    }
    std::int64_t sinceFirstPollMs(std::uint64_t firstNs) const {
        // Whole milliseconds, truncated by the integer division; for example, 300.9 ms gives 300.
        return static_cast<std::int64_t>((scheduler.clock().uptimeNanoseconds() - firstNs) / 1'000'000);
    }
    // Photos with preview files.
    static std::vector<ImportMediaItem> withPreviews(std::vector<ImportMediaItem> items) {
        // Each preview sits under /previews with the filename of the photo's id, which gives the
        // thumbnail and cover waits files to count and cache.
        for (auto& item : items) item.previewURL = std::filesystem::path("/previews") / item.id.filename();
        return items;
    }

    ImportUIScrollProbeConfiguration config;
    std::unique_ptr<UiProbeWaits> waits;
    std::vector<std::vector<std::filesystem::path>> preheats;
    int preheatSize = 0;
    std::int64_t inFlight = 0;
};

// ---------------------------------------------------------------- analysis

TEST_F(UiProbeWaitsTest, AnalysisIdleGoesOnAtOnceWithItsThroughput) {
    auto c = configuration();
    c.waitForAI = true;
    prepare(c);
    ImportAIProgress done;
    done.total = 10;
    done.processed = 10;
    // 10 items processed over the 4 s since startedAt gives the 2.5 items per second checked
    // below. The elapsed time is 0 because the first poll is already ready.
    done.startedAt = scheduler.clock().now().addingSeconds(-4);
    scanner.setAIProgress(done);
    EXPECT_EQ(waits->waitForAnalysis(c), Outcome::goOn);
    EXPECT_TRUE(record().uiScrollProbeDidFinishAIWait);
    EXPECT_FALSE(record().uiScrollProbeAIWaitTimedOut);
    EXPECT_EQ(record().uiScrollProbeAIWaitElapsedMilliseconds, 0);
    ASSERT_TRUE(record().uiScrollProbeAIWaitCompletionItemsPerSecond);
    EXPECT_NEAR(*record().uiScrollProbeAIWaitCompletionItemsPerSecond, 2.5, 1e-6);
    EXPECT_TRUE(record().uiScrollProbeAIWaitStartedAt);
    // Finished: later calls go on without touching anything.
    scanner.setAIProgress({.total = 5, .isActive = true});
    EXPECT_EQ(waits->waitForAnalysis(c), Outcome::goOn);
    EXPECT_EQ(continuations, 0);

    // Flag off: nothing at all.
    prepare(configuration());
    EXPECT_EQ(waits->waitForAnalysis(config), Outcome::goOn);
    EXPECT_FALSE(record().uiScrollProbeAIWaitStartedAt);
}

TEST_F(UiProbeWaitsTest, AnalysisRunningPastItsTimeOutEndsTheRun) {
    struct Case {
        std::int64_t timeout;
        std::size_t polls;  // 500 ms apart, the last one ends the run
    };
    // Polls run 500 ms apart. A 1200 ms time-out polls at 0, 500, 1000 and 1500 ms; the fourth
    // poll is past 1200 and ends the run, with an elapsed time of (4 − 1) × 500 = 1500. A time-out
    // of 0 fails on its first poll with an elapsed time of 0.
    for (const auto c : {Case{1200, 4}, Case{0, 1}}) {
        SCOPED_TRACE(c.timeout);
        auto configured = configuration();
        configured.waitForAI = true;
        configured.aiWaitTimeoutMilliseconds = c.timeout;
        prepare(configured);
        ImportAIProgress running;
        running.total = 10;
        running.processed = 3;
        running.isActive = true;
        running.startedAt = scheduler.clock().now();
        scanner.setAIProgress(running);
        std::vector<std::string> statuses, expected;
        const auto outcomes = poll([&] {
            // The expected status is built just before the call, at the same manual time, because
            // detailTitle depends on now.
            expected.push_back("UI scroll probe waiting for AI " + running.detailTitle(scheduler.clock().now()) + "...");
            const auto outcome = waits->waitForAnalysis(configured);
            statuses.push_back(scanner.status());
            return outcome;
        });
        EXPECT_EQ(outcomes, std::vector<Outcome>(c.polls, Outcome::stop));
        // With one poll, the status after it is already the failure text, so the waiting text is
        // only checked when there were several polls.
        if (c.polls > 1) EXPECT_EQ(statuses[0], expected[0]);
        EXPECT_TRUE(record().uiScrollProbeCompleted);
        EXPECT_TRUE(record().uiScrollProbeAIWaitTimedOut);
        EXPECT_EQ(scanner.status(), "UI scroll probe failed: Timed out waiting for AI: 3/10 processed.");
        EXPECT_EQ(record().uiScrollProbeAIWaitElapsedMilliseconds, static_cast<std::int64_t>(c.polls - 1) * 500);
    }
}

// ---------------------------------------------------------------- moments

TEST_F(UiProbeWaitsTest, ScoreToolsThatNeverComeOnEndTheRun) {
    auto c = configuration();
    c.waitForStacks = true;
    c.stackWaitTimeoutMilliseconds = 1000;
    prepare(c);
    finishScan(bursts({4, 6}));
    std::vector<std::string> statuses;
    const auto outcomes = poll([&] {
        const auto outcome = waits->waitForMoments(c);
        statuses.push_back(scanner.status());
        return outcome;
    });
    // Polls at 0, 200, ... 1000 ms: the last one times out.
    EXPECT_EQ(outcomes.size(), 6u);
    EXPECT_EQ(statuses.front(), "UI scroll probe waiting for score tools...");
    EXPECT_TRUE(record().uiScrollProbeStackWaitTimedOut);
    EXPECT_EQ(record().uiScrollProbeStackWaitElapsedMilliseconds, 1000);
    EXPECT_EQ(scanner.status(), "UI scroll probe failed: Timed out waiting for score tools.");
    // A wait that timed out leaves the open-to-stacks time unset.
    EXPECT_FALSE(record().uiScrollProbeOpenToStacksMilliseconds);
}

TEST_F(UiProbeWaitsTest, MomentsReadyOnceTheOpenedBurstsStacksAreCurrent) {
    auto c = configuration();
    c.waitForStacks = true;
    prepare(c);
    const auto items = bursts({6});
    finishScan(items);
    // On screen: the opened burst's moments are grouped.
    controller->appear();
    const auto burst = controller->model().burstSummaries().front();
    const auto openedAtNs = scheduler.clock().uptimeNanoseconds();
    // Sets the open start to now, so the open-to-stacks time is measured from here.
    driver().mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbeOpenStartedAt = driver().monitor().dateAt(openedAtNs);
    });
    controller->bursts().opening().openBurst(burst.id, false, false);
    time.advance(300ms);
    ASSERT_TRUE(controller->model().openedBurst());
    ASSERT_TRUE(controller->model().scoreTools().burstScoreToolsEnabled(*controller->model().openedBurst()));
    // Waiting while the grouping has not run; ready once its result is stored.
    EXPECT_EQ(waits->waitForMoments(c), Outcome::stop);
    EXPECT_EQ(scanner.status(), "UI scroll probe waiting for Moment stacks...");
    time.advance(200ms);
    // runAll runs the queued grouping work, so the next poll finds the stacks current and goes on.
    grouping.runAll();
    const auto outcomes = poll([&] { return waits->waitForMoments(c); });
    ASSERT_EQ(outcomes.back(), Outcome::goOn);
    EXPECT_FALSE(record().uiScrollProbeStackWaitTimedOut);
    EXPECT_EQ(scanner.status(), "UI scroll probe Moment stacks ready " +
                                    std::to_string(controller->model().openedBurstValues().openedBurstDisplayStacks().size()) +
                                    " groups.");
    ASSERT_TRUE(record().uiScrollProbeOpenToStacksMilliseconds);
    // The stored time is the whole milliseconds from the open start to the poll that found the
    // stacks ready.
    EXPECT_EQ(*record().uiScrollProbeOpenToStacksMilliseconds, sinceFirstPollMs(openedAtNs));
}

// ---------------------------------------------------------------- grid thumbnails

TEST_F(UiProbeWaitsTest, ThumbnailsWaitShowsItsFractionAndTimesOut) {
    auto c = configuration();
    c.waitForThumbnails = true;
    // Polls run 60 ms apart, so a 240 ms time-out polls five times. Only 10 of the 24 previews are
    // cached, so readiness never comes.
    c.thumbnailWaitTimeoutMilliseconds = 240;
    prepare(c);
    const auto items = withPreviews(bursts({24}));
    finishScan(items);
    controller->bursts().opening().openBurst(controller->model().burstSummaries().front().id, false, false);
    time.advance(300ms);
    auto& geometry = controller->bursts().railWarmup().geometry();
    const auto warm = geometry.photoPreviewWarmupItems(geometry.photoThumbnailPreheatLimit());
    ASSERT_EQ(warm.size(), 24u);
    // Only the first 10 warm-up previews go into the cache, which gives the 10/24 in the status.
    for (std::size_t i = 0; i < 10; ++i) cached.insert(*warm[i].previewURL);

    std::vector<std::string> statuses;
    const auto outcomes = poll([&] {
        const auto outcome = waits->waitForThumbnails(c);
        statuses.push_back(scanner.status());
        return outcome;
    });
    EXPECT_EQ(statuses.front(), "UI scroll probe waiting for thumbnails 10/24...");
    EXPECT_EQ(outcomes.size(), 5u) << "polls at 0, 60, 120, 180 and 240 ms";
    EXPECT_TRUE(record().uiScrollProbeThumbnailWaitTimedOut);
    EXPECT_EQ(scanner.status(), "UI scroll probe failed: Timed out waiting for thumbnails: 10/24 ready.");
    // This records 24, the length of the warm-up list, not the 10 that are cached.
    EXPECT_EQ(record().uiScrollProbeLastThumbnailReadyURLCount, 24);

    // All cached: ready on the next run's first poll, the open-to time set once.
    prepare(c);
    finishScan(items);
    controller->bursts().opening().openBurst(controller->model().burstSummaries().front().id, false, false);
    time.advance(300ms);
    // With all 24 cached, the first poll goes on. No open start was set in this run, so the
    // open-to-thumbnails time stays empty.
    for (const auto& item : warm) cached.insert(*item.previewURL);
    EXPECT_EQ(waits->waitForThumbnails(c), Outcome::goOn);
    EXPECT_EQ(scanner.status(), "UI scroll probe thumbnails ready 24/24.");
    EXPECT_FALSE(record().uiScrollProbeOpenToThumbnailsMilliseconds) << "no open start";
}

TEST_F(UiProbeWaitsTest, AnEmptyGridRunsIntoTheTimeOut) {
    for (const std::int64_t timeout : {0, 120}) {
        auto c = configuration();
        c.waitForThumbnails = true;
        c.thumbnailWaitTimeoutMilliseconds = timeout;
        prepare(c);
        finishScan({});
        const auto outcomes = poll([&] { return waits->waitForThumbnails(c); });
        // 0/0 never counts as ready. A time-out of 0 decides on the first poll; 120 ms polls at 0,
        // 60 and 120 ms.
        EXPECT_EQ(outcomes.size(), timeout == 0 ? 1u : 3u);
        EXPECT_EQ(scanner.status(), "UI scroll probe failed: Timed out waiting for thumbnails: 0/0 ready.");
    }
}

// While no new preview file appears and decodes are in flight the poll
// only nudges the RAW previews; otherwise it warms the grid up again.
TEST_F(UiProbeWaitsTest, ThumbnailPollWarmsUpOnlyWhenSomethingChanged) {
    auto c = configuration();
    c.waitForThumbnails = true;
    prepare(c);
    const auto items = withPreviews(bursts({8}));
    finishScan(items);
    controller->bursts().opening().openBurst(controller->model().burstSummaries().front().id, false, false);
    time.advance(300ms);
    int warmups = 0;
    // Every warm-up writes a line starting "thumbnail_warmup" to the diagnostics sink, so this
    // counts warm-ups.
    Perf::setSink([&](std::string_view line) { warmups += line.starts_with("thumbnail_warmup") ? 1 : 0; });
    inFlight = 3;
    EXPECT_EQ(waits->waitForThumbnails(c), Outcome::stop);
    EXPECT_EQ(warmups, 1) << "the first poll warms up";
    EXPECT_EQ(record().uiScrollProbeLastThumbnailReadyURLCount, 8);
    EXPECT_EQ(waits->waitForThumbnails(c), Outcome::stop);
    EXPECT_EQ(warmups, 1) << "nothing new, decodes in flight";
    inFlight = 0;
    EXPECT_EQ(waits->waitForThumbnails(c), Outcome::stop);
    EXPECT_EQ(warmups, 2) << "no decode in flight";
    // The sink captures the local warmups by reference, so it is cleared before the test returns.
    Perf::setSink({});
}

// ---------------------------------------------------------------- overview covers

TEST_F(UiProbeWaitsTest, OverviewCoversThatNeverLoadLetTheWorkflowStart) {
    auto c = configuration();
    c.waitForThumbnails = true;
    c.thumbnailWaitTimeoutMilliseconds = 120;
    prepare(c);
    finishScan(withPreviews(bursts({3, 4, 5})));
    std::vector<std::string> statuses;
    // Three bursts with preview files and nothing cached. At a 120 ms time-out the third poll, at
    // 120 ms, times out but goes on instead of ending the run.
    const auto outcomes = poll([&] {
        const auto outcome = waits->waitForOverviewThumbnails(c);
        statuses.push_back(scanner.status());
        return outcome;
    });
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::stop, Outcome::stop, Outcome::goOn}));
    EXPECT_EQ(statuses.front(), "UI scroll probe waiting for overview thumbnails 0/3...");
    EXPECT_EQ(scanner.status(), "UI scroll probe overview thumbnails timed out 0/3.");
    EXPECT_TRUE(record().uiScrollProbeOverviewThumbnailWaitTimedOut);
    EXPECT_TRUE(record().uiScrollProbeDidFinishOverviewThumbnailWait);
    EXPECT_FALSE(record().uiScrollProbeCompleted);
    // The covers with preview files were preheated at the cover size, in burst order.
    ASSERT_FALSE(preheats.empty());
    EXPECT_EQ(preheats.front().size(), 3u);
    // Every one of the 3 covers has a preview file, so all 3 are preheated at 520.
    EXPECT_EQ(preheatSize, 520);

    // Covers in the cache: ready at once.
    prepare(c);
    finishScan(withPreviews(bursts({3, 4, 5})));
    // Caches exactly the covers the readiness lists, up to the cover limit, so the first poll
    // finds them all.
    for (const auto& cover : driver().readiness().overviewBurstCoverItems(UiProbeWaits::overviewCoverLimit))
        cached.insert(*cover.previewURL);
    EXPECT_EQ(waits->waitForOverviewThumbnails(c), Outcome::goOn);
    EXPECT_EQ(scanner.status(), "UI scroll probe overview thumbnails ready 3/3.");
    EXPECT_FALSE(record().uiScrollProbeOverviewThumbnailWaitTimedOut);
}

}  // namespace
}  // namespace ui_probe_waits_test
}  // namespace kelvora
