#pragma once
// Photos that carry an EXIF capture date, for the date reader and the scan:
// the EXIF TIFF block, a JPEG holding it in APP1, a TIFF-structured RAW, a
// CR3 with a CMT2 box and a HEIF with an Exif item (libheif).

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/imaging_fixtures.h"

namespace kelvora::test {

struct ExifCaptureDate {
    std::string dateTime;        // "2026:05:01 07:30:12"
    std::string subSeconds;      // "" for none
    std::string offset;          // "" for none, else "+02:00"
};

// A TIFF block: IFD0 points to an EXIF IFD (or, with `exifFirst`, the first
// IFD is the EXIF IFD, as in a CR3's CMT2) holding the date's tags.
// `exifIFDAt`: where the EXIF IFD and its texts start (0: right after IFD0).
Bytes exifTiff(const ExifCaptureDate& date, bool bigEndian = false, bool exifFirst = false, std::uint32_t exifIFDAt = 0);

// A small real JPEG with an APP1 "Exif" segment holding `tiff` after SOI.
Bytes jpegWithExif(const Bytes& tiff);
// A small real JPEG without EXIF.
Bytes plainJpeg();
// A CR3 whose Canon uuid box holds CMT1 and CMT2 (`cmt2`) and a payload.
Bytes cr3WithCmt2(const Bytes& cmt2);
// A HEIF with an Exif item holding `tiff`; false when no HEVC encoder exists.
bool writeHeifWithExif(const std::filesystem::path& path, const Bytes& tiff);

}  // namespace kelvora::test
