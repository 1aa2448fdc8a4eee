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

}  // namespace
}  // namespace import_scanner_previews_test
}  // namespace kelvora::test
