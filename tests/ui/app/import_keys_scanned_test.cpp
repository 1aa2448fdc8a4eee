// The workspace's keys on a scanned folder: a real scanner with its stores
// and feedback recording, a window with the key monitor feeding the
// controller's key entry (a test host standing in for the workspace view),
// and key presses delivered through the window as the platform does.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/scheduler.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "engine/runtime/user_defaults.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"
#include "scanner/scanner_analysis_runs.h"
#include "support/fake_identity_registry.h"
#include "support/preview_cache_fixtures.h"
#include "support/temp_dir.h"
#include "ui/kit/key_event_monitor.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_keys_scanned_test {
namespace {

namespace fs = std::filesystem;

// Polls the predicate, pumping the Qt event loop between checks so queued callbacks from the
// scanner, stores and pools can run; gives up and returns false after 20 seconds, so a caller's
// ASSERT fails instead of hanging.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // WaitForMoreEvents blocks for up to 50 ms when nothing is queued, so the loop sleeps
        // instead of spinning, and the predicate is checked again after each pass.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The decisions of the feedback rows, in recording order.
std::vector<std::string> feedbackDecisions(const fs::path& database) {
    // Runs the sqlite3 command-line tool, which prints one payload JSON per line in event_sequence
    // order; if the tool cannot be started the list comes back empty, and the caller's comparison
    // reports that.
    const std::string command = "/usr/bin/sqlite3 '" + database.string() +
                                "' 'SELECT payload_json FROM feedback_events_v3 ORDER BY event_sequence'";
    std::vector<std::string> decisions;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return decisions;
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    std::istringstream lines(text);
    // Blank lines are skipped; any other line must parse as JSON with a string "decision", or
    // parse/at throws and the test errors out.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) decisions.push_back(nlohmann::json::parse(line).at("decision").get<std::string>());
    return decisions;
}

// Stands in for the workspace view: installs the window-local key monitor
// (ignoring text input) and hands each press to the controller.
class KeyHost final : public QWidget {
public:
    explicit KeyHost(WorkspaceController& controller) {
        auto* layout = new QVBoxLayout(this);
        surface = new QWidget(this);
        surface->setFocusPolicy(Qt::StrongFocus);
        lineEdit = new QLineEdit(this);
        layout->addWidget(surface);
        layout->addWidget(lineEdit);
        resize(320, 200);
        // Each press is turned into a DoviKey plus modifier flags and handed to the controller's
        // culling handler, and its bool result goes back to the monitor; the controller is
        // captured by reference, so the host must not outlive it.
        auto* monitor = new LocalKeyEventMonitor(this, true, true, [&controller](QKeyEvent& event) {
            return controller.culling().handleImportKey(doviKey(event), modifierFlags(event));
        });
        // The claim check asks the same culling table, without acting, whether it owns the key;
        // the test shows a claimed key (P) never fires the window action, while an unclaimed one
        // (H) does.
        monitor->setClaimsKey([&controller](QKeyEvent& event) {
            return controller.culling().claimsImportKey(doviKey(event), modifierFlags(event));
        });
        // A window action on a key the table claims never fires; one on a key it leaves does.
        auto* pickAction = new QAction(this);
        // P is claimed by the import table, so this action is expected never to fire.
        pickAction->setShortcut(QKeySequence(Qt::Key_P));
        QObject::connect(pickAction, &QAction::triggered, [this] { ++actionTriggers; });
        addAction(pickAction);
        auto* helpAction = new QAction(this);
        // H is left alone by the table, so this shortcut must fire once when H is pressed.
        helpAction->setShortcut(QKeySequence(Qt::Key_H));
        QObject::connect(helpAction, &QAction::triggered, [this] { ++actionTriggers; });
        addAction(helpAction);
    }
    // Shared by both actions: the test expects 0 after P and 1 after H.
    int actionTriggers = 0;
    QWidget* surface = nullptr;
    QLineEdit* lineEdit = nullptr;
};

// Each test gets its own temp root, with the runtime storage root pointed at it, plus a shoot
// folder of three JPEGs, a feedback database and a culling-state file under that root.
class ImportKeysScannedTest : public ::testing::Test {
protected:
    test::ScopedTempDir root;
    // Members are initialized in declaration order, so this and the paths below can read root's
    // path only because root is declared first.
    test::ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", root.path().string()};
    fs::path source = root.path() / "shoot";
    fs::path database = root.path() / "ai" / "import-ai.sqlite";
    fs::path cullingURL = root.path() / "culling" / "culling-state.json";
    ManualScheduler scheduler;
    // Built in the constructor on the manual scheduler; the tests later call flush() on it to make
    // the feedback rows durable before the database is read.
    std::unique_ptr<ImportAIFeedbackWriteCoordinator> coordinator;
    std::shared_ptr<test::FakeIdentityRegistry> registry = std::make_shared<test::FakeIdentityRegistry>();
    std::shared_ptr<ImportCullingStateStore> culling;
    std::shared_ptr<ImportAIAnalysisStore> analyses;

    ImportKeysScannedTest() {
        // The fake registry answers unknown, and the culling and analysis stores share that
        // answer.
        registry->answer = ImportPhotoIdentityStatus::unknown;
        ImportAIFeedbackWriteCoordinator::Options co;
        co.scheduler = &scheduler;
        co.log = [](std::string) {};
        coordinator = std::make_unique<ImportAIFeedbackWriteCoordinator>(co);
        culling = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
        ImportAIAnalysisStoreOptions o;
        o.runtimeEnvironment = ImportAIFeedbackEnvironment::test;
        o.log = [](std::string) {};
        // No feedback sources and the test environment; the feedback rows the tests query end up
        // in this database file.
        analyses = std::make_shared<ImportAIAnalysisStore>(database, std::vector<ImportAIFeedbackSource>{}, registry, o);
        std::filesystem::create_directories(source);
        // Three 64×48 JPEGs named IMG_0..IMG_2, each made with a different last argument (1, 2,
        // 3).
        for (int i = 0; i < 3; ++i)
            test::writeFile(source / ("IMG_" + std::to_string(i) + ".JPG"), test::makeJpeg(64, 48, static_cast<std::uint32_t>(i + 1)));
    }
    // Waits until both pools are idle before the members are destroyed, so queued work finishes
    // before the stores and the temp directory go away.
    ~ImportKeysScannedTest() override {
        utilityPool().waitIdle();
        backgroundPool().waitIdle();
    }

    // Flushes the scanner's culling store, expects success, waits for the callback, then parses
    // the culling-state file; the tests index the result by each item's cacheRevisionKey.
    nlohmann::json cullingStates(ImportScanner& scanner) {
        bool flushed = false;
        scanner.cullingStateStore()->flush([&](DecisionJournalResult result) {
            EXPECT_TRUE(result);
            flushed = true;
        });
        EXPECT_TRUE(waitUntil([&] { return flushed; }));
        return nlohmann::json::parse(test::readFile(cullingURL));
    }
};

// The scanned photos scored 95, 90, 85 by "model-a", a workspace over them
// and its first burst opened, with that burst's suggested keepers.
struct OpenedFirstBurst {
    // The model version matches the "model-a" written into the scores, so the controller counts
    // those analyses as current.
    static WorkspaceController::Options options(ManualScheduler& scheduler) {
        WorkspaceController::Options options;
        options.scheduler = &scheduler;
        options.currentModelVersion = [] { return std::string("model-a"); };
        return options;
    }
    // Gives items complete analyses in item order with technical scores falling by 5: first 95,
    // second 90, third 95−5−5 = 85; it returns the scanner so the view member can be built after
    // the scores are set.
    static ImportScanner& scored(ImportScanner& scanner) {
        ImportAIAnalysesByID scores;
        double score = 95;
        for (const auto& item : scanner.items()) {
            auto a = std::make_shared<ImportAIAnalysis>();
            a->status = ImportAIAnalysisStatus::complete;
            a->modelVersion = "model-a";
            a->scores.technicalScore = score;
            scores[item.id] = a;
            score -= 5;
        }
        scanner.setAIAnalyses(scores);
        return scanner;
    }

    // Initializers run in member declaration order (view, defaultsScheduler, defaults, store,
    // controller), so defaultsScheduler exists before defaults takes its address and store exists
    // before the controller.
    OpenedFirstBurst(ImportScanner& scanner, const fs::path& root, ManualScheduler& scheduler)
        : view(scored(scanner)),
          defaults(root / "Preferences" / "defaults.json", UserDefaults::Options{.scheduler = &defaultsScheduler}),
          store(defaults),
          controller(store, view, nullptr, std::nullopt, options(scheduler)) {
        const auto bursts = controller.model().allBurstSummaries();
        // With no bursts, nothing is opened and shortlist stays empty, which each test's
        // ASSERT_FALSE(shortlist.empty()) catches.
        if (bursts.empty()) return;
        // Opens the first burst by writing its ID and snapshot straight into the burst position
        // state, then reads that burst's suggested keepers from the model.
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller.bursts(), bursts[0].id);
        WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller.bursts(), bursts[0]);
        shortlist = controller.model().openedBurstValues().openedBurstShortlistItems();
    }

    ImportScannerView view;
    ManualScheduler defaultsScheduler;
    UserDefaults defaults;
    SelvaneSettingsStore store;
    WorkspaceController controller;
    std::vector<ImportMediaItem> shortlist;
};

TEST_F(ImportKeysScannedTest, DigitsPickAndZeroCullThroughTheScannerAndTextFieldsKeepTheirKeys) {
    ImportScanner scanner(registry, culling, analyses, {.thumbnailCacheURL = root.path() / "ImportPreviews"});
    // The installed runs object is held for the whole test so the feedback coordinator stays wired
    // to the scanner.
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    // No active model pack is offered, so only the scores set by the tests count as analyses.
    scanner.activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
    scanner.scan(source.string());
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    ASSERT_EQ(scanner.items().size(), 3u);
    const auto items = scanner.items();

    ImportScannerView view(scanner);
    ManualScheduler defaultsScheduler;
    UserDefaults defaults(root.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler});
    SelvaneSettingsStore store(defaults);
    WorkspaceController::Options options;
    options.scheduler = &scheduler;
    WorkspaceController controller(store, view, nullptr, std::nullopt, options);
    // Selection starts on the first photo, and the rating key acts on it.
    scanner.setSelectedID(items[0].id);

    KeyHost host(controller);
    host.show();
    host.activateWindow();
    // Key clicks go to the QWindow as the platform delivers them, so the window must be active
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    host.surface->setFocus();
    QWindow* window = host.windowHandle();

    // "3" rates the current photo and moves on.
    QTest::keyClick(window, Qt::Key_3);
    EXPECT_EQ(scanner.items()[0].rating, 3);
    EXPECT_EQ(scanner.selectedID(), items[1].id);
    // "p" keeps the next one (and moves on); "0" on it again clears it.
    QTest::keyClick(window, Qt::Key_P);
    EXPECT_TRUE(scanner.items()[1].isPicked);
    EXPECT_EQ(scanner.selectedID(), items[2].id);
    // P advanced to the third photo, so the second is selected again before 0 clears it.
    scanner.setSelectedID(items[1].id);
    QTest::keyClick(window, Qt::Key_0);
    EXPECT_FALSE(scanner.items()[1].isPicked);

    // P has been pressed by now, yet the window's P shortcut has not fired.
    EXPECT_EQ(host.actionTriggers, 0) << "the pick key stays the workspace's";
    QTest::keyClick(window, Qt::Key_H);
    EXPECT_EQ(host.actionTriggers, 1) << "keys the table leaves still reach the window's shortcuts";

    const auto states = cullingStates(scanner);
    EXPECT_EQ(states.at(items[0].cacheRevisionKey).at("rating"), 3);
    EXPECT_EQ(states.at(items[1].cacheRevisionKey).at("isPicked"), false);
    // An empty unsavedEventIDs list means every feedback event reached the database before it is
    // queried.
    EXPECT_TRUE(coordinator->flush().get().unsavedEventIDs.empty());
    // One row per action in order: the rating, the pick, then the clear from 0.
    EXPECT_EQ(feedbackDecisions(database), (std::vector<std::string>{"rated", "picked", "cleared"}));

    // Typing into a focused text field changes nothing in the workspace.
    host.lineEdit->setFocus();
    // With the line edit focused, "5" and "p" become its text and Right only moves its cursor;
    // nothing is rated, picked or moved.
    scanner.setSelectedID(items[2].id);
    QTest::keyClick(window, Qt::Key_5);
    QTest::keyClick(window, Qt::Key_P);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(host.lineEdit->text(), "5p");
    EXPECT_EQ(scanner.items()[2].rating, 0);
    EXPECT_FALSE(scanner.items()[2].isPicked);
    EXPECT_EQ(scanner.selectedID(), items[2].id);
}

// The payloads' decision origins, in recording order.
std::vector<std::string> feedbackOrigins(const fs::path& database) {
    const std::string command = "/usr/bin/sqlite3 '" + database.string() +
                                "' 'SELECT payload_json FROM feedback_events_v3 ORDER BY event_sequence'";
    std::vector<std::string> origins;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return origins;
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) origins.push_back(nlohmann::json::parse(line).value("decisionOrigin", std::string("none")));
    return origins;
}

TEST_F(ImportKeysScannedTest, StarKeepsTheOpenedBurstsSuggestedKeepersInOneJournalWrite) {
    ImportScanner scanner(registry, culling, analyses, {.thumbnailCacheURL = root.path() / "ImportPreviews"});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    scanner.activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
    scanner.scan(source.string());
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    ASSERT_EQ(scanner.items().size(), 3u);
    OpenedFirstBurst opened(scanner, root.path(), scheduler);
    WorkspaceController& controller = opened.controller;
    const auto& shortlist = opened.shortlist;
    ASSERT_FALSE(shortlist.empty());
    // Taken before the key so that exactly one extra group can be checked afterwards.
    const auto groupsBefore = scanner.cullingStateStore()->journalStatistics().groupsWritten;

    // Calls the culling handler directly rather than going through a window.
    EXPECT_TRUE(controller.culling().handleImportKey(DoviKey::character("*"), ModifierFlags{}));
    const auto states = cullingStates(scanner);
    for (const auto& item : shortlist) EXPECT_EQ(states.at(item.cacheRevisionKey).at("isPicked"), true);
    EXPECT_EQ(scanner.cullingStateStore()->journalStatistics().groupsWritten, groupsBefore + 1)
        << "one journal write for the whole burst";
    EXPECT_TRUE(coordinator->flush().get().unsavedEventIDs.empty());
    // Each suggested keeper yields one feedback row marked aiConfirmed.
    EXPECT_EQ(feedbackOrigins(database), std::vector<std::string>(shortlist.size(), "aiConfirmed"));
    // For example, two keepers give "Kept 2 suggested keepers." and one gives "Kept 1 suggested
    // keeper."
    EXPECT_EQ(scanner.status(),
              "Kept " + std::to_string(shortlist.size()) +
                  (shortlist.size() == 1 ? " suggested keeper." : " suggested keepers."));
}

// One Keep mark, then "*" on the opened burst: each action is one journal
// group, counted once the action's records are durable (so a group still
// being written for the first action is never counted for the second).
TEST_F(ImportKeysScannedTest, AKeepMarkAndAStarEachWriteOneJournalGroup) {
    ImportScanner scanner(registry, culling, analyses, {.thumbnailCacheURL = root.path() / "ImportPreviews"});
    auto runs = ScannerAnalysisRuns::install(scanner, {}, coordinator.get());
    scanner.activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
    scanner.scan(source.string());
    ASSERT_TRUE(waitUntil([&] { return !scanner.isScanning(); }));
    const auto items = scanner.items();
    ASSERT_EQ(items.size(), 3u);
    OpenedFirstBurst opened(scanner, root.path(), scheduler);
    WorkspaceController& controller = opened.controller;
    const auto& shortlist = opened.shortlist;
    ASSERT_FALSE(shortlist.empty());
    // The Keep mark goes to a photo "*" leaves alone, so both actions write.
    const auto outside = std::ranges::find_if(items, [&](const ImportMediaItem& item) {
        return std::ranges::none_of(shortlist, [&](const auto& listed) { return listed.id == item.id; });
    });
    ASSERT_NE(outside, items.end());
    scanner.setSelectedID(outside->id);
    // Whatever the scan wrote is durable first.
    bool settled = false;
    // The result is ignored; this only lets writes from the scan settle so they are not counted as
    // a key's group.
    scanner.cullingStateStore()->flush([&](DecisionJournalResult) { settled = true; });
    ASSERT_TRUE(waitUntil([&] { return settled; }));
    const auto groups = [&] { return scanner.cullingStateStore()->journalStatistics().groupsWritten; };

    const auto beforeKeep = groups();
    EXPECT_TRUE(controller.culling().handleImportKey(DoviKey::character("p"), ModifierFlags{}));
    // cullingStates flushes before the count is read, so the Keep group is already counted when
    // beforeStar is taken.
    auto states = cullingStates(scanner);
    EXPECT_EQ(states.at(outside->cacheRevisionKey).at("isPicked"), true);
    EXPECT_EQ(groups(), beforeKeep + 1) << "one journal group for one Keep mark";

    const auto beforeStar = groups();
    EXPECT_TRUE(controller.culling().handleImportKey(DoviKey::character("*"), ModifierFlags{}));
    states = cullingStates(scanner);
    for (const auto& item : shortlist) EXPECT_EQ(states.at(item.cacheRevisionKey).at("isPicked"), true);
    EXPECT_EQ(groups(), beforeStar + 1) << "one journal group for the burst's suggested keepers";
}

}  // namespace
}  // namespace import_keys_scanned_test
}  // namespace kelvora
