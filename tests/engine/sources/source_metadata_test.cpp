/*
 * Tests source metadata: the camera protect check, prior marks from XMP side files for photos with
 * no stored culling state, applying those marks to item lists, side-file lookup, and thumbnail
 * conversion into a private cache. PriorMarksSource builds a folder of photos with side files and
 * lock bits and lists it with ImportPipelineProbe::scanItems. Each PriorMarks test passes those
 * items and a lookup to deferredSourceMetadataUpdates, using either the in-memory
 * FakeCullingStates or the real store. Tests touch real permission bits, inode attributes and
 * environment variables inside scoped temporary directories.
 */
#include "engine/sources/source_metadata.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "engine/imaging/jpeg_encoder.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/sources/import_culling_state_store.h"
#include "engine/sources/source_enumeration.h"
#include "engine/sources/xmp_service.h"
#include "sources_test_support.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace source_metadata_test {
namespace {

namespace fs = std::filesystem;
using namespace ImportScannerStatics;

// Stored states by key; a path must match as the store requires.
class FakeCullingStates : public ImportCullingStateLookup {
public:
    // Maps a key to the path it was recorded for and its marks.
    std::map<std::string, std::pair<fs::path, CullingMarks>> states;
    // Mutable so the const load can count its calls; the first test expects one call per item.
    mutable int lookups = 0;
    std::optional<CullingMarks> load(std::string_view key, const fs::path& path) const override {
        ++lookups;
        auto it = states.find(std::string(key));
        // A key found under a different path counts as no state, as the store requires.
        if (it == states.end() || it->second.first != path) return std::nullopt;
        return it->second.second;
    }
};

// Sets the immutable attribute; false where the file system or the process cannot.
bool setImmutable(const fs::path& path, bool on) {
    // O_NONBLOCK keeps open from blocking on a FIFO or device; read-only access is enough for the
    // attribute ioctls.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    int flags = 0;
    // The flags are read first so that only the immutable bit changes. Setting it usually needs
    // privilege, so failure returns false and callers skip the check.
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

TEST(CameraProtect, WriteBitsAndImmutableAttribute) {
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "locked.NEF");
    // 0444 leaves no write bit for anyone.
    fs::permissions(tmp / "locked.NEF", static_cast<fs::perms>(0444));
    test::makeFile(tmp / "group.NEF");
    // 0464 leaves only the group write bit.
    fs::permissions(tmp / "group.NEF", static_cast<fs::perms>(0464));
    test::makeFile(tmp / "plain.NEF");
    fs::create_symlink(tmp / "locked.NEF", tmp / "link.NEF");
    EXPECT_TRUE(CameraMetadataService::isFileProtected(tmp / "locked.NEF"));
    EXPECT_FALSE(CameraMetadataService::isFileProtected(tmp / "group.NEF")) << "any write bit unlocks";
    EXPECT_FALSE(CameraMetadataService::isFileProtected(tmp / "plain.NEF"));
    EXPECT_FALSE(CameraMetadataService::isFileProtected(tmp / "missing.NEF"));
    // link.NEF points at the locked file, yet it reads as unprotected.
    EXPECT_FALSE(CameraMetadataService::isFileProtected(tmp / "link.NEF")) << "the link itself is examined";
    // Runs only where the attribute could be set; it is cleared afterwards so the temp directory
    // can be removed.
    if (setImmutable(tmp / "plain.NEF", true)) {
        EXPECT_TRUE(CameraMetadataService::isFileProtected(tmp / "plain.NEF"));
        setImmutable(tmp / "plain.NEF", false);
    }
}

struct PriorMarksSource {
    test::ScopedTempDir tmp;
    // tmp is declared first, so it is set up before root uses it.
    fs::path root = tmp / "shoot";
    std::vector<ImportMediaItem> items;

    PriorMarksSource() {
        // The third argument is the modification time; each photo gets its own, from 100 to 106.
        test::makeFile(root / "rated.NEF", "r", 100);
        test::makeFile(root / "rated.xmp", "<x xmp:Rating=\"4\"/>");
        test::makeFile(root / "locked.NEF", "l", 101);
        fs::permissions(root / "locked.NEF", static_cast<fs::perms>(0444));
        test::makeFile(root / "lockedRejected.NEF", "lr", 102);
        fs::permissions(root / "lockedRejected.NEF", static_cast<fs::perms>(0444));
        // Upper-case .XMP is found too; rating -1 and the pick both come through, as rejected and
        // picked with rating 0.
        test::makeFile(root / "lockedRejected.XMP", "xmp:Rating=\"-1\" kelvora:Pick=\"true\"");
        test::makeFile(root / "zero.JPG", "z", 103);
        test::makeFile(root / "zero.xmp", "<xmp:Rating>0</xmp:Rating>");
        test::makeFile(root / "seven.JPG", "s", 104);
        // Single quotes are read; the rating 7 is expected back as 5, and the pick as true.
        test::makeFile(root / "seven.xmp", "xmp:Rating='7' dovi:Pick='yes'");
        test::makeFile(root / "plain.JPG", "p", 105);
        test::makeFile(root / "stored.JPG", "s", 106);
        // stored.JPG is locked and has a side file, but the first test gives it a stored state.
        fs::permissions(root / "stored.JPG", static_cast<fs::perms>(0444));
        test::makeFile(root / "stored.xmp", "xmp:Rating=\"5\"");
        // Side files are not listed as items, so seven photos are expected.
        auto listed = ImportPipelineProbe::scanItems(root);
        EXPECT_TRUE(listed);
        if (listed) items = *listed;
    }
    const ImportMediaItem& item(const std::string& name) const {
        for (const auto& i : items)
            if (i.url.filename() == name) return i;
        // Throws rather than returning a reference to nothing when a name is absent.
        throw std::runtime_error("no item " + name);
    }
};

TEST(PriorMarks, SideFilesAndProtectFlagForPhotosWithoutStoredState) {
    PriorMarksSource source;
    ASSERT_EQ(source.items.size(), 7u);
    FakeCullingStates store;
    // The state is keyed by the item's cacheRevisionKey and its url, with marks {1, false, false}.
    store.states[source.item("stored.JPG").cacheRevisionKey] = {source.item("stored.JPG").url, {1, false, false}};

    const auto updates = deferredSourceMetadataUpdates(source.items, store);
    // The store is asked for every item, including plain.JPG, which has neither side file nor
    // lock.
    EXPECT_EQ(store.lookups, 7);
    std::map<std::string, DeferredSourceMetadataUpdate> byName;
    for (const auto& u : updates) byName[u.itemID.filename().string()] = u;
    auto expect = [&](const std::string& name, std::int64_t rating, bool picked, bool rejected, bool protectedFlag) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.count(name));
        const auto& u = byName[name];
        EXPECT_EQ(u.sourceCacheKey, source.item(name).cacheRevisionKey);
        EXPECT_EQ(u.legacySourceCacheKey, source.item(name).legacyCacheRevisionKey);
        EXPECT_EQ(u.rating, rating);
        EXPECT_EQ(u.isPicked, picked);
        EXPECT_EQ(u.isRejected, rejected);
        EXPECT_EQ(u.cameraProtected, protectedFlag);
    };
    expect("rated.NEF", 4, false, false, false);
    // No side file: the missing write bits alone give picked, rating 0 and cameraProtected.
    expect("locked.NEF", 0, true, false, true);
    expect("lockedRejected.NEF", 0, true, true, false);  // the side file's pick stays; the lock is not consulted
    expect("zero.JPG", 0, false, false, false);          // a rating of 0 is still a mark
    expect("seven.JPG", 5, true, false, false);
    // No side file and writable, so no update.
    EXPECT_FALSE(byName.count("plain.JPG"));
    EXPECT_FALSE(byName.count("stored.JPG")) << "stored marks win";
    EXPECT_EQ(updates.size(), 5u);
    // Updates come in item order.
    for (std::size_t i = 1; i < updates.size(); ++i)
        EXPECT_LT(indexMap(source.items).at(updates[i - 1].itemID), indexMap(source.items).at(updates[i].itemID));

    // The form over shared photos reads the same.
    std::vector<std::shared_ptr<const ImportMediaItem>> shared;
    // Each item is copied into its own shared_ptr.
    for (const auto& i : source.items) shared.push_back(std::make_shared<const ImportMediaItem>(i));
    EXPECT_EQ(deferredSourceMetadataUpdatesOfShared(shared, store), updates);

    // A store that knows the key under another path does not count.
    FakeCullingStates moved;
    moved.states[source.item("rated.NEF").cacheRevisionKey] = {"/elsewhere/rated.NEF", {}};
    // The key matches but the path does not, so rated.NEF gets its update too: 5 + 1 = 6.
    EXPECT_EQ(deferredSourceMetadataUpdates(source.items, moved).size(), 6u);
}

TEST(PriorMarks, StatesInTheCullingStateStoreWin) {
    PriorMarksSource source;
    // Points runtime storage into tmp so the store's file stays inside the test folder.
    test::ScopedEnv storage("KELVORA_RUNTIME_STORAGE_ROOT", (source.tmp / "runtime").string());
    ImportCullingStateStore store(source.tmp / "runtime" / "state" / "culling-state.json", nullptr);
    const auto& rated = source.item("rated.NEF");
    ImportCullingState state;
    state.sourceCacheKey = rated.cacheRevisionKey;
    state.sourcePath = rated.url.string();
    state.rating = 1;
    state.updatedAt = Date{1000};
    store.recordMarks(state, false);

    ImportCullingStateStoreLookup lookup(store);
    // The adapter returns the recorded marks for the matching key and path.
    EXPECT_EQ(lookup.load(rated.cacheRevisionKey, rated.url), (CullingMarks{1, false, false}));
    const auto updates = deferredSourceMetadataUpdates(source.items, lookup);
    // Only rated.NEF has a stored state here, so stored.JPG now gets its side-file update and the
    // count stays 5.
    EXPECT_EQ(updates.size(), 5u);
    for (const auto& u : updates) EXPECT_NE(u.itemID, rated.id);
}

TEST(PriorMarks, ApplyingUpdatesChangesOnlyMarks) {
    PriorMarksSource source;
    FakeCullingStates store;
    const auto updates = deferredSourceMetadataUpdates(source.items, store);
    // No updates give back the list unchanged.
    EXPECT_EQ(items(source.items, {}), source.items);

    auto extra = updates;
    // An update for an id not in the list is ignored, and the list keeps its size.
    extra.push_back({"/not/listed.JPG", "k", std::nullopt, 5, true, false, false});
    const auto applied = items(source.items, extra);
    ASSERT_EQ(applied.size(), source.items.size());
    for (std::size_t i = 0; i < applied.size(); ++i) {
        ImportMediaItem expected = source.items[i];
        for (const auto& u : updates)
            if (u.itemID == expected.id) {
                // Only rating, pick and reject are copied onto the item; the keys and
                // cameraProtected are not.
                expected.rating = u.rating;
                expected.isPicked = u.isPicked;
                expected.isRejected = u.isRejected;
            }
        EXPECT_EQ(applied[i], expected);
    }
    // The keeper rule on the applied list: the locked file is a keeper, the rejected one is not.
    for (const auto& i : applied) {
        if (i.url.filename() == "locked.NEF") {
            // Picked and not rejected makes a keeper; lockedRejected is picked but also rejected,
            // and is not.
            EXPECT_TRUE(i.isKeeper());
        }
        if (i.url.filename() == "lockedRejected.NEF") {
            EXPECT_FALSE(i.isKeeper());
        }
    }
}

TEST(PriorMarks, SideFilesWeWriteAreReadBackAsPriorMarks) {
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "s" / "a.NEF", "a", 100);
    // Whatever the writer puts in the side file must read back as rating 3 and picked.
    ASSERT_TRUE(XMPService::writeMetadataAtomically(3, false, true, tmp / "s" / "a.xmp"));
    auto listed = ImportPipelineProbe::scanItems(tmp / "s");
    ASSERT_TRUE(listed && listed->size() == 1u);
    FakeCullingStates store;
    auto updates = deferredSourceMetadataUpdates(*listed, store);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].rating, 3);
    EXPECT_TRUE(updates[0].isPicked);
}

TEST(PriorMarks, SideFileLookupPrefersLowerCase) {
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "a.xmp");
    test::makeFile(tmp / "a.XMP");
    test::makeFile(tmp / "b.XMP");
    test::makeFile(tmp / "c.jpg");
    const auto names = sideFileNamesInFolder(tmp.path());
    // Only .xmp names in either case are listed, in byte order, so upper case comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"a.XMP", "a.xmp", "b.XMP"}));
    // Both cases exist for a, and the lower-case one is chosen.
    EXPECT_EQ(sideFileURL(tmp / "a.NEF", names), tmp / "a.xmp");
    // b.nef finds b.XMP; the photo's extension case does not matter.
    EXPECT_EQ(sideFileURL(tmp / "b.nef", names), tmp / "b.XMP");
    EXPECT_EQ(sideFileURL(tmp / "c.jpg", names), std::nullopt);
}

// A folder longer than the listing cap: the listing stops, it does not hang.
TEST(PriorMarks, SideFileListingIsBounded) {
    test::ScopedTempDir tmp;
    for (int i = 0; i < 12; ++i) test::makeFile(tmp / fmt::format("P{}.xmp", i));
    // The cap bounds the result at 5; the default cap is above 12.
    EXPECT_LE(sideFileNamesInFolder(tmp.path(), 5).size(), 5u);
    EXPECT_EQ(sideFileNamesInFolder(tmp.path()).size(), 12u);
}

TEST(ThumbnailFiles, ConvertToJPEGAndReadableCheck) {
    test::ScopedTempDir tmp;
    test::ScopedEnv storage("KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string());
    // All thumbnail paths below are relative to this cache directory.
    auto cache = KelvoraRuntimeStorage::secureDirectory(tmp / "cache", true);
    ASSERT_TRUE(cache);

    auto image = Image::allocate(64, 48, Image::Format::rgb8);
    ASSERT_TRUE(image);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(x * 3 + y);
    auto source = encodeJPEG(*image, 95);
    ASSERT_TRUE(source);
    test::writeFile(tmp / "full.jpg", *source);

    // The destination is relative to the cache, and its subfolder "ab" is created.
    ASSERT_TRUE(convertToJPEG(tmp / "full.jpg", "ab/thumb.jpg", *cache));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "cache" / "ab" / "thumb.jpg").c_str(), &st), 0);
    // The thumbnail is written with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto decoded = photo_decoder::decodePhotoFile(tmp / "cache" / "ab" / "thumb.jpg");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 64);
    EXPECT_EQ(decoded->height(), 48);
    EXPECT_TRUE(isReadablePreviewImage("ab/thumb.jpg", *cache));

    // Hostile thumbnails: empty, garbage, a truncated JPEG header, a link.
    test::writeFile(tmp / "cache" / "empty.jpg", "");
    test::writeFile(tmp / "cache" / "garbage.jpg", "not an image at all");
    test::writeFile(tmp / "cache" / "cut.jpg", source->substr(0, 20));
    // The link points at a valid thumbnail, yet it must still be refused.
    fs::create_symlink(tmp / "cache" / "ab" / "thumb.jpg", tmp / "cache" / "link.jpg");
    for (const char* name : {"empty.jpg", "garbage.jpg", "cut.jpg", "link.jpg", "missing.jpg"})
        EXPECT_FALSE(isReadablePreviewImage(name, *cache)) << name;

    EXPECT_FALSE(convertToJPEG(tmp / "cache" / "garbage.jpg", "x.jpg", *cache));
    EXPECT_FALSE(convertToJPEG(tmp / "missing.jpg", "x.jpg", *cache));
    // Failed conversions leave no file behind.
    EXPECT_FALSE(fs::exists(tmp / "cache" / "x.jpg"));
}

TEST(ThumbnailFiles, EncoderHandlesEveryImageFormat) {
    for (auto format : {Image::Format::gray8, Image::Format::rgb8, Image::Format::rgba8,
                        Image::Format::rgba8Premultiplied}) {
        auto image = Image::allocate(9, 7, format);
        ASSERT_TRUE(image);
        // Filling whole strides also covers any row padding and the alpha bytes.
        for (int y = 0; y < 7; ++y) std::fill_n(image->mutableRow(y), image->stride(), static_cast<std::uint8_t>(200));
        auto jpeg = encodeJPEG(*image, 92);
        ASSERT_TRUE(jpeg);
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size());
        auto decoded = photo_decoder::decodeJPEG(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), 9);
        // Gray stays gray and every other format decodes as rgb8, so alpha is not kept.
        EXPECT_EQ(decoded->format(), format == Image::Format::gray8 ? Image::Format::gray8 : Image::Format::rgb8);
    }
    // An empty Image gives no JPEG.
    EXPECT_FALSE(encodeJPEG(Image(), 92));
}

}  // namespace
}  // namespace source_metadata_test
}  // namespace kelvora
