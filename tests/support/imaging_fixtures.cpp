/*
 * Builds test images and files: quadrant pictures and their checker, JPEGs through libjpeg, TIFFs
 * through libtiff, HEIFs through libheif, and hand-assembled byte layouts for TIFF blocks, padded
 * JPEGs, CR3 and RAF containers. storedQuadrantImage and hasUprightQuadrants work as a pair: the
 * first turns a four-colour picture by the inverse of an orientation, and the second probes the
 * quadrant centres after a reader has applied that orientation. TiffBuilder keeps one byte vector
 * that every write enlarges as needed, so IFDs and payloads can be placed at any offset in any
 * order; makeCr3 embeds its bytes as a CMT1 block.
 */
#include "support/imaging_fixtures.h"
#include "support/media_box_bytes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <tiffio.h>

namespace kelvora::test {

namespace {

// Right and left swap; every other value is returned unchanged, taken as its own inverse.
ImageDisplayOrientation inverse(ImageDisplayOrientation o) {
    if (o == ImageDisplayOrientation::right) return ImageDisplayOrientation::left;
    if (o == ImageDisplayOrientation::left) return ImageDisplayOrientation::right;
    return o;
}

// Splits at w / 2 and h / 2 with integer division, so for w = 5 columns 0 and 1 are left and
// columns 2 to 4 are right.
Rgb quadrant(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

}  // namespace

Image storedQuadrantImage(int w, int h, ImageDisplayOrientation o) {
    auto upright = Image::allocate(w, h, Image::Format::rgb8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = quadrant(x, y, w, h);
            // Each rgb8 pixel is three bytes, so column x starts at byte x * 3 of its row.
            std::uint8_t* p = upright->mutableRow(y) + x * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    // Uses inverse(o) because the stored picture must be undone by applying `o`; for o = right
    // this applies left.
    return applying(inverse(o), *upright);
}

::testing::AssertionResult hasUprightQuadrants(const Image& image, int tolerance) {
    // A null image fails at once rather than being converted.
    if (image.isNull()) return ::testing::AssertionFailure() << "null image";
    // Converting to rgb8 lets any stored format be probed with the same three-byte pixel layout.
    auto rgb = image.converted(Image::Format::rgb8);
    const int w = rgb->width(), h = rgb->height();
    // Probes sit at the quarter points, the centres of the quadrants; for w = 8 they are columns 2
    // and 6, away from the lines where the colours meet.
    struct Probe {
        int x, y;
        Rgb want;
        const char* name;
    } probes[] = {{w / 4, h / 4, kTopLeft, "top left"},
                  {3 * w / 4, h / 4, kTopRight, "top right"},
                  {w / 4, 3 * h / 4, kBottomLeft, "bottom left"},
                  {3 * w / 4, 3 * h / 4, kBottomRight, "bottom right"}};
    for (const auto& p : probes) {
        const std::uint8_t* px = rgb->row(p.y) + p.x * 3;
        // The uint8 channels promote to int, so the difference may be negative before std::abs;
        // one channel beyond tolerance fails the whole probe.
        if (std::abs(px[0] - p.want.r) > tolerance || std::abs(px[1] - p.want.g) > tolerance ||
            std::abs(px[2] - p.want.b) > tolerance)
            return ::testing::AssertionFailure() << p.name << " is (" << int(px[0]) << "," << int(px[1]) << ","
                                                 << int(px[2]) << "), want (" << int(p.want.r) << "," << int(p.want.g)
                                                 << "," << int(p.want.b) << ")";
    }
    return ::testing::AssertionSuccess();
}

Bytes encodeJpeg(const Image& input, const JpegOptions& options) {
    auto rgb = input.converted(Image::Format::rgb8);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // libjpeg's standard error manager ends the process on a fatal error instead of returning.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // jpeg_mem_dest allocates and grows `out` itself; outSize holds the final size only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(rgb->width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb->height());
    // progressive falls into the default branch and is fed RGB rows like rgb.
    switch (options.kind) {
        case JpegKind::gray: cinfo.input_components = 1, cinfo.in_color_space = JCS_GRAYSCALE; break;
        case JpegKind::cmykAdobe: cinfo.input_components = 4, cinfo.in_color_space = JCS_CMYK; break;
        default: cinfo.input_components = 3, cinfo.in_color_space = JCS_RGB; break;
    }
    // jpeg_set_defaults must follow the colour-space choice, since it derives component settings
    // from in_color_space, and must precede the overrides below, which it would reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Sampling factors are only set for RGB input, on component 0; grey and CMYK keep the
    // defaults.
    if (cinfo.in_color_space == JCS_RGB) {
        cinfo.comp_info[0].h_samp_factor = options.lumaHorizontalSampling;
        cinfo.comp_info[0].v_samp_factor = options.lumaVerticalSampling;
    }
    if (options.kind == JpegKind::progressive) jpeg_simple_progression(&cinfo);
    // Markers can only be written between jpeg_start_compress and the first scanline, so the APP1
    // segment lands after the headers libjpeg emits.
    jpeg_start_compress(&cinfo, TRUE);
    if (options.exifOrientation) {
        // The orientation is narrowed to one byte and placed in the first value byte, which in
        // "II" (little-endian) order is the SHORT's low byte.
        const std::uint8_t v = static_cast<std::uint8_t>(*options.exifOrientation);
        const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0,  'I', 'I', 42, 0, 8, 0, 0, 0,  // header
                                     1, 0,                                                   // one entry
                                     0x12, 0x01, 3, 0, 1, 0, 0, 0, v, 0, 0, 0,                // Orientation SHORT 1
                                     0, 0, 0, 0};
        // JPEG_APP0 + 1 is the APP1 marker, where readers look for the Exif header.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    // Sized for four components, the widest layout, so one buffer serves grey, RGB and CMYK rows.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(rgb->width()) * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* src = rgb->row(static_cast<int>(cinfo.next_scanline));
        // CMYK rows copy r, g, b into the first three components and set the fourth to 255; RGB
        // rows are copied unchanged.
        for (int x = 0; x < rgb->width(); ++x) {
            const std::uint8_t r = src[x * 3], g = src[x * 3 + 1], b = src[x * 3 + 2];
            // The grey weights sum to 1024 and 512 rounds before the shift; white (255, 255, 255)
            // gives (261120 + 512) >> 10 = 255.
            if (options.kind == JpegKind::gray) line[x] = static_cast<std::uint8_t>((r * 306 + g * 601 + b * 117 + 512) >> 10);
            else if (options.kind == JpegKind::cmykAdobe) line[x * 4] = r, line[x * 4 + 1] = g, line[x * 4 + 2] = b, line[x * 4 + 3] = 255;
            else line[x * 3] = r, line[x * 3 + 1] = g, line[x * 3 + 2] = b;
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The bytes are copied out before the compressor is destroyed, and the library-allocated
    // buffer is then released with std::free.
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// Rows go out through TIFFWriteScanline, so every tag that fixes the layout is set before the
// first row.
void writeTiff(const std::filesystem::path& path, const Image& input, int bits, int samples,
               std::optional<int> orientation, bool planarSeparate) {
    auto rgb = input.converted(Image::Format::rgb8);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("TIFFOpen failed");
    const int w = rgb->width(), h = rgb->height();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    // One sample means grey with black at zero; otherwise RGB, with a fourth sample declared below
    // as unassociated alpha.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planarSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Strips of eight rows, so a picture taller than eight rows spans several LZW strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    if (samples == 4) {
        std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, *orientation);
    const int bytesPerSample = bits / 8;
    // Maps one sample to 0..255: grey uses the same rounded weights as encodeJpeg, RGB samples
    // come from the pixel, and a fourth sample is a constant alpha of 200.
    auto sampleValue = [&](int x, int y, int s) -> unsigned {
        const std::uint8_t* p = rgb->row(y) + x * 3;
        if (samples == 1) return static_cast<unsigned>((p[0] * 306 + p[1] * 601 + p[2] * 117 + 512) >> 10);
        return s < 3 ? p[s] : 200u;
    };
    // Sized for a contiguous row of all samples; planar rows fill only its first w samples.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(w) * samples * bytesPerSample);
    // Planar files are written plane after plane, every row of plane 0 before plane 1, with the
    // sample index fixed to the plane.
    const int planes = planarSeparate ? samples : 1;
    for (int plane = 0; plane < planes; ++plane)
        for (int y = 0; y < h; ++y) {
            std::size_t i = 0;
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < (planarSeparate ? 1 : samples); ++s) {
                    const unsigned v = sampleValue(x, y, planarSeparate ? plane : s);
                    if (bits == 8) {
                        line[i++] = static_cast<std::uint8_t>(v);
                    } else {
                        // Multiplying by 257 stretches 0..255 onto 0..65535 (255 * 257 = 65535);
                        // memcpy stores it in host byte order, the order libtiff expects for
                        // scanline data.
                        const std::uint16_t v16 = static_cast<std::uint16_t>(v * 257);
                        std::memcpy(&line[i], &v16, 2);
                        i += 2;
                    }
                }
            // The last argument selects the plane; for contiguous files it is always 0.
            TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane));
        }
    // TIFFClose flushes the last strip and writes the directory; until then the file is
    // incomplete.
    TIFFClose(tif);
}

// Checks for an HEVC encoder before allocating anything, so a machine without one returns false
// without touching `path`.
bool writeHeif(const std::filesystem::path& path, const Image& input, ImageDisplayOrientation orientation) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return false;
    auto stored = input.converted(Image::Format::rgb8);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(stored->width(), stored->height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, stored->width(), stored->height(), 8);
    int stride = 0;
    // libheif chooses the stride, which may exceed width * 3, so rows are copied one by one at
    // their stride offsets.
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < stored->height(); ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * stride, stored->row(y), static_cast<std::size_t>(stored->width()) * 3);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The orientation's raw value is handed to libheif, which records it as transform properties;
    // the pixels stay as stored.
    options->image_orientation = static_cast<heif_orientation>(rawValue(orientation));
    // && skips writing the file when encoding fails; either failure yields false, and every
    // libheif object is released on both paths.
    const bool ok = heif_context_encode_image(ctx, image, encoder, options, nullptr).code == heif_error_Ok &&
                    heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

// Starts with the eight-byte header: the byte-order mark, 42 at offset 2, and the first-IFD offset
// at 4, which stays zero until setFirstIFD.
TiffBuilder::TiffBuilder(bool bigEndian) : big_(bigEndian) {
    bytes.resize(8);
    if (big_) bytes[0] = bytes[1] = 'M';
    else bytes[0] = bytes[1] = 'I';
    put16(2, 42);
}

void TiffBuilder::put16(std::size_t at, std::uint16_t v) {
    // A write past the end grows the vector and zero-fills any gap, so fields can be placed at any
    // offset in any order.
    if (bytes.size() < at + 2) bytes.resize(at + 2);
    if (big_) bytes[at] = static_cast<std::uint8_t>(v >> 8), bytes[at + 1] = static_cast<std::uint8_t>(v);
    else bytes[at] = static_cast<std::uint8_t>(v), bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void TiffBuilder::put32(std::size_t at, std::uint32_t v) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) {
        // Big-endian puts the most significant byte first: 0x01020304 becomes 01 02 03 04 there
        // and 04 03 02 01 in little-endian.
        const int shift = big_ ? (3 - i) * 8 : i * 8;
        bytes[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
}

void TiffBuilder::setFirstIFD(std::uint32_t offset) { put32(4, offset); }
void TiffBuilder::u32(std::uint32_t offset, std::uint32_t value) { put32(offset, value); }
void TiffBuilder::resize(std::size_t size) { bytes.resize(size); }

// An IFD takes 2 + 12 * n + 4 bytes: with two entries at offset 8 it covers bytes 8 to 37, the
// next-IFD offset ending it.
std::uint32_t TiffBuilder::ifd(std::uint32_t offset, const std::vector<Entry>& entries, std::uint32_t next) {
    put16(offset, static_cast<std::uint16_t>(entries.size()));
    std::size_t at = offset + 2;
    for (const auto& e : entries) {
        put16(at, e.tag);
        put16(at + 2, e.type);
        put32(at + 4, e.count);
        if (e.type == 3 && e.count == 1) {  // SHORT values sit in the first two bytes
            put16(at + 8, static_cast<std::uint16_t>(e.value));
            put16(at + 10, 0);
        } else {
            // Any other type or count stores `value` as a 32-bit word, which readers take as the
            // data itself or as an offset, depending on type and count.
            put32(at + 8, e.value);
        }
        at += 12;
    }
    put32(at, next);
    return offset;
}

void TiffBuilder::raw(std::uint32_t offset, const Bytes& data) {
    // Grows the buffer to fit the payload before copying, so raw can also append past the end.
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + offset);
}

// Sets four bytes at the start and two at the end, so `length` needs to be at least 6 for them to
// stay apart.
Bytes fakeJpeg(std::size_t length, std::uint8_t fill) {
    Bytes b(length, fill);
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF, b[3] = 0xE0;
    b[length - 2] = 0xFF, b[length - 1] = 0xD9;
    return b;
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvora::test

namespace kelvora::test {
// Keeps the first two bytes (the SOI marker) and appends the rest of the input after the padding,
// so the comment segments sit right after SOI.
Bytes padJpeg(const Bytes& jpeg, std::size_t minSize) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t total = jpeg.size();
    while (total < minSize) {
        // A body is capped at 65533 so the length field, which counts its own two bytes, fits in
        // 16 bits (65533 + 2 = 65535). Each segment adds body + 4 bytes: for a 1000-byte JPEG and
        // minSize 70000, the first adds 65537 (total 66537), the second has a body of 3467 and
        // adds 3471, ending at 70008.
        const std::size_t body = std::min<std::size_t>(65533, minSize - total + 4);
        const std::size_t length = body + 2;
        // FF FE is the COM marker; its body is filled with spaces (0x20).
        out.push_back(0xFF), out.push_back(0xFE);
        out.push_back(static_cast<std::uint8_t>(length >> 8)), out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), body, 0x20);
        total += body + 4;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}
}  // namespace kelvora::test

// x265 (the HEVC encoder behind libheif, used only to write HEIF fixtures)
// keeps a few process-wide buffers that libheif never releases; they are not
// leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace kelvora::test {

// Assembles the file in order: ftyp, then moov holding mvhd and the uuid box, then mdat with
// `payload`.
Bytes makeCr3(std::optional<int> orientation, const Bytes& payload) {
    Bytes ftyp = box("ftyp", Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
    TiffBuilder tiff;
    // The block's only IFD starts right after its eight-byte header.
    tiff.setFirstIFD(8);
    // Make is ASCII (type 2) with count 6 and value 0; an orientation, when given, is appended as
    // one SHORT (type 3), which ifd stores in the value field's first two bytes.
    std::vector<TiffBuilder::Entry> entries{{0x10F, 2, 6, 0}};  // Make, irrelevant
    if (orientation) entries.push_back({0x112, 3, 1, static_cast<std::uint32_t>(*orientation)});
    tiff.ifd(8, entries);
    // Pads the block to 64 bytes; the IFD with both entries ends at byte 38.
    tiff.resize(64);
    static constexpr std::uint8_t canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    // The uuid payload opens with the 16-byte identifier, followed by CNCV and then CMT1.
    Bytes uuidPayload(canon, canon + 16);
    const Bytes cncv = box("CNCV", Bytes(30, 'c'));
    uuidPayload.insert(uuidPayload.end(), cncv.begin(), cncv.end());
    const Bytes cmt1 = box("CMT1", tiff.bytes);
    uuidPayload.insert(uuidPayload.end(), cmt1.begin(), cmt1.end());
    Bytes moovPayload = box("mvhd", Bytes(100, 0));
    const Bytes uuid = box("uuid", uuidPayload);
    moovPayload.insert(moovPayload.end(), uuid.begin(), uuid.end());
    Bytes out = ftyp;
    const Bytes moov = box("moov", moovPayload);
    out.insert(out.end(), moov.begin(), moov.end());
    const Bytes mdat = box("mdat", payload);
    out.insert(out.end(), mdat.begin(), mdat.end());
    return out;
}

// Lays out a 160-byte header, then `jpeg`, then 4096 bytes of 0x5A filler.
Bytes makeRaf(const Bytes& jpeg) {
    Bytes out(160, 0);
    // Copies 28 bytes of the string into the header, leaving the rest of the header zero.
    std::memcpy(out.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
    // The preview's offset is the header size, 160, read before the JPEG is appended; its length
    // follows at 88, both big-endian.
    putBE32(out, 84, static_cast<std::uint32_t>(out.size()));
    putBE32(out, 88, static_cast<std::uint32_t>(jpeg.size()));
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    out.resize(out.size() + 4096, 0x5A);  // sensor data after the preview
    return out;
}
}  // namespace kelvora::test
