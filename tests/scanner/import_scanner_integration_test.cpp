// End to end: a generated source tree scanned by the real scanner, with the
// real culling-state store, thumbnail work and side-file reading; the source
// stays byte for byte and entry for entry as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <map>

#include "base/sha256.h"
#include "scanner_test_support.h"
#include "support/preview_cache_fixtures.h"

namespace kelvora::test {
namespace import_scanner_integration_test {
namespace {

using Path = std::filesystem::path;

void place(const Path& path, const std::string& bytes, double unixTime) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, bytes);
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixTime);
    times[0].tv_usec = times[1].tv_usec = 0;
    ::utimes(path.c_str(), times);
}

// Every entry of the tree with its mode, size, modification time and, for
// files, its SHA-256.
std::map<std::string, std::string> listing(const Path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (entry.is_regular_file()) facts += " " + sha256Hex(readFile(entry.path()));
        entries[std::filesystem::relative(entry.path(), root).string()] = facts;
    }
    return entries;
}

class ScannerEndToEnd : public ScannerFixture {};

TEST_F(ScannerEndToEnd, ScanCullRescanAndTheSourceIsUntouched) {
    const Path source = root.path() / "shoot";
    place(source / "DCIM" / "IMG_10.JPG", makeJpeg(96, 64, 1), 1'700'000'020);
    place(source / "DCIM" / "IMG_2.JPG", makeJpeg(96, 64, 2), 1'700'000'020);
    place(source / "DCIM" / "DSC_0001.NEF", makeTiffRaw({.subIfdJpegs = {makeJpeg(320, 240, 3)}}), 1'700'000'000);
    place(source / "DCIM" / "DSC_0002.NEF", makeTiffRaw({.subIfdJpegs = {makeJpeg(320, 240, 4)}}), 1'700'000'010);
    place(source / "DCIM" / "DSC_0002.xmp", R"(<x:xmpmeta><rdf:Description xmp:Rating="3"/></x:xmpmeta>)",
          1'700'000'010);
    place(source / "later" / "locked.JPG", makeJpeg(96, 64, 5), 1'700'000'030);
    place(source / "notes.txt", "not a photo", 1'700'000'000);
    ASSERT_EQ(::chmod((source / "later" / "locked.JPG").c_str(), 0444), 0);
    const auto before = listing(source);

    auto first = std::make_unique<ImportScanner>(registry, store, analysisStore);
    first->setAIRuns(runs);
    first->activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
    first->scan(source.string());
    waitUntil([&] { return !first->isScanning(); });

    std::vector<std::string> names;
    for (const auto& item : first->items()) names.push_back(item.url.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"DSC_0001.NEF", "DSC_0002.NEF", "IMG_2.JPG", "IMG_10.JPG",
                                               "locked.JPG"}));
    EXPECT_EQ(first->status(),
              "Found 5 photos. RAW thumbnails load only as needed. Camera marks: 1 protected.");
    EXPECT_EQ(first->items()[1].rating, 3) << "from the side file";
    EXPECT_TRUE(first->items()[4].isPicked) << "from the protect flag";
    // The root itself does not look like a card, so file dates are not trusted.
    EXPECT_EQ(first->items()[0].captureDateSource, ImportCaptureDateSource::fileSystem);

    // RAW thumbnails on request, through the real preview work.
    for (int i = 0; i < 2; ++i) first->requestPreview(first->items()[i].id, ImportTaskPriority::userInitiated);
    waitUntil([&] { return !first->previewProgress().isActive && first->previewProgress().total == 2; });
    EXPECT_EQ(first->status(), "RAW thumbnails ready: 2/2.");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(first->items()[i].previewURL);
        EXPECT_TRUE(std::filesystem::is_regular_file(*first->items()[i].previewURL));
        EXPECT_EQ(first->rawPreviewStatus(first->items()[i].id), ImportRawPreviewStatus::ready);
    }

    // Culling, persisted at once.
    first->setRating(5, first->items()[2].id);
    first->pickItems({first->items()[3].id}, "photos");
    first->clear(first->items()[1].id);
    waitUntil([&] { return !store->hasPendingChanges(); });

    // A second scanner over the same store file restores the marks on rescan.
    auto reloaded = std::make_shared<ImportCullingStateStore>(cullingURL, registry);
    auto second = std::make_unique<ImportScanner>(registry, reloaded, analysisStore);
    second->activeModelPackProvider = [] { return std::optional<ActiveModelPack>{}; };
    second->scan(source.string());
    waitUntil([&] { return !second->isScanning(); });
    ASSERT_EQ(second->items().size(), 5u);
    EXPECT_EQ(second->items()[2].rating, 5);
    EXPECT_TRUE(second->items()[3].isPicked);
    EXPECT_EQ(second->items()[1].rating, 0) << "the clear wins over the side file";
    EXPECT_TRUE(second->items()[4].isPicked);
    EXPECT_TRUE(second->items()[0].previewURL) << "the cached thumbnail is found at scan time";
    EXPECT_EQ(second->status(), "Found 5 photos.");

    first.reset();
    second.reset();
    EXPECT_EQ(listing(source), before);
    ::chmod((source / "later" / "locked.JPG").c_str(), 0644);
}

}  // namespace
}  // namespace import_scanner_integration_test
}  // namespace kelvora::test
