/*
 * Tests the helpers a source scan uses to build keys and ordering. These are text hashing, time
 * text, legacy and content-aware cache revision keys, file values read from stat, path
 * normalization, root identity, camera card detection, relative paths, capture-date sorting and
 * fast capture dates. Legacy keys are stableHash over a pipe-joined text of root, relative path,
 * size, times and file id. Content-aware keys append a SHA-256 witness of device, inode, size and
 * change time. Several tests build real files, links and FIFOs in a scoped temporary directory, so
 * some results depend on the host file system.
 */
#include "engine/sources/source_keys.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "engine/runtime/source_witness.h"
#include "engine/runtime/volume_identity.h"
#include "sources_test_support.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace source_keys_test {
namespace {

namespace fs = std::filesystem;
using namespace ImportScannerStatics;

TEST(SourceKeys, StableHashVectors) {
    // The expected hashes are fixed texts; any change to stableHash changes every stored key, so
    // stored marks and caches would no longer be found.
    EXPECT_EQ(stableHash(""), "cbf29ce484222325");
    EXPECT_EQ(stableHash("abc"), "e71fa2190541574b");
    // The hash is printed without zero padding, so a key can be shorter than 16 characters; code
    // that checks key lengths must allow that.
    EXPECT_EQ(stableHash("k0"), "8be0e07b562230e") << "no leading zeros: 15 digits";
}

TEST(SourceKeys, TimeTextsAreShortestWithAFraction) {
    // Whole numbers still get ".0", while 12.25 and 0.1 print as their shortest text, with no
    // trailing digits.
    EXPECT_EQ(hashedTimeText(0), "0.0");
    EXPECT_EQ(hashedTimeText(100), "100.0");
    EXPECT_EQ(hashedTimeText(12.25), "12.25");
    EXPECT_EQ(hashedTimeText(1700000000.5), "1700000000.5");
    EXPECT_EQ(hashedTimeText(0.1), "0.1");
    // 1e20 must come out as 21 digits plus ".0", the same form as smaller times.
    EXPECT_EQ(hashedTimeText(1e20), "100000000000000000000.0") << "fixed notation, never an exponent";
}

TEST(SourceKeys, MissingValuesEnterAsZerosAndNoFileID) {
    const fs::path url = "/nowhere/IMG_1.NEF";
    // The two-argument form hashes the full path, then size, modification time and creation time;
    // with no values they enter as 0, 0.0 and 0.0.
    EXPECT_EQ(legacyCacheRevisionKey(url, std::nullopt), stableHash("/nowhere/IMG_1.NEF|0|0.0|0.0"));
    // The rooted form starts with the root text, then the path relative to "/nowhere"
    // ("IMG_1.NEF"), size, modification, creation and capture times, and "no-file-id" when there
    // is no file id.
    EXPECT_EQ(legacyCacheRevisionKey(url, "/nowhere", std::string("ROOT"), std::nullopt, std::nullopt),
              stableHash("ROOT|IMG_1.NEF|0|0.0|0.0|0.0|no-file-id"));
    FileResourceValues v;
    v.fileSize = 42;
    v.contentModificationTime = 1700000000.25;
    v.creationTime = 1600000000;
    v.fileResourceIdentifier = "77";
    // Creation 1600000000 enters as "1600000000.0", the capture date as "1700000000.0", and the id
    // "77" takes the place of "no-file-id".
    EXPECT_EQ(legacyCacheRevisionKey(url, "/nowhere", std::string("ROOT"), v, Date::fromUnixTime(1700000000)),
              stableHash("ROOT|IMG_1.NEF|42|1700000000.25|1600000000.0|1700000000.0|77"));
}

// The keys a scan makes per photo hash exactly these texts (stored marks
// and caches are found by them).
TEST(SourceKeys, ListedKeysHashTheirTexts) {
    FileResourceValues v;
    v.fileSize = 42;
    v.contentModificationTime = 1700000000.25;
    v.creationTime = 1600000000;
    v.fileResourceIdentifier = "77";
    // noID drops the id and the creation time but keeps size and modification time, so each
    // missing field is shown to fall back on its own.
    FileResourceValues noID = v;
    noID.fileResourceIdentifier.reset();
    noID.creationTime.reset();
    struct Case {
        std::optional<FileResourceValues> values;
        std::optional<Date> capture;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, "ROOT|d/IMG_1.NEF|0|0.0|0.0|0.0|no-file-id"},
             {v, Date::fromUnixTime(1700000000), "ROOT|d/IMG_1.NEF|42|1700000000.25|1600000000.0|1700000000.0|77"},
             {noID, Date::fromUnixTime(12.5), "ROOT|d/IMG_1.NEF|42|1700000000.25|0.0|12.5|no-file-id"},
         }) {
        SCOPED_TRACE(c.text);
        // The relative path is used as given, so "d/IMG_1.NEF" keeps its folder; the third case
        // also shows a fractional capture time of 12.5 entering as "12.5".
        EXPECT_EQ(legacyCacheRevisionKeyForRelativePath("ROOT", "d/IMG_1.NEF", c.values, c.capture), stableHash(c.text));
    }

    // The witness of listed status, stable and unstable inodes; the key joins it to the legacy key.
    EXPECT_EQ(sourceRevisionWitness(2049, 1234, 42, 1700000000, 5, false),
              sha256Hex(std::string_view("kelvora-source-revision-v1|dev=2049|ino=1234|size=42|ctime=1700000000.5")));
    // With the last flag true, the device number becomes "volume:" plus that device's volume UUID
    // text and the inode becomes 0, so the witness does not rest on inode numbers. In both forms
    // the fifth argument 5 appears as the fraction in ctime=1700000000.5.
    EXPECT_EQ(sourceRevisionWitness(2049, 1234, 42, 1700000000, 5, true),
              sha256Hex(std::string_view("kelvora-source-revision-v1|dev=volume:" + volumeUUIDText(2049) +
                                         "|ino=0|size=42|ctime=1700000000.5")));
    // With revisionStatus set, the key comes from the listed status, so even the nonexistent
    // "/nowhere" path gets a verified key: "cache-revision-v2:", the first argument, a colon, then
    // the witness.
    v.revisionStatus = FileResourceValues::RevisionStatus{2049, 1234, 42, 1700000000, 5, false};
    EXPECT_EQ(contentAwareCacheRevisionKey("abc", "/nowhere/IMG_1.NEF", v),
              "cache-revision-v2:abc:" + sourceRevisionWitness(2049, 1234, 42, 1700000000, 5, false));

    // A file listed and the same file looked up by path get the same key.
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "a.jpg", "abc", 1700000000);
    const auto listed = readFileResourceValues(tmp / "a.jpg");
    ASSERT_TRUE(listed && listed->revisionStatus);
    // A listed file and a later lookup by path must agree, or a photo reopened by path would miss
    // the caches made during its scan.
    EXPECT_EQ(contentAwareCacheRevisionKey("abc", tmp / "a.jpg", listed), contentAwareCacheRevisionKey("abc", tmp / "a.jpg"));
}

TEST(SourceKeys, ReadValuesGiveInodeSizeAndTimes) {
    test::ScopedTempDir tmp;
    // The last argument of makeFile sets the modification time, so the .5 checks that the fraction
    // survives the read.
    test::makeFile(tmp / "a.jpg", "12345", 1700000000.5);
    auto v = readFileResourceValues(tmp / "a.jpg");
    ASSERT_TRUE(v);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "a.jpg").c_str(), &st), 0);
    EXPECT_TRUE(v->isRegularFile);
    EXPECT_EQ(v->fileSize, 5);
    EXPECT_EQ(v->contentModificationTime, 1700000000.5);
    // The file id is the decimal inode number from stat.
    EXPECT_EQ(v->fileResourceIdentifier, fmt::format("{}", st.st_ino));
    // Card file systems number inodes per mount: no file id there.
    ScopedFileSystemTypeCheck fat([](const std::string&, int) { return std::optional<std::uint64_t>(kMsdosSuperMagic); });
    EXPECT_EQ(readFileResourceValues(tmp / "a.jpg")->fileResourceIdentifier, std::nullopt);
    // A missing file gives no values at all, not zeros.
    EXPECT_EQ(readFileResourceValues(tmp / "missing.jpg"), std::nullopt);
}

TEST(SourceKeys, RootIdentityAndNormalizedPaths) {
    test::ScopedTempDir tmp;
    fs::create_directories(tmp / "real" / "shoot");
    fs::create_symlink(tmp / "real", tmp / "link");
    const std::string real = (fs::canonical(tmp.path()) / "real" / "shoot").string();
    // Normalization resolves links, ".", ".." and a trailing slash. The temp directory is
    // canonicalized too, since it may itself be reached through a link.
    EXPECT_EQ(normalizedDirectoryPath(tmp / "link" / "shoot" / "."), real);
    EXPECT_EQ(normalizedDirectoryPath(tmp.path().string() + "/link/x/../shoot/"), real);
    // The root stays "/" and does not shrink to an empty text.
    EXPECT_EQ(normalizedDirectoryPath("/"), "/");

    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    const std::string identity = sourceRootIdentity(tmp / "link" / "shoot");
    // Only the prefix is checked: the canonical path and the directory's inode, each followed by
    // '|'. The volume part varies with the host.
    EXPECT_TRUE(identity.starts_with(fmt::format("{}|{}|", real, st.st_ino))) << identity;
    // A path that does not exist still gets an identity: its normalized path plus the two "no-"
    // markers.
    EXPECT_EQ(sourceRootIdentity(tmp / "gone"), (fs::canonical(tmp.path()) / "gone").string() +
                                                    "|no-root-file-id|no-volume-uuid");
    // Guarded because the host may have no /dev/shm.
    if (fs::is_directory("/dev/shm")) {
        // A memory file system has no volume UUID.
        EXPECT_TRUE(sourceRootIdentity("/dev/shm").ends_with("|no-volume-uuid"));
    }
}

TEST(SourceKeys, CameraCardTest) {
    // The rules carry an account name; a folder of that name below /media or /run/media is a mount
    // base, not a volume.
    const VolumeNameRules alice{std::string("alice")};
    struct Case {
        const char* root;
        bool trusted;
    } cases[] = {
        {"/media/alice/NIKON Z 9/DCIM/100NCZ_9", true},  // a dcim component
        {"/media/alice/NIKON Z 9", true},                // the volume's name
        {"/run/media/alice/nikon_d850/Shoot", true},
        {"/media/Z 9 Backup", true},
        {"/mnt/NIKON", true},
        {"/Volumes/NIKON Z 9", true},  // the literal "volumes" rule stays
        {"/media/alice/Backup/Photos", false},
        {"/media/alice", false},
        {"/home/alice/Pictures/Shoot", false},
        {"/home/alice/dcim", true},
        {"/home/alice/DCIMX/a", false},
    };
    // A dcim component counts only as a whole component, in any case: "dcim" is trusted, "DCIMX"
    // is not. The bare account folder below /media is never trusted.
    for (const auto& c : cases) EXPECT_EQ(trustsFileSystemCaptureDates(c.root, alice), c.trusted) << c.root;
    // Another account's folder below /media is a name, not a mount base.
    EXPECT_FALSE(trustsFileSystemCaptureDates("/media/bob/NIKON Z 9", alice));
    // Under the other account's rules, the same folder below /media is a mount base and the path
    // below it is a volume.
    EXPECT_TRUE(trustsFileSystemCaptureDates("/media/bob/NIKON Z 9", VolumeNameRules{std::string("bob")}));

    test::ScopedTempDir tmp;
    fs::create_directories(tmp / "card" / "DCIM" / "100NCZ_9" / "sub");
    fs::create_symlink(tmp / "card" / "DCIM" / "100NCZ_9", tmp / "below");
    fs::create_symlink(tmp / "card" / "DCIM", tmp / "atdcim");
    // The root is resolved through its link before the check, and the resolved path runs through
    // DCIM into a subfolder.
    EXPECT_TRUE(trustsFileSystemCaptureDates(tmp / "below", alice)) << "resolved path holds /dcim/";
    // A link to the DCIM folder itself resolves to a path ending at DCIM, which the test expects
    // to be untrusted.
    EXPECT_FALSE(trustsFileSystemCaptureDates(tmp / "atdcim", alice)) << "a link to DCIM itself";
}

TEST(SourceKeys, RelativePathsThroughLinks) {
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "root" / "sub" / "a.jpg");
    test::makeFile(tmp / "elsewhere" / "b.jpg");
    fs::create_symlink(tmp / "elsewhere" / "b.jpg", tmp / "root" / "sub" / "linked.jpg");
    fs::create_symlink(tmp / "root", tmp / "rootlink");
    // Root and file are both resolved, so a linked root, a linked root with a trailing slash and
    // the real root all give "sub/a.jpg".
    EXPECT_EQ(relativeSourcePath(tmp / "root" / "sub" / "a.jpg", tmp / "root"), "sub/a.jpg");
    EXPECT_EQ(relativeSourcePath(tmp / "rootlink" / "sub" / "a.jpg", tmp / "rootlink"), "sub/a.jpg");
    EXPECT_EQ(relativeSourcePath(tmp / "root" / "sub" / "a.jpg", tmp / "rootlink/"), "sub/a.jpg");
    // linked.jpg resolves to a target outside the root, so only its own name is kept, not the
    // target's.
    EXPECT_EQ(relativeSourcePath(tmp / "root" / "sub" / "linked.jpg", tmp / "root"), "linked.jpg")
        << "a link out of the root gives the bare name";
    // When the file is the root itself, the result is its file name.
    EXPECT_EQ(relativeSourcePath(tmp / "root" / "sub" / "a.jpg", tmp / "root" / "sub" / "a.jpg"), "a.jpg");
}

TEST(SourceKeys, CaptureOrderAndIndexMap) {
    // Each item's id and url are the same path under "/s"; it gets a capture date only when a time
    // is given.
    auto item = [](const char* name, std::optional<double> t) {
        ImportMediaItem i;
        i.id = i.url = fs::path("/s") / name;
        if (t) i.captureDate = Date::fromUnixTime(*t);
        return i;
    };
    std::vector<ImportMediaItem> items{item("IMG_10.NEF", std::nullopt), item("IMG_2.NEF", std::nullopt),
                                       item("b.jpg", 50), item("IMG_10.JPG", 10), item("img_2.jpg", 10),
                                       item("IMG_002.jpg", 10)};
    // Both items are undated and the number in each name compares by value, so IMG_2 sorts before
    // IMG_10.
    EXPECT_TRUE(compareByCaptureDateThenName(items[1], items[0]));
    EXPECT_FALSE(compareByCaptureDateThenName(items[0], items[1]));
    EXPECT_TRUE(compareByCaptureDateThenName(items[2], items[0])) << "a dated photo before an undated one";
    // Capture 10 sorts before capture 50, whatever the names.
    EXPECT_TRUE(compareByCaptureDateThenName(items[3], items[2]));

    auto sorted = items;
    sortByCaptureDateThenName(sorted);
    std::vector<std::string> names;
    for (const auto& i : sorted) names.push_back(i.url.filename().string());
    // The three items dated 10 show case ignored and numbers compared by value: img_2 and IMG_002
    // tie and keep their input order, and IMG_10 comes after them.
    EXPECT_EQ(names, (std::vector<std::string>{"img_2.jpg", "IMG_002.jpg", "IMG_10.JPG", "b.jpg", "IMG_2.NEF",
                                               "IMG_10.NEF"}))
        << "equal names keep input order";
    auto comparatorSorted = items;
    std::stable_sort(comparatorSorted.begin(), comparatorSorted.end(), compareByCaptureDateThenName);
    EXPECT_EQ(comparatorSorted, sorted) << "the sort keys give the comparator's order";

    const auto index = indexMap(sorted);
    ASSERT_EQ(index.size(), sorted.size());
    // indexMap gives each id its position in the vector passed in.
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(index.at(sorted[i].id), i);

    // A longer shuffled list (records move in place along long cycles):
    // undated photos, tied dates and equal names in other folders.
    std::vector<ImportMediaItem> many;
    // A fixed seed gives the same 300 records on every run.
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 300; ++i) {
        // Names drawn from 40 numbers and dates from 25 values force many ties; when next() % 7 is
        // 0 the item is undated.
        ImportMediaItem m = item(fmt::format("IMG_{}.JPG", next() % 40).c_str(),
                                 next() % 7 == 0 ? std::nullopt : std::optional<double>(next() % 25));
        // A distinct folder per record keeps ids unique while file names repeat.
        m.id = m.url = fs::path(fmt::format("/s/{}", i)) / m.url.filename();
        // rating holds the input index, so the equality check also catches tied records that
        // swapped places.
        m.rating = i;
        many.push_back(std::move(m));
    }
    auto expected = many;
    std::stable_sort(expected.begin(), expected.end(), compareByCaptureDateThenName);
    sortByCaptureDateThenName(many);
    // The in-place sort must give exactly what a stable sort with the comparator gives.
    EXPECT_EQ(many, expected);
}

TEST(SourceKeys, FastCaptureDate) {
    FileResourceValues both, creationOnly, none;
    both.contentModificationTime = 200;
    both.creationTime = 100;
    creationOnly.creationTime = 100;
    // With trust, the modification time (200) wins over the creation time (100) and the source is
    // cameraFileSystem.
    EXPECT_EQ(fastCaptureDateInfo(both, true), (CaptureDateInfo{Date::fromUnixTime(200),
                                                                ImportCaptureDateSource::cameraFileSystem}));
    // Without trust, the creation time (100) is used and the source is fileSystem.
    EXPECT_EQ(fastCaptureDateInfo(creationOnly, false),
              (CaptureDateInfo{Date::fromUnixTime(100), ImportCaptureDateSource::fileSystem}));
    // No times, or no values at all, give a default-constructed info.
    EXPECT_EQ(fastCaptureDateInfo(none, true), CaptureDateInfo{});
    EXPECT_EQ(fastCaptureDateInfo(std::nullopt, true), CaptureDateInfo{});
}

TEST(SourceKeys, RevisionKeysOfExistingAndUnreadableFiles) {
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "a.jpg", "abc", 1700000000);
    const std::string key = cacheRevisionKeyForExistingURL(tmp / "a.jpg");
    // An existing regular file gets a verified key, the same on every call, and its witness
    // matches the file.
    EXPECT_TRUE(isVerifiedRevisionKey(key)) << key;
    EXPECT_EQ(cacheRevisionKeyForExistingURL(tmp / "a.jpg"), key);
    EXPECT_TRUE(revisionWitnessMatchesSource(tmp / "a.jpg", key));

    const std::string gone1 = cacheRevisionKeyForExistingURL(tmp / "gone.jpg");
    const std::string gone2 = cacheRevisionKeyForExistingURL(tmp / "gone.jpg");
    const std::string legacy = legacyCacheRevisionKey(tmp / "gone.jpg", std::nullopt);
    // A missing file gets "cache-revision-unverified:", its legacy key, a colon, and a
    // 36-character suffix that differs on each call.
    EXPECT_TRUE(gone1.starts_with("cache-revision-unverified:" + legacy + ":")) << gone1;
    EXPECT_EQ(gone1.size(), std::string("cache-revision-unverified::").size() + legacy.size() + 36);
    EXPECT_NE(gone1, gone2) << "unverified keys never survive a rescan";
    // A FIFO exists but is not a regular file, so it also gets an unverified key.
    ASSERT_EQ(::mkfifo((tmp / "fifo.jpg").c_str(), 0600), 0);
    EXPECT_TRUE(cacheRevisionKeyForExistingURL(tmp / "fifo.jpg").starts_with("cache-revision-unverified:"));
}

}  // namespace
}  // namespace source_keys_test
}  // namespace kelvora
