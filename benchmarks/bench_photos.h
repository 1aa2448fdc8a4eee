#pragma once
// Photo files shared by the benchmarks, made once in the temporary folder and
// reused (delete them to make them again).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvora::bench {

// A 24-megapixel quality-92 JPEG that looks like a photograph to the encoder
// (a sky gradient, several octaves of smooth texture, fine sensor noise;
// about 9 MB, like a camera's), encoded by cjpeg. KELVORA_BENCH_JPEG names a
// real photo instead. The path may not exist when cjpeg failed.
std::filesystem::path jpeg24MP();

// jpeg24MP() as cameras write it: the same picture with a restart marker
// after every MCU row (jpegtran -restart 1, lossless), so its full-size
// decode can run in strips. The path may not exist when jpegtran failed.
std::filesystem::path jpeg24MPCamera();

// The same kind of picture at 1536 x 1024, quality 92 (a DNG's preview).
std::filesystem::path jpegMedium();

// The same kind of picture at 45 megapixels (8256 x 5504), quality 92.
std::filesystem::path jpeg45MP();

// `count` NEF-like files of 34 MB: IFD0 names the camera, one SubIFD declares
// the 24 MP JPEG as its JPEG (0x201/0x202), another holds the sensor payload
// (incompressible bytes, different in every file) as one strip. Folder
// "kelvora-bench-nef34-<count>"; KELVORA_BENCH_RAW_FILES sets the count the
// benchmarks ask for (default 40).
std::vector<std::filesystem::path> nefFiles34MB(int count);

// `count` DNG-like files of 28 MB: IFD0 a small uncompressed thumbnail with
// DNGVersion, one SubIFD the sensor payload (CFA, one strip), another the
// medium JPEG as the single strip of a JPEG-compressed image (exiftool's
// PreviewImage). Folder "kelvora-bench-dng28-<count>".
std::vector<std::filesystem::path> dngFiles28MB(int count);

// `count` DNG-like files of 40 MB in the same layout whose preview is the
// full-size 24 MP JPEG (6000 x 4000), as cameras that write a full-size DNG
// preview do. Folder "kelvora-bench-dngfull-<count>".
std::vector<std::filesystem::path> dngFilesFullSize(int count);

// `count` small NEF-like files (about 0.8 MB) for the thumbnail route: the
// layout of the 34 MB files with the medium JPEG as the declared preview and
// 256 KiB of sensor payload. Folder "kelvora-bench-nefthumb-<count>".
std::vector<std::filesystem::path> nefThumbnailFiles(int count);

// KELVORA_BENCH_RAW_FILES, else `fallback`.
int rawFileCount(int fallback);

// The byte range of the declared preview in one of the files above.
struct PreviewRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
PreviewRange nefPreviewRange(const std::filesystem::path& nef);

}  // namespace kelvora::bench
