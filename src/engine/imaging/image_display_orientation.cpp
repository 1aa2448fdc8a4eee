#include "engine/imaging/image_display_orientation.h"

#include <array>
#include <cstring>
#include <cstdio>

#include <opencv2/core.hpp>

#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/photo_metadata.h"
#include "engine/imaging/tiff_parser.h"

namespace kelvora {

namespace {

constexpr std::array<std::string_view, 8> kNames{"up",           "upMirrored", "down",          "downMirrored",
                                                 "leftMirrored", "right",      "rightMirrored", "left"};

cv::Mat wrapMat(const Image& image) {
    return cv::Mat(image.height(), image.width(), CV_8UC(image.bytesPerPixel()), image.mutableData(), image.stride());
}

// Vectorised path (OpenCV's transpose and flip kernels).
bool renderWithOpenCV(ImageDisplayOrientation o, const Image& in, const Image& out) {
    try {
        const cv::Mat src = wrapMat(in);
        cv::Mat dst = wrapMat(out);
        switch (o) {
            case ImageDisplayOrientation::up: src.copyTo(dst); break;
            case ImageDisplayOrientation::upMirrored: cv::flip(src, dst, 1); break;
            case ImageDisplayOrientation::down: cv::flip(src, dst, -1); break;
            case ImageDisplayOrientation::downMirrored: cv::flip(src, dst, 0); break;
            case ImageDisplayOrientation::leftMirrored: cv::transpose(src, dst); break;
            case ImageDisplayOrientation::right:
                cv::transpose(src, dst);
                cv::flip(dst, dst, 1);
                break;
            case ImageDisplayOrientation::rightMirrored:
                cv::transpose(src, dst);
                cv::flip(dst, dst, -1);
                break;
            case ImageDisplayOrientation::left:
                cv::transpose(src, dst);
                cv::flip(dst, dst, 0);
                break;
        }
        // The destination must still be our buffer (OpenCV reallocates on a mismatch).
        return dst.data == out.data();
    } catch (const cv::Exception&) {
        return false;
    }
}

// Plain per-pixel fallback: out(x, y) = in(sx, sy).
void renderWithLoops(ImageDisplayOrientation o, const Image& in, const Image& out) {
    const int bpp = in.bytesPerPixel();
    const int w = in.width(), h = in.height();
    for (int y = 0; y < out.height(); ++y) {
        std::uint8_t* d = out.mutableRow(y);
        for (int x = 0; x < out.width(); ++x, d += bpp) {
            int sx = x, sy = y;
            switch (o) {
                case ImageDisplayOrientation::up: break;
                case ImageDisplayOrientation::upMirrored: sx = w - 1 - x; break;
                case ImageDisplayOrientation::down: sx = w - 1 - x, sy = h - 1 - y; break;
                case ImageDisplayOrientation::downMirrored: sy = h - 1 - y; break;
                case ImageDisplayOrientation::leftMirrored: sx = y, sy = x; break;
                case ImageDisplayOrientation::right: sx = y, sy = h - 1 - x; break;
                case ImageDisplayOrientation::rightMirrored: sx = w - 1 - y, sy = h - 1 - x; break;
                case ImageDisplayOrientation::left: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(d, in.row(sy) + static_cast<std::size_t>(sx) * bpp, static_cast<std::size_t>(bpp));
        }
    }
}

bool isTiffStructuredRawExtension(const std::string& ext) {
    return ext == "cr2" || ext == "arw" || ext == "dng" || ext == "orf" || ext == "rw2" || ext == "pef" ||
           ext == "sr2";
}

// A parser over the head of a TIFF-structured RAW file, including the two
// variants whose header carries another magic number than 42 (ORF
// "IIRO"/"IIRS", RW2 "IIU\0"): the IFD layout is plain TIFF, so the header is
// rewritten to 42 in a copy and parsed as usual. Absent when the file is not
// such a file.
std::optional<TIFFParser> rawHeadParser(int fd, std::uint64_t size) {
    if (size < 17) return std::nullopt;
    if (auto parser = TIFFParser::fromDescriptor(fd, size)) return parser;
    const std::uint64_t headBytes = std::min(size, TIFFParser::maxHeadBytes);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(headBytes));
    if (!imaging_io::preadExact(fd, head, 0)) return std::nullopt;
    const bool little = head[0] == 'I' && head[1] == 'I';
    const bool big = head[0] == 'M' && head[1] == 'M';
    if (!little && !big) return std::nullopt;
    const std::uint16_t magic = TIFFParser::readUInt16(head, 2, little ? TIFFParser::Endian::little : TIFFParser::Endian::big);
    if (magic != 0x4F52 && magic != 0x5352 && magic != 0x0055) return std::nullopt;
    if (little) head[2] = 42, head[3] = 0;
    else head[2] = 0, head[3] = 42;
    return TIFFParser::make(head, size);
}

// RAF: a Fujifilm header whose big-endian words at 84 and 88 give the
// embedded JPEG's offset and length; its EXIF block carries the orientation.
// Outer absent: not a readable RAF; inner absent: its JPEG states none.
std::optional<std::optional<int>> rafOrientation(int fd, std::uint64_t size) {
    std::uint8_t head[92];
    if (size < sizeof head || !imaging_io::preadExact(fd, head, 0)) return std::nullopt;
    if (std::memcmp(head, "FUJIFILMCCD-RAW", 15) != 0) return std::nullopt;
    auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    const std::uint64_t offset = be32(head + 84), length = be32(head + 88);
    if (offset + length > size) return std::nullopt;
    auto info = photo_metadata::readJPEGHeader(fd, offset, length);
    if (!info) return std::nullopt;
    return info->exifOrientation;
}

// CR3 (an ISO base media file): the orientation lies in the TIFF block "CMT1"
// (IFD0) inside Canon's "uuid" box of "moov". Outer absent: no such block.
constexpr std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// Boxes looked at on each level, and the largest CMT1 block read: a real file
// has a handful of boxes per level and a CMT1 of a few hundred bytes.
constexpr int kMaxBoxesPerLevel = 64;
constexpr std::uint64_t kMaxCmt1Bytes = 1u << 20;

struct BoxPayload {
    std::uint64_t offset = 0, length = 0;
};

// The payload of the first box of `type` (for "uuid" boxes, with the user
// type `uuid`) in [begin, end).
std::optional<BoxPayload> findBox(int fd, std::uint64_t begin, std::uint64_t end, const char (&type)[5],
                                  const std::uint8_t* uuid = nullptr) {
    std::uint64_t at = begin;
    for (int i = 0; i < kMaxBoxesPerLevel && at + 8 <= end; ++i) {
        std::uint8_t header[16];
        if (!imaging_io::preadExact(fd, {header, 8}, at)) return std::nullopt;
        std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                             (std::uint64_t{header[2]} << 8) | header[3];
        std::uint64_t headerLength = 8;
        if (size == 1) {
            if (at + 16 > end || !imaging_io::preadExact(fd, {header + 8, 8}, at + 8)) return std::nullopt;
            size = 0;
            for (int k = 8; k < 16; ++k) size = (size << 8) | header[k];
            headerLength = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < headerLength || size > end - at) return std::nullopt;
        if (std::memcmp(header + 4, type, 4) == 0) {
            if (!uuid) return BoxPayload{at + headerLength, size - headerLength};
            std::uint8_t user[16];
            if (size >= headerLength + 16 && imaging_io::preadExact(fd, user, at + headerLength) &&
                std::memcmp(user, uuid, 16) == 0)
                return BoxPayload{at + headerLength + 16, size - headerLength - 16};
        }
        at += size;
    }
    return std::nullopt;
}

std::optional<std::optional<int>> cr3Orientation(int fd, std::uint64_t size) {
    auto moov = findBox(fd, 0, size, "moov");
    if (!moov) return std::nullopt;
    auto canon = findBox(fd, moov->offset, moov->offset + moov->length, "uuid", kCanonUuid);
    if (!canon) return std::nullopt;
    auto cmt1 = findBox(fd, canon->offset, canon->offset + canon->length, "CMT1");
    if (!cmt1 || cmt1->length > kMaxCmt1Bytes) return std::nullopt;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(cmt1->length));
    if (!imaging_io::preadExact(fd, block, cmt1->offset)) return std::nullopt;
    auto parser = TIFFParser::make(block, block.size());
    if (!parser) return std::nullopt;
    return parser->orientationValue();
}

// BigTIFF ("II+\0" / "MM\0+"): 64-bit offsets and counts, 20-byte entries.
// The Orientation (SHORT, count 1) of its first IFD.
std::optional<int> bigTiffOrientation(int fd, std::uint64_t size) {
    std::uint8_t head[16];
    if (size < sizeof head || !imaging_io::preadExact(fd, head, 0)) return std::nullopt;
    const bool little = head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43;
    if (!little && !big) return std::nullopt;
    auto read = [&](const std::uint8_t* p, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[little ? i : bytes - 1 - i]} << (8 * i);
        return v;
    };
    if (read(head + 4, 2) != 8) return std::nullopt;
    const std::uint64_t ifd = read(head + 8, 8);
    std::uint8_t countBytes[8];
    if (ifd > size || size - ifd < 8 || !imaging_io::preadExact(fd, countBytes, ifd)) return std::nullopt;
    const std::uint64_t count = read(countBytes, 8);
    if (count > TIFFParser::maxEntriesPerIFD || (size - ifd - 8) / 20 < count) return std::nullopt;
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count * 20));
    if (!imaging_io::preadExact(fd, entries, ifd + 8)) return std::nullopt;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint8_t* e = entries.data() + k * 20;
        if (read(e, 2) == 0x112 && read(e + 2, 2) == 3 && read(e + 4, 8) == 1) return static_cast<int>(read(e + 12, 2));
    }
    return std::nullopt;
}

bool isCr3(const std::uint8_t* magic) {
    return std::memcmp(magic + 4, "ftypcrx ", 8) == 0;
}

ImageDisplayOrientation fromValue(std::optional<int> value) {
    if (!value || *value < 0) return ImageDisplayOrientation::up;
    return imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*value)).value_or(ImageDisplayOrientation::up);
}

// A structure that was read gives its value (`up` when it states none or an
// invalid one); one that could not be read gives nothing.
std::optional<ImageDisplayOrientation> fromRead(const std::optional<std::optional<int>>& read) {
    if (!read) return std::nullopt;
    return fromValue(*read);
}

}  // namespace

std::optional<ImageDisplayOrientation> imageDisplayOrientationFromRawValue(std::uint32_t raw) {
    if (raw < 1 || raw > 8) return std::nullopt;
    return static_cast<ImageDisplayOrientation>(raw);
}

std::string_view toString(ImageDisplayOrientation o) { return kNames[rawValue(o) - 1]; }

std::optional<ImageDisplayOrientation> imageDisplayOrientationFromString(std::string_view text) {
    for (std::uint32_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == text) return static_cast<ImageDisplayOrientation>(i + 1);
    return std::nullopt;
}

bool swapsDimensions(ImageDisplayOrientation o) { return rawValue(o) >= 5; }

Image applying(ImageDisplayOrientation o, const Image& image) {
    if (o == ImageDisplayOrientation::up || image.isNull()) return image;
    const bool swap = swapsDimensions(o);
    // Every pixel is written below: a recycled buffer will do.
    auto out = Image::allocateOverwritten(swap ? image.height() : image.width(),
                                          swap ? image.width() : image.height(), image.format());
    if (!out) return image;
    if (!renderWithOpenCV(o, image, *out)) renderWithLoops(o, image, *out);
    return *out;
}

ImageDisplayOrientation metadataOrientation(const std::filesystem::path& path) {
    if (NikonEmbeddedJPEGExtractor::isNikonRawExtension(path)) return NikonEmbeddedJPEGExtractor::displayOrientation(path);
    auto file = imaging_io::openRegularFile(path);
    if (!file) return ImageDisplayOrientation::up;
    const int fd = file->fd.get();
    std::uint8_t magic[12] = {};
    if (file->size < sizeof magic || !imaging_io::preadExact(fd, magic, 0)) return ImageDisplayOrientation::up;
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        auto info = photo_metadata::readJPEGHeader(fd, 0, file->size);
        return fromValue(info ? info->exifOrientation : std::nullopt);
    }
    if (isCr3(magic)) return fromRead(cr3Orientation(fd, file->size)).value_or(ImageDisplayOrientation::up);
    if (std::memcmp(magic + 4, "ftyp", 4) == 0)
        return photo_metadata::readHEIFOrientation(fd, file->size).value_or(ImageDisplayOrientation::up);
    if (std::memcmp(magic, "FUJIFILM", 8) == 0)
        return fromRead(rafOrientation(fd, file->size)).value_or(ImageDisplayOrientation::up);
    if (isTiffStructuredRawExtension(imaging_io::lowercaseExtension(path))) {
        auto parser = rawHeadParser(fd, file->size);
        return fromValue(parser ? parser->orientationValue() : std::nullopt);
    }
    if (auto big = bigTiffOrientation(fd, file->size)) return fromValue(big);
    return fromValue(NikonEmbeddedJPEGExtractor::tiffOrientationValue(fd));
}

std::optional<ImageDisplayOrientation> rawSourceOrientation(int fd, const std::filesystem::path& name) {
    const auto size = imaging_io::regularFileSize(fd);
    if (!size) return std::nullopt;
    const std::string ext = imaging_io::lowercaseExtension(name);
    if (ext == "nef" || ext == "nrw" || isTiffStructuredRawExtension(ext)) {
        auto parser = ext == "nef" || ext == "nrw" ? (*size < 17 ? std::nullopt : TIFFParser::fromDescriptor(fd, *size))
                                                   : rawHeadParser(fd, *size);
        if (!parser) return std::nullopt;
        return fromValue(parser->orientationValue());
    }
    // A RAF's preview is its embedded JPEG, whose own EXIF block is where the
    // RAF's orientation lives (rafOrientation): the preview's metadata already
    // says it. An answer here would be applied a second time by readers that
    // turn a preview by its own metadata and then by the registry.
    if (ext == "raf") return std::nullopt;
    if (ext == "cr3") return fromRead(cr3Orientation(fd, *size));
    return std::nullopt;
}

std::optional<ImageDisplayOrientation> rawSourceOrientation(const std::filesystem::path& path) {
    auto file = imaging_io::openRegularFile(path);
    if (!file) return std::nullopt;
    return rawSourceOrientation(file->fd.get(), path);
}

}  // namespace kelvora
