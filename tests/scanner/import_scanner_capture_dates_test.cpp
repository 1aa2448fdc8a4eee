// Bursts follow the capture times the camera wrote, wherever the photos sit:
// 84 photos in 17 bursts (EXIF times 0.15 s apart inside a burst) give the
// same 17 bursts in a plain folder, at a card's root, in its DCIM folder and
// after a plain copy that gave every file nearly the same modification time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "engine/sources/source_enumeration.h"
#include "scanner_test_support.h"
#include "support/exif_fixtures.h"

namespace kelvora::test {
namespace import_scanner_capture_dates_test {
namespace {

namespace fs = std::filesystem;

class ScannerCaptureDates : public ScannerFixture {
protected:
    static constexpr int kBursts = 17;
    // 16 bursts of 5 and one of 4.
    static int burstSize(int burst) { return burst == kBursts - 1 ? 4 : 5; }

    // Writes the shoot into `folder`; each file's modification time is its
    // capture time, as a camera leaves it.
    static std::vector<std::vector<std::string>> writeShoot(const fs::path& folder) {
        fs::create_directories(folder);
        std::vector<std::vector<std::string>> bursts;
        int number = 1;
        for (int burst = 0; burst < kBursts; ++burst) {
            bursts.emplace_back();
            for (int i = 0; i < burstSize(burst); ++i, ++number) {
                // Bursts a minute apart; frames 0.15 s apart.
                const int centis = burst * 6000 + i * 15;
                const std::string dateTime =
                    fmt::format("2026:05:01 07:{:02}:{:02}", 10 + centis / 6000, (centis / 100) % 60);
                const std::string name = fmt::format("DSC_{:04}.JPG", number);
                writeBytes(folder / name, jpegWithExif(exifTiff({dateTime, fmt::format("{:02}", centis % 100), ""})));
                struct timespec times[2] = {{1'777'620'000 + centis / 100, (centis % 100) * 10'000'000L}, {}};
                times[1] = times[0];
                ::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
                bursts.back().push_back(name);
            }
        }
        return bursts;
    }

    std::vector<std::vector<std::string>> scannedBursts(const fs::path& source) {
        auto scanner = makeScanner();
        scanner->scan(source.string());
        waitUntil([&] { return !scanner->isScanning(); });
        for (const auto& item : scanner->items())
            EXPECT_EQ(item.captureDateSource, ImportCaptureDateSource::metadata) << item.url;
        auto summaries = scanner->preparedReviewBurstSummaries(scanner->items());
        std::vector<std::vector<std::string>> bursts;
        if (!summaries) {
            ADD_FAILURE() << "no prepared summaries";
            return bursts;
        }
        for (const auto& summary : *summaries) {
            bursts.emplace_back();
            for (const auto& item : summary.items) bursts.back().push_back(item.url.filename().string());
            std::ranges::sort(bursts.back());
        }
        std::ranges::sort(bursts);
        return bursts;
    }
};

TEST_F(ScannerCaptureDates, TheSameSeventeenBurstsWhereverThePhotosSit) {
    const fs::path plain = root.path() / "shoot";
    const fs::path card = root.path() / "CARD";
    auto expected = writeShoot(plain);
    writeShoot(card / "DCIM" / "100NCZ_9");
    // A plain copy: new files, modification times all within a few ms.
    const fs::path copy = root.path() / "copy";
    fs::copy(card, copy, fs::copy_options::recursive);
    std::ranges::sort(expected);

    struct Case {
        const char* name;
        fs::path source;
    };
    for (const Case& c : {Case{"plain folder", plain}, Case{"card root", card}, Case{"DCIM folder", card / "DCIM"},
                          Case{"plain copy", copy}}) {
        SCOPED_TRACE(c.name);
        auto bursts = scannedBursts(c.source);
        EXPECT_EQ(bursts.size(), static_cast<std::size_t>(kBursts));
        EXPECT_EQ(bursts, expected);
    }
}

TEST_F(ScannerCaptureDates, PhotosWithoutExifKeepTheFileDateRule) {
    const fs::path folder = root.path() / "mixed";
    fs::create_directories(folder);
    writeBytes(folder / "a.JPG", jpegWithExif(exifTiff({"2026:05:01 07:30:12", "", "+00:00"})));
    writeBytes(folder / "b.JPG", plainJpeg());
    // A corrupt EXIF block is no error: the file's date is used.
    writeBytes(folder / "c.JPG", jpegWithExif(Bytes(40, 0xEE)));
    struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    for (const char* name : {"a.JPG", "b.JPG", "c.JPG"}) ::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);

    auto scanner = makeScanner();
    scanner->scan(folder.string());
    waitUntil([&] { return !scanner->isScanning(); });
    ASSERT_EQ(scanner->items().size(), 3u);
    // File dates (2020) come before the EXIF date (2026).
    EXPECT_EQ(scanner->items()[0].url.filename(), "b.JPG");
    EXPECT_EQ(scanner->items()[0].captureDateSource, ImportCaptureDateSource::fileSystem);
    EXPECT_EQ(scanner->items()[1].url.filename(), "c.JPG");
    EXPECT_EQ(scanner->items()[1].captureDateSource, ImportCaptureDateSource::fileSystem);
    EXPECT_EQ(scanner->items()[2].url.filename(), "a.JPG");
    EXPECT_EQ(scanner->items()[2].captureDateSource, ImportCaptureDateSource::metadata);
    EXPECT_NEAR(scanner->items()[2].captureDate->unixTime(), 1777620612.0, 1e-6);

    // The read-only listing (discovery, probes) dates the photos the same way.
    auto listed = ImportPipelineProbe::scanItems(folder);
    ASSERT_TRUE(listed);
    for (const auto& item : scanner->items()) {
        auto it = std::ranges::find(*listed, item.url, &ImportMediaItem::url);
        ASSERT_NE(it, listed->end());
        EXPECT_EQ(it->captureDate, item.captureDate);
        EXPECT_EQ(it->captureDateSource, item.captureDateSource);
    }
}

}  // namespace
}  // namespace import_scanner_capture_dates_test
}  // namespace kelvora::test
