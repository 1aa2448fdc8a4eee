// The workspace's analysis scheduling and last-position restore over a real
// scanner: its analysis runs with a gated analyser pause for navigation and
// resume over the photos still unanalysed, a pick made meanwhile reaches
// "culling-state.json", and a photo selected in one session is selected
// again after the next launch rescans the folder of generated JPEGs.
#include <fmt/format.h>
#include <future>
#include <utility>
#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/runs/analysis_run_test_support.h"
#include "scanner/scanner_analysis_runs.h"
#include "scanner/scanner_test_support.h"
#include "support/exif_fixtures.h"
#include "support/imaging_fixtures.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/bursts/scan_burst_grouping.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"

namespace kelvora::testing {
namespace burst_seam_test {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
namespace fs = std::filesystem;

class RealScannerBursts : public test::ScannerFixture {
protected:
    ManualScheduler defaultsScheduler;
    ManualExecutor defaultsWrites;
    fs::path defaultsFile = root.path() / "Preferences" / "defaults.json";
    ManualScheduler timers;
    ManualClock clock;

    WorkspaceController::Options options(std::string modelVersion) {
        WorkspaceController::Options o;
        o.clock = &clock;
        o.scheduler = &timers;
        o.currentModelVersion = [modelVersion] { return modelVersion; };
        return o;
    }
    // Runs what the event loop holds (posted flushes, scanner hops).
    static void turn() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    void writeDefaults() {
        defaultsScheduler.advance(10s);
        defaultsWrites.runAll();
    }
};

TEST_F(RealScannerBursts, NavigationPausesALargeRunWhichResumesOverTheRestAndKeepsAPick) {
    ManualScheduler feedbackScheduler;
    ImportAIFeedbackWriteCoordinator::Options co;
    co.scheduler = &feedbackScheduler;
    co.log = [](std::string) {};
    ImportAIFeedbackWriteCoordinator coordinator(co);
    UserDefaults defaults{defaultsFile, UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore settings{defaults};

    registry->answer = ImportPhotoIdentityStatus::unknown;
    auto scanner = makeScanner();
    auto installedRuns = ScannerAnalysisRuns::install(*scanner, {}, &coordinator);
    const auto pack = test::testPack();
    scanner->activeModelPackProvider = [pack] { return std::optional(pack); };
    scanner->aiModelPreloader = [](std::span<const std::optional<fs::path>>) {};
    test::GatedAnalyzer analyzer;
    const auto version = ImportAIAnalyzer::currentModelVersion(&pack);
    analyzer.modelVersion = version;
    scanner->aiAnalyzer = analyzer.function();
    // 50 photos, 9 of them already analysed: 41 pending.
    scanner->setItems(syntheticItems(50));
    {
        auto analyses = scanner->aiAnalyses();
        for (int i = 0; i < 9; ++i) {
            auto analysis = ImportAIAnalysis::processing(scanner->items()[i]);
            analysis.status = ImportAIAnalysisStatus::complete;
            analysis.modelVersion = version;
            analyses[scanner->items()[i].id] = std::make_shared<const ImportAIAnalysis>(analysis);
        }
        scanner->setAIAnalyses(analyses);
    }
    ImportScannerView view(*scanner);
    WorkspaceController controller(settings, view, nullptr, std::nullopt, options(version));
    controller.appear();
    turn();
    ASSERT_TRUE(controller.position().state().openedBurstID);
    ASSERT_TRUE(scanner->aiProgress().isActive);
    ASSERT_EQ(scanner->aiProgress().total, 41);

    // Some photos finish; then the photographer steps to the next photo.
    // (A run of 41 commits its results in batches: five finished photos
    // show as five more started ones, the workers holding the next four.)
    ASSERT_TRUE(analyzer.waitStarted(4));
    analyzer.release(5);
    ASSERT_TRUE(analyzer.waitStarted(9));
    const auto position = *view.index(view.selectedID());
    view.setSelectedID(scanner->items()[position + 1].id);
    controller.analysis().orchestrator().notePhotoReviewInteractionForAI();
    ASSERT_TRUE(waitUntil([&] { return !scanner->aiProgress().isActive; }));
    turn();
    EXPECT_EQ(scanner->status(), AnalysisOrchestrator::pauseStatus);

    // A pick during the pause.
    scanner->pick(scanner->items()[30].id);
    analyzer.open();
    const auto analysedBefore = scanner->aiAnalyses().size();
    std::size_t stillPending = 0;
    for (const auto& item : scanner->items()) {
        const auto found = scanner->aiAnalyses().find(item.id);
        if (found == scanner->aiAnalyses().end() || found->second->status != ImportAIAnalysisStatus::complete)
            ++stillPending;
    }
    ASSERT_GT(stillPending, 0u);
    ASSERT_LE(stillPending, 41u);
    const auto startedBefore = analyzer.startedCount();

    // 2.5 s after the last navigation a new run covers only what is left.
    timers.advance(2499ms);
    turn();
    EXPECT_FALSE(scanner->aiProgress().isActive);
    timers.advance(1ms);
    turn();
    ASSERT_TRUE(waitUntil([&] { return scanner->aiProgress().total > 0 && !scanner->aiProgress().isActive &&
                                       analyzer.startedCount() > startedBefore; }));
    EXPECT_EQ(scanner->aiProgress().total, static_cast<std::int64_t>(stillPending)) << "not the 50 photos";
    EXPECT_EQ(analyzer.startedCount() - startedBefore, stillPending);
    EXPECT_GE(scanner->aiAnalyses().size(), analysedBefore);
    EXPECT_TRUE(scanner->items()[30].isPicked);

    const auto file = storedFile();
    ASSERT_TRUE(file.contains("key-30"));
    EXPECT_EQ(file["key-30"]["isPicked"], true);
    controller.disappear();
}

TEST_F(RealScannerBursts, TheSeventhPhotoIsSelectedAgainAfterTheNextLaunchRescans) {
    const fs::path folder = root.path() / "card";
    fs::create_directories(folder);
    for (int i = 0; i < 10; ++i) {
        // One burst: frames 0.2 s apart.
        const int centis = i * 20;
        test::writeBytes(folder / fmt::format("DSC_{:04}.JPG", i + 1),
                         test::jpegWithExif(test::exifTiff(
                             {fmt::format("2026:05:01 07:10:{:02}", centis / 100), fmt::format("{:02}", centis % 100), ""})));
    }
    std::string seventhKey;
    {
        UserDefaults defaults{defaultsFile, UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
        SelvaneSettingsStore settings{defaults};
        settings.update([&](SelvaneSettings& s) { s.rootPath = folder.string(); });
        auto scanner = makeScanner();
        ImportScannerView view(*scanner);
        WorkspaceController controller(settings, view, nullptr, std::nullopt, options("model-1"));
        controller.appear();
        ASSERT_TRUE(waitUntil([&] { return !scanner->isScanning() && scanner->items().size() == 10; }));
        turn();
        ASSERT_TRUE(controller.position().state().openedBurstID);
        const auto seventh = scanner->items()[6];
        seventhKey = seventh.cacheRevisionKey;
        view.setSelectedID(seventh.id);
        turn();
        controller.disappear();
        EXPECT_EQ(settings.settings().importLastSelectedSourceCacheKey, seventhKey);
        writeDefaults();
    }
    {
        UserDefaults defaults{defaultsFile, UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
        SelvaneSettingsStore settings{defaults};
        ASSERT_EQ(settings.settings().importLastSelectedSourceCacheKey, seventhKey);
        auto scanner = makeScanner();
        ImportScannerView view(*scanner);
        WorkspaceController controller(settings, view, nullptr, std::nullopt, options("model-1"));
        controller.appear();
        ASSERT_TRUE(scanner->isScanning()) << "the remembered folder is rescanned";
        ASSERT_TRUE(waitUntil([&] { return !scanner->isScanning() && scanner->items().size() == 10; }));
        turn();
        ASSERT_TRUE(view.selectedID());
        EXPECT_EQ(scanner->items()[*view.index(view.selectedID())].cacheRevisionKey, seventhKey);
        EXPECT_EQ(*view.selectedID(), folder / "DSC_0007.JPG");
        controller.disappear();
    }
}


// A real scan into a workspace with a grouping worker: the final list,
// published while the scanner prepares its summaries, is signed on the
// worker with its capture days, and the scan's end takes both (no row is
// signed on the main thread); the signatures, the days, the bursts and the
// normalised state equal those of a workspace that works them out itself.
TEST_F(RealScannerBursts, TheScanEndTakesTheFinalListSignedOnTheWorker) {
    const fs::path folder = root.path() / "card";
    fs::create_directories(folder);
    for (int i = 0; i < 12; ++i) {
        // Two days, one burst on each.
        const int centis = (i % 6) * 20;
        test::writeBytes(folder / fmt::format("DSC_{:04}.JPG", i + 1),
                         test::jpegWithExif(test::exifTiff({fmt::format("2026:05:0{} 07:10:{:02}", i < 6 ? 1 : 2, centis / 100),
                                                            fmt::format("{:02}", centis % 100), ""})));
    }
    UserDefaults defaults{defaultsFile, UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore settings{defaults};
    settings.update([&](SelvaneSettings& s) { s.rootPath = folder.string(); });
    auto scanner = makeScanner();
    // The scanner's summaries wait for the gate: the final list stays published, the scan unfinished.
    std::promise<void> gate;
    struct Opener {
        std::promise<void>& gate;
        bool opened = false;
        void open() {
            if (!std::exchange(opened, true)) gate.set_value();
        }
        ~Opener() { open(); }
    } opener{gate};
    scanner->preparedSummaries = [prepare = scanner->preparedSummaries, wait = gate.get_future().share()](
                                     const ImportItemList& items, const ImportAIAnalysesByID& analyses) {
        wait.wait();
        return prepare(items, analyses);
    };
    ImportScannerView view(*scanner);
    ManualExecutor worker;
    auto o = options("model-1");
    o.scanGroupingExecutor = &worker;
    WorkspaceController controller(settings, view, nullptr, std::nullopt, o);
    controller.appear();
    ASSERT_TRUE(waitUntil([&] { return scanner->preparesFinalListSummaries(); }));
    turn();
    ASSERT_EQ(scanner->items().size(), 12U);
    worker.runAll();
    turn();
    auto* grouping = controller.bursts().scanGrouping();
    ASSERT_NE(grouping, nullptr);
    EXPECT_EQ(grouping->finalListsSigned(), 1U);

    const auto& model = controller.model();
    const auto hashedBefore = model.sourceSignatureTracker().rowsHashed();
    const auto takenBefore = model.sourceSignatureTracker().signedListsTaken();
    opener.open();
    ASSERT_TRUE(waitUntil([&] { return !scanner->isScanning(); }));
    turn();
    worker.runAll();
    turn();
    EXPECT_EQ(model.sourceSignatureTracker().signedListsTaken(), takenBefore + 1);
    // Only a row written after the final list was published (the selected
    // photo's record) is signed on the main thread.
    EXPECT_LE(model.sourceSignatureTracker().rowsHashed() - hashedBefore, 1U);

    FakeScannerView same;
    same.setItems(scanner->items());
    same.setAIAnalyses(scanner->aiAnalyses());
    WorkspaceController fresh(settings, same, nullptr, std::nullopt, options("model-1"));
    fresh.model().setMemoizationEnabled(false);
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(scanner->items(), scanner->aiAnalyses()));
    const auto& days = model.dateOptions();
    ASSERT_EQ(days.size(), 2U);
    EXPECT_EQ(days, fresh.model().dateOptions());
    EXPECT_EQ(model.burstSummaries(), fresh.model().burstSummaries());
    EXPECT_EQ(controller.bursts().state().selectedDateKey, days.front().key);
    EXPECT_EQ(controller.bursts().state().rangeStart, days.back().date);
    EXPECT_EQ(controller.bursts().state().rangeEnd, days.front().date);
    ASSERT_TRUE(controller.position().state().openedBurstID);
    EXPECT_EQ(*controller.position().state().openedBurstID, model.burstSummaries().front().id);
    controller.disappear();
}

}  // namespace
}  // namespace burst_seam_test
}  // namespace kelvora::testing
