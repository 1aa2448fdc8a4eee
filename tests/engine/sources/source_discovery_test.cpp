/*
 * Checks how candidate import folders are found under given roots. Each candidate carries a path,
 * photo and raw counts, a reason and a scan time; the summary also lists the searched roots and
 * two fixed safety lines. The fixture builds a camera card with 500 NEF and 20 JPG files in two
 * DCIM children plus a text file, and a backup folder with two DCIM children and a loose photo.
 * Rows reduce candidates to paths relative to the media folder so the expected tables stay short,
 * and the stepping clock makes scan times exact. Further tests cover the JSON report, the cap on
 * DCIM listing and default roots read from a mount table.
 */
#include "engine/sources/source_discovery.h"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "sources_test_support.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace source_discovery_test {
namespace {

namespace fs = std::filesystem;

// One candidate cut down to the compared fields; operator== and PrintTo below let gtest compare
// and print vectors of them.
struct Row {
    std::string path;  // relative to the temporary folder
    std::int64_t photos, raws;
    std::string reason;
};

std::vector<Row> rows(const ImportSourceDiscoverySummary& s, const fs::path& base) {
    std::vector<Row> out;
    for (const auto& c : s.candidates)
        out.push_back({fs::path(c.sourcePath).lexically_relative(base).string(), c.photoCount, c.rawPhotoCount, c.reason});
    return out;
}

bool operator==(const Row& a, const Row& b) {
    return a.path == b.path && a.photos == b.photos && a.raws == b.raws && a.reason == b.reason;
}
void PrintTo(const Row& r, std::ostream* os) { *os << r.path << " " << r.photos << "/" << r.raws << " " << r.reason; }

// A fixed clock: every scan takes 0.25 s.
ImportSourceDiscovery::SecondsClock steppingClock() {
    // The time sits in a shared pointer so every copy of the returned function advances one
    // counter. Each call adds 0.125, so a scan that reads the clock before and after measures
    // 0.125, as the scanSeconds checks expect.
    auto t = std::make_shared<double>(0);
    return [t] { return *t += 0.125; };
}

class SourceDiscoveryTest : public ::testing::Test {
protected:
    test::ScopedTempDir tmp;
    // The layout /media/alice/<volume> matches the mount points that the mount table test accepts
    // as default roots.
    fs::path media = tmp / "media" / "alice";

    void SetUp() override {
        // 500 raws plus 20 JPGs give the card's 520 photos; NOTES.TXT is not counted.
        for (int i = 0; i < 500; ++i) test::makeFile(media / "NIKON Z 9" / "DCIM" / "100NCZ_9" / fmt::format("DSC_{:04}.NEF", i));
        for (int i = 0; i < 20; ++i) test::makeFile(media / "NIKON Z 9" / "DCIM" / "101NCZ_9" / fmt::format("DSC_{:04}.JPG", i));
        test::makeFile(media / "NIKON Z 9" / "DCIM" / "NOTES.TXT");
        // Each Backup DCIM child holds one jpg; top.jpg lies outside DCIM and appears in no
        // expected count.
        test::makeFile(media / "Backup" / "DCIM" / "99A" / "a.jpg");
        test::makeFile(media / "Backup" / "DCIM" / "100A" / "b.jpg");
        test::makeFile(media / "Backup" / "top.jpg");
    }
};

TEST_F(SourceDiscoveryTest, CardAndBackupVolumeSearchedAsMountedVolumes) {
    ImportSourceDiscoveryOptions options;
    options.roots = {media / "NIKON Z 9", media / "Backup"};
    const auto summary = ImportSourceDiscovery::discover(options, steppingClock());
    EXPECT_EQ(summary.searchedRoots, (std::vector<std::string>{(media / "NIKON Z 9").string(), (media / "Backup").string()}));
    // The card root becomes a candidate as camera-like-volume, while the Backup root itself does
    // not; only its DCIM folder and children appear, with 2 photos. 99A is expected before 100A,
    // which a plain character comparison of the names would reverse.
    EXPECT_EQ(rows(summary, media), (std::vector<Row>{
                                        {"NIKON Z 9", 520, 500, "camera-like-volume"},
                                        {"NIKON Z 9/DCIM", 520, 500, "dcim"},
                                        {"NIKON Z 9/DCIM/100NCZ_9", 500, 500, "dcim-child"},
                                        {"NIKON Z 9/DCIM/101NCZ_9", 20, 0, "dcim-child"},
                                        {"Backup/DCIM", 2, 0, "dcim"},
                                        {"Backup/DCIM/99A", 1, 0, "dcim-child"},
                                        {"Backup/DCIM/100A", 1, 0, "dcim-child"},
                                    }));
    for (const auto& c : summary.candidates) EXPECT_EQ(c.scanSeconds, 0.125);
    EXPECT_EQ(summary.safety, ImportSourceDiscovery::safetyLines());
    ASSERT_EQ(summary.safety.size(), 2u);
    EXPECT_EQ(summary.safety[0], "Read-only for source photos: discovery only scans filenames and metadata.");
}

TEST_F(SourceDiscoveryTest, ExplicitRootsTwiceAndWithoutDCIM) {
    ImportSourceDiscoveryOptions options;
    options.includeRootCandidates = true;
    options.roots = {media / "Backup" / "DCIM" / "99A", media / "NIKON Z 9", media / "NIKON Z 9" / "DCIM",
                     media / "NIKON Z 9/"};
    // The true argument adds the roots themselves. For 99A, which has no DCIM, the result is the
    // root, its missing DCIM folder, and 900 guessed folders 100NCZ_9 to 999NCZ_9 at indices 2 to
    // 901.
    const auto candidates = ImportSourceDiscovery::candidateURLs(options.roots, true);
    // A root without DCIM: the missing folder and the 900 guessed names are offered.
    EXPECT_EQ(candidates[0].second, "explicit-root");
    EXPECT_EQ(candidates[1].second, "dcim");
    EXPECT_EQ(candidates[2].second, "nikon-z9-typical-folder");
    EXPECT_EQ(candidates[2].first, media / "Backup" / "DCIM" / "99A" / "DCIM" / "100NCZ_9");
    EXPECT_EQ(candidates[901].first.filename(), "999NCZ_9");

    const auto summary = ImportSourceDiscovery::discover(options, steppingClock());
    EXPECT_EQ(summary.searchedRoots.size(), 4u) << "a root given twice is searched twice";
    // The card given twice and its DCIM also given as a root each appear once. Guessed folders
    // that do not exist give no rows. 99A, given first, is expected last, after the folders with
    // more photos.
    EXPECT_EQ(rows(summary, media), (std::vector<Row>{
                                        {"NIKON Z 9", 520, 500, "explicit-root"},
                                        {"NIKON Z 9/DCIM", 520, 500, "dcim"},  // its first reason wins
                                        {"NIKON Z 9/DCIM/100NCZ_9", 500, 500, "dcim-child"},
                                        {"NIKON Z 9/DCIM/101NCZ_9", 20, 0, "dcim-child"},
                                        {"Backup/DCIM/99A", 1, 0, "explicit-root"},
                                    }));
}

TEST_F(SourceDiscoveryTest, MinimumPhotosAndEmptyReports) {
    ImportSourceDiscoveryOptions options;
    options.roots = {media / "NIKON Z 9"};
    // 21 is one above the 20 JPGs of 101NCZ_9, so three of the four card rows remain.
    options.minimumPhotos = 21;
    const auto summary = ImportSourceDiscovery::discover(options, steppingClock());
    EXPECT_EQ(summary.candidates.size(), 3u) << "the 20-photo folder is left out";

    ImportSourceDiscoveryOptions none;
    // With no roots nothing is searched, yet both safety lines are still reported; this call uses
    // the default clock.
    const auto empty = ImportSourceDiscovery::discover(none);
    EXPECT_TRUE(empty.searchedRoots.empty());
    EXPECT_TRUE(empty.candidates.empty());
    EXPECT_EQ(empty.safety.size(), 2u);
}

TEST_F(SourceDiscoveryTest, ReportJSONRoundTripsAndRequiresEveryKey) {
    ImportSourceDiscoveryOptions options;
    options.roots = {media / "Backup"};
    const auto summary = ImportSourceDiscovery::discover(options, steppingClock());
    // The report is written to text and parsed back before comparing, so both writer and reader
    // are exercised.
    auto text = json::write(toJson(summary), {.pretty = true, .trailingNewline = true});
    ASSERT_TRUE(text);
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(summaryFromJson(*parsed), summary);
    EXPECT_LT(text->find("\"candidates\""), text->find("\"safety\"")) << "keys sorted";
    auto withoutReason = *parsed;
    // Removing one required key from one candidate makes reading fail, while an unknown top-level
    // key is accepted.
    withoutReason["candidates"][0].erase("reason");
    EXPECT_FALSE(summaryFromJson(withoutReason));
    auto withExtra = *parsed;
    withExtra["extra"] = 1;
    EXPECT_TRUE(summaryFromJson(withExtra));
}

// A DCIM folder with more entries than a camera ever makes: listing stops at the cap.
TEST(SourceDiscoveryRoots, DCIMListingIsBounded) {
    test::ScopedTempDir tmp;
    // There are twelve children under DCIM. The cap limits children, so the result is DCIM plus at
    // most five with a cap of 5, and all twelve without one.
    for (int i = 0; i < 12; ++i) fs::create_directories(tmp / "card" / "DCIM" / fmt::format("{}X", 100 + i));
    const auto capped = ImportSourceDiscovery::candidateURLs({tmp / "card"}, false, 5);
    EXPECT_LE(capped.size(), 1u + 5u);
    EXPECT_EQ(ImportSourceDiscovery::candidateURLs({tmp / "card"}, false).size(), 1u + 12u);
}

TEST(SourceDiscoveryRoots, InjectedMountTableGivesTheDefaultRoots) {
    // The lines follow the Linux mountinfo layout, with the mount point in the fifth field and
    // spaces written as \040. The optional shared:5 field before the dash and the garbage line
    // check parsing.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/alice/NIKON\\040Z\\0409 ro,nosuid - vfat /dev/sdb1 ro\n"
        "41 22 8:33 / /media/alice/.hidden rw - vfat /dev/sdc1 rw\n"
        "42 22 8:49 / /run/media/alice/Backup rw shared:5 - exfat /dev/sdd1 rw\n"
        "43 22 8:65 / /mnt/usb rw - vfat /dev/sde1 rw\n"
        "44 22 8:81 / /home/alice/mnt rw - vfat /dev/sdf1 rw\n"
        "45 22 8:97 / /media/alice/Link rw - vfat /dev/sdg1 rw\n"
        "46 22 8:98 / /media/alice/NIKON\\040Z\\0409 ro - vfat /dev/sdb1 ro\n"
        "47 22 8:99 / /media/alice/deep/er rw - vfat /dev/sdh1 rw\n"
        "garbage line\n";
    auto isDirectory = [](const fs::path& p) { return p.filename() != "Link"; };  // Link is a symbolic link
    const auto roots = ImportSourceDiscovery::defaultMountedVolumeRoots(mountinfo, std::string("alice"), isDirectory);
    // Left out are the root mount, the hidden .hidden, /home/alice/mnt outside the media trees,
    // and Link, which the stub reports as no folder. The second mount on the NIKON point and
    // deep/er, nested below a volume folder, are dropped too. An empty table gives no roots.
    EXPECT_EQ(roots, (std::vector<fs::path>{"/media/alice/NIKON Z 9", "/run/media/alice/Backup", "/mnt/usb"}));
    EXPECT_TRUE(ImportSourceDiscovery::defaultMountedVolumeRoots("", std::string("alice"), isDirectory).empty());
}

}  // namespace
}  // namespace source_discovery_test
}  // namespace kelvora
