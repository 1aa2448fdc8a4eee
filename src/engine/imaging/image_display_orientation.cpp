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

// IFD0 Orientation of TIFF-structured RAW files, including the two variants
// whose header carries another magic number than 42 (ORF "IIRO"/"IIRS",
// RW2 "IIU\0"): the IFD layout is plain TIFF, so the header is rewritten to
// 42 in a copy and parsed as usual.
std::optional<int> rawIFD0Orientation(int fd, std::uint64_t size) {
    if (auto value = NikonEmbeddedJPEGExtractor::tiffOrientationValue(fd)) return value;
    const std::uint64_t headBytes = std::min(size, TIFFParser::maxHeadBytes);
    if (headBytes < 17) return std::nullopt;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(headBytes));
    if (!imaging_io::preadExact(fd, head, 0)) return std::nullopt;
    const bool little = head[0] == 'I' && head[1] == 'I';
    const bool big = head[0] == 'M' && head[1] == 'M';
    if (!little && !big) return std::nullopt;
    const std::uint16_t magic = TIFFParser::readUInt16(head, 2, little ? TIFFParser::Endian::little : TIFFParser::Endian::big);
    if (magic != 0x4F52 && magic != 0x5352 && magic != 0x0055) return std::nullopt;
    if (little) head[2] = 42, head[3] = 0;
    else head[2] = 0, head[3] = 42;
    auto parser = TIFFParser::make(head, size);
    if (!parser) return std::nullopt;
    return parser->orientationValue();
}

// RAF: a Fujifilm header whose big-endian words at 84 and 88 give the
// embedded JPEG's offset and length; its EXIF block carries the orientation.
std::optional<int> rafOrientation(int fd, std::uint64_t size) {
    std::uint8_t head[92];
    if (size < sizeof head || !imaging_io::preadExact(fd, head, 0)) return std::nullopt;
    if (std::memcmp(head, "FUJIFILMCCD-RAW", 15) != 0) return std::nullopt;
    auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    const std::uint64_t offset = be32(head + 84), length = be32(head + 88);
    if (offset + length > size) return std::nullopt;
    auto info = photo_metadata::readJPEGHeader(fd, offset, length);
    return info ? info->exifOrientation : std::nullopt;
}

ImageDisplayOrientation fromValue(std::optional<int> value) {
    if (!value || *value < 0) return ImageDisplayOrientation::up;
    return imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*value)).value_or(ImageDisplayOrientation::up);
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
    auto out = Image::allocate(swap ? image.height() : image.width(), swap ? image.width() : image.height(),
                               image.format());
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
    if (std::memcmp(magic + 4, "ftyp", 4) == 0)
        return photo_metadata::readHEIFOrientation(fd, file->size).value_or(ImageDisplayOrientation::up);
    if (std::memcmp(magic, "FUJIFILM", 8) == 0) return fromValue(rafOrientation(fd, file->size));
    if (isTiffStructuredRawExtension(imaging_io::lowercaseExtension(path))) return fromValue(rawIFD0Orientation(fd, file->size));
    return fromValue(NikonEmbeddedJPEGExtractor::tiffOrientationValue(fd));
}

ImageDisplayOrientation rawSourceOrientation(const std::filesystem::path& path) {
    if (NikonEmbeddedJPEGExtractor::isNikonRawExtension(path)) return NikonEmbeddedJPEGExtractor::displayOrientation(path);
    if (!isTiffStructuredRawExtension(imaging_io::lowercaseExtension(path))) return ImageDisplayOrientation::up;
    auto file = imaging_io::openRegularFile(path);
    if (!file) return ImageDisplayOrientation::up;
    return fromValue(rawIFD0Orientation(file->fd.get(), file->size));
}

}  // namespace kelvora
