// A photographer's day across the layers: the scanner reads a card of photos,
// the photographer keeps two (a pick and a rating) and clears a third, Copy
// Keepers copies the keepers the scanner's items name, and the side files it
// writes say the same marks to exiftool and to our own reader; the source is
// left as it was.

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/process_runner.h"
#include "base/sha256.h"
#include "engine/review/import_service.h"
#include "engine/sources/xmp_service.h"
#include "scanner_test_support.h"
#include "support/exif_fixtures.h"

namespace kelvora::test {
namespace photographers_day_test {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> fileDigests(const fs::path& folder) {
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            digests[fs::relative(entry.path(), folder).string()] = sha256Hex(readFile(entry.path()));
    return digests;
}

class PhotographersDay : public ScannerFixture {};

TEST_F(PhotographersDay, ScanKeepTwoCopyKeepersAndReadTheSideFilesBack) {
    // The card copies a camera's DCIM layout, but the scan is given the card folder two levels
    // above, so the scanner has to reach DSC files nested below its root for the count of four to
    // hold.
    const fs::path card = root.path() / "card" / "DCIM" / "100TEST";
    fs::create_directories(card);
    // Four JPEGs, DSC_0000 to DSC_0003, each with an EXIF capture time ten seconds after the
    // previous one, from 07:30:00 to 07:30:30; the other two fields are passed as shown.
    for (int i = 0; i < 4; ++i)
        writeBytes(card / fmt::format("DSC_{:04}.JPG", i),
                   jpegWithExif(exifTiff({fmt::format("2026:05:01 07:30:{:02}", i * 10), "", "+00:00"})));
    // Digests are taken before the scanner ever sees the card, so the comparison at the end covers
    // the scan as well as the copy.
    const auto sourceBefore = fileDigests(root.path() / "card");

    auto scanner = makeScanner();
    scanner->scan((root.path() / "card").string());
    // The scan runs off the main thread. The test waits for it to stop, drains the background
    // pool, then handles queued Qt events, so any work still pending is done before items() is
    // counted.
    ASSERT_TRUE(waitUntil([&] { return !scanner->isScanning(); }));
    backgroundPool().waitIdle();
    QCoreApplication::processEvents();
    ASSERT_EQ(scanner->items().size(), 4u);

    // Finds a scanned item's id by file name. A missing name records a failure and returns an
    // empty path, so the test carries on instead of stopping here.
    const auto idOf = [&](const std::string& name) {
        for (const auto& item : scanner->items())
            if (item.url.filename() == name) return item.id;
        ADD_FAILURE() << name << " was not scanned";
        return fs::path{};
    };
    // The marks: 0000 is picked with no rating, 0001 is left alone, 0002 gets four stars, and 0003
    // gets two stars and is then cleared, which should remove it from the keepers.
    scanner->pick(idOf("DSC_0000.JPG"));
    scanner->setRating(4, idOf("DSC_0002.JPG"));
    scanner->setRating(2, idOf("DSC_0003.JPG"));
    scanner->clear(idOf("DSC_0003.JPG"));

    // Only the pick and the four-star photo should pass isKeeper, so exactly two are collected.
    std::vector<ImportMediaItem> keepers;
    for (const auto& item : scanner->items())
        if (item.isKeeper()) keepers.push_back(item);
    ASSERT_EQ(keepers.size(), 2u);

    const fs::path destination = root.path() / "keepers";
    fs::create_directories(destination);
    // Copies from the card root into the destination. The summary must show both originals copied
    // and verified, and one side file written for each keeper.
    auto summary = ImportService::importKeepers(keepers, (root.path() / "card").string(), destination.string());
    ASSERT_TRUE(summary) << summary.error().description();
    EXPECT_EQ(summary->copiedOriginals, 2);
    EXPECT_EQ(summary->verifiedOriginals, 2);
    EXPECT_EQ(summary->sidecarsWritten, 2);
    EXPECT_TRUE(summary->failures.empty());

    // One row per keeper: its file name on card and destination, its side file (photo stem plus
    // .xmp), and the rating and pick its side file must hold.
    struct Expected {
        const char* photo;
        const char* sideFile;
        std::int64_t rating;
        bool picked;
    } expected[] = {
        {"DSC_0000.JPG", "DSC_0000.xmp", 1, true},  // a pick without a rating is written as one star
        {"DSC_0002.JPG", "DSC_0002.xmp", 4, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.photo);
        ASSERT_TRUE(fs::exists(destination / e.photo));
        // The copy must be byte-identical to the original still on the card.
        EXPECT_EQ(sha256Hex(readFile(destination / e.photo)), sha256Hex(readFile(card / e.photo)));
        // Reads the side file back with the code's own reader and compares the whole struct, so a
        // wrong value in any field fails, not just rating or pick.
        EXPECT_EQ(XMPService::readMetadataFile(destination / e.sideFile),
                  (XMPRatingMetadata{e.rating, false, e.picked, true}));
    }
    EXPECT_FALSE(fs::exists(destination / "DSC_0001.JPG"));
    EXPECT_FALSE(fs::exists(destination / "DSC_0003.JPG")) << "a cleared photo is not a keeper";
    EXPECT_EQ(fileDigests(root.path() / "card"), sourceBefore) << "the card is never written";

    // The checks above have already run; only the cross-check of the same side files with exiftool
    // is skipped.
    if (!fs::exists("/usr/bin/exiftool")) {
        GTEST_SKIP() << "exiftool is not installed; the side files were checked with our own reader only";
    }
    ProcessRequest request;
    request.program = "/usr/bin/exiftool";
    // -j asks for JSON and -n for numeric values instead of printed forms. Only the XMP Rating and
    // Pick tags are read, one object per file in the order the files are given, so json[i] lines
    // up with expected[i].
    request.arguments = {"-j", "-n", "-XMP:Rating", "-XMP:Pick", (destination / "DSC_0000.xmp").string(),
                         (destination / "DSC_0002.xmp").string()};
    auto read = ProcessRunner::run(request);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->succeeded()) << read->standardError;
    auto json = nlohmann::json::parse(read->standardOutput, nullptr, false);
    ASSERT_TRUE(json.is_array() && json.size() == 2) << read->standardOutput;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].sideFile);
        // -9 matches no expected rating, so a side file with no Rating tag fails here instead of
        // passing on a default.
        EXPECT_EQ(json[i].value("Rating", -9), expected[i].rating) << read->standardOutput;
        // Pick may come back as a JSON boolean or as the string "true" or "false", so either form
        // is accepted.
        const auto pick = json[i].value("Pick", nlohmann::json());
        EXPECT_TRUE(pick == expected[i].picked || pick == (expected[i].picked ? "true" : "false"))
            << read->standardOutput;
    }
}

}  // namespace
}  // namespace photographers_day_test
}  // namespace kelvora::test
