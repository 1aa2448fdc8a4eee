/*
 * Checks how the import scanner recovers photo identities after a scan and feeds prior marks back.
 * The fixture's registry is set to answer verified, ambiguous or unknown, and that answer decides
 * what each item's identity fields become and what feedback events `runs` records. Tests that must
 * pause the work close the registry's gate and wait until a given number of resolutions have
 * entered it. They then act on the scanner, open the gate and poll with waitUntil. A last test
 * checks that a read-only camera file counts as protected.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "scanner_test_support.h"

namespace kelvora::test {
namespace import_scanner_recovery_test {
namespace {

using Path = std::filesystem::path;
using Status = ImportPhotoIdentityStatus;

// Adds a source folder under the fixture's temporary root and two item builders on top of
// ScannerFixture.
class ScannerRecovery : public ScannerFixture {
protected:
    Path source = root.path() / "source";

    // Photos a.JPG (side file: rating 2) and b.JPG (side file: rating 3).
    std::unique_ptr<ImportScanner> scanTwoRatedPhotos() {
        std::filesystem::create_directories(source);
        std::ofstream(source / "a.JPG") << "a";
        std::ofstream(source / "b.JPG") << "b";
        std::ofstream(source / "a.xmp") << R"(<r xmp:Rating="2"/>)";
        std::ofstream(source / "b.xmp") << R"(<r xmp:Rating="3"/>)";
        auto scanner = makeScanner();
        scanner->scan(source.string());
        // The scan runs off the main thread, so this only waits for the list; the identity and
        // feedback pass can still be running when the scanner is returned.
        waitUntil([&] { return !scanner->isScanning(); });
        return scanner;
    }

    // Each item gets the same validIdentity fields and verified status, so the scanner starts from
    // a complete identity instead of one it must resolve.
    static std::vector<ImportMediaItem> verifiedItems(int count) {
        auto items = syntheticItems(count);
        for (auto& item : items) {
            const auto identity = validIdentity();
            item.stablePhotoID = identity.stablePhotoID;
            item.assetSHA256 = identity.assetSHA256;
            item.identityStatus = Status::verified;
            item.identityAlgorithmVersion = identity.algorithmVersion;
        }
        return items;
    }
};

TEST_F(ScannerRecovery, FeedbackPassRecordsPriorMarksWithTheResolvedIdentity) {
    registry->resolutionStatus = Status::verified;
    registry->resolutionIdentity = validIdentity();
    auto scanner = scanTwoRatedPhotos();
    // The side-file ratings 2 and 3 give exactly two feedback events, one per photo.
    waitUntil([&] { return runs->feedback.size() == 2; });
    for (const auto& event : runs->feedback) {
        EXPECT_EQ(event.decision, ImportAIUserDecision::rated);
        EXPECT_EQ(event.origin, ImportAIDecisionOrigin::priorRating);
        EXPECT_EQ(event.status, Status::verified);
        ASSERT_TRUE(event.identity);
        EXPECT_TRUE(event.attempted);
    }
    EXPECT_EQ(scanner->items()[0].stablePhotoID, validIdentity().stablePhotoID);
    EXPECT_EQ(scanner->items()[0].identityStatus, Status::verified);
    // The marks moved to the stable identity in the file.
    waitUntil([&] { return !store->hasPendingChanges(); });
    EXPECT_TRUE(storedFile().contains("photo-id:" + validIdentity().stablePhotoID));
}

TEST_F(ScannerRecovery, AuthoritativeMarksOfTheSamePictureWinWithoutFeedback) {
    registry->resolutionStatus = Status::verified;
    registry->resolutionIdentity = validIdentity();
    std::filesystem::create_directories(cullingURL.parent_path());
    // A culling entry keyed by the stable ID the registry resolves, marked authoritative with
    // rating 5 and picked; it must override the side-file ratings 2 and 3.
    writeFile(cullingURL, R"({"photo-id:)" + validIdentity().stablePhotoID + R"(": {
        "sourceCacheKey": "elsewhere", "sourcePath": "/elsewhere/a.JPG", "rating": 5, "isPicked": true,
        "isRejected": false, "updatedAt": "2026-01-01T00:00:00Z", "isAuthoritative": true,
        "identityStatus": "verified", "identityAlgorithmVersion": "canonical-visual-rgba8-v3",
        "assetSHA256": ")" + hex64('d') + R"("}})");
    auto scanner = scanTwoRatedPhotos();
    // Both photos resolve to the same identity, so both take the authoritative rating 5.
    waitUntil([&] { return scanner->items()[0].rating == 5 && scanner->items()[1].rating == 5; });
    EXPECT_TRUE(scanner->items()[0].isPicked);
    EXPECT_TRUE(runs->feedback.empty());
    EXPECT_FALSE(scanner->preparedReviewBurstSummaries(scanner->items()));
}

TEST_F(ScannerRecovery, AmbiguousIdentityIsClearedAndRecordedWithoutIdentity) {
    registry->resolutionStatus = Status::ambiguous;
    auto scanner = scanTwoRatedPhotos();
    waitUntil([&] { return runs->feedback.size() == 2; });
    EXPECT_EQ(scanner->items()[0].identityStatus, Status::ambiguous);
    // Ambiguous keeps the algorithm version of the answer but drops the stable ID.
    EXPECT_EQ(scanner->items()[0].identityAlgorithmVersion, "canonical-visual-rgba8-v3");
    EXPECT_FALSE(scanner->items()[0].stablePhotoID);
    EXPECT_EQ(runs->feedback[0].status, Status::ambiguous);
    EXPECT_FALSE(runs->feedback[0].identity);
}

TEST_F(ScannerRecovery, MarksChangedBeforeThePassReachesAPhotoAreLeftAlone) {
    registry->closeGate();
    auto scanner = scanTwoRatedPhotos();
    // Both resolutions are held at the gate, so the rating change lands before the pass reaches
    // photo 0.
    registry->waitForEntered(2);
    scanner->setRating(1, scanner->items()[0].id);
    // Clearing drops events recorded before the gate opened, so the wait for one event counts only
    // what the pass does afterwards.
    runs->feedback.clear();
    const auto before = scanner->items()[0];
    registry->openGate();
    waitUntil([&] { return runs->feedback.size() == 1; });
    EXPECT_EQ(runs->feedback[0].itemID, scanner->items()[1].id);
    EXPECT_EQ(scanner->items()[0], before) << "no identity writes for the changed photo";
}

TEST_F(ScannerRecovery, NewScanEndsThePassWithItsBulkUpdateClosed) {
    registry->closeGate();
    auto scanner = scanTwoRatedPhotos();
    // The selected photo's recovery and the pass are both inside a resolution.
    registry->waitForEntered(2);
    ImportCullingState deferred;
    deferred.sourceCacheKey = "held";
    deferred.sourcePath = "/held.JPG";
    // This write arrives while the pass's bulk update is open.
    store->recordMarks(deferred, true);
    EXPECT_TRUE(store->hasPendingChanges()) << "held back by the pass's bulk update";
    const Path empty = root.path() / "empty";
    std::filesystem::create_directories(empty);
    // Rescanning an empty folder must end the pass: once the gate opens and the resolution in
    // flight returns, the bulk update closes, the held write is flushed, and no feedback or third
    // resolution follows.
    scanner->scan(empty.string());
    waitUntil([&] { return !scanner->isScanning(); });
    registry->openGate();
    waitUntil([&] { return !store->hasPendingChanges(); });
    EXPECT_TRUE(storedFile().contains("held"));
    // Pumps the event loop for about 100 ms so late work posted to the main thread would arrive
    // before the checks.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(runs->feedback.empty());
    EXPECT_EQ(registry->resolvedURLs().size(), 2u) << "the pass stopped after the photo in flight";
}

TEST_F(ScannerRecovery, CompleteVerifiedIdentityOnlyRechecksTheBinding) {
    auto scanner = makeScanner();
    scanner->setItems(verifiedItems(2));
    // Taken before selecting, so the wait ends only after the recheck's write raises the revision.
    const auto revision = scanner->itemsRevision();
    scanner->setSelectedID(scanner->items()[1].id);
    waitUntil([&] { return scanner->itemsRevision() > revision; });
    EXPECT_EQ(registry->resolutions, 0);
    EXPECT_GE(registry->validations, 2) << "validated in the background, once more just before the write";
    EXPECT_EQ(registry->mainThreadValidations, 0) << "the main thread only writes";
    EXPECT_EQ(scanner->items()[1].identityStatus, Status::verified);
}

TEST_F(ScannerRecovery, FailedBindingClearsTheIdentity) {
    // The binding check answers unknown, so the recheck fails and the verified identity is
    // cleared.
    registry->answer = Status::unknown;
    auto scanner = makeScanner();
    scanner->setItems(verifiedItems(1));
    scanner->setSelectedID(scanner->items()[0].id);
    waitUntil([&] { return !scanner->items()[0].stablePhotoID; });
    EXPECT_EQ(scanner->items()[0].identityStatus, Status::unknown);
    EXPECT_FALSE(scanner->items()[0].assetSHA256);
    EXPECT_FALSE(scanner->items()[0].identityAlgorithmVersion);
}

TEST_F(ScannerRecovery, LatestSelectionWinsAndThumbnailRequestsNeverDisplaceIt) {
    auto scanner = makeScanner();
    scanner->setItems(syntheticItems(6, "NEF"));
    const auto id = [&](int i) { return scanner->items()[i].id; };
    // Preview requests start no real preview work.
    scanner->previewWork = [](const Path&, const Path&, const std::optional<std::string>&, ImportTaskPriority,
                              ImportScanner::PreviewCompletion) {};
    registry->closeGate();
    scanner->setSelectedID(id(0));
    // The first selection is held inside its resolution; later requests queue behind it.
    registry->waitForEntered(1);
    scanner->setSelectedID(id(1));  // pending, then replaced
    scanner->setSelectedID(id(2));
    scanner->requestPreview(id(3), ImportTaskPriority::userInitiated);  // pending thumbnail, then replaced
    scanner->requestPreview(id(4), ImportTaskPriority::userInitiated);
    scanner->setSelectedID(id(2));  // same value: nothing scheduled
    registry->openGate();
    waitUntil([&] { return registry->resolvedURLs().size() == 3; });
    // Of the queued work only the newest selection (2) and the newest thumbnail request (4) run
    // after 0, and reselecting 2 adds nothing.
    EXPECT_EQ(registry->resolvedURLs(), (std::vector<Path>{id(0), id(2), id(4)}));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(registry->resolvedURLs().size(), 3u);
}

TEST(CameraProtect, ReadOnlyFilesAreProtected) {
    ScopedTempDir dir;
    const auto file = dir / "a.NEF";
    writeFile(file, "x");
    EXPECT_FALSE(CameraMetadataService::isFileProtected(file));
    // Mode 0444 removes write permission, which alone makes the file protected.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_TRUE(CameraMetadataService::isFileProtected(file));
    EXPECT_FALSE(CameraMetadataService::isFileProtected(dir / "missing.NEF"));
}

}  // namespace
}  // namespace import_scanner_recovery_test
}  // namespace kelvora::test
