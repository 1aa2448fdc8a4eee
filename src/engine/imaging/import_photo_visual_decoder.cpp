/*
 * Decodes photos for analysis. Decodes are strict about corrupt data, and a DecodeWatch admits
 * only sizes the encoded bytes can plausibly hold and for which the shared DecodeMemoryBudget has
 * room. The budget share is tied to the returned pixels and held until they are dropped. For a
 * JPEG, analysisPictures reads the file into memory and makes a reduced decode that covers the
 * requested sides. For a larger photo it pairs this with an OnDemandPicture that decodes rows from
 * the same bytes. Other formats are decoded whole through analysisImage. picturesOf reduces an
 * already decoded image by block averaging.
 */
#include "engine/imaging/import_photo_visual_decoder.h"

#include <algorithm>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "engine/imaging/area_resize.h"
#include "engine/imaging/decode_memory_budget.h"
#include "engine/imaging/on_demand_picture.h"
#include "engine/imaging/photo_decoder.h"
#include "engine/imaging/photo_file_io.h"

namespace kelvora::ImportPhotoVisualDecoder {

namespace {

using photo_decoder::DecodeFailure;

// Admits an image whose size its encoded bytes can hold and for which the
// budget has room; keeps the share of the last admitted image.
class AnalysisDecodeWatch final : public photo_decoder::DecodeWatch {
public:
    bool admit(std::int64_t width, std::int64_t height, std::uint64_t encodedBytes) override {
        share.reset();  // an earlier candidate failed; its pixels are gone
        const std::int64_t pixels = width * height;
        // The pixel cap is the encoded byte count times maximumPixelsPerEncodedByte. It saturates
        // at int64 max first, so the product cannot overflow.
        const std::uint64_t plausible =
            encodedBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / maximumPixelsPerEncodedByte)
                ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                : encodedBytes * static_cast<std::uint64_t>(maximumPixelsPerEncodedByte);
        // Non-positive pixel counts, and sizes beyond what the bytes could encode, are refused.
        if (pixels <= 0 || static_cast<std::uint64_t>(pixels) > plausible) return false;
        // Four bytes are reserved per pixel. A null share means the budget has no room, which
        // refuses the candidate.
        share = DecodeMemoryBudget::shared().reserve(static_cast<std::uint64_t>(pixels) * 4);
        return share != nullptr;
    }

    // Callers move this out after a successful decode, and whoever owns it keeps the reservation.
    std::shared_ptr<const void> share;
};

// Pixels of an image together with what else must live as long as they do.
struct HeldPixels {
    Image pixels;
    std::shared_ptr<const void> share;
};

// Wraps the same pixel pointer with a HeldPixels owner holding both the image and the share, so
// the reservation lasts as long as the returned image. A null image, or no share, is returned
// unchanged.
Image holding(const Image& image, std::shared_ptr<const void> share) {
    if (!share || image.isNull()) return image;
    auto held = std::make_shared<const HeldPixels>(HeldPixels{image, std::move(share)});
    return Image::wrap(held, image.data(), image.width(), image.height(), image.stride(), image.format());
}

// The error of a failed analysis decode, by the most telling failure seen.
ZuzazadeZidevCoreMLError analysisFailure(const std::filesystem::path& path, const AnalysisDecodeWatch& watch,
                                         ZuzazadeZidevCoreMLError otherwise) {
    // With no recorded failure, or an unsupported one, the caller's own error is returned.
    switch (watch.failure().value_or(DecodeFailure::unsupported)) {
        case DecodeFailure::tooLarge: return ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::tooLarge);
        case DecodeFailure::damaged: return ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::damaged);
        case DecodeFailure::readFailed:
            return ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::readFailed);
        case DecodeFailure::unsupported: break;
    }
    return otherwise;
}

// Whole-file reads are refused above this size, as the decoder's own.
constexpr std::uint64_t kMaxPictureFileBytes = 1ull << 30;

}  // namespace

// The fallback decoder is tried only when the main one gives nothing. The final error carries only
// the path, with no cause.
std::expected<Image, ZuzazadeZidevCoreMLError> rawImage(const std::filesystem::path& path,
                                                        photo_decoder::DecodeOptions options) {
    if (auto image = photo_decoder::decodePhotoFile(path, options)) return *image;
    if (auto image = photo_decoder::decodePhotoFileFallback(path, options)) return *image;
    return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string()));
}

AnalysisPictures picturesOf(const Image& full, WholePictureSides sides) {
    // For a null image, or when no sides are requested, the full image is returned alone.
    if (full.isNull() || (sides.longSide <= 0 && sides.shortSide <= 0)) return AnalysisPictures(full);
    const int longSide = std::max(full.width(), full.height()), shortSide = std::min(full.width(), full.height());
    int block = 1;
    // Blocks are tried largest first, to find the coarsest one whose rounded-up sides still cover
    // both requested sides. For example, 6000x4000 with sides 1000 and 700: at 8, 750 < 1000
    // fails; at 4, 1500 and 1000 cover, so block is 4 and the reduced image is 1500x1000.
    for (int k : {8, 4, 2}) {
        // Sides round up, as a DCT-scaled decode's do.
        if ((longSide + k - 1) / k >= sides.longSide && (shortSide + k - 1) / k >= sides.shortSide) {
            block = k;
            break;
        }
    }
    // If not even a block of 2 covers the sides, no reduced picture is made.
    if (block == 1) return AnalysisPictures(full);
    // Every pixel is written by the averages below: a recycled buffer will do.
    auto reduced = Image::allocateOverwritten((full.width() + block - 1) / block, (full.height() + block - 1) / block, full.format());
    // If allocation fails, the full image is used alone.
    if (!reduced) return AnalysisPictures(full);
    try {
        // Whole blocks by OpenCV's exact integer area average; a last partial
        // column and row (sides not divisible by the block) average what
        // they hold, as a DCT-scaled decode's edge blocks do.
        const int type = CV_8UC(full.bytesPerPixel());
        const cv::Mat src(full.height(), full.width(), type, full.mutableData(), full.stride());
        cv::Mat dst(reduced->height(), reduced->width(), type, reduced->mutableData(), reduced->stride());
        const int columns = full.width() / block, rows = full.height() / block;
        // For example, a width of 1001 with block 4 gives 250 whole columns and a restX of 1, so
        // output column 250 averages a strip one pixel wide.
        const int restX = full.width() - columns * block, restY = full.height() - rows * block;
        const auto average = [&](int x, int y, int w, int h, int dx, int dy, int dw, int dh) {
            // Regions with no pixels are skipped, such as the partial column when the width
            // divides evenly.
            if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
            cv::Mat out = dst(cv::Rect(dx, dy, dw, dh));
            areaResize(src(cv::Rect(x, y, w, h)), out, out.size());
        };
        average(0, 0, columns * block, rows * block, 0, 0, columns, rows);
        average(columns * block, 0, restX, rows * block, columns, 0, restX > 0 ? 1 : 0, rows);
        average(0, rows * block, columns * block, restY, 0, rows, columns, restY > 0 ? 1 : 0);
        average(columns * block, rows * block, restX, restY, columns, rows, restX > 0 ? 1 : 0, restY > 0 ? 1 : 0);
        if (dst.data != reduced->data()) return AnalysisPictures(full);
    } catch (const cv::Exception&) {
        // Any OpenCV failure falls back to the full image alone.
        return AnalysisPictures(full);
    }
    // The reduced picture comes first, with the full image kept alongside it.
    return AnalysisPictures(*reduced, full);
}

std::expected<AnalysisPictures, ZuzazadeZidevCoreMLError> analysisPictures(std::span<const std::uint8_t> bytes,
                                                                          std::shared_ptr<const void> owner,
                                                                          const std::filesystem::path& path,
                                                                          ImageDisplayOrientation orientation,
                                                                          WholePictureSides sides) {
    // RAW files, TIFF and HEIF are decoded whole, as analysisImage does.
    if (photo_decoder::isRawExtension(path) || photo_decoder::sniff(bytes) != photo_decoder::FileKind::jpeg) {
        auto image = analysisImage(path, orientation);
        if (!image) return std::unexpected(image.error());
        return AnalysisPictures(std::move(*image));
    }
    AnalysisDecodeWatch watch;
    photo_decoder::DecodeOptions options;
    options.failOnCorruptData = true;
    options.watch = &watch;
    options.coverLongSide = sides.longSide;
    options.coverShortSide = sides.shortSide;
    // The strict reduced decode reads every entropy-coded byte: a damaged
    // photo fails here, as its full decode would.
    auto reduced = photo_decoder::decodeJPEG(bytes, options);
    if (!reduced)
        return std::unexpected(analysisFailure(path, watch, ZuzazadeZidevCoreMLError::unreadableImage(path.string())));
    // The share of the admitted reduced image is taken from the watch so it outlives the watch.
    std::shared_ptr<const void> share = std::move(watch.share);
    // When no sides are requested, the strict decode is the only picture.
    if (sides.longSide <= 0 && sides.shortSide <= 0) return AnalysisPictures(holding(applying(orientation, *reduced), share));
    // The row decoder reads the same bytes, and owner keeps them alive as long as it needs them.
    auto rows = photo_decoder::jpegRowDecoder(bytes, std::move(owner), true);
    if (!rows) return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string()));
    if (rows->width() == reduced->width() && rows->height() == reduced->height())
        return AnalysisPictures(holding(applying(orientation, *reduced), share));  // a small photo: decoded whole
    auto full = OnDemandPicture::make(std::move(rows), orientation);
    if (!full) return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string()));
    // Both pictures hold the same share, so the reservation is released only when both are gone.
    return AnalysisPictures(holding(applying(orientation, *reduced), share), holding(*full, share));
}

std::expected<AnalysisPictures, ZuzazadeZidevCoreMLError> analysisPictures(const std::filesystem::path& path,
                                                                          ImageDisplayOrientation orientation,
                                                                          WholePictureSides sides) {
    // RAW files go straight to the whole decode, without reading their bytes here.
    if (photo_decoder::isRawExtension(path)) {
        auto image = analysisImage(path, orientation);
        if (!image) return std::unexpected(image.error());
        return AnalysisPictures(std::move(*image));
    }
    auto file = imaging_io::openRegularFile(path);
    std::optional<std::vector<std::uint8_t>> read;
    // The file is read whole, and files over 1 GiB are refused. A failure to open or read it is
    // reported as readFailed.
    if (file) read = imaging_io::readWholeFile(file->fd.get(), kMaxPictureFileBytes);
    if (!read)
        return std::unexpected(ZuzazadeZidevCoreMLError::unreadableImage(path.string(), UnreadableImageCause::readFailed));
    // The bytes are held by a shared_ptr, which is passed as owner so that the row decoder can
    // keep them alive after this function returns.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
    const std::span<const std::uint8_t> view(*bytes);
    return analysisPictures(view, bytes, path, orientation, sides);
}

std::expected<Image, ZuzazadeZidevCoreMLError> analysisImage(const std::filesystem::path& path,
                                                             ImageDisplayOrientation orientation) {
    AnalysisDecodeWatch watch;
    photo_decoder::DecodeOptions options;
    options.failOnCorruptData = true;
    options.watch = &watch;
    // This is a strict whole-file decode using both decoders. The orientation is applied
    // afterwards, and the budget share is tied to the oriented image.
    auto image = rawImage(path, options);
    if (image) return holding(applying(orientation, *image), std::move(watch.share));
    return std::unexpected(analysisFailure(path, watch, image.error()));
}

}  // namespace kelvora::ImportPhotoVisualDecoder
