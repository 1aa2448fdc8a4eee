// Marks follow the photo: a marked shoot renamed (mv) or re-permissioned
// (chmod) gets new cache keys; after the rescan every mark is back without
// selecting the photos, and the "not yet matched" count shows while the
// background match runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/sha256.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/review/import_review_export_summary.h"
#include "engine/sources/source_keys.h"
#include "engine/review/import_service.h"
#include "scanner/copy_keepers_gate.h"
#include "scanner_test_support.h"
#include "support/exif_fixtures.h"

namespace kelvora::test {
namespace import_scanner_marks_match_test {
namespace {

namespace fs = std::filesystem;

class ScannerMarksMatch : public ScannerFixture {
protected:
    fs::path shoot = root.path() / "shoot";

    void SetUp() override {
        fs::create_directories(shoot);
        for (int i = 0; i < 6; ++i) {
            // Distinct pictures: each file has its own SHA-256.
            writeBytes(shoot / fmt::format("DSC_{:04}.JPG", i),
                       jpegWithExif(exifTiff({fmt::format("2026:05:01 07:30:{:02}", i * 10), "", "+00:00"})));
        }
        registry->answer = ImportPhotoIdentityStatus::verified;
    }

    void scanAndWait(ImportScanner& scanner, const fs::path& source, std::vector<std::int64_t>* counts = nullptr) {
        QMetaObject::Connection connection;
        if (counts)
            connection = QObject::connect(&scanner, &ImportScanner::photosNotYetMatchedCountChanged,
                                          [&] { counts->push_back(scanner.photosNotYetMatchedCount()); });
        scanner.scan(source.string());
        waitUntil([&] { return !scanner.isScanning(); });
        // The match pass ends with the count at 0 after its one publication.
        backgroundPool().waitIdle();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (counts) QObject::disconnect(connection);
    }

    // What the one-photo recovery leaves behind for a photo it confirmed:
    // its marks also under "photo-id:<id>" with the file's SHA-256.
    void confirmIdentities(ImportScanner& scanner) {
        for (std::size_t i = 0; i < scanner.items().size(); ++i) {
            const auto& item = scanner.items()[i];
            auto fd = ::open(item.url.c_str(), O_RDONLY | O_CLOEXEC);
            auto sha = sha256OfDescriptor(fd);
            ::close(fd);
            ASSERT_TRUE(sha);
            const std::string digest(64, static_cast<char>('a' + i));
            const std::string stableID = "qv-photo-v3:" + digest + ":" + hex64('b') + ":" + hex64('c');
            ImportPhotoIdentityRequest request{item.url, item.cacheRevisionKey, std::nullopt};
            // Unmarked photos get an entry only once marked; store them all marked.
            ImportCullingState unmarked;
            unmarked.sourceCacheKey = item.cacheRevisionKey;
            unmarked.sourcePath = item.url.string();
            unmarked.updatedAt = Date::now();
            unmarked.isAuthoritative = true;
            store->recordMarks(unmarked, false);
            ASSERT_TRUE(store->associateStablePhotoID(stableID, request, item.cacheRevisionKey, item.url.string(),
                                                      sha->hex, std::nullopt, item.legacyCacheRevisionKey,
                                                      std::nullopt));
        }
    }

    static std::map<std::string, std::tuple<std::int64_t, bool, bool>> marks(const ImportScanner& scanner) {
        std::map<std::string, std::tuple<std::int64_t, bool, bool>> out;
        for (const auto& item : scanner.items())
            out[item.url.filename().string()] = {item.rating, item.isPicked, item.isRejected};
        return out;
    }
    static std::set<std::string> keepers(const ImportScanner& scanner) {
        std::set<std::string> out;
        for (const auto& item : scanner.items())
            if (item.isKeeper()) out.insert(item.url.filename().string());
        return out;
    }
};

TEST_F(ScannerMarksMatch, RenameAndChmodKeepEveryMarkWithoutSelectingThePhotos) {
    auto scanner = makeScanner();
    scanAndWait(*scanner, shoot);
    ASSERT_EQ(scanner->items().size(), 6u);
    confirmIdentities(*scanner);
    // The photographer's marks.
    scanner->setRating(3, scanner->items()[1].id);
    scanner->pick(scanner->items()[2].id);
    scanner->setRating(5, scanner->items()[4].id);
    scanner->clear(scanner->items()[4].id);
    scanner->setRating(2, scanner->items()[5].id);
    const auto before = marks(*scanner);
    const auto keepersBefore = keepers(*scanner);
    ASSERT_EQ(keepersBefore.size(), 3u);
    // A burst the photographer reviewed (photos 1 and 2).
    ImportBurstReviewStateStore reviews(root.path() / "review" / "burst-review-state.json");
    const std::vector<ImportMediaItem> burst{scanner->items()[1], scanner->items()[2]};
    reviews.save(ImportBurstReviewState::reviewed, burst, ImportScannerStatics::sourceRootIdentity(shoot));

    // mv: every path and key changes.
    const fs::path renamed = root.path() / "shoot-renamed";
    fs::rename(shoot, renamed);
    auto after = makeScanner();
    std::vector<std::int64_t> counts;
    scanAndWait(*after, renamed, &counts);
    EXPECT_EQ(marks(*after), before);
    EXPECT_EQ(keepers(*after), keepersBefore) << "Copy Keepers copies the same keepers";
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 6) << "the count shows while the pass runs";
    EXPECT_EQ(counts.back(), 0);
    EXPECT_EQ(after->photosNotYetMatchedCount(), 0);
    for (const auto& item : after->items()) EXPECT_EQ(item.identityStatus, ImportPhotoIdentityStatus::verified);
    // The burst's review state is found again through the same match.
    const std::vector<std::vector<ImportMediaItem>> renamedBursts{{after->items()[1], after->items()[2]}};
    const auto renamedRoot = ImportScannerStatics::sourceRootIdentity(renamed);
    EXPECT_TRUE(reviews.records(renamedBursts, renamedRoot).empty()) << "new keys alone find nothing";
    auto found = reviews.records(renamedBursts, renamedRoot, after->earlierCacheKeys());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.state, ImportBurstReviewState::reviewed);
    EXPECT_EQ(found.begin()->first, ImportBurstReviewStateStore::key(renamedBursts[0], renamedRoot));

    // chmod: same paths, new status-change times, new keys.
    for (const auto& entry : fs::directory_iterator(renamed)) ::chmod(entry.path().c_str(), 0600);
    auto again = makeScanner();
    scanAndWait(*again, renamed);
    EXPECT_EQ(marks(*again), before);

    // cp: a plain copy elsewhere (new files, paths and times) gets them too.
    const fs::path copied = root.path() / "shoot-copy";
    fs::copy(renamed, copied, fs::copy_options::recursive);
    auto copy = makeScanner();
    scanAndWait(*copy, copied);
    EXPECT_EQ(marks(*copy), before);
    EXPECT_EQ(keepers(*copy), keepersBefore);

    // A second rescan finds everything under its key at once: nothing to match.
    auto settled = makeScanner();
    std::vector<std::int64_t> none;
    scanAndWait(*settled, renamed, &none);
    EXPECT_EQ(marks(*settled), before);
    EXPECT_TRUE(none.empty() || none.back() == 0);
}

// Size is the first evidence after the name: a renamed shoot where one
// photo was replaced by another picture of another size counts and hashes
// only the photos whose size matches an earlier photo of their name; the
// replaced one keeps no earlier marks.
TEST_F(ScannerMarksMatch, APhotoOfAnotherSizeIsNeitherCountedNorMatched) {
    auto scanner = makeScanner();
    scanAndWait(*scanner, shoot);
    confirmIdentities(*scanner);
    for (std::size_t i = 0; i < scanner->items().size(); ++i) scanner->setRating(1 + static_cast<std::int64_t>(i) % 5,
                                                                                  scanner->items()[i].id);
    auto before = marks(*scanner);
    ASSERT_EQ(before.size(), 6u);

    const fs::path renamed = root.path() / "shoot-renamed";
    fs::rename(shoot, renamed);
    auto other = jpegWithExif(exifTiff({"2026:05:01 07:30:30", "25", "+02:00"}));
    other.resize(other.size() + 100, 0x55);
    writeBytes(renamed / "DSC_0003.JPG", other);
    auto after = makeScanner();
    std::vector<std::int64_t> counts;
    scanAndWait(*after, renamed, &counts);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 5) << "the photo of another size is not waited for";
    EXPECT_EQ(counts.back(), 0);
    before["DSC_0003.JPG"] = {0, false, false};
    EXPECT_EQ(marks(*after), before);
}

// More than half of a scan's photos write-protected (a copy made read-only):
// the protect rule still picks them, and the status says so once.
TEST_F(ScannerMarksMatch, MostlyWriteProtectedShootsAreSaidOnce) {
    struct Case {
        int locked;
        std::string status;
    };
    for (const Case& c : {Case{3, "Found 6 photos. Camera marks: 3 protected."},
                          Case{4, "Found 6 photos. Camera marks: 4 protected. 4 write-protected photos are treated as "
                                  "camera picks."}}) {
        SCOPED_TRACE(c.locked);
        int i = 0;
        for (const auto& entry : fs::directory_iterator(shoot))
            ::chmod(entry.path().c_str(), i++ < c.locked ? 0444 : 0644);
        auto scanner = makeScanner();
        scanAndWait(*scanner, shoot);
        EXPECT_EQ(scanner->status(), c.status);
        EXPECT_EQ(keepers(*scanner).size(), static_cast<std::size_t>(c.locked));
        utilityPool().waitIdle();
    }
}

// Copy Keepers asked for while the renamed shoot is still being scanned and
// matched waits for the match, then copies the same keepers as before the
// rename; asked for while nothing runs, it starts at once.
TEST_F(ScannerMarksMatch, CopyKeepersWaitsForTheMatchAndCopiesTheSameKeepers) {
    auto scanner = makeScanner();
    scanAndWait(*scanner, shoot);
    confirmIdentities(*scanner);
    scanner->pick(scanner->items()[0].id);
    scanner->setRating(4, scanner->items()[3].id);
    const auto keepersBefore = keepers(*scanner);
    ASSERT_EQ(keepersBefore.size(), 2u);

    const fs::path renamed = root.path() / "shoot-renamed";
    fs::rename(shoot, renamed);
    auto after = makeScanner();
    after->scan(renamed.string());
    EXPECT_TRUE(after->isMatchingEarlierMarks());
    std::shared_ptr<const std::vector<ImportMediaItem>> copied;
    std::int64_t countAtStart = -1;
    const bool startedAtOnce = CopyKeepersGate::whenEarlierMarksMatched(*after, [&](auto items) {
        copied = std::move(items);
        countAtStart = after->photosNotYetMatchedCount();
    });
    EXPECT_FALSE(startedAtOnce);
    EXPECT_FALSE(copied) << "nothing starts while the scan runs";
    ASSERT_TRUE(waitUntil([&] { return copied != nullptr; }));
    EXPECT_FALSE(after->isScanning());
    EXPECT_EQ(countAtStart, 0);
    std::set<std::string> keepersCopied;
    for (const auto& item : *copied)
        if (item.isKeeper()) keepersCopied.insert(item.url.filename().string());
    EXPECT_EQ(keepersCopied, keepersBefore);

    // The copy itself, with the list the gate handed over.
    const fs::path destination = root.path() / "keepers";
    auto summary = ImportService::importKeepers(*copied, renamed.string(), destination.string());
    ASSERT_TRUE(summary) << summary.error().description();
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(destination))
        if (entry.path().extension() == ".JPG") files.insert(entry.path().filename().string());
    EXPECT_EQ(files, keepersBefore);

    // Nothing runs now: the copy starts at once.
    bool started = false;
    EXPECT_TRUE(CopyKeepersGate::whenEarlierMarksMatched(*after, [&](auto) { started = true; }));
    EXPECT_TRUE(started);
}

// A wait for one scan's match never starts a copy of the next scan's list.
TEST_F(ScannerMarksMatch, ANewScanEndsAWaitingCopyKeepers) {
    auto scanner = makeScanner();
    scanner->scan(shoot.string());
    int starts = 0;
    int dropped = 0;
    EXPECT_FALSE(CopyKeepersGate::whenEarlierMarksMatched(*scanner, [&](auto) { ++starts; }, [&] { ++dropped; }));
    scanner->scan(shoot.string());
    EXPECT_EQ(dropped, 1) << "the wait ends when the new scan starts, not when its match ends";
    waitUntil([&] { return !scanner->isScanning() && !scanner->isMatchingEarlierMarks(); });
    backgroundPool().waitIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(dropped, 1);
}

TEST_F(ScannerMarksMatch, TheSummaryAndCopyKeepersWaitForTheMatch) {
    ImportReviewExportSummary summary;
    summary.photosNotYetMatchedCount = 2;
    EXPECT_EQ(summary.exportBlocker(), "2 photos not yet matched to earlier marks.");
    const auto warnings = summary.warnings();
    EXPECT_NE(std::ranges::find(warnings, "2 photos not yet matched to earlier marks."), warnings.end());
    summary.photosNotYetMatchedCount = 1;
    EXPECT_EQ(summary.notYetMatchedText(), "1 photo not yet matched to earlier marks.");
    summary.photosNotYetMatchedCount = 0;
    EXPECT_FALSE(summary.notYetMatchedText());
    EXPECT_NE(summary.exportBlocker(), "0 photos not yet matched to earlier marks.");
}

}  // namespace
}  // namespace import_scanner_marks_match_test
}  // namespace kelvora::test
