// A real FAT card image: made with mkfs.vfat, filled with mtools, mounted
// read-only by the kernel (loop device) or, where that is not allowed, by
// fusefat. Both give inode numbers that are not stable across mounts, and
// fusefat gives a new device number on every mount: the keys must not change.

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/runtime/source_witness.h"
#include "engine/sources/source_discovery.h"
#include "engine/sources/source_enumeration.h"
#include "sources_test_support.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace fat_card_test {
namespace {

namespace fs = std::filesystem;

// True only when the program ran and reported success; a missing program or a failed run gives
// false.
bool ran(const std::optional<ProcessResult>& r) { return r && r->succeeded(); }

// nullopt when the program is not installed, so callers can skip a test instead of failing it.
std::optional<ProcessResult> quietly(const std::string& program, const std::vector<std::string>& arguments) {
    if (!fs::exists(program)) return std::nullopt;
    ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    // fusefat stays behind as the file-system daemon; it must not hold our pipes.
    request.standardOutput = ProcessOutput::discard();
    request.standardError = ProcessOutput::discard();
    // The 30-second limit keeps a hung mount tool from stalling the test.
    request.limits.timeout = std::chrono::seconds(30);
    auto result = ProcessRunner::run(request);
    if (!result) return std::nullopt;
    return *result;
}

// Owns one mount of the image, and the destructor unmounts, so a failed assertion leaves no mount
// behind.
class MountedCard {
public:
    MountedCard(fs::path image, fs::path mountPoint) : image_(std::move(image)), mountPoint_(std::move(mountPoint)) {}
    ~MountedCard() { unmount(); }

    // Mounts read-only; the reason when neither way works.
    std::optional<std::string> mount() {
        // The kernel loop mount is tried first; the FUSE driver is used where a loop mount is not
        // allowed.
        if (ran(quietly("/usr/bin/mount", {"-o", "loop,ro", image_.string(), mountPoint_.string()}))) {
            how_ = "kernel";
            return std::nullopt;
        }
        if (ran(quietly("/usr/bin/fusefat", {"-o", "ro", image_.string(), mountPoint_.string()}))) {
            how_ = "fuse";
            return std::nullopt;
        }
        return std::string("neither a loop mount nor fusefat is available here");
    }

    // Uses the unmount tool that matches how the card was mounted; clearing how_ makes a second
    // call, such as the destructor's after an explicit unmount, do nothing.
    void unmount() {
        if (how_ == "kernel") quietly("/usr/bin/umount", {mountPoint_.string()});
        if (how_ == "fuse") quietly("/usr/bin/fusermount", {"-u", mountPoint_.string()});
        how_.clear();
    }

    const std::string& how() const { return how_; }

private:
    fs::path image_, mountPoint_;
    // Empty, "kernel" or "fuse"; unmount branches on it.
    std::string how_;
};

TEST(FatCard, DiscoveryCountsAndKeysSurviveRemount) {
    test::ScopedTempDir tmp;
    const fs::path image = tmp / "card.img";
    // -C creates the image file itself with 8192 blocks and a volume label; without the tool the
    // test is skipped.
    if (!ran(quietly("/usr/sbin/mkfs.vfat", {"-C", "-n", "NIKON Z 9", image.string(), "8192"})))
        GTEST_SKIP() << "mkfs.vfat is not available";
    fs::create_directories(tmp / "files");
    std::vector<std::string> nefs, jpgs;
    // Six raw files and three JPEGs, each with a different size.
    for (int i = 1; i <= 6; ++i) {
        const auto path = tmp / "files" / fmt::format("DSC_{:04}.NEF", i);
        test::writeFile(path, std::string(1000 + i, 'n'));
        nefs.push_back(path.string());
    }
    for (int i = 7; i <= 9; ++i) {
        const auto path = tmp / "files" / fmt::format("DSC_{:04}.JPG", i);
        test::writeFile(path, std::string(500 + i, 'j'));
        jpgs.push_back(path.string());
    }
    // mmd makes the folders inside the image; without mtools the test is skipped, as it is without
    // mkfs.
    if (!ran(quietly("/usr/bin/mmd", {"-i", image.string(), "::DCIM", "::DCIM/100NCZ_9", "::DCIM/101NCZ_9"})))
        GTEST_SKIP() << "mtools is not available";
    // One mcopy call copies all the given files into one folder of the image.
    auto copy = [&](std::vector<std::string> files, const std::string& folder) {
        std::vector<std::string> arguments{"-i", image.string()};
        arguments.insert(arguments.end(), files.begin(), files.end());
        arguments.push_back(folder);
        return ran(quietly("/usr/bin/mcopy", arguments));
    };
    ASSERT_TRUE(copy(nefs, "::DCIM/100NCZ_9/"));
    ASSERT_TRUE(copy(jpgs, "::DCIM/101NCZ_9/"));

    // The mount point's name is the first path segment of every row expected below.
    const fs::path mountPoint = tmp / "NIKON Z 9";
    fs::create_directories(mountPoint);
    MountedCard card(image, mountPoint);
    if (auto reason = card.mount()) GTEST_SKIP() << *reason;
    std::cout << "card mounted by " << card.how() << "\n";
    // Both ways of mounting must be recognized as giving unstable inode numbers.
    EXPECT_TRUE(fileSystemHasUnstableInodes(mountPoint.string()));

    ImportSourceDiscoveryOptions options;
    options.roots = {mountPoint};
    const auto summary = ImportSourceDiscovery::discover(options);
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::string>> rows;
    for (const auto& c : summary.candidates)
        rows.emplace_back(fs::path(c.sourcePath).lexically_relative(tmp.path()).string(), c.photoCount,
                          c.rawPhotoCount, c.reason);
    // The volume and DCIM each count all nine photos and six raw ones, while each child folder
    // counts only its own.
    EXPECT_EQ(rows, (decltype(rows){{"NIKON Z 9", 9, 6, "camera-like-volume"},
                                    {"NIKON Z 9/DCIM", 9, 6, "dcim"},
                                    {"NIKON Z 9/DCIM/100NCZ_9", 6, 6, "dcim-child"},
                                    {"NIKON Z 9/DCIM/101NCZ_9", 3, 0, "dcim-child"}}));

    auto first = ImportPipelineProbe::scanItems(mountPoint);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 9u);
    for (const auto& item : *first) {
        // Each revision key must match its file on the first mount.
        EXPECT_TRUE(revisionWitnessMatchesSource(item.url, item.cacheRevisionKey)) << item.cacheRevisionKey;
    }

    card.unmount();
    // With no DCIM under the mount point, the card is really unmounted before it is mounted again.
    ASSERT_FALSE(fs::exists(mountPoint / "DCIM"));
    if (auto reason = card.mount()) FAIL() << "remount failed: " << *reason;
    auto second = ImportPipelineProbe::scanItems(mountPoint);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), first->size());
    // Compared index by index, so the scan order must also be the same across the two mounts.
    for (std::size_t i = 0; i < first->size(); ++i) {
        SCOPED_TRACE((*first)[i].url.string());
        EXPECT_EQ((*second)[i].url, (*first)[i].url);
        EXPECT_EQ((*second)[i].cacheRevisionKey, (*first)[i].cacheRevisionKey);
    }
}

}  // namespace
}  // namespace fat_card_test
}  // namespace kelvora
