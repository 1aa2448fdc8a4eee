/*
 * Tests the raw thumbnail cache, using files built by the RawPreviewTest fixture in a temporary
 * root. Thumbnails live in cache/ImportPreviews and are named "<stem>__<key>.jpg".
 * cachedPreviewURL looks up an existing file, prepareRawPreview makes or reuses one, and
 * thumbnailFileName derives the name. Verified keys come from makeVerifiedRevisionKey; the cases
 * cover refusal of unverified keys, witness checks against a changed source, removal of invalid
 * files, other raw kinds, non-raw sources, the name length limit, and the registry's
 * thumbnailWork.
 */
#include "engine/sources/raw_thumbnail_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/sources/import_preview_work.h"
#include "engine/imaging/raw_preview_test_fixture.h"

namespace kelvora {
namespace raw_thumbnail_cache_test {
namespace {

namespace fs = std::filesystem;
using namespace ImportScannerStatics;

// The tests treat this key as legacy, accepted with no witness check.
const std::string kLegacyKey = "0123456789abcdef";

class RawThumbnailCacheTest : public test::RawPreviewTest {
protected:
    fs::path thumbs() const { return root_ / "cache" / "ImportPreviews"; }
    static std::string verifiedKey(const fs::path& source) {
        // Falls back to a fixed string when no verified key can be made for the source.
        return makeVerifiedRevisionKey("ab", source).value_or("unverifiable");
    }
    std::vector<std::string> thumbEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload makes a missing folder yield an empty list instead of throwing.
        for (const auto& e : fs::directory_iterator(thumbs(), ec)) names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(RawThumbnailCacheTest, NefThumbnailIsTheEmbeddedJpegAndIsFoundAgain) {
    const std::string jpeg = test::makeJpeg(320, 240, 3);
    auto source = nef("DSC_4411.NEF", jpeg);
    const std::string key = verifiedKey(source);

    // Before any preparation the lookup finds nothing, and it must not create the folder.
    EXPECT_FALSE(cachedPreviewURL(source, thumbs(), key));
    EXPECT_FALSE(fs::exists(thumbs())) << "a lookup never creates the folder";

    auto made = prepareRawPreview(source, thumbs(), key);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, thumbs() / ("DSC_4411__" + key + ".jpg"));
    EXPECT_EQ(test::readFile(*made), jpeg);
    // The thumbnail is owner read/write only, and its folder is owner-only as well.
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(thumbs()).permissions() & fs::perms::all, fs::perms::owner_all);
    // An empty call log means the NEF's embedded JPEG was extracted without running exiftool.
    EXPECT_EQ(calls(), "") << "no exiftool call";

    EXPECT_EQ(cachedPreviewURL(source, thumbs(), key), made);
    EXPECT_EQ(prepareRawPreview(source, thumbs(), key), made) << "reused";
    // Repeated lookups and preparations leave exactly one file.
    EXPECT_EQ(thumbEntries(), std::vector<std::string>{made->filename().string()});
}

TEST_F(RawThumbnailCacheTest, UnverifiedKeysOpenNothing) {
    auto source = nef("DSC_1.NEF", test::makeJpeg(320, 240));
    // Keys marked unverified are refused by both the lookup and the preparation, and neither
    // creates the folder.
    for (const std::string key : {"cache-revision-unverified:1:abc", "raw-full-unverified:abc"}) {
        EXPECT_FALSE(cachedPreviewURL(source, thumbs(), key)) << key;
        EXPECT_FALSE(prepareRawPreview(source, thumbs(), key)) << key;
        EXPECT_FALSE(fs::exists(thumbs())) << key;
    }
}

TEST_F(RawThumbnailCacheTest, WitnessMismatchLeavesTheThumbnailOnDisk) {
    auto source = nef("DSC_2.NEF", test::makeJpeg(320, 240));
    const std::string key = verifiedKey(source);
    auto made = prepareRawPreview(source, thumbs(), key);
    ASSERT_TRUE(made);
    // Appending bytes changes the source, so its witness no longer matches the key.
    test::writeFile(source, test::readFile(source) + "changed");
    EXPECT_FALSE(cachedPreviewURL(source, thumbs(), key));
    EXPECT_FALSE(prepareRawPreview(source, thumbs(), key));
    EXPECT_TRUE(fs::exists(*made));
    // A legacy key is used without any witness check.
    const auto legacy = thumbs() / ("DSC_2__" + kLegacyKey + ".jpg");
    // A copy under the legacy key shows that the lookup skips the witness for that key.
    fs::copy_file(*made, legacy);
    EXPECT_EQ(cachedPreviewURL(source, thumbs(), kLegacyKey), legacy);
}

TEST_F(RawThumbnailCacheTest, InvalidFilesAreRemovedByTheLookupAndReplacedByThePreparation) {
    const std::string jpeg = test::makeJpeg(320, 240, 5);
    auto source = nef("DSC_3.NEF", jpeg);
    const auto name = thumbs() / ("DSC_3__" + kLegacyKey + ".jpg");
    struct Case {
        const char* what;
        std::string bytes;
    };
    // 1022 bytes plus the FF D9 end marker make exactly 1024 bytes, which is still treated as
    // invalid.
    std::string exactly1024 = jpeg.substr(0, 1022) + "\xFF\xD9";
    const Case cases[] = {
        {"exactly 1024 bytes", exactly1024},
        {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2)},
        {"not an image", std::string(5000, 'x')},
    };
    // Per case: the lookup deletes the bad file, then the same bytes are rewritten and preparation
    // replaces them with the embedded JPEG.
    for (const auto& c : cases) {
        fs::create_directories(thumbs());
        test::writeFile(name, c.bytes);
        EXPECT_FALSE(cachedPreviewURL(source, thumbs(), kLegacyKey)) << c.what;
        EXPECT_FALSE(fs::exists(name)) << c.what;
        test::writeFile(name, c.bytes);
        EXPECT_EQ(prepareRawPreview(source, thumbs(), kLegacyKey), name) << c.what;
        EXPECT_EQ(test::readFile(name), jpeg) << c.what;
        fs::remove(name);
    }
}

TEST_F(RawThumbnailCacheTest, OtherRawKindsAreServedByTheirFullPreview) {
    // A CR3 source; answer supplies the fixture's PreviewImage reply that the full preview is
    // built from.
    auto source = photo("IMG_0002.CR3", "not a nikon file");
    answer("PreviewImage", test::makeJpeg(64, 48));
    const std::string key = verifiedKey(source);
    auto full = RawFullPreviewCache::prepareFullPreview(source, key, std::nullopt);
    ASSERT_TRUE(full);
    // The full preview's own URL is returned, with no copy made under a thumbnail name.
    EXPECT_EQ(prepareRawPreview(source, thumbs(), key), full->url);
    EXPECT_TRUE(thumbEntries().empty()) << "nothing stays under the thumbnail name";
}

TEST_F(RawThumbnailCacheTest, ANonRawSourceIsItsOwnPreview) {
    auto source = photo("P1.jpg", test::makeJpeg(64, 48));
    // A non-raw source is returned as its own path, and nothing is written.
    EXPECT_EQ(prepareRawPreview(source, thumbs(), kLegacyKey), source);
    EXPECT_TRUE(thumbEntries().empty());
}

TEST_F(RawThumbnailCacheTest, NamesStayWithinTheFileNameLimit) {
    // The key is 18 + 16 + 1 + 64 = 99 bytes, so "DSC_1__" + key + ".jpg" is 110 bytes, within the
    // limit.
    const std::string key = "cache-revision-v2:0123456789abcdef:" + std::string(64, 'a');
    EXPECT_EQ(thumbnailFileName("/p/DSC_1.NEF", key), "DSC_1__" + key + ".jpg");
    EXPECT_EQ(thumbnailFileName("/p/NOEXT", "k"), "NOEXT__k.jpg");
    // A key with a slash, or one too long to fit in a name, yields no name.
    EXPECT_FALSE(thumbnailFileName("/p/a.NEF", "a/b"));
    EXPECT_FALSE(thumbnailFileName("/p/a.NEF", std::string(300, 'k')));

    // 240 bytes of two-byte letters: cut on a scalar boundary, digest added.
    std::string stem;
    while (stem.size() < 240) stem += "\xC3\xA9";
    const auto name = thumbnailFileName("/p/" + stem + ".NEF", key);
    ASSERT_TRUE(name);
    EXPECT_LE(name->size(), maximumThumbnailNameBytes);
    EXPECT_TRUE(utf8::isValid(*name));
    EXPECT_TRUE(name->ends_with("__" + key + ".jpg"));
    // The name depends only on the stem, not on the directory.
    EXPECT_EQ(thumbnailFileName("/q/" + stem + ".NEF", key), name) << "stable";
    // One extra character past the cut still changes the name, because the digest covers the whole
    // stem.
    EXPECT_NE(thumbnailFileName("/p/" + stem + "x.NEF", key), name) << "the digest covers the whole stem";

    // And the file is really made under it.
    const std::string jpeg = test::makeJpeg(320, 240, 7);
    auto source = nef(stem + ".NEF", jpeg);
    auto made = prepareRawPreview(source, thumbs(), verifiedKey(source));
    ASSERT_TRUE(made);
    EXPECT_LE(made->filename().string().size(), maximumThumbnailNameBytes);
    EXPECT_EQ(test::readFile(*made), jpeg);
}

// The shared registry's work: without a key, the key is computed from the
// file, and the thumbnail it prepares is found by the lookup under that key.
TEST_F(RawThumbnailCacheTest, PreviewLanesPrepareThroughTheCache) {
    const std::string jpeg = test::makeJpeg(320, 240, 9);
    auto source = nef("DSC_9.NEF", jpeg);
    // Uses the registry's real thumbnailWork rather than a gated stub.
    ImportPreviewWorkRegistry registry(&ImportPreviewWorkRegistry::thumbnailWork);
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<fs::path>> results;
    for (auto priority : {ImportTaskPriority::userInitiated, ImportTaskPriority::utility}) {
        // With no key passed, the work must derive one, and both priorities must end with the same
        // path.
        registry.preview(source, thumbs(), std::nullopt, priority, [&](std::optional<fs::path> result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
            done.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return results.size() == 2; });
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0]->parent_path(), thumbs());
    EXPECT_EQ(test::readFile(*results[0]), jpeg);
    const std::string name = results[0]->filename().string();
    ASSERT_TRUE(name.starts_with("DSC_9__") && name.ends_with(".jpg"));
    // Dropping "DSC_9__" (7 bytes) and ".jpg" (4 bytes) recovers the computed key.
    const std::string key = name.substr(7, name.size() - 11);
    EXPECT_EQ(cachedPreviewURL(source, thumbs(), key), results[0]);
}

}  // namespace
}  // namespace raw_thumbnail_cache_test
}  // namespace kelvora
