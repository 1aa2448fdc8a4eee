/*
 * Reads a photo's display geometry from its headers without decoding pixels. walkJPEG scans JPEG
 * markers for the first frame header and the first EXIF block's orientation. readHEIF walks the
 * top-level boxes to the meta box, where geometryFromMeta resolves the primary item's size, crop
 * and transforms. Both parse through a ReadAt callback, so the same code runs on a descriptor
 * (positioned reads from a base offset) or on a memory span. primaryPhotoPixelSize sniffs the
 * magic bytes, takes the JPEG, TIFF or HEIF path and returns the size as displayed, after any crop
 * and quarter-turn.
 */
#include "engine/imaging/photo_metadata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/tiff_parser.h"

namespace kelvora::photo_metadata {

namespace {

using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Big-endian reads for JPEG segment lengths and box headers; `p` must have 2 or 4 readable bytes.
inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Each loop turn counts, fill bytes included, so a file of tiny segments or endless 0xFF cannot
// keep the walk going for its whole length.
constexpr int kMaxJPEGSegments = 1024;

std::optional<JPEGHeaderInfo> walkJPEG(const ReadAt& read, std::uint64_t length) {
    std::uint8_t soi[2];
    // Needs the SOI marker FF D8 at offset 0 and room for at least one marker with its length
    // field after it.
    if (length < 4 || !read(0, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
    JPEGHeaderInfo info;
    bool sawExif = false;
    std::uint64_t pos = 2;
    for (int segment = 0; segment < kMaxJPEGSegments && pos + 4 <= length; ++segment) {
        std::uint8_t head[4];
        // A byte other than 0xFF where a marker should be ends the walk, but the info gathered so
        // far is still returned.
        if (!read(pos, head) || head[0] != 0xFF) break;
        const std::uint8_t marker = head[1];
        // With FF FF, stepping one byte makes the second 0xFF the next marker's prefix.
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // TEM and RST0 to RST7 stand alone and carry no length, so only their two marker bytes are
        // skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length field
            pos += 2;
            continue;
        }
        // EOI ends the image and SOS is followed by entropy-coded data, so header scanning stops;
        // if no frame header was seen, width stays 0.
        if (marker == 0xD9 || marker == 0xDA) break;
        const std::uint32_t segmentLength = be16(head + 2);
        // The length counts its own two bytes. For example, FF E1 at pos 2 with length 16 gives a
        // body at 6 of 14 bytes, and the next marker is at 2 + 2 + 16 = 20.
        if (segmentLength < 2 || pos + 2 + segmentLength > length) break;
        const std::uint64_t body = pos + 4;
        const std::uint32_t bodyLength = segmentLength - 2;
        if (marker == 0xE1 && !sawExif && bodyLength > 14) {
            // Only the first EXIF block counts; other APP1 blocks (XMP) are
            // recognised by their first bytes without being read whole.
            std::uint8_t prefix[6];
            if (read(body, prefix) && std::memcmp(prefix, "Exif\0\0", 6) == 0) {
                // Set before the whole block is read, so an unreadable or unparsable first EXIF
                // block still stops any later APP1 from being taken as EXIF.
                sawExif = true;
                std::vector<std::uint8_t> app1(bodyLength);
                if (read(body, app1)) {
                    // TIFF offsets inside EXIF are relative to the byte after the six-byte
                    // "Exif\0\0" header.
                    const auto tiff = std::span<const std::uint8_t>(app1).subspan(6);
                    if (auto parser = TIFFParser::make(tiff, tiff.size())) info.exifOrientation = parser->orientationValue();
                }
            }
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
                   bodyLength >= 6 && info.width == 0) {
            // SOF markers are C0 to CF apart from C4, C8 and CC, which are tested above; width 0
            // means only the first frame header is read.
            std::uint8_t sof[6];
            if (read(body, sof)) {
                // The SOF body is precision (1 byte), height (2), width (2) and component count
                // (1).
                info.height = static_cast<int>(be16(sof + 1));
                info.width = static_cast<int>(be16(sof + 3));
                info.components = sof[5];
                // Progressive frames are C2, C6, CA and CE: the progressive variants of the
                // Huffman and arithmetic SOF types.
                info.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            }
        }
        // Skips the two marker bytes and the segment, whose length includes its own length field.
        pos += 2 + segmentLength;
    }
    return info;
}

// --- orientation algebra on a tiny grid of distinct values -----------------

struct Grid {
    // The default 3×2 shape is not square, so orientations that swap dimensions change the grid's
    // shape, and distinct cell values make visible where each cell lands.
    int w = 3, h = 2;
    std::vector<int> v;
    // Row-major, so the cell at (x, y) is v[y * w + x].
    int at(int x, int y) const { return v[static_cast<std::size_t>(y * w + x)]; }
    friend bool operator==(const Grid&, const Grid&) = default;
};

// For each output cell, picks the source cell that the orientation maps there; the output shape is
// transposed when the orientation swaps dimensions. For example, upMirrored turns row 0, 1, 2 into
// 2, 1, 0.
Grid apply(ImageDisplayOrientation o, const Grid& g) {
    const bool swap = swapsDimensions(o);
    Grid out{swap ? g.h : g.w, swap ? g.w : g.h, {}};
    out.v.resize(g.v.size());
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            int sx = x, sy = y;
            switch (o) {
                case ImageDisplayOrientation::up: break;
                case ImageDisplayOrientation::upMirrored: sx = g.w - 1 - x; break;
                case ImageDisplayOrientation::down: sx = g.w - 1 - x, sy = g.h - 1 - y; break;
                case ImageDisplayOrientation::downMirrored: sy = g.h - 1 - y; break;
                case ImageDisplayOrientation::leftMirrored: sx = y, sy = x; break;
                case ImageDisplayOrientation::right: sx = y, sy = g.h - 1 - x; break;
                case ImageDisplayOrientation::rightMirrored: sx = g.w - 1 - y, sy = g.h - 1 - x; break;
                case ImageDisplayOrientation::left: sx = g.w - 1 - y, sy = x; break;
            }
            out.v[static_cast<std::size_t>(y * out.w + x)] = g.at(sx, sy);
        }
    return out;
}

// --- HEIF boxes ------------------------------------------------------------

struct Box {
    std::string_view type;
    std::span<const std::uint8_t> body;
};

// Children of a box body; stops quietly at the first malformed header.
std::vector<Box> childBoxes(std::span<const std::uint8_t> bytes) {
    std::vector<Box> boxes;
    std::size_t pos = 0;
    // At most 4096 children are listed per body, whatever the data claims.
    while (pos + 8 <= bytes.size() && boxes.size() < 4096) {
        std::uint64_t size = be32(bytes.data() + pos);
        std::size_t header = 8;
        // A size of 1 means a 64-bit size follows the type field, which makes the header 16 bytes.
        if (size == 1) {
            if (pos + 16 > bytes.size()) break;
            size = (std::uint64_t{be32(bytes.data() + pos + 8)} << 32) | be32(bytes.data() + pos + 12);
            header = 16;
        } else if (size == 0) {
            // A size of 0 means the box runs to the end of the enclosing bytes.
            size = bytes.size() - pos;
        }
        // Checking against the remaining bytes, not pos + size, keeps a huge 64-bit size from
        // overflowing.
        if (size < header || size > bytes.size() - pos) break;
        // The type and body are views into `bytes`, so they must not outlive that buffer.
        boxes.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4),
                         bytes.subspan(pos + header, static_cast<std::size_t>(size) - header)});
        pos += static_cast<std::size_t>(size);
    }
    return boxes;
}

// clap offsets are signed fractions, unlike its width and height.
std::int32_t asSigned(std::uint32_t v) { return static_cast<std::int32_t>(v); }

std::optional<HEIFGeometry> geometryFromMeta(std::span<const std::uint8_t> meta) {
    if (meta.size() < 4) return std::nullopt;
    std::optional<std::uint32_t> primary;
    std::vector<Box> properties;
    std::vector<std::uint32_t> primaryAssociations;
    std::vector<Box> ipmas;
    // meta is a full box, so its 4 bytes of version and flags are skipped before its children.
    for (const Box& box : childBoxes(meta.subspan(4))) {
        if (box.type == "pitm" && box.body.size() >= 6) {
            // A version 0 pitm holds a 16-bit item id and later versions a 32-bit one; a
            // later-version body too short for 32 bits gives item 0.
            primary = box.body[0] == 0 ? be16(box.body.data() + 4) : (box.body.size() >= 8 ? be32(box.body.data() + 4) : 0);
        } else if (box.type == "iprp") {
            for (const Box& child : childBoxes(box.body)) {
                // If iprp holds several ipco boxes, the last one wins; every ipma is kept.
                if (child.type == "ipco") properties = childBoxes(child.body);
                else if (child.type == "ipma") ipmas.push_back(child);
            }
        }
    }
    HEIFGeometry geometry;
    // Without a primary item, the default geometry is returned rather than none.
    if (!primary) return geometry;
    for (const Box& ipma : ipmas) {
        const auto b = ipma.body;
        if (b.size() < 8) continue;
        const int version = b[0];
        // Flag bit 0 selects 16-bit association entries instead of 8-bit ones; the top bit of each
        // is the essential flag and is masked off the index.
        const bool wideIndex = (b[3] & 1) != 0;
        const std::uint32_t entries = be32(b.data() + 4);
        std::size_t pos = 8;
        // `entries` comes from the file; a truncated item header only stops this ipma, while a
        // truncated association below rejects the whole meta.
        for (std::uint32_t e = 0; e < entries; ++e) {
            const std::size_t idBytes = version < 1 ? 2 : 4;
            if (pos + idBytes + 1 > b.size()) break;
            const std::uint32_t item = version < 1 ? be16(b.data() + pos) : be32(b.data() + pos);
            pos += idBytes;
            const std::uint32_t count = b[pos++];
            for (std::uint32_t a = 0; a < count; ++a) {
                std::uint32_t index;
                if (wideIndex) {
                    if (pos + 2 > b.size()) return std::nullopt;
                    index = be16(b.data() + pos) & 0x7FFF;
                    pos += 2;
                } else {
                    if (pos + 1 > b.size()) return std::nullopt;
                    index = b[pos] & 0x7F;
                    pos += 1;
                }
                // Associations are kept in listed order, which sets the order in which transforms
                // are composed below.
                if (item == *primary) primaryAssociations.push_back(index);
            }
        }
    }
    ImageDisplayOrientation result = ImageDisplayOrientation::up;
    bool turned = false;
    for (std::uint32_t index : primaryAssociations) {
        // Property indices are 1-based into ipco's children; 0 means no property.
        if (index == 0 || index > properties.size()) continue;
        const Box& property = properties[index - 1];
        if (property.body.empty()) continue;
        ImageDisplayOrientation step = ImageDisplayOrientation::up;
        if (property.type == "clap") {
            // The standard orders the crop before rotation and mirroring; a
            // crop listed after them is not applied.
            const auto& b = property.body;
            if (turned || b.size() < 32) continue;
            // The clap body holds eight 32-bit values: numerator and denominator for width,
            // height, horizontal offset and vertical offset.
            const std::uint32_t wd = be32(b.data() + 4), hd = be32(b.data() + 12), xd = be32(b.data() + 20),
                                yd = be32(b.data() + 28);
            // A zero denominator would divide by zero, so such a crop is ignored.
            if (wd == 0 || hd == 0 || xd == 0 || yd == 0) continue;
            geometry.cleanAperture = HEIFCleanAperture{
                static_cast<double>(be32(b.data())) / wd, static_cast<double>(be32(b.data() + 8)) / hd,
                static_cast<double>(asSigned(be32(b.data() + 16))) / asSigned(xd),
                static_cast<double>(asSigned(be32(b.data() + 24))) / asSigned(yd)};
            continue;
        }
        if (property.type == "ispe") {
            const auto& b = property.body;
            // ispe has 4 bytes of version and flags, then 32-bit width and height.
            if (b.size() >= 12) {
                geometry.imageWidth = be32(b.data() + 4);
                geometry.imageHeight = be32(b.data() + 8);
            }
            continue;
        }
        turned = true;
        if (property.type == "irot") {
            // Anti-clockwise rotation in steps of 90 degrees.
            static constexpr std::array kRotations{ImageDisplayOrientation::up, ImageDisplayOrientation::left,
                                                   ImageDisplayOrientation::down, ImageDisplayOrientation::right};
            // The low two bits count quarter-turns, so 1 gives left and 3 gives right.
            step = kRotations[property.body[0] & 3];
        } else if (property.type == "imir") {
            // Axis 1 mirrors left and right, axis 0 top and bottom (the reading
            // of libheif and of the platform decoders the files come from).
            step = (property.body[0] & 1) ? ImageDisplayOrientation::upMirrored : ImageDisplayOrientation::downMirrored;
        } else {
            continue;
        }
        // Each transform is composed after those listed before it; for example, irot 3 (right)
        // followed by irot 1 (left) gives up.
        result = composeOrientations(result, step);
    }
    geometry.orientation = result;
    return geometry;
}

// Bounds the meta allocation, since the box size is read from the file.
constexpr std::uint64_t kMaxMetaBytes = 4u << 20;

std::optional<HEIFGeometry> readHEIF(const ReadAt& read, std::uint64_t size) {
    std::uint64_t pos = 0;
    bool sawFtyp = false;
    // Only the first 64 top-level boxes are examined.
    for (int i = 0; i < 64 && pos + 8 <= size; ++i) {
        std::uint8_t head[16];
        if (!read(pos, {head, 8})) return std::nullopt;
        std::uint64_t boxSize = be32(head);
        std::uint64_t header = 8;
        if (boxSize == 1) {
            if (pos + 16 > size || !read(pos + 8, {head + 8, 8})) return std::nullopt;
            boxSize = (std::uint64_t{be32(head + 8)} << 32) | be32(head + 12);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - pos;
        }
        if (boxSize < header || boxSize > size - pos) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        // The first box must be ftyp; anything else is not a HEIF-family file.
        if (i == 0 && type != "ftyp") return std::nullopt;
        sawFtyp = true;
        if (type == "meta") {
            if (boxSize - header > kMaxMetaBytes) return std::nullopt;
            std::vector<std::uint8_t> body(static_cast<std::size_t>(boxSize - header));
            if (!read(pos + header, body)) return std::nullopt;
            return geometryFromMeta(body);
        }
        pos += boxSize;
    }
    // An ftyp with no reachable meta gives the default geometry; a file under 8 bytes gives none.
    return sawFtyp ? std::optional(HEIFGeometry{}) : std::nullopt;
}

// Offsets are relative to `base`, so a JPEG embedded at some offset in a larger file can be walked
// as if it started at 0.
ReadAt descriptorReader(int fd, std::uint64_t base) {
    return [fd, base](std::uint64_t offset, std::span<std::uint8_t> out) {
        return imaging_io::preadExact(fd, out, base + offset);
    };
}

ReadAt memoryReader(std::span<const std::uint8_t> bytes) {
    return [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
        // Written as two comparisons so that offset + out.size() cannot overflow.
        if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
        // An empty box body has no buffer: memcpy may not be handed a null pointer.
        if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
        return true;
    };
}

}  // namespace

// Applies `first` and then `then` to a labelled grid and returns the single orientation, tried by
// raw values 1 to 8, that yields the same grid (up if none does). For example, right followed by
// left leaves the grid unchanged, giving up.
ImageDisplayOrientation composeOrientations(ImageDisplayOrientation first, ImageDisplayOrientation then) {
    Grid grid{3, 2, {0, 1, 2, 3, 4, 5}};
    const Grid target = apply(then, apply(first, grid));
    for (std::uint32_t raw = 1; raw <= 8; ++raw) {
        const auto candidate = static_cast<ImageDisplayOrientation>(raw);
        if (apply(candidate, grid) == target) return candidate;
    }
    return ImageDisplayOrientation::up;
}

std::optional<JPEGHeaderInfo> readJPEGHeader(int fd, std::uint64_t offset, std::uint64_t length) {
    return walkJPEG(descriptorReader(fd, offset), length);
}

std::optional<JPEGHeaderInfo> readJPEGHeader(std::span<const std::uint8_t> bytes) {
    return walkJPEG(memoryReader(bytes), bytes.size());
}

std::optional<ImageDisplayOrientation> readHEIFOrientation(int fd, std::uint64_t fileSize) {
    auto geometry = readHEIF(descriptorReader(fd, 0), fileSize);
    if (!geometry) return std::nullopt;
    return geometry->orientation;
}

std::optional<ImageDisplayOrientation> readHEIFOrientation(std::span<const std::uint8_t> bytes) {
    auto geometry = readHEIF(memoryReader(bytes), bytes.size());
    if (!geometry) return std::nullopt;
    return geometry->orientation;
}

std::optional<HEIFGeometry> readHEIFGeometry(std::span<const std::uint8_t> bytes) {
    return readHEIF(memoryReader(bytes), bytes.size());
}

std::optional<PixelSize> primaryPhotoPixelSize(const std::filesystem::path& path) {
    const auto file = imaging_io::openRegularFile(path);
    if (!file || file->size == 0) return std::nullopt;
    const int fd = file->fd.get();
    // No header read goes past primaryPhotoHeaderReadLimit, even for larger files.
    const std::uint64_t length = std::min(file->size, primaryPhotoHeaderReadLimit);
    std::uint8_t magic[12] = {};
    // Files shorter than 12 bytes read only what they have; each magic test below checks
    // magicLength first.
    const std::size_t magicLength = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof magic));
    if (!imaging_io::preadExact(fd, {magic, magicLength}, 0)) return std::nullopt;

    std::int64_t width = 0, height = 0;
    std::optional<ImageDisplayOrientation> orientation;
    if (magicLength >= 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
        const auto info = readJPEGHeader(fd, 0, length);
        if (!info) return std::nullopt;
        width = info->width;
        height = info->height;
        // A missing or zero EXIF orientation leaves `orientation` empty, so no swap is made.
        if (info->exifOrientation && *info->exifOrientation > 0)
            orientation = imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*info->exifOrientation));
    } else if (magicLength >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                                    (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42))) {
        const auto parser = TIFFParser::fromDescriptor(fd, length);
        if (!parser) return std::nullopt;
        const auto size = parser->firstImageSize();
        if (!size) return std::nullopt;
        width = size->width;
        height = size->height;
        if (const auto value = parser->orientationValue(); value && *value > 0)
            orientation = imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*value));
    } else if (magicLength >= 8 && std::memcmp(magic + 4, "ftyp", 4) == 0) {
        const auto geometry = readHEIF(descriptorReader(fd, 0), length);
        if (!geometry) return std::nullopt;
        width = geometry->imageWidth;
        height = geometry->imageHeight;
        // The crop is applied only when ispe gave sizes that fit in an int; a crop that does not
        // fit the image keeps the uncropped size.
        if (geometry->cleanAperture && width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX) {
            if (const auto rect = cleanApertureRect(*geometry->cleanAperture, static_cast<int>(width),
                                                    static_cast<int>(height))) {
                width = rect->width;
                height = rect->height;
            }
        }
        orientation = geometry->orientation;
    } else {
        return std::nullopt;
    }
    // A JPEG whose walk found no frame header has width 0 and gives none here.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
    // Quarter-turn orientations swap the sides, so the size reported is the displayed one.
    if (orientation && swapsDimensions(*orientation)) std::swap(width, height);
    return PixelSize{static_cast<int>(width), static_cast<int>(height)};
}

// clap offsets are measured from the image centre. For example, w 4032, crop width 4000 and offset
// 0 give left = floor(0 + 2015.5 - 1999.5) = 16 and a right edge at 4016, within 4032.
std::optional<PixelRect> cleanApertureRect(const HEIFCleanAperture& a, int w, int h) {
    const double left = std::floor(a.horizontalOffset + (w - 1) / 2.0 - (a.width - 1) / 2.0);
    const double top = std::floor(a.verticalOffset + (h - 1) / 2.0 - (a.height - 1) / 2.0);
    const double width = std::round(a.width), height = std::round(a.height);
    // The negated condition also refuses NaN values, since every comparison with NaN is false.
    if (!(width >= 1 && height >= 1 && left >= 0 && top >= 0 && left + width <= w && top + height <= h))
        return std::nullopt;
    return PixelRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace kelvora::photo_metadata
