#pragma once
// Volumes as the scanner and the witnesses see them: the volume UUID of a
// device number, the mount table of /proc/self/mountinfo, and the mount roots
// of removable volumes (/media/<account>, /run/media/<account>, /media, /mnt).
//
// Every function may run on any thread. The UUID lookup keeps one process-wide
// table of /dev/disk/by-uuid behind a mutex, rebuilt when that folder changes;
// everything else is computed afresh from its inputs. Nothing throws.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// The name of the /dev/disk/by-uuid entry whose block device is `device`
// (a file's st_dev); none when there is no such entry.
std::optional<std::string> volumeUUIDForDevice(dev_t device);
// The same, or "no-volume-uuid".
std::string volumeUUIDText(dev_t device);

// One line of /proc/self/mountinfo, octal escapes ("\040") decoded.
struct MountInfoEntry {
    dev_t device = 0;
    std::string mountPoint;
    std::string fileSystemType;
    std::string mountSource;
};

// Lines that do not parse are skipped; at most 65,536 entries are read.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);
// The text of /proc/self/mountinfo (at most 4 MiB); none when unreadable.
std::optional<std::string> readSelfMountInfo();

// The effective user's account name from the account database; none when unknown.
std::optional<std::string> currentAccountName();

// The folders removable volumes are mounted in, most specific first:
// /media/<account>, /run/media/<account> (only with an account), /media, /mnt.
std::vector<std::filesystem::path> volumeMountBases(const std::optional<std::string>& accountName);

// The name of the volume `path` lies on by its path alone: the component
// right after the first mount base (in the order above) that `path` equals or
// lies below; none when there is no such component or base.
std::optional<std::string> volumeNameForPath(const std::filesystem::path& path,
                                             const std::optional<std::string>& accountName);

// True for a real directory (not a link); the default asks lstat.
using PlainDirectoryTest = std::function<bool(const std::filesystem::path&)>;
bool isPlainDirectory(const std::filesystem::path& path);

// The mounted volumes to search by default: mount points directly inside a
// mount base, in mountinfo order, never "/", never a hidden name, never a
// symbolic link or a non-directory, each once.
std::vector<std::filesystem::path> mountedVolumeRoots(std::string_view mountInfoText,
                                                      const std::optional<std::string>& accountName,
                                                      const PlainDirectoryTest& isDirectory = isPlainDirectory);

}  // namespace kelvora
