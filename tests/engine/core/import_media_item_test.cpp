/*
 * Checks the import media record: which mix of flags and rating makes a keeper, that equality and
 * hashing cover each listed field, the capture-date source strings and which sources burst
 * grouping may trust, and how compare selections and best-shot candidates are identified.
 */
#include "engine/core/import_media_item.h"

#include <functional>
#include <unordered_set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace import_media_item_test {
namespace {

// Uses the path as both id and url and derives the cache key from it, so records built from
// different paths differ.
ImportMediaItem item(const std::string& path) {
    ImportMediaItem i;
    i.id = i.url = path;
    i.cacheRevisionKey = "cache-revision-v2:" + path;
    return i;
}

TEST(ImportMediaItemTest, KeeperRule) {
    struct Case {
        std::int64_t rating;
        bool picked, rejected, keeper;
    };
    const Case cases[] = {
        {0, true, true, false}, {3, false, false, true}, {0, false, false, false},
        {0, true, false, true}, {5, false, true, false}, {1, false, false, true},
    };
    // A rejection outweighs both a pick and a rating. Otherwise a pick or a nonzero rating (1 and
    // 3 here) makes a keeper, and a rating of 0 with no pick does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rating << c.picked << c.rejected);
        auto i = item("/a.jpg");
        i.rating = c.rating;
        i.isPicked = c.picked;
        i.isRejected = c.rejected;
        EXPECT_EQ(i.isKeeper(), c.keeper);
    }
}

TEST(ImportMediaItemTest, AnySingleFieldChangeMakesRecordsUnequal) {
    const auto base = item("/card/IMG_1.NEF");
    const std::function<void(ImportMediaItem&)> changes[] = {
        [](auto& i) { i.legacyCacheRevisionKey = "old"; },
        [](auto& i) { i.stablePhotoID = "qv-photo-v3:x"; },
        [](auto& i) { i.identityStatus = ImportPhotoIdentityStatus::verified; },
        [](auto& i) { i.identityAlgorithmVersion = "canonical-visual-rgba8-v3"; },
        [](auto& i) { i.assetSHA256 = std::string(64, 'a'); },
        [](auto& i) { i.previewURL = "/cache/p.jpg"; },
        [](auto& i) { i.rating = 2; },
        [](auto& i) { i.isPicked = true; },
        [](auto& i) { i.isRejected = true; },
        [](auto& i) { i.captureDate = Date{0}; },
        [](auto& i) { i.captureDateSource = ImportCaptureDateSource::metadata; },
    };
    // Every changed copy goes into one hash set. Ending with one entry per change plus the base
    // proves that each change yields a distinct record, while copies stay equal and hash alike.
    std::unordered_set<ImportMediaItem> all{base};
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        SCOPED_TRACE(k);
        auto changed = base;
        changes[k](changed);
        EXPECT_NE(changed, base);
        all.insert(changed);
        auto copy = changed;
        EXPECT_EQ(copy, changed);
        EXPECT_EQ(std::hash<ImportMediaItem>{}(copy), std::hash<ImportMediaItem>{}(changed));
    }
    EXPECT_EQ(all.size(), std::size(changes) + 1);
}

TEST(ImportCaptureDateSourceTest, StringsAndReliability) {
    EXPECT_EQ(fromString<ImportCaptureDateSource>("cameraFileSystem"), ImportCaptureDateSource::cameraFileSystem);
    EXPECT_FALSE(fromString<ImportCaptureDateSource>("camerafilesystem").has_value());
    EXPECT_EQ(toString(ImportCaptureDateSource::fileSystem), "fileSystem");
    // Metadata and camera file-system dates may drive burst grouping; plain file-system dates and
    // unknown dates may not.
    EXPECT_TRUE(isReliableForBurstGrouping(ImportCaptureDateSource::metadata));
    EXPECT_TRUE(isReliableForBurstGrouping(ImportCaptureDateSource::cameraFileSystem));
    EXPECT_FALSE(isReliableForBurstGrouping(ImportCaptureDateSource::fileSystem));
    EXPECT_FALSE(isReliableForBurstGrouping(ImportCaptureDateSource::unknown));
    EXPECT_EQ(decodeEnum<ImportCaptureDateSource>(nlohmann::json("metadata")).value(),
              ImportCaptureDateSource::metadata);
    EXPECT_FALSE(decodeEnum<ImportCaptureDateSource>(nlohmann::json("Metadata")).has_value());
}

TEST(ImportCompareSelectionTest, IdJoinsPathsInPaneOrder) {
    // Paths are joined with "::" in pane order, so swapping panes gives another id, and an empty
    // selection gives an empty id.
    EXPECT_EQ(ImportCompareSelection{}.id(), "");
    EXPECT_EQ(ImportCompareSelection{{item("/A.jpg")}}.id(), "/A.jpg");
    EXPECT_EQ((ImportCompareSelection{{item("/A.jpg"), item("/B.jpg")}}.id()), "/A.jpg::/B.jpg");
    EXPECT_EQ((ImportCompareSelection{{item("/B.jpg"), item("/A.jpg")}}.id()), "/B.jpg::/A.jpg");
}

TEST(ImportBestShotCandidateTest, EqualityCoversRankButIdIsThePhoto) {
    ImportBestShotCandidate a{"b1", "Burst 1", 0, 4, item("/a.jpg"), 1, 80.0, std::nullopt};
    auto b = a;
    b.rankInBurst = 2;
    EXPECT_NE(a, b);
    // Rank in burst and the global score both take part in equality, but id depends only on the
    // photo, so differently ranked candidates share an id.
    EXPECT_EQ(a.id(), b.id());
    auto c = a;
    c.globalScore = 0.0;
    EXPECT_NE(a, c);
    auto d = a;
    d.burstScore = 80.0;
    EXPECT_EQ(a, d);
}

}  // namespace
}  // namespace import_media_item_test
}  // namespace kelvora
