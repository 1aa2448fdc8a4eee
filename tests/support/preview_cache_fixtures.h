#pragma once
// Fixtures for the preview-cache tests: small real JPEGs, TIFF-structured RAW
// files that carry them where exiftool and our own parser look for embedded
// previews, and stub exiftool programs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvora::test {

// A baseline JPEG of the given size with deterministic noise (so it does not
// compress below the preview size floor). `seed` varies the content.
std::string makeJpeg(int width, int height, std::uint32_t seed = 1);

struct TiffRawLayout {
    std::string make = "NIKON CORPORATION";
    int orientation = 1;
    // One SubIFD per entry, each pointing (tags 0x201/0x202) at these bytes.
    // exiftool reads the first as JpgFromRaw and the second as OtherImage.
    std::vector<std::string> subIfdJpegs;
};

// Little-endian TIFF: IFD0 (Make, Orientation, SubIFDs) and one SubIFD per JPEG.
std::string makeTiffRaw(const TiffRawLayout& layout);

// Writes `body` as an executable /bin/sh program at `path`.
void writeScript(const std::filesystem::path& path, const std::string& body);

}  // namespace kelvora::test
