// JPEGs decoded in strips on several threads, with restart markers and
// without: the same bytes as the whole decode on one thread, the same failures.

#include "engine/imaging/jpeg_strip_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <opencv2/core/utility.hpp>

#include "engine/imaging/photo_decoder.h"

namespace kelvora {
namespace jpeg_strip_decoder_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Runs OpenCV's parallel loops on `threads` threads while in scope.
class Threads {
public:
    explicit Threads(int threads) : before_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~Threads() { cv::setNumThreads(before_); }

private:
    int before_;
};

enum class Picture {
    textured,  // colours change from row to row and pixel to pixel
    noise,     // uniform noise: long codes, many 0xFF bytes
    twoBands,  // flat grey 192 above, 255 below
};

struct Encoding {
    int width, height;
    int components;         // 1 grey, 3 colour
    int lumaH, lumaV;       // luma sampling factors (chroma 1 x 1)
    int restartRows;        // restart interval in MCU rows, or
    int restartMcus;        // in MCUs
    bool progressive = false;
    bool optimize = false;  // Huffman tables made for the picture
    int quality = 90;
    Picture picture = Picture::textured;
};

// A picture whose colours change from row to row and pixel to pixel (so a
// chroma row taken from the wrong place shows), or another `picture`,
// encoded by libjpeg.
Bytes encode(const Encoding& e) {
    std::mt19937 random(static_cast<unsigned>(e.width * 31 + e.height));
    std::uniform_int_distribution<int> noise(-40, 40);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(e.width);
    cinfo.image_height = static_cast<JDIMENSION>(e.height);
    cinfo.input_components = e.components;
    cinfo.in_color_space = e.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    cinfo.optimize_coding = e.optimize ? TRUE : FALSE;
    if (e.components == 3) {
        cinfo.comp_info[0].h_samp_factor = e.lumaH;
        cinfo.comp_info[0].v_samp_factor = e.lumaV;
    }
    cinfo.restart_in_rows = e.restartRows;
    cinfo.restart_interval = static_cast<unsigned>(e.restartMcus);
    if (e.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(e.width) * e.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < e.components; ++c) {
                const int base = (x * (c + 1) * 3 + y * (5 - c) * 2 + ((x / 9 + y / 7) % 2) * 90) % 256;
                int value = std::clamp(base + noise(random), 0, 255);
                if (e.picture == Picture::noise) value = static_cast<int>(random() & 255);
                if (e.picture == Picture::twoBands) value = y < e.height / 2 ? 192 : 255;
                line[static_cast<std::size_t>(x) * e.components + c] = static_cast<std::uint8_t>(value);
            }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// The whole decode on one thread, as every caller got it before strips.
std::optional<Image> wholeDecode(const Bytes& bytes, photo_decoder::DecodeOptions options = {}) {
    Threads one(1);
    return photo_decoder::decodeJPEG(bytes, options);
}

::testing::AssertionResult samePixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.format() != b.format())
        return ::testing::AssertionFailure() << "size or format differs";
    const std::size_t rowBytes = static_cast<std::size_t>(a.width()) * (a.format() == Image::Format::gray8 ? 1 : 3);
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

// The public decodes of damaged data, lenient and strict, give what the
// whole decode gives, strips or not.
void expectPublicDecodesAsWhole(const Bytes& bytes, const Image& reference) {
    photo_decoder::DecodeWatch strictWatch;
    const auto strictReference = wholeDecode(bytes, {.maxPixelSize = 0, .failOnCorruptData = true, .watch = &strictWatch});
    const auto lenient = photo_decoder::decodeJPEG(bytes);
    ASSERT_TRUE(lenient);
    EXPECT_TRUE(samePixels(*lenient, reference));
    photo_decoder::DecodeWatch watch;
    const auto strict = photo_decoder::decodeJPEG(bytes, {.maxPixelSize = 0, .failOnCorruptData = true, .watch = &watch});
    EXPECT_EQ(strict.has_value(), strictReference.has_value());
    EXPECT_EQ(watch.failure(), strictWatch.failure());
    if (strict && strictReference) {
        EXPECT_TRUE(samePixels(*strict, *strictReference));
    }
}

// Decodes in `strips` strips into an image of the whole decode's size;
// checks the announcements run upwards and end at the rows reported final.
struct StripResult {
    bool whole = false;
    int rowsFinal = 0;
    std::optional<Image> image;
};
StripResult decodeInStrips(const Bytes& bytes, const Image& like, int strips, std::size_t chunkBytes = 0) {
    StripResult result;
    result.image = Image::allocateOverwritten(like.width(), like.height(), like.format());
    int announced = 0;
    bool upwards = true;
    result.whole = photo_decoder::decodeJPEGInStrips(
        bytes, *result.image, strips,
        [&](int rows) {
            upwards = upwards && rows > announced;
            announced = rows;
        },
        &result.rowsFinal, chunkBytes);
    EXPECT_TRUE(upwards);
    EXPECT_EQ(announced, result.rowsFinal);
    return result;
}

TEST(JpegStripDecoder, StripsGiveTheBytesOfTheWholeDecode) {
    struct Case {
        const char* name;
        Encoding encoding;
        bool splits;
    } cases[] = {
        {"4:2:0, one MCU row an interval, odd sizes", {333, 250, 3, 2, 2, 1, 0}, true},
        {"4:2:0, one MCU an interval", {320, 240, 3, 2, 2, 0, 1}, true},
        {"4:2:0, 7 MCUs an interval (rows end mid-interval)", {333, 250, 3, 2, 2, 0, 7}, true},
        {"4:2:0, 5 MCUs an interval (markers renumbered in strips)", {590, 250, 3, 2, 2, 0, 5}, true},
        {"4:2:0, 50 MCUs an interval, no row boundary in the height", {590, 250, 3, 2, 2, 0, 50}, false},
        {"4:2:2, two MCU rows an interval", {301, 203, 3, 2, 1, 2, 0}, true},
        {"4:4:0, one MCU row an interval", {250, 301, 3, 1, 2, 1, 0}, true},
        {"4:4:4, one MCU row an interval", {250, 171, 3, 1, 1, 1, 0}, true},
        {"grey, one MCU row an interval", {255, 129, 1, 1, 1, 1, 0}, true},
        {"grey, 3 MCUs an interval", {203, 200, 1, 1, 1, 0, 3}, true},
        {"one MCU row", {400, 16, 3, 2, 2, 1, 0}, false},
        {"no restart markers", {333, 250, 3, 2, 2, 0, 0}, true},
        {"progressive", {333, 250, 3, 2, 2, 1, 0, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = encode(c.encoding);
        const auto reference = wholeDecode(bytes);
        ASSERT_TRUE(reference);
        for (int threads : {1, 4}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Threads scope(threads);
            for (int strips : {2, 3, 8}) {
                SCOPED_TRACE("strips " + std::to_string(strips));
                const auto split = decodeInStrips(bytes, *reference, strips);
                EXPECT_EQ(split.whole, c.splits);
                if (split.whole) EXPECT_TRUE(samePixels(*split.image, *reference));
                else EXPECT_EQ(split.rowsFinal, 0);
            }
            const auto decoded = photo_decoder::decodeJPEG(bytes);
            ASSERT_TRUE(decoded);
            EXPECT_TRUE(samePixels(*decoded, *reference));
        }
    }
}

// The public decode splits pictures big enough, with restart markers and
// without, announcing rows as they become final, and lands on the bytes of
// the decode that does not split.
TEST(JpegStripDecoder, FullSizeDecodeSplitsAndAnnouncesFinalRows) {
    for (const int restartRows : {1, 0}) {
        SCOPED_TRACE("restart rows " + std::to_string(restartRows));
        const Bytes bytes = encode({1000, 700, 3, 2, 2, restartRows, 0});
        const auto reference = wholeDecode(bytes);
        ASSERT_TRUE(reference);
        Threads four(photo_decoder::kMinThreadsToSplitWithoutRestarts);
        ASSERT_GT(photo_decoder::jpegStripCount(1000, 700, cv::getNumThreads()), 1);
        int last = -1;
        bool upwards = true;
        std::vector<std::string> early;  // rows announced final that the end result changed
        const auto decoded = photo_decoder::decodeJPEG(bytes, {}, [&](const Image& image, int rows) {
            upwards = upwards && rows >= last && (rows > last || rows == 0);
            if (rows > 0 && std::memcmp(image.row(rows - 1), reference->row(rows - 1), 3000) != 0)
                early.push_back(std::to_string(rows - 1));
            last = rows;
        });
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(samePixels(*decoded, *reference));
        EXPECT_TRUE(upwards);
        EXPECT_EQ(last, 700);
        EXPECT_TRUE(early.empty()) << early.front();
    }
}

// Without restart markers the strips' rows are found by decoding chunks of
// the codes from arbitrary bits; chunks as small as a few codes make the
// chunk decoders meet the true one only after many chunk boundaries.
TEST(JpegStripDecoder, StripsWithoutRestartMarkersGiveTheBytesOfTheWholeDecode) {
    struct Case {
        const char* name;
        Encoding encoding;
    } cases[] = {
        {"4:2:0, odd sizes", {333, 250, 3, 2, 2, 0, 0}},
        {"4:2:2, optimized tables", {301, 203, 3, 2, 1, 0, 0, false, true}},
        {"4:4:0, odd sizes", {250, 301, 3, 1, 2, 0, 0}},
        {"4:4:4, optimized tables", {250, 171, 3, 1, 1, 0, 0, false, true}},
        {"grey, odd sizes", {255, 129, 1, 1, 1, 0, 0}},
        {"4:2:0 noise at quality 100: long codes, many 0xFF bytes", {203, 150, 3, 2, 2, 0, 0, false, false, 100, Picture::noise}},
        {"grey noise at quality 100, optimized tables", {131, 97, 1, 1, 1, 0, 0, false, true, 100, Picture::noise}},
        {"tiny: 2 x 4 MCUs", {24, 56, 3, 2, 2, 0, 0}},
        {"a quarter megapixel", {600, 450, 3, 2, 2, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = encode(c.encoding);
        const auto reference = wholeDecode(bytes);
        ASSERT_TRUE(reference);
        Threads four(4);
        for (int strips : {2, 3, 8}) {
            for (std::size_t chunkBytes : {std::size_t{0}, std::size_t{7}, std::size_t{61}, std::size_t{1000}}) {
                SCOPED_TRACE("strips " + std::to_string(strips) + ", chunks of " + std::to_string(chunkBytes));
                const auto split = decodeInStrips(bytes, *reference, strips, chunkBytes);
                EXPECT_TRUE(split.whole);
                if (split.whole) {
                    EXPECT_TRUE(samePixels(*split.image, *reference));
                }
            }
        }
    }
}

// The SOS segment's end: where the entropy-coded data begins.
std::size_t entropyStart(const Bytes& bytes) {
    std::size_t at = 2;
    while (at + 4 < bytes.size() && bytes[at + 1] != 0xDA) at += 2 + (bytes[at + 2] << 8 | bytes[at + 3]);
    return at + 2 + (bytes[at + 2] << 8 | bytes[at + 3]);
}

// Damage without restart markers: the public decode gives the whole
// decode's picture and failure, whatever the pass over the codes meets.
TEST(JpegStripDecoder, DamageWithoutRestartMarkersGivesTheWholeDecodesPictureAndFailure) {
    const Bytes intact = encode({400, 300, 3, 2, 2, 0, 0});
    const std::size_t start = entropyStart(intact);
    const std::size_t end = intact.size() - 2;  // the end marker
    // Guards the count of MCUs: the codes end before the frame's last MCU.
    Bytes cutWithEnd(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(start + (end - start) * 6 / 10));
    cutWithEnd.insert(cutWithEnd.end(), {0xFF, 0xD9});
    // Guards the layout: no end marker at all.
    Bytes cut(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(intact.size() * 6 / 10));
    // Guards resynchronisation on the true path: codes that do not decode.
    Bytes corrupt = intact;
    std::mt19937 random(7);
    for (std::size_t i = 0; i < 48; ++i) corrupt[(start + end) / 2 + i] = static_cast<std::uint8_t>(random() & 0x7F);
    // Bytes between the last MCU and the end marker, which the whole decode skips.
    Bytes trailing = intact;
    trailing.insert(trailing.end() - 2, {0x12, 0x34, 0x56});
    // Guards re-emitting the first DC: the lower band's absolute DC needs a
    // category the optimized table lacks (its differences never do).
    const Bytes missingCategory = encode({320, 240, 3, 2, 2, 0, 0, false, true, 90, Picture::twoBands});

    struct Case {
        const char* name;
        const Bytes& bytes;
        bool somePartFinal;  // strips above the damage were kept
    } cases[] = {
        {"codes cut short, the end marker kept", cutWithEnd, false},
        {"a file cut short", cut, false},
        {"a run of corrupt bytes", corrupt, false},
        {"bytes after the last MCU", trailing, false},
        {"a DC category missing from the table", missingCategory, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = wholeDecode(c.bytes);
        ASSERT_TRUE(reference);
        Threads four(4);
        for (std::size_t chunkBytes : {std::size_t{0}, std::size_t{50}}) {
            const auto strips = decodeInStrips(c.bytes, *reference, 3, chunkBytes);
            if (c.somePartFinal) {
                EXPECT_FALSE(strips.whole);
                EXPECT_GT(strips.rowsFinal, 0);
                EXPECT_LT(strips.rowsFinal, reference->height());
            } else if (strips.whole) {
                EXPECT_TRUE(samePixels(*strips.image, *reference));
            } else {
                EXPECT_EQ(strips.rowsFinal, 0);
            }
        }
        expectPublicDecodesAsWhole(c.bytes, *reference);
    }
}

// The real photos of the setup cache that carry restart markers.
TEST(JpegStripDecoder, RealPhotosGiveTheBytesOfTheWholeDecode) {
    const char* home = std::getenv("HOME");
    if (!home) GTEST_SKIP() << "no home folder";
    const fs::path cache = fs::path(home) / ".cache" / "kelvora-setup";
    std::vector<fs::path> photos;
    for (const fs::path& folder : {cache, cache / "negatives" / "darknet"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    }
    int split = 0;
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.string());
        std::ifstream in(photo, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
        const auto reference = wholeDecode(bytes);
        if (!reference) continue;
        Threads four(4);
        const auto strips = decodeInStrips(bytes, *reference, 4);
        if (!strips.whole) continue;
        ++split;
        EXPECT_TRUE(samePixels(*strips.image, *reference));
    }
    if (split == 0) GTEST_SKIP() << "no photo with restart markers in " << cache;
}

// Offsets of the restart markers' 0xFF bytes in the entropy-coded data.
std::vector<std::size_t> restartMarkers(const Bytes& bytes) {
    std::vector<std::size_t> at;
    std::size_t sos = 2;
    while (sos + 4 < bytes.size() && bytes[sos + 1] != 0xDA) sos += 2 + (bytes[sos + 2] << 8 | bytes[sos + 3]);
    for (std::size_t i = sos + 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7) at.push_back(i);
    return at;
}

// Damage falls back to the whole decode: the same picture when decoding
// leniently, the same failure when damage must fail.
TEST(JpegStripDecoder, DamageGivesTheWholeDecodesPictureAndFailure) {
    const Bytes intact = encode({640, 480, 3, 2, 2, 1, 0});  // 30 intervals; strips of 8 MCU rows
    const auto markers = restartMarkers(intact);
    ASSERT_EQ(markers.size(), 29u);
    // Interval 20 (in the third of four strips) keeps only its first bytes:
    // its decode runs into the next marker.
    Bytes shortInterval = intact;
    shortInterval.erase(shortInterval.begin() + static_cast<std::ptrdiff_t>(markers[19] + 2 + 16),
                        shortInterval.begin() + static_cast<std::ptrdiff_t>(markers[20]));
    // A restart marker out of sequence.
    Bytes wrongMarker = intact;
    wrongMarker[markers[12] + 1] = 0xD7;
    Bytes truncated(intact.begin(), intact.begin() + static_cast<std::ptrdiff_t>(intact.size() * 6 / 10));
    Bytes flipped = intact;  // a changed bit in the second strip's data (a bad code there)
    flipped[(markers[9] + markers[10]) / 2] ^= 0x10;

    struct Case {
        const char* name;
        const Bytes& bytes;
        bool somePartFinal;  // strips above the damage were kept
    } cases[] = {
        {"an interval cut short", shortInterval, true},
        {"a marker out of sequence", wrongMarker, false},
        {"a truncated file", truncated, false},
        {"a changed bit", flipped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = wholeDecode(c.bytes);
        ASSERT_TRUE(reference);
        Threads four(4);
        const auto strips = decodeInStrips(c.bytes, *reference, 4);
        if (c.somePartFinal) {
            EXPECT_FALSE(strips.whole);
            EXPECT_GT(strips.rowsFinal, 0);
            EXPECT_LT(strips.rowsFinal, 480);
        } else if (!strips.whole) {
            EXPECT_EQ(strips.rowsFinal, 0);
        }
        expectPublicDecodesAsWhole(c.bytes, *reference);
    }
}

}  // namespace
}  // namespace jpeg_strip_decoder_test
}  // namespace kelvora
