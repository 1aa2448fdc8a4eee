/*
 * Finds a photo's capture time by reading only the start of its file. `dateFromHead` chooses a
 * parser by the leading bytes: JPEG, TIFF-based RAW, the JPEG embedded in a FUJIFILM RAW, or an
 * ISO base media file, which is split into CR3 and HEIF. Each parser walks to an EXIF IFD and
 * hands its date, sub-second and offset texts to `exifDate`. All reads go through one `Head`,
 * which fills lazily with growing positioned reads into a per-thread buffer and returns null past
 * its cap. Every parser therefore bounds-checks by testing for null. `readCaptureDate` also
 * reports how many bytes were read.
 */
#include "engine/imaging/capture_date_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "engine/imaging/photo_file_io.h"
#include "engine/imaging/tiff_parser.h"

namespace kelvora::capture_date_reader {

namespace {

constexpr std::uint16_t kTagExifIFD = 0x8769;
constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTagSubSecTimeOriginal = 0x9291;
constexpr std::uint16_t kTagOffsetTimeOriginal = 0x9011;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIFD = 13;
// Real IFDs hold a few dozen entries; a corrupt count must not make a long walk.
constexpr std::uint32_t kMaxEntriesPerIFD = 1024;
// The three values are short texts; longer ones are not what they claim.
constexpr std::uint32_t kMaxAsciiBytes = 64;
// JPEG segments before the EXIF block, ISO boxes per level: a hostile file
// cannot make more steps than this.
constexpr int kMaxSegments = 1024;
constexpr int kMaxBoxes = 4096;

// The head of one file: filled on demand, by positioned reads, never past
// min(file size, maxHeadBytes).
class Head {
public:
    // A file-backed head starts with nothing loaded; an in-memory head counts its whole capped
    // span as loaded, so it never needs `grow`.
    Head(int fd, std::uint64_t fileSize) : fd_(fd), fileSize_(fileSize), limit_(std::min(fileSize, maxHeadBytes)) {}
    explicit Head(std::span<const std::uint8_t> bytes)
        : memory_(bytes), fileSize_(bytes.size()), limit_(std::min<std::uint64_t>(bytes.size(), maxHeadBytes)),
          loaded_(limit_) {}

    std::uint64_t fileSize() const { return fileSize_; }
    // In-memory heads report 0, since no file was read.
    std::uint64_t bytesRead() const { return fd_ >= 0 ? loaded_ : 0; }

    // The bytes [offset, offset + length), or null when they lie past the
    // file, past the cap, or cannot be read.
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t length) {
        // Written as `length > limit_ - offset` so that `offset + length` can never overflow.
        if (offset > limit_ || length > limit_ - offset) return nullptr;
        // Only the missing tail is read; asking again for an earlier range costs nothing.
        if (offset + length > loaded_ && !grow(offset + length)) return nullptr;
        return data() + offset;
    }

private:
    // The per-thread buffer may reallocate when `grow` resizes it, so a pointer from `at()` stays
    // valid only until the next `at()` that has to grow. Only one file-backed `Head` per thread
    // can be in use at a time, because they share this buffer.
    const std::uint8_t* data() const { return fd_ >= 0 ? buffer().data() : memory_.data(); }

    // One buffer per thread, kept between files: a scan reads thousands of
    // heads, and a fresh zero-filled buffer for each costs more than the read.
    static std::vector<std::uint8_t>& buffer() {
        thread_local std::vector<std::uint8_t> bytes;
        return bytes;
    }

    bool grow(std::uint64_t end) {
        if (fd_ < 0 || failed_) return false;
        // Grows geometrically but always at least to `end` and never past `limit_`. For example,
        // with 4096 bytes loaded and a request ending at byte 5000, it reads bytes 4096 to 8191.
        std::uint64_t target = loaded_ == 0 ? initialHeadBytes : loaded_ * 2;
        target = std::min(limit_, std::max(target, end));
        auto& bytes = buffer();
        // The buffer only grows, so bytes past `loaded_` may be left over from a previous file.
        // `at()` never returns them because it checks against `loaded_`.
        if (bytes.size() < target) bytes.resize(static_cast<std::size_t>(target));
        if (!imaging_io::preadExact(fd_, std::span(bytes).subspan(loaded_, target - loaded_), loaded_)) {
            // A failed read is final: later requests beyond `loaded_` fail without retrying, while
            // bytes already loaded stay readable.
            failed_ = true;
            return false;
        }
        loaded_ = target;
        return true;
    }

    int fd_ = -1;
    std::span<const std::uint8_t> memory_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t limit_ = 0;
    std::uint64_t loaded_ = 0;
    bool failed_ = false;
};

// Big-endian readers for JPEG lengths and ISO box fields; `p` must point at 2, 4 or `bytes`
// readable bytes.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t beN(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// --- TIFF structures -------------------------------------------------------

// A TIFF structure at [base, end) of the file; offsets inside it are relative to base.
class Tiff {
public:
    Tiff(Head& head, std::uint64_t base, std::uint64_t end) : head_(head), base_(base), end_(end) {}

    // Reads the header; accepts the standard 42 and the variants of
    // Olympus ("RO", "RS") and Panasonic (0x55) RAW files.
    std::optional<std::uint32_t> firstIFD() {
        const std::uint8_t* h = bytes(0, 8);
        if (!h) return std::nullopt;
        // The byte order chosen here governs every later `u16` and `u32` of this structure.
        if (h[0] == 'I' && h[1] == 'I') endian_ = TIFFParser::Endian::little;
        else if (h[0] == 'M' && h[1] == 'M') endian_ = TIFFParser::Endian::big;
        else return std::nullopt;
        const std::uint16_t magic = u16(2).value_or(0);
        if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return std::nullopt;
        // The IFD offset is relative to base, like every offset inside the structure.
        return u32(4);
    }

    struct Entry {
        std::uint16_t tag = 0, type = 0;
        std::uint32_t count = 0;
        std::uint32_t at = 0;  // of the entry itself
    };

    // An IFD is a 2-byte count followed by 12-byte entries: tag, type, count, then a 4-byte value
    // or offset. The first entry with the tag is returned; an entry that cannot be read ends the
    // search with nothing.
    std::optional<Entry> find(std::uint32_t ifd, std::uint16_t tag) {
        auto count = u16(ifd);
        if (!count || *count > kMaxEntriesPerIFD) return std::nullopt;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::uint32_t at = ifd + 2 + i * 12;
            auto t = u16(at);
            if (!t) return std::nullopt;
            if (*t != tag) continue;
            auto type = u16(at + 2);
            auto n = u32(at + 4);
            if (!type || !n) return std::nullopt;
            return Entry{*t, *type, *n, at};
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> offsetValue(const Entry& e) {
        // Only a single LONG or IFD value qualifies, stored in the entry's own 4-byte value field.
        if ((e.type != kTypeLong && e.type != kTypeIFD) || e.count != 1) return std::nullopt;
        return u32(e.at + 8);
    }

    // The text of an ASCII entry up to its first NUL.
    std::optional<std::string_view> ascii(const Entry& e) {
        if (e.type != kTypeAscii || e.count == 0 || e.count > kMaxAsciiBytes) return std::nullopt;
        std::uint32_t at = e.at + 8;
        // Texts of up to 4 bytes sit inline in the value field; longer ones are at the offset
        // stored there.
        if (e.count > 4) {
            auto offset = u32(e.at + 8);
            if (!offset) return std::nullopt;
            at = *offset;
        }
        const std::uint8_t* p = bytes(at, e.count);
        if (!p) return std::nullopt;
        std::string_view text(reinterpret_cast<const char*>(p), e.count);
        // Without a NUL the full count of bytes is taken.
        if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
        return text;
    }

private:
    const std::uint8_t* bytes(std::uint64_t offset, std::uint64_t length) {
        // Bounds are checked against this structure's own span before the Head's cap, in
        // subtraction form, which relies on `end_ > base_` as `dateFromTiff` guarantees.
        if (offset > end_ - base_ || length > end_ - base_ - offset) return nullptr;
        return head_.at(base_ + offset, length);
    }
    std::optional<std::uint16_t> u16(std::uint64_t at) {
        const std::uint8_t* p = bytes(at, 2);
        if (!p) return std::nullopt;
        return TIFFParser::readUInt16({p, 2}, 0, endian_);
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) {
        const std::uint8_t* p = bytes(at, 4);
        if (!p) return std::nullopt;
        return TIFFParser::readUInt32({p, 4}, 0, endian_);
    }

    Head& head_;
    std::uint64_t base_, end_;
    TIFFParser::Endian endian_ = TIFFParser::Endian::little;
};

// The date of a TIFF structure. `firstIsExif`: its first IFD is the EXIF IFD
// itself (a CR3's CMT2 block); otherwise the first IFD points to it.
std::optional<Date> dateFromTiff(Head& head, std::uint64_t base, std::uint64_t end, bool firstIsExif) {
    // Rejected here because `Tiff::bytes` subtracts base from end.
    if (end <= base) return std::nullopt;
    Tiff tiff(head, base, end);
    auto ifd = tiff.firstIFD();
    if (!ifd) return std::nullopt;
    if (!firstIsExif) {
        auto pointer = tiff.find(*ifd, kTagExifIFD);
        if (!pointer) return std::nullopt;
        ifd = tiff.offsetValue(*pointer);
        if (!ifd) return std::nullopt;
    }
    auto original = tiff.find(*ifd, kTagDateTimeOriginal);
    if (!original) return std::nullopt;
    auto dateTime = tiff.ascii(*original);
    if (!dateTime) return std::nullopt;
    std::string_view subSeconds, offset;
    // Missing or unreadable sub-second and offset texts become empty, which `exifDate` treats as
    // absent; only DateTimeOriginal is required.
    if (auto e = tiff.find(*ifd, kTagSubSecTimeOriginal)) subSeconds = tiff.ascii(*e).value_or("");
    if (auto e = tiff.find(*ifd, kTagOffsetTimeOriginal)) offset = tiff.ascii(*e).value_or("");
    return exifDate(*dateTime, subSeconds, offset);
}

// --- JPEG ------------------------------------------------------------------

// The date in the first EXIF APP1 block of the JPEG at [base, end).
std::optional<Date> dateFromJpeg(Head& head, std::uint64_t base, std::uint64_t end) {
    const std::uint8_t* soi = head.at(base, 2);
    if (!soi || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
    std::uint64_t pos = base + 2;
    // Each step needs a 4-byte header: the marker and a 2-byte length.
    for (int segment = 0; segment < kMaxSegments && pos + 4 <= end; ++segment) {
        const std::uint8_t* h = head.at(pos, 4);
        if (!h || h[0] != 0xFF) return std::nullopt;
        const std::uint8_t marker = h[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // These standalone markers carry no length field, so only their two marker bytes are
        // skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no EXIF before the image data
        // The length counts its own two bytes but not the marker, so the segment ends at `pos + 2
        // + length`.
        const std::uint32_t length = be16(h + 2);
        // A segment that claims to run past the end is a truncated file.
        if (length < 2 || pos + 2 + length > end) return std::nullopt;
        const std::uint64_t body = pos + 4;
        const std::uint64_t bodyEnd = pos + 2 + length;
        // The length field, the six-byte prefix and an eight-byte TIFF header must all fit.
        if (marker == 0xE1 && length >= 2 + 6 + 8) {
            const std::uint8_t* prefix = head.at(body, 6);
            // Only the first APP1 with this prefix is parsed; if it yields no date the search ends
            // rather than trying later blocks.
            if (prefix && std::memcmp(prefix, "Exif\0\0", 6) == 0) return dateFromTiff(head, body + 6, bodyEnd, false);
        }
        pos = bodyEnd;
    }
    return std::nullopt;
}

// --- ISO base media files (CR3, HEIF) ----------------------------------------

struct Box {
    char type[4];
    std::uint64_t body = 0, end = 0;
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The boxes in [start, end), in order, until `visit` returns true (found) or
// a header cannot be read.
template <typename Visit>
bool forEachBox(Head& head, std::uint64_t start, std::uint64_t end, Visit&& visit) {
    std::uint64_t pos = start;
    for (int n = 0; n < kMaxBoxes && pos + 8 <= end; ++n) {
        const std::uint8_t* h = head.at(pos, 8);
        if (!h) return false;
        std::uint64_t size = be32(h);
        std::uint64_t header = 8;
        Box box;
        std::memcpy(box.type, h + 4, 4);
        // A size of 1 means a 64-bit size follows the type; 0 means the box runs to `end`.
        if (size == 1) {
            const std::uint8_t* large = head.at(pos + 8, 8);
            if (!large) return false;
            size = beN(large, 8);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // A size below its own header or past `end` stops the walk. This also guarantees every
        // step advances by at least 8 bytes, so the walk cannot loop in place.
        if (size < header || size > end - pos) return false;
        box.body = pos + header;
        box.end = pos + size;
        if (visit(box)) return true;
        pos = box.end;
    }
    return false;
}

constexpr std::uint8_t kCanonUUID[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// CR3: moov / Canon's uuid box / CMT2, a TIFF block whose first IFD holds the EXIF tags.
std::optional<Date> dateFromCr3(Head& head) {
    // Each level's visitor returns true once the walk beneath it found its box, which stops every
    // outer walk. The date can still be empty if the CMT2 block holds none.
    std::optional<Date> date;
    forEachBox(head, 0, head.fileSize(), [&](const Box& moov) {
        if (!moov.is("moov")) return false;
        return forEachBox(head, moov.body, moov.end, [&](const Box& uuid) {
            // The first 16 body bytes of a uuid box are its identifier, compared with
            // `kCanonUUID`.
            if (!uuid.is("uuid") || uuid.end - uuid.body < 16) return false;
            const std::uint8_t* id = head.at(uuid.body, 16);
            if (!id || std::memcmp(id, kCanonUUID, 16) != 0) return false;
            return forEachBox(head, uuid.body + 16, uuid.end, [&](const Box& cmt) {
                if (!cmt.is("CMT2")) return false;
                date = dateFromTiff(head, cmt.body, cmt.end, true);
                return true;
            });
        });
    });
    return date;
}

// HEIF: the item of type "Exif" found through meta/iinf, located through
// meta/iloc; its data starts with the offset of the TIFF header.
std::optional<Date> dateFromHeif(Head& head) {
    // Only the first top-level meta box is used.
    std::optional<Box> meta;
    forEachBox(head, 0, head.fileSize(), [&](const Box& box) {
        if (box.is("meta")) meta = box;
        return meta.has_value();
    });
    // meta is a full box: 4 bytes of version and flags precede its children.
    if (!meta || meta->end - meta->body < 4) return std::nullopt;

    std::optional<std::uint32_t> exifItem;
    std::optional<Box> iloc;
    forEachBox(head, meta->body + 4, meta->end, [&](const Box& box) {
        if (box.is("iloc")) iloc = box;
        if (box.is("iinf")) {
            const std::uint8_t* v = head.at(box.body, 1);
            if (!v) return false;
            // iinf has 4 bytes of version and flags, then an entry count of 2 bytes in version 0
            // and 4 otherwise, before the infe children.
            const std::uint64_t children = box.body + 4 + (v[0] == 0 ? 2 : 4);
            forEachBox(head, children, box.end, [&](const Box& infe) {
                if (!infe.is("infe")) return false;
                const std::uint8_t* p = head.at(infe.body, 4);
                // infe versions below 2 carry no item type and are skipped; version 2 has a 2-byte
                // item ID, later versions a 4-byte one.
                if (!p || p[0] < 2) return false;
                const int idBytes = p[0] == 2 ? 2 : 4;
                // After the ID come a 2-byte protection index and the four-character item type.
                const std::uint8_t* rest = head.at(infe.body + 4, static_cast<std::uint64_t>(idBytes) + 2 + 4);
                if (!rest) return false;
                if (std::memcmp(rest + idBytes + 2, "Exif", 4) != 0) return false;
                exifItem = static_cast<std::uint32_t>(beN(rest, idBytes));
                return true;
            });
        }
        // The walk over meta's children stops once both the Exif item and iloc have been seen, in
        // either order.
        return exifItem.has_value() && iloc.has_value();
    });
    if (!exifItem || !iloc) return std::nullopt;

    // iloc: version, flags, the field sizes, then one record per item.
    std::uint64_t pos = iloc->body;
    // Reads a big-endian field of 0 to 8 bytes at `pos` inside iloc and advances past it. A
    // zero-width field reads as 0 and consumes nothing.
    auto take = [&](int bytes) -> std::optional<std::uint64_t> {
        if (bytes == 0) return 0;
        if (pos + static_cast<std::uint64_t>(bytes) > iloc->end) return std::nullopt;
        const std::uint8_t* p = head.at(pos, static_cast<std::uint64_t>(bytes));
        if (!p) return std::nullopt;
        pos += static_cast<std::uint64_t>(bytes);
        return beN(p, bytes);
    };
    auto version = take(1);
    // The 3 flag bytes are read and discarded.
    if (!version || *version > 2 || !take(3)) return std::nullopt;
    auto sizes = take(1), sizes2 = take(1);
    if (!sizes || !sizes2) return std::nullopt;
    // Each nibble is a field width in bytes; for example, 0x44 gives 4-byte offsets and 4-byte
    // lengths.
    const int offsetSize = static_cast<int>(*sizes >> 4), lengthSize = static_cast<int>(*sizes & 15);
    const int baseSize = static_cast<int>(*sizes2 >> 4);
    // Version 0 has no index field, so that nibble is ignored there.
    const int indexSize = *version >= 1 ? static_cast<int>(*sizes2 & 15) : 0;
    for (int s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return std::nullopt;
    auto itemCount = take(*version < 2 ? 2 : 4);
    if (!itemCount) return std::nullopt;
    // Every record is parsed in full even when it is not the Exif item, because records carry no
    // length and the next one starts where this one ends. At most `kMaxBoxes` records are visited.
    for (std::uint64_t i = 0; i < *itemCount && i < static_cast<std::uint64_t>(kMaxBoxes); ++i) {
        auto id = take(*version < 2 ? 2 : 4);
        if (!id) return std::nullopt;
        std::uint64_t method = 0;
        if (*version >= 1) {
            auto m = take(2);
            if (!m) return std::nullopt;
            method = *m & 15;
        }
        auto dataReference = take(2), baseOffset = take(baseSize), extents = take(2);
        if (!dataReference || !baseOffset || !extents) return std::nullopt;
        std::optional<std::uint64_t> firstOffset, firstLength;
        for (std::uint64_t e = 0; e < *extents; ++e) {
            if (!take(indexSize)) return std::nullopt;
            auto offset = take(offsetSize), length = take(lengthSize);
            if (!offset || !length) return std::nullopt;
            // Only the first extent is used; the TIFF data must start there.
            if (e == 0) firstOffset = offset, firstLength = length;
        }
        if (*id != *exifItem) continue;
        // Only data in the file itself (not in an 'idat' box or another file).
        if (method != 0 || *dataReference != 0 || !firstOffset) return std::nullopt;
        const std::uint64_t start = *baseOffset + *firstOffset;
        if (start >= head.fileSize()) return std::nullopt;
        // A length of 0, or one running past the file, means the data extends to the end of the
        // file.
        const std::uint64_t end =
            *firstLength == 0 || *firstLength > head.fileSize() - start ? head.fileSize() : start + *firstLength;
        const std::uint8_t* p = head.at(start, 4);
        if (!p) return std::nullopt;
        // The data begins with a 4-byte big-endian count of bytes to skip after that field, so a
        // value of 6 puts the TIFF header at `start + 10`.
        const std::uint64_t tiff = start + 4 + be32(p);
        return dateFromTiff(head, tiff, end, false);
    }
    return std::nullopt;
}

// --- dispatch by content ---------------------------------------------------

std::optional<Date> dateFromHead(Head& head) {
    // Asks for 16 bytes, or fewer for a tiny file, and rejects files under 8 bytes before any
    // check indexes `magic`. The FUJIFILM test is guarded separately by its size check.
    const std::uint8_t* magic = head.at(0, std::min<std::uint64_t>(16, head.fileSize()));
    if (!magic || head.fileSize() < 8) return std::nullopt;
    if (magic[0] == 0xFF && magic[1] == 0xD8) return dateFromJpeg(head, 0, head.fileSize());
    if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))
        return dateFromTiff(head, 0, head.fileSize(), false);
    if (head.fileSize() >= 92 && std::memcmp(magic, "FUJIFILMCCD-RAW", 15) == 0) {
        // Bytes 84 to 91 hold the big-endian offset and length of the embedded JPEG, which must
        // lie inside the file.
        const std::uint8_t* p = head.at(84, 8);
        if (!p) return std::nullopt;
        const std::uint64_t offset = be32(p), length = be32(p + 4);
        if (offset >= head.fileSize() || length > head.fileSize() - offset) return std::nullopt;
        return dateFromJpeg(head, offset, offset + length);
    }
    if (std::memcmp(magic + 4, "ftyp", 4) == 0) {
        // The brand after ftyp separates CR3 from everything else, which is parsed as HEIF.
        const std::uint8_t* brand = head.at(8, 4);
        if (brand && std::memcmp(brand, "crx ", 4) == 0) return dateFromCr3(head);
        return dateFromHeif(head);
    }
    return std::nullopt;
}

// Parses exactly `count` decimal digits at `at`; on a short text or any non-digit, `out` keeps its
// old value.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day falls last. For 1970-01-01 this gives year
    // 1969, era 4, year of era 369 and day of year 306, then 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<Date> exifDate(std::string_view dateTime, std::string_view subSeconds, std::string_view offset) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Takes the form "YYYY:MM:DD HH:MM:SS", allowing `-` or `/` between the date parts and `T`
    // before the time; text after 19 characters is ignored.
    if (dateTime.size() < 19) return std::nullopt;
    if (!digits(dateTime, 0, 4, year) || !digits(dateTime, 5, 2, month) || !digits(dateTime, 8, 2, day) ||
        !digits(dateTime, 11, 2, hour) || !digits(dateTime, 14, 2, minute) || !digits(dateTime, 17, 2, second))
        return std::nullopt;
    const auto dateSeparator = [](char c) { return c == ':' || c == '-' || c == '/'; };
    if (!dateSeparator(dateTime[4]) || !dateSeparator(dateTime[7]) || (dateTime[10] != ' ' && dateTime[10] != 'T') ||
        dateTime[13] != ':' || dateTime[16] != ':')
        return std::nullopt;
    // February always allows 29 days, and seconds may reach 60.
    static constexpr int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;

    double fraction = 0;
    {
        std::size_t i = 0;
        while (i < subSeconds.size() && subSeconds[i] == ' ') ++i;
        double scale = 0.1;
        for (int n = 0; i < subSeconds.size() && subSeconds[i] >= '0' && subSeconds[i] <= '9' && n < 9; ++i, ++n) {
            fraction += (subSeconds[i] - '0') * scale;
            scale /= 10;
        }
    }

    std::optional<int> offsetSeconds;
    // Only the form ±HH:MM is used. Anything else, or more than 14 hours, falls back to the local
    // zone.
    if (offset.size() >= 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
        int oh = 0, om = 0;
        if (digits(offset, 1, 2, oh) && digits(offset, 4, 2, om) && oh <= 14 && om < 60)
            offsetSeconds = (offset[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }

    // The wall time as if it were UTC, then moved by the offset: the
    // camera's, else the local zone's at that moment (localtime_r, not
    // mktime, which re-reads the zone file on every call).
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // For example, 2020:01:01 00:00:00 gives a wall value of 18262 * 86400 = 1577836800, and an
    // offset of +02:00 moves it to Unix time 1577829600.
    const std::int64_t wall = days * 86400 + hour * 3600 + minute * 60 + second;
    std::int64_t unix = 0;
    if (offsetSeconds) {
        unix = wall - *offsetSeconds;
    } else {
        auto localOffset = [](std::int64_t t) -> std::optional<std::int64_t> {
            const std::time_t time = static_cast<std::time_t>(t);
            std::tm tm{};
            if (!::localtime_r(&time, &tm)) return std::nullopt;
            return tm.tm_gmtoff;
        };
        // The first guess reads the zone's offset at the instant the wall time names in UTC, which
        // can lie hours from the true instant.
        auto first = localOffset(wall);
        if (!first) return std::nullopt;
        unix = wall - *first;
        // Near a daylight-saving change the offset at the result can differ.
        if (auto second = localOffset(unix); second && *second != *first) unix = wall - *second;
    }
    return Date::fromUnixTime(static_cast<double>(unix) + fraction);
}

CaptureDateReading readCaptureDate(int fd, std::uint64_t fileSize) {
    // `loaded_` counts only successful reads, so a file whose first read fails reports 0 bytes.
    Head head(fd, fileSize);
    CaptureDateReading reading;
    reading.date = dateFromHead(head);
    reading.bytesRead = head.bytesRead();
    return reading;
}

CaptureDateReading readCaptureDate(const std::filesystem::path& path, std::optional<std::uint64_t> listedSize) {
    // O_NOFOLLOW refuses a symlink at the path, and O_NONBLOCK keeps the open from waiting on a
    // FIFO. A failed open gives an empty reading.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return {};
    // A size the caller already listed is used as is; otherwise no size from `regularFileSize`
    // means nothing is read.
    auto size = listedSize ? listedSize : imaging_io::regularFileSize(fd.get());
    if (!size) return {};
    return readCaptureDate(fd.get(), *size);
}

std::optional<Date> captureDateFromBytes(std::span<const std::uint8_t> bytes) {
    // Parses bytes already in memory under the same cap, without touching any file.
    Head head(bytes);
    return dateFromHead(head);
}

}  // namespace kelvora::capture_date_reader
