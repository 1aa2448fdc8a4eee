/*
 * Exercises the in-memory state of ImportScanner through ScannerFixture. It covers starting
 * values, the fixed extension sets, how stores are chosen and tied to an identity registry, and
 * how writes to items, status and AI analyses raise revision counters and emit Qt signals. Each
 * test builds fresh scanners and observes them through QSignalSpy or direct connections, so signal
 * counts start only once a spy exists. The analysis tests also check copy-on-write sharing: a map
 * handed out by sharedAIAnalyses stays as it was while the scanner writes a map of its own. The
 * last tests check index and selection lookups against the current item list.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/runtime_storage.h"
#include "scanner_test_support.h"

namespace kelvora::test {
namespace import_scanner_state_test {
namespace {

using ScannerState = ScannerFixture;

// Two scanners are made so that the generated IDs can be compared both within one scanner and
// across scanners.
TEST_F(ScannerState, StartsReadyWithFreshIndependentGenerationsAndSessions) {
    auto a = makeScanner();
    auto b = makeScanner();
    EXPECT_EQ(a->status(), "Ready");
    EXPECT_TRUE(a->items().empty());
    EXPECT_FALSE(a->isScanning());
    EXPECT_EQ(a->itemsRevision(), 0);
    EXPECT_EQ(a->aiAnalysesRevision(), 0);
    EXPECT_EQ(a->previewProgress(), ImportPreviewProgress{});
    EXPECT_EQ(a->scanProgress(), ImportScanProgress{});
    EXPECT_NE(a->activeScanID(), a->activeAIAnalysisID());
    EXPECT_NE(a->activeScanID(), b->activeScanID());
    EXPECT_NE(a->activeAIAnalysisID(), b->activeAIAnalysisID());
    EXPECT_NE(a->feedbackSessionID(), b->feedbackSessionID());
    // Only two things are checked about the session ID: it is 36 characters long and it holds no
    // letter from A to Z.
    EXPECT_EQ(a->feedbackSessionID().size(), 36u);
    for (char c : a->feedbackSessionID()) EXPECT_FALSE(c >= 'A' && c <= 'Z');
    // The test executable's name contains "test".
    EXPECT_EQ(a->feedbackEnvironment(), ImportAIFeedbackEnvironment::test);
    // Each call returns the next number and advances the counter, so the first two calls give 1
    // and then 2.
    EXPECT_EQ(a->nextFeedbackEventSequence(), 1);
    EXPECT_EQ(a->nextFeedbackEventSequence(), 2);
}

TEST_F(ScannerState, ExtensionSets) {
    // The six names in the loop are supported but not raw, and every raw extension is also
    // supported, so 6 + 11 = 17 means the supported set is exactly those six plus the raw set.
    EXPECT_EQ(ImportScanner::supportedExtensions().size(), 17u);
    EXPECT_EQ(ImportScanner::rawExtensions().size(), 11u);
    for (const char* ext : {"tif", "tiff", "jpg", "jpeg", "heic", "heif"}) {
        EXPECT_TRUE(ImportScanner::supportedExtensions().contains(ext)) << ext;
        EXPECT_FALSE(ImportScanner::rawExtensions().contains(ext)) << ext;
    }
    EXPECT_TRUE(ImportScanner::rawExtensions().contains("dng"));
    for (const auto& raw : ImportScanner::rawExtensions()) EXPECT_TRUE(ImportScanner::supportedExtensions().contains(raw));
}

// Given only the registry, the scanner builds its own stores. The checks that neither file exists
// show that building them must not create their files.
TEST_F(ScannerState, DefaultStoresAreBuiltInTheRuntimeRootWithoutOpeningAnything) {
    auto scanner = std::make_unique<ImportScanner>(registry);
    ASSERT_TRUE(scanner->cullingStateStore());
    ASSERT_TRUE(scanner->aiAnalysisStore());
    EXPECT_EQ(scanner->cullingStateStore()->storageURL(), ImportCullingStateStore::defaultURL());
    EXPECT_TRUE(scanner->aiAnalysisStore()->usesIdentityRegistry(*registry));
    EXPECT_FALSE(std::filesystem::exists(scanner->cullingStateStore()->storageURL()));
    EXPECT_FALSE(std::filesystem::exists(scanner->aiAnalysisStore()->databaseURL()));
}

TEST_F(ScannerState, TheRuntimeRegistryBringsTheRuntimeStores) {
    auto runtime = ImportScanner::withImportRuntime();
    // A scanner given the runtime's registry is expected to pick up the runtime's own store
    // objects rather than build new ones, so it shares the culling store with the scanner from
    // withImportRuntime.
    const std::shared_ptr<ImportPhotoIdentityRegistry> registryOfRuntime = KelvoraImportRuntime::identityRegistry();
    ImportScanner bare(registryOfRuntime);
    EXPECT_EQ(bare.cullingStateStore(), KelvoraImportRuntime::cullingStateStore());
    EXPECT_EQ(bare.aiAnalysisStore(), KelvoraImportRuntime::aiAnalysisStore());
    EXPECT_EQ(runtime->cullingStateStore(), bare.cullingStateStore()) << "one writer per file";
}

TEST_F(ScannerState, StoreOnAnotherRegistryStopsConstruction) {
    // The threadsafe style re-runs the test binary for each death statement instead of forking the
    // current, possibly multi-threaded, process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto other = std::make_shared<ScriptedRegistry>();
    auto foreignStore = std::make_shared<ImportCullingStateStore>(cullingURL, other);
    EXPECT_DEATH(ImportScanner(registry, foreignStore, analysisStore), "another identity registry");
    auto foreignAnalysis = std::make_shared<ImportAIAnalysisStore>(root.path() / "x.sqlite",
                                                                   std::vector<ImportAIFeedbackSource>{}, other);
    EXPECT_DEATH(ImportScanner(registry, store, foreignAnalysis), "another identity registry");
}

TEST_F(ScannerState, EqualAssignmentsNotifyNothingWhileCountersRise) {
    auto scanner = makeScanner();
    QSignalSpy items(scanner.get(), &ImportScanner::itemsChanged);
    QSignalSpy item(scanner.get(), &ImportScanner::itemChanged);
    QSignalSpy status(scanner.get(), &ImportScanner::statusChanged);
    QSignalSpy analyses(scanner.get(), &ImportScanner::aiAnalysesChanged);
    QSignalSpy analysis(scanner.get(), &ImportScanner::aiAnalysisChanged);
    QSignalSpy progress(scanner.get(), &ImportScanner::aiProgressChanged);

    const auto list = syntheticItems(3);
    scanner->setItems(list);
    scanner->setItems(list);
    // The second equal setItems emits nothing, yet itemsRevision counts both calls (0 to 2), so
    // the revision counts writes rather than visible changes.
    EXPECT_EQ(items.count(), 1);
    EXPECT_EQ(scanner->itemsRevision(), 2);

    // The scanner starts at "Ready", so writing it again is equal and silent.
    scanner->setStatus("Ready");
    EXPECT_EQ(status.count(), 0);
    scanner->setStatus("Other");
    EXPECT_EQ(status.count(), 1);

    ImportAIAnalysesByID map;
    map[list[0].id] = std::make_shared<const ImportAIAnalysis>();
    scanner->setAIAnalyses(map);
    // An equal map with other (but equal) analysis objects is still equal.
    ImportAIAnalysesByID copy;
    copy[list[0].id] = std::make_shared<const ImportAIAnalysis>();
    scanner->setAIAnalyses(copy);
    EXPECT_EQ(analyses.count(), 1);
    EXPECT_EQ(scanner->aiAnalysesRevision(), 2);

    // An empty progress equals the starting one, so no aiProgressChanged is expected.
    scanner->setAIProgress({});
    EXPECT_EQ(progress.count(), 0);

    // In-place changes always emit, with the row.
    scanner->modifyItem(1, [](ImportMediaItem& photo) { photo.rating = photo.rating; });
    ASSERT_EQ(item.count(), 1);
    EXPECT_EQ(item.at(0).at(0).toInt(), 1);
    EXPECT_EQ(scanner->itemsRevision(), 3);
    // setAIAnalysis reports the row of list[2], which is 2, and raises aiAnalysesRevision from 2
    // to 3.
    scanner->setAIAnalysis(list[2].id, std::make_shared<const ImportAIAnalysis>());
    ASSERT_EQ(analysis.count(), 1);
    EXPECT_EQ(analysis.at(0).at(0).toInt(), 2);
    EXPECT_EQ(scanner->aiAnalysesRevision(), 3);
}

// Many entries written as one change: the revision counts every entry, one
// notification carries the rows of those in the list in the order written,
// and no per-row notification is sent.
TEST_F(ScannerState, ManyAnalysesWrittenAsOneChangeCountEveryEntryAndNotifyOnce) {
    auto scanner = makeScanner();
    const auto list = syntheticItems(5);
    scanner->setItems(list);
    scanner->setAIAnalysis(list[1].id, std::make_shared<const ImportAIAnalysis>());
    QSignalSpy single(scanner.get(), &ImportScanner::aiAnalysisChanged);
    QSignalSpy whole(scanner.get(), &ImportScanner::aiAnalysesChanged);
    std::vector<std::vector<int>> notified;
    QObject::connect(scanner.get(), &ImportScanner::aiAnalysisRowsChanged,
                     [&](const std::vector<int>& rows) { notified.push_back(rows); });
    // The revision is read after the setup write, so the checks below count only the batch.
    const auto revision = scanner->aiAnalysesRevision();

    ImportAIAnalysis failed;
    failed.status = ImportAIAnalysisStatus::retryableFailure;
    const auto record = std::make_shared<const ImportAIAnalysis>(failed);
    // Five entries raise the revision by 5. The path outside the list has no row, so the rows are
    // 4, 0, 1, 2 in write order. The nullptr entry still reports row 1 while removing that
    // analysis.
    scanner->setAIAnalysisEntries({{list[4].id, record},
                                   {"/elsewhere/not-listed.jpg", record},
                                   {list[0].id, record},
                                   {list[1].id, nullptr},
                                   {list[2].id, record}});
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + 5) << "one per entry";
    ASSERT_EQ(notified.size(), 1U);
    EXPECT_EQ(notified[0], (std::vector<int>{4, 0, 1, 2})) << "a photo outside the list has no row";
    EXPECT_EQ(single.count(), 0);
    EXPECT_EQ(whole.count(), 0);
    const auto& now = scanner->aiAnalyses();
    // list[1] was removed, and list[0], list[2], list[4] and the unlisted path were set, which
    // gives 4 entries.
    EXPECT_EQ(now.size(), 4U);
    EXPECT_FALSE(now.contains(list[1].id)) << "none removes the entry";
    for (const auto row : {0, 2, 4}) EXPECT_EQ(now.at(list[static_cast<std::size_t>(row)].id), record);

    scanner->setAIAnalysisEntries({});
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + 5);
    EXPECT_EQ(notified.size(), 1U) << "no entries: no change";
}

// A snapshot of the analyses held elsewhere (a worker's) never changes:
// each write reaches the scanner's own map, which is written in place only
// while nobody else holds it.
TEST_F(ScannerState, HeldAnalysisSnapshotsStayAsTheyWereWhileTheScannerMovesOn) {
    const auto list = syntheticItems(3);
    const auto analysis = [](double score) {
        ImportAIAnalysis a;
        a.scores.technicalScore = score;
        return std::make_shared<const ImportAIAnalysis>(a);
    };
    // Each case names whether the snapshot is kept during the write, the write itself, the
    // expected technicalScore of list[0] (nullopt when list[0] has no entry), and the expected map
    // size.
    struct Case {
        std::string name;
        bool held;
        std::function<void(ImportScanner&)> write;
        std::optional<double> expectedScoreOfFirst;
        std::size_t expectedCount;
    };
    // Every case starts from list[0] at score 1 and list[1] at score 2. For example, "one added
    // while held" adds list[2] at 7, which gives 3 entries while list[0] still scores 1.
    const std::vector<Case> cases{
        {"one replaced while held", true,
         [&](ImportScanner& s) { s.setAIAnalysis(list[0].id, analysis(9)); }, 9, 2},
        {"one added while held", true,
         [&](ImportScanner& s) { s.setAIAnalysis(list[2].id, analysis(7)); }, 1, 3},
        {"one removed while held", true, [&](ImportScanner& s) { s.setAIAnalysis(list[0].id, nullptr); },
         std::nullopt, 1},
        {"all replaced while held", true,
         [&](ImportScanner& s) { s.setAIAnalyses({{list[2].id, analysis(5)}}); }, std::nullopt, 1},
        {"one replaced, not held: written in place", false,
         [&](ImportScanner& s) { s.setAIAnalysis(list[0].id, analysis(9)); }, 9, 2},
        {"many written as one change while held", true,
         [&](ImportScanner& s) { s.setAIAnalysisEntries({{list[0].id, analysis(9)}, {list[2].id, analysis(7)}}); },
         9, 3},
        {"rewritten while held", true,
         [&](ImportScanner& s) {
             s.rewriteAIAnalyses([&](ImportAIAnalysesByID& m) {
                 // The callback swaps a new analysis in for list[0] and returns the old pointer,
                 // which tells rewriteAIAnalyses that something was replaced.
                 return std::vector{std::exchange(m.at(list[0].id), analysis(9))};
             });
         },
         9, 2},
        {"rewritten, not held: in place", false,
         [&](ImportScanner& s) {
             s.rewriteAIAnalyses([&](ImportAIAnalysesByID& m) {
                 return std::vector{std::exchange(m.at(list[0].id), analysis(9))};
             });
         },
         9, 2},
        {"many written as one change, not held: written in place", false,
         [&](ImportScanner& s) { s.setAIAnalysisEntries({{list[0].id, analysis(9)}, {list[1].id, nullptr}}); }, 9,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scanner = makeScanner();
        scanner->setItems(list);
        scanner->setAIAnalyses({{list[0].id, analysis(1)}, {list[1].id, analysis(2)}});
        // Copying the shared pointer gives the scanner's map a second owner. Resetting it for the
        // not-held cases leaves the scanner as the only owner, so the write may happen in place.
        auto held = scanner->sharedAIAnalyses();
        // The raw address is kept only to compare against the map after the write; it is never
        // dereferenced in the not-held cases.
        const auto* mapBefore = held.get();
        if (!c.held) held.reset();
        c.write(*scanner);

        const auto& now = scanner->aiAnalyses();
        EXPECT_EQ(now.size(), c.expectedCount);
        const auto first = now.find(list[0].id);
        // A missing list[0] entry maps to nullopt so it can be compared with expectedScoreOfFirst.
        EXPECT_EQ(first == now.end() ? std::nullopt : first->second->scores.technicalScore, c.expectedScoreOfFirst);
        // sharedAIAnalyses must hand out the very map that aiAnalyses refers to, both after a copy
        // and after an in-place write.
        EXPECT_EQ(scanner->sharedAIAnalyses().get(), &now);
        if (c.held) {
            EXPECT_NE(&now, mapBefore) << "the scanner writes a map of its own";
            // The snapshot still holds exactly the two starting entries with scores 1 and 2,
            // whatever the case wrote.
            ASSERT_EQ(held->size(), 2U);
            EXPECT_EQ(held->at(list[0].id)->scores.technicalScore, 1);
            EXPECT_EQ(held->at(list[1].id)->scores.technicalScore, 2);
        } else {
            EXPECT_EQ(&now, mapBefore) << "nobody else holds it: no copy";
        }
    }
}

// A rewrite is one whole-map change: the revision rises by one, observers
// hear of it only when an analysis was replaced, and a replaced analysis
// outlives the call (a reference taken before it stays valid to the end of
// the task).
TEST_F(ScannerState, RewrittenAnalysesAreOneWholeMapChange) {
    auto scanner = makeScanner();
    const auto list = syntheticItems(2);
    scanner->setItems(list);
    ImportAIAnalysis a;
    a.scores.technicalScore = 1;
    scanner->setAIAnalyses({{list[0].id, std::make_shared<const ImportAIAnalysis>(a)}});
    QSignalSpy whole(scanner.get(), &ImportScanner::aiAnalysesChanged);
    QSignalSpy single(scanner.get(), &ImportScanner::aiAnalysisChanged);
    const auto revision = scanner->aiAnalysesRevision();

    // An empty returned vector still counts as one whole-map write, so the revision rises by one
    // but aiAnalysesChanged stays silent.
    scanner->rewriteAIAnalyses([](ImportAIAnalysesByID&) { return std::vector<std::shared_ptr<const ImportAIAnalysis>>{}; });
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + 1);
    EXPECT_EQ(whole.count(), 0) << "nothing replaced: no change to hear of";

    // `before` refers into the analysis object itself. The weak pointer shows that object is still
    // owned after replacement, which is why reading `before` at the end is valid.
    const ImportAIAnalysis& before = *scanner->aiAnalyses().at(list[0].id);
    std::weak_ptr<const ImportAIAnalysis> replaced = scanner->aiAnalyses().at(list[0].id);
    a.scores.technicalScore = 2;
    scanner->rewriteAIAnalyses([&](ImportAIAnalysesByID& m) {
        return std::vector{std::exchange(m.at(list[0].id), std::make_shared<const ImportAIAnalysis>(a))};
    });
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + 2);
    EXPECT_EQ(whole.count(), 1);
    // A rewrite reports only the whole-map change, never the per-row aiAnalysisChanged signal.
    EXPECT_EQ(single.count(), 0);
    EXPECT_EQ(scanner->aiAnalyses().at(list[0].id)->scores.technicalScore, 2);
    EXPECT_FALSE(replaced.expired()) << "the replaced analysis lives to the end of the task";
    EXPECT_EQ(before.scores.technicalScore, 1);
}

TEST_F(ScannerState, IndexLookupIgnoresStalePositionsAndRecaches) {
    auto scanner = makeScanner();
    auto list = syntheticItems(4);
    scanner->setItems(list);
    EXPECT_FALSE(scanner->index(std::nullopt));
    // Neither an empty optional nor a path outside the list has an index.
    EXPECT_FALSE(scanner->index(std::filesystem::path("/photos/none.JPG")));
    EXPECT_EQ(scanner->index(list[3].id), 3u);
    // Reversing moves the former list[3] to row 0, so a position of 3 remembered for that ID now
    // holds another photo and must be ignored; the repeated lookup checks the recached value.
    std::reverse(list.begin(), list.end());
    scanner->setItems(list);
    EXPECT_EQ(scanner->index(list[0].id), 0u) << "a cached position holding another photo is ignored";
    EXPECT_EQ(scanner->index(list[0].id), 0u);
}

TEST_F(ScannerState, SelectedItemRule) {
    auto scanner = makeScanner();
    const auto list = syntheticItems(3);
    // selectedItem searches the list it is given. An empty list yields nothing, and with no
    // selected ID the first item is returned.
    EXPECT_FALSE(scanner->selectedItem({}));
    EXPECT_EQ(scanner->selectedItem(list)->id, list[0].id);
    scanner->setItems(list);
    scanner->setSelectedID(list[2].id);
    EXPECT_EQ(scanner->selectedItem(list)->id, list[2].id);
    // A list lacking the selected photo yields nothing rather than falling back to its first item.
    EXPECT_FALSE(scanner->selectedItem({list[0]}));
}

}  // namespace
}  // namespace import_scanner_state_test
}  // namespace kelvora::test
