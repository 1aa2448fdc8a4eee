#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <random>

#include "base/main_thread.h"
#include "engine/sources/source_keys.h"
#include "scanner/scan_capture_order.h"
#include "scanner_test_support.h"

namespace kelvora::test {
namespace import_scanner_scan_test {
namespace {

using Path = std::filesystem::path;

// A clock for the scan's publication timing: the scan reads it once per
// photo on its worker; the n-th worker reading answers `secondsAfter(n)`
// past the base. Main-thread readings answer the base.
class PerPhotoClock final : public Clock {
public:
    explicit PerPhotoClock(std::function<double(int)> secondsAfter) : secondsAfter_(std::move(secondsAfter)) {}
    std::uint64_t uptimeNanoseconds() const override { return 1'000'000'000; }
    Date now() const override {
        if (isMainThread()) return Date{base};
        return Date{base + secondsAfter_(++workerReads_)};
    }
    static constexpr double base = 800'000'000.0;

private:
    std::function<double(int)> secondsAfter_;
    mutable std::atomic<int> workerReads_{0};
};

void touch(const Path& path, double unixTime = 1'700'000'000.0) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixTime);
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(path.c_str(), times);
}

// A stored analysis told apart by its technical score.
std::shared_ptr<const ImportAIAnalysis> analysis(double score) {
    ImportAIAnalysis a;
    a.scores.technicalScore = score;
    return std::make_shared<const ImportAIAnalysis>(a);
}

// Sets the access and modification times of an existing file.
void setFileTimes(const Path& path, double unixTime) {
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixTime);
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(path.c_str(), times);
}

std::vector<std::string> names(const std::vector<ImportMediaItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.url.filename().string());
    return result;
}

class ScannerScan : public ScannerFixture {
protected:
    Path source = root.path() / "source";

    void makePhotos(int count, const std::string& prefix = "IMG_") {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%04d.JPG", prefix.c_str(), i);
            touch(source / name, 1'700'000'000.0 + i);
        }
    }

    static void waitForScan(ImportScanner& scanner) {
        waitUntil([&] { return !scanner.isScanning(); });
    }
};

TEST_F(ScannerScan, PublicationsAreThrottledByCountAndTime) {
    struct Case {
        const char* name;
        int photos;
        std::function<double(int)> clock;
        std::vector<int> published;
    };
    const auto frozen = [](int) { return 0.0; };
    const std::vector<Case> cases{
        {"95 photos: nothing until the end", 95, frozen, {}},
        {"the 96th publishes", 96, frozen, {96}},
        {"511 more wait", 96 + 511, frozen, {96}},
        {"512 more publish at once", 96 + 512, frozen, {96, 608}},
        {"96 more wait without time", 608 + 96, frozen, {96, 608}},
        {"96 more after 2.5 s", 608 + 96, [](int n) { return n >= 700 ? 2.5 : 0.0; }, {96, 608, 704}},
        {"95 more after 2.5 s wait", 608 + 95, [](int n) { return n >= 700 ? 2.5 : 0.0; }, {96, 608}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(source);
        makePhotos(c.photos);
        PerPhotoClock clock(c.clock);
        auto scanner = makeScanner({.clock = &clock});
        std::vector<int> published;
        QObject::connect(scanner.get(), &ImportScanner::statusChanged, [&] {
            const auto& text = scanner->status();
            const std::string prefix = "Scanning... ";
            if (text.starts_with(prefix) && text.size() > prefix.size() && std::isdigit(text[prefix.size()])) {
                published.push_back(std::stoi(text.substr(prefix.size())));
                EXPECT_EQ(static_cast<int>(scanner->items().size()), published.back());
            }
        });
        scanner->scan(source.string());
        EXPECT_EQ(scanner->status(), "Scanning...");
        EXPECT_TRUE(scanner->items().empty());
        waitForScan(*scanner);
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(static_cast<int>(scanner->items().size()), c.photos);
        EXPECT_EQ(scanner->status(), "Found " + std::to_string(c.photos) + " photos.");
    }
}

TEST_F(ScannerScan, FolderScanTakesRegularSupportedVisibleFilesInCaptureOrder) {
    touch(source / "IMG_10.JPG", 1'700'000'000);
    touch(source / "IMG_2.JPG", 1'700'000'000);
    touch(source / "early.NEF", 1'600'000'000);
    touch(source / "photo.TIFF", 1'700'000'005);
    touch(source / ".hidden.jpg");
    touch(source / ".cache" / "inside.jpg");
    touch(source / "notes.txt");
    std::filesystem::create_directories(source / "shots.jpg");
    std::filesystem::create_symlink(source / "IMG_2.JPG", source / "link.jpg");
    ASSERT_EQ(::mkfifo((source / "pipe.jpg").c_str(), 0600), 0);
    // A name that is not UTF-8 survives as bytes.
    touch(source / std::string("odd_\xff.jpg"), 1'700'000'010);

    auto scanner = makeScanner();
    scanner->scan(source.string());
    waitForScan(*scanner);
    EXPECT_EQ(names(scanner->items()),
              (std::vector<std::string>{"early.NEF", "IMG_2.JPG", "IMG_10.JPG", "photo.TIFF", "odd_\xff.jpg"}));
    const auto& raw = scanner->items()[0];
    EXPECT_FALSE(raw.previewURL);
    EXPECT_EQ(raw.captureDateSource, ImportCaptureDateSource::fileSystem);
    EXPECT_TRUE(raw.legacyCacheRevisionKey);
    EXPECT_TRUE(raw.cacheRevisionKey.starts_with("cache-revision-v2:"));
    EXPECT_EQ(scanner->items()[3].previewURL, scanner->items()[3].url);
    EXPECT_EQ(scanner->status(), "Found 5 photos. RAW thumbnails load only as needed.");
    EXPECT_FALSE(scanner->scanProgress().isActive);
    EXPECT_EQ(scanner->scanProgress().found, 5);
    EXPECT_EQ(scanner->selectedID(), raw.id);
    EXPECT_EQ(runs->cancels, 1) << "the scan cancels the AI run";

    // Marks on the non-UTF-8 photo are stored and found again.
    scanner->setRating(3, scanner->items()[4].id);
    EXPECT_EQ(store->load(scanner->items()[4].cacheRevisionKey, scanner->items()[4].url.string())->rating, 3);
}

TEST_F(ScannerScan, ChosenFilesAreDistinctOrderedAndRegular) {
    touch(source / "IMG_10.JPG", 1'700'000'000);
    touch(source / "IMG_2.JPG", 1'700'000'000);
    touch(source / "IMG_1.JPG", 1'700'000'000);
    touch(source / ".x.jpg");
    std::filesystem::create_directories(source / "shots.jpg");
    auto scanner = makeScanner();
    scanner->scan(source.string(),
                  {source / "IMG_10.JPG", source / "IMG_2.JPG", source / "IMG_10.JPG", source / ".x.jpg",
                   source / "shots.jpg", source / "IMG_1.JPG", source / "missing.JPG"},
                  "Morning");
    EXPECT_EQ(scanner->status(), "Scanning selected sessions...");
    waitForScan(*scanner);
    // A missing file has no values and stays a candidate, undated.
    EXPECT_EQ(names(scanner->items()),
              (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG", "IMG_10.JPG", "missing.JPG"}));
    EXPECT_EQ(scanner->items()[3].captureDateSource, ImportCaptureDateSource::unknown);
    EXPECT_EQ(scanner->status(), "Found 4 photos in Morning.");
}

TEST_F(ScannerScan, RefusalsChangeOnlyStatusAndProgress) {
    auto scanner = makeScanner();
    scanner->setItems(syntheticItems(2));
    scanner->scan("");
    EXPECT_EQ(scanner->status(), "Choose a drive or folder.");
    scanner->scan("", {source / "a.JPG"}, "Morning");
    EXPECT_EQ(scanner->status(), "Choose a drive or folder.");
    scanner->scan(source.string(), {}, "Morning");
    EXPECT_EQ(scanner->status(), "No photos in the selected sessions.");
    EXPECT_EQ(scanner->items().size(), 2u);
    EXPECT_EQ(scanner->scanProgress(), ImportScanProgress{});
    EXPECT_FALSE(scanner->isScanning());

    // A missing root completes with no photos.
    scanner->scan((root.path() / "missing").string());
    waitForScan(*scanner);
    EXPECT_EQ(scanner->status(), "Found 0 photos.");
    EXPECT_FALSE(scanner->selectedID());
}

TEST_F(ScannerScan, SecondScanListsOnlyItsOwnPhotos) {
    makePhotos(300, "A_");
    const Path other = root.path() / "other";
    touch(other / "B_1.JPG");
    touch(other / "B_2.JPG");
    auto scanner = makeScanner();
    const Path selected = other / "B_1.JPG";
    // In-place writes to the second scan's selected photo: each identity
    // recovery of it writes the four identity fields in one row change.
    int selectedWrites = 0;
    QObject::connect(scanner.get(), &ImportScanner::itemChanged, [&](int row) {
        const auto& items = scanner->items();
        if (row >= 0 && static_cast<std::size_t>(row) < items.size() && items[row].url == selected) ++selectedWrites;
    });
    // The recovery worker is held inside its first resolution until the end.
    registry->closeGate();
    scanner->scan(source.string());
    scanner->scan(other.string());
    waitForScan(*scanner);
    EXPECT_EQ(names(scanner->items()), (std::vector<std::string>{"B_1.JPG", "B_2.JPG"}));
    EXPECT_EQ(scanner->selectedID(), selected);
    // Selecting the photo again leaves exactly one recovery pending behind the
    // held one, so the number of recoveries is known: two.
    registry->waitForEntered(1);
    scanner->setSelectedID(other / "B_2.JPG");
    scanner->setSelectedID(selected);
    registry->openGate();
    const auto recoveriesOfTheSelection = [&] {
        const auto urls = registry->resolvedURLs();
        return static_cast<int>(std::ranges::count(urls, selected));
    };
    waitUntil([&] {
        return registry->resolvedURLs().size() == 2 && selectedWrites == recoveriesOfTheSelection();
    });
    EXPECT_GE(recoveriesOfTheSelection(), 1);
    // Let anything the first scan still posts arrive; it must change nothing.
    const auto revision = scanner->itemsRevision();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(scanner->itemsRevision(), revision);
    EXPECT_EQ(names(scanner->items()), (std::vector<std::string>{"B_1.JPG", "B_2.JPG"}));
    EXPECT_FALSE(scanner->isScanning());
}

TEST_F(ScannerScan, ARescanReleasesTheLastScansAnalysesButNotAReadersSnapshot) {
    touch(source / "a.JPG", 1'700'000'000);
    touch(source / "b.JPG", 1'700'000'100);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a reader holds the last scan's analyses" : "nobody holds them");
        runs->cachedToReturn = {{source / "a.JPG", analysis(1)}, {source / "b.JPG", analysis(2)}};
        auto scanner = makeScanner();
        scanner->scan(source.string());
        waitForScan(*scanner);
        ASSERT_EQ(scanner->aiAnalyses().size(), 2u);
        scanner->setRating(3, source / "a.JPG");
        std::shared_ptr<const ImportAIAnalysesByID> snapshot;
        if (held) snapshot = scanner->sharedAIAnalyses();
        const std::weak_ptr<const ImportAIAnalysesByID> last = scanner->sharedAIAnalyses();

        // The rescan brings no analyses: nothing replaces the empty map it starts with.
        runs->cachedToReturn.clear();
        const auto& reference = scanner->aiAnalyses();
        scanner->scan(source.string());
        EXPECT_EQ(reference.size(), 2u) << "a reference taken before stays valid through the task that replaced it";
        waitForScan(*scanner);
        EXPECT_TRUE(scanner->aiAnalyses().empty());
        if (held) {
            // The snapshot is the reader's: whole, unchanged and alive.
            ASSERT_FALSE(last.expired());
            ASSERT_EQ(snapshot->size(), 2u);
            EXPECT_EQ(snapshot->at(source / "a.JPG")->scores.technicalScore, 1);
            EXPECT_EQ(snapshot->at(source / "b.JPG")->scores.technicalScore, 2);
        } else {
            // Released without waiting for another map to replace it.
            EXPECT_TRUE(waitUntil([&] { return last.expired(); }));
        }
        // The mark made before the rescan is kept.
        const auto a = scanner->index(source / "a.JPG");
        ASSERT_TRUE(a);
        EXPECT_EQ(scanner->list()[*a].rating, 3);
    }
}

// Every scan loads its cached analyses on one thread of their own, not on
// the pool thread that runs the scan (which differs from scan to scan), so
// a rescan's analyses take the memory the last scan's freed; the scan waits
// for the loading and publishes what it found.
TEST_F(ScannerScan, EveryScanLoadsItsCachedAnalysesOnOneThreadOfTheirOwn) {
    touch(source / "a.JPG", 1'700'000'000);
    touch(source / "b.JPG", 1'700'000'100);
    runs->cachedToReturn = {{source / "a.JPG", analysis(1)}, {source / "b.JPG", analysis(2)}};
    std::vector<std::unique_ptr<ImportScanner>> scanners;
    scanners.push_back(makeScanner());
    scanners.push_back(makeScanner());
    for (auto& scanner : scanners) {
        for (int scan = 0; scan < 2; ++scan) {
            scanner->scan(source.string());
            waitForScan(*scanner);
            ASSERT_EQ(scanner->aiAnalyses().size(), 2u);
            EXPECT_EQ(scanner->aiAnalyses().at(source / "b.JPG")->scores.technicalScore, 2);
        }
    }
    ASSERT_EQ(runs->loadingThreads.size(), 4u);
    for (const auto& [thread, onScanPool] : runs->loadingThreads) {
        EXPECT_EQ(thread, runs->loadingThreads.front().first);
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_FALSE(onScanPool);
    }
}

// Cached analyses at a scan's end: the scanner publishes those of the
// scan's photos (non-null), once, as one whole change after the final list
// (revision + 1), with each row's analysis tabled for the listeners while
// the list is still the scan's (a mark changes an entry, not the rows); a
// list put in its place gets no table. Nothing is published when nothing
// is kept.
TEST_F(ScannerScan, CachedAnalysesArePublishedOnceWithEachRowsAnalysis) {
    touch(source / "a.JPG", 1'700'000'000);
    touch(source / "b.JPG", 1'700'000'100);
    touch(source / "c.JPG", 1'700'000'200);
    enum class During { nothing, mark, replaceList };
    struct Case {
        std::string name;
        std::vector<ImportAIAnalysesByID> scans;  // cached analyses of each scan, in turn
        During during = During::nothing;
        std::vector<std::string> published;  // of the last scan, by file name
        bool tabled = true;
    };
    const auto a = analysis(1), b = analysis(2), c = analysis(3), c2 = analysis(4);
    const std::vector<Case> cases{
        {"all cached", {{{source / "a.JPG", a}, {source / "b.JPG", b}, {source / "c.JPG", c}}}, During::nothing,
         {"a.JPG", "b.JPG", "c.JPG"}},
        {"some stale: a photo gone and an empty entry",
         {{{source / "a.JPG", a}, {source / "gone.JPG", b}, {source / "c.JPG", nullptr}}},
         During::nothing,
         {"a.JPG"}},
        {"nothing kept", {{{source / "gone.JPG", a}, {source / "b.JPG", nullptr}}}, During::nothing, {}},
        {"a mark when the final list arrives", {{{source / "b.JPG", b}, {source / "c.JPG", c}}}, During::mark,
         {"b.JPG", "c.JPG"}},
        {"the list replaced before the publication", {{{source / "a.JPG", a}, {source / "c.JPG", c}}},
         During::replaceList, {"a.JPG", "c.JPG"}, false},
        {"a rescan with other analyses",
         {{{source / "a.JPG", a}, {source / "c.JPG", c}}, {{source / "b.JPG", b}, {source / "c.JPG", c2}}},
         During::nothing,
         {"b.JPG", "c.JPG"}},
    };
    // The same whether the loading tells the scan of its first analysis
    // (the final list goes then) or only returns them.
    for (const bool tells : {true, false})
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name + (tells ? ", told of the first" : ", untold"));
        runs->tellsFirstFound = tells;
        auto scanner = makeScanner();
        for (std::size_t scan = 0; scan < testCase.scans.size(); ++scan) {
            const bool last = scan + 1 == testCase.scans.size();
            runs->cachedToReturn = testCase.scans[scan];
            std::optional<std::int64_t> revisionAtFinalList;
            std::vector<std::shared_ptr<ImportAIAnalysisRows>> tables;
            int emitted = 0;
            std::vector<QMetaObject::Connection> connections;
            connections.push_back(QObject::connect(scanner.get(), &ImportScanner::statusChanged, [&] {
                if (revisionAtFinalList || !scanner->status().starts_with("Found ")) return;
                revisionAtFinalList = scanner->aiAnalysesRevision();
                if (!last) return;
                if (testCase.during == During::mark) scanner->setRating(2, source / "b.JPG");
                if (testCase.during == During::replaceList) {
                    // The same photos in a list of another lineage.
                    auto items = scanner->items();
                    items[0].rating = 1;
                    scanner->setItems(std::move(items));
                }
            }));
            connections.push_back(QObject::connect(scanner.get(), &ImportScanner::aiAnalysesChanged, [&] {
                if (!revisionAtFinalList) return;
                ++emitted;
                tables.push_back(scanner->analysisByRowOfChange());
            }));
            scanner->scan(source.string());
            waitForScan(*scanner);
            for (const auto& connection : connections) QObject::disconnect(connection);
            if (!last) continue;

            ImportAIAnalysesByID expected;
            for (const auto& name : testCase.published) expected[source / name] = runs->cachedToReturn.at(source / name);
            EXPECT_TRUE(scanner->aiAnalyses() == expected) << "the very analyses the store gave";
            ASSERT_TRUE(revisionAtFinalList);
            const std::int64_t rises = expected.empty() ? 0 : 1;
            EXPECT_EQ(scanner->aiAnalysesRevision(), *revisionAtFinalList + rises);
            ASSERT_EQ(emitted, rises);
            EXPECT_EQ(scanner->status().ends_with(" AI cache: " + std::to_string(expected.size()) + " ready."),
                      !expected.empty())
                << scanner->status();
            if (testCase.during == During::mark) EXPECT_EQ(scanner->list()[1].rating, 2);
            if (expected.empty()) continue;
            ASSERT_EQ(tables.size(), 1u);
            if (!testCase.tabled) {
                EXPECT_FALSE(tables[0]);
                continue;
            }
            ASSERT_TRUE(tables[0]);
            const auto& list = scanner->list();
            ASSERT_EQ(tables[0]->size(), list.size());
            for (std::size_t row = 0; row < list.size(); ++row) {
                const auto found = expected.find(list[row].id);
                EXPECT_EQ((*tables[0])[row], found == expected.end() ? nullptr : found->second) << row;
            }
            EXPECT_FALSE(scanner->analysisByRowOfChange()) << "only while the change is emitted";
        }
    }
}

// The final list goes at the first cached analysis found, with the note
// that the cache is loading: the main thread shows it while the loading
// still runs (here held until the list is shown), and the analyses follow.
TEST_F(ScannerScan, TheFinalListShowsWhileTheCachedAnalysesStillLoad) {
    touch(source / "a.JPG", 1'700'000'000);
    touch(source / "b.JPG", 1'700'000'100);
    runs->cachedToReturn[source / "b.JPG"] = std::make_shared<const ImportAIAnalysis>();
    std::mutex mutex;
    std::condition_variable shown;
    bool finalListShown = false;
    bool shownBeforeLoadingEnded = false;
    runs->afterFirstFound = [&] {
        std::unique_lock lock(mutex);
        shownBeforeLoadingEnded = shown.wait_for(lock, std::chrono::seconds(10), [&] { return finalListShown; });
    };
    auto scanner = makeScanner();
    std::vector<std::string> statuses;
    QObject::connect(scanner.get(), &ImportScanner::statusChanged, [&] {
        statuses.push_back(scanner->status());
        if (!scanner->status().starts_with("Found ")) return;
        EXPECT_EQ(scanner->list().size(), 2u);
        std::lock_guard lock(mutex);
        finalListShown = true;
        shown.notify_all();
    });
    scanner->scan(source.string());
    waitForScan(*scanner);
    EXPECT_TRUE(shownBeforeLoadingEnded);
    const std::vector<std::string> expected{"Scanning...", "Found 2 photos. Loading AI cache...",
                                            "Found 2 photos. Loading AI cache... AI cache: 1 ready."};
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(scanner->aiAnalyses().size(), 1u);
}

TEST_F(ScannerScan, PriorMarksCachedAnalysesAndPreparedSummaries) {
    touch(source / "a.JPG", 1'700'000'000);
    touch(source / "b.JPG", 1'700'000'001);
    touch(source / "c.JPG", 1'700'000'100);
    std::ofstream(source / "a.xmp") << R"(<x:xmpmeta><rdf:Description xmp:Rating="4"/></x:xmpmeta>)";
    ASSERT_EQ(::chmod((source / "b.JPG").c_str(), 0444), 0);
    runs->cachedToReturn[source / "c.JPG"] = std::make_shared<const ImportAIAnalysis>();
    runs->cachedToReturn[source / "gone.JPG"] = std::make_shared<const ImportAIAnalysis>();

    auto scanner = makeScanner();
    std::vector<std::string> statuses;
    // Whether the scan said it prepares the summaries of the list it shows, at each status.
    std::vector<bool> preparing;
    QObject::connect(scanner.get(), &ImportScanner::statusChanged, [&] {
        statuses.push_back(scanner->status());
        preparing.push_back(scanner->preparesFinalListSummaries());
    });
    scanner->scan(source.string());
    waitForScan(*scanner);
    const auto found = std::find(statuses.begin(), statuses.end(), "Found 3 photos. Loading AI cache...");
    ASSERT_NE(found, statuses.end());
    EXPECT_FALSE(preparing.front()) << "not before the final list";
    EXPECT_TRUE(preparing[static_cast<std::size_t>(found - statuses.begin())]) << "from the final list";
    EXPECT_FALSE(scanner->preparesFinalListSummaries()) << "not once the scan ended";
    // The publication keeps the text before " AI cache:", which the loading note does not contain.
    EXPECT_EQ(scanner->status(), "Found 3 photos. Loading AI cache... AI cache: 1 ready. Camera marks: 1 protected.");
    EXPECT_EQ(scanner->aiAnalyses().size(), 1u);
    EXPECT_EQ(scanner->items()[0].rating, 4);
    EXPECT_FALSE(scanner->items()[0].isPicked);
    EXPECT_TRUE(scanner->items()[1].isPicked);
    // Prior marks are stored, not authoritative (by the feedback pass, off
    // the main thread).
    waitUntil([&] { return !scanner->isSourceMetadataFeedbackRunning(); });
    EXPECT_EQ(store->load(scanner->items()[0].cacheRevisionKey, scanner->items()[0].url.string())->isAuthoritative,
              false);

    auto summaries = scanner->preparedReviewBurstSummaries(scanner->items());
    ASSERT_TRUE(summaries);
    EXPECT_EQ(summaries->size(), 3u) << "file-system dates never join photos into bursts";
    // The prior marks reach the prepared summaries.
    for (const auto& summary : *summaries) {
        ASSERT_EQ(summary.items.size(), 1u);
        const auto name = summary.items.front().url.filename();
        EXPECT_EQ(summary.items.front().rating, name == "a.JPG" ? 4 : 0) << name;
        EXPECT_EQ(summary.items.front().isPicked, name == "b.JPG") << name;
    }
    auto shorter = scanner->items();
    shorter.pop_back();
    EXPECT_FALSE(scanner->preparedReviewBurstSummaries(shorter));
    scanner->setAIAnalyses(scanner->aiAnalyses());
    EXPECT_FALSE(scanner->preparedReviewBurstSummaries(scanner->items())) << "the analysis revision rose";

    // The feedback pass records each prior mark (registry answers unknown by default).
    waitUntil([&] { return runs->feedback.size() == 2; });
    EXPECT_EQ(runs->feedback[0].decision, ImportAIUserDecision::rated);
    EXPECT_EQ(runs->feedback[0].origin, ImportAIDecisionOrigin::priorRating);
    EXPECT_EQ(runs->feedback[1].decision, ImportAIUserDecision::picked);
    EXPECT_EQ(runs->feedback[1].origin, ImportAIDecisionOrigin::cameraProtected);
    EXPECT_TRUE(runs->feedback[1].attempted);
    ::chmod((source / "b.JPG").c_str(), 0644);
}

TEST_F(ScannerScan, SelectionRulesAcrossPublications) {
    makePhotos(100);
    PerPhotoClock clock([](int) { return 0.0; });
    auto scanner = makeScanner({.clock = &clock});
    scanner->setItems(syntheticItems(2));
    scanner->setSelectedID(scanner->items()[1].id);
    Path chosen;
    QObject::connect(scanner.get(), &ImportScanner::statusChanged, [&] {
        // The first publication selected its first photo; the user picks another.
        if (scanner->status().starts_with("Scanning... 96") && chosen.empty()) {
            EXPECT_EQ(scanner->selectedID(), scanner->items()[0].id);
            chosen = scanner->items()[5].id;
            scanner->setSelectedID(chosen);
        }
    });
    scanner->scan(source.string());
    EXPECT_FALSE(scanner->selectedID()) << "a rescan clears the selection";
    waitForScan(*scanner);
    ASSERT_FALSE(chosen.empty());
    EXPECT_EQ(scanner->selectedID(), chosen);
}

TEST_F(ScannerScan, MarksMadeDuringAScanSurviveLaterPublications) {
    makePhotos(700);
    PerPhotoClock clock([](int) { return 0.0; });
    auto scanner = makeScanner({.clock = &clock});
    Path marked;
    QObject::connect(scanner.get(), &ImportScanner::itemsChanged, [&] {
        if (marked.empty() && scanner->items().size() == 96) {
            marked = scanner->items()[3].id;
            scanner->setRating(5, marked);
        }
    });
    scanner->scan(source.string());
    waitForScan(*scanner);
    ASSERT_FALSE(marked.empty());
    EXPECT_EQ(scanner->items()[*scanner->index(marked)].rating, 5);
}

TEST_F(ScannerScan, ReadersKeepTheirListWhileAScanPublishes) {
    makePhotos(700);
    PerPhotoClock clock([](int) { return 0.0; });
    auto scanner = makeScanner({.clock = &clock});
    struct Held {
        std::shared_ptr<const ImportScanner::Items> list;
        std::vector<std::string> names;
    };
    std::vector<Held> held;
    Path marked;
    QObject::connect(scanner.get(), &ImportScanner::itemsChanged, [&] {
        auto list = scanner->itemsList();
        if (list->empty()) return;
        held.push_back({list, names(*list)});
        if (marked.empty()) {
            // A mark while a reader holds the list: the reader's copy stays as it was.
            marked = (*list)[3].id;
            scanner->setRating(5, marked);
            EXPECT_EQ((*list)[3].rating, 0);
            EXPECT_EQ(scanner->items()[3].rating, 5);
        }
    });
    scanner->scan(source.string());
    waitForScan(*scanner);
    ASSERT_GE(held.size(), 3U) << "two publications and the final list";
    EXPECT_EQ(held[0].list->size(), 96U);
    EXPECT_EQ(held[1].list->size(), 608U);
    for (const auto& reader : held) {
        EXPECT_EQ(names(*reader.list), reader.names) << "a held list never changes";
        auto sorted = *reader.list;
        ImportScannerStatics::sortByCaptureDateThenName(sorted);
        EXPECT_EQ(names(sorted), reader.names) << "every publication is in capture order";
    }
    EXPECT_EQ(scanner->items().size(), 700U);
    EXPECT_EQ(scanner->items()[*scanner->index(marked)].rating, 5) << "the mark survives every publication";
    for (const auto& reader : held) {
        if (reader.list->size() < 608U) continue;
        const auto positions = ImportScannerStatics::indexMap(*reader.list);
        EXPECT_EQ((*reader.list)[positions.at(marked)].rating, 5) << "publications after the mark carry it";
    }
}

// A main thread that falls behind gets the newest list, not every list made
// meanwhile: at most three publications wait for it, the newest replaced.
TEST_F(ScannerScan, AMainThreadThatFallsBehindGetsTheNewestList) {
    makePhotos(2200);
    std::mutex mutex;
    std::condition_variable changed;
    bool showingFirst = false;
    bool made = false;
    // Read once per photo on the scan's thread. The 97th read comes right
    // after the first publication (96 photos): the scan goes on only once the
    // main thread shows that list, so every later one arrives while it is
    // busy (else a main thread that came late to the first list found the
    // later ones already merged). The 2200th read comes after the last
    // publication before the final list.
    PerPhotoClock clock([&](int reads) {
        std::unique_lock lock(mutex);
        if (reads == 97) (void)changed.wait_for(lock, std::chrono::seconds(60), [&] { return showingFirst; });
        if (reads == 2200) {
            made = true;
            changed.notify_all();
        }
        return 0.0;
    });
    auto scanner = makeScanner({.clock = &clock});
    std::vector<std::size_t> sizes;
    QObject::connect(scanner.get(), &ImportScanner::itemsChanged, [&] {
        if (scanner->items().empty()) return;
        sizes.push_back(scanner->items().size());
        if (sizes.size() > 1) return;
        // The main thread is busy until the scan has made every photo.
        std::unique_lock lock(mutex);
        showingFirst = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return made; }));
    });
    scanner->scan(source.string());
    waitForScan(*scanner);
    // Made: 96, 608, 1120, 1632, 2144, then the final list. Waiting when
    // the main thread came back: 608, 1120 and the newest, 2144.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{96, 608, 1120, 2144, 2200}));
}

TEST_F(ScannerScan, AScanEndsOnTheFirstPhotoUnlessThePersonChoseOne) {
    // Listed by name, dated in reverse: the first batch's first photo is not the shoot's first.
    std::vector<Path> files;
    for (int i = 0; i < 700; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        touch(source / name, 1'700'000'000.0 - i);
        files.push_back(source / name);
    }
    PerPhotoClock clock([](int) { return 0.0; });
    for (const bool personChooses : {false, true}) {
        SCOPED_TRACE(personChooses ? "the person chose a photo" : "nothing chosen");
        auto scanner = makeScanner({.clock = &clock});
        Path firstSelected;
        Path chosen;
        QObject::connect(scanner.get(), &ImportScanner::statusChanged, [&] {
            if (!firstSelected.empty() || !scanner->status().starts_with("Scanning Day 1... ")) return;
            ASSERT_TRUE(scanner->selectedID());
            firstSelected = *scanner->selectedID();
            if (personChooses) {
                chosen = scanner->items()[7].id;
                scanner->setSelectedID(chosen);
            }
        });
        scanner->scan(source.string(), files, "Day 1");
        waitForScan(*scanner);
        ASSERT_EQ(scanner->items().size(), 700U);
        EXPECT_EQ(scanner->items().front().url.filename(), "IMG_0699.JPG");
        EXPECT_EQ(firstSelected.filename(), "IMG_0095.JPG");
        EXPECT_EQ(scanner->selectedID(), personChooses ? chosen : scanner->items().front().id);
    }
}


// A rescan of the same folder shares the records of files that did not
// change with the list it replaces (the same entries, not copies), and makes
// a fresh record for every file that changed since, or whose stored marks
// did; marks made during the rescan survive its publications.
TEST_F(ScannerScan, ARescanSharesTheRecordsOfUnchangedFiles) {
    makePhotos(120);
    PerPhotoClock clock([](int) { return 0.0; });
    auto scanner = makeScanner({.clock = &clock});
    scanner->scan(source.string());
    waitForScan(*scanner);
    ASSERT_EQ(scanner->items().size(), 120U);
    const auto photo = [&](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        return source / name;
    };
    // Marked by the person after the scan: the store and the list agree.
    scanner->setRating(3, photo(60));
    const ImportItemList before = scanner->list();
    const auto entryOf = [](const ImportItemList& list, const Path& id) -> const ImportMediaItem* {
        const auto position = list.position(id);
        return position ? list.entries()[*position].get() : nullptr;
    };

    // Same size and modification time, other bytes: only the status-change time tells.
    std::ofstream(photo(2), std::ios::trunc) << "y";
    setFileTimes(photo(2), 1'700'000'002.0);
    // Grown and dated later.
    std::ofstream(photo(3), std::ios::app) << "more";
    setFileTimes(photo(3), 1'700'000'500.0);
    // Marks stored for the file by someone else than this list.
    {
        ImportCullingState state;
        state.sourceCacheKey = entryOf(before, photo(5))->cacheRevisionKey;
        state.sourcePath = photo(5).string();
        state.rating = 2;
        store->recordMarks(state, false);
    }
    std::filesystem::remove(photo(6));
    touch(photo(200), 1'700'000'300.0);

    // A mark on a shared photo at the rescan's first publication.
    Path markedDuringRescan;
    QObject::connect(scanner.get(), &ImportScanner::itemsChanged, [&] {
        if (!markedDuringRescan.empty() || scanner->items().size() < 96) return;
        markedDuringRescan = photo(70);
        ASSERT_TRUE(scanner->index(markedDuringRescan));
        scanner->setRating(5, markedDuringRescan);
    });
    scanner->scan(source.string());
    waitForScan(*scanner);
    const ImportItemList& after = scanner->list();
    ASSERT_EQ(after.size(), 120U);
    ASSERT_FALSE(markedDuringRescan.empty());

    // The photos a scan selects by itself (the earliest listed so far) have
    // their identity written again, in new entries: the unchanged photos
    // followed here are dated too late to be selected.
    struct Case {
        int photo;
        bool shared;
        std::int64_t rating;
        const char* why;
    };
    const Case cases[] = {
        {50, true, 0, "unchanged"},
        {60, true, 3, "unchanged, marked after the first scan"},
        {119, true, 0, "unchanged, the first scan's latest"},
        {2, false, 0, "rewritten at the same size and time"},
        {3, false, 0, "grown and dated later"},
        {5, false, 2, "stored marks changed"},
        {70, false, 5, "marked during the rescan"},
        {200, false, 0, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ImportMediaItem* now = entryOf(after, photo(c.photo));
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now == entryOf(before, photo(c.photo)), c.shared);
        EXPECT_EQ(now->rating, c.rating);
    }
    EXPECT_FALSE(after.position(photo(6))) << "a removed file leaves the list";
    EXPECT_NE(entryOf(after, photo(2))->cacheRevisionKey, entryOf(before, photo(2))->cacheRevisionKey);
    const ImportMediaItem& grown = *entryOf(after, photo(3));
    EXPECT_EQ(grown.captureDate, Date::fromUnixTime(1'700'000'500.0)) << "the changed file's date is made again";
    EXPECT_EQ(entryOf(before, photo(70))->rating, 0) << "the replaced list stays as it was";
    EXPECT_EQ(after[after.size() - 1].url, photo(3)) << "and orders it";
}


// A folder scan takes the listing a batch of files at a time: however small
// the batches, the scan's list is the one a single batch gives (every
// field of every photo, in the same order), over same names in several
// folders, names beyond ASCII, a long path and files that are no photo; a
// rescan in small batches shares every unchanged photo's entry.
TEST_F(ScannerScan, ListingBatchesGiveTheListOfOneBatch) {
    std::vector<Path> files;
    for (const char* folder : {"DCIM/100NCZ_9", "DCIM/101NCZ_9", "DCIM/102NCZ_9"}) {
        for (int i = 0; i < 12; ++i) files.push_back(source / folder / ("DSC_000" + std::to_string(i % 10) + (i < 10 ? "" : "b") + ".JPG"));
    }
    files.push_back(source / "Vögel" / "Eisvogel_übers_Wasser.jpg");
    files.push_back(source / "Vögel" / "鳥_カワセミ.NEF");
    Path deep = source;
    for (int i = 0; i < 10; ++i) deep /= "a_rather_long_folder_name_" + std::to_string(i);
    files.push_back(deep / (std::string(120, 'n') + ".jpg"));
    // Capture times against the walk order, with ties across folders.
    for (std::size_t i = 0; i < files.size(); ++i) touch(files[i], 1'700'000'000.0 + static_cast<double>((i * 7) % 13));
    touch(source / "DCIM" / "notes.txt");
    ASSERT_EQ(::mkfifo((source / "DCIM" / "pipe.jpg").c_str(), 0600), 0);

    const auto scanWith = [&](std::size_t batch) {
        auto scanner = makeScanner({.listingBatch = batch});
        scanner->scan(source.string());
        waitForScan(*scanner);
        return scanner;
    };
    const auto one = scanWith(4096);
    ASSERT_EQ(one->list().size(), files.size());
    // A stored mark reaches the list through any batch.
    {
        const ImportMediaItem& marked = one->list()[5];
        ImportCullingState state;
        state.sourceCacheKey = marked.cacheRevisionKey;
        state.sourcePath = marked.url.string();
        state.rating = 4;
        store->recordMarks(state, false);
    }
    one->scan(source.string());
    waitForScan(*one);
    const ImportItemList expected = one->list();
    ASSERT_EQ(expected.size(), files.size());
    EXPECT_EQ(expected[5].rating, 4);
    EXPECT_EQ(one->status(), "Found " + std::to_string(files.size()) + " photos. RAW thumbnails load only as needed.");
    // The fields a scan makes (the identity is resolved later, on its own).
    const auto made = [](const ImportMediaItem& item) {
        return std::tuple(item.id.native(), item.url.native(), item.cacheRevisionKey, item.legacyCacheRevisionKey,
                          item.previewURL ? item.previewURL->native() : std::string("-"), item.marks(),
                          item.captureDate, item.captureDateSource);
    };
    for (const std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{12}, std::size_t{13}}) {
        SCOPED_TRACE(batch);
        auto scanner = scanWith(batch);
        const ImportItemList& list = scanner->list();
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(made(list[i]), made(expected[i])) << list[i].url;
            EXPECT_EQ(list.position(list[i].id), i);
        }
        EXPECT_EQ(scanner->status(), one->status());

        // A rescan in the same batches: the same photos, each unchanged entry shared.
        const ImportItemList before = scanner->list();
        scanner->scan(source.string());
        waitForScan(*scanner);
        const ImportItemList& again = scanner->list();
        ASSERT_EQ(again.size(), before.size());
        std::size_t sharedEntries = 0;
        for (std::size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(made(again[i]), made(before[i]));
            if (again.entries()[i] == before.entries()[i]) ++sharedEntries;
        }
        // The photo a scan selects by itself gets a new entry with its identity.
        EXPECT_GE(sharedEntries + 2, again.size());
    }
}


// The scan's order grown batch by batch is exactly the stable full sort of
// every photo in the order added, whatever the batch sizes, with room
// reserved for the whole scan (the photos then never move) or not.
TEST(ScanCaptureOrder, MergedBatchesEqualAFullSort) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::optional<double>> dates;
    };
    const std::vector<Case> cases{
        {"equal dates: names decide", {"IMG_10.JPG", "IMG_2.JPG", "IMG_1.JPG", "a.jpg", "B.jpg"}, {5.0}},
        {"absent dates after dated ones", {"x.NEF", "y.NEF", "a.JPG"}, {std::nullopt, 3.0, std::nullopt, 1.0}},
        {"names with digits and equal keys",
         {"img_2.jpg", "IMG_002.jpg", "IMG_10.JPG", "IMG_9.JPG", "DSC_0100.NEF", "DSC_99.NEF"},
         {10.0, std::nullopt, 10.0}},
        {"all undated", {"c.jpg", "a.jpg", "b.jpg", "a.jpg"}, {std::nullopt}},
        {"distinct dates", {"p.jpg"}, {}},
    };
    auto ids = [](const auto& items) {
        std::vector<Path> result;
        for (const auto& item : items) {
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, ImportMediaItem>) result.push_back(item.id);
            else result.push_back(item->id);
        }
        return result;
    };
    std::mt19937 random(20'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round) {
            const bool reserved = round % 2 == 0;
            std::vector<ImportMediaItem> all;
            const int count = 1 + static_cast<int>(random() % 300);
            for (int i = 0; i < count; ++i) {
                const std::optional<double> date = c.dates.empty() ? std::optional<double>(random() % 1000)
                                                                    : c.dates[random() % c.dates.size()];
                ImportMediaItem item;
                // A folder per photo keeps ids distinct when names repeat.
                item.url = Path("/card/" + std::to_string(i)) / c.names[random() % c.names.size()];
                item.id = item.url;
                if (date) item.captureDate = Date{*date};
                all.push_back(std::move(item));
            }
            // Every other pair of rounds hands the name keys and id hashes in made beforehand.
            const bool keysGiven = round % 4 >= 2;
            ScanCaptureOrder ordered;
            if (reserved) ordered.reserve(all.size());
            const auto* storage = ordered.items().data();
            std::vector<ScanCaptureOrder::Entry> batch;
            std::vector<std::string> nameKeys;
            std::vector<std::size_t> hashes;
            for (std::size_t start = 0; start < all.size();) {
                const std::size_t size = std::min<std::size_t>(all.size() - start, random() % 64);
                for (std::size_t i = start; i < start + size; ++i) {
                    batch.push_back(std::make_shared<const ImportMediaItem>(all[i]));
                    nameKeys.push_back(nameSortKey(all[i].url.filename().native()));
                    hashes.push_back(ImportItemList::idHash(all[i].id));
                }
                if (keysGiven) ordered.addBatch(batch, nameKeys, hashes);
                else ordered.addBatch(batch);
                nameKeys.clear();
                hashes.clear();
                EXPECT_TRUE(batch.empty());
                start += size;
            }
            if (reserved) {
                EXPECT_EQ(ordered.items().data(), storage) << "round " << round;
            }
            auto expected = all;
            ImportScannerStatics::sortByCaptureDateThenName(expected);
            ASSERT_EQ(ordered.size(), all.size());
            ASSERT_EQ(ids(ordered.items()), ids(expected)) << "round " << round;
            // The hashes follow their photos, and a list made with them finds each photo.
            ASSERT_EQ(ordered.idHashes().size(), all.size());
            for (std::size_t i = 0; i < all.size(); ++i)
                EXPECT_EQ(ordered.idHashes()[i], ImportItemList::idHash(ordered.items()[i]->id)) << "round " << round;
            const ImportItemList list(ordered.items(), ordered.idHashes());
            for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list.position(list[i].id), i) << "round " << round;
            std::vector<std::size_t> taken;
            EXPECT_EQ(ids(ordered.take(taken)), ids(expected));
            EXPECT_EQ(taken.size(), all.size());
            EXPECT_EQ(ordered.size(), 0U);
        }
    }
    // A repeated id keeps its first position, with hashes given or not.
    ImportMediaItem first, again;
    first.id = again.id = "/card/a.jpg";
    again.rating = 3;
    const ImportItemList::Entries twice{std::make_shared<const ImportMediaItem>(first),
                                        std::make_shared<const ImportMediaItem>(again)};
    const std::vector<std::size_t> twiceHashes(2, ImportItemList::idHash(first.id));
    EXPECT_EQ(ImportItemList(twice).position(first.id), 0U);
    EXPECT_EQ(ImportItemList(twice, twiceHashes).position(first.id), 0U);
}

}  // namespace
}  // namespace import_scanner_scan_test
}  // namespace kelvora::test
