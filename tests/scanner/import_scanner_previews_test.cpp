#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/sources/raw_thumbnail_cache.h"
#include "scanner_test_support.h"
#include "support/preview_cache_fixtures.h"

namespace kelvora::test {
namespace import_scanner_previews_test {
namespace {

using Path = std::filesystem::path;

// Preview work that holds every request until the test finishes it.
struct GatedWork {
    struct Request {
        Path url;
        std::optional<std::string> key;
        ImportTaskPriority priority;
        ImportScanner::PreviewCompletion completion;
    };
    std::vector<Request> requests;
    std::vector<Path> promoted;

    void install(ImportScanner& scanner) {
        scanner.previewWork = [this](const Path& url, const Path&, const std::optional<std::string>& key,
                                     ImportTaskPriority priority, ImportScanner::PreviewCompletion completion) {
            requests.push_back({url, key, priority, std::move(completion)});
        };
        scanner.promotePreviewWork = [this](const Path& url, const Path&, const std::optional<std::string>&,
                                            ImportTaskPriority) { promoted.push_back(url); };
    }
    // Finishes request `i` with a thumbnail (or none) and lets the result arrive.
    void finish(std::size_t i, std::optional<Path> result) {
        requests.at(i).completion(std::move(result));
        QCoreApplication::processEvents();
    }
};

class ScannerPreviews : public ScannerFixture {
protected:
    std::unique_ptr<ImportScanner> scanner = makeScanner();
    GatedWork work;

    void SetUp() override {
        work.install(*scanner);
        scanner->setItems(syntheticItems(4, "NEF"));
    }
    Path id(int i) const { return scanner->items()[i].id; }
};

TEST_F(ScannerPreviews, BatchProgressAndStatusTexts) {
    for (int i = 0; i < 3; ++i) scanner->requestPreview(id(i), ImportTaskPriority::userInitiated);
    ASSERT_EQ(work.requests.size(), 3u);
    EXPECT_EQ(work.requests[0].key, "key-0");
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{3, 0, 0, true}));
    EXPECT_EQ(scanner->rawPreviewStatus(id(0)), ImportRawPreviewStatus::loading);

    work.finish(0, std::nullopt);
    EXPECT_EQ(scanner->status(), "Loading visible RAW thumbnails 1/3 · failed 1.");
    EXPECT_EQ(scanner->rawPreviewStatus(id(0)), ImportRawPreviewStatus::failed);
    work.finish(1, Path("/thumbs/1.jpg"));
    work.finish(2, Path("/thumbs/2.jpg"));
    EXPECT_EQ(scanner->status(), "RAW thumbnails ready: 2/3. Failed: 1.");
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{3, 2, 1, false}));
    EXPECT_EQ(scanner->items()[1].previewURL, Path("/thumbs/1.jpg"));
    EXPECT_EQ(scanner->rawPreviewStatus(id(1)), ImportRawPreviewStatus::ready);

    // A finished batch is reset by the next start, which counts from 1.
    scanner->requestPreview(id(3), ImportTaskPriority::userInitiated);
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{1, 0, 0, true}));
}

TEST_F(ScannerPreviews, OneRetryPerPhotoAndPromotionOfPendingWork) {
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    scanner->requestPreview(id(0), ImportTaskPriority::background);
    EXPECT_TRUE(work.promoted.empty());
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    EXPECT_EQ(work.promoted, (std::vector<Path>{id(0)}));
    EXPECT_EQ(work.requests.size(), 1u);

    work.finish(0, std::nullopt);
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);  // the retry
    ASSERT_EQ(work.requests.size(), 2u);
    EXPECT_EQ(scanner->rawPreviewStatus(id(0)), ImportRawPreviewStatus::loading);
    work.finish(1, std::nullopt);
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    EXPECT_EQ(work.requests.size(), 2u) << "no second retry in this scan";
    EXPECT_EQ(scanner->rawPreviewStatus(id(0)), ImportRawPreviewStatus::failed);
}

TEST_F(ScannerPreviews, AnActiveAIRunKeepsItsStatus) {
    ImportAIProgress running;
    running.isActive = true;
    scanner->setAIProgress(running);
    scanner->setStatus("AI analysis running");
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    work.finish(0, Path("/thumbs/0.jpg"));
    EXPECT_EQ(scanner->status(), "AI analysis running");
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{1, 1, 0, false}));
}

TEST_F(ScannerPreviews, StaleAndReKeyedResultsAreDropped) {
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    scanner->requestPreview(id(1), ImportTaskPriority::userInitiated);
    // Photo 1 changes its key: its result only clears its request, and the batch can finish.
    scanner->modifyItem(1, [](ImportMediaItem& item) { item.cacheRevisionKey = "key-new"; });
    work.finish(1, Path("/thumbs/old.jpg"));
    EXPECT_FALSE(scanner->items()[1].previewURL);
    EXPECT_EQ(scanner->rawPreviewStatus(id(1)), ImportRawPreviewStatus::notRequested);
    work.finish(0, Path("/thumbs/0.jpg"));
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{1, 1, 0, false}));
    EXPECT_EQ(scanner->status(), "RAW thumbnails ready: 1/1.");

    // A new scan: the old work's result is dropped.
    scanner->requestPreview(id(2), ImportTaskPriority::userInitiated);
    const Path empty = root.path() / "empty";
    std::filesystem::create_directories(empty);
    scanner->scan(empty.string());
    waitUntil([&] { return !scanner->isScanning(); });
    const auto status = scanner->status();
    work.finish(2, Path("/thumbs/2.jpg"));
    EXPECT_EQ(scanner->status(), status);
    EXPECT_EQ(scanner->previewProgress(), ImportPreviewProgress{});
}

// Every photo the batch counts ends it once, whatever comes first: its own
// result, its thumbnail found in the cache by a later request while the
// result is still on the way back, or its key changing under it.
TEST_F(ScannerPreviews, TheBatchEndsWhateverEndsItsPhotos) {
    const Path cache = root.path() / "ImportPreviews";
    std::filesystem::create_directories(cache);
    ::chmod(cache.c_str(), 0700);
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    scanner->requestPreview(id(1), ImportTaskPriority::userInitiated);
    ASSERT_EQ(work.requests.size(), 2u);

    // Photo 0's work wrote its thumbnail; a paint asks again before the result arrives.
    const auto name = ImportScannerStatics::thumbnailFileName(scanner->items()[0].url, scanner->items()[0].cacheRevisionKey);
    ASSERT_TRUE(name);
    writeFile(cache / *name, makeJpeg(64, 48));
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    EXPECT_EQ(scanner->items()[0].previewURL, cache / *name);
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{2, 1, 0, true}));
    work.finish(0, cache / *name);
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{2, 1, 0, true})) << "counted once";

    // Photo 1 fails: the batch ends.
    work.finish(1, std::nullopt);
    EXPECT_EQ(scanner->previewProgress(), (ImportPreviewProgress{2, 1, 1, false}));

    // A batch whose only photo is re-keyed under its work ends too, with nothing loading.
    scanner->requestPreview(id(2), ImportTaskPriority::userInitiated);
    EXPECT_TRUE(scanner->previewProgress().isActive);
    scanner->modifyItem(2, [](ImportMediaItem& item) { item.cacheRevisionKey = "key-new"; });
    work.finish(2, Path("/thumbs/old.jpg"));
    EXPECT_FALSE(scanner->previewProgress().isActive);
}

TEST_F(ScannerPreviews, AResultAfterTheScannerIsGoneIsDropped) {
    scanner->requestPreview(id(0), ImportTaskPriority::userInitiated);
    ASSERT_EQ(work.requests.size(), 1u);
    // The result's task reaches the scanner's tracking only through a guard
    // of the scanner: a reach into the freed one fails the sanitizer build.
    scanner.reset();
    work.finish(0, Path("/thumbs/0.jpg"));
}

TEST_F(ScannerPreviews, RequestsThatNeedNoWork) {
    scanner->requestPreview(std::nullopt, ImportTaskPriority::userInitiated);
    scanner->requestPreview(Path("/elsewhere/x.NEF"), ImportTaskPriority::userInitiated);
    EXPECT_TRUE(work.requests.empty());
    EXPECT_EQ(scanner->rawPreviewStatus(std::nullopt), ImportRawPreviewStatus::ready);
    EXPECT_EQ(scanner->rawPreviewStatus(Path("/elsewhere/x.JPG")), ImportRawPreviewStatus::ready);
    EXPECT_EQ(scanner->rawPreviewStatus(Path("/elsewhere/x.NEF")), ImportRawPreviewStatus::notRequested);

    // A JPEG photo: no work.
    auto jpegs = syntheticItems(1, "JPG");
    jpegs[0].previewURL = jpegs[0].url;
    scanner->setItems(jpegs);
    scanner->requestPreview(jpegs[0].id, ImportTaskPriority::userInitiated);
    EXPECT_TRUE(work.requests.empty());

    // A RAW photo whose thumbnail is already cached gets it at once, without counting.
    auto raws = syntheticItems(1, "NEF");
    scanner->setItems(raws);
    const Path cache = root.path() / "ImportPreviews";
    std::filesystem::create_directories(cache);
    ::chmod(cache.c_str(), 0700);
    const auto name = ImportScannerStatics::thumbnailFileName(raws[0].url, raws[0].cacheRevisionKey);
    ASSERT_TRUE(name);
    writeFile(cache / *name, makeJpeg(64, 48));
    scanner->requestPreview(raws[0].id, ImportTaskPriority::userInitiated);
    EXPECT_TRUE(work.requests.empty());
    EXPECT_EQ(scanner->items()[0].previewURL, cache / *name);
    EXPECT_EQ(scanner->rawPreviewStatus(raws[0].id), ImportRawPreviewStatus::ready);
    EXPECT_EQ(scanner->previewProgress(), ImportPreviewProgress{});
}

TEST_F(ScannerPreviews, StaticLookupAnswersKnownPreviewsAtOnce) {
    auto items = syntheticItems(2, "JPG");
    items[1].previewURL = Path("/thumbs/known.jpg");
    std::vector<std::optional<Path>> answers;
    for (const auto& item : items) {
        ImportScanner::thumbnailPreviewURL(item, ImportTaskPriority::userInitiated,
                                           [&](std::optional<Path> url) { answers.push_back(url); });
    }
    EXPECT_EQ(answers, (std::vector<std::optional<Path>>{items[0].url, Path("/thumbs/known.jpg")}));
    EXPECT_EQ(scanner->previewProgress(), ImportPreviewProgress{});
}

// The real work on files on disk: a RAW with an embedded preview gets its
// thumbnail, a damaged one (the same RAW cut off inside its first IFD)
// fails after its one retry, and the batch ends either way.
TEST_F(ScannerFixture, RawThumbnailProgressEndsForRealFiles) {
    const Path folder = root.path() / "raws";
    std::filesystem::create_directories(folder);
    const Path good = folder / "GOOD.NEF";
    writeFile(good, makeTiffRaw({.subIfdJpegs = {makeJpeg(640, 426, 3)}}));
    const Path damaged = folder / "DAMAGED.NEF";
    writeFile(damaged, makeTiffRaw({.subIfdJpegs = {makeJpeg(640, 426, 4)}}).substr(0, 24));
    auto scanner = makeScanner();
    std::vector<ImportMediaItem> items;
    for (const Path& url : {good, damaged}) {
        ImportMediaItem item;
        item.id = item.url = url;
        item.cacheRevisionKey = "key-" + url.stem().string();
        items.push_back(item);
    }
    scanner->setItems(items);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const auto& item : items) scanner->requestPreview(item.id, ImportTaskPriority::userInitiated);
        waitUntil([&] { return !scanner->previewProgress().isActive; });
    }
    EXPECT_FALSE(scanner->previewProgress().isActive);
    EXPECT_TRUE(scanner->items()[0].previewURL);
    EXPECT_EQ(scanner->rawPreviewStatus(good), ImportRawPreviewStatus::ready);
    EXPECT_FALSE(scanner->items()[1].previewURL);
    EXPECT_EQ(scanner->rawPreviewStatus(damaged), ImportRawPreviewStatus::failed);
    const auto& progress = scanner->previewProgress();
    EXPECT_EQ(progress.ready + progress.failed, progress.total);
}

}  // namespace
}  // namespace import_scanner_previews_test
}  // namespace kelvora::test
