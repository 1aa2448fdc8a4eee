// JPEG decoding through libjpeg-turbo's libjpeg interface (for DCT scaling,
// CMYK and greyscale control).
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <opencv2/core/utility.hpp>

#include "engine/imaging/jpeg_strip_decoder.h"
#include "engine/imaging/on_demand_picture.h"
#include "engine/imaging/photo_decoder.h"

namespace kelvora::photo_decoder {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

void silentOutput(j_common_ptr) {}

// Warnings that mean the entropy-coded data is damaged or cut short: libjpeg
// carries on and fills what it could not decode. (Extraneous bytes before a
// marker are skipped without losing image data, so they do not count.)
bool isCorruptDataWarning(int code) {
    switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
    }
}

// emit_message for decodes that must not accept damaged data.
void failOnCorruptData(j_common_ptr cinfo, int level) {
    if (level < 0) {
        if (isCorruptDataWarning(cinfo->err->msg_code)) errorExit(cinfo);
        ++cinfo->err->num_warnings;
    }
}

// A progressive JPEG may declare any number of scans, each a full pass over
// the coefficients; a hostile file with thousands of them would decode for
// minutes. Real encoders write about ten.
constexpr int kMaxScans = 500;

void limitScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        errorExit(cinfo);
}

inline std::uint8_t mul255(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

// Smallest scale of 1/8, 1/4 and 1/2 whose long side still covers `target`,
// else full size. libjpeg-turbo has SIMD inverse DCTs for these scales only;
// the others (3/8, 5/8, ...) decode slower than 1/2 plus a reduction.
unsigned scaleNumerator(unsigned longSide, int target) {
    if (target <= 0) return 8;
    for (unsigned n : {1u, 2u, 4u})
        if ((longSide * n + 7) / 8 >= static_cast<unsigned>(target)) return n;
    return 8;
}

// The same for both sides: the long side reaching `longTarget` and the short
// one `shortTarget` (scaled sides round up, as libjpeg's do).
unsigned scaleNumerator(unsigned width, unsigned height, int longTarget, int shortTarget) {
    const unsigned longSide = std::max(width, height), shortSide = std::min(width, height);
    for (unsigned n : {1u, 2u, 4u})
        if ((longSide * n + 7) / 8 >= static_cast<unsigned>(std::max(longTarget, 0)) &&
            (shortSide * n + 7) / 8 >= static_cast<unsigned>(std::max(shortTarget, 0)))
            return n;
    return 8;
}

// Converts one decoded CMYK row (4 bytes a pixel) to RGB.
void cmykToRGB(const std::uint8_t* cmyk, std::uint8_t* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x) {
        unsigned c = cmyk[x * 4], m = cmyk[x * 4 + 1], y = cmyk[x * 4 + 2], k = cmyk[x * 4 + 3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        out[x * 3] = mul255(c, k);
        out[x * 3 + 1] = mul255(m, k);
        out[x * 3 + 2] = mul255(y, k);
    }
}

bool isCMYK(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// The rows of one JPEG at full size, in any order, for an on-demand picture.
// The decompressor stays open between calls: rows below its position are
// reached by skipping (no inverse DCT, no colour conversion), rows above it
// start it over. Every libjpeg call runs under a setjmp of the calling
// member function; nothing with a destructor lives in those frames.
class JPEGRowDecoder final : public StoredRowDecoder {
public:
    JPEGRowDecoder(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner, bool failOnCorrupt)
        : bytes_(bytes), owner_(std::move(owner)) {
        cinfo_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = errorExit;
        errors_.pub.output_message = silentOutput;
        if (failOnCorrupt) errors_.pub.emit_message = failOnCorruptData;
        progress_.progress_monitor = limitScans;
        jpeg_create_decompress(&cinfo_);
        cinfo_.progress = &progress_;
    }
    ~JPEGRowDecoder() override { jpeg_destroy_decompress(&cinfo_); }

    // Reads the header: false unless the bytes are a JPEG of a size we decode.
    bool open() {
        if (bytes_.size() < 4) return false;
        if (setjmp(errors_.jump)) return false;
        if (!readHeader()) return false;
        width_ = static_cast<int>(cinfo_.image_width);
        height_ = static_cast<int>(cinfo_.image_height);
        format_ = cinfo_.jpeg_color_space == JCS_GRAYSCALE ? Image::Format::gray8 : Image::Format::rgb8;
        if (isCMYK(cinfo_)) cmykRow_.resize(static_cast<std::size_t>(cinfo_.image_width) * 4);
        dropped_.resize(static_cast<std::size_t>(cinfo_.image_width) * (isCMYK(cinfo_) ? 4 : 3));
        jpeg_abort_decompress(&cinfo_);
        return true;
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    Image::Format format() const override { return format_; }

    bool decodeRows(int first, int last, const std::function<std::uint8_t*(int)>& destination) override {
        first = std::max(first, 0);
        last = std::min(last, height_);
        if (first >= last) return true;
        if (setjmp(errors_.jump)) {
            jpeg_abort_decompress(&cinfo_);
            started_ = false;
            return false;
        }
        if (!started_ || static_cast<JDIMENSION>(first) < cinfo_.output_scanline) {
            jpeg_abort_decompress(&cinfo_);
            started_ = false;
            if (!readHeader()) return false;
            jpeg_start_decompress(&cinfo_);
            if (cinfo_.output_width != static_cast<JDIMENSION>(width_) ||
                cinfo_.output_height != static_cast<JDIMENSION>(height_))
                return false;
            started_ = true;
        }
        const JDIMENSION gap = static_cast<JDIMENSION>(first) - cinfo_.output_scanline;
        if (gap > 0 && jpeg_skip_scanlines(&cinfo_, gap) != gap) return false;
        if (isCMYK(cinfo_)) {
            const bool inverted = cinfo_.saw_Adobe_marker;
            while (cinfo_.output_scanline < static_cast<JDIMENSION>(last)) {
                std::uint8_t* target = destination(static_cast<int>(cinfo_.output_scanline));
                JSAMPROW row = cmykRow_.data();
                if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) return false;
                if (target) cmykToRGB(cmykRow_.data(), target, cinfo_.output_width, inverted);
            }
            return true;
        }
        JSAMPROW rows[16];
        while (cinfo_.output_scanline < static_cast<JDIMENSION>(last)) {
            const JDIMENSION y = cinfo_.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, static_cast<JDIMENSION>(last) - y);
            for (JDIMENSION i = 0; i < count; ++i) {
                std::uint8_t* target = destination(static_cast<int>(y + i));
                rows[i] = target ? target : dropped_.data();
            }
            if (jpeg_read_scanlines(&cinfo_, rows, count) == 0) return false;
        }
        return true;
    }

private:
    // Header and output settings of a full-size decode; false when the
    // header cannot be read.
    bool readHeader() {
        jpeg_mem_src(&cinfo_, bytes_.data(), static_cast<unsigned long>(bytes_.size()));
        if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return false;
        if (cinfo_.image_width == 0 || cinfo_.image_height == 0 || cinfo_.image_width > Image::maxSide ||
            cinfo_.image_height > Image::maxSide ||
            std::int64_t{cinfo_.image_width} * cinfo_.image_height > Image::maxPixelCount)
            return false;
        cinfo_.out_color_space = isCMYK(cinfo_)                             ? JCS_CMYK
                                 : cinfo_.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                                                                            : JCS_RGB;
        cinfo_.scale_num = 8;
        cinfo_.scale_denom = 8;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::shared_ptr<const void> owner_;  // keeps the bytes alive
    jpeg_decompress_struct cinfo_{};
    ErrorManager errors_{};
    jpeg_progress_mgr progress_{};
    bool started_ = false;
    int width_ = 0;
    int height_ = 0;
    Image::Format format_ = Image::Format::rgb8;
    std::vector<std::uint8_t> cmykRow_;
    std::vector<std::uint8_t> dropped_;  // where rows nobody wants are decoded
};

}  // namespace

std::unique_ptr<StoredRowDecoder> jpegRowDecoder(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner,
                                                 bool failOnCorruptData) {
    auto decoder = std::make_unique<JPEGRowDecoder>(bytes, std::move(owner), failOnCorruptData);
    if (!decoder->open()) return nullptr;
    return decoder;
}

std::optional<Image> decodeJPEG(std::span<const std::uint8_t> bytes, DecodeOptions options) {
    return decodeJPEG(bytes, options, DecodedRows{});
}

std::optional<Image> decodeJPEG(std::span<const std::uint8_t> bytes, DecodeOptions options,
                                const DecodedRows& decodedRows) {
    if (bytes.size() < 4) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    if (decodedRows && (options.maxPixelSize != 0 || options.coverLongSide != 0 || options.coverShortSide != 0))
        return std::nullopt;
    // Everything with a destructor lives outside the setjmp scope (a longjmp
    // back here must not skip a destructor).
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    std::optional<Image> image;
    std::vector<std::uint8_t> cmykRow;
    std::vector<std::uint8_t> finalRow;  // where rows the strips already wrote are decoded again
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.output_message = silentOutput;
    if (options.failOnCorruptData) errors.pub.emit_message = failOnCorruptData;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = limitScans;
    if (setjmp(errors.jump)) {
        // A stream that starts as a JPEG and then fails is damaged or cut short.
        jpeg_destroy_decompress(&cinfo);
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    if (cinfo.image_width == 0 || cinfo.image_height == 0) {
        jpeg_destroy_decompress(&cinfo);
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    if (cinfo.image_width > Image::maxSide || cinfo.image_height > Image::maxSide ||
        std::int64_t{cinfo.image_width} * cinfo.image_height > Image::maxPixelCount ||
        !admitted(options, cinfo.image_width, cinfo.image_height, bytes.size())) {
        jpeg_destroy_decompress(&cinfo);
        noteFailure(options, DecodeFailure::tooLarge);
        return std::nullopt;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.scale_num = options.maxPixelSize == 0 && (options.coverLongSide > 0 || options.coverShortSide > 0)
                          ? scaleNumerator(cinfo.image_width, cinfo.image_height, options.coverLongSide,
                                           options.coverShortSide)
                          : scaleNumerator(std::max(cinfo.image_width, cinfo.image_height), options.maxPixelSize);
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    // Every row is written below (rows a failed read leaves are cleared).
    image = Image::allocateOverwritten(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                                       gray ? Image::Format::gray8 : Image::Format::rgb8);
    if (!image) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    if (decodedRows) decodedRows(*image, 0);
    // A full-size decode runs in strips on the threads OpenCV allows (a JPEG
    // without restart markers only when there are enough of them to pay for
    // the extra pass over its codes); whatever does not split, or a strip
    // that meets damaged data, is decoded whole below, past the rows the
    // strips already made final (the whole decode writes them alike).
    int rowsFinal = 0;
    const int threads = cv::getNumThreads();
    if (!cmyk && cinfo.scale_num == 8 && !cinfo.progressive_mode && !cinfo.arith_code &&
        (cinfo.restart_interval > 0 || threads >= kMinThreadsToSplitWithoutRestarts)) {
        const int strips = jpegStripCount(image->width(), image->height(), threads);
        if (strips > 1 &&
            decodeJPEGInStrips(
                bytes, *image, strips,
                [&](int rows) {
                    if (decodedRows) decodedRows(*image, rows);
                },
                &rowsFinal)) {
            jpeg_destroy_decompress(&cinfo);
            if (options.maxPixelSize > 0) return fitWithin(*image, options.maxPixelSize);
            return image;
        }
        if (rowsFinal > 0) finalRow.resize(image->stride());
    }
    if (cmyk) {
        cmykRow.resize(static_cast<std::size_t>(cinfo.output_width) * 4);
        const bool inverted = cinfo.saw_Adobe_marker;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = cmykRow.data();
            std::uint8_t* out = image->mutableRow(static_cast<int>(cinfo.output_scanline));
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
            cmykToRGB(cmykRow.data(), out, cinfo.output_width, inverted);
            if (decodedRows) decodedRows(*image, static_cast<int>(cinfo.output_scanline));
        }
    } else {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
            for (JDIMENSION i = 0; i < count; ++i) {
                const int y = static_cast<int>(first + i);
                rows[i] = y < rowsFinal ? finalRow.data() : image->mutableRow(y);
            }
            if (jpeg_read_scanlines(&cinfo, rows, count) == 0) break;
            if (decodedRows && static_cast<int>(cinfo.output_scanline) > rowsFinal)
                decodedRows(*image, static_cast<int>(cinfo.output_scanline));
        }
    }
    if (options.failOnCorruptData && cinfo.output_scanline < cinfo.output_height) {
        jpeg_destroy_decompress(&cinfo);
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    // Rows never read are black, not what a reused buffer held.
    for (JDIMENSION y = cinfo.output_scanline; y < cinfo.output_height; ++y)
        std::memset(image->mutableRow(static_cast<int>(y)), 0, image->stride());
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (options.maxPixelSize > 0) return fitWithin(*image, options.maxPixelSize);
    return image;
}

}  // namespace kelvora::photo_decoder
