// The shoot-session flow with a gated discovery: outcomes of 0, 1 and several
// sessions, errors, superseded discoveries, the review of chosen sessions,
// thumbnails of the selection screen, and the duration texts.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace session_discovery_flow_test {
namespace {

using F = SessionsField;
namespace fs = std::filesystem;

// Builds an item at folder/IMG_NNNN.ext, with the number zero-padded to four digits, and uses that
// path as both id and cache key. For example, photo("/old", 1, 1.0) gives /old/IMG_0001.jpg. A
// capture date is set only when a time is given.
ImportMediaItem photo(const std::string& folder, int index, std::optional<double> time, const char* ext = "jpg") {
    ImportMediaItem item;
    item.url = fs::path(folder) / fmt::format("IMG_{:04}.{}", index, ext);
    item.id = item.url;
    item.cacheRevisionKey = item.url.string();
    if (time) item.captureDate = Date{*time};
    return item;
}

// Photos in clusters `gap` seconds apart, one photo a second inside each.
ImportSessionDiscoveryResult resultOf(const std::string& folder, const std::vector<int>& clusterSizes,
                                      double gap = 7200, const char* ext = "jpg") {
    std::vector<ImportMediaItem> items;
    // Clusters start at this fixed time. With sizes {2, 2} and the default gap, the photos fall at
    // 800000000 and 800000001, then at 800007200 and 800007201.
    double time = 800000000;
    int index = 0;
    for (int size : clusterSizes) {
        // Indexes continue across clusters, so file names stay unique and follow capture order.
        for (int i = 0; i < size; ++i) items.push_back(photo(folder, index++, time + i, ext));
        time += gap;
    }
    ImportSessionDiscoveryResult result;
    result.sourceURL = folder;
    // The result is grouped with the flow's own gap threshold, just as a real discovery would be.
    // A 7200-second gap keeps clusters apart, as the outcome tests count them. Empty clusterSizes
    // give no sessions and a total of 0.
    result.sessions = ImportSessionDiscovery::sessions(items, SessionDiscoveryFlow::gapThreshold);
    result.totalPhotoCount = static_cast<std::int64_t>(items.size());
    return result;
}

class SessionDiscoveryFlowTest : public WorkspaceFixture {
protected:
    // Records each discovery request without finishing it, so a test chooses when each one
    // completes, with what outcome, and in what order.
    struct PendingDiscovery {
        fs::path sourceURL;
        double gap = 0;
        SessionDiscoveryHooks::DiscoveryDone done;
    };
    struct PendingPreview {
        ImportMediaItem item;
        SessionDiscoveryHooks::PreviewDone done;
    };

    void SetUp() override {
        controller = makeController();
        controller->appear();
        SessionDiscoveryHooks hooks;
        // Each hook is replaced by a recorder, so no real discovery, thumbnail work or tour runs.
        hooks.discover = [this](const fs::path& url, double gap, SessionDiscoveryHooks::DiscoveryDone done) {
            discoveries.push_back({url, gap, std::move(done)});
        };
        hooks.thumbnailPreviewURL = [this](const ImportMediaItem& item, SessionDiscoveryHooks::PreviewDone done) {
            previews.push_back({item, std::move(done)});
        };
        hooks.startImportTour = [this](ImportOnboardingTourKind kind, bool automatic) {
            tours.push_back({kind, automatic});
        };
        hooks.cancelAutomaticAIAnalysisForContextChange = [this](const std::string& text) {
            cancellations.push_back(text);
            // Writing the cancellation text into the status lets tests check that the flow
            // overwrites it afterwards.
            scanner.setStatus(text);
        };
        flow().setHooks(std::move(hooks));
    }

    SessionDiscoveryFlow& flow() { return controller->sessions().discovery(); }
    const SessionsState& state() { return controller->sessions().state(); }

    // Stores the source as the toolbar's chooser does, then discovers.
    void choose(const std::string& path) {
        // The root path is stored before discovery starts because the flow ignores an outcome
        // whose source is no longer the stored root path.
        store.update([&](SelvaneSettings& s) { s.rootPath = path; });
        flow().discoverSessionsThenReviewOrSelect(path);
    }
    void finish(std::size_t index, SessionDiscoveryHooks::Outcome outcome) {
        // The outcome's handling is finished on the main queue, so draining it makes the results
        // visible to the assertions that follow.
        discoveries.at(index).done(std::move(outcome));
        drainMainQueue();
    }

    std::unique_ptr<WorkspaceController> controller;
    std::vector<PendingDiscovery> discoveries;
    std::vector<PendingPreview> previews;
    std::vector<std::pair<ImportOnboardingTourKind, bool>> tours;
    std::vector<std::string> cancellations;
};

TEST_F(SessionDiscoveryFlowTest, StartingEmptiesTheWorkspaceAndShowsFindingSessions) {
    scanner.setItems({photo("/old", 1, 1.0)});
    scanner.setSelectedID(fs::path("/old/IMG_0001.jpg"));
    WorkspaceStateTestAccess::set<PositionField::viewedImportPhotoIDs>(controller->culling(), {fs::path("/old/IMG_0001.jpg")});
    WorkspaceStateTestAccess::set<F::importSessionDiscoveryError>(controller->sessions(), std::string("old"));
    choose("/media/card");

    // Choosing a source cancels automatic AI analysis once, with a text that names the new source.
    EXPECT_EQ(cancellations, std::vector<std::string>{"AI analysis switched to the new source."});
    // The cancellation text is replaced at once.
    EXPECT_EQ(scanner.status(), "Finding sessions...");
    EXPECT_TRUE(state().isDiscoveringImportSessions);
    EXPECT_FALSE(state().importSessionDiscoveryError);
    EXPECT_TRUE(scanner.items().empty());
    EXPECT_FALSE(scanner.selectedID());
    EXPECT_TRUE(controller->position().state().viewedImportPhotoIDs.empty());
    ASSERT_EQ(discoveries.size(), 1u);
    EXPECT_EQ(discoveries[0].sourceURL, fs::path("/media/card"));
    // The discover hook receives the flow's gap threshold, which is 4500 seconds here.
    EXPECT_EQ(discoveries[0].gap, 4500.0);
}

TEST_F(SessionDiscoveryFlowTest, OutcomesByNumberOfSessions) {
    struct Case {
        const char* name;
        std::vector<int> clusters;
        bool coachMarksDisabled;
        std::string status;
        bool scansWhole;
        bool choosing;
        bool tour;
    };
    const std::vector<Case> cases = {
        {"none", {}, false, "No supported photos found in card.", false, false, false},
        {"one", {12}, false, "Finding sessions...", true, false, false},
        {"two", {120, 30}, false, "Found 2 sessions in card.", false, true, true},
        {"two, coach marks off", {5, 5}, true, "Found 2 sessions in card.", false, true, false},
        {"three", {1, 2, 3}, false, "Found 3 sessions in card.", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The coach-marks setting decides whether the session tip tour starts on its own.
        controller->core().userDefaults().setImportCoachMarksDisabled(c.coachMarksDisabled);
        tours.clear();
        scanner.scanRequests.clear();
        // A queued burst analysis is set up so the single-session case can show that scanning the
        // whole source drops it.
        WorkspaceStateTestAccess::set<BurstsField::queuedBurstAIAnalysis>(controller->bursts(), QueuedBurstAIAnalysis{"b", 3});
        choose("/media/card");
        // The newest discovery is finished because the list of discoveries grows from case to
        // case.
        finish(discoveries.size() - 1, resultOf("/media/card", c.clusters));

        EXPECT_FALSE(state().isDiscoveringImportSessions);
        EXPECT_EQ(scanner.status(), c.status);
        EXPECT_EQ((state().importSessionSelectionResult != nullptr), c.choosing);
        if (c.scansWhole) {
            EXPECT_EQ(scanner.scanRequests, std::vector<std::string>{"/media/card"});
            EXPECT_FALSE(controller->bursts().state().queuedBurstAIAnalysis);
        } else {
            EXPECT_TRUE(scanner.scanRequests.empty());
        }
        if (c.choosing) {
            EXPECT_EQ(state().selectedImportSessionIDs.size(), c.clusters.size()) << "every session starts ticked";
        } else {
            EXPECT_TRUE(state().selectedImportSessionIDs.empty());
        }
        if (c.tour) {
            ASSERT_EQ(tours.size(), 1u);
            EXPECT_EQ(tours[0].first, ImportOnboardingTourKind::sessionSelectionTip);
            EXPECT_TRUE(tours[0].second);
        } else {
            EXPECT_TRUE(tours.empty());
        }
        // The choice screen is cleared and scanning is turned off so the next case starts from the
        // same state.
        flow().clearImportSessionSelection(false);
        scanner.setIsScanning(false);
    }
}

TEST_F(SessionDiscoveryFlowTest, SourceNamesAndErrors) {
    // The root of a volume has no last component: its full path names it.
    choose("/");
    // A volume root with no sessions gets the "No supported photos" status, naming the source by
    // its full path.
    finish(0, resultOf("/", {}));
    EXPECT_EQ(scanner.status(), "No supported photos found in /.");

    choose("/media/card/");
    // A trailing slash is ignored when naming the source, so it is still "card".
    finish(1, resultOf("/media/card/", {2, 2}));
    EXPECT_EQ(scanner.status(), "Found 2 sessions in card.");

    choose("/media/gone");
    // A failed discovery puts its message after "Could not find sessions: " in both the status and
    // the stored error, shows no choice screen and requests no scan.
    finish(2, std::unexpected(std::string("The folder does not exist: /media/gone.")));
    EXPECT_EQ(scanner.status(), "Could not find sessions: The folder does not exist: /media/gone.");
    EXPECT_EQ(state().importSessionDiscoveryError,
              std::optional<std::string>("Could not find sessions: The folder does not exist: /media/gone."));
    EXPECT_FALSE(state().isDiscoveringImportSessions);
    EXPECT_FALSE(state().importSessionSelectionResult);
    EXPECT_TRUE(scanner.scanRequests.empty());

    // Bytes that are not UTF-8 are replaced for display only.
    EXPECT_EQ(SessionDiscoveryTexts::sourceName(fs::path("/media/ca\xffrd")), "ca\xEF\xBF\xBDrd");
}

// A discovery overtaken by a newer choice changes nothing, whether its outcome
// arrives before or after the newer one's; so does one whose source is no
// longer the stored root path, or whose choice was cleared.
TEST_F(SessionDiscoveryFlowTest, StaleOutcomesChangeNothing) {
    // Runs the same race twice, once with the stale outcome arriving before the current one and
    // once after it.
    for (bool staleArrivesFirst : {true, false}) {
        SCOPED_TRACE(staleArrivesFirst ? "A arrives before B" : "A arrives after B");
        discoveries.clear();
        scanner.scanRequests.clear();
        choose("/media/cardA");
        // A is discoveries[0] and B is discoveries[1]. Choosing B makes A stale.
        choose("/home/me/folderB");
        if (staleArrivesFirst) {
            finish(0, resultOf("/media/cardA", {10}));
            EXPECT_TRUE(scanner.scanRequests.empty());
            EXPECT_TRUE(state().isDiscoveringImportSessions) << "B is still running";
            EXPECT_EQ(scanner.status(), "Finding sessions...");
            finish(1, resultOf("/home/me/folderB", {3, 4}));
        } else {
            finish(1, resultOf("/home/me/folderB", {3, 4}));
            const auto before = state().importSessionSelectionResult;
            finish(0, resultOf("/media/cardA", {10}));
            // The held result is unchanged after A's late outcome arrives, so A did not replace
            // B's choice screen.
            EXPECT_EQ(state().importSessionSelectionResult, before);
        }
        EXPECT_TRUE(scanner.scanRequests.empty()) << "A is never scanned";
        ASSERT_TRUE(state().importSessionSelectionResult);
        EXPECT_EQ(state().importSessionSelectionResult->sourceURL, fs::path("/home/me/folderB"));
        EXPECT_EQ(scanner.status(), "Found 2 sessions in folderB.");
        flow().clearImportSessionSelection(false);
    }

    // Cleared while running: the late outcome does not even end "discovering".
    discoveries.clear();
    choose("/media/cardC");
    // Clearing the selection while a discovery is still running makes that discovery's outcome
    // stale.
    flow().clearImportSessionSelection(false);
    WorkspaceStateTestAccess::set<F::isDiscoveringImportSessions>(controller->sessions(), true);  // a marker the stale outcome must not touch
    // A late failure from the cleared discovery sets no error and does not clear the marker.
    finish(0, std::unexpected(std::string("late")));
    EXPECT_TRUE(state().isDiscoveringImportSessions);
    EXPECT_FALSE(state().importSessionDiscoveryError);
    WorkspaceStateTestAccess::set<F::isDiscoveringImportSessions>(controller->sessions(), false);

    // The root path changed without a new discovery: the outcome is not for it.
    discoveries.clear();
    choose("/media/cardD");
    // The stored root moves away without a new choice, so D's single-session outcome, which would
    // otherwise scan D, requests no scan.
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/other"; });
    finish(0, resultOf("/media/cardD", {4}));
    EXPECT_TRUE(scanner.scanRequests.empty());
}

TEST_F(SessionDiscoveryFlowTest, ReviewOfChosenSessions) {
    struct Case {
        const char* name;
        std::vector<int> untick;  // session indexes to untick
        std::string title;
        std::size_t files;
    };
    // The sessions hold 1, 2 and 3 photos. All ticked gives 6 files, unticking the first two
    // leaves 3, and unticking the last leaves 1 + 2 = 3.
    const std::vector<Case> cases = {
        {"all ticked", {}, "all sessions", 6},
        {"one of three", {0, 1}, "1 selected session", 3},
        {"two of three", {2}, "2 selected sessions", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        discoveries.clear();
        scanner.selectedScanRequests.clear();
        choose("/media/card");
        finish(0, resultOf("/media/card", {1, 2, 3}));
        const auto result = *state().importSessionSelectionResult;
        for (int index : c.untick) flow().toggleImportSession(result.sessions[index].id);
        // The restored flag and best-shots mode are set so the review can be seen to reset them.
        WorkspaceStateTestAccess::set<F::didRestoreImportSession>(controller->sessions(), true);
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        cancellations.clear();

        // Reviewing sends one selected-files scan of the stored source, cancels AI analysis with
        // its own text, closes the choice screen and switches to photo review.
        flow().reviewSelectedImportSessions();
        ASSERT_EQ(scanner.selectedScanRequests.size(), 1u);
        const auto& scan = scanner.selectedScanRequests[0];
        EXPECT_EQ(scan.sourceRootPath, "/media/card");
        EXPECT_EQ(scan.selectionTitle, c.title);
        EXPECT_EQ(scan.fileURLs.size(), c.files);
        EXPECT_EQ(cancellations, std::vector<std::string>{"AI analysis switched to the selected sessions."});
        EXPECT_FALSE(state().importSessionSelectionResult);
        EXPECT_FALSE(state().didRestoreImportSession);
        EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
        scanner.setIsScanning(false);
    }

    // Files keep session order, then each session's own order.
    discoveries.clear();
    scanner.selectedScanRequests.clear();
    choose("/media/card");
    finish(0, resultOf("/media/card", {2, 2}));
    // While a choice screen is up, Review All also sends a selected-files scan titled "all
    // sessions" rather than a scan of the whole source.
    flow().reviewAllImportSessions();
    ASSERT_EQ(scanner.selectedScanRequests.size(), 1u);
    EXPECT_EQ(scanner.selectedScanRequests[0].selectionTitle, "all sessions");
    EXPECT_EQ(scanner.selectedScanRequests[0].fileURLs,
              (std::vector<fs::path>{"/media/card/IMG_0000.jpg", "/media/card/IMG_0001.jpg",
                                     "/media/card/IMG_0002.jpg", "/media/card/IMG_0003.jpg"}));
}

TEST_F(SessionDiscoveryFlowTest, NothingTickedAndReviewAllWithoutAResult) {
    choose("/media/card");
    finish(0, resultOf("/media/card", {120, 30}));
    // Unticking every session brings the selected photo count to 0, so the review below is
    // refused.
    flow().clearSelectedImportSessions();
    EXPECT_EQ(flow().selectedImportSessionPhotoCount(), 0);
    flow().reviewSelectedImportSessions();
    EXPECT_EQ(scanner.status(), "Select at least one session to review.");
    EXPECT_TRUE(scanner.selectedScanRequests.empty());
    EXPECT_TRUE(state().importSessionSelectionResult) << "the choice screen stays up";

    // The 30-photo session alone.
    flow().toggleImportSession(state().importSessionSelectionResult->sessions[1].id);
    EXPECT_EQ(SessionDiscoveryTexts::selectionFooterTitle(flow().selectedImportSessionCount(),
                                                          2, flow().selectedImportSessionPhotoCount()),
              "Selected 1 of 2 sessions · 30 photos");

    // Cancel, then Review All: a scan of the current source.
    flow().cancelImportSessionSelection();
    // Cancelling reports that the source was not changed, gives focus back to the import view and
    // leaves the item list empty.
    EXPECT_EQ(scanner.status(), "Session selection cancelled. Source files were not changed.");
    EXPECT_TRUE(controller->position().state().importHasFocus);
    EXPECT_TRUE(scanner.items().empty());
    // With no choice screen left, Review All falls back to a plain scan of the source path.
    flow().reviewAllImportSessions();
    EXPECT_EQ(scanner.scanRequests, std::vector<std::string>{"/media/card"});
    EXPECT_TRUE(scanner.selectedScanRequests.empty());
}

TEST_F(SessionDiscoveryFlowTest, ThumbnailsAreAskedOncePerChoiceAndUpdateEverySessionHoldingThePhoto) {
    choose("/media/card");
    // The NEF extension gives the result raw files, whose thumbnails the selection screen asks the
    // hook to prepare.
    auto result = resultOf("/media/card", {3, 3}, 7200, "NEF");
    // The same photo held by both sessions (as a hostile result could).
    result.sessions[1].items.push_back(result.sessions[0].items[0]);
    finish(0, result);
    const auto raw = result.sessions[0].items[0];
    auto jpeg = photo("/media/card", 99, 1.0, "jpg");

    flow().requestSessionSelectionPreview(raw);
    flow().requestSessionSelectionPreview(raw);  // scrolled out and back
    // Neither this JPEG nor the copy below that already has a preview URL adds a request, so only
    // the raw photo's single request is recorded.
    flow().requestSessionSelectionPreview(jpeg);
    auto previewed = raw;
    previewed.previewURL = fs::path("/tmp/p.jpg");
    flow().requestSessionSelectionPreview(previewed);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].item.id, raw.id);

    // The prepared preview is written into every session item with that id, including the
    // duplicate, and becomes the last preview item.
    previews[0].done(fs::path("/cache/thumb.jpg"));
    int holding = 0;
    for (const auto& session : state().importSessionSelectionResult->sessions) {
        for (const auto& item : session.items) {
            if (item.id == raw.id) {
                EXPECT_EQ(item.previewURL, std::optional<fs::path>("/cache/thumb.jpg"));
                ++holding;
            }
        }
    }
    EXPECT_EQ(holding, 2);
    EXPECT_EQ(flow().lastPreviewItemID(), std::optional<fs::path>(raw.id));

    // A failed preparation is not asked again; an arrival after the choice ends changes nothing.
    flow().requestSessionSelectionPreview(result.sessions[0].items[1]);
    ASSERT_EQ(previews.size(), 2u);
    // A failed preparation reports nullopt, and its id is still remembered, so the same photo is
    // not asked for again.
    previews[1].done(std::nullopt);
    flow().requestSessionSelectionPreview(result.sessions[0].items[1]);
    EXPECT_EQ(previews.size(), 2u);
    flow().requestSessionSelectionPreview(result.sessions[0].items[2]);
    // Clearing the choice empties the remembered ids, and the preview that arrives afterwards
    // restores neither the result nor the ids.
    flow().clearImportSessionSelection(false);
    previews[2].done(fs::path("/cache/late.jpg"));
    EXPECT_FALSE(state().importSessionSelectionResult);
    EXPECT_TRUE(state().sessionSelectionRequestedPreviewIDs.empty());
}

TEST(SessionDiscoveryTextsTest, DurationsAndTitles) {
    // Durations are shown in whole minutes, rounded down, and the minutes are left out on a full
    // hour. For example, 5400 s gives "1h 30m" and 7260 s gives "2h 1m".
    const std::vector<std::pair<double, std::string>> durations = {
        {0, "0m"}, {59, "0m"}, {60, "1m"}, {2700, "45m"}, {3599, "59m"}, {3600, "1h"}, {5400, "1h 30m"},
        {7260, "2h 1m"},
    };
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(SessionDiscoveryTexts::sessionDurationTitle(seconds), text) << seconds;
    }
    // The title is "all sessions" only when every session is ticked. Otherwise it counts the
    // ticked sessions, with a plural as needed.
    EXPECT_EQ(SessionDiscoveryTexts::selectionTitle(3, 3), "all sessions");
    EXPECT_EQ(SessionDiscoveryTexts::selectionTitle(1, 3), "1 selected session");
    EXPECT_EQ(SessionDiscoveryTexts::selectionTitle(2, 3), "2 selected sessions");

    // Pinning the zone to UTC makes the date and clock texts the same on every machine.
    PinnedTimeZone zone("UTC");
    ImportShootSession session;
    // A session without start and end dates gives "Unknown date" and a duration of zero.
    session.items.resize(1);
    EXPECT_EQ(SessionDiscoveryTexts::sessionTitle(session), "Unknown date");
    EXPECT_EQ(SessionDiscoveryTexts::sessionDetailTitle(session), "0m · 1 photo · Unknown capture time");
    session.startDate = Date::fromUnixTime(1773516600.0);  // 2026-03-14 19:30 UTC
    session.endDate = Date::fromUnixTime(1773516600.0 + 5400);
    session.items.resize(30);
    // The raw count adds its own "2 RAW" part to the detail line, between the photo count and the
    // time range.
    session.rawPhotoCount = 2;
    EXPECT_EQ(SessionDiscoveryTexts::sessionTitle(session), "Mar 14, 2026");
    EXPECT_EQ(SessionDiscoveryTexts::sessionDetailTitle(session), "1h 30m · 30 photos · 2 RAW · 7:30 PM-9:00 PM");
}

}  // namespace
}  // namespace session_discovery_flow_test
}  // namespace kelvora::testing
