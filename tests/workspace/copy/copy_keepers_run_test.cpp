// Copy Keepers from the window: real copies into a temporary folder from a
// fake scanner's list, through the controller. The gate, the blocker, the
// outcome states, cancel, failures, the editor hand-off, the channel's
// order, destruction mid-copy, and the destination's reveal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "workspace/copy/copy_keepers_run.h"
#include "workspace/copy/copy_keepers_texts.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/recording_folder_access.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/sessions/source_controls.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace copy_keepers_run_test {
namespace {

namespace fs = std::filesystem;
using F = WorkspaceField;
using namespace std::chrono_literals;
using kelvora::test::analysesFor;
using kelvora::test::utc;

// Each test builds a card of real NEF files in a temporary folder, a controller over the fake
// scanner, and copy options whose editor search, spawn, executors and earlier-marks gate are all
// in-test fakes. Work posted to the main queue or the manual pool runs only when a test drains it,
// usually through `runUntil`.
class CopyKeepersRunTest : public WorkspaceFixture {
protected:
    // `count` photos on a card, an hour apart (one group each); the first
    // `keepers` are picked.
    void makeCard(int count, int keepers) {
        fs::create_directories(source);
        fs::create_directories(destination.parent_path());
        std::vector<ImportMediaItem> items;
        for (int i = 0; i < count; ++i) {
            const fs::path file = source / ("DSC_" + std::to_string(1000 + i) + ".NEF");
            // Sizes and contents differ per file: file 2 holds 4098 bytes of 'c'.
            std::ofstream(file, std::ios::binary) << std::string(4096 + i, static_cast<char>('a' + i % 26));
            ImportMediaItem item = test::photo("x", utc(2026, 3, 10, 0) .addingSeconds(3600.0 * i));
            // Id and url are the real path, so the copy reads the temporary file itself.
            item.id = file;
            item.url = file;
            item.cacheRevisionKey = "key-" + std::to_string(i);
            item.isPicked = i < keepers;
            items.push_back(item);
        }
        modelVersion = test::kModelVersion;
        scanner.setItems(items);
        scanner.setAIAnalyses(analysesFor(items));
        store.update([&](SelvaneSettings& s) {
            s.rootPath = source.string();
            s.importDestinationPath = destination.string();
            // With this flag on, a successful copy hands the destination to the editor, as the
            // editor-flag test shows.
            s.importIntoLightroom = true;
        });
        controller = makeController();
        // No folder counts as a removable volume, here in the model and in the copy options set
        // below.
        controller->screens().reviewExport().model().setRemovableVolumeRoots(std::vector<fs::path>{});
        // The tests change `chosen` after this call and expect `chooseDestination` to see the new
        // value.
        controller->sessions().setFolderAccess(std::make_unique<RecordingFolderAccess>(folderCalls, noSource, chosen));
        controller->appear();
        // Installs the default fakes before any test starts a copy.
        setOptions({});
        drainMainQueue();
    }
    void setOptions(std::function<void(CopyKeepersRun::Options&)> adjust) {
        CopyKeepersRun::Options o;
        o.copy.removableVolumeRoots = std::vector<fs::path>{};
        // The search path has one folder and only darktable in it is executable, so the hand-off
        // finds exactly that editor.
        o.handOff.pathVariable = [] { return std::optional<std::string>("/opt/raw/bin"); };
        o.handOff.isExecutableFile = [](const std::string& path) { return path == "/opt/raw/bin/darktable"; };
        // Records the editor's argv with the folder appended and reports success, giving entries
        // such as {"/opt/raw/bin/darktable", destination}.
        o.handOff.spawn = [this](const fs::path& folder, const std::vector<std::string>& argv) {
            auto line = argv;
            line.push_back(folder.string());
            spawned.push_back(line);
            return true;
        };
        // Hand-off and reveal both run on the manual pool, so neither happens until `pool.runAll`.
        o.handOff.executor = &pool;
        o.revealExecutor = &pool;
        // The earlier-marks match: over at once unless `holdMatch`.
        o.earlierMarksGate = [this](std::function<void(CopyKeepersRun::Items)> start, std::function<void()> dropped) {
            // Returning true after calling `start` means no wait; when held, both callbacks are
            // kept and false tells the run to wait for `finishMatch` or `dropMatch`.
            if (!holdMatch) {
                start(scanner.list().shared());
                return true;
            }
            heldStart = std::move(start);
            heldDropped = std::move(dropped);
            return false;
        };
        // Applied after the defaults, so a test overrides only the fields it names.
        if (adjust) adjust(o);
        controller->screens().reviewExport().copyKeepers().setOptions(std::move(o));
    }
    // Reads that take a while, so a test can act mid-copy.
    void slowReads() {
        setOptions([this](CopyKeepersRun::Options& o) {
            // Each read is counted and delayed 15 ms but still returns real data, so a copy of
            // several files lasts long enough to cancel or destroy it midway.
            o.copy.readForTesting = [this](int fd, void* buffer, std::size_t count, off_t offset) {
                ++reads;
                std::this_thread::sleep_for(15ms);
                return ::pread(fd, buffer, count, offset);
            };
        });
    }
    void TearDown() override {
        // The controller goes first so any copy thread has stopped before leftover main-queue work
        // runs.
        controller.reset();
        drainMainQueue();
    }
    // The match ends: the held start runs with the list then.
    void finishMatch() {
        // Clearing `holdMatch` lets later starts pass the gate at once; exchanging `heldStart` out
        // means a second call starts nothing.
        holdMatch = false;
        heldDropped = nullptr;
        // The list is read now, so picks made during the wait are included.
        if (auto start = std::exchange(heldStart, nullptr)) start(scanner.list().shared());
    }
    // A new scan ends the wait.
    void dropMatch() {
        // The start is dropped first, so a later `finishMatch` cannot begin a copy.
        heldStart = nullptr;
        if (auto dropped = std::exchange(heldDropped, nullptr)) dropped();
    }
    // Each round drains the main queue, runs pool tasks, then drains again so results they posted
    // are applied before `done` is checked. Returns false after 30 s so an ASSERT fails instead of
    // hanging.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            drainMainQueue();
            pool.runAll();
            drainMainQueue();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    const WorkspaceState& state() const { return controller->state(); }
    CopyKeepersRun& run() { return controller->screens().reviewExport().copyKeepers(); }
    std::set<std::string> copiedNames() const {
        std::set<std::string> names;
        if (!fs::exists(destination)) return names;
        for (const auto& e : fs::directory_iterator(destination))
            if (e.path().extension() == ".NEF") names.insert(e.path().filename().string());
        return names;
    }

    fs::path source = temp.path() / "card";
    // `makeCard` creates only the parent, leaving this folder to the copy or the reveal.
    fs::path destination = temp.path() / "backup" / "keepers";
    ManualExecutor pool;
    std::vector<std::vector<std::string>> spawned;
    // The folder chooser's and the file manager's calls.
    std::vector<std::string> folderCalls;
    const std::optional<std::string> noSource;
    std::optional<std::string> chosen;
    // The paths handed to the file manager.
    std::vector<std::string> revealed() const {
        std::vector<std::string> paths;
        for (const auto& call : folderCalls)
            if (call.starts_with("reveal ")) paths.push_back(call.substr(7));
        return paths;
    }
    // Atomic because the copy thread increments it while the test thread reads it.
    std::atomic<int> reads{0};
    bool holdMatch = false;
    std::function<void(CopyKeepersRun::Items)> heldStart;
    std::function<void()> heldDropped;
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(CopyKeepersRunTest, ABlockerOnlySetsTheStatusAndASecondStartDoesNothing) {
    makeCard(3, 1);
    ImportCopySummary earlier;
    earlier.verifiedOriginals = 4;
    // An earlier summary is planted so the test can see that a blocked start leaves it untouched.
    WorkspaceStateTestAccess::set<F::importSummary>(controller->legacy(), earlier);
    // The empty destination is the blocker; the drain lets the controller see the change.
    store.update([](SelvaneSettings& s) { s.importDestinationPath = ""; });
    drainMainQueue();
    run().importKeepers();
    EXPECT_EQ(state().importStatus, "Choose an export destination.");
    EXPECT_FALSE(state().isImporting);
    EXPECT_EQ(state().importSummary, earlier) << "the start stopped before resetting anything";

    // The gate waits; a second start changes nothing; marks made meanwhile are copied.
    store.update([&](SelvaneSettings& s) { s.importDestinationPath = destination.string(); });
    // Holding the gate keeps the run waiting with the import already marked as started.
    holdMatch = true;
    run().importKeepers();
    EXPECT_TRUE(state().isImporting);
    EXPECT_TRUE(run().isWaitingForEarlierMarks());
    EXPECT_EQ(state().importStatus, copyKeepersWaitingText);
    EXPECT_FALSE(state().importSummary);
    EXPECT_TRUE(state().importTask);
    run().importKeepers();
    EXPECT_EQ(state().importStatus, copyKeepersWaitingText);
    // Item 0 was picked by `makeCard(3, 1)`; picking item 2 during the wait makes two keepers, so
    // 2 originals and 2 sidecars are copied.
    scanner.pick(scanner.items()[2].id);
    finishMatch();
    ASSERT_TRUE(runUntil([&] { return !state().isImporting; }));
    EXPECT_EQ(copiedNames(), (std::set<std::string>{"DSC_1000.NEF", "DSC_1002.NEF"}));
    EXPECT_EQ(state().importStatus, "Copy verified: 2 originals, 2 sidecars.");
}

TEST_F(CopyKeepersRunTest, ANewScanOrCancelEndsTheWaitWithoutACopy) {
    makeCard(2, 1);
    struct Case {
        const char* what;
        std::function<void()> end;
        std::string_view status;
    };
    const std::vector<Case> cases{
        {"a new scan", [&] { dropMatch(); }, copyKeepersNewScanText},
        {"cancel", [&] { run().cancelImport(); }, copyKeepersCancelledText},
    };
    // Both endings must clear the importing flag and the task and leave their own status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        holdMatch = true;
        run().importKeepers();
        ASSERT_TRUE(run().isWaitingForEarlierMarks());
        c.end();
        EXPECT_FALSE(state().isImporting);
        EXPECT_FALSE(state().importTask);
        EXPECT_EQ(state().importStatus, c.status);
        // For the cancel case a held start is still kept, and running it must not copy anything.
        finishMatch();  // a late match starts nothing
        // A predicate that is already true runs exactly one round of queue and pool work.
        runUntil([] { return true; });
        EXPECT_FALSE(state().isImporting);
        EXPECT_TRUE(copiedNames().empty());
    }
}

TEST_F(CopyKeepersRunTest, SuccessShowsTheVerifiedSummaryAndHandsOffOnce) {
    makeCard(3, 2);
    run().importKeepers();
    // The status is set at once, and the editor is not spawned until pool work runs.
    EXPECT_EQ(state().importStatus, copyKeepersPreparingText);
    EXPECT_TRUE(spawned.empty());
    ASSERT_TRUE(runUntil([&] { return !state().isImporting; }));
    EXPECT_FALSE(state().importProgress) << "the bar goes away";
    ASSERT_TRUE(state().importSummary);
    EXPECT_TRUE(state().importSummary->failures.empty());
    EXPECT_EQ(importCopySummarySymbol(*state().importSummary), "checkmark.circle.fill");
    EXPECT_TRUE(state().showImportCopyDetails);
    EXPECT_EQ(state().importStatus, "Copy verified: 2 originals, 2 sidecars.");
    EXPECT_FALSE(state().importTask);
    EXPECT_EQ(spawned, (std::vector<std::vector<std::string>>{{"/opt/raw/bin/darktable", destination.string()}}));
    EXPECT_TRUE(revealed().empty());
    // The source was only read.
    EXPECT_EQ(std::distance(fs::directory_iterator(source), fs::directory_iterator()), 3);
}

TEST_F(CopyKeepersRunTest, CancelKeepsTheLastReportAndOpensNoEditor) {
    makeCard(6, 6);
    slowReads();
    run().importKeepers();
    // Cancelling only once progress exists makes sure the copy thread is mid-copy.
    ASSERT_TRUE(runUntil([&] { return state().importProgress.has_value(); }));
    run().cancelImport();
    EXPECT_EQ(state().importStatus, copyKeepersCancellingText) << "at once, before the checkpoint";
    ASSERT_TRUE(runUntil([&] { return !state().isImporting; }));
    EXPECT_EQ(state().importStatus, copyKeepersCancelledText);
    ASSERT_TRUE(state().importSummary);
    EXPECT_TRUE(state().importSummary->wasCancelled);
    EXPECT_TRUE(state().importProgress) << "the last report stays";
    EXPECT_TRUE(spawned.empty());
    EXPECT_TRUE(revealed().empty());
}

// With files 1 to 5 failing, only DSC_1000 verifies, giving "1 verified, 5 failures".
TEST_F(CopyKeepersRunTest, FiveFailedReadsNeedAttention) {
    makeCard(6, 6);
    std::set<ino_t> failing;
    // Inodes are collected because the read hook gets only a descriptor, so it matches the open
    // file by `fstat` instead of by path.
    for (int i = 1; i <= 5; ++i) {
        struct stat st {};
        ::stat((source / ("DSC_" + std::to_string(1000 + i) + ".NEF")).c_str(), &st);
        failing.insert(st.st_ino);
    }
    setOptions([&](CopyKeepersRun::Options& o) {
        o.copy.readForTesting = [failing](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
            struct stat st {};
            ::fstat(fd, &st);
            if (failing.contains(st.st_ino)) {
                errno = EIO;
                return -1;
            }
            return ::pread(fd, buffer, count, offset);
        };
    });
    run().importKeepers();
    ASSERT_TRUE(runUntil([&] { return !state().isImporting; }));
    EXPECT_EQ(state().importStatus, "Copy verification failed for 5 files.");
    ASSERT_TRUE(state().importSummary);
    EXPECT_EQ(importCopySummaryTitle(*state().importSummary), "Copy needs attention: 1 verified, 5 failures.");
    const auto details = importCopySummaryDetails(*state().importSummary);
    // Of the six detail lines, the third holds the failure count.
    ASSERT_EQ(details.size(), 6u);
    EXPECT_EQ(details[2].text, "Failures: 5");
    EXPECT_TRUE(state().importProgress);
    EXPECT_TRUE(spawned.empty());
}

// The refusal is synchronous: no importing flag, no summary, and no folder created inside the
// card.
TEST_F(CopyKeepersRunTest, ADestinationInsideTheSourceGivesItsSentenceAndNoSummary) {
    makeCard(2, 1);
    const fs::path inside = source / "keepers";
    store.update([&](SelvaneSettings& s) { s.importDestinationPath = inside.string(); });
    drainMainQueue();
    run().importKeepers();
    // The audit refuses it before the copy would.
    EXPECT_EQ(state().importStatus, "Choose a destination outside the source/card.");
    EXPECT_FALSE(state().isImporting);
    EXPECT_FALSE(state().importSummary);
    EXPECT_FALSE(fs::exists(inside));
}

TEST_F(CopyKeepersRunTest, TheEditorFlagInEffectAtTheStartDecides) {
    makeCard(4, 4);
    slowReads();
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart);
        spawned.clear();
        // Each round starts with no destination folder.
        fs::remove_all(destination);
        store.update([&](SelvaneSettings& s) { s.importIntoLightroom = atStart; });
        run().importKeepers();
        ASSERT_TRUE(runUntil([&] { return state().importProgress.has_value(); }));
        // The flag is flipped while the copy is running; the spawn count must still follow its
        // value at the start.
        store.update([&](SelvaneSettings& s) { s.importIntoLightroom = !atStart; });
        ASSERT_TRUE(runUntil([&] { return !state().isImporting; }));
        ASSERT_TRUE(state().importSummary);
        EXPECT_EQ(spawned.size(), atStart ? 1u : 0u);
    }
}

// Reports pile up while the main thread is busy: one hand-over applies the
// latest of them and then the outcome; nothing applies after it.
TEST_F(CopyKeepersRunTest, QueuedReportsEndInTheOutcome) {
    // The copy thread runs to its end with no main-queue drain, so at least 500 reports pile up
    // unapplied. One drain then applies a single report, the latest, followed by the outcome that
    // clears progress; a second drain applies nothing more.
    makeCard(120, 120);
    run().importKeepers();
    run().joinCopyThreadForTesting();
    EXPECT_GE(run().reportsReceived(), 500u);
    EXPECT_TRUE(state().isImporting);
    drainMainQueue();
    EXPECT_EQ(run().reportsApplied(), 1u);
    EXPECT_FALSE(state().isImporting);
    EXPECT_FALSE(state().importProgress);
    EXPECT_EQ(state().importStatus, "Copy verified: 120 originals, 120 sidecars.");
    drainMainQueue();
    EXPECT_EQ(run().reportsApplied(), 1u);
    EXPECT_FALSE(state().importProgress);
}

TEST_F(CopyKeepersRunTest, DestroyingTheControllerMidCopyJoins) {
    makeCard(8, 8);
    slowReads();
    run().importKeepers();
    // Destroying waits until the copy thread has made at least one read.
    ASSERT_TRUE(runUntil([&] { return reads.load() > 0; }));
    const auto started = std::chrono::steady_clock::now();
    controller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "stops at its next checkpoint";
    // A read count that stays the same 60 ms later shows the thread has been joined.
    const int readsAtEnd = reads.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(reads.load(), readsAtEnd) << "the copy's thread is gone";
    drainMainQueue();  // hand-overs of the gone run do nothing
    EXPECT_TRUE(spawned.empty());
}

TEST_F(CopyKeepersRunTest, ChooseDestinationWritesTheSettingsOnlyWhenChosen) {
    makeCard(1, 1);
    // Cancelling the chooser leaves the destination written in `makeCard`.
    chosen = std::nullopt;
    run().chooseDestination();
    EXPECT_EQ(store.settings().importDestinationPath, destination.string());
    chosen = "/srv/photos/keepers";
    run().chooseDestination();
    EXPECT_EQ(store.settings().importDestinationPath, "/srv/photos/keepers");
}

TEST(RevealDestination, OnlyAnAbsoluteFolderOutsideTheSource) {
    test::ScopedTempDir temp;
    const fs::path source = temp.path() / "card";
    fs::create_directories(source);
    fs::create_directories(temp.path() / "existing");
    std::ofstream(temp.path() / "file.txt") << "x";
    struct Case {
        const char* what;
        std::string destination;
        bool revealed;
        bool createdAfter;
    };
    // Only an absolute path to an existing folder, or to a missing folder whose parent exists,
    // outside the source, is revealable; a missing folder is created. Blank, relative,
    // leading-space and "~" paths, files, missing parents and paths inside the source are refused.
    // The source itself is refused but still exists, hence `createdAfter`.
    const std::vector<Case> cases{
        {"blank", "   ", false, false},
        {"relative", "keepers", false, false},
        {"leading blank", " " + (temp.path() / "existing").string(), false, false},
        {"home shorthand", "~/keepers", false, false},
        {"a file", (temp.path() / "file.txt").string(), false, false},
        {"an existing folder", (temp.path() / "existing").string(), true, true},
        {"a missing folder with an existing parent", (temp.path() / "new").string(), true, true},
        {"a missing parent", (temp.path() / "missing" / "new").string(), false, false},
        {"inside the source", (source / "keepers").string(), false, false},
        {"the source itself", source.string(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = CopyKeepersRun::revealableDestination(c.destination, source.string(), {}, true);
        EXPECT_EQ(folder.has_value(), c.revealed);
        // Existence is checked only for absolute paths, since relative ones would resolve against
        // the working directory.
        if (c.destination.starts_with('/')) EXPECT_EQ(fs::is_directory(c.destination), c.createdAfter);
    }
}

TEST_F(CopyKeepersRunTest, RevealGoesToTheFileManagerOrSaysWhy) {
    makeCard(1, 1);
    run().openDestinationInFileManager();
    // Nothing is revealed until pool work runs, and the missing destination folder is created
    // before the reveal.
    EXPECT_TRUE(revealed().empty()) << "checked off the main thread";
    ASSERT_TRUE(runUntil([&] { return !revealed().empty(); }));
    EXPECT_EQ(revealed(), std::vector<std::string>{destination.string()});
    EXPECT_TRUE(fs::is_directory(destination));

    // A relative destination is refused with a status and no second call to the file manager.
    store.update([](SelvaneSettings& s) { s.importDestinationPath = "keepers"; });
    run().openDestinationInFileManager();
    ASSERT_TRUE(runUntil([&] { return state().importStatus == copyKeepersRevealRefusedText; }));
    EXPECT_EQ(revealed().size(), 1u);
}

}  // namespace
}  // namespace copy_keepers_run_test
}  // namespace kelvora::testing
