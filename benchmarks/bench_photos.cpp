/*
 * Makes the benchmark photo files and caches them in the temporary folder. Synthetic JPEGs are
 * drawn as PPM pixels by layered value noise, then encoded by the external cjpeg; jpeg24MPCamera
 * runs jpegtran on one of them. The NEF-like and DNG-like files are byte buffers: little-endian
 * TIFF headers and IFDs written with put16/put32/putIfd, an embedded JPEG copied in at its
 * declared offset, and incompressible payload after it. Every maker returns a path that may
 * already exist, so a file is built only when its final path is absent.
 */
#include "bench_photos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "base/process_runner.h"
#include "base/uuid.h"

namespace kelvora::bench {

namespace fs = std::filesystem;

namespace {

// Smooth value noise: random values on a grid of `cell` pixels, bilinearly
// interpolated (smoothstep weights).
class ValueNoise {
public:
    // The grid is width / cell + 2 columns and height / cell + 2 rows, so at() can always read gx
    // + 1 and gy + 1. For example, width 6000 and cell 500 give 14 columns, and the largest gx is
    // 5999 / 500 = 11.
    ValueNoise(int width, int height, int cell, std::uint32_t seed)
        : cell_(cell), columns_(width / cell + 2), values_(static_cast<std::size_t>(columns_) * (height / cell + 2)) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (auto& v : values_) v = unit(random);
    }
    // Interpolates the four grid values around (x, y), using smoothstep-shaped fractions so the
    // result has no visible seams at the cell edges. For example, fx = 0.25 becomes 0.0625 * 2.5 =
    // 0.15625, and fx = 0.5 stays 0.5.
    float at(int x, int y) const {
        const int gx = x / cell_, gy = y / cell_;
        float fx = static_cast<float>(x % cell_) / cell_, fy = static_cast<float>(y % cell_) / cell_;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const auto v = [&](int cx, int cy) { return values_[static_cast<std::size_t>(cy) * columns_ + cx]; };
        const float top = v(gx, gy) + (v(gx + 1, gy) - v(gx, gy)) * fx;
        const float bottom = v(gx, gy + 1) + (v(gx + 1, gy + 1) - v(gx, gy + 1)) * fx;
        return top + (bottom - top) * fy;
    }

private:
    int cell_, columns_;
    std::vector<float> values_;
};

// Returns false, and leaves no file at `jpeg`, when cjpeg cannot be run or fails; the intermediate
// PPM is removed in both cases.
bool encodePhotographic(const fs::path& jpeg, int width, int height) {
    // A random UUID in the name keeps concurrent runs from writing the same intermediate file.
    const auto ppm = fs::temp_directory_path() / ("kelvora-bench-" + Uuid::random().lowercased() + ".ppm");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << ' ' << height << "\n255\n";
        // A bird-photo-like scene: a soft background, a textured subject area
        // in the middle, and sensor noise everywhere.
        const ValueNoise broad(width, height, std::max(8, width / 12), 1), mid(width, height, std::max(4, width / 60), 2),
            fine(width, height, 6, 3), grain(width, height, 2, 4);
        // A fixed seed makes every run draw the same noise, so a regenerated JPEG matches the
        // cached one.
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 7.0f);
        std::string row(static_cast<std::size_t>(width) * 3, '\0');
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const float dx = (x - width * 0.5f) / width, dy = (y - height * 0.55f) / height;
                // A Gaussian bump centred at half the width and 55% of the height. It is 1 at the
                // centre and exp(-0.0625 * 18) ≈ 0.32 a quarter of the width to either side.
                const float subject = std::exp(-(dx * dx + dy * dy) * 18.0f);
                const float texture = 22 * broad.at(x, y) + 14 * mid.at(x, y) + 10 * fine.at(x, y) +
                                      6 * grain.at(x, y) + subject * (30 * fine.at(x, y) + 24 * grain.at(x, y));
                const float base = 150 - 60 * static_cast<float>(y) / height;
                const float r = base + texture * 0.9f + subject * 40 + noise(random);
                const float g = base + 10 + texture + subject * 25 + noise(random);
                const float b = base + 35 + texture * 0.7f - subject * 30 + noise(random);
                // Channels are clamped to 0..255 before the byte cast, so bright or dark noise
                // saturates instead of wrapping around.
                row[static_cast<std::size_t>(x) * 3] = static_cast<char>(std::clamp(r, 0.0f, 255.0f));
                row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>(std::clamp(g, 0.0f, 255.0f));
                row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(std::clamp(b, 0.0f, 255.0f));
            }
            out << row;
        }
    }
    ProcessRequest request;
    request.program = "/usr/bin/cjpeg";
    request.arguments = {"-quality", "92", "-optimize", "-outfile", jpeg.string(), ppm.string()};
    request.standardOutput = ProcessOutput::discard();
    request.limits.timeout = std::chrono::minutes(5);
    auto result = ProcessRunner::run(request);
    fs::remove(ppm);
    if (!result || !result->succeeded()) {
        fs::remove(jpeg);
        return false;
    }
    return true;
}

// Encodes only when the file is absent, so a deleted file is remade on the next call; the returned
// path may still not exist if encoding failed.
fs::path cachedJpeg(const std::string& name, int width, int height) {
    auto jpeg = fs::temp_directory_path() / name;
    if (!fs::exists(jpeg)) encodePhotographic(jpeg, width, height);
    return jpeg;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes little-endian, matching the "II" byte order that the NEF and DNG makers put in the
// header.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

struct IfdEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
// Writes the entry count, then 12-byte entries, then a zero next-IFD offset. Three entries at
// offset 8 occupy bytes 10..45, with the zero at 46. A single short value is stored in the first
// two bytes of the value field; the other two stay zero because the buffer starts zeroed.
void putIfd(std::string& b, std::size_t at, const std::vector<IfdEntry>& entries) {
    put16(b, at, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        put16(b, e, entries[i].tag), put16(b, e + 2, entries[i].type), put32(b, e + 4, entries[i].count);
        if (entries[i].type == 3 && entries[i].count == 1) put16(b, e + 8, static_cast<std::uint16_t>(entries[i].value));
        else put32(b, e + 8, entries[i].value);
    }
    put32(b, at + 2 + 12 * entries.size(), 0);
}

// Incompressible bytes, different for every `seed`.
void fillPayload(std::string& b, std::size_t from, std::uint64_t seed) {
    // Each seed starts a separate xor-shift stream. Only whole 8-byte words are written, so a tail
    // shorter than 8 bytes keeps its earlier contents.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull);
    for (std::size_t i = from; i + 8 <= b.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(b.data() + i, &x, 8);
    }
}

constexpr std::size_t kHead = 4096;

// The folder name ends in the count, so sets of different sizes never share a folder.
std::vector<fs::path> makeFiles(const std::string& folderName, const std::string& extension, int count,
                                const std::function<std::string(int)>& make) {
    const auto dir = fs::temp_directory_path() / (folderName + "-" + std::to_string(count));
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) files.push_back(dir / ("DSC_" + std::to_string(1000 + i) + "." + extension));
    // Only the last file is checked: files are written in order, so it is the last one written.
    if (fs::exists(files.back())) return files;
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) std::ofstream(files[i], std::ios::binary) << make(i);
    return files;
}

}  // namespace

fs::path jpeg24MP() {
    if (const char* p = std::getenv("KELVORA_BENCH_JPEG")) return p;
    return cachedJpeg("kelvora-bench-24mp-q92-photo.jpg", 6000, 4000);
}

fs::path jpeg24MPCamera() {
    const fs::path source = jpeg24MP();
    const fs::path jpeg = fs::temp_directory_path() / (source.stem().string() + "-restart-rows.jpg");
    // Returns the path without making it when the source JPEG is missing.
    if (fs::exists(jpeg) || !fs::exists(source)) return jpeg;
    // jpegtran writes to a side file that is renamed only on success, so a half-written file never
    // sits at the final path that the existence check above trusts.
    const fs::path partial = fs::path(jpeg).concat(".partial");
    ProcessRequest request;
    request.program = "/usr/bin/jpegtran";
    request.arguments = {"-copy", "all", "-restart", "1", "-outfile", partial.string(), source.string()};
    request.standardOutput = ProcessOutput::discard();
    request.limits.timeout = std::chrono::minutes(5);
    auto result = ProcessRunner::run(request);
    std::error_code error;
    if (result && result->succeeded()) fs::rename(partial, jpeg, error);
    fs::remove(partial, error);
    return jpeg;
}

fs::path jpegMedium() { return cachedJpeg("kelvora-bench-1536-q92-photo.jpg", 1536, 1024); }

fs::path jpeg45MP() { return cachedJpeg("kelvora-bench-45mp-q92-photo.jpg", 8256, 5504); }

// Falls back when the variable is unset, not a number (atoi gives 0), or outside 8..1000.
int rawFileCount(int fallback) {
    if (const char* p = std::getenv("KELVORA_BENCH_RAW_FILES")) {
        const int n = std::atoi(p);
        if (n >= 8 && n <= 1000) return n;
    }
    return fallback;
}

namespace {

// The NEF-like layout: IFD0 names the camera; SubIFD one declares `preview`
// as its JPEG, SubIFD two holds the sensor payload as one strip.
std::vector<fs::path> nefLikeFiles(const std::string& folder, const std::string& preview, std::size_t bytes,
                                   int count) {
    // All metadata fits below kHead: IFD0 ends at byte 50, the preview IFD at 310, the raw IFD at
    // 450, and the camera name occupies bytes 512..529. The SubIFD offset pair sits at 600, and
    // the preview begins at 4096.
    return makeFiles(folder, "NEF", count, [&](int index) {
        std::string b(bytes, '\0');
        b[0] = 'I', b[1] = 'I', b[2] = 42;
        put32(b, 4, 8);
        const std::uint32_t make = 512, previewIfd = 256, rawIfd = 384, subArray = 600;
        const std::uint32_t previewAt = kHead, rawAt = static_cast<std::uint32_t>(kHead + preview.size());
        std::memcpy(b.data() + make, "NIKON CORPORATION", 18);
        put32(b, subArray, previewIfd), put32(b, subArray + 4, rawIfd);
        putIfd(b, 8, {{0x10F, 2, 18, make}, {0x112, 3, 1, 1}, {0x14A, 4, 2, subArray}});
        putIfd(b, previewIfd, {{0xFE, 4, 1, 1}, {0x103, 3, 1, 6}, {0x201, 4, 1, previewAt},
                               {0x202, 4, 1, static_cast<std::uint32_t>(preview.size())}});
        putIfd(b, rawIfd, {{0xFE, 4, 1, 0}, {0x103, 3, 1, 34713}, {0x106, 3, 1, 32803}, {0x111, 4, 1, rawAt},
                           {0x117, 4, 1, static_cast<std::uint32_t>(b.size() - rawAt)}});
        // The raw strip runs from the end of the preview to the end of the buffer, which is the
        // byte count written into the raw IFD.
        std::memcpy(b.data() + previewAt, preview.data(), preview.size());
        fillPayload(b, rawAt, static_cast<std::uint64_t>(index) + 1);
        return b;
    });
}

}  // namespace

std::vector<fs::path> nefFiles34MB(int count) {
    return nefLikeFiles("kelvora-bench-nef34", readAll(jpeg24MP()), 34'000'000, count);
}

std::vector<fs::path> nefThumbnailFiles(int count) {
    const std::string preview = readAll(jpegMedium());
    // The size adds exactly 256 KiB after the head and the preview, so this is the payload length.
    return nefLikeFiles("kelvora-bench-nefthumb", preview, kHead + preview.size() + (256u << 10), count);
}

namespace {

// The DNG-like layout: IFD0 a small uncompressed thumbnail with DNGVersion,
// SubIFD one the sensor payload, SubIFD two `preview` (width x height) as the
// single strip of a JPEG-compressed image.
std::vector<fs::path> dngLikeFiles(const std::string& folder, const std::string& preview, std::uint32_t width,
                                   std::uint32_t height, std::size_t bytes, int count) {
    return makeFiles(folder, "dng", count, [&](int index) {
        std::string b(bytes, '\0');
        b[0] = 'I', b[1] = 'I', b[2] = 42;
        put32(b, 4, 8);
        // The thumbnail is 256 x 171 RGB (131,328 bytes) at 4096, so the preview starts at 135,424
        // and the sensor payload follows it. IFD0's ten entries end at byte 134, below the raw IFD
        // at 256.
        const std::uint32_t rawIfd = 256, previewIfd = 384, subArray = 600, thumbAt = kHead;
        const std::uint32_t thumbBytes = 256 * 171 * 3;
        const std::uint32_t previewAt = thumbAt + thumbBytes;
        const std::uint32_t rawAt = static_cast<std::uint32_t>(previewAt + preview.size());
        put32(b, subArray, rawIfd), put32(b, subArray + 4, previewIfd);
        putIfd(b, 8, {{0xFE, 4, 1, 1}, {0x100, 4, 1, 256}, {0x101, 4, 1, 171}, {0x103, 3, 1, 1}, {0x106, 3, 1, 2},
                      {0x111, 4, 1, thumbAt}, {0x115, 3, 1, 3}, {0x117, 4, 1, thumbBytes}, {0x14A, 4, 2, subArray},
                      {0xC612, 1, 4, 0x00000401}});
        putIfd(b, rawIfd, {{0xFE, 4, 1, 0}, {0x103, 3, 1, 7}, {0x106, 3, 1, 32803}, {0x111, 4, 1, rawAt},
                           {0x117, 4, 1, static_cast<std::uint32_t>(b.size() - rawAt)}});
        putIfd(b, previewIfd, {{0xFE, 4, 1, 1}, {0x100, 4, 1, width}, {0x101, 4, 1, height}, {0x103, 3, 1, 7},
                               {0x106, 3, 1, 6}, {0x111, 4, 1, previewAt},
                               {0x117, 4, 1, static_cast<std::uint32_t>(preview.size())}});
        std::memcpy(b.data() + previewAt, preview.data(), preview.size());
        // A different seed offset from the NEF files gives DNG payloads their own byte streams.
        fillPayload(b, rawAt, static_cast<std::uint64_t>(index) + 7);
        return b;
    });
}

}  // namespace

std::vector<fs::path> dngFiles28MB(int count) {
    return dngLikeFiles("kelvora-bench-dng28", readAll(jpegMedium()), 1536, 1024, 28'000'000, count);
}

std::vector<fs::path> dngFilesFullSize(int count) {
    return dngLikeFiles("kelvora-bench-dngfull", readAll(jpeg24MP()), 6000, 4000, 40'000'000, count);
}

// The path is not read: the range is taken from the 34 MB NEF layout, with the preview starting at
// kHead and lasting the size of jpeg24MP().
PreviewRange nefPreviewRange(const fs::path&) {
    return {kHead, static_cast<std::uint64_t>(fs::file_size(jpeg24MP()))};
}

}  // namespace kelvora::bench
