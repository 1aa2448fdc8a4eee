#pragma once
// The capture date a camera wrote into a photo: EXIF DateTimeOriginal with
// SubSecTimeOriginal and OffsetTimeOriginal, found in a JPEG's APP1 block, in
// the first IFDs of a TIFF-structured RAW (NEF, CR2, ARW, DNG, ORF, RW2, PEF,
// SR2, TIFF), in the JPEG that leads a RAF, in a CR3's CMT2 box or in a
// HEIF's Exif item.
//
// Only the head of the file is read: `initialHeadBytes` first, more only when
// the structure points further, never past `maxHeadBytes`. Anything that does
// not parse (no EXIF, a corrupt block, a date of zeros, a structure that runs
// past the file or the cap) gives no date; nothing throws. Reentrant; keeps no
// state; safe on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/date.h"

namespace kelvora::capture_date_reader {

// The first read of every file; most EXIF dates lie in its first few KiB.
inline constexpr std::uint64_t initialHeadBytes = 8u << 10;
// No file is read beyond this offset for its date.
inline constexpr std::uint64_t maxHeadBytes = 256u << 10;

struct CaptureDateReading {
    std::optional<Date> date;
    std::uint64_t bytesRead = 0;  // what the reading took from the file
};

// A date without an offset is the camera's wall clock, read in the
// process's local time zone; with an offset it is exact.
CaptureDateReading readCaptureDate(int fd, std::uint64_t fileSize);
// Opens `path` read-only, without following a final link and without
// blocking. With `listedSize` (the size a listing just read for this regular
// file) the file's status is not read again; reads past the real end then
// simply fail. Without it, anything that is not a regular file gives no date.
CaptureDateReading readCaptureDate(const std::filesystem::path& path,
                                   std::optional<std::uint64_t> listedSize = std::nullopt);
// Over bytes already in memory (the whole file, or its head).
std::optional<Date> captureDateFromBytes(std::span<const std::uint8_t> bytes);

// Reads "YYYY:MM:DD HH:MM:SS" with optional sub-second digits ("15" means
// 0.15 s) and offset ("+02:00"); absent for a malformed or zero date or offset.
std::optional<Date> exifDate(std::string_view dateTime, std::string_view subSeconds, std::string_view offset);

}  // namespace kelvora::capture_date_reader
