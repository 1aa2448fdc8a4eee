// Remembering the last position: debounced writes into the real settings
// store, the flush on disappear, and the one restore after a scan.
#include <gtest/gtest.h>

#include "workspace/sessions/session_persist.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace import_session_persist_test {
namespace {

using namespace std::chrono_literals;
using kelvora::test::photos;
using kelvora::test::utc;

// Each test gets a fresh controller and coordinator. The coordinator is wired to the controller's
// sessions and to the manual scheduler in timers. The restore callbacks record their calls as
// strings: openBurst("x", true, false) records "x+p", and analyse adds "+a".
class ImportSessionPersist : public WorkspaceFixture {
protected:
    void SetUp() override {
        controller = makeController();
        // Every settingsChanged emission counts as one write, which is what the tests assert on.
        QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [this] { ++saves; });
        persist = std::make_unique<ImportSessionPersistCoordinator>(
            controller->sessions(), timers,
            ImportSessionPersistCoordinator::RestoreActions{
                .openBurst = [this](const std::string& id, bool preserve,
                                    bool analyse) { opened.push_back(id + (preserve ? "+p" : "") + (analyse ? "+a" : "")); },
                .selectBurst = [this](const std::string& id) { selected.push_back(id); }});
    }
    // Three bursts of three photos, one day.
    void loadSource() {
        // Three bursts of three photos give 9 items: b0, b1 and b2 start at 15:00, 15:10 and 15:20
        // on the same day.
        std::vector<ImportMediaItem> items;
        for (int b = 0; b < 3; ++b) {
            auto part = photos("b" + std::to_string(b), 3, utc(2026, 3, 10, 15, 10 * b), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        scanner.setItems(items);
    }
    // Moves the persistence clock, then runs the hops to the main thread.
    void advance(std::chrono::nanoseconds d) {
        // Waits that end here only queue their work for the main thread, so the queue is drained
        // as well. A test that needs the hop still queued calls timers.advance alone.
        timers.advance(d);
        drainMainQueue();
    }
    void select(std::size_t position) { scanner.setSelectedID(scanner.items()[position].id); }
    // All three fields go in one update. saves is then reset so that this seeding write is not
    // counted.
    void remember(std::string key, std::string burst, std::string openedID) {
        store.update([&](SelvaneSettings& s) {
            s.importLastSelectedSourceCacheKey = std::move(key);
            s.importLastSelectedBurstID = std::move(burst);
            s.importLastOpenedBurstID = std::move(openedID);
        });
        saves = 0;
    }
    // at() throws if fewer than i + 1 bursts exist.
    const std::string& burstID(std::size_t i) { return controller->model().allBurstSummaries().at(i).id; }

    ManualScheduler timers;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<ImportSessionPersistCoordinator> persist;
    int saves = 0;
    std::vector<std::string> opened;
    std::vector<std::string> selected;
};

// Each reschedule restarts the 900 ms wait. After the fifth selection, 100 + 799 ms is still short
// of 900, and the extra 1 ms reaches it. Only item 4, the last one selected, is written.
TEST_F(ImportSessionPersist, DebounceWritesOnceAfterTheLastChangeAndTheShortDelayReplacesTheLong) {
    loadSource();
    for (std::size_t i = 0; i < 5; ++i) {
        select(i);
        persist->scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::selectionDelayNanoseconds);
        advance(100ms);
    }
    EXPECT_EQ(saves, 0);
    advance(799ms);
    EXPECT_EQ(saves, 0) << "still inside 900 ms of the last change";
    advance(1ms);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(store.settings().importLastSelectedSourceCacheKey, scanner.items()[4].cacheRevisionKey);
    EXPECT_FALSE(persist->hasPendingTask());

    // An 80 ms schedule replaces a pending 900 ms one; nothing writes at 900.
    select(6);
    // This 900 ms wait is replaced by the 80 ms schedule two lines below.
    persist->scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::selectionDelayNanoseconds);
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::string("burst-x"));
    persist->scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::openedBurstDelayNanoseconds);
    // The single write carries both the new photo key and "burst-x". The 2 s that follow show that
    // no 900 ms write remains, and no timers are left pending.
    advance(80ms);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(store.settings().importLastOpenedBurstID, "burst-x");
    advance(2s);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

// The 80 ms wait has ended and its hop is queued. Rescheduling before the queue drains must make
// that stale hop write nothing. Only the new 900 ms write lands, carrying item 2.
TEST_F(ImportSessionPersist, AWriteWhoseWaitEndedIsDroppedWhenReplacedBeforeItReachesTheMainThread) {
    loadSource();
    select(1);
    persist->scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::openedBurstDelayNanoseconds);
    timers.advance(80ms);  // the hop is queued, not yet run
    select(2);
    persist->scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::selectionDelayNanoseconds);
    drainMainQueue();
    EXPECT_EQ(saves, 0);
    advance(900ms);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(store.settings().importLastSelectedSourceCacheKey, scanner.items()[2].cacheRevisionKey);
}

// The cases run in order on the same store, so each starts from the previous case's result. The
// first finds equal values and writes nothing. The second clears the burst to "" but keeps the
// key. The third replaces the key with photo 3's key.
TEST_F(ImportSessionPersist, PersistComparesAndKeepsTheRememberedPhotoWithoutASelection) {
    loadSource();
    remember("remembered-key", "b-old", "");
    struct Case {
        const char* name;
        std::optional<std::size_t> selectedPosition;
        std::optional<std::string> selectedBurst;
        std::string wantKey;
        std::string wantBurst;
        int wantSaves;
    };
    const std::vector<Case> cases = {
        {"equal values write nothing", std::nullopt, std::string("b-old"), "remembered-key", "b-old", 0},
        {"no selection keeps the key, burst still updates", std::nullopt, std::nullopt, "remembered-key", "", 1},
        {"a selected photo replaces the key", 3, std::nullopt, "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saves = 0;
        // The coordinator's own writeCount must agree with the counted signals.
        const auto before = persist->writeCount();
        scanner.setSelectedID(c.selectedPosition ? std::optional(scanner.items()[*c.selectedPosition].id)
                                                 : std::nullopt);
        WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(controller->bursts(), c.selectedBurst);
        persist->flushImportSessionStatePersist();
        // When a photo is selected, the expected key is that photo's cacheRevisionKey and wantKey
        // is ignored.
        const auto wantKey = c.selectedPosition ? scanner.items()[*c.selectedPosition].cacheRevisionKey : c.wantKey;
        EXPECT_EQ(store.settings().importLastSelectedSourceCacheKey, wantKey);
        EXPECT_EQ(store.settings().importLastSelectedBurstID, c.wantBurst);
        EXPECT_EQ(saves, c.wantSaves);
        EXPECT_EQ(persist->writeCount() - before, static_cast<std::uint64_t>(c.wantSaves));
    }
}

// A flush writes at once and cancels the scheduled write, so advancing past 900 ms adds no second
// write.
TEST_F(ImportSessionPersist, FlushWritesAtOnceAndCancelsThePendingWrite) {
    loadSource();
    select(2);
    persist->scheduleImportSessionStatePersist(ImportSessionPersistCoordinator::selectionDelayNanoseconds);
    persist->flushImportSessionStatePersist();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(persist->hasPendingTask());
    advance(1s);
    EXPECT_EQ(saves, 1);
    // The record reaches the defaults file once its coalesced write runs.
    defaultsScheduler.advance(10s);
    defaultsWrites.runAll();
    UserDefaults reread{temp.path() / "Preferences" / "defaults.json"};
    SelvaneSettingsStore again{reread};
    EXPECT_EQ(again.settings().importLastSelectedSourceCacheKey, scanner.items()[2].cacheRevisionKey);
}

// Each case rebuilds the controller and coordinator, so didRestoreImportSession starts false.
// Photos have keys k0 through k8, except photos 4 and 5, which share "dup". In the remembered
// indexes, -1 stands for no burst and 9 for "burst-none", an id no burst has. Expected calls are
// written as "@index" plus any suffix.
TEST_F(ImportSessionPersist, RestoreTable) {
    struct Case {
        const char* name;
        bool bestShots;
        std::string key;            // "dup": the key shared by photos 4 and 5
        int rememberedOpened;       // burst index, -1 none, 9 unknown id
        int rememberedSelected;     // burst index, -1 none, 9 unknown id
        std::optional<std::size_t> wantPhoto;
        std::vector<std::string> wantOpened;
        std::vector<std::string> wantSelected;
    };
    const std::vector<Case> cases = {
        {"opened burst wins over selected", false, "k7", 1, 2, 7, {"@1+p"}, {}},
        {"unknown opened falls back to selected", false, "k7", 9, 2, 7, {}, {"@2"}},
        {"unknown ids and key restore nothing", false, "nope", 9, 9, std::nullopt, {}, {}},
        {"first of two equal keys", false, "dup", -1, -1, 4, {}, {}},
        {"best shots restores only the photo", true, "k7", 1, 2, 7, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller = makeController();
        persist = std::make_unique<ImportSessionPersistCoordinator>(
            controller->sessions(), timers,
            ImportSessionPersistCoordinator::RestoreActions{
                .openBurst = [this](const std::string& id, bool preserve,
                                    bool analyse) { opened.push_back(id + (preserve ? "+p" : "") + (analyse ? "+a" : "")); },
                .selectBurst = [this](const std::string& id) { selected.push_back(id); }});
        opened.clear();
        selected.clear();
        scanner.setSelectedID(std::nullopt);
        auto items = std::vector<ImportMediaItem>();
        for (int b = 0; b < 3; ++b) {
            auto part = photos("b" + std::to_string(b), 3, utc(2026, 3, 10, 15, 10 * b), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        for (std::size_t i = 0; i < items.size(); ++i) items[i].cacheRevisionKey = "k" + std::to_string(i);
        // The chained assignment gives photos 4 and 5 the same key, so the restore must pick the
        // first match, photo 4.
        items[4].cacheRevisionKey = items[5].cacheRevisionKey = "dup";
        scanner.setItems(items);
        if (c.bestShots) {
            WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::bursts);
            WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        }
        const auto id = [&](int i) { return i < 0 ? std::string() : i == 9 ? std::string("burst-none") : burstID(i); };
        remember(c.key, id(c.rememberedSelected), id(c.rememberedOpened));
        const auto expand = [&](std::vector<std::string> v) {
            // s[1] is read as a single digit burst index and the suffix is kept, so "@1+p" becomes
            // burstID(1) followed by "+p".
            for (auto& s : v) s = burstID(s[1] - '0') + s.substr(2);
            return v;
        };

        // A restore attempted during a scan must leave the flag false, so the same call is allowed
        // to succeed after the scan ends.
        scanner.setIsScanning(true);
        persist->restoreImportSessionIfAvailable();
        EXPECT_FALSE(controller->sessions().state().didRestoreImportSession) << "no restore while scanning";
        scanner.setIsScanning(false);
        persist->restoreImportSessionIfAvailable();
        EXPECT_TRUE(controller->sessions().state().didRestoreImportSession);
        EXPECT_EQ(opened, expand(c.wantOpened));
        EXPECT_EQ(selected, expand(c.wantSelected));
        // A restored photo also becomes the only selected photo and the selection anchor.
        if (c.wantPhoto) {
            EXPECT_EQ(scanner.selectedID(), std::optional(items[*c.wantPhoto].id));
            EXPECT_EQ(controller->position().state().selectedPhotoIDs, ImportPhotoIDSet{items[*c.wantPhoto].id});
            EXPECT_EQ(controller->position().state().photoSelectionAnchorID, std::optional(items[*c.wantPhoto].id));
        } else {
            EXPECT_EQ(scanner.selectedID(), std::nullopt);
            EXPECT_TRUE(controller->position().state().selectedPhotoIDs.empty());
        }
        // Only once until a new source resets the flag.
        opened.clear();
        selected.clear();
        // The flag is still set from the successful restore, so this call must make no open or
        // select calls.
        persist->restoreImportSessionIfAvailable();
        EXPECT_TRUE(opened.empty() && selected.empty());
    }
}

}  // namespace
}  // namespace import_session_persist_test
}  // namespace kelvora::testing
