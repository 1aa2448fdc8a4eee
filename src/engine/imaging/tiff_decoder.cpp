// TIFF decoding through libtiff, from bytes in memory (no memory mapping).
#include <cstdarg>
#include <cstring>
#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>
#include <vector>

#include <tiffio.h>

#include "engine/imaging/photo_decoder.h"

namespace kelvora::photo_decoder {

namespace {

// Decodes TIFF images held in memory by letting libtiff read from a span through the callbacks
// below, which keep a read position and a failure flag in a MemoryStream. decodeTIFF reads the
// header tags and converts the cases it handles itself to 8-bit pixels one scanline at a time: 8-
// or 16-bit unsigned grey or RGB strips with at most one alpha sample. Every other image goes to
// decodeTIFFAsRGBA, which opens the bytes again and uses libtiff's RGBA reader. Both paths check
// the size first and note a failure kind on refusal. Both end with checked and finish, so an error
// libtiff reported can reject the result and the image can be scaled down.
struct MemoryStream {
    // The whole file; libtiff never sees more than these bytes.
    std::span<const std::uint8_t> bytes;
    // Next byte to read; seekProc may move it past the end, where reads then return nothing.
    toff_t position = 0;
    bool failed = false;  // libtiff reported an error on this handle
};

// Copies up to size bytes from the current position and advances it, returning fewer at the end;
// e.g. with 10 bytes left a request for 4096 gives 10, and the next gives 0.
tsize_t readProc(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* s = static_cast<MemoryStream*>(handle);
    if (size <= 0 || s->position >= s->bytes.size()) return 0;
    const tsize_t n = static_cast<tsize_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->bytes.size() - s->position));
    std::memcpy(buffer, s->bytes.data() + s->position, static_cast<std::size_t>(n));
    s->position += static_cast<toff_t>(n);
    return n;
}
// Writes are refused, as the handle is only opened for reading.
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }
// Seeks from the start, the current position or the end; any other whence counts from the start. A
// target before the start fails with -1, while one past the end is accepted and only makes later
// reads return 0.
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<MemoryStream*>(handle);
    std::int64_t base = whence == SEEK_CUR ? static_cast<std::int64_t>(s->position)
                        : whence == SEEK_END ? static_cast<std::int64_t>(s->bytes.size())
                                             : 0;
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0) return static_cast<toff_t>(-1);
    s->position = static_cast<toff_t>(target);
    return s->position;
}
// Nothing to release: the bytes belong to the caller.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<MemoryStream*>(handle)->bytes.size(); }
// Returning 0 reports that mapping is unavailable, in line with the "m" open mode.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

void silenceLibtiff() {
    // libtiff's default handlers print to stderr; decode failures are
    // reported as absent results instead.
    static std::once_flag once;
    // call_once makes the global handler change happen once even when decodes run on several
    // threads.
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// Lets unique_ptr close the libtiff handle on every return path.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Records every error of a handle in its stream, so a decode that must not
// accept damaged data can tell that libtiff read on past one.
int noteError(TIFF*, void* userData, const char*, const char*, va_list) {
    static_cast<MemoryStream*>(userData)->failed = true;
    return 1;
}

// The returned handle keeps the stream's address for reads and error reports, so the stream must
// outlive it; both decoders declare the stream first, so it is destroyed after the handle.
TiffPtr openMemory(MemoryStream& stream) {
    silenceLibtiff();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, noteError, &stream);
    // "m": never memory-map; "r": read only.
    TiffPtr tif(TIFFClientOpenExt("memory", "rm", &stream, readProc, writeProc, seekProc, closeProc, sizeProc,
                                  mapProc, unmapProc, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

// The decoded image, unless the decode must fail on damaged data and libtiff
// reported an error.
std::optional<Image> checked(std::optional<Image> image, const MemoryStream& stream, DecodeOptions options) {
    // E.g. if a strip failed to decode during reading, failed is set: with failOnCorruptData the
    // partly filled image is dropped, otherwise it is returned as it is.
    if (options.failOnCorruptData && stream.failed) {
        noteFailure(options, DecodeFailure::damaged);
        return std::nullopt;
    }
    return image;
}

// A size the decoder can hold and the watch admits; a refusal is noted.
bool sizeAcceptable(std::uint32_t w, std::uint32_t h, const MemoryStream& stream, const DecodeOptions& options) {
    // Missing width or length tags leave 0 here, so a file without them counts as damaged.
    if (w == 0 || h == 0) {
        noteFailure(options, DecodeFailure::damaged);
        return false;
    }
    // The product is formed in 64 bits so it cannot wrap before the comparison.
    if (w > static_cast<std::uint32_t>(Image::maxSide) || h > static_cast<std::uint32_t>(Image::maxSide) ||
        std::int64_t{w} * h > Image::maxPixelCount) {
        noteFailure(options, DecodeFailure::tooLarge);
        return false;
    }
    // Within the hard limits, the final say goes to admitted, which also gets the file's byte
    // count.
    return admitted(options, w, h, stream.bytes.size());
}

// A failure of a stream that opened as a TIFF: its data is damaged.
std::nullopt_t damaged(const DecodeOptions& options) {
    noteFailure(options, DecodeFailure::damaged);
    return std::nullopt;
}

// Scales 0..65535 to 0..255, rounding to nearest: 65535 gives 255, 128 gives 0 and 129 gives 1;
// the largest intermediate, 16,744,192, fits in 32 bits.
inline std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535); }

std::optional<Image> finish(std::optional<Image> image, DecodeOptions options) {
    // A maxPixelSize of 0 or less leaves the image at full size.
    if (image && options.maxPixelSize > 0) return fitWithin(*image, options.maxPixelSize);
    return image;
}

}  // namespace

std::optional<Image> decodeTIFF(std::span<const std::uint8_t> bytes, DecodeOptions options) {
    MemoryStream stream{bytes};
    TiffPtr tif = openMemory(stream);
    if (!tif) return damaged(options);
    // Width and length stay 0 when their tags are missing; the other fields take the TIFF
    // defaults.
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // Photometric is read without a default, so a file lacking it is treated as damaged.
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) return damaged(options);
    if (!sizeAcceptable(w, h, stream, options)) return std::nullopt;

    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int colourSamples = grey ? 1 : 3;
    // Only strip images of 8- or 16-bit unsigned grey or RGB are converted here, with either no
    // extra sample or exactly one that is declared as an extra sample. E.g. 16-bit RGB with four
    // samples and one extra sample passes, while palette, tiled or float images take the RGBA
    // path.
    const bool plain = (grey || photometric == PHOTOMETRIC_RGB) && (bits == 8 || bits == 16) &&
                       sampleFormat == SAMPLEFORMAT_UINT && !TIFFIsTiled(tif.get()) &&
                       samples >= colourSamples && samples <= colourSamples + 1 &&
                       extraCount == samples - colourSamples;
    // The fallback opens the bytes afresh with its own stream, so nothing read here carries over.
    if (!plain) return decodeTIFFAsRGBA(bytes, options);

    const bool alpha = samples == colourSamples + 1;
    // Only associated alpha is kept premultiplied; unassociated or unspecified alpha gives
    // straight rgba8, and grey with alpha also becomes an RGBA image.
    const bool associated = alpha && extraTypes && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    const Image::Format format = alpha ? (associated ? Image::Format::rgba8Premultiplied : Image::Format::rgba8)
                                 : grey ? Image::Format::gray8
                                        : Image::Format::rgb8;
    auto image = Image::allocate(static_cast<int>(w), static_cast<int>(h), format);
    if (!image) return std::nullopt;
    const int outBpp = image->bytesPerPixel();
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    // For contiguous data a scanline holds all samples of a row; for separate planes it holds one
    // sample per pixel, which is how sampleAt is indexed in each loop.
    const tmsize_t lineBytes = TIFFScanlineSize(tif.get());
    if (lineBytes <= 0) return std::nullopt;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));

    // Output channel for input sample s: grey + alpha expands to R, G, B, A.
    auto store = [&](std::uint8_t* out, int sample, std::uint8_t value) {
        // MinIsWhite grey is inverted (a stored 0 becomes 255) before it is spread over R, G and
        // B; alpha is never inverted.
        if (grey && sample == 0) {
            if (invert) value = static_cast<std::uint8_t>(255 - value);
            if (outBpp == 1) {
                out[0] = value;
            } else {
                out[0] = out[1] = out[2] = value;
            }
        } else if (grey) {
            out[3] = value;
        } else {
            out[sample] = value;
        }
    };
    auto sampleAt = [&](std::size_t index) -> std::uint8_t {
        if (bits == 8) return line[index];
        // libtiff returns 16-bit samples in host byte order, so a plain copy reads them, and
        // memcpy avoids an unaligned read.
        std::uint16_t v;
        std::memcpy(&v, line.data() + index * 2, 2);
        return to8(v);
    };

    if (planar == PLANARCONFIG_CONTIG) {
        for (std::uint32_t y = 0; y < h; ++y) {
            // A negative return means libtiff could not read or decode the row; the partly filled
            // image is discarded.
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) return damaged(options);
            std::uint8_t* out = image->mutableRow(static_cast<int>(y));
            for (std::uint32_t x = 0; x < w; ++x, out += outBpp)
                for (int s = 0; s < samples; ++s) store(out, s, sampleAt(std::size_t{x} * samples + s));
        }
    } else {
        // Each plane is read top to bottom before the next, so every output row is visited once
        // per sample; each pass fills one channel and leaves the others as earlier passes wrote
        // them.
        for (int s = 0; s < samples; ++s)
            for (std::uint32_t y = 0; y < h; ++y) {
                if (TIFFReadScanline(tif.get(), line.data(), y, static_cast<std::uint16_t>(s)) < 0)
                    return damaged(options);
                std::uint8_t* out = image->mutableRow(static_cast<int>(y));
                for (std::uint32_t x = 0; x < w; ++x, out += outBpp) store(out, s, sampleAt(x));
            }
    }
    // Scaling comes after the damage check, so a rejected image is never resized.
    return finish(checked(std::move(image), stream, options), options);
}

std::optional<Image> decodeTIFFAsRGBA(std::span<const std::uint8_t> bytes, DecodeOptions options) {
    MemoryStream stream{bytes};
    TiffPtr tif = openMemory(stream);
    if (!tif) return damaged(options);
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // Only width and length are needed here, as the RGBA reader converts whatever layout the file
    // has.
    if (!sizeAcceptable(w, h, stream, options)) return std::nullopt;
    // libtiff's check writes its reason into this buffer, which it expects to hold 1024 bytes; the
    // text is not used further.
    char message[1024];
    if (!TIFFRGBAImageOK(tif.get(), message)) {
        noteFailure(options, DecodeFailure::unsupported);
        return std::nullopt;
    }
    // The RGBA reader would flip the rows by the Orientation tag; orientation
    // is applied by our own rule later, so the tag is neutralised here.
    TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    auto image = Image::allocate(static_cast<int>(w), static_cast<int>(h), Image::Format::rgba8Premultiplied);
    // The raster is written as w*h contiguous 32-bit words, so an image whose rows are padded
    // cannot hold it and is refused.
    if (!image || image->stride() != std::size_t{w} * 4) return std::nullopt;
    // The raster holds ABGR words, which are R, G, B, A bytes on little-endian hosts.
    static_assert(std::endian::native == std::endian::little, "RGBA raster byte order assumes little-endian");
    // Viewing reads on past a damaged strip (stop 0) and shows what decodes.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, reinterpret_cast<std::uint32_t*>(image->mutableData()),
                                   ORIENTATION_TOPLEFT, options.failOnCorruptData ? 1 : 0))
        return damaged(options);
    return finish(checked(std::move(image), stream, options), options);
}

}  // namespace kelvora::photo_decoder
