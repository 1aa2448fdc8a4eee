/*
 * Tests preparing full-size previews of RAW files into the disk cache. It covers the embedded-JPEG
 * extractor that needs no external tool, the exiftool tag chain as fallback, preview names bound
 * to a path or to a descriptor, provenance side files tied to an expected SHA-256 digest, and the
 * flush lane that must succeed before a preview gets its final name. RawPreviewTest provides the
 * photos and cache folders, plus a stub exiftool: answer() sets what it returns, and calls() logs
 * one line per run. Descriptor tests use the overload taking an fd, a display name and a
 * binding-check callback; batch tests drive extractJpegFromRawBatch. Every test hook installed is
 * reset afterwards so that later tests see the real one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"

#include "base/clock.h"
#include "base/unique_fd.h"
#include "engine/core/import_media_item.h"
#include "engine/runtime/source_witness.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/image_orientation_registry.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/imaging/raw_full_preview_cache_internal.h"
#include "engine/imaging/preview_flush_lane.h"
#include "engine/runtime/runtime_storage.h"
#include "raw_preview_test_fixture.h"

namespace kelvora {
namespace raw_full_preview_preparation_test {
namespace {

using namespace std::chrono_literals;
using test::RawPreviewTest;

// A 16-character key that appears verbatim in the names of cached previews.
const std::string kKey = "0123456789abcdef";

class RawFullPreviewPreparationTest : public RawPreviewTest {
protected:
    // Resets any ManualClock a test installed, so a fake clock never leaks into the next test.
    ~RawFullPreviewPreparationTest() override { RawFullPreviewCache::setClockForTesting(nullptr); }

    // Names in the cache folder, sorted.
    std::vector<std::string> cacheEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload makes a missing cache folder an empty list instead of an
        // exception. Tests rely on this to assert that nothing was written.
        for (const auto& e : std::filesystem::directory_iterator(cacheFolder(), ec))
            names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // Each stub exiftool run logs one line ending in a newline, so the newline count is the number
    // of runs.
    std::size_t callCount() const { return std::ranges::count(calls(), '\n'); }
    // A verified key: lookups right after a preparation do not depend on the
    // file system's time stamp granularity (a preview written in the same
    // clock tick as its source's last change counts as stale under a legacy key).
    static std::string verifiedKey(const std::filesystem::path& source) {
        return makeVerifiedRevisionKey("ab", source).value_or("unverifiable");
    }
    static ImportMediaItem item(const std::filesystem::path& url, const std::string& key) {
        ImportMediaItem i;
        i.url = url;
        i.cacheRevisionKey = key;
        return i;
    }
};

// The NEF route: the preview is exactly the embedded JPEG, no exiftool run happens, it is the only
// file in the cache, it is owner-only, and asking again gives an equal result.
TEST_F(RawFullPreviewPreparationTest, NefPreviewComesFromTheEmbeddedJpegWithoutExifTool) {
    const std::string jpeg = test::makeJpeg(320, 240, 3);
    auto source = nef("DSC_0001.NEF", jpeg);
    auto p = RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, RawFullPreviewSource::nikonEmbeddedJPEG);
    // The name is made of the stem, the key, a format tag and a route tag, joined by double
    // underscores.
    EXPECT_EQ(p->url, cacheFolder() / ("DSC_0001__" + kKey + "__full-v3-provenance__src-nikon-embedded-jpeg.jpg"));
    EXPECT_EQ(test::readFile(p->url), jpeg);
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{p->url.filename().string()});
    // Masking with perms::all drops the type bits, leaving exactly owner read and write.
    EXPECT_EQ(std::filesystem::status(p->url).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Served again from the cache.
    EXPECT_EQ(RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt), p);
}

TEST_F(RawFullPreviewPreparationTest, ALatin1NamedRawKeepsItsProvenBindingFromDisk) {
    // "Oiseaux_été/Héron.NEF" in Latin-1: not UTF-8, yet a valid Linux name.
    std::filesystem::create_directories(photos() / "Oiseaux_\xE9t\xE9");
    const std::string embedded = test::makeJpeg(320, 240, 8);
    const auto source = nef("Oiseaux_\xE9t\xE9/H\xE9ron.NEF", embedded);
    const std::string asset = fileSHA256(source);
    const std::string key = verifiedKey(source);
    const auto p = RawFullPreviewCache::prepareFullPreview(source, key, asset);
    ASSERT_TRUE(p);
    // The side file must parse as JSON even though the source path is not valid UTF-8.
    const auto provenance = json::parse(test::readFile(raw_full_preview_detail::provenanceURL(p->url)));
    ASSERT_TRUE(provenance);
    // Read back from disk by a process that remembers nothing.
    RawFullPreviewCache::clearRememberedPreviews();
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, key, asset), p);
}

TEST_F(RawFullPreviewPreparationTest, ItemEntriesServeNonRawFilesThemselves) {
    ImportMediaItem jpeg;
    jpeg.url = photo("IMG_0001.JPG", "jpeg");
    jpeg.cacheRevisionKey = kKey;
    // A non-RAW file serves as its own preview, so it has no separate artifact.
    EXPECT_EQ(RawFullPreviewCache::prepareFullPreview(jpeg), jpeg.url);
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreviewURL(jpeg), jpeg.url);
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreviewArtifact(jpeg));

    ImportMediaItem raw;
    raw.url = nef("DSC_0001.NEF", test::makeJpeg(320, 240, 1));
    raw.cacheRevisionKey = verifiedKey(raw.url);
    // Nothing is remembered for the RAW until it has been prepared.
    EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreviewURL(raw));
    auto prepared = RawFullPreviewCache::prepareFullPreview(raw);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreviewURL(raw), prepared);
    EXPECT_EQ(RawFullPreviewCache::prepareFullPreviewArtifact(raw)->url, *prepared);
}

TEST_F(RawFullPreviewPreparationTest, OtherRawKindsFallThroughTheExifToolTagsInOrder) {
    auto source = photo("IMG_0002.dng", "not a nikon file");
    // JpgFromRaw has no answer, so it yields nothing. The chain then moves on to OtherImage, which
    // is rejected for size.
    answer("OtherImage", std::string(1024, 'o'));  // too small to serve: the chain goes on
    answer("PreviewImage", std::string(3000, 'p'));
    auto p = RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, RawFullPreviewSource::exifToolPreviewImage);
    EXPECT_EQ(test::readFile(p->url), std::string(3000, 'p'));
    // The chain stops at the first tag that serves, so the log holds three runs in the fixed tag
    // order.
    EXPECT_EQ(calls(), "-JpgFromRaw " + source.string() + "\n-OtherImage " + source.string() + "\n-PreviewImage " +
                           source.string() + "\n");
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{p->url.filename().string()});
}

TEST_F(RawFullPreviewPreparationTest, TiffFamilyRawsUseTheirDeclaredPreviewWithoutExifTool) {
    // Our own extractor serves a TIFF-family RAW whenever its IFD walk finds a
    // displayable JPEG; exiftool stays the fallback for the rest.
    const std::string embedded = test::makeJpeg(320, 240, 11);
    // A 70000-byte buffer given a fixed head and tail. The case table notes it is sensor data,
    // which the extractor must decline.
    std::string lossless(70000, ' ');
    lossless.replace(0, 15, "\xFF\xD8\xFF\xC3\x00\x0B\x10\x00\x10\x00\x10\x01\x01\x11\x00", 15);
    lossless.replace(lossless.size() - 2, 2, "\xFF\xD9");
    // The exiftool answer serves the two cases the extractor declines.
    answer("PreviewImage", std::string(3000, 'p'));
    const struct {
        const char* name;
        std::string jpeg;
        bool own;
    } cases[] = {
        {"IMG_0010.dng", embedded, true},
        {"IMG_0011.CR2", embedded, true},
        {"IMG_0012.dng", lossless, false},  // sensor data, not a preview
        {"IMG_0013.orf", embedded, false},  // not a TIFF-magic format
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = photo(c.name, test::makeTiffRaw({.make = "Camera", .subIfdJpegs = {c.jpeg}}));
        // Counting before each case isolates that case's own exiftool runs from the earlier ones.
        const std::size_t callsBefore = callCount();
        auto p = RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt);
        ASSERT_TRUE(p);
        if (c.own) {
            // The extractor's route value is the same for a DNG or CR2 as for a NEF.
            EXPECT_EQ(p->source, RawFullPreviewSource::nikonEmbeddedJPEG);
            EXPECT_EQ(test::readFile(p->url), c.jpeg);
            EXPECT_EQ(callCount(), callsBefore);
        } else {
            EXPECT_EQ(p->source, RawFullPreviewSource::exifToolPreviewImage);
            EXPECT_GT(callCount(), callsBefore);
        }
    }
}

TEST_F(RawFullPreviewPreparationTest, SingleFilePreviewIsNamedOnlyAfterItsFlushOnTheSharedLane) {
    const std::string jpeg = test::makeJpeg(320, 240, 12);
    const auto good = nef("DSC_0100.NEF", jpeg);
    const auto bad = nef("DSC_0101.NEF", test::makeJpeg(320, 240, 13));
    // The path-bound name the preview would get for this key on the extractor route.
    auto finalName = [&](const std::filesystem::path& source) {
        return cacheFolder() / raw_full_preview_detail::pathBoundPreviewName(source, kKey,
                                                                           RawFullPreviewSource::nikonEmbeddedJPEG);
    };
    std::atomic<int> flushes{0};
    // The hook receives only a descriptor, so it reads the bytes back through /proc/self/fd. While
    // the flush runs, the final name must not exist yet. Only the good JPEG's flush reports
    // success.
    PreviewFlushLane::setFlushForTesting([&](int fd) {
        ++flushes;
        const std::string bytes = test::readFile("/proc/self/fd/" + std::to_string(fd));
        EXPECT_FALSE(std::filesystem::exists(finalName(bytes == jpeg ? good : bad))) << "named before its flush";
        return bytes == jpeg;  // only the first file reaches the disk
    });
    // Resets the hook on every exit, including an ASSERT that returns early.
    struct Restore {
        ~Restore() { PreviewFlushLane::setFlushForTesting(nullptr); }
    } restore;
    auto served = RawFullPreviewCache::prepareFullPreview(good, kKey, std::nullopt);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->url, finalName(good));
    EXPECT_EQ(test::readFile(served->url), jpeg);
    // An unflushed copy is never named; the chain goes on to exiftool, which
    // has nothing here.
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(bad, kKey, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(finalName(bad)));
    // One flush per preparation. Exiftool produced nothing for the bad source, so nothing more was
    // flushed.
    EXPECT_EQ(flushes.load(), 2);
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{finalName(good).filename().string()});
}

TEST_F(RawFullPreviewPreparationTest, TheFlushLaneFlushesSeveralFilesAtOnceAndAnswersEachForItself) {
    // The first two flushes wait until both have started: a lane flushing
    // one file at a time would never let the second start.
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    std::set<int> failing;
    PreviewFlushLane::setFlushForTesting([&](int fd) {
        std::unique_lock guard(lock);
        ++started;
        changed.notify_all();
        // The 30 s limit keeps a lane that flushes one file at a time from hanging the test. The
        // third flush finds two already started and goes on at once.
        const bool both = changed.wait_for(guard, 30s, [&] { return started >= 2; });
        EXPECT_TRUE(both) << "the second flush never started while the first was running";
        return !failing.contains(fd);
    });
    struct Restore {
        ~Restore() { PreviewFlushLane::setFlushForTesting(nullptr); }
    } restore;
    std::vector<PreviewFlushLane::Pending> pending;
    for (int i = 0; i < 3; ++i) {
        // O_TMPFILE makes an unnamed, write-only file in the photos folder, so each flush has a
        // real descriptor.
        UniqueFd fd(::open(photos().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        // The hook may already be reading failing on the lane's threads, so it is changed under
        // the same lock.
        if (i == 1) {
            std::lock_guard guard(lock);
            failing.insert(fd.get());
        }
        // submit takes ownership of the descriptor; the returned Pending is what reports that
        // file's flush.
        pending.push_back(PreviewFlushLane::submit(std::move(fd)));
    }
    EXPECT_TRUE(pending[0].wait());
    EXPECT_FALSE(pending[1].wait()) << "one file's failed flush is its own answer";
    EXPECT_TRUE(pending[2].wait());
    EXPECT_FALSE(PreviewFlushLane::Pending().wait()) << "nothing handed over, nothing flushed";
    // Each of the three files was flushed exactly once.
    EXPECT_EQ(started, 3);
}

TEST_F(RawFullPreviewPreparationTest, AHeldCacheFolderIsOpenedAgainOnceRemovedOrReplaced) {
    const auto first = nef("DSC_0200.NEF", test::makeJpeg(320, 240, 21));
    const auto second = nef("DSC_0201.NEF", test::makeJpeg(320, 240, 22));
    const auto third = nef("DSC_0202.NEF", test::makeJpeg(320, 240, 23));
    ASSERT_TRUE(RawFullPreviewCache::prepareFullPreview(first, kKey, std::nullopt));
    // Removed right after: the next preparation makes the folder again.
    std::filesystem::remove_all(cacheFolder());
    auto p = RawFullPreviewCache::prepareFullPreview(second, kKey, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::filesystem::exists(p->url));
    // Replaced by a link to another folder: refused, nothing written there.
    const auto elsewhere = photos() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::rename(cacheFolder(), photos() / "moved-cache");
    // The cache path now names a symlink to another folder, which preparation must refuse.
    std::filesystem::create_directory_symlink(elsewhere, cacheFolder());
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(third, kKey, std::nullopt));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // remove() deletes the symlink itself, not the folder it points to.
    std::filesystem::remove(cacheFolder());
}

TEST_F(RawFullPreviewPreparationTest, ExpectedDigestBindsTheFreshPreviewByProvenance) {
    // exiftool's output is read back for its digest; our own extractor hashes
    // the source and the preview in the pass that copies it.
    const std::string embedded = test::makeJpeg(320, 240, 3);
    const struct {
        std::filesystem::path source;
        RawFullPreviewSource kind;
        std::string preview;
    } routes[] = {
        {photo("IMG_0003.dng", "source bytes"), RawFullPreviewSource::exifToolJpgFromRaw, std::string(2000, 'j')},
        {nef("DSC_0003.nef", embedded), RawFullPreviewSource::nikonEmbeddedJPEG, embedded},
    };
    answer("JpgFromRaw", std::string(2000, 'j'));
    for (const auto& route : routes) {
        SCOPED_TRACE(route.source.filename().string());
        const auto& source = route.source;
        const std::string asset = fileSHA256(source);
        // Shadows the file-wide kKey with this source's verified key.
        const std::string kKey = verifiedKey(source);

        // Upper-case hex is refused as malformed before anything is created, so not even the cache
        // folder exists.
        EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(source, kKey, std::string(64, 'A')));
        EXPECT_FALSE(std::filesystem::exists(cacheFolder())) << "a malformed digest touches nothing";
        // A well-formed digest that does not match the source: the folder may be made, but it
        // stays empty.
        EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(source, kKey, std::string(64, 'a')));
        EXPECT_TRUE(cacheEntries().empty()) << "a source that no longer has the digest yields nothing";

        auto p = RawFullPreviewCache::prepareFullPreview(source, kKey, asset);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->source, route.kind);
        EXPECT_EQ(test::readFile(p->url), route.preview);
        // The side file must equal provenanceJSON built from the key, the route, the source's
        // digest and the preview's digest.
        EXPECT_EQ(test::readFile(raw_full_preview_detail::provenanceURL(p->url)),
                  raw_full_preview_detail::provenanceJSON(kKey, route.kind, asset, sha256Hex(route.preview)));
        EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, kKey, asset), p);
        // Clearing both the disk and the memory record lets the next route start from no cache
        // folder, which its malformed-digest check needs.
        std::filesystem::remove_all(cacheFolder());
        RawFullPreviewCache::clearRememberedPreviews();
    }
}

TEST_F(RawFullPreviewPreparationTest, SourceModifiedDuringExtractionYieldsNothing) {
    auto source = photo("IMG_0004.dng", "before");
    auto key = makeVerifiedRevisionKey("4", source);
    ASSERT_TRUE(key);
    // The stub's prelude appends to its third argument, so the source changes while a tag is being
    // extracted.
    installStubExifTool("echo edited >> \"$3\"");
    answer("JpgFromRaw", std::string(2000, 'j'));
    // The verified key records the source as it was before the edit, so the result no longer
    // matches it and nothing is kept.
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(source, *key, std::nullopt));
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(RawFullPreviewPreparationTest, RefusedKeysAndRelativePathsPrepareNothing) {
    auto source = photo("IMG_0005.dng", "bytes");
    answer("JpgFromRaw", std::string(2000, 'j'));
    for (const std::string& key : {std::string("cache-revision-unverified:1:x"), std::string("raw-full-unverified:1"),
                                   "cache-revision-v2:1:" + std::string(64, 'f'), std::string("../x")}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(source, key, std::nullopt));
    }
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview("photos/IMG_0005.dng", kKey, std::nullopt));
    // None of the refused requests reached exiftool.
    EXPECT_EQ(callCount(), 0u);
}

TEST_F(RawFullPreviewPreparationTest, ConcurrentRequestsShareOneExtraction) {
    auto source = photo("IMG_0006.dng", "bytes");
    // The delay keeps the first extraction running while the other nine threads arrive.
    installStubExifTool("sleep 0.2");
    answer("JpgFromRaw", std::string(2000, 'j'));
    std::vector<std::optional<PreparedRawFullPreview>> results(10);
    {
        std::vector<std::jthread> threads;
        // The jthreads join when this scope ends, before any result is checked.
        for (auto& r : results)
            threads.emplace_back([&] { r = RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt); });
    }
    EXPECT_EQ(callCount(), 1u);
    ASSERT_TRUE(results[0]);
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

TEST_F(RawFullPreviewPreparationTest, FailedPreparationIsRememberedBrieflyForItsWaitersAndRepeats) {
    ManualClock clock;
    RawFullPreviewCache::setClockForTesting(&clock);
    auto source = photo("IMG_0007.dng", "no previews in here");
    installStubExifTool("sleep 0.1");
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 10; ++i)
            threads.emplace_back([&] { EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt)); });
    }
    // Ten concurrent failures cost a single pass through the three tags.
    EXPECT_EQ(callCount(), 3u) << "one chain of three tags for ten requests";
    // Ten seconds later the failure is still remembered, so no new run is made.
    clock.advance(10s);
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt));
    EXPECT_EQ(callCount(), 3u);
    // At sixteen seconds in all, the memory has expired. The new JpgFromRaw answer then serves on
    // the first tag, which adds one run.
    clock.advance(6s);
    answer("JpgFromRaw", std::string(2000, 'j'));
    EXPECT_TRUE(RawFullPreviewCache::prepareFullPreview(source, kKey, std::nullopt));
    EXPECT_EQ(callCount(), 4u);
}

TEST_F(RawFullPreviewPreparationTest, PortraitRawPreviewsStayUprightEachTimeTheyAreServed) {
    // Serving a preview marks its access time; the orientation registered for
    // it must outlive those marks, or portraits come out sideways from the
    // second use on.
    for (const char* name : {"DSC_0020.NEF", "IMG_0021.CR2", "DSC_0022.ARW", "IMG_0023.DNG"}) {
        SCOPED_TRACE(name);
        const std::string jpeg = test::makeJpeg(320, 240, 20);
        // Orientation 6 in the RAW must come out as a right-rotated display orientation.
        auto source = photo(name, test::makeTiffRaw({.orientation = 6, .subIfdJpegs = {jpeg}}));
        // The same JPEG is also given as exiftool's answer, so whichever route serves each kind,
        // the preview bytes match.
        answer("JpgFromRaw", jpeg);
        const std::string key = verifiedKey(source);
        auto p = RawFullPreviewCache::prepareFullPreview(source, key, std::nullopt);
        ASSERT_TRUE(p);
        for (int use = 0; use < 2; ++use) {
            auto served = RawFullPreviewCache::prepareFullPreview(source, key, std::nullopt);
            ASSERT_EQ(served, p);
            EXPECT_EQ(ImageOrientationRegistry::shared().registeredOrientation(served->url),
                      ImageDisplayOrientation::right);
        }
    }
}

TEST_F(RawFullPreviewPreparationTest, LongFileNamesGetPreviewsWithProvenance) {
    // Stems of 60 to 200 bytes (names pass 255 bytes with the key, the tags
    // and a temporary's suffix): each gets a bound preview, found again.
    const std::string accented = "\xC3\xA9";  // two bytes, one character
    std::set<std::string> names;
    for (const std::string& stem : {std::string(60, 'a'), std::string(105, 'b'), std::string(200, 'c'),
                                    std::string(26, 'd') + accented + std::string(40, 'e'),
                                    std::string(60, 'a') + "X"}) {
        SCOPED_TRACE(stem.size());
        auto source = nef(stem + ".NEF", test::makeJpeg(320, 240, 30));
        const std::string key = verifiedKey(source), asset = fileSHA256(source);
        auto p = RawFullPreviewCache::prepareFullPreview(source, key, asset);
        ASSERT_TRUE(p);
        // The preview name plus the side file's suffix must fit in 255 bytes.
        EXPECT_LE(p->url.filename().string().size() + std::string_view(".provenance.json").size(), 255u);
        EXPECT_TRUE(std::filesystem::exists(raw_full_preview_detail::provenanceURL(p->url)));
        EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(source, key, asset), p);
        // Only the first 44 bytes are compared, and all five must still differ.
        names.insert(p->url.filename().string().substr(0, 44));
    }
    EXPECT_EQ(names.size(), 5u) << "stems sharing their first bytes still get names of their own";
    // The two-byte accented character at byte 26 does not fit, so the cut falls before it and is
    // marked with a tilde.
    EXPECT_EQ(raw_full_preview_detail::pathBoundPreviewName("/p/" + std::string(26, 'd') + accented + std::string(40, 'e') + ".NEF", kKey,
                                                        RawFullPreviewSource::nikonEmbeddedJPEG).substr(0, 27),
              std::string(26, 'd') + "~") << "a character is never cut in two";
}

TEST_F(RawFullPreviewPreparationTest, PruningKeepsAServedPreviewAndItsProvenanceTogether) {
    // A bound preview served recently, whose side file was written long ago,
    // next to an older unbound preview: a budget with room for one preview
    // must leave the bound one servable with its provenance, without a new
    // extraction.
    auto bound = nef("DSC_0040.NEF", test::makeJpeg(320, 240, 40));
    auto other = nef("DSC_0041.NEF", test::makeJpeg(320, 240, 41));
    const std::string key = verifiedKey(bound), asset = fileSHA256(bound);
    auto p = RawFullPreviewCache::prepareFullPreview(bound, key, asset);
    auto q = RawFullPreviewCache::prepareFullPreview(other, verifiedKey(other), std::nullopt);
    ASSERT_TRUE(p && q);
    const auto side = raw_full_preview_detail::provenanceURL(p->url);
    const Date now = Date::now();
    // Sets both access and modification time to the given whole second.
    auto setUsed = [](const std::filesystem::path& path, Date used) {
        const timespec t{static_cast<time_t>(used.unixTime()), 0};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // The side file looks nine days old, the unbound preview two days, and the bound preview one
    // minute.
    setUsed(side, now.addingSeconds(-9 * 86400));
    setUsed(q->url, now.addingSeconds(-2 * 86400));
    setUsed(p->url, now.addingSeconds(-60));
    // The budget in bytes is exactly the bound preview plus its side file, converted to the GB
    // unit that prune takes.
    const auto room = static_cast<double>(std::filesystem::file_size(p->url) + std::filesystem::file_size(side));
    DiskPreviewCacheManager::prune(DiskPreviewCacheManager::cacheDirectories(),
                                   {room / DiskPreviewCacheManager::bytesPerGB, 15}, now);
    // The older, unbound preview is the one pruned.
    EXPECT_FALSE(std::filesystem::exists(q->url));
    EXPECT_TRUE(std::filesystem::exists(side));
    // Returns 0 when stat fails, so a deleted file never matches a real inode.
    auto inode = [](const std::filesystem::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode(p->url);
    EXPECT_EQ(RawFullPreviewCache::prepareFullPreview(bound, key, asset), p);
    // The same inode shows the file was served as it was, not rewritten by a new extraction.
    EXPECT_EQ(inode(p->url), before) << "served as it was, not extracted again";
}

class DescriptorPreparationTest : public RawFullPreviewPreparationTest {
protected:
    // Read-only and close-on-exec, as a caller handing over a source would open it.
    UniqueFd open(const std::filesystem::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
};

TEST_F(DescriptorPreparationTest, PreviewFromDescriptorIsFoundAgainWhereverTheFileIsNow) {
    const std::string jpeg = test::makeJpeg(320, 240, 9);
    auto source = nef("DSC_0009.NEF", jpeg);
    const std::string asset = fileSHA256(source);
    auto fd = open(source);
    ::lseek(fd.get(), 100, SEEK_SET);
    auto p = RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0009.NEF", kKey, asset, [] { return true; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, RawFullPreviewSource::nikonEmbeddedJPEG);
    // A name built for another directory matches, so the name depends on the file name, key,
    // digest and route, not on where the file lives.
    EXPECT_EQ(p->url.filename(),
              raw_full_preview_detail::descriptorBoundPreviewName("/any/DSC_0009.NEF", kKey, asset, p->source));
    EXPECT_EQ(test::readFile(p->url), jpeg);
    EXPECT_TRUE(raw_full_preview_detail::previewHasExpectedProvenance(*p, kKey, asset));

    auto moved = root_ / "moved.NEF";
    std::filesystem::rename(source, moved);
    auto fd2 = open(moved);
    int asked = 0;
    // After the move, a new descriptor with the same name, key and digest finds the same preview.
    // The check counts its calls and always passes.
    auto again = RawFullPreviewCache::prepareFullPreview(fd2.get(), "DSC_0009.NEF", kKey, asset, [&] { return ++asked > 0; });
    EXPECT_EQ(again, p);
}

// The bytes handed over are those of the file served, and only a call that
// extracted them hands any over; stale contents of the caller's buffer never
// pass for a preview.
TEST_F(DescriptorPreparationTest, ExtractionHandsOverThePreviewBytesItWrote) {
    const std::string jpeg = test::makeJpeg(320, 240, 21);
    auto source = nef("DSC_0021.NEF", jpeg);
    const std::string asset = fileSHA256(source);
    auto fd = open(source);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    // A failing binding check prepares nothing and leaves the caller's buffer empty, not holding
    // its old bytes.
    EXPECT_FALSE(
        RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0021.NEF", kKey, asset, [] { return false; }, &bytes));
    EXPECT_TRUE(bytes.empty());

    auto p = RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0021.NEF", kKey, asset, [] { return true; }, &bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), jpeg);
    EXPECT_EQ(test::readFile(p->url), jpeg);

    bytes = {1, 2, 3};
    // A cache hit hands over no bytes, even though the buffer held some before the call.
    auto again = RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0021.NEF", kKey, asset, [] { return true; }, &bytes);
    EXPECT_EQ(again, p);
    EXPECT_TRUE(bytes.empty()) << "served from the cache: the caller reads the file";
}

// Bytes the caller already read through the descriptor (while hashing the
// source) are written in place of a second read, but only when they are the
// JPEG the extractor chooses; at any other location the file is read. The
// known bytes differ from the file's in one byte to show which reached the
// cache.
TEST_F(DescriptorPreparationTest, KnownPreviewBytesAreWrittenOnlyForTheChosenJPEG) {
    const std::string jpeg = test::makeJpeg(320, 240, 22);
    auto source = nef("DSC_0022.NEF", jpeg);
    const std::string asset = fileSHA256(source);
    auto fd = open(source);
    // The location the extractor would choose; the known bytes are aimed at or near it.
    const auto best = NikonEmbeddedJPEGExtractor::chooseBest(NikonEmbeddedJPEGExtractor::jpegLocations(fd.get()));
    ASSERT_TRUE(best);
    ASSERT_EQ(best->length, static_cast<std::int64_t>(jpeg.size()));
    std::string marked = jpeg;
    // Flipping one middle byte makes the marked bytes tell apart from the file's own.
    marked[marked.size() / 2] ^= 0x5a;
    const std::vector<std::uint8_t> markedBytes(marked.begin(), marked.end());

    struct Case {
        std::string key;
        EmbeddedJPEGLocation location;
        const std::string& cached;
    };
    const Case cases[] = {
        {"1111111111111111", {best->offset + 1, best->length}, jpeg},
        {"2222222222222222", {best->offset, best->length - 1}, jpeg},
        {"3333333333333333", *best, marked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The known bytes are the marked buffer cut to the case's length.
        const KnownEmbeddedJPEG known{c.location, std::span(markedBytes).first(static_cast<std::size_t>(c.location.length))};
        std::vector<std::uint8_t> handed;
        // A different key per case makes each call extract afresh instead of finding the previous
        // case's preview.
        auto p = RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0022.NEF", c.key, asset, [] { return true; },
                                                         &handed, &known);
        ASSERT_TRUE(p);
        EXPECT_EQ(test::readFile(p->url), c.cached);
        EXPECT_EQ(std::string(handed.begin(), handed.end()), c.cached);
        EXPECT_TRUE(raw_full_preview_detail::previewHasExpectedProvenance(*p, c.key, asset));
    }
}

TEST_F(DescriptorPreparationTest, OrientationIsReadFromTheDescriptorAndNothingIsRegisteredWhenUnknown) {
    // The name says NEF, so the first IFD is read from the descriptor itself.
    auto source = photo("DSC_0013.NEF", test::makeTiffRaw({.orientation = 6, .subIfdJpegs = {test::makeJpeg(320, 240, 13)}}));
    auto fd = open(source);
    auto p = RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0013.NEF", kKey, fileSHA256(source), [] { return true; });
    ASSERT_TRUE(p);
    EXPECT_EQ(ImageOrientationRegistry::shared().registeredOrientation(p->url), ImageDisplayOrientation::right);
    // Served again (its access time marked): still upright.
    auto again = RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0013.NEF", kKey, fileSHA256(source), [] { return true; });
    EXPECT_EQ(again, p);
    EXPECT_EQ(ImageOrientationRegistry::shared().registeredOrientation(p->url), ImageDisplayOrientation::right);
    // No alias folder is made for the orientation any more.
    auto aliasRoot = KelvoraRuntimeStorage::isolatedRuntimeRoot(KelvoraRuntimeStorage::currentEnvironment()) /
                     "RawFullPreviewDescriptorAliases";
    EXPECT_FALSE(std::filesystem::exists(aliasRoot));

    // A source whose structure cannot be read (a DNG that is no TIFF): no
    // orientation is registered, so the preview's own metadata applies.
    auto dng = photo("IMG_0015.dng", "not a tiff at all");
    answer("JpgFromRaw", std::string(2000, 'j'));
    auto dfd = open(dng);
    // exiftool's JpgFromRaw answer serves this DNG after the extractor fails.
    auto q = RawFullPreviewCache::prepareFullPreview(dfd.get(), "IMG_0015.dng", kKey, fileSHA256(dng), [] { return true; });
    ASSERT_TRUE(q);
    EXPECT_EQ(ImageOrientationRegistry::shared().registeredOrientation(q->url), std::nullopt);
}

TEST_F(DescriptorPreparationTest, ExifToolReadsTheDescriptorAsStandardInput) {
    auto source = photo("IMG_0010.dng", "dng bytes");
    answer("OtherImage", std::string(2000, 'o'));
    auto fd = open(source);
    auto p = RawFullPreviewCache::prepareFullPreview(fd.get(), "IMG_0010.dng", kKey, fileSHA256(source), [] { return true; });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, RawFullPreviewSource::exifToolOtherImage);
    // Each tag is asked for with "-" as the file, so exiftool reads the descriptor on standard
    // input.
    EXPECT_EQ(calls(), "-JpgFromRaw -\n-OtherImage -\n");
}

TEST_F(DescriptorPreparationTest, BadNamesAndLostBindingsLeaveNothing) {
    auto source = nef("DSC_0011.NEF", test::makeJpeg(320, 240, 11));
    const std::string asset = fileSHA256(source);
    auto fd = open(source);
    // Empty, dot names, a name with a directory part, and a non-RAW extension are all refused.
    for (const char* name : {"", ".", "..", "a/DSC_0011.NEF", "DSC_0011.JPG"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(fd.get(), name, kKey, asset, [] { return true; }));
    }
    // An invalid descriptor is refused the same way.
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(-1, "DSC_0011.NEF", kKey, asset, [] { return true; }));

    // The binding is lost after the preview was moved into place (seventh check).
    int checks = 0;
    EXPECT_FALSE(RawFullPreviewCache::prepareFullPreview(fd.get(), "DSC_0011.NEF", kKey, asset, [&] { return ++checks < 7; }));
    // No check is made after the failing one, and the preview already moved into place is not left
    // behind.
    EXPECT_EQ(checks, 7);
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(RawFullPreviewPreparationTest, BatchTriesEmbeddedJpegsThenEachTagForThePending) {
    auto nikon = nef("DSC_0100.NEF", test::makeJpeg(320, 240, 100));
    auto a = photo("A.dng", "a");
    auto b = photo("B.dng", "b");
    // Answers are keyed by tag and stem, so each source in the batch can get its own.
    answer("JpgFromRaw.A", std::string(1024, 'x'));  // too small: A stays pending
    answer("OtherImage.A", std::string(3000, 'o'));
    answer("PreviewImage.B", std::string(3000, 'p'));
    const auto nikonKey = verifiedKey(nikon), aKey = verifiedKey(a), bKey = verifiedKey(b);
    ASSERT_TRUE(RawFullPreviewCache::extractJpegFromRawBatch({item(nikon, nikonKey), item(a, aKey), item(b, bKey)}));
    // The logged runs are exactly B's three tags in order.
    EXPECT_EQ(calls(), "-JpgFromRaw " + b.string() + "\n-OtherImage " + b.string() + "\n-PreviewImage " +
                           b.string() + "\n");
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(nikon, nikonKey, std::nullopt)->source,
              RawFullPreviewSource::nikonEmbeddedJPEG);
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(a, aKey, std::nullopt)->source,
              RawFullPreviewSource::exifToolOtherImage);
    EXPECT_EQ(RawFullPreviewCache::rememberedFullPreview(b, bKey, std::nullopt)->source,
              RawFullPreviewSource::exifToolPreviewImage);
    for (const auto& [source, key] : {std::pair{nikon, nikonKey}, std::pair{a, aKey}, std::pair{b, bKey}}) {
        SCOPED_TRACE(source.string());
        // Owner-only, whoever wrote it (exiftool creates its outputs with its umask).
        EXPECT_EQ(std::filesystem::status(RawFullPreviewCache::rememberedFullPreview(source, key, std::nullopt)->url)
                          .permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // Exactly one preview per source remains.
    EXPECT_EQ(cacheEntries().size(), 3u) << "no working folder or temporary file is left";
}

TEST_F(RawFullPreviewPreparationTest, BatchNamesEachPreviewOnlyAfterItsOwnFlushSucceeded) {
    // More files than a batch leaves unflushed at once, so earlier previews
    // are named while later ones are still being copied.
    constexpr std::size_t kFiles = 11, kUnflushable = 4;
    std::vector<std::filesystem::path> sources;
    std::vector<std::string> keys, jpegs;
    std::vector<ImportMediaItem> items;
    for (std::size_t i = 0; i < kFiles; ++i) {
        jpegs.push_back(test::makeJpeg(320, 240, static_cast<int>(200 + i)));
        sources.push_back(nef("DSC_" + std::to_string(2000 + i) + ".NEF", jpegs.back()));
        keys.push_back(verifiedKey(sources.back()));
        items.push_back(item(sources.back(), keys.back()));
    }
    auto finalName = [&](std::size_t i) {
        return cacheFolder() / raw_full_preview_detail::pathBoundPreviewName(sources[i], keys[i],
                                                                           RawFullPreviewSource::nikonEmbeddedJPEG);
    };
    std::mutex lock;
    std::vector<std::size_t> flushed;  // by preview, in the order flushed
    PreviewFlushLane::setFlushForTesting([&](int fd) {
        // The batch writes through a write-only descriptor: read the file anew.
        const std::string bytes = test::readFile("/proc/self/fd/" + std::to_string(fd));
        // The file is identified by its content. An index equal to kFiles means the bytes matched
        // no source's JPEG.
        const auto i = static_cast<std::size_t>(std::ranges::find(jpegs, bytes) - jpegs.begin());
        if (i == kFiles) {
            ADD_FAILURE() << "a flushed file holds no complete preview";
            return false;
        }
        EXPECT_FALSE(std::filesystem::exists(finalName(i))) << "named before its flush ended: " << i;
        std::lock_guard guard(lock);
        flushed.push_back(i);
        // Reports failure only for the unflushable preview; all others succeed.
        return i != kUnflushable;
    });
    struct Restore {
        ~Restore() { PreviewFlushLane::setFlushForTesting(nullptr); }
    } restore;

    ASSERT_TRUE(RawFullPreviewCache::extractJpegFromRawBatch(items));
    std::vector<std::size_t> everyOne(kFiles);
    // The indices 0 to 10, against which the sorted flush order is compared.
    std::iota(everyOne.begin(), everyOne.end(), std::size_t{0});
    // Each exactly once; the lane flushes several at once, in any order.
    std::ranges::sort(flushed);
    EXPECT_EQ(flushed, everyOne);
    for (std::size_t i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        auto served = RawFullPreviewCache::rememberedFullPreview(sources[i], keys[i], std::nullopt);
        if (i == kUnflushable) {
            EXPECT_FALSE(served);
            EXPECT_FALSE(std::filesystem::exists(finalName(i)));
        } else {
            ASSERT_TRUE(served);
            EXPECT_EQ(served->url, finalName(i));
            EXPECT_EQ(test::readFile(served->url), jpegs[i]);
        }
    }
    // The unflushed preview stays pending for the next source, like any failed copy.
    EXPECT_NE(calls().find(sources[kUnflushable].string()), std::string::npos);
    // One preview for each of the ten flushed sources, and nothing else.
    EXPECT_EQ(cacheEntries().size(), kFiles - 1) << "no temporary file is left";
}

TEST_F(RawFullPreviewPreparationTest, BatchNeverGivesOneFileAnotherFilesPreview) {
    // Like exiftool's "-w! %f.jpg": every output is named after the stem and
    // holds that source's own bytes, so two sources with one stem collide.
    // (Written by the shell's own printf: 900 started cats could outlast the
    // batch's time limit on a loaded machine.)
    installStubExifTool("if [ \"$3\" = '-w!' ]; then shift 4; for p in \"$@\"; do b=${p##*/};"
                        " c=$(cat \"$p\"); for i in $(seq 300); do printf '%s\\n' \"$c\"; done > \"${b%.*}.jpg\"; done; exit 0; fi");
    std::filesystem::create_directories(photos() / "x");
    std::filesystem::create_directories(photos() / "y");
    auto first = photo("x/A.dng", "first-source\n");
    auto second = photo("y/A.dng", "second-source\n");
    auto unique = photo("C.dng", "unique-source\n");
    const auto firstKey = verifiedKey(first), secondKey = verifiedKey(second), uniqueKey = verifiedKey(unique);
    ASSERT_TRUE(RawFullPreviewCache::extractJpegFromRawBatch(
        {item(first, firstKey), item(second, secondKey), item(unique, uniqueKey)}));
    // Neither source named A gets a preview from the batch.
    for (const auto& [source, key] : {std::pair{first, firstKey}, std::pair{second, secondKey}}) {
        SCOPED_TRACE(source.string());
        // Left for one-by-one preparation rather than given a shared output.
        EXPECT_FALSE(RawFullPreviewCache::rememberedFullPreview(source, key, std::nullopt));
    }
    auto served = RawFullPreviewCache::rememberedFullPreview(unique, uniqueKey, std::nullopt);
    ASSERT_TRUE(served);
    // The unique source's output begins with its own content, not another source's.
    EXPECT_EQ(test::readFile(served->url).substr(0, 14), "unique-source\n");
}

TEST_F(RawFullPreviewPreparationTest, FailedOrHungBatchLeavesNoPreviewAndNoWorkingFolder) {
    auto a = photo("A.dng", "a");
    answer("JpgFromRaw.A", std::string(3000, 'j'));
    // One prelude writes an output and then fails; the other ignores TERM and sleeps past the
    // stub's time limit.
    for (const char* prelude : {"printf x > A.jpg; exit 1", "printf x > A.jpg; trap '' TERM; sleep 30"}) {
        SCOPED_TRACE(prelude);
        installStubExifTool(prelude, 10ms);
        EXPECT_FALSE(RawFullPreviewCache::extractJpegFromRawBatch({item(a, kKey)}));
        // Neither case leaves a preview or a working folder in the cache.
        EXPECT_TRUE(cacheEntries().empty());
    }
    // An empty batch has nothing to do and reports success.
    EXPECT_TRUE(RawFullPreviewCache::extractJpegFromRawBatch(std::vector<ImportMediaItem>{}));
}

TEST_F(RawFullPreviewPreparationTest, DuplicateStemsAreCaseSensitive) {
    // Only the two upper-case DSC_0001 names collide. The NRW shares their stem too, while the
    // lower-case name and X are distinct.
    EXPECT_EQ(RawFullPreviewCache::duplicateNameStems({"/a/DSC_0001.NEF", "/b/DSC_0001.NEF", "/c/dsc_0001.nef",
                                                       "/d/DSC_0001.NRW", "/e/X.NEF"}),
              std::set<std::string>{"DSC_0001"});
    EXPECT_TRUE(RawFullPreviewCache::duplicateNameStems({}).empty());
}

// End to end with Debian's exiftool on a DNG fixture.
TEST_F(RawFullPreviewPreparationTest, RealExifToolPreparesADngPreview) {
    // Skipped when the real exiftool is not installed.
    if (::access("/usr/bin/exiftool", X_OK) != 0) GTEST_SKIP() << "exiftool is not installed";
    settings_.reset();
    const std::string jpeg = test::makeJpeg(200, 150, 12);
    auto source = photo("IMG_0012.dng", test::makeTiffRaw({.make = "Test", .subIfdJpegs = {jpeg}}));
    auto p = RawFullPreviewCache::prepareFullPreview(source, kKey, fileSHA256(source));
    ASSERT_TRUE(p);
    // The real tool finds the SubIFD JPEG under JpgFromRaw, so the chain stops at its first tag.
    EXPECT_EQ(p->source, RawFullPreviewSource::exifToolJpgFromRaw);
    EXPECT_EQ(test::readFile(p->url), jpeg);
}

}  // namespace
}  // namespace raw_full_preview_preparation_test
}  // namespace kelvora
