/*
 * Routes a photo file to a decoder and records why a decode failed. Files with a RAW extension go
 * to their embedded JPEG previews. Any other file is read whole, up to 1 GiB, and its first bytes
 * pick the JPEG, TIFF or HEIF decoder. DecodeOptions carries an optional DecodeWatch that admits
 * sizes and keeps the highest-ranked failure noted along the way. A fallback tries libtiff's RGBA
 * reader and then embedded previews, and fitWithin shrinks a decoded image with OpenCV.
 */
#include "engine/imaging/photo_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/imaging/area_resize.h"
#include "engine/imaging/nikon_embedded_jpeg_extractor.h"
#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/photo_metadata.h"

namespace kelvora::photo_decoder {

// One OpenCV thread means decodes run on the calling thread alone.
bool decodesOnSeveralThreads() { return cv::getNumThreads() > 1; }

namespace {

// Whole-file reads are refused above this size (no photo format we decode
// comes near it; it bounds what a hostile file can make us allocate).
constexpr std::uint64_t kMaxWholeFileBytes = 1ull << 30;
// Embedded previews decoded at most per file: real RAW files carry two or
// three; a crafted one can declare hundreds that all fail to decode.
constexpr std::size_t kMaxPreviewDecodeAttempts = 4;

// The row callback is honoured only for a full-size JPEG with no cover sizes; otherwise the plain
// decode runs and the callback is never called.
std::optional<Image> decodeByContent(std::span<const std::uint8_t> bytes, DecodeOptions options,
                                     const DecodedRows& decodedRows = {}) {
    switch (sniff(bytes)) {
        case FileKind::jpeg:
            if (decodedRows && options.maxPixelSize == 0 && options.coverLongSide == 0 && options.coverShortSide == 0)
                return decodeJPEG(bytes, options, decodedRows);
            return decodeJPEG(bytes, options);
        case FileKind::tiff: return decodeTIFF(bytes, options);
        case FileKind::heif: return decodeHEIF(bytes, options);
        // Unrecognised content falls through and is noted as unsupported.
        case FileKind::unknown: break;
    }
    noteFailure(options, DecodeFailure::unsupported);
    return std::nullopt;
}

// Higher rank wins in DecodeWatch::note; an unlisted value ranks lowest.
int rank(DecodeFailure failure) {
    switch (failure) {
        case DecodeFailure::unsupported: return 0;
        case DecodeFailure::readFailed: return 1;
        case DecodeFailure::damaged: return 2;
        case DecodeFailure::tooLarge: return 3;
    }
    return 0;
}

struct SizedCandidate {
    EmbeddedJPEGLocation location;
    std::int64_t longSide = 0;  // 0 when the header could not be read
};

std::optional<Image> decodeLocation(int fd, const EmbeddedJPEGLocation& location, DecodeOptions options) {
    // Checked before allocating. An allocation failure is absent with nothing noted, while a short
    // read is noted as readFailed.
    if (location.length <= 0 || static_cast<std::uint64_t>(location.length) > kMaxWholeFileBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(location.length));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!imaging_io::preadExact(fd, bytes, location.offset)) {
        noteFailure(options, DecodeFailure::readFailed);
        return std::nullopt;
    }
    return decodeJPEG(bytes, options);
}

}  // namespace

bool DecodeWatch::admit(std::int64_t, std::int64_t, std::uint64_t) { return true; }

void DecodeWatch::note(DecodeFailure failure) {
    // Keeps the first failure unless a later one ranks strictly higher. Unsupported then damaged
    // keeps damaged; damaged then readFailed keeps damaged.
    if (!failure_ || rank(failure) > rank(*failure_)) failure_ = failure;
}

bool admitted(const DecodeOptions& options, std::int64_t width, std::int64_t height, std::uint64_t encodedBytes) {
    // No watch admits everything; a refusal is noted as tooLarge.
    if (!options.watch || options.watch->admit(width, height, encodedBytes)) return true;
    options.watch->note(DecodeFailure::tooLarge);
    return false;
}

void noteFailure(const DecodeOptions& options, DecodeFailure failure) {
    if (options.watch) options.watch->note(failure);
}

FileKind sniff(std::span<const std::uint8_t> head) {
    // The JPEG start-of-image marker followed by the first byte of the next marker.
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::jpeg;
    // Classic TIFF (42) and BigTIFF (43).
    if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                             (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return FileKind::tiff;
    // ISO base media box layout: bytes 4–7 hold the box type, and bytes 8–11 the major brand. Only
    // the major brand is compared.
    if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        static constexpr const char* kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};
        for (const char* brand : kBrands)
            if (std::memcmp(head.data() + 8, brand, 4) == 0) return FileKind::heif;
    }
    return FileKind::unknown;
}

std::span<const std::string_view> rawExtensions() {
    static constexpr std::string_view kRaw[] = {"nef", "nrw", "cr2", "cr3", "arw", "dng",
                                                "raf", "orf", "rw2", "pef", "sr2"};
    // The static array outlives the returned span.
    return kRaw;
}

bool isRawExtension(const std::filesystem::path& path) {
    const std::string ext = imaging_io::lowercaseExtension(path);
    const auto raw = rawExtensions();
    return std::find(raw.begin(), raw.end(), ext) != raw.end();
}

std::optional<Image> decodeRawEmbeddedPreview(int fd, DecodeOptions options) {
    const auto locations = NikonEmbeddedJPEGExtractor::jpegLocations(fd);
    if (locations.empty()) {
        noteFailure(options, DecodeFailure::unsupported);
        return std::nullopt;
    }
    std::vector<SizedCandidate> candidates;
    for (const auto& location : locations) {
        auto info = photo_metadata::readJPEGHeader(fd, location.offset, static_cast<std::uint64_t>(location.length));
        // An unreadable header gives long side 0, so such previews sort last.
        candidates.push_back({location, info ? std::max(info->width, info->height) : 0});
    }
    // Preference: with a requested size, the smallest preview that covers it
    // (by long side, then by bytes); then every other one from the largest
    // down, so a corrupt preview falls through to the next.
    std::stable_sort(candidates.begin(), candidates.end(), [](const SizedCandidate& a, const SizedCandidate& b) {
        // Descending by long side, ties broken by larger byte length.
        if (a.longSide != b.longSide) return a.longSide > b.longSide;
        return a.location.length > b.location.length;
    });
    if (options.maxPixelSize > 0) {
        // Scanning from the smallest end finds the smallest preview that covers the size. Example:
        // long sides 6000, 1620 and 160 with maxPixelSize 1000 pick 1620, giving the order 1620,
        // 6000, 160.
        auto covering = std::find_if(candidates.rbegin(), candidates.rend(), [&](const SizedCandidate& c) {
            return c.longSide >= options.maxPixelSize;
        });
        if (covering != candidates.rend()) {
            const SizedCandidate chosen = *covering;
            // base() of the next reverse iterator is the forward iterator to the chosen element.
            candidates.erase(std::next(covering).base());
            candidates.insert(candidates.begin(), chosen);
        }
    }
    // Capped after reordering, so the chosen preview is always among those tried.
    if (candidates.size() > kMaxPreviewDecodeAttempts) candidates.resize(kMaxPreviewDecodeAttempts);
    // The first preview that decodes wins; a failed one falls through to the next.
    for (const auto& candidate : candidates)
        if (auto image = decodeLocation(fd, candidate.location, options)) return image;
    return std::nullopt;
}

std::optional<Image> decodePhotoFile(const std::filesystem::path& path, DecodeOptions options) {
    return decodePhotoFile(path, options, DecodedRows{});
}

std::optional<Image> decodePhotoFile(const std::filesystem::path& path, DecodeOptions options,
                                     const DecodedRows& decodedRows) {
    auto file = imaging_io::openRegularFile(path);
    if (!file) {
        noteFailure(options, DecodeFailure::readFailed);
        return std::nullopt;
    }
    // RAW is decided by extension before any content is read, and the row callback is not used on
    // this path.
    if (isRawExtension(path)) return decodeRawEmbeddedPreview(file->fd.get(), options);
    auto bytes = imaging_io::readWholeFile(file->fd.get(), kMaxWholeFileBytes);
    if (!bytes) {
        noteFailure(options, DecodeFailure::readFailed);
        return std::nullopt;
    }
    return decodeByContent(*bytes, options, decodedRows);
}

std::optional<Image> decodePhotoFileFallback(const std::filesystem::path& path, DecodeOptions options) {
    auto file = imaging_io::openRegularFile(path);
    // Unlike decodePhotoFile, an open failure is not noted with the watch.
    if (!file) return std::nullopt;
    if (!isRawExtension(path)) {
        auto bytes = imaging_io::readWholeFile(file->fd.get(), kMaxWholeFileBytes);
        // Only TIFF content gets the RGBA reader.
        if (bytes && sniff(*bytes) == FileKind::tiff)
            if (auto image = decodeTIFFAsRGBA(*bytes, options)) return image;
        // A thumbnail found inside a damaged photo is not the photo.
        if (options.failOnCorruptData) return std::nullopt;
    }
    // Reached by RAW files, and by other files when failOnCorruptData is off.
    return decodeRawEmbeddedPreview(file->fd.get(), options);
}

std::optional<Image> fitWithin(const Image& image, int maxPixelSize) {
    if (image.isNull() || maxPixelSize <= 0) return std::nullopt;
    const int longSide = std::max(image.width(), image.height());
    // Returns the same image, without resizing, when it already fits.
    if (longSide <= maxPixelSize) return image;
    const double scale = static_cast<double>(maxPixelSize) / longSide;
    // Example: 6000 × 4000 with maxPixelSize 1000 gives scale 1/6 and 1000 × 667.
    const int w = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
    auto out = Image::allocate(w, h, image.format());
    if (!out) return std::nullopt;
    try {
        // One 8-bit channel per byte of pixel; the Mats wrap the existing buffers without copying.
        const int type = CV_8UC(image.bytesPerPixel());
        const cv::Mat src(image.height(), image.width(), type, image.mutableData(), image.stride());
        cv::Mat dst(h, w, type, out->mutableData(), out->stride());
        // Area averaging where several source pixels meet in one; below a
        // factor of two (after DCT scaling, a view slightly smaller than the
        // decoded size) bilinear sampling is as sharp and several times faster.
        const bool mild = longSide < 2 * maxPixelSize;
        // Example: with maxPixelSize 1000, a long side of 1500 takes bilinear, while 2000 takes
        // area averaging.
        if (mild)
            cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        else
            areaResize(src, dst, dst.size());
        // If OpenCV had reallocated dst, the result would not be in out's buffer, so the call
        // fails rather than return unfilled pixels.
        if (dst.data != out->data()) return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace kelvora::photo_decoder
