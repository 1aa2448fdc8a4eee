/*
 * Finds the byte ranges of JPEG images declared inside a classic TIFF-structured file, and reads a
 * few first-IFD values, without loading the whole file. A Head holds at most the first
 * maxHeadBytes bytes, copied from memory or read from a descriptor in 64 KiB pages on demand.
 * Reads go through containsRange and ensure, so anything past that window reads as 0 or is
 * skipped. declaredJPEGLocations walks the IFDs from the first one with walkChain, which calls
 * parseOwn on each; a Budget caps IFDs and entries over a walk and a visited set stops loops.
 */
#include "engine/imaging/tiff_parser.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engine/imaging/photo_file_io.h"

namespace kelvora {

namespace {

// One bit of Head's loaded mask per 64 KiB page; the assert keeps page numbers below 64 so the
// shift in ensure stays within one word, e.g. 4 MiB / 64 KiB = 64 pages, bits 0 to 63.
constexpr std::uint64_t kPageBytes = 64u << 10;
static_assert(TIFFParser::maxHeadBytes / kPageBytes <= 64, "page mask is one 64-bit word");

constexpr std::uint16_t kTagJPEGOffset = 0x201;
constexpr std::uint16_t kTagJPEGLength = 0x202;
constexpr std::uint16_t kTagSubIFDs = 0x14A;
constexpr std::uint16_t kTagOrientation = 0x112;
constexpr std::uint16_t kTagImageWidth = 0x100;
constexpr std::uint16_t kTagImageLength = 0x101;
constexpr std::uint16_t kTagCompression = 0x103;
constexpr std::uint16_t kTagPhotometric = 0x106;
constexpr std::uint16_t kTagStripOffsets = 0x111;
constexpr std::uint16_t kTagStripByteCounts = 0x117;
constexpr std::uint32_t kCompressionJPEG = 7;
// Sensor data, never a rendering, even when stored as (lossless) JPEG.
constexpr std::uint32_t kPhotometricCFA = 32803;
constexpr std::uint32_t kPhotometricLinearRaw = 34892;
// TIFF field types as stored in an entry's type field.
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIFD = 13;

}  // namespace

// The first min(file size, 4 MiB) bytes, either copied from memory at once or
// read from a descriptor page by page on first use.
class TIFFParser::Head {
public:
    // Memory input is copied whole, so every page is marked loaded and ensure never reads; a zero
    // size still allocates one byte so the buffer pointer is valid.
    Head(std::span<const std::uint8_t> data)
        : size_(std::min<std::uint64_t>(data.size(), maxHeadBytes)),
          bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size_ ? size_ : 1)),
          loaded_(~std::uint64_t{0}) {
        if (size_) std::memcpy(bytes_.get(), data.data(), size_);
    }
    // No page is loaded yet; ensure fetches each one on first use.
    Head(int fd, std::uint64_t fileSize)
        : size_(std::min(fileSize, maxHeadBytes)),
          bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size_ ? size_ : 1)),
          fd_(fd) {}

    std::uint64_t size() const { return size_; }
    // Bytes actually fetched from the descriptor; 0 for memory input.
    std::uint64_t bytesRead() const { return bytesRead_; }
    std::span<const std::uint8_t> data() const { return {bytes_.get(), static_cast<std::size_t>(size_)}; }

    // Makes [offset, offset + length) readable; the range must lie inside the buffer.
    bool ensure(std::uint64_t offset, std::uint64_t length) {
        if (length == 0) return true;
        const std::uint64_t first = offset / kPageBytes;
        // E.g. offset 65530 with length 10 touches pages 0 and 1; each is read whole unless
        // already loaded, and the last page stops at size_.
        const std::uint64_t last = (offset + length - 1) / kPageBytes;
        for (std::uint64_t page = first; page <= last; ++page) {
            const std::uint64_t bit = std::uint64_t{1} << page;
            if (loaded_ & bit) continue;
            const std::uint64_t start = page * kPageBytes;
            const std::uint64_t end = std::min(size_, start + kPageBytes);
            // A failed or short read leaves that page unmarked, so a later call tries it again;
            // pages read before it stay loaded.
            if (fd_ < 0 || !imaging_io::preadExact(fd_, {bytes_.get() + start, end - start}, start)) return false;
            bytesRead_ += end - start;
            loaded_ |= bit;
        }
        return true;
    }

private:
    std::uint64_t size_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    int fd_ = -1;
    // Bit n set means page n holds file data.
    std::uint64_t loaded_ = 0;
    std::uint64_t bytesRead_ = 0;
};

// fileSize, not the span's length, is what declared JPEG ranges are checked against.
std::optional<TIFFParser> TIFFParser::make(std::span<const std::uint8_t> data, std::uint64_t fileSize) {
    return fromHead(std::make_shared<Head>(data), fileSize);
}

std::optional<TIFFParser> TIFFParser::fromDescriptor(int fd, std::uint64_t fileSize) {
    return fromHead(std::make_shared<Head>(fd, fileSize), fileSize);
}

std::optional<TIFFParser> TIFFParser::fromHead(std::shared_ptr<Head> head, std::uint64_t fileSize) {
    // The 8-byte header is the byte order mark, the number 42 and the first IFD offset; a shorter
    // buffer, or one whose first page cannot be read, is not taken as a TIFF.
    if (head->size() < 8 || !head->ensure(0, 8)) return std::nullopt;
    const auto bytes = head->data();
    Endian endian;
    if (bytes[0] == 'I' && bytes[1] == 'I') endian = Endian::little;
    else if (bytes[0] == 'M' && bytes[1] == 'M') endian = Endian::big;
    else return std::nullopt;
    if (readUInt16(bytes, 2, endian) != 42) return std::nullopt;
    TIFFParser parser;
    parser.head_ = std::move(head);
    parser.fileSize_ = fileSize;
    parser.endian_ = endian;
    // The offset is not checked here; an offset outside the head only makes later reads fail or
    // give 0.
    parser.firstIFDOffset_ = readUInt32(bytes, 4, endian);
    return parser;
}

std::uint64_t TIFFParser::bufferSize() const { return head_->size(); }
std::uint64_t TIFFParser::bytesRead() const { return head_->bytesRead(); }

std::uint16_t TIFFParser::readUInt16(std::span<const std::uint8_t> data, std::int64_t at, Endian endian) {
    // An out-of-range read gives 0 rather than failing.
    if (at < 0 || static_cast<std::uint64_t>(at) + 2 > data.size()) return 0;
    const std::uint8_t* p = data.data() + at;
    return endian == Endian::little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                    : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t TIFFParser::readUInt32(std::span<const std::uint8_t> data, std::int64_t at, Endian endian) {
    if (at < 0 || static_cast<std::uint64_t>(at) + 4 > data.size()) return 0;
    const std::uint8_t* p = data.data() + at;
    if (endian == Endian::little)
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint32_t TIFFParser::readUInt32(std::int64_t at) const {
    // Also 0 when the range lies past the head or its page cannot be fetched.
    if (!containsRange(at, 4) || !head_->ensure(static_cast<std::uint64_t>(at), 4)) return 0;
    return readUInt32(head_->data(), at, endian_);
}

std::uint16_t TIFFParser::readUInt16(std::int64_t at) const {
    if (!containsRange(at, 2) || !head_->ensure(static_cast<std::uint64_t>(at), 2)) return 0;
    return readUInt16(head_->data(), at, endian_);
}

bool TIFFParser::containsRange(std::int64_t offset, std::int64_t length) const {
    if (offset < 0 || length < 0) return false;
    // The bound is the head, not the file: structures past the first maxHeadBytes bytes are out of
    // reach.
    return static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) <= head_->size();
}

std::optional<TIFFParser::Own> TIFFParser::parseOwn(std::uint32_t offset, Budget& budget) const {
    const std::int64_t o = offset;
    // The budget is spent before any read, so even an unreadable IFD counts against it.
    if (budget.ifds == 0) return std::nullopt;
    --budget.ifds;
    if (!containsRange(o, 2) || !head_->ensure(offset, 2)) return std::nullopt;
    const std::uint32_t count = readUInt16(head_->data(), o, endian_);
    if (count > maxEntriesPerIFD || count > budget.entries) return std::nullopt;
    budget.entries -= count;
    // Each entry is 12 bytes and the next-IFD offset follows them: 3 entries need 40 bytes after
    // the 2-byte count.
    const std::int64_t entriesLength = 12 * std::int64_t{count} + 4;
    if (!containsRange(o + 2, entriesLength) || !head_->ensure(offset + 2, static_cast<std::uint64_t>(entriesLength)))
        return std::nullopt;
    const auto data = head_->data();

    Own own;
    std::optional<std::uint32_t> jpegOffset, jpegLength;
    std::optional<std::uint32_t> compression, photometric, stripOffset, stripLength;
    // A single value of type SHORT or LONG (the only forms of these tags);
    // anything else, several strips included, gives none.
    auto single = [&](const Entry& entry, std::int64_t at) -> std::optional<std::uint32_t> {
        if (entry.count != 1) return std::nullopt;
        // A SHORT value sits in the first two bytes of the value field, hence the 16-bit read at
        // at + 8 in either byte order.
        if (entry.type == kTypeShort) return readUInt16(data, at + 8, endian_);
        if (entry.type == kTypeLong) return entry.valueOrOffset;
        return std::nullopt;
    };
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::int64_t at = o + 2 + 12 * std::int64_t{k};
        Entry entry{readUInt16(data, at, endian_), readUInt16(data, at + 2, endian_), readUInt32(data, at + 4, endian_),
                    readUInt32(data, at + 8, endian_)};
        switch (entry.tag) {
            // The JPEG tags take the raw value field whatever their type and count.
            case kTagJPEGOffset: jpegOffset = entry.valueOrOffset; break;
            case kTagJPEGLength: jpegLength = entry.valueOrOffset; break;
            case kTagCompression: compression = single(entry, at); break;
            case kTagPhotometric: photometric = single(entry, at); break;
            // Repeated tags: the later one counts, as for the JPEG tags; a
            // malformed one clears what an earlier one said.
            case kTagStripOffsets: stripOffset = single(entry, at); break;
            case kTagStripByteCounts: stripLength = single(entry, at); break;
            case kTagSubIFDs: {
                // The offsets of every SubIFDs entry are appended, so a repeated tag adds to the
                // list.
                auto values = valuesForLongEntry(entry);
                own.subIFDs.insert(own.subIFDs.end(), values.begin(), values.end());
                break;
            }
            default: break;
        }
    }
    // Both tags are needed, the length must be non-zero and the range must end within the whole
    // file, not only the head; e.g. offset 1000 with length 5000 in a 4000-byte file is dropped.
    if (jpegOffset && jpegLength && *jpegLength >= 1 &&
        std::uint64_t{*jpegOffset} + std::uint64_t{*jpegLength} <= fileSize_)
        own.location = EmbeddedJPEGLocation{*jpegOffset, std::int64_t{*jpegLength}};
    // A JPEG stored as the one strip of a JPEG-compressed (7) image, as DNG
    // files keep their full-size preview; same bounds as a declared JPEG.
    if (compression == kCompressionJPEG && stripOffset && stripLength && *stripLength >= 1 &&
        photometric != kPhotometricCFA && photometric != kPhotometricLinearRaw &&
        std::uint64_t{*stripOffset} + std::uint64_t{*stripLength} <= fileSize_) {
        const EmbeddedJPEGLocation strip{*stripOffset, std::int64_t{*stripLength}};
        // A strip with the same range as the declared JPEG is listed once; a different one is kept
        // beside it.
        if (!own.location) own.location = strip;
        else if (*own.location != strip) own.stripLocation = strip;
    }
    // An offset of 0 here ends the chain in walkChain.
    own.next = readUInt32(data, o + 2 + 12 * std::int64_t{count}, endian_);
    return own;
}

void TIFFParser::walkChain(std::uint32_t start, std::unordered_set<std::uint32_t>& visited,
                           std::vector<EmbeddedJPEGLocation>& out, Budget& budget) const {
    // Each frame is an IFD whose own JPEG is already listed: first its SubIFD
    // chains are walked, then the chain continues with its next IFD. This is
    // the depth-first order of a recursive walk, with the stack on the heap.
    struct Frame {
        std::vector<std::uint32_t> subIFDs;
        std::size_t index = 0;
        std::uint32_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::uint32_t offset) {
        // Offset 0 ends a chain and a seen offset is skipped, so a loop of IFDs terminates and
        // each IFD is listed at most once per visited set.
        if (offset == 0 || visited.contains(offset)) return;
        visited.insert(offset);
        auto own = parseOwn(offset, budget);
        // An IFD that fails to parse adds nothing, and its SubIFDs and next IFD are not followed.
        if (!own) return;
        if (own->location) out.push_back(*own->location);
        if (own->stripLocation) out.push_back(*own->stripLocation);
        stack.push_back(Frame{std::move(own->subIFDs), 0, own->next});
    };
    // E.g. IFD0 with SubIFDs A and B and next IFD1 yields IFD0, then A with its SubIFDs and
    // following IFDs, then B likewise, then IFD1.
    enter(start);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.index < frame.subIFDs.size()) {
            const std::uint32_t sub = frame.subIFDs[frame.index++];
            enter(sub);  // may grow the stack; `frame` is not used afterwards
            continue;
        }
        const std::uint32_t next = frame.next;
        stack.pop_back();
        enter(next);
    }
}

// Reads one IFD and walks its SubIFD chains, leaving the next offset to the caller; the visited
// set passed in spans calls, while the budget is fresh for each call.
std::optional<TIFFParser::ParsedIFD> TIFFParser::parseIFD(std::uint32_t offset,
                                                          std::unordered_set<std::uint32_t>& visited) const {
    Budget budget;
    auto own = parseOwn(offset, budget);
    if (!own) return std::nullopt;
    ParsedIFD result;
    if (own->location) result.locations.push_back(*own->location);
    if (own->stripLocation) result.locations.push_back(*own->stripLocation);
    // All SubIFD chains share this call's budget.
    for (std::uint32_t sub : own->subIFDs) walkChain(sub, visited, result.locations, budget);
    result.nextIFDOffset = own->next;
    return result;
}

std::vector<std::uint32_t> TIFFParser::valuesForLongEntry(const Entry& entry) const {
    // Only LONG or IFD entries with 1 to 255 values are read; any other gives an empty list.
    if (entry.type != kTypeLong && entry.type != kTypeIFD) return {};
    if (entry.count < 1 || entry.count > 255) return {};
    // One 4-byte value fits in the entry itself; two or more are stored at the offset, e.g. 3
    // values take 12 bytes there.
    if (entry.count == 1) return {entry.valueOrOffset};
    const std::int64_t at = entry.valueOrOffset;
    const std::int64_t length = 4 * std::int64_t{entry.count};
    // An array reaching past the head, or one whose page cannot be fetched, gives no values.
    if (!containsRange(at, length) || !head_->ensure(entry.valueOrOffset, static_cast<std::uint64_t>(length))) return {};
    std::vector<std::uint32_t> values;
    values.reserve(entry.count);
    for (std::uint32_t i = 0; i < entry.count; ++i) values.push_back(readUInt32(head_->data(), at + 4 * i, endian_));
    return values;
}

// Looks only at the first IFD and returns the first entry with the tag, a count of 1 and an
// accepted type; entries of other types are skipped, and no budget applies.
std::optional<std::uint32_t> TIFFParser::firstIFDValue(std::uint16_t tag, bool allowLong) const {
    const std::int64_t o = firstIFDOffset_;
    if (!containsRange(o, 2) || !head_->ensure(firstIFDOffset_, 2)) return std::nullopt;
    const std::uint32_t count = readUInt16(head_->data(), o, endian_);
    if (count > maxEntriesPerIFD) return std::nullopt;
    const std::int64_t entriesLength = 12 * std::int64_t{count} + 4;
    if (!containsRange(o + 2, entriesLength) ||
        !head_->ensure(firstIFDOffset_ + std::uint64_t{2}, static_cast<std::uint64_t>(entriesLength)))
        return std::nullopt;
    const auto data = head_->data();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::int64_t at = o + 2 + 12 * std::int64_t{k};
        if (readUInt16(data, at, endian_) != tag || readUInt32(data, at + 4, endian_) != 1) continue;
        const std::uint16_t type = readUInt16(data, at + 2, endian_);
        if (type == kTypeShort) return readUInt16(data, at + 8, endian_);
        if (type == kTypeLong && allowLong) return readUInt32(data, at + 8, endian_);
    }
    return std::nullopt;
}

std::optional<int> TIFFParser::orientationValue() const {
    // Only a SHORT orientation is accepted.
    const auto value = firstIFDValue(kTagOrientation, false);
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<TIFFParser::ImageSize> TIFFParser::firstImageSize() const {
    // Width and length may be SHORT or LONG, and both must be present.
    const auto width = firstIFDValue(kTagImageWidth, true);
    const auto height = firstIFDValue(kTagImageLength, true);
    if (!width || !height) return std::nullopt;
    return ImageSize{*width, *height};
}

std::vector<EmbeddedJPEGLocation> TIFFParser::declaredJPEGLocations() const {
    std::vector<EmbeddedJPEGLocation> found;
    std::unordered_set<std::uint32_t> visited;
    Budget budget;
    // Starting at the first IFD covers the main chain and every SubIFD reachable from it within
    // one budget.
    walkChain(firstIFDOffset_, visited, found, budget);
    // Several IFDs may declare one range; it is one candidate.
    std::vector<EmbeddedJPEGLocation> out;
    // Keyed by offset and length, keeping each first occurrence so the walk order survives.
    std::set<std::pair<std::uint64_t, std::int64_t>> seen;
    for (const auto& location : found)
        if (seen.emplace(location.offset, location.length).second) out.push_back(location);
    return out;
}

}  // namespace kelvora
