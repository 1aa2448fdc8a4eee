/*
 * Exercises the cache of full-size previews taken from RAW photos. It covers how preview files are
 * named and bound to a source file and key, when a remembered or on-disk preview may be served,
 * and how the cache folder is chosen and redirected. The fixture's place() writes preview files by
 * hand under the path-bound name, stamped relative to the source's status change time;
 * rememberedFullPreview is then asked whether it serves them. Serving depends on the preview's
 * size, on whether the key is verified against the file, on the source being older than the
 * preview, on which extraction source produced it and, when a digest is given, on a matching
 * provenance side file. The last tests cover scoped folder redirection, its fallbacks for unsafe
 * or product-cache targets, and the folders under the disk budget.
 */
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/runtime/source_witness.h"
#include "engine/runtime/product_store_paths.h"
#include "raw_preview_test_fixture.h"

namespace kelvora {
namespace raw_full_preview_cache_test {
namespace {

using test::RawPreviewTest;

// A key that is not a verified revision key. Serving with it depends on the preview being newer
// than the source, as the freshness test shows.
const std::string kKey = "0123456789abcdef";

// Sets a file's modification time (and access time) to `t`.
void setTimes(const std::filesystem::path& path, timespec t) {
    // utimensat takes the access time and then the modification time; both are set so any
    // comparison sees the same instant.
    timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The status change time is kept by the kernel and not set by utimensat, so placed previews are
// stamped against the source's own clock.
timespec statusChangeTime(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ctim;
}

class RawFullPreviewCacheTest : public RawPreviewTest {
protected:
    // A preview file placed by hand under the path-bound name, older than its source.
    PreparedRawFullPreview place(const std::filesystem::path& source, const std::string& key,
                                 RawFullPreviewSource kind, const std::string& bytes) {
        std::filesystem::create_directories(cacheFolder());
        PreparedRawFullPreview p{cacheFolder() / raw_full_preview_detail::pathBoundPreviewName(source, key, kind), kind};
        test::writeFile(p.url, bytes);
        // The preview is stamped 60 s after the source's status change time, so by default the
        // source counts as older and the preview as fresh.
        timespec later = statusChangeTime(source);
        later.tv_sec += 60;
        setTimes(p.url, later);
        return p;
    }
};

TEST_F(RawFullPreviewCacheTest, RawTestUsesTheElevenExtensionsInAnyCase) {
    EXPECT_TRUE(RawFullPreviewCache::isRawURL("/p/DSC_0001.NEF"));
    EXPECT_TRUE(RawFullPreviewCache::isRawURL("/p/a.Cr3"));
    EXPECT_FALSE(RawFullPreviewCache::isRawURL("/p/IMG_0001.JPG"));
    EXPECT_FALSE(RawFullPreviewCache::isRawURL("/p/nef"));
    // Only eleven extensions count, in any letter case. A bare "nef" with no dot does not, and a
    // non-RAW path comes back unchanged as its own full preview.
    EXPECT_EQ(RawFullPreviewCache::rawExtensions().size(), 11u);
    EXPECT_EQ(RawFullPreviewCache::cachedFullPreviewURL("/p/IMG_0001.JPG", kKey), std::filesystem::path("/p/IMG_0001.JPG"));
}

TEST_F(RawFullPreviewCacheTest, NamesIdentitiesAndProvenanceBytesAreExact) {
    const std::string key = "cache-revision-v2:0123456789abcdef:" + std::string(64, 'e');
    // The name joins the source stem, the key verbatim, the cache version and the extraction
    // source with double underscores.
    EXPECT_EQ(raw_full_preview_detail::pathBoundPreviewName("/p/DSC_0001.NEF", key, RawFullPreviewSource::exifToolJpgFromRaw),
              "DSC_0001__" + key + "__full-v3-provenance__src-exiftool-jpg-from-raw.jpg");
    EXPECT_EQ(raw_full_preview_detail::provenanceURL("/c/x.jpg"), std::filesystem::path("/c/x.jpg.provenance.json"));
    // The identity is built from the cache folder and the name only, not the source's folder, so
    // "/elsewhere" gives the same identity as any other directory.
    EXPECT_EQ(raw_full_preview_detail::previewIdentity("/elsewhere/DSC_0001.NEF", key),
              cacheFolder().string() + "|DSC_0001__" + key + "__full-v3-provenance");

    const std::string asset(64, 'a');
    // The descriptor-bound name hashes the file name, key and version joined by NUL bytes, and
    // carries the source asset digest in the clear.
    const std::string digest = sha256Hex(std::string_view(std::string("DSC_0001.NEF") + '\0' + key + '\0' + "full-v3-provenance"));
    EXPECT_EQ(raw_full_preview_detail::descriptorBoundPreviewName("/x/DSC_0001.NEF", key, asset,
                                                              RawFullPreviewSource::nikonEmbeddedJPEG),
              "rawfd-" + digest + "__asset-" + asset + "__full-v3-provenance__src-nikon-embedded-jpeg.jpg");

    // Keys appear in alphabetical order with no spaces, so the bytes are exact and can be compared
    // whole.
    EXPECT_EQ(raw_full_preview_detail::provenanceJSON("K", RawFullPreviewSource::exifToolOtherImage, asset,
                                                  std::string(64, 'b')),
              R"({"cacheKey":"K","cacheVersion":"full-v3-provenance","extractionSource":"exiftool-other-image",)"
              R"("previewSHA256":")" + std::string(64, 'b') + R"(","schemaVersion":1,"sourceAssetSHA256":")" + asset +
                  R"("})");
    for (auto kind : {RawFullPreviewSource::nikonEmbeddedJPEG, RawFullPreviewSource::exifToolPreviewImage})
        EXPECT_EQ(rawFullPreviewSourceFromString(toString(kind)), kind);
    // Parsing a source name is case-sensitive, so a capitalised spelling gives none.
    EXPECT_EQ(rawFullPreviewSourceFromString("Nikon-Embedded-JPEG"), std::nullopt);
}

TEST_F(RawFullPreviewCacheTest, RelativePathsStayInsideTheFolder) {
    const auto folder = cacheFolder();
    EXPECT_EQ(raw_full_preview_detail::cacheRelativePath(folder / "a.jpg"), "a.jpg");
    // Both the folder itself and a sibling whose name merely starts with the folder's name give
    // none, so a bare string prefix is not enough.
    EXPECT_EQ(raw_full_preview_detail::cacheRelativePath(folder), std::nullopt);
    EXPECT_EQ(raw_full_preview_detail::cacheRelativePath(folder.string() + "X/a.jpg"), std::nullopt);
    EXPECT_EQ(raw_full_preview_detail::cacheRelativePath("/etc/passwd"), std::nullopt);
}

TEST_F(RawFullPreviewCacheTest, PreviewsOfAtMost1024BytesAreNeverServed) {
    auto source = photo("DSC_0001.NEF", "raw");
    // 1,024 bytes is the largest size refused. Each pass rewrites the same path-bound file, so the
    // 1,025-byte pass replaces the smaller one.
    for (auto [size, served] : std::vector<std::pair<std::size_t, bool>>{{1024, false}, {1025, true}}) {
        SCOPED_TRACE(size);
        auto p = place(source, kKey, RawFullPreviewSource::exifToolJpgFromRaw, std::string(size, 'j'));
        auto found = RawFullPreviewCache::rememberedFullPreview(source, kKey, std::nullopt);
        EXPECT_EQ(found.has_value(), served);
        if (served) {
            EXPECT_EQ(*found, p);
        }
    }
}

TEST_F(RawFullPreviewCacheTest, RevisionKeysThatDoNotBindTheFileFindNothing) {
    auto source = photo("DSC_0002.NEF", "raw-bytes");
    auto verified = makeVerifiedRevisionKey("abc123", source);
    ASSERT_TRUE(verified);
    for (const std::string& key : {"cache-revision-unverified:abc:" + std::string(36, '0'),
                                   std::string("raw-full-unverified:x"), *verified}) {
        // Each of the three keys gets its own preview file, so only the key decides what is
        // served.
        place(source, key, RawFullPreviewSource::nikonEmbeddedJPEG, std::string(4000, 'j'));
    }
    EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreview(source, "cache-revision-unverified:abc:" + std::string(36, '0'), std::nullopt));
    EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreview(source, "raw-full-unverified:x", std::nullopt));
    EXPECT_TRUE(RawFullPreviewCache::rememberedFullPreview(source, *verified, std::nullopt));
    // The file changes: its witness no longer matches the key.
    test::writeFile(source, "raw-bytes, edited");
    // The remembered entry from the earlier hit is cleared, so the lookup must check the edited
    // file against the key's witness again.
    RawFullPreviewCache::clearRememberedPreviews();
    EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreview(source, *verified, std::nullopt));
    // A key containing a parent-folder step is refused.
    EXPECT_FALSE(raw_full_preview_detail::revisionKeyAllows(source, "a/../b"));
}

TEST_F(RawFullPreviewCacheTest, FreshnessComparesSourceChangeTimeWithPreviewTime) {
    auto source = photo("DSC_0003.NEF", "raw");
    auto p = place(source, kKey, RawFullPreviewSource::exifToolJpgFromRaw, std::string(2000, 'j'));
    EXPECT_FALSE(raw_full_preview_detail::sourceIsNewer(source, p));
    // With equal times the source counts as newer, so the preview is stale and, under an
    // unverified key, not served.
    setTimes(p.url, statusChangeTime(source));  // equal times count as newer
    EXPECT_TRUE(raw_full_preview_detail::sourceIsNewer(source, p));
    EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreview(source, kKey, std::nullopt));
}

TEST_F(RawFullPreviewCacheTest, VerifiedKeyServesAPreviewOlderThanItsSourceChangeTime) {
    // A source whose change time lies ahead of the preview (camera clock,
    // card times): the verified key binds the revision, so the preview serves.
    auto source = photo("DSC_0004.NEF", "raw");
    auto key = *makeVerifiedRevisionKey("4", source);
    auto p = place(source, key, RawFullPreviewSource::exifToolJpgFromRaw, std::string(2000, 'j'));
    // The preview's times move to 1 s after the epoch, far behind the source, yet the verified key
    // still serves it.
    setTimes(p.url, {1, 0});
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, key, std::nullopt), p);
}

TEST_F(RawFullPreviewCacheTest, EmbeddedSourceIsPreferredWhenSeveralAreValid) {
    auto source = photo("DSC_0005.NEF", "raw");
    place(source, kKey, RawFullPreviewSource::exifToolJpgFromRaw, std::string(2000, 'j'));
    // Both previews are valid; the embedded JPEG wins even though it was placed second.
    auto embedded = place(source, kKey, RawFullPreviewSource::nikonEmbeddedJPEG, std::string(2000, 'n'));
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, kKey, std::nullopt), embedded);
    EXPECT_EQ(RawFullPreviewCache::cachedFullPreviewURL(source, kKey), embedded.url);
}

TEST_F(RawFullPreviewCacheTest, ExpectedDigestServesOnlyProvenBindingsAndDeletesTheRest) {
    auto source = photo("DSC_0006.NEF", "raw-content");
    // The source's own digest, which the provenance must name for a preview to be served when a
    // digest is expected.
    const std::string asset = fileSHA256(source);
    struct Case {
        const char* name;
        std::function<void(const PreparedRawFullPreview&)> spoil;
    };
    const std::vector<Case> cases = {
        {"no side file", [](const PreparedRawFullPreview&) {}},
        {"side file for another key",
         [&](const PreparedRawFullPreview& p) { ASSERT_TRUE(raw_full_preview_detail::persistProvenance(p, "other", asset)); }},
        {"upper-case digest",
         [&](const PreparedRawFullPreview& p) {
             test::writeFile(raw_full_preview_detail::provenanceURL(p.url),
                             raw_full_preview_detail::provenanceJSON(kKey, p.source, asset,
                                                                 [&] {
                                                                     std::string d = fileSHA256(p.url);
                                                                     for (auto& c : d) c = static_cast<char>(std::toupper(c));
                                                                     return d;
                                                                 }()));
         }},
        {"preview bytes changed after the side file",
         [&](const PreparedRawFullPreview& p) {
             ASSERT_TRUE(raw_full_preview_detail::persistProvenance(p, kKey, asset));
             test::writeFile(p.url, std::string(3000, 'x'));
         }},
        {"side file is not JSON", [&](const PreparedRawFullPreview& p) { test::writeFile(raw_full_preview_detail::provenanceURL(p.url), "{"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = place(source, kKey, RawFullPreviewSource::exifToolJpgFromRaw, std::string(3000, 'j'));
        // Each case breaks the provenance in one way before any lookup.
        c.spoil(p);
        // Without a digest the same file is served.
        EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, kKey, std::nullopt), p);
        // With the source digest supplied, the broken provenance refuses the preview and deletes
        // both it and its side file. That is why the lookup without a digest has to run first.
        EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreview(source, kKey, asset));
        EXPECT_FALSE(std::filesystem::exists(p.url));
        EXPECT_FALSE(std::filesystem::exists(raw_full_preview_detail::provenanceURL(p.url)));
    }

    auto good = place(source, kKey, RawFullPreviewSource::exifToolJpgFromRaw, std::string(3000, 'j'));
    // Provenance written for the right key and asset makes the digest-checked lookup serve the
    // preview.
    ASSERT_TRUE(raw_full_preview_detail::persistProvenance(good, kKey, asset));
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, kKey, asset), good);
    // The side file holds exactly the JSON built from the key, the source, the asset digest and
    // the preview's own current digest.
    EXPECT_EQ(test::readFile(raw_full_preview_detail::provenanceURL(good.url)),
              raw_full_preview_detail::provenanceJSON(kKey, good.source, asset, fileSHA256(good.url)));
    struct stat st {};
    ::stat(raw_full_preview_detail::provenanceURL(good.url).c_str(), &st);
    // Only the owner may read and write the side file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An upper-case asset digest is refused when provenance is written, just as an upper-case
    // preview digest was refused when read.
    EXPECT_FALSE(raw_full_preview_detail::persistProvenance(good, kKey, std::string(64, 'A')));
}

TEST_F(RawFullPreviewCacheTest, InvalidateKeepsARememberedEntryThatNamesAnotherFile) {
    auto source = photo("DSC_0007.NEF", "raw");
    auto remembered = place(source, kKey, RawFullPreviewSource::nikonEmbeddedJPEG, std::string(2000, 'n'));
    auto other = place(source, kKey, RawFullPreviewSource::exifToolJpgFromRaw, std::string(2000, 'j'));
    ASSERT_EQ(RawFullPreviewCache::rememberedFullPreview(source, kKey, std::nullopt), remembered);
    // Invalidating the other preview deletes only its file; the remembered entry, which names the
    // embedded preview, stays.
    raw_full_preview_detail::invalidate(other, source, kKey);
    EXPECT_FALSE(std::filesystem::exists(other.url));
    // The remembered entry still leads to its file.
    std::filesystem::remove(remembered.url);
    test::writeFile(remembered.url, std::string(2000, 'n'));
    // After the remembered file is removed and rewritten, the lookup still returns the same entry.
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, kKey, std::nullopt), remembered);
}

TEST_F(RawFullPreviewCacheTest, ScopeRedirectsTheFolderAndRestoresItAfterAnError) {
    const auto normal = cacheFolder();
    const auto redirected = root_ / "probe-cache";
    // With no folder given, the scope just runs the body against the normal folder.
    EXPECT_EQ(RawFullPreviewCache::withFullPreviewCacheDirectory(std::nullopt, [] { return RawFullPreviewCache::fullPreviewCacheDirectory(); }),
              normal);
    // Inside the scope, both the folder and the preview identities follow the redirect, and the
    // thrown error leaves the scope.
    EXPECT_THROW(RawFullPreviewCache::withFullPreviewCacheDirectory(redirected, [&] {
                     EXPECT_EQ(RawFullPreviewCache::fullPreviewCacheDirectory(), redirected);
                     EXPECT_TRUE(raw_full_preview_detail::previewIdentity("/p/A.NEF", kKey).starts_with(redirected.string() + "|"));
                     throw std::runtime_error("probe failed");
                 }),
                 std::runtime_error);
    // After the throw the normal folder is in place again.
    EXPECT_EQ(cacheFolder(), normal);
}

TEST_F(RawFullPreviewCacheTest, RedirectedFolderThatBecomesUnsafeFallsBackToAFailClosedFolder) {
    const auto redirected = root_ / "probe-cache";
    RawFullPreviewCache::withFullPreviewCacheDirectory(redirected, [&] {
        EXPECT_EQ(cacheFolder(), redirected);
        // A regular file where a folder is expected is no safe cache folder.
        test::writeFile(redirected, "not a folder");
        // Once the redirect target is a regular file it is unusable, so the lookup picks a
        // fallback folder under a "RawFullPreviewCacheRevalidation" parent.
        auto fallback = cacheFolder();
        EXPECT_NE(fallback, redirected);
        EXPECT_EQ(fallback.parent_path().filename(), "RawFullPreviewCacheRevalidation");
    });
}

TEST_F(RawFullPreviewCacheTest, RedirectionIntoTheProductCacheIsQuarantined) {
    auto home = KelvoraRuntimeStorage::currentAccountHomeDirectory();
    if (!home) GTEST_SKIP() << "no account home";
    // Only paths are computed here; nothing is written below the home folder.
    const auto product = KelvoraRuntimeStorage::productCachesDirectory(*home, "Kelvora") / "ImportFullPreviews";
    // A redirect into the product's own cache folder is refused. The folder in use becomes a path
    // under the test root whose name contains "RejectedRuntimeStorageInjection".
    RawFullPreviewCache::withFullPreviewCacheDirectory(product, [&] {
        auto folder = cacheFolder();
        EXPECT_NE(folder, product);
        EXPECT_TRUE(folder.string().starts_with(root_.path().string() + "/")) << folder;
        EXPECT_NE(folder.string().find("RejectedRuntimeStorageInjection"), std::string::npos) << folder;
    });
}

TEST_F(RawFullPreviewCacheTest, DiskBudgetManagesTheThumbnailAndFullPreviewFolders) {
    auto folders = DiskPreviewCacheManager::cacheDirectories();
    // Exactly two folders are budgeted: the thumbnail folder and the current full-preview folder,
    // both under the test root.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].filename(), "ImportPreviews");
    EXPECT_EQ(folders[1], cacheFolder());
    EXPECT_TRUE(folders[0].string().starts_with(root_.path().string() + "/"));
    // A file inside the full-preview folder counts as managed.
    EXPECT_TRUE(DiskPreviewCacheManager::shared().isManagedCacheURL(cacheFolder() / "x.jpg"));
}

}  // namespace
}  // namespace raw_full_preview_cache_test
}  // namespace kelvora
