/*
 * Checks the parser for the kernel's mount table, the rule that takes a volume name from a path
 * below a mount base, and the UUID lookup for a block device.
 */
#include "engine/runtime/volume_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace kelvora {
namespace volume_identity_test {
namespace {

namespace fs = std::filesystem;

TEST(VolumeIdentity, MountInfoFieldsAndEscapes) {
    // Optional fields sit before a lone dash, and the file-system type and source come after it;
    // \040 and \134 are the table's octal escapes for a space and a backslash. A line with no
    // major:minor device, or with no dash, is skipped.
    const auto entries = parseMountInfo(
        "36 35 98:0 /mnt1 /mnt/My\\040Card\\134x rw,noatime master:1 shared:2 - vfat /dev/sd\\040b1 rw\n"
        "37 35 0:41 / /tmp/x ro - fuse.fusefat fusefat ro\n"
        "38 35 bad / /tmp/y ro - ext4 /dev/z ro\n"   // device field without a colon
        "39 35 8:1 / /tmp/z ro ext4 /dev/z ro\n");   // no separator
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].device, makedev(98, 0));
    EXPECT_EQ(entries[0].mountPoint, "/mnt/My Card\\x");
    EXPECT_EQ(entries[0].fileSystemType, "vfat");
    EXPECT_EQ(entries[0].mountSource, "/dev/sd b1");
    EXPECT_EQ(entries[1].fileSystemType, "fuse.fusefat");
}

TEST(VolumeIdentity, VolumeNamesBelowMountBases) {
    const std::optional<std::string> alice = "alice";
    // Below a base for one account, the folder after the account name is the volume; the account
    // folder alone names nothing unless no account is given.
    EXPECT_EQ(volumeNameForPath("/media/alice/CARD/DCIM", alice), "CARD");
    EXPECT_EQ(volumeNameForPath("/run/media/alice/CARD", alice), "CARD");
    EXPECT_EQ(volumeNameForPath("/media/CARD", alice), "CARD");
    EXPECT_EQ(volumeNameForPath("/mnt/usb/x", alice), "usb");
    EXPECT_EQ(volumeNameForPath("/media/alice", alice), std::nullopt);
    EXPECT_EQ(volumeNameForPath("/media/alice", std::nullopt), "alice");
    EXPECT_EQ(volumeNameForPath("/home/alice/media/CARD", alice), std::nullopt);
    // An account name like this adds no base of its own, leaving only the bases that need no
    // account.
    EXPECT_EQ(volumeMountBases(std::string("../x")).size(), 2u) << "an odd account name names no folder";
}

TEST(VolumeIdentity, UUIDOfABlockDeviceFromByUUID) {
    // A device with no entry gets the fixed text instead of an empty answer.
    EXPECT_EQ(volumeUUIDText(makedev(0, 0xfffff)), "no-volume-uuid");
    if (!fs::is_directory("/dev/disk/by-uuid")) GTEST_SKIP() << "no /dev/disk/by-uuid here";
    for (const auto& entry : fs::directory_iterator("/dev/disk/by-uuid")) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        // Only the first block-device entry is checked; its link name is the UUID expected.
        EXPECT_EQ(volumeUUIDForDevice(st.st_rdev), entry.path().filename().string());
        return;
    }
}

}  // namespace
}  // namespace volume_identity_test
}  // namespace kelvora
