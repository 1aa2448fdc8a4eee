/*
 * Builds test media that carry a capture date. exifTiff lays out a TIFF block whose Exif IFD holds
 * the date text, plus the offset and sub-second texts when they are non-empty. jpegWithExif and
 * writeHeifWithExif wrap such a block in a JPEG APP1 segment or a libheif Exif item. cr3WithCmt2
 * nests a caller-given block as CMT2 inside an ISO box file's uuid box.
 */
#include "support/exif_fixtures.h"
#include "support/media_box_bytes.h"

#include <cstring>

#include <libheif/heif.h>

namespace kelvora::test {

namespace {

// The terminating NUL counts toward the entry's count: "+02:00" gives 7 bytes.
Bytes textBytes(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

}  // namespace

Bytes exifTiff(const ExifCaptureDate& date, bool bigEndian, bool exifFirst, std::uint32_t exifIFDAt) {
    TiffBuilder tiff(bigEndian);
    tiff.setFirstIFD(8);
    std::uint32_t exifIFD = 8;
    if (!exifFirst) {
        // By default the Exif IFD follows an IFD0 with one entry: 8 + 2 count bytes + 12 entry
        // bytes + 4 next-offset bytes = 26. When exifFirst, the Exif IFD is the first IFD at 8,
        // with no pointer entry.
        exifIFD = exifIFDAt ? exifIFDAt : 8 + 2 + 12 + 4;
        tiff.ifd(8, {{0x8769, 4, 1, exifIFD}});
    }
    std::vector<std::pair<std::uint16_t, Bytes>> texts{{0x9003, textBytes(date.dateTime)}};
    if (!date.offset.empty()) texts.push_back({0x9011, textBytes(date.offset)});
    if (!date.subSeconds.empty()) texts.push_back({0x9291, textBytes(date.subSeconds)});
    // Out-of-line texts start right after the Exif IFD: three entries at offset 26 put the data at
    // 26 + 2 + 36 + 4 = 68.
    std::uint32_t data = exifIFD + 2 + 12 * static_cast<std::uint32_t>(texts.size()) + 4;
    std::vector<TiffBuilder::Entry> entries;
    std::vector<std::pair<std::uint32_t, Bytes>> inlineTexts;
    for (const auto& [tag, bytes] : texts) {
        const auto count = static_cast<std::uint32_t>(bytes.size());
        if (count <= 4) {
            // Texts of four bytes or fewer go in the entry's own value field, 8 bytes into the
            // entry. The entry's index is taken before the push, so it is this entry's index.
            inlineTexts.push_back({exifIFD + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 8, bytes});
            entries.push_back({tag, 2, count, 0});
        } else {
            entries.push_back({tag, 2, count, data});
            tiff.raw(data, bytes);
            data += count;
        }
    }
    tiff.ifd(exifIFD, entries);
    // Inline texts are written after the IFD at 343, over the 0 placeholder that the entry left in
    // its value field.
    for (const auto& [at, bytes] : inlineTexts) tiff.raw(at, bytes);
    return tiff.bytes;
}

Bytes plainJpeg() { return encodeJpeg(storedQuadrantImage(16, 16, ImageDisplayOrientation::up)); }

Bytes jpegWithExif(const Bytes& tiff) {
    Bytes jpeg = plainJpeg();
    Bytes app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    // The length counts its own 2 bytes and the 6-byte header but not the marker, big-endian. A
    // 100-byte TIFF gives 108.
    const std::size_t length = 2 + 6 + tiff.size();
    app1[2] = static_cast<std::uint8_t>(length >> 8), app1[3] = static_cast<std::uint8_t>(length);
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // Placed after the 2-byte start-of-image marker, so APP1 is the first segment.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

Bytes cr3WithCmt2(const Bytes& cmt2) {
    Bytes out = box("ftyp", Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
    static constexpr std::uint8_t canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                               0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    TiffBuilder ifd0;
    ifd0.setFirstIFD(8);
    // CMT1 gets a minimal TIFF with a single SHORT entry of value 1.
    ifd0.ifd(8, {{0x112, 3, 1, 1}});
    Bytes uuid(canon, canon + 16);
    for (const Bytes& child : {box("CNCV", Bytes(30, 'c')), box("CMT1", ifd0.bytes), box("CMT2", cmt2)})
        uuid.insert(uuid.end(), child.begin(), child.end());
    Bytes moov = box("mvhd", Bytes(100, 0));
    const Bytes uuidBox = box("uuid", uuid);
    moov.insert(moov.end(), uuidBox.begin(), uuidBox.end());
    const Bytes moovBox = box("moov", moov);
    out.insert(out.end(), moovBox.begin(), moovBox.end());
    const Bytes mdat = box("mdat", Bytes(4096, 0x5A));
    out.insert(out.end(), mdat.begin(), mdat.end());
    return out;
}

// Returns false when no HEVC encoder is available, so callers can skip rather than fail.
bool writeHeifWithExif(const std::filesystem::path& path, const Bytes& tiff) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return false;
    auto stored = storedQuadrantImage(64, 64, ImageDisplayOrientation::up);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return false;
    }
    heif_image* image = nullptr;
    heif_image_create(stored.width(), stored.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, stored.width(), stored.height(), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are copied one at a time using libheif's stride, which may exceed width × 3.
    for (int y = 0; y < stored.height(); ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * stride, stored.row(y), static_cast<std::size_t>(stored.width()) * 3);
    heif_image_handle* handle = nullptr;
    // The Exif item's data as cameras write it: "Exif\0\0" then the TIFF block.
    Bytes exif{'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    // The && chain attaches Exif only after encoding succeeded, and writes the file only after
    // both steps succeeded.
    const bool ok = heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok &&
                    heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size())).code ==
                        heif_error_Ok &&
                    heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
    if (handle) heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

}  // namespace kelvora::test
