// The workspace over a real ImportScanner: the scanner view reports its
// changes with rows, the selection notifies only on a real change, and a
// mark made through the scanner's own action reaches the workspace's
// signatures before the flush and its handlers after it.
#include "workspace/scanner_view.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <numeric>

#include "base/main_thread.h"
#include "engine/review/import_prepared_review_summaries.h"
#include "scanner/scanner_analysis_runs.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_photo_scopes.h"

#include "scanner/scanner_test_support.h"
#include "workspace/workspace_fixture.h"

namespace kelvora::testing {
namespace scanner_view_test {
namespace {

// A clock that holds still for the scan's worker: publications then come
// by count alone (the first 96 photos, 512 more, the final list).
class FrozenScanClock final : public Clock {
public:
    std::uint64_t uptimeNanoseconds() const override { return 1'000'000'000; }
    Date now() const override { return Date{800'000'000.0}; }
};

class RealScannerWorkspace : public test::ScannerFixture {
protected:
    ManualScheduler defaultsScheduler;
    ManualExecutor defaultsWrites;
    UserDefaults defaults{root.path() / "Preferences" / "defaults.json",
                          UserDefaults::Options{.scheduler = &defaultsScheduler, .writeExecutor = &defaultsWrites}};
    SelvaneSettingsStore settings{defaults};
    std::unique_ptr<ImportScanner> scanner = makeScanner();
    ImportScannerView view{*scanner};
    std::vector<ScannerChange> changes;

    ManualClock clock;
    FrozenScanClock scanClock;

    void SetUp() override {
        view.setChangeListener([this](const ScannerChange& change) { changes.push_back(change); });
    }

    // A controller's options: the test's clock and a fixed model version.
    WorkspaceController::Options controllerOptions() {
        WorkspaceController::Options options;
        options.clock = &clock;
        options.currentModelVersion = [] { return std::string("v"); };
        return options;
    }

    // A scanner whose worker sees time stand still.
    std::unique_ptr<ImportScanner> makeFrozenScanner() {
        ImportScannerOptions options;
        options.clock = &scanClock;
        return makeScanner(options);
    }

    // Writes `count` one-byte photos IMG_1000.JPG… in `folder`, photo i
    // dated `secondOf(i)` seconds after 1,700,000,000; returns their paths.
    std::vector<std::filesystem::path> writePhotos(const std::filesystem::path& folder, int count,
                                                   const std::function<int(int)>& secondOf) {
        std::filesystem::create_directories(folder);
        std::vector<std::filesystem::path> files;
        for (int i = 0; i < count; ++i) {
            const auto file = folder / ("IMG_" + std::to_string(1000 + i) + ".JPG");
            std::ofstream(file) << "x";
            timeval times[2];
            times[0].tv_sec = times[1].tv_sec = 1'700'000'000 + secondOf(i);
            times[0].tv_usec = times[1].tv_usec = 0;
            ::utimes(file.c_str(), times);
            files.push_back(file);
        }
        return files;
    }
};

TEST_F(RealScannerWorkspace, ChangesArriveWithFieldsAndRows) {
    scanner->setItems(syntheticItems(4));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].fields.contains(ScannerField::items));
    EXPECT_TRUE(changes[0].wholeItems);
    const auto itemsRevision = view.revision(ScannerField::items);

    changes.clear();
    scanner->setRating(4, scanner->items()[2].id);
    // Rating and rejection are written: two in-place changes of row 2.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].itemRows, std::vector<int>{2});
    EXPECT_EQ(changes[1].itemRows, std::vector<int>{2});
    EXPECT_GT(view.revision(ScannerField::items), itemsRevision);

    changes.clear();
    scanner->setSelectedID(scanner->items()[1].id);
    scanner->setSelectedID(scanner->items()[1].id);
    (void)scanner->index(scanner->items()[3].id);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].fields.contains(ScannerField::selectedID));
    EXPECT_EQ(view.selectedID(), scanner->items()[1].id);

    changes.clear();
    scanner->setAIAnalysis(scanner->items()[3].id, std::make_shared<const ImportAIAnalysis>());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].analysisRows, std::vector<int>{3});
    changes.clear();
    scanner->setAIAnalysis("/not/in/the/list.jpg", std::make_shared<const ImportAIAnalysis>());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].analysisRows.empty());
    EXPECT_FALSE(changes[0].wholeAnalyses);

    changes.clear();
    view.setSelectedID(std::nullopt);
    EXPECT_EQ(scanner->selectedID(), std::nullopt);
    EXPECT_EQ(changes.size(), 1u);
}

// The view's list is the scanner's own shared list: reading, indexing and
// walking it never makes the whole-list vector copy, a mark reaches it at
// once, and a copy taken before the mark keeps what it held.
TEST_F(RealScannerWorkspace, TheSharedListIsTheScannersOwnAndNeverMakesTheVectorCopy) {
    scanner->setItems(syntheticItems(4));
    const ImportItemList& list = view.list();
    EXPECT_EQ(&list, &scanner->list());
    ASSERT_EQ(list.size(), 4u);
    const ImportItemList before = list;
    const auto third = list[2].id;
    EXPECT_EQ(view.index(third), std::optional<std::size_t>(2));
    std::size_t walked = 0;
    for (const auto& item : view.list()) walked += item.id.empty() ? 0 : 1;
    EXPECT_EQ(walked, 4u);
    EXPECT_FALSE(view.list().hasVectorForm());

    scanner->setRating(4, third);
    EXPECT_EQ(view.list()[2].rating, 4);
    EXPECT_EQ(before[2].rating, 0);
    EXPECT_FALSE(before.hasVectorForm());
    // The vector form, once asked for, holds the same photos.
    ASSERT_EQ(view.items().size(), 4u);
    EXPECT_EQ(view.items()[2].rating, 4);
}

TEST_F(RealScannerWorkspace, AMarkReachesTheSignaturesAtOnceAndTheHandlersAfterTheFlush) {
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    WorkspaceController controller(settings, view, nullptr, std::nullopt, controllerOptions());
    int itemsHandled = 0;
    controller.core().flush().addChangeHandler(ScannerField::items, [&] { ++itemsHandled; });
    QSignalSpy changed(&controller, &WorkspaceController::changed);

    scanner->setItems(syntheticItems(30));
    mainQueue.runAll();
    const auto before = controller.model().sourceItemSignatures();
    EXPECT_EQ(itemsHandled, 1);

    scanner->pick(scanner->items()[12].id);
    // Read right after the decision, before the flush has run.
    const auto after = controller.model().sourceItemSignatures();
    EXPECT_NE(after.list, before.list);
    EXPECT_EQ(after.structure, before.structure);
    EXPECT_EQ(after, ImportItemListSignature::makeBoth(scanner->items(), scanner->aiAnalyses()));
    EXPECT_EQ(itemsHandled, 1);

    mainQueue.runAll();
    EXPECT_EQ(itemsHandled, 2);
    ASSERT_EQ(changed.count(), 2);
    const auto changes = changed.at(1).at(0).value<WorkspaceChanges>();
    EXPECT_FALSE(changes.wholeItems);
    EXPECT_EQ(changes.itemRows, (std::vector<int>{12, 12}));
}

// An analysis run without a model pack writes a failure record for every
// photo as one change: the workspace is told once, with every row, and each
// reader that follows analyses row by row (the signatures, the analysis row
// journal, the burst summaries, the flushed change) still sees every photo.
TEST_F(RealScannerWorkspace, ANoPackRunReachesTheWorkspaceAsOneChangeWithEveryRow) {
    ManualExecutor mainQueue;
    ScopedMainThreadHook hook(mainQueue);
    WorkspaceController controller(settings, view, nullptr, std::nullopt, controllerOptions());
    controller.appear();
    int analysesHandled = 0;
    controller.core().flush().addChangeHandler(ScannerField::aiAnalyses, [&] { ++analysesHandled; });
    QSignalSpy changed(&controller, &WorkspaceController::changed);
    int rowNotifications = 0, singleNotifications = 0;
    QObject::connect(scanner.get(), &ImportScanner::aiAnalysisRowsChanged, [&] { ++rowNotifications; });
    QObject::connect(scanner.get(), &ImportScanner::aiAnalysisChanged, [&] { ++singleNotifications; });

    constexpr int count = 60;
    scanner->setItems(syntheticItems(count));
    // One photo analysed before: its record is replaced too.
    scanner->setAIAnalysis(scanner->items()[7].id, std::make_shared<const ImportAIAnalysis>());
    mainQueue.runAll();
    const auto& model = controller.model();
    const auto before = model.sourceItemSignatures();
    (void)model.sourceReviewBurstSummaries();
    const auto journalPoint = model.analysisRowJournal().now();
    const auto revision = scanner->aiAnalysesRevision();
    const int handledBefore = analysesHandled;
    const auto changesBefore = changed.count();
    singleNotifications = 0;

    auto runs = ScannerAnalysisRuns::install(*scanner);
    std::vector<std::filesystem::path> everyID;
    for (const auto& item : scanner->items()) everyID.push_back(item.id);
    view.analyzeAI(everyID, false);
    EXPECT_EQ(scanner->status(), "Could not analyze: no verified Zuzazade Zidev model pack is active.");
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + count) << "one per photo";
    EXPECT_EQ(rowNotifications, 1);
    EXPECT_EQ(singleNotifications, 0);
    const auto& items = scanner->items();
    for (const auto& item : items)
        EXPECT_EQ(scanner->aiAnalyses().at(item.id)->status, ImportAIAnalysisStatus::retryableFailure);

    // Read before the flush: every row was taken.
    const auto after = model.sourceItemSignatures();
    EXPECT_NE(after.list, before.list);
    EXPECT_EQ(after, ImportItemListSignature::makeBoth(items, scanner->aiAnalyses()));
    const auto journalled = model.analysisRowJournal().rowsSince(journalPoint);
    ASSERT_TRUE(journalled.has_value()) << "rows, not a whole replacement";
    std::vector<int> rows(journalled->begin(), journalled->end());
    std::vector<int> all(count);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(rows, all);
    EXPECT_EQ(model.sourceReviewBurstSummaries(),
              ImportScannerStatics::preparedReviewBurstSummaries(items, scanner->aiAnalyses()));

    mainQueue.runAll();
    EXPECT_EQ(analysesHandled, handledBefore + 1);
    ASSERT_GT(changed.count(), changesBefore);
    const auto flushed = changed.at(changesBefore).at(0).value<WorkspaceChanges>();
    EXPECT_FALSE(flushed.wholeAnalyses);
    EXPECT_EQ(flushed.analysisRows, all);

    // Some photos, listed out of order: those, in list order.
    std::vector<int> written;
    QObject::connect(scanner.get(), &ImportScanner::aiAnalysisRowsChanged,
                     [&](const std::vector<int>& rows) { written = rows; });
    view.analyzeAI({everyID[40], everyID[3], everyID[40]}, false);
    EXPECT_EQ(written, (std::vector<int>{3, 40}));
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + count + 2);
    // The whole list, asked for as such.
    view.analyzeAllAI(false);
    EXPECT_EQ(written, all);
    EXPECT_EQ(scanner->aiAnalysesRevision(), revision + 2 * count + 2);
}

std::vector<std::string> fileNames(const ImportItemList& list) {
    std::vector<std::string> names;
    for (const auto& item : list) names.push_back(item.url.filename().string());
    return names;
}

// A workspace follows a real scan of 700 files: every reader takes the
// shared list, so no publication ever gets the whole-list vector copy; a
// list held across publications stays as it was; a mark made during the
// scan reaches the final list and the workspace's lists; the prepared
// summaries equal a fresh preparation, and a later mark patches a copy of
// them, never the scanner's own.
TEST_F(RealScannerWorkspace, AWorkspaceFollowingAScanReadsOnlyTheSharedListAndKeepsAMark) {
    const auto source = root.path() / "source";
    // Named against capture order: the list's order is not the listing's.
    writePhotos(source, 700, [](int i) { return (i * 37) % 700; });
    auto scanning = makeFrozenScanner();
    ImportScannerView followed{*scanning};
    WorkspaceController controller(settings, followed, nullptr, std::nullopt, controllerOptions());
    controller.appear();

    struct Held {
        ImportItemList list;
        std::vector<std::string> names;
    };
    std::vector<Held> held;
    std::filesystem::path marked;
    QObject::connect(scanning.get(), &ImportScanner::itemsChanged, [&] {
        const ImportItemList list = followed.list();
        if (list.empty()) return;
        // The workspace reads what it reads at a publication.
        (void)controller.model().sourceReviewBurstSummaries();
        (void)controller.model().dateMatchedSignatures();
        (void)controller.model().overviewToolbarMetrics(true);
        held.push_back({list, fileNames(list)});
        if (marked.empty()) {
            marked = list[3].id;
            scanning->setRating(5, marked);
            EXPECT_EQ(list[3].rating, 0) << "a held list keeps the record it had";
        }
    });
    scanning->scan(source.string());
    ASSERT_TRUE(test::waitUntil([&] { return !scanning->isScanning(); }));
    QCoreApplication::processEvents();

    ASSERT_GE(held.size(), 3U) << "two publications and the final list";
    for (const auto& reader : held) {
        EXPECT_EQ(fileNames(reader.list), reader.names) << "a held list never changes";
        EXPECT_FALSE(reader.list.hasVectorForm()) << "no reader asked for the vector copy";
    }
    EXPECT_FALSE(followed.list().hasVectorForm());
    const auto& model = controller.model();
    const auto position = followed.list().position(marked);
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(followed.list()[*position].rating, 5) << "the mark survives every publication";

    // The workspace's lists equal those made from the vector form.
    const auto& items = scanning->items();
    ASSERT_EQ(items.size(), 700U);
    EXPECT_EQ(model.dateMatchedSignatures(), ImportItemListSignature::makeBoth(items, scanning->aiAnalyses()));
    EXPECT_EQ(model.sourceReviewBurstSummaries(),
              ImportScannerStatics::preparedReviewBurstSummaries(items, scanning->aiAnalyses()));
    EXPECT_EQ(model.dateFilteredItems(), ImportPhotoScopes::sortedItems(items, ImportPhotoSortOrder::captureDate,
                                                                        false, scanning->aiAnalyses()));

    // A mark after the scan: the workspace's summaries take it, the scanner's prepared ones stay.
    const auto second = items[10].id;
    scanning->setRating(4, second);
    const auto stillPrepared = followed.preparedReviewBurstSummaries(followed.list());
    bool foundInWorkspace = false;
    for (const auto& burst : model.sourceReviewBurstSummaries())
        for (const auto& item : burst.items)
            if (item.id == second) foundInWorkspace = item.rating == 4;
    EXPECT_TRUE(foundInWorkspace);
    ASSERT_TRUE(stillPrepared) << "a mark leaves the prepared summaries applying";
    {
        for (const auto& burst : *stillPrepared)
            for (const auto& item : burst.items)
                if (item.id == second) {
                    EXPECT_EQ(item.rating, 0) << "the scanner's prepared list is never written";
                }
    }
    EXPECT_EQ(model.sourceReviewBurstSummaries(),
              ImportScannerStatics::preparedReviewBurstSummaries(scanning->items(), scanning->aiAnalyses()));
}

// Cached analyses found at a scan's end reach the real workspace as one
// whole change that carries the scanner's table of each row's analysis.
// The workspace keeps that table: what it derives equals what the analyses
// give by id, and later whole replacements are journalled as exactly the
// rows whose analysis changed, before and after an in-place change wrote
// to its table.
TEST_F(RealScannerWorkspace, CachedAnalysesReachTheWorkspaceWithEachRowsAnalysis) {
    const auto source = root.path() / "source";
    constexpr int count = 120;
    const auto files = writePhotos(source, count, [](int i) { return (i * 37) % count; });
    for (int i = 0; i < count; i += 2) {
        ImportAIAnalysis analysis;
        analysis.scores.technicalScore = i;
        runs->cachedToReturn[files[static_cast<std::size_t>(i)]] = std::make_shared<const ImportAIAnalysis>(analysis);
    }
    runs->cachedToReturn[source / "gone.JPG"] = std::make_shared<const ImportAIAnalysis>();
    auto scanning = makeFrozenScanner();
    ImportScannerView followed{*scanning};
    WorkspaceController controller(settings, followed, nullptr, std::nullopt, controllerOptions());
    controller.appear();
    // Connected after the view: the view read the same table.
    int tabled = 0;
    QObject::connect(scanning.get(), &ImportScanner::aiAnalysesChanged, [&] {
        if (scanning->analysisByRowOfChange()) ++tabled;
    });
    scanning->scan(source.string());
    ASSERT_TRUE(test::waitUntil([&] { return !scanning->isScanning(); }));
    QCoreApplication::processEvents();

    EXPECT_EQ(tabled, 1);
    const auto& items = scanning->items();
    ASSERT_EQ(items.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(scanning->aiAnalyses().size(), static_cast<std::size_t>(count / 2));
    const auto& model = controller.model();
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(items, scanning->aiAnalyses()));
    EXPECT_EQ(model.sourceReviewBurstSummaries(),
              ImportScannerStatics::preparedReviewBurstSummaries(items, scanning->aiAnalyses()));

    // Rows by whether the scan found an analysis for them.
    std::vector<int> with, without;
    for (std::size_t row = 0; row < items.size(); ++row)
        (scanning->aiAnalyses().contains(items[row].id) ? with : without).push_back(static_cast<int>(row));
    ASSERT_GE(with.size(), 3u);
    ASSERT_GE(without.size(), 1u);
    const auto replaceWhole = [&](const std::vector<int>& rows) {
        auto replaced = scanning->aiAnalyses();
        for (const int row : rows) {
            ImportAIAnalysis analysis;
            analysis.scores.technicalScore = 1000 + row;
            replaced[items[static_cast<std::size_t>(row)].id] = std::make_shared<const ImportAIAnalysis>(analysis);
        }
        const auto point = model.analysisRowJournal().now();
        scanning->setAIAnalyses(std::move(replaced));
        const auto journalled = model.analysisRowJournal().rowsSince(point);
        return journalled ? std::vector<int>(journalled->begin(), journalled->end()) : std::vector<int>{-1};
    };
    std::vector<int> first{with[1], without[0]};
    std::ranges::sort(first);
    EXPECT_EQ(replaceWhole(first), first) << "the rows whose analysis changed, and no other";

    // An in-place change, then a whole replacement over the table it wrote.
    const auto inPlace = static_cast<std::size_t>(with[2]);
    scanning->setAIAnalysis(items[inPlace].id, std::make_shared<const ImportAIAnalysis>());
    EXPECT_EQ(replaceWhole({with[0]}), std::vector<int>{with[0]});
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(items, scanning->aiAnalyses()));

    // Every analysis removed at once (as a new scan does): the rows that had one.
    std::vector<int> had;
    for (std::size_t row = 0; row < items.size(); ++row)
        if (scanning->aiAnalyses().contains(items[row].id)) had.push_back(static_cast<int>(row));
    const auto point = model.analysisRowJournal().now();
    scanning->setAIAnalyses({});
    const auto cleared = model.analysisRowJournal().rowsSince(point);
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(std::vector<int>(cleared->begin(), cleared->end()), had);
    scanning->setAIAnalysis(items[inPlace].id, std::make_shared<const ImportAIAnalysis>());
    EXPECT_EQ(replaceWhole({with[1]}), std::vector<int>{with[1]}) << "the photo written in place is no change";
    EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(items, scanning->aiAnalyses()));
}

// The workspace signs the scanner's list from the row table the scanner
// handed with the analyses only while that table is of the list and the
// analyses it reads: after a mark, a same-map write that moves the analyses
// revision, an in-place analysis and a list of the same photos in another
// order, its signatures equal a fresh signing.
TEST_F(RealScannerWorkspace, TheScannersRowTableSignsOnlyTheListAndAnalysesItWasMadeFor) {
    WorkspaceController controller(settings, view, nullptr, std::nullopt, controllerOptions());
    const auto& model = controller.model();
    const auto& tracker = model.sourceSignatureTracker();
    scanner->setItems(syntheticItems(40));
    ImportAIAnalysesByID analyses;
    for (std::size_t row = 0; row < 40; row += 3) {
        ImportAIAnalysis analysis;
        analysis.scores.technicalScore = static_cast<double>(row);
        analyses[scanner->list()[row].id] = std::make_shared<const ImportAIAnalysis>(analysis);
    }
    auto publication = ImportScannerAIRuns::cachedAIPublication(analyses, scanner->list());
    ASSERT_TRUE(publication.analysisByRow);
    scanner->setAIAnalyses(std::move(publication.analyses), std::move(publication.analysisByRow));
    const auto fresh = [&] { return ImportItemListSignature::makeBoth(scanner->list(), scanner->aiAnalyses()); };
    EXPECT_EQ(model.sourceItemSignatures(), fresh());
    EXPECT_EQ(tracker.analysisLookups(), 0u) << "every row's analysis read from the table";

    scanner->pick(scanner->list()[4].id);
    EXPECT_EQ(model.sourceItemSignatures(), fresh());
    EXPECT_EQ(tracker.analysisLookups(), 0u) << "a mark keeps the list's photos in their rows";

    // The same map again moves the revision without a change; an analysis then replaced in place.
    scanner->setAIAnalyses(scanner->aiAnalyses());
    ImportAIAnalysis replaced;
    replaced.scores.technicalScore = 99;
    scanner->setAIAnalysis(scanner->list()[7].id, std::make_shared<const ImportAIAnalysis>(replaced));
    EXPECT_EQ(model.sourceItemSignatures(), fresh());

    // The same photos in the reverse order: a table made for the old rows would sign each row
    // with another photo's analysis.
    std::vector<ImportMediaItem> reversed(scanner->items().rbegin(), scanner->items().rend());
    scanner->setItems(std::move(reversed));
    EXPECT_EQ(model.sourceItemSignatures(), fresh());
    scanner->pick(scanner->list()[0].id);
    EXPECT_EQ(model.sourceItemSignatures(), fresh());
}

// A photo's identity resolved after the scan prepared its summaries (the
// selected photo's recovery): the scanner's prepared summaries take the
// list's new entry while no reader holds them, so the workspace shows them
// as they are, with no refreshed copy; they equal a fresh grouping of the
// scanner's photos, and a mark made just before the scan's end survives
// (that photo's summary then has to be refreshed).
TEST_F(RealScannerWorkspace, AnIdentityResolvedAfterThePreparationLeavesThePreparedSummariesShared) {
    registry->resolutionStatus = ImportPhotoIdentityStatus::verified;
    struct Case {
        std::string name;
        bool markBeforeEnd;
    };
    const std::vector<Case> cases{{"an identity only", false}, {"and a mark just before the end", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A picture of its own: no earlier case's photo is bound to it.
        registry->resolutionIdentity = test::validIdentity(c.markBeforeEnd ? '2' : '1');
        const auto source = root.path() / ("identities-" + std::to_string(&c - cases.data()));
        writePhotos(source, 60, [](int i) { return i * 10; });
        auto scanning = makeScanner();
        ImportScannerView followed{*scanning};
        std::optional<ImportPhotoID> marked;
        QObject::connect(scanning.get(), &ImportScanner::statusChanged, [&] {
            // The final list is published and the scan has not ended yet.
            if (!c.markBeforeEnd || marked || !scanning->isScanning() || !scanning->status().starts_with("Found"))
                return;
            marked = scanning->list()[10].id;
            scanning->setRating(4, marked);
        });
        scanning->scan(source.string());
        ASSERT_TRUE(test::waitUntil([&] { return !scanning->isScanning(); }));
        ASSERT_EQ(c.markBeforeEnd, marked.has_value());
        const auto resolved = scanning->list()[4].id;
        scanning->setSelectedID(resolved);
        ASSERT_TRUE(test::waitUntil([&] {
            return scanning->items()[*scanning->index(resolved)].identityStatus == ImportPhotoIdentityStatus::verified;
        }));

        WorkspaceController::Options options;
        options.currentModelVersion = [] { return std::string("v"); };
        WorkspaceController controller(settings, followed, nullptr, std::nullopt, options);
        controller.appear();
        const auto& items = scanning->items();
        const auto held = followed.preparedReviewBurstSummaries(followed.list());
        ASSERT_TRUE(held);
        const auto shown = controller.model().sharedSourceReviewBurstSummaries();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown == held, !c.markBeforeEnd) << "shared exactly when no mark came after the preparation";
        EXPECT_EQ(*shown, ImportBurstLists::groupedSummaries(items, scanning->aiAnalyses(),
                                                             ImportBurstSortOrder::captureDate, false, true));
        const auto& entry = followed.list().entries()[*followed.list().position(resolved)];
        bool resolvedHeld = false;
        for (const auto& summary : *held)
            for (const auto& photo : summary.items.entries())
                if (photo->id == resolved) resolvedHeld = photo == entry;
        EXPECT_TRUE(resolvedHeld) << "the prepared summaries hold the list's own entry";
        if (marked) {
            std::int64_t rating = 0;
            for (const auto& summary : *shown)
                for (const auto& item : summary.items)
                    if (item.id == *marked) rating = item.rating;
            EXPECT_EQ(rating, 4);
            EXPECT_EQ(items[*scanning->index(*marked)].rating, 4);
        }
    }
}

// One analysis written in place (a run's result) reaches the workspace as
// that photo's rows: whatever the row table held before (none, as at a
// scan's end, or a full one), the journal names exactly the rows whose
// analysis changed, and the signatures and summaries equal those made
// afresh from the whole map. A whole replacement after it is journalled as
// exactly its changed rows, so the table the single change left is right.
TEST_F(RealScannerWorkspace, OneAnalysisWrittenInPlaceEqualsTheWholeMapRowForRow) {
    constexpr int count = 200;
    struct Case {
        const char* name;
        int row;             // the photo written; -1: a photo outside the list
        bool removed;        // its analysis removed instead of written
        bool listedTwice;    // the list repeats that photo at its end
        bool tableBefore;    // a whole replacement made the row table first
        std::optional<std::vector<int>> journalled;  // none: a whole change
    };
    const std::vector<Case> cases{
        {"a listed photo, no table yet", 5, false, false, false, std::vector<int>{5}},
        {"a listed photo over a full table", 5, false, false, true, std::vector<int>{5}},
        {"a photo listed twice", 5, false, true, false, std::vector<int>{5, count}},
        {"a photo listed twice over a full table", 5, false, true, true, std::vector<int>{5, count}},
        {"an analysis removed", 7, true, false, true, std::vector<int>{7}},
        {"an analysis removed, no table yet", 7, true, false, false, std::vector<int>{7}},
        // No row of the list: none journalled.
        {"a photo outside the list", -1, false, false, true, std::vector<int>{}},
        {"a photo outside the list, no table yet", -1, false, false, false, std::vector<int>{}},
    };
    const auto scored = [](double score) {
        ImportAIAnalysis analysis;
        analysis.scores.technicalScore = score;
        return std::make_shared<const ImportAIAnalysis>(analysis);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor mainQueue;
        ScopedMainThreadHook hook(mainQueue);
        WorkspaceController controller(settings, view, nullptr, std::nullopt, controllerOptions());
        controller.appear();
        auto listed = syntheticItems(count);
        if (c.listedTwice) listed.push_back(listed[5]);
        scanner->setItems(listed);
        const auto& items = scanner->items();
        // Photos 7 and 9 analysed before; with a table, as one whole replacement.
        ImportAIAnalysesByID before;
        before[items[7].id] = scored(7);
        before[items[9].id] = scored(9);
        if (c.tableBefore) {
            scanner->setAIAnalyses(before);
        } else {
            for (auto& [id, analysis] : before) scanner->setAIAnalysis(id, analysis);
            // A new list leaves the workspace no table, as a scan's final list does.
            scanner->setItems(listed);
        }
        mainQueue.runAll();
        const auto& model = controller.model();
        (void)model.sourceItemSignatures();
        (void)model.sourceReviewBurstSummaries();
        const auto point = model.analysisRowJournal().now();
        const auto hashed = model.sourceSignatureTracker().rowsHashed();
        const auto looked = model.sourceSignatureTracker().analysisLookups();

        const std::filesystem::path id =
            c.row >= 0 ? items[static_cast<std::size_t>(c.row)].id : std::filesystem::path("/elsewhere/IMG_9.JPG");
        scanner->setAIAnalysis(id, c.removed ? nullptr : scored(100));
        const auto journalled = model.analysisRowJournal().rowsSince(point);
        if (c.journalled) {
            ASSERT_TRUE(journalled.has_value());
            std::vector<int> rows(journalled->begin(), journalled->end());
            std::ranges::sort(rows);
            EXPECT_EQ(rows, *c.journalled);
        } else {
            EXPECT_FALSE(journalled.has_value());
        }
        EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(items, scanner->aiAnalyses()));
        EXPECT_EQ(model.sourceReviewBurstSummaries(),
                  ImportScannerStatics::preparedReviewBurstSummaries(items, scanner->aiAnalyses()));
        // Only the journalled rows are signed again.
        EXPECT_LE(model.sourceSignatureTracker().rowsHashed() - hashed, c.journalled ? c.journalled->size() : count);
        EXPECT_LE(model.sourceSignatureTracker().analysisLookups() - looked,
                  c.journalled ? c.journalled->size() : count);

        // A whole replacement afterwards: exactly the row it changed.
        auto replaced = scanner->aiAnalyses();
        replaced[items[9].id] = scored(900);
        const auto wholePoint = model.analysisRowJournal().now();
        scanner->setAIAnalyses(std::move(replaced));
        const auto whole = model.analysisRowJournal().rowsSince(wholePoint);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(std::vector<int>(whole->begin(), whole->end()), std::vector<int>{9});
        EXPECT_EQ(model.sourceItemSignatures(), ImportItemListSignature::makeBoth(items, scanner->aiAnalyses()));
        EXPECT_EQ(model.sourceReviewBurstSummaries(),
                  ImportScannerStatics::preparedReviewBurstSummaries(items, scanner->aiAnalyses()));
        mainQueue.runAll();
        scanner->setAIAnalyses({});
        mainQueue.runAll();
    }
}

}  // namespace
}  // namespace scanner_view_test
}  // namespace kelvora::testing
