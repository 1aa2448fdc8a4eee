/*
 * Checks how photo files are listed from a source folder or single file, and the media records
 * made from them. listSourcePhotoFiles walks the tree and returns files with relative paths,
 * status values, optional capture dates and facts such as whether a limit stopped the walk.
 * listSourcePhotoFilesInBatches hands the same walk to a sink in pieces.
 * ImportPipelineProbe::scanItems turns a listing into records sorted by capture date, then name.
 * The tests compare each route with results built one file at a time, so parallel, dated and
 * batched listing must match them exactly and skip the same entries.
 */
#include "engine/sources/source_enumeration.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/runtime/source_witness.h"
#include "engine/sources/capture_dates.h"
#include "sources_test_support.h"
#include "support/exif_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace source_enumeration_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<ImportMediaItem>& items, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.url.lexically_relative(root).string());
    return out;
}

TEST(SourceEnumeration, MissingSourceIsTheOnlyError) {
    test::ScopedTempDir tmp;
    // A missing path is an error naming it, while an existing file of an unsupported kind gives an
    // empty list, not an error.
    auto listed = ImportPipelineProbe::scanItems(tmp / "nothing");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().description(), "Source folder or file not found: " + (tmp / "nothing").string());
    test::makeFile(tmp / "notes.txt");
    auto unsupported = ImportPipelineProbe::scanItems(tmp / "notes.txt");
    ASSERT_TRUE(unsupported);
    EXPECT_TRUE(unsupported->empty());
}

TEST(SourceEnumeration, ListsSupportedRegularFilesReadOnlyInCaptureOrder) {
    test::ScopedTempDir tmp;
    const fs::path root = tmp / "card";
    // Times are A.NEF 500, IMG_2 and IMG_10 1000, B.nef 2000 and inside.heic 3000. That gives the
    // expected order, with the tie at 1000 broken by names compared numerically, so IMG_2 comes
    // before IMG_10.
    test::makeFile(root / "DCIM" / "100" / "IMG_10.JPG", "j", 1000);
    test::makeFile(root / "DCIM" / "100" / "IMG_2.JPG", "j", 1000);
    test::makeFile(root / "DCIM" / "100" / "A.NEF", "raw", 500);
    test::makeFile(root / "DCIM" / "100" / "B.nef", "raw", 2000);
    // The sidecar is not listed as a photo, and the rating check below shows its Rating is not
    // read into the record.
    test::makeFile(root / "DCIM" / "100" / "A.xmp", "xmp:Rating=\"5\"", 500);
    test::makeFile(root / "DCIM" / "100" / "notes.txt");
    test::makeFile(root / "DCIM" / ".x.jpg");                                  // hidden file
    test::makeFile(root / ".dovi_selvane_import_cache" / "c.jpg");             // our own cache folder
    test::makeFile(root / ".hidden" / "d.jpg");                                // hidden folders are not entered
    // A folder whose name looks like a photo is walked as a folder, so inside.heic is found.
    fs::create_directories(root / "shots.jpg");                                // a folder is not a photo
    test::makeFile(root / "shots.jpg" / "inside.heic", "h", 3000);
    test::makeFile(tmp / "outside" / "e.jpg");
    fs::create_directory_symlink(tmp / "outside", root / "linked");             // folder links are not followed
    fs::create_symlink(tmp / "outside" / "e.jpg", root / "f.jpg");             // nor is a link a photo
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);                 // a FIFO is not a regular file

    // Taken before listing so the check at the end can show the scan changed no file time.
    const auto before = fs::last_write_time(root / "DCIM" / "100" / "A.NEF");
    auto listed = ImportPipelineProbe::scanItems(root);
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed, root), (std::vector<std::string>{"DCIM/100/A.NEF", "DCIM/100/IMG_2.JPG",
                                                              "DCIM/100/IMG_10.JPG", "DCIM/100/B.nef",
                                                              "shots.jpg/inside.heic"}));
    for (const auto& item : *listed) {
        SCOPED_TRACE(item.url.string());
        EXPECT_EQ(item.id, item.url);
        EXPECT_TRUE(isVerifiedRevisionKey(item.cacheRevisionKey)) << item.cacheRevisionKey;
        EXPECT_EQ(item.legacyCacheRevisionKey, std::nullopt);
        EXPECT_EQ(item.rating, 0);
        EXPECT_FALSE(item.isPicked || item.isRejected);
        EXPECT_EQ(item.identityStatus, ImportPhotoIdentityStatus::unknown);
        EXPECT_EQ(item.stablePhotoID, std::nullopt);
        // Raws are picked here by extension in either case: they get no preview URL, and every
        // other file previews itself.
        const bool raw = item.url.extension() == ".NEF" || item.url.extension() == ".nef";
        EXPECT_EQ(item.previewURL, raw ? std::nullopt : std::optional<fs::path>(item.url));
        ASSERT_TRUE(item.captureDate);
        // Trust comes from the root, which here is a plain folder.
        EXPECT_EQ(item.captureDateSource, ImportCaptureDateSource::fileSystem);
    }
    // A.NEF comes first, with its file time 500 as capture date.
    EXPECT_EQ((*listed)[0].captureDate, Date::fromUnixTime(500));
    // Rooted at DCIM, the four photos of DCIM/100 are listed, with hidden .x.jpg skipped, and the
    // DCIM root changes the date source.
    auto card = ImportPipelineProbe::scanItems(root / "DCIM");
    ASSERT_TRUE(card && card->size() == 4u);
    EXPECT_EQ(card->front().captureDateSource, ImportCaptureDateSource::cameraFileSystem)
        << "a DCIM root makes file dates camera dates";
    EXPECT_EQ(fs::last_write_time(root / "DCIM" / "100" / "A.NEF"), before) << "listing writes nothing";
    // No sidecar is created beside the raw.
    EXPECT_FALSE(fs::exists(root / "DCIM" / "100" / "A.NEF.xmp"));
}

TEST(SourceEnumeration, SingleFileSourceUsesItsOwnRoot) {
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "Pictures" / "IMG_1.JPG", "j", 100);
    auto listed = ImportPipelineProbe::scanItems(tmp / "Pictures" / "IMG_1.JPG");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].captureDateSource, ImportCaptureDateSource::fileSystem);
    auto listing = listSourcePhotoFiles(tmp / "Pictures" / "IMG_1.JPG");
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->sourceIsDirectory);
    EXPECT_EQ(listing->rootIdentity, ImportScannerStatics::sourceRootIdentity(tmp / "Pictures" / "IMG_1.JPG"));
    ASSERT_EQ(listing->files.size(), 1u);
    // For a single-file source the relative path is just its file name.
    EXPECT_EQ(listing->files[0].relativePath, "IMG_1.JPG");
    // The comma operator creates the hidden file first and then passes its path; a hidden
    // single-file source lists nothing.
    auto hidden = ImportPipelineProbe::scanItems((test::makeFile(tmp / ".h.jpg"), tmp / ".h.jpg"));
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->empty());
}

TEST(SourceEnumeration, RescanKeepsKeysAndTouchingAFileChangesOnlyItsKey) {
    test::ScopedTempDir tmp;
    for (int i = 0; i < 4; ++i) test::makeFile(tmp / "s" / (fmt::format("IMG_{}.JPG", i)), "j", 100 + i);
    auto first = ImportPipelineProbe::scanItems(tmp / "s");
    auto second = ImportPipelineProbe::scanItems(tmp / "s");
    ASSERT_TRUE(first && second);
    // Two scans of unchanged files give equal records, keys included.
    EXPECT_EQ(*first, *second);
    // The listing's relative path shortcut gives the key a full resolution would.
    for (const auto& item : *first) {
        auto values = readFileResourceValues(item.url);
        auto legacy = ImportScannerStatics::legacyCacheRevisionKey(item.url, tmp / "s", std::nullopt, values,
                                                                    item.captureDate);
        // The key is "cache-revision-v2:", then the legacy key built from path, root, status and
        // date, then one last colon-separated part; only the text before that last colon is
        // compared.
        EXPECT_EQ(item.cacheRevisionKey.substr(0, item.cacheRevisionKey.rfind(':')), "cache-revision-v2:" + legacy);
        EXPECT_TRUE(revisionWitnessMatchesSource(item.url, item.cacheRevisionKey))
            << "the listed status gives the witness a fresh look at the file gives";
    }

    // Rewritten with the same time 102 it had before, IMG_2 changes only in content and size. So
    // the change of its key comes from those, and the other three keys stay equal.
    test::makeFile(tmp / "s" / "IMG_2.JPG", "changed", 102);
    auto third = ImportPipelineProbe::scanItems(tmp / "s");
    ASSERT_TRUE(third);
    ASSERT_EQ(third->size(), first->size());
    for (std::size_t i = 0; i < first->size(); ++i) {
        SCOPED_TRACE((*first)[i].url.string());
        EXPECT_EQ((*third)[i].url, (*first)[i].url);
        EXPECT_EQ((*third)[i].cacheRevisionKey == (*first)[i].cacheRevisionKey,
                  (*first)[i].url.filename() != "IMG_2.JPG");
    }
}

// A tree deeper than the walk goes: the photo at the bottom is not listed.
TEST(SourceEnumeration, DepthLimitBoundsTheWalk) {
    test::ScopedTempDir tmp;
    fs::path deep = tmp / "root";
    for (int i = 0; i < 70; ++i) deep /= "d";
    test::makeFile(deep / "deep.jpg");
    test::makeFile(tmp / "root" / "d" / "shallow.jpg");
    auto listed = ImportPipelineProbe::scanItems(tmp / "root");
    ASSERT_TRUE(listed);
    // Only shallow.jpg, one level down, is found: the default depth limit lies below the 70 levels
    // of deep.jpg.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].url.filename(), "shallow.jpg");
}

// A folder with more entries than the limit: the walk stops there.
TEST(SourceEnumeration, EntryLimitBoundsTheWalk) {
    test::ScopedTempDir tmp;
    for (int i = 0; i < 30; ++i) test::makeFile(tmp / "many" / (fmt::format("P{}.jpg", i)));
    // The first limit counts entries, so 10 of the 30 files are listed and the listing reports it
    // stopped.
    auto listing = listSourcePhotoFiles(tmp / "many", SourceEnumerationLimits{10, 64});
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->files.size(), 10u);
    EXPECT_TRUE(listing->stoppedAtLimit);
}

// Folders with enough photos to be examined in parallel: the listing is
// the pre-order walk in the folders' own entry order, with each file's
// status, for any entry limit (including one that falls inside a folder
// or right after a sub-folder).
TEST(SourceEnumeration, ParallelExaminationKeepsTheWalkOrderStatusAndLimit) {
    test::ScopedTempDir tmp;
    const fs::path root = tmp / "card";
    for (int i = 0; i < 90; ++i) test::makeFile(root / fmt::format("P{:03}.JPG", i), "j", 100 + i);
    for (int i = 0; i < 70; ++i) test::makeFile(root / "sub" / fmt::format("S{:03}.NEF", i), "raw", 300 + i);
    test::makeFile(root / "notes.txt");
    test::makeFile(tmp / "outside.jpg");
    fs::create_symlink(tmp / "outside.jpg", root / "link.jpg");
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);

    // The walk as one reader would make it, one entry after another.
    struct Reference {
        std::vector<std::string> files;
        std::size_t entries = 0, limit = 0;
        void walk(const fs::path& folder, const std::string& relative) {
            DIR* dir = ::opendir(folder.c_str());
            ASSERT_NE(dir, nullptr);
            // The limit is checked before each read, so entries never passes limit and the cut
            // falls on an exact entry.
            while (entries < limit) {
                dirent* e = ::readdir(dir);
                if (!e) break;
                const std::string name = e->d_name;
                if (name[0] == '.') continue;
                ++entries;
                const std::string child = relative.empty() ? name : relative + "/" + name;
                // symlink_status does not follow links, so link.jpg is not a regular file and
                // pipe.jpg is a FIFO; both count as entries but are not listed.
                if (isSupportedPhotoFile(name) && fs::is_regular_file(fs::symlink_status(folder / name)))
                    files.push_back(child);
                if (e->d_type == DT_DIR) walk(folder / name, child);
            }
            ::closedir(dir);
        }
    };
    // The root holds 94 counted entries (90 photos, sub, notes.txt, link.jpg, pipe.jpg) and sub
    // holds 70, 164 in all. A limit of 1 stops after the first entry, and 65, 100 and 130 stop
    // inside one folder or the other. 165 and 2,000,000 exceed the total, so the walk is not
    // reported as stopped.
    for (std::size_t limit : {std::size_t{2'000'000}, std::size_t{1}, std::size_t{65}, std::size_t{100},
                              std::size_t{130}, std::size_t{165}}) {
        SCOPED_TRACE(limit);
        Reference reference{{}, 0, limit};
        reference.walk(root, "");
        auto listing = listSourcePhotoFiles(root, SourceEnumerationLimits{limit, 64});
        ASSERT_TRUE(listing);
        std::vector<std::string> listed;
        for (const auto& file : listing->files) {
            listed.push_back(file.relativePath);
            EXPECT_EQ(file.url, root / file.relativePath);
            // Each status must equal a fresh read of its own file, so parallel examination may not
            // mix statuses between files.
            EXPECT_EQ(file.values, readFileResourceValues(file.url)) << file.relativePath;
        }
        EXPECT_EQ(listed, reference.files);
        // The listing counts as stopped exactly when the reference's count reached the limit.
        EXPECT_EQ(listing->stoppedAtLimit, reference.entries >= limit);
        EXPECT_TRUE(listing->captures.empty()) << "dates only when asked";
    }
}

// A listing asked for dates reads each file's date as the path form does,
// from the same walk: the same files, paths and status, one date per file.
TEST(SourceEnumeration, DatesReadWhileListingAreThoseOfEachFile) {
    test::ScopedTempDir tmp;
    const fs::path root = tmp / "shoot";
    fs::create_directories(root / "sub");
    for (int i = 0; i < 80; ++i) {
        // Seconds i % 60 give pairs of files with equal dates, such as D000 and D060.
        const auto date = test::ExifCaptureDate{fmt::format("2026:05:01 07:30:{:02}", i % 60), "15", "+02:00"};
        test::writeBytes(root / fmt::format("D{:03}.JPG", i), test::jpegWithExif(test::exifTiff(date)));
    }
    for (int i = 0; i < 5; ++i) test::makeFile(root / "sub" / fmt::format("P{}.jpg", i), "no exif", 500 + i);
    test::writeBytes(root / "sub" / "plain.jpg", test::plainJpeg());
    test::makeFile(tmp / "outside.jpg");
    fs::create_symlink(tmp / "outside.jpg", root / "link.jpg");
    ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);

    const auto plain = listSourcePhotoFiles(root);
    const auto dated = listSourcePhotoFiles(root, {}, VolumeNameRules::current(), SourceListingReads::statusAndCaptureDates);
    ASSERT_TRUE(plain && dated);
    // 80 EXIF jpgs, 5 P*.jpg and plain.jpg make 86; the link and the FIFO are skipped.
    ASSERT_EQ(dated->files.size(), 86u);
    ASSERT_EQ(dated->captures.size(), dated->files.size());
    std::size_t fromMetadata = 0;
    for (std::size_t i = 0; i < dated->files.size(); ++i) {
        const auto& file = dated->files[i];
        SCOPED_TRACE(file.relativePath);
        EXPECT_EQ(file.relativePath, plain->files[i].relativePath);
        EXPECT_EQ(file.url.native(), (root / file.relativePath).native());
        EXPECT_EQ(file.values, plain->files[i].values);
        // Each date must equal captureDateInfo for that file with the listing's trust flag, so
        // dates read during the walk match those read one file at a time.
        EXPECT_EQ(dated->captures[i], captureDateInfo(file.url, file.values, dated->trustsFileSystemDates));
        if (dated->captures[i].source == ImportCaptureDateSource::metadata) ++fromMetadata;
    }
    // Only the 80 EXIF files take their date from metadata; the other six fall back.
    EXPECT_EQ(fromMetadata, 80u);

    // The records carry the same dates.
    auto items = ImportPipelineProbe::scanItems(root);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 86u);
    // scanItems sorts its records by date, so each is checked against a fresh read of its own url,
    // not against an index in the listing.
    for (const auto& item : *items) {
        SCOPED_TRACE(item.url.string());
        const auto values = readFileResourceValues(item.url);
        const auto expected = captureDateInfo(item.url, values, dated->trustsFileSystemDates);
        EXPECT_EQ(item.captureDate, expected.date);
        EXPECT_EQ(item.captureDateSource, expected.source);
    }
}

// More folders holding photos than the walk keeps open at once (their photos
// are then examined before the walk goes on), folders big enough to be
// examined in parallel, and dates that tie: every photo is listed once, in
// the walk's order, and each record is the one the single-file route makes
// of it, in capture order (ties by name, then walk order).
TEST(SourceEnumeration, RecordsOfManyFoldersAreThoseOfEachFile) {
    test::ScopedTempDir tmp;
    const fs::path root = tmp / "card";
    // Seventy folders hold one photo each, and their file times cycle 1000, 1001, 1002, so many
    // dates tie.
    for (int f = 0; f < 70; ++f)
        test::makeFile(root / fmt::format("F{:02}", f) / fmt::format("P{}.jpg", f), "j", 1000 + f % 3);
    // All 70 raws share time 500, so only names order them.
    for (int i = 0; i < 70; ++i) test::makeFile(root / "big" / fmt::format("IMG_{}.NEF", i), "raw", 500);
    for (int i = 0; i < 3; ++i) {
        // EXIF seconds 10, 9 and 8 go to D0, D1 and D2, so D0 has the latest date.
        const auto date = test::ExifCaptureDate{fmt::format("2026:05:01 07:30:{:02}", 10 - i), "", ""};
        test::writeBytes(root / fmt::format("D{}.JPG", i), test::jpegWithExif(test::exifTiff(date)));
    }

    const auto listing = listSourcePhotoFiles(root);
    auto items = ImportPipelineProbe::scanItems(root);
    ASSERT_TRUE(listing && items);
    // 70 + 70 + 3 = 143.
    ASSERT_EQ(listing->files.size(), 143u);
    std::set<std::string> relative;
    for (const auto& file : listing->files) relative.insert(file.relativePath);
    EXPECT_EQ(relative.size(), 143u) << "each photo once";

    // The same records, one file at a time, in walk order, then sorted stably.
    std::vector<ImportMediaItem> expected;
    for (const auto& file : listing->files) {
        ImportMediaItem item;
        item.id = item.url = file.url;
        const auto capture = captureDateInfo(file.url, file.values, listing->trustsFileSystemDates);
        item.captureDate = capture.date;
        item.captureDateSource = capture.source;
        // The key uses the date from file status alone, while captureDate may come from EXIF; for
        // the D files the two differ.
        const auto fileDate = ImportScannerStatics::fastCaptureDateInfo(file.values, listing->trustsFileSystemDates).date;
        item.cacheRevisionKey = ImportScannerStatics::contentAwareCacheRevisionKey(
            ImportScannerStatics::legacyCacheRevisionKey(file.url, root, std::nullopt, file.values, fileDate), file.url);
        // Only the uppercase .NEF files, the only raws here, get no preview.
        if (file.url.extension() != ".NEF") item.previewURL = file.url;
        expected.push_back(std::move(item));
    }
    // stable_sort keeps walk order among items whose date and name compare equal, which the
    // records from scanItems must match.
    std::stable_sort(expected.begin(), expected.end(), ImportScannerStatics::compareByCaptureDateThenName);
    ASSERT_EQ(items->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].url.string());
        EXPECT_EQ((*items)[i], expected[i]);
    }
    // The 70 raws at time 500 are the earliest, and numeric name order puts IMG_0 first.
    EXPECT_EQ(items->front().url.filename(), "IMG_0.NEF") << "equal file dates: names in the name order";
    EXPECT_EQ(items->back().url.filename(), "D0.JPG") << "the camera's own dates, the latest last";
}

TEST(SourceEnumeration, UnreadableFolderGivesFewerPhotosNotAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    test::ScopedTempDir tmp;
    test::makeFile(tmp / "s" / "ok.jpg");
    test::makeFile(tmp / "s" / "locked" / "no.jpg");
    // With no permissions the folder cannot be listed, so no.jpg is not reached.
    fs::permissions(tmp / "s" / "locked", fs::perms::none);
    auto listed = ImportPipelineProbe::scanItems(tmp / "s");
    // Permissions are restored before any assertion, so the folder is usable again even if an
    // assertion below ends the test early.
    fs::permissions(tmp / "s" / "locked", fs::perms::owner_all);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);
}

// A photo that cannot be opened is still listed, with its status read by
// name and the file date, as the one-file route gives them.
TEST(SourceEnumeration, UnopenablePhotoKeepsItsStatusAndTheFileDate) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
    test::ScopedTempDir tmp;
    const fs::path root = tmp / "shoot";
    fs::create_directories(root);
    const auto date = test::ExifCaptureDate{"2026:05:01 07:30:00", "", ""};
    test::writeBytes(root / "open.jpg", test::jpegWithExif(test::exifTiff(date)));
    test::writeBytes(root / "locked.jpg", test::jpegWithExif(test::exifTiff(date)));
    // locked.jpg holds the same EXIF as open.jpg but cannot be opened, so its date falls back to
    // the file date.
    fs::permissions(root / "locked.jpg", fs::perms::none);
    const auto listing =
        listSourcePhotoFiles(root, {}, VolumeNameRules::current(), SourceListingReads::statusAndCaptureDates);
    auto items = ImportPipelineProbe::scanItems(root);
    ASSERT_TRUE(listing && items);
    ASSERT_EQ(listing->files.size(), 2u);
    ASSERT_EQ(items->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& file = listing->files[i];
        SCOPED_TRACE(file.relativePath);
        EXPECT_EQ(file.values, readFileResourceValues(file.url));
        const auto expected = file.relativePath == "locked.jpg" ? ImportCaptureDateSource::fileSystem
                                                                : ImportCaptureDateSource::metadata;
        EXPECT_EQ(listing->captures[i].source, expected);
        // Records are sorted by date and may differ from walk order, so the record is found by
        // url.
        const auto item = std::ranges::find(*items, file.url, &ImportMediaItem::url);
        ASSERT_NE(item, items->end());
        EXPECT_EQ(item->captureDateSource, expected);
    }
}

// The listing handed over in batches is the whole listing cut in walk
// order, for any batch size and entry limit: the same files, paths and
// status and the same facts, with no batch empty and none above its size.
// A sink that says stop gets no batch after that one.
TEST(SourceEnumeration, BatchesOfTheListingAreTheWholeListingInWalkOrder) {
    test::ScopedTempDir tmp;
    const fs::path root = tmp / "card";
    // Same names in several folders, names beyond ASCII, a long path, files
    // that are no photo or no regular file, a single-photo folder.
    for (const char* folder : {"DCIM/100NCZ_9", "DCIM/101NCZ_9", "DCIM/102NCZ_9"}) {
        // Three folders of 70 give 210 photos; with two in Vögel, one deep and one in solo the
        // listing holds 214.
        for (int i = 0; i < 70; ++i) test::makeFile(root / folder / fmt::format("DSC_{:04}.JPG", i), "j", 100 + i);
    }
    test::makeFile(root / "Vögel" / "Eisvogel_übers_Wasser.jpg", "j", 500);
    test::makeFile(root / "Vögel" / "鳥_カワセミ.NEF", "raw", 600);
    fs::path deep = root;
    // Twelve 28-character folder names and a 124-character file name give a relative path of over
    // 470 characters.
    for (int i = 0; i < 12; ++i) deep /= fmt::format("a_rather_long_folder_name_{:02}", i);
    test::makeFile(deep / (std::string(120, 'n') + ".jpg"), "j", 700);
    test::makeFile(root / "solo" / "only.heic", "h", 800);
    test::makeFile(root / "DCIM" / "100NCZ_9" / "notes.txt");
    test::makeFile(tmp / "outside.jpg");
    fs::create_symlink(tmp / "outside.jpg", root / "DCIM" / "link.jpg");
    ASSERT_EQ(::mkfifo((root / "DCIM" / "pipe.jpg").c_str(), 0600), 0);

    struct Case {
        std::size_t batch;
        std::size_t limit;
    };
    // Batch sizes run from 1 to more than all 214 photos, with 64 and 69 just below the 70-file
    // folders; limits 150 and 75 cut the walk short.
    const Case cases[] = {{1, 2'000'000}, {3, 2'000'000}, {64, 2'000'000}, {69, 2'000'000},
                          {100, 2'000'000}, {10'000, 2'000'000}, {7, 150}, {64, 75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("batch {} limit {}", c.batch, c.limit));
        const SourceEnumerationLimits limits{c.limit, 64};
        const auto whole = listSourcePhotoFiles(root, limits);
        ASSERT_TRUE(whole);
        std::vector<SourcePhotoFile> joined;
        std::size_t batches = 0;
        const auto facts = listSourcePhotoFilesInBatches(
            root, c.batch,
            [&](const SourcePhotoListing& listed, std::span<SourcePhotoFile> files) {
                EXPECT_FALSE(files.empty());
                EXPECT_LE(files.size(), c.batch);
                EXPECT_EQ(listed.rootIdentity, whole->rootIdentity);
                EXPECT_TRUE(listed.sourceIsDirectory);
                ++batches;
                for (auto& file : files) joined.push_back(std::move(file));
                return true;
            },
            limits);
        ASSERT_TRUE(facts);
        // Files handed to the sink are not kept in the returned facts.
        EXPECT_TRUE(facts->files.empty());
        EXPECT_EQ(facts->stoppedAtLimit, whole->stoppedAtLimit);
        EXPECT_EQ(facts->trustsFileSystemDates, whole->trustsFileSystemDates);
        EXPECT_EQ(facts->sourceIsDirectory, whole->sourceIsDirectory);
        ASSERT_EQ(joined.size(), whole->files.size());
        // There must be at least ceil(n / batch) calls, for example 4 for 214 files in batches of
        // 64; more are allowed.
        EXPECT_GE(batches, (joined.size() + c.batch - 1) / c.batch);
        for (std::size_t i = 0; i < joined.size(); ++i) {
            SCOPED_TRACE(whole->files[i].relativePath);
            EXPECT_EQ(joined[i].url.native(), whole->files[i].url.native());
            EXPECT_EQ(joined[i].relativePath, whole->files[i].relativePath);
            EXPECT_EQ(joined[i].values, whole->files[i].values);
        }
    }

    // A sink that stops after its second batch: the walk ends there, having
    // handed over the listing's first files.
    const auto whole = listSourcePhotoFiles(root);
    ASSERT_TRUE(whole);
    std::size_t calls = 0;
    std::vector<std::string> taken;
    const auto stopped = listSourcePhotoFilesInBatches(root, 10, [&](const SourcePhotoListing&, std::span<SourcePhotoFile> files) {
        ++calls;
        for (const auto& file : files) taken.push_back(file.relativePath);
        // Returns true after the first call and false after the second, asking the walk to stop.
        return calls < 2;
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(calls, 2u);
    // Two batches of at most 10 give at most 20 files, and since no batch is empty at least 2.
    ASSERT_LE(taken.size(), 20u);
    ASSERT_GE(taken.size(), 2u);
    // The files taken are the first files of the whole listing, in the same order.
    for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], whole->files[i].relativePath);
    EXPECT_FALSE(stopped->stoppedAtLimit) << "a stop asked for is no limit reached";

    // A source that is one photo gives it as the one batch; a missing one fails.
    std::vector<std::string> single;
    // A single-file source arrives as one batch holding that file, flagged as not a directory.
    const auto one = listSourcePhotoFilesInBatches(root / "solo" / "only.heic", 5,
                                                   [&](const SourcePhotoListing& listed, std::span<SourcePhotoFile> files) {
                                                       EXPECT_FALSE(listed.sourceIsDirectory);
                                                       for (const auto& file : files) single.push_back(file.url.string());
                                                       return true;
                                                   });
    ASSERT_TRUE(one);
    EXPECT_EQ(single, std::vector<std::string>{(root / "solo" / "only.heic").string()});
    // A missing source returns a failure, and the sink must never run.
    EXPECT_FALSE(listSourcePhotoFilesInBatches(tmp / "missing", 5, [](const SourcePhotoListing&, std::span<SourcePhotoFile>) {
        ADD_FAILURE() << "no batch for a missing source";
        return true;
    }));
}

}  // namespace
}  // namespace source_enumeration_test
}  // namespace kelvora
