// The probe's driver offscreen, over the fake scanner with manual time: the
// target burst and the sweep of scroll targets, whole runs from the start
// to one report and the quit, the scroll steps a stand-in list serves, the
// time-out of a request nobody serves, the forced analysis, the idle wait
// before a workflow, the Best Shots path, and the finish's figures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QListView>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "engine/runtime/user_defaults.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/kit/probe_scroll_list.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_report_codec.h"
#include "uiprobe/ui_scroll_probe.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace ui_probe_driver_test {
namespace {

using namespace std::chrono_literals;
using Scope = ImportUIScrollProbeScope;
namespace Perf = ImportPerformanceDiagnostics;

// A list of photo ids standing in for the window's real lists.
class StandInList final : public QListView, public ProbeScrollList {
public:
    // The view takes the object name of the list it stands in for. It shows rows_, which this
    // object owns.
    StandInList(const char* name, QWidget* parent) : QListView(parent) {
        setObjectName(QString::fromLatin1(name));
        setModel(&rows_);
    }
    // Any existing rows are cleared first, so each call replaces the list. An empty vector leaves
    // no rows, and the tests use that to stop a list serving requests.
    void setPhotos(const std::vector<ImportMediaItem>& items) {
        rows_.clear();
        for (const auto& item : items) rows_.appendRow(new QStandardItem(QString::fromStdString(item.id.string())));
    }
    // The id is matched against the row text exactly. If it is absent the method returns false
    // without scrolling. Otherwise the first match is centred and counted.
    bool scrollPhotoToCenter(const std::filesystem::path& id) override {
        const auto found = rows_.findItems(QString::fromStdString(id.string()));
        if (found.isEmpty()) return false;
        scrollTo(found.front()->index(), PositionAtCenter);
        ++scrolls;
        return true;
    }
    // The tests read this count to tell which list served a scroll request.
    int scrolls = 0;

private:
    QStandardItemModel rows_;
};

// Waits and workflows that note when the workflows start and end the run
// at once (the workflows' own steps are tested with them).
struct RecordingWorkflows final : UiProbeWorkflows {
    // The clock is held by reference, so it must outlive this object. In the fixture it is the
    // scheduler's clock.
    explicit RecordingWorkflows(const Clock& clock) : clock(clock) {}
    // The start time is recorded and the run is finished at once with no error. A run that reaches
    // the review workflow therefore completes there.
    void runReviewWorkflow(UiProbeDriver& driver) override {
        reviewStartedNs = clock.uptimeNanoseconds();
        driver.finish(std::nullopt);
    }
    // The candidate count is kept so a test can check that a non-empty list reached the workflow.
    void runBestShotsWorkflow(UiProbeDriver& driver, const std::vector<ImportBestShotCandidate>& c) override {
        bestShotsStartedNs = clock.uptimeNanoseconds();
        bestShotsCandidates = c.size();
        driver.finish(std::nullopt);
    }
    const Clock& clock;
    // An unset value means that workflow never started.
    std::optional<std::uint64_t> reviewStartedNs;
    std::optional<std::uint64_t> bestShotsStartedNs;
    std::size_t bestShotsCandidates = 0;
};

class UiProbeDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each diagnostics line is stored with the manual clock's uptime at arrival. lines and
        // lineTimes stay index-aligned, and lastLineTime relies on that.
        Perf::setSink([this](std::string_view line) {
            lines.emplace_back(line);
            lineTimes.push_back(scheduler.clock().uptimeNanoseconds());
        });
    }
    // The sink captures this. Clearing it stops later lines from reaching a destroyed fixture.
    void TearDown() override { Perf::setSink({}); }

    ImportUIScrollProbeConfiguration configuration() {
        ImportUIScrollProbeConfiguration c;
        c.sourceURL = dir.path() / "card";
        // The report goes two folders deep under folders that do not exist yet. The no-output test
        // checks that "reports" is never created.
        c.outputURL = dir.path() / "reports" / "new" / "run.json";
        c.quitOnCompletion = true;
        c.scrollSteps = 8;
        return c;
    }
    // A probe over the workspace, shown; the rail and the grid stand in for the real lists.
    InAppUIScrollProbe& start(ImportUIScrollProbeConfiguration c) {
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        options.clock = &scheduler.clock();
        options.currentModelVersion = [] { return std::string(test::kModelVersion); };
        // c is moved into the controller. Tests later reach the configuration through
        // controller->probe().configuration().
        controller = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::move(c), options);
        content.resize(400, 300);
        content.show();
        // The probe gets the content widget as its window. A quit only bumps the counter, so tests
        // can check when the quit happens and how many times.
        made = std::make_unique<InAppUIScrollProbe>(
            *controller, scheduler, [this] { return &content; }, [this] { ++quits; });
        auto workflows = std::make_unique<RecordingWorkflows>(scheduler.clock());
        recording = workflows.get();
        // The recording workflows are installed before appear() starts the run, so every workflow
        // call lands here.
        made->driver().setWorkflows(std::move(workflows));
        runStartNs = scheduler.clock().uptimeNanoseconds();
        controller->appear();
        // A zero advance runs the work that appear() posted. The scan request is therefore already
        // visible when start returns.
        time.advance(0ms);
        return *made;
    }
    // The scan ends with `items` (and their analyses).
    void finishScan(const std::vector<ImportMediaItem>& items) {
        // Items and analyses are set before scanning turns off. The zero advance then lets the
        // probe react before this returns, so tests can check completion right away.
        scanner.setItems(items);
        scanner.setAIAnalyses(test::analysesFor(items));
        scanner.setIsScanning(false);
        time.advance(0ms);
    }
    const ImportUIScrollProbeState& record() const { return controller->probe().state().uiScrollProbe; }
    ImportUIScrollProbeSummary report() const {
        // This dereferences outputURL, so it only suits runs that write a report. If decoding
        // fails the test is flagged and an empty summary is returned.
        std::ifstream in(*controller->probe().configuration()->outputURL);
        std::stringstream text;
        text << in.rdbuf();
        auto decoded = decodeUIScrollProbeReport(text.str());
        EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
        return decoded.value_or(ImportUIScrollProbeSummary{});
    }
    // Runs until the run completes or `limit` passes; the time it took.
    std::chrono::milliseconds runUntilComplete(std::chrono::milliseconds limit = 60s) {
        const auto from = scheduler.clock().uptimeNanoseconds();
        // The limit is converted to nanoseconds to compare with uptime: 60 s is 60'000'000'000 ns.
        // Time moves in 10 ms steps, so the end can overshoot by up to one step.
        while (!record().uiScrollProbeCompleted &&
               scheduler.clock().uptimeNanoseconds() - from < static_cast<std::uint64_t>(limit.count()) * 1'000'000)
            time.advance(10ms);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(scheduler.clock().uptimeNanoseconds() - from));
    }
    std::vector<std::string> linesStarting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }
    static std::vector<ImportMediaItem> bursts(std::initializer_list<int> sizes) {
        std::vector<ImportMediaItem> items;
        int number = 0;
        for (const int size : sizes) {
            // Burst n gets ids starting "b<n>" and a start time n×10 minutes after 12:00. For
            // example, {3, 30} makes three b0 photos and thirty b1 photos.
            const auto burst = test::photos("b" + std::to_string(number), size,
                                            test::utc(2026, 3, 10, 12, 10 * number), 0.5);
            items.insert(items.end(), burst.begin(), burst.end());
            ++number;
        }
        return items;
    }

    // Members are built in declaration order and destroyed in reverse. The temp dir and
    // environment outlive the store and scanner, and the controller and probe are destroyed before
    // the objects they use.
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    UserDefaults defaults{dir / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    testing::FakeScannerView scanner;
    ManualScheduler scheduler;
    UiTimeDriver time{scheduler};
    QWidget content;
    QVBoxLayout* layout = new QVBoxLayout(&content);
    // rail and grid take content as parent, so they are deleted with it.
    StandInList* rail = new StandInList("dovi.import.primary-photo-rail", &content);
    StandInList* grid = new StandInList("dovi.import.best-shots", &content);
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<InAppUIScrollProbe> made;
    RecordingWorkflows* recording = nullptr;
    int quits = 0;
    std::uint64_t runStartNs = 0;
    std::vector<std::string> lines;
    std::vector<std::uint64_t> lineTimes;
    // The uptime of the last line starting with `prefix`.
    std::uint64_t lastLineTime(std::string_view prefix) const {
        // This returns 0 when no line matches.
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].starts_with(prefix)) at = lineTimes[i];
        return at;
    }
    // Moves time on in small steps until `done` holds (at most `limit`).
    template <class Done> bool advanceUntil(Done done, std::chrono::milliseconds limit = 5s) {
        // Time moves 1 ms at a time, so a condition is seen within a millisecond of becoming true.
        // The return value reports whether it ever held.
        for (auto passed = 0ms; !done() && passed < limit; passed += 1ms) time.advance(1ms);
        return done();
    }
};

// ---------------------------------------------------------------- pure parts

TEST(UiProbeTargets, TargetBurstChoice) {
    // Burst i gets id "burst-i", index i, and size photos, all at one time.
    const auto make = [](std::initializer_list<int> sizes) {
        std::vector<ImportBurstSummary> list;
        std::int64_t index = 0;
        for (const int size : sizes) {
            ImportBurstSummary burst;
            burst.id = "burst-" + std::to_string(index);
            burst.index = index++;
            burst.items = test::photos(burst.id, size, test::utc(2026, 3, 10), 0.5);
            list.push_back(std::move(burst));
        }
        return list;
    };
    struct Case {
        std::vector<ImportBurstSummary> bursts;
        std::optional<std::int64_t> burstIndex;
        std::optional<std::int64_t> chosen;
    };
    const Case cases[] = {
        {make({5, 9, 9}), std::nullopt, 1},  // the largest; a tie goes to the lower index
        {make({1, 1, 1}), std::nullopt, 0},  // only single photos: the first
        {make({1, 4, 1}), 3, 2},             // asked by number, even a single photo
        {make({5, 9}), 3, std::nullopt},     // beyond the last
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bursts.size());
        const auto chosen = uiProbeTargetBurst(c.bursts, c.burstIndex);
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
        if (chosen) EXPECT_EQ(chosen->index, *c.chosen);
    }
}

// For 30 items, 8 steps and 12 per step, the sweep goes forward 0, 12, 24, is clamped to the last
// index 29, and turns back by 12 to 17 and 5. It is clamped again at 0 and then moves forward to
// 12. No items or no steps give no positions.
TEST(UiProbeTargets, SweepForwardsAndBackTouchingBothEnds) {
    struct Case {
        std::int64_t count, steps, stepItems;
        std::vector<std::int64_t> positions;
    };
    const Case cases[] = {
        {30, 8, 12, {0, 12, 24, 29, 17, 5, 0, 12}},
        {5, 4, 12, {0, 4, 0, 4}},
        {1, 3, 12, {0, 0, 0}},
        {0, 3, 12, {}},
        {30, 0, 12, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(uiProbeTargetPositions(c.count, c.steps, c.stepItems), c.positions);
    }

    // A photo only in the left-out list is scrolled there while that list is shown.
    const auto items = test::photos("p", 3, test::utc(2026, 3, 10), 0.5);
    const std::set<std::filesystem::path> leftOnly{items[2].id};
    const auto shown = uiProbeScrollTargets(items, leftOnly, true, 3, 1);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (ImportUIScrollProbeScrollRequest{0, items[0].id, 0, Scope::mainGrid}));
    EXPECT_EQ(shown[2], (ImportUIScrollProbeScrollRequest{2, items[2].id, 2, Scope::leftOut}));
    EXPECT_EQ(uiProbeScrollTargets(items, leftOnly, false, 3, 1)[2].scope, Scope::mainGrid);
}

// ---------------------------------------------------------------- whole runs

TEST_F(UiProbeDriverTest, EmptySourceEndsInOneReportAndQuitsAfterIt) {
    start(configuration());
    // Starting the run asks the scanner for exactly one scan, of the source folder.
    ASSERT_EQ(scanner.scanRequests, std::vector<std::string>{(dir.path() / "card").string()});
    EXPECT_EQ(scanner.status(), "UI scroll probe preparing card...");
    // An empty scan ends the run at once with an error. The report still carries burst defaults
    // and the default action list.
    finishScan({});

    ASSERT_TRUE(record().uiScrollProbeCompleted);
    const auto r = report();
    EXPECT_EQ(r.error, "No supported photos were scanned.");
    EXPECT_EQ(r.burstIndex, 0);
    EXPECT_EQ(r.burstTitle, "Unknown burst");
    EXPECT_EQ(r.workflowActions, ImportUIScrollProbeConfiguration::defaultWorkflowActions());
    EXPECT_EQ(scanner.status(), "UI scroll probe failed: No supported photos were scanned.");
    ASSERT_EQ(linesStarting("ui_scroll_probe_finished").size(), 1u);
    EXPECT_EQ(linesStarting("ui_scroll_probe_finished")[0],
              "ui_scroll_probe_finished completed=0 duration_avg_ms=0 duration_max_ms=0 lag_avg_ms=0 lag_max_ms=0 "
              "slow_steps=0 error=\"No supported photos were scanned.\"");

    // The quit comes 0.4 s after the report, once.
    time.advance(399ms);
    EXPECT_EQ(quits, 0);
    time.advance(1ms);
    EXPECT_EQ(quits, 1);

    // A second finish changes nothing.
    std::filesystem::remove(*controller->probe().configuration()->outputURL);
    made->driver().finish("again");
    time.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(*controller->probe().configuration()->outputURL));
    EXPECT_EQ(linesStarting("ui_scroll_probe_finished").size(), 1u);
    EXPECT_EQ(quits, 1);
}

// Covers that never load: their wait times out, the overview workflow
// starts anyway and its steps reach the report; the run then opens the
// target burst and ends in the grid's thumbnail wait (no preview files).
TEST_F(UiProbeDriverTest, OverviewWorkflowRunsAfterTheCoversWaitAndTheRunGoesOn) {
    auto c = configuration();
    // The cover wait times out after 120 ms. The overview steps must still run, and the run then
    // reaches the opened burst.
    c.exerciseOverviewWorkflow = true;
    // waitForThumbnails also applies to the grid, where no preview files exist, so the run ends
    // with that time-out error.
    c.waitForThumbnails = true;
    c.thumbnailWaitTimeoutMilliseconds = 120;
    start(c);
    finishScan(bursts({3, 30, 4}));
    runUntilComplete();

    ASSERT_TRUE(record().uiScrollProbeCompleted);
    EXPECT_TRUE(record().uiScrollProbeOverviewThumbnailWaitTimedOut);
    const auto r = report();
    std::vector<std::string> actions;
    for (const auto& step : r.overviewWorkflowSteps) actions.push_back(step.action);
    EXPECT_EQ(actions, (std::vector<std::string>{"select_target_burst", "select_next_burst", "select_previous_burst",
                                                 "select_target_burst_again", "select_visible_bursts",
                                                 "restore_target_burst_selection"}));
    ASSERT_FALSE(r.overviewWorkflowSteps.empty());
    EXPECT_EQ(r.overviewWorkflowSteps.back().burstTitle, "Burst 2");
    EXPECT_EQ(r.overviewWorkflowSteps.back().settleMilliseconds, 180);
    EXPECT_TRUE(record().uiScrollProbeDidOpenBurst);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with("Timed out waiting for thumbnails: 0/")) << *r.error;
}

TEST_F(UiProbeDriverTest, NoBurstsAndABurstBeyondTheLastEndTheRun) {
    auto c = configuration();
    // With only two bursts, index 9 finds no target burst.
    c.burstIndex = 9;
    start(c);
    finishScan(bursts({3, 2}));
    ASSERT_TRUE(record().uiScrollProbeCompleted);
    EXPECT_EQ(report().error, "Requested burst was not found.");
    EXPECT_FALSE(record().uiScrollProbeTargetBurst);
}

// The opened burst's photos are swept through the rail: every step is
// served, timed from the scroll and recorded once; the run then finishes
// without error and quits.
TEST_F(UiProbeDriverTest, OpenedBurstRunScrollsTheRailAndFinishes) {
    const auto items = bursts({3, 30});
    // The rail gets the photos before the run, so every target can be served.
    rail->setPhotos(items);
    start(configuration());
    finishScan(items);
    runUntilComplete();

    ASSERT_TRUE(record().uiScrollProbeCompleted);
    const auto r = report();
    EXPECT_EQ(r.error, std::nullopt);
    // The 30-photo burst is the larger one and becomes the target. Its positions match the 30-item
    // sweep above.
    EXPECT_EQ(r.burstIndex, 2);
    EXPECT_EQ(r.burstPhotoCount, 30);
    EXPECT_EQ(r.scrollStepsRequested, 8);
    ASSERT_EQ(r.steps.size(), 8u);
    std::vector<std::int64_t> positions;
    int leftOut = 0;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const auto& step = r.steps[i];
        positions.push_back(step.itemIndex);
        EXPECT_EQ(step.scope, record().uiScrollProbeTargets[i].scope) << "the rail serves both scopes";
        leftOut += step.scope == Scope::leftOut ? 1 : 0;
        // Each step lasts exactly the settle, 90 ms in this configuration. No extra time passes
        // between the scroll and the settle ending, so the lag is 0.
        EXPECT_EQ(step.durationMilliseconds, 90) << "the settle from the scroll's start, nothing more";
        EXPECT_EQ(step.lagMilliseconds, 0);
    }
    EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 12, 24, 29, 17, 5, 0, 12}));
    EXPECT_GT(leftOut, 0);
    EXPECT_LT(leftOut, 8);
    EXPECT_EQ(rail->scrolls, 8);
    EXPECT_TRUE(r.steps[1].filename.starts_with("b1-")) << r.steps[1].filename;
    ASSERT_EQ(r.workflowSteps.size(), 1u);
    EXPECT_EQ(r.workflowSteps[0].action, "open_burst_to_ready");
    EXPECT_EQ(scanner.status(), "UI scroll probe complete: max lag 0 ms, slow steps 0.");
    EXPECT_EQ(linesStarting("ui_scroll_probe_step").size(), 8u);
    ASSERT_EQ(linesStarting("ui_scroll_probe_started").size(), 1u);
    EXPECT_EQ(linesStarting("ui_scroll_probe_started")[0],
              "ui_scroll_probe_started burst_index=2 photos=30 visible=30 steps=8 show_all=false auto_analyze=true");
    time.advance(400ms);
    EXPECT_EQ(quits, 1);
}

// A request no shown list holds times out at max(settle + 2.5 s, 5 s) after its post.
TEST_F(UiProbeDriverTest, UnservedRequestTimesOut) {
    // A settle of 90 ms gives max(2590, 5000) = 5000 ms. A settle of 4000 ms gives 6500 ms. Each
    // pass writes its own report, and start builds a new controller.
    for (const std::int64_t settle : {90, 4000}) {
        SCOPED_TRACE(settle);
        auto c = configuration();
        c.settleMilliseconds = settle;
        c.outputURL = dir.path() / ("run-" + std::to_string(settle) + ".json");
        start(c);
        finishScan(bursts({4}));
        ASSERT_TRUE(advanceUntil([&] { return record().uiScrollProbePendingRequest.has_value(); }));
        // This gives the time-out of the first pending scroll request, measured from when it
        // appeared.
        const auto limit = std::chrono::milliseconds(std::max<std::int64_t>(settle + 2500, 5000));
        time.advance(limit - 1ms);
        EXPECT_FALSE(record().uiScrollProbeCompleted);
        time.advance(1ms);
        ASSERT_TRUE(record().uiScrollProbeCompleted);
        EXPECT_EQ(report().error, "Timed out waiting for scroll request 0 in " +
                                      std::string(toString(record().uiScrollProbeTargets[0].scope)) + ".");
        EXPECT_FALSE(record().uiScrollProbePendingRequest);
    }
}

TEST_F(UiProbeDriverTest, ForcedAnalysisWaitsForTheRunningOneAndIsAskedOnce) {
    auto c = configuration();
    c.forceAI = true;
    const auto items = bursts({6});
    rail->setPhotos(items);
    start(c);
    finishScan(items);
    // An analysis that starts as the burst opens (opening cancels the automatic one).
    ASSERT_TRUE(advanceUntil([&] { return record().uiScrollProbeDidOpenBurst; }));
    ImportAIProgress running;
    running.isActive = true;
    running.total = 6;
    scanner.setAIProgress(running);
    const auto forced = [&] {
        int n = 0;
        for (const auto& request : scanner.analyzeRequests) n += request.force ? 1 : 0;
        return n;
    };
    time.advance(3s);
    EXPECT_EQ(forced(), 0) << "waits while an analysis runs";
    // When the running analysis ends, exactly one forced request follows. A second end of a run
    // must not ask again.
    scanner.finishAIRun();
    time.advance(1s);
    EXPECT_EQ(forced(), 1);
    scanner.finishAIRun();
    runUntilComplete();
    EXPECT_EQ(forced(), 1);
    EXPECT_EQ(report().error, std::nullopt);
}

// An idle wait of N ms comes before the workflow; 0 means none.
TEST_F(UiProbeDriverTest, IdleWaitComesBeforeTheWorkflow) {
    std::vector<std::uint64_t> gaps;
    // For each idle value, the gap from the last step line to the review workflow start must equal
    // the idle time in nanoseconds.
    for (const std::int64_t idle : {0, 1000}) {
        auto c = configuration();
        c.exerciseWorkflow = true;
        c.preActionIdleMilliseconds = idle;
        c.outputURL = dir.path() / ("idle-" + std::to_string(idle) + ".json");
        const auto items = bursts({5});
        rail->setPhotos(items);
        start(c);
        finishScan(items);
        runUntilComplete();
        ASSERT_TRUE(recording->reviewStartedNs);
        gaps.push_back(*recording->reviewStartedNs - lastLineTime("ui_scroll_probe_step"));
        EXPECT_EQ(report().error, std::nullopt);
        // The scanner's items are emptied so the next pass starts without the previous pass's
        // photos.
        scanner.setItems({});
    }
    EXPECT_EQ(gaps, (std::vector<std::uint64_t>{0, 1'000'000'000})) << "one wait of 1 s before the workflow";
}

TEST_F(UiProbeDriverTest, BestShotsRunTakesOnlyTheBestShotsPath) {
    auto c = configuration();
    c.exerciseBestShotsWorkflow = true;
    c.exerciseWorkflow = true;
    const auto items = bursts({4, 5});
    start(c);
    // Only the grid gets the photos, after the scan. Every served step must therefore come from
    // it, and the rail stays at 0 scrolls.
    finishScan(items);
    grid->setPhotos(items);
    runUntilComplete();
    ASSERT_TRUE(record().uiScrollProbeCompleted);
    EXPECT_TRUE(controller->model().isBestShotsSurface());
    EXPECT_TRUE(recording->bestShotsStartedNs);
    EXPECT_GT(recording->bestShotsCandidates, 0u);
    EXPECT_FALSE(recording->reviewStartedNs) << "the review workflow never starts";
    EXPECT_FALSE(controller->model().openedBurst()) << "no burst is opened";
    const auto r = report();
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.scrollStepsCompleted, r.scrollStepsRequested);
    EXPECT_GT(r.scrollStepsCompleted, 0);
    EXPECT_GT(grid->scrolls, 0);
    EXPECT_EQ(rail->scrolls, 0);
}

// ---------------------------------------------------------------- steps

TEST_F(UiProbeDriverTest, StepsAreTimedFromTheScrollAndRecordedOnce) {
    auto& probe = start(configuration());
    finishScan(bursts({4}));
    auto& driver = probe.driver();
    const auto pend = [&](ImportUIScrollProbeScrollRequest request) {
        driver.mutateState([&](ImportUIScrollProbeState& s) { s.uiScrollProbePendingRequest = request; });
        return request;
    };
    const auto now = [&] { return scheduler.clock().uptimeNanoseconds(); };
    const auto last = [&] { return record().uiScrollProbeSteps.back(); };
    // Finishing stops the run from posting anything more. Resetting the completed flag then lets
    // the recorder accept hand-made requests.
    driver.finish(std::nullopt);  // the run itself posts nothing more
    // Steps after the finish are not recorded: test the recorder on a fresh run state.
    driver.mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeCompleted = false; });

    // Settle 90 with a main thread blocked for 300 ms: duration 390, lag 300.
    auto a = pend({0, "/src/a.jpg", 3, Scope::mainGrid});
    // The second report of the same request must not add a step.
    driver.scrollRequestShown(a, Scope::mainGrid, now());
    driver.scrollRequestShown(a, Scope::mainGrid, now());  // shown twice: one step
    // Clock times for this step: the settle timer becomes due at 90 ms, but the clock moves
    // another 300 ms before tasks run. That gives a duration of 390 ms from the scroll and a lag
    // of 390 − 90 = 300.
    scheduler.advance(90ms);                              // the settle's wait ends...
    scheduler.manualClock().advance(300ms);               // ...while the main thread is busy
    UiTimeDriver::drain();
    ASSERT_EQ(record().uiScrollProbeSteps.size(), 1u);
    EXPECT_EQ(last(), (ImportUIScrollProbeStepSummary{0, 3, "a.jpg", Scope::mainGrid, 390, 300}));
    EXPECT_FALSE(record().uiScrollProbePendingRequest);
    time.advance(1s);
    EXPECT_EQ(record().uiScrollProbeSteps.size(), 1u);

    // A request of another scope, or not the pending one, is not taken.
    auto b = pend({1, "/src/b.jpg", 4, Scope::leftOut});
    // This has the right request but the wrong scope.
    driver.scrollRequestShown(b, Scope::mainGrid, now());
    // This has the right scope, but index 9 is not the pending request.
    driver.scrollRequestShown({9, "/src/b.jpg", 4, Scope::leftOut}, Scope::leftOut, now());
    time.advance(1s);
    EXPECT_EQ(record().uiScrollProbeSteps.size(), 1u);
    // A negative duration counts as 0.
    driver.recordStep(b, -5'000'000, 90);
    EXPECT_EQ(last(), (ImportUIScrollProbeStepSummary{1, 4, "b.jpg", Scope::leftOut, 0, 0}));
}

// With no settle, the lag equals the whole duration. Here 7 ms pass between the given start and
// the report.
TEST_F(UiProbeDriverTest, SettleZeroMakesTheLagTheDuration) {
    auto c = configuration();
    c.settleMilliseconds = 0;
    auto& probe = start(c);
    finishScan(bursts({4}));
    auto& driver = probe.driver();
    driver.finish(std::nullopt);
    driver.mutateState([](ImportUIScrollProbeState& s) {
        s.uiScrollProbeCompleted = false;
        s.uiScrollProbePendingRequest = ImportUIScrollProbeScrollRequest{0, "/src/a.jpg", 0, Scope::mainGrid};
    });
    const auto started = scheduler.clock().uptimeNanoseconds();
    scheduler.manualClock().advance(7ms);
    driver.scrollRequestShown(*record().uiScrollProbePendingRequest, Scope::mainGrid, started);
    time.advance(0ms);
    ASSERT_EQ(record().uiScrollProbeSteps.size(), 1u);
    EXPECT_EQ(record().uiScrollProbeSteps[0].durationMilliseconds, 7);
    EXPECT_EQ(record().uiScrollProbeSteps[0].lagMilliseconds, 7);
}

// The rail serves both scopes; the Best Shots grid only the main grid's.
TEST_F(UiProbeDriverTest, ListsServeTheirScopesOnce) {
    auto& probe = start(configuration());
    const auto items = bursts({4});
    finishScan(items);
    probe.driver().finish(std::nullopt);
    auto& driver = probe.driver();
    driver.mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeCompleted = false; });
    grid->setPhotos(items);
    rail->setPhotos({});
    int shown = 0;
    auto& seams = controller->probe().seams();
    // The seam is replaced so each serve is only counted. The pending request is never cleared by
    // a recorded step, which is how the repeat serve() calls test once-only serving.
    seams.scrollRequestShown = [&](const ImportUIScrollProbeScrollRequest&, Scope, std::uint64_t) { ++shown; };

    driver.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbePendingRequest = ImportUIScrollProbeScrollRequest{0, items[1].id, 1, Scope::leftOut};
    });
    time.advance(0ms);
    // The grid holds the photo but serves only the main-grid scope, and the rail is empty.
    EXPECT_EQ(shown, 0) << "the grid does not serve the left-out list";
    rail->setPhotos(items);
    probe.listServing().serve();
    // Two serve() calls for one pending request must scroll and report it once.
    probe.listServing().serve();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(rail->scrolls, 1);

    driver.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbePendingRequest = ImportUIScrollProbeScrollRequest{1, items[2].id, 2, Scope::mainGrid};
    });
    time.advance(0ms);
    EXPECT_EQ(shown, 2) << "served after the flush, once";
    // With both lists hidden, a request they hold is served by neither.
    rail->hide();
    grid->hide();
    driver.mutateState([&](ImportUIScrollProbeState& s) {
        s.uiScrollProbePendingRequest = ImportUIScrollProbeScrollRequest{2, items[3].id, 3, Scope::mainGrid};
    });
    time.advance(0ms);
    EXPECT_EQ(shown, 2) << "a hidden list serves nothing";
}

// ---------------------------------------------------------------- finish

TEST_F(UiProbeDriverTest, FinishFiguresAndNoOutput) {
    auto c = configuration();
    c.outputURL.reset();
    c.quitOnCompletion = false;
    auto& probe = start(c);
    finishScan(bursts({4}));
    probe.driver().finish(std::nullopt);  // ends the run first
    probe.driver().mutateState([](ImportUIScrollProbeState& s) {
        s.uiScrollProbeCompleted = false;
        // Durations 190, 211 and 390 average to 791 / 3, truncated to 263. Lags 100, 121 and 300
        // average to 521 / 3, truncated to 173. Two of the three steps count as slow.
        s.uiScrollProbeSteps = {{0, 0, "a.jpg", Scope::mainGrid, 190, 100},
                                {1, 1, "b.jpg", Scope::mainGrid, 211, 121},
                                {2, 2, "c.jpg", Scope::leftOut, 390, 300}};
    });
    // Only the second finish's line should remain. The reset flag lets that finish run again, with
    // no output path and no quit.
    lines.clear();
    probe.driver().finish(std::nullopt);
    const auto r = probe.driver().assembleSummary(std::nullopt);
    EXPECT_EQ(r.slowStepCount, 2);
    EXPECT_EQ(r.maxLagMilliseconds, 300);
    EXPECT_EQ(r.averageLagMilliseconds, 173);
    EXPECT_EQ(r.averageDurationMilliseconds, 263);
    EXPECT_EQ(r.maxDurationMilliseconds, 390);
    EXPECT_EQ(scanner.status(), "UI scroll probe complete: max lag 300 ms, slow steps 2.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("slow_steps=2 error=none")) << lines[0];
    time.advance(2s);
    EXPECT_EQ(quits, 0) << "no quit unless asked";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "reports"));

    // No main-thread beat counted: an average gap of 0.
    probe.driver().mutateState([](ImportUIScrollProbeState& s) {
        // With no main-thread ticks counted, the average gap must come out as 0.
        s.uiScrollProbeMainThreadTickCount = 0;
        s.uiScrollProbeMainThreadGapTotalMilliseconds = 0;
    });
    EXPECT_EQ(probe.driver().assembleSummary(std::nullopt).mainThreadAverageGapMilliseconds, 0);
}

// A folder where the report should go: the status says so, the run still ends and quits.
TEST_F(UiProbeDriverTest, UnwritableOutputIsReportedAndTheRunStillQuits) {
    auto c = configuration();
    c.outputURL = dir.path() / "run.json";
    // The output path is a non-empty folder, so the report cannot be written there.
    std::filesystem::create_directories(*c.outputURL / "inside");
    start(c);
    finishScan({});
    ASSERT_TRUE(record().uiScrollProbeCompleted);
    // The status still shows the run's own error. The quit still comes 400 ms later, and the
    // folder is left as it was.
    EXPECT_EQ(scanner.status(), "UI scroll probe failed: No supported photos were scanned.");
    time.advance(400ms);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(std::filesystem::is_directory(*c.outputURL));
}

}  // namespace
}  // namespace ui_probe_driver_test
}  // namespace kelvora
