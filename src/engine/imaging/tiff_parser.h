#pragma once
// TIFFParser: a small reader of a TIFF header and its image file directories
// (IFDs), enough to find embedded JPEGs (tags 0x201/0x202; the single strip,
// 0x111/0x117, of a JPEG-compressed image that is not sensor data; SubIFDs
// 0x14A) and the Orientation (0x112) of the first IFD. All IFD parsing is confined to the
// first 4 MiB of the file (`maxHeadBytes`); JPEG ranges are checked against the
// whole file's size.
//
// A parser built over a descriptor reads that head lazily, in 64 KiB pages by
// positioned reads, so a walk over a multi-megabyte RAW file touches only the
// pages its IFDs live in. The descriptor belongs to the caller and must stay
// open while the parser is used. A parser is used by one thread at a time;
// nothing is shared between parsers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace kelvora {

// The byte range of one embedded JPEG inside a file.
struct EmbeddedJPEGLocation {
    std::uint64_t offset = 0;  // the JPEG's FF D8 start-of-image marker
    std::int64_t length = 0;   // markers included
    friend bool operator==(const EmbeddedJPEGLocation&, const EmbeddedJPEGLocation&) = default;
};

class TIFFParser {
public:
    enum class Endian { little, big };

    // One decoded 12-byte IFD entry.
    struct Entry {
        std::uint16_t tag = 0;
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::uint32_t valueOrOffset = 0;  // read as a 32-bit integer in the file's byte order
    };

    struct ParsedIFD {
        std::vector<EmbeddedJPEGLocation> locations;  // own JPEG first, then its SubIFD chains
        std::uint32_t nextIFDOffset = 0;
    };

    static constexpr std::uint64_t maxHeadBytes = 4u << 20;
    static constexpr std::uint32_t maxEntriesPerIFD = 4095;
    // Bounds of one walk (IFD chain and SubIFDs together). Real RAW files
    // have a few dozen IFDs of a few dozen entries; 4 MiB of minimal IFDs
    // would otherwise make a walk of over 200,000 of them.
    static constexpr std::uint32_t maxIFDsPerWalk = 512;
    static constexpr std::uint64_t maxEntriesPerWalk = 65536;

    // Over bytes already in memory (copied): the first min(data size, 4 MiB)
    // bytes form the buffer. Absent unless it holds at least 8 bytes, starts
    // with "II" or "MM" and has 42 at offset 2.
    static std::optional<TIFFParser> make(std::span<const std::uint8_t> data, std::uint64_t fileSize);
    // Over the first min(fileSize, 4 MiB) bytes of `fd`, read lazily. Absent
    // as above, or when the header cannot be read.
    static std::optional<TIFFParser> fromDescriptor(int fd, std::uint64_t fileSize);

    // 0 when the offset is negative or the value would run past the buffer.
    static std::uint16_t readUInt16(std::span<const std::uint8_t> data, std::int64_t at, Endian endian);
    static std::uint32_t readUInt32(std::span<const std::uint8_t> data, std::int64_t at, Endian endian);
    // The same in the parser's own byte order (reads the page if needed).
    std::uint32_t readUInt32(std::int64_t at) const;
    std::uint16_t readUInt16(std::int64_t at) const;

    // offset >= 0, length >= 0 and offset + length <= buffer size.
    bool containsRange(std::int64_t offset, std::int64_t length) const;

    // Parses one IFD and every SubIFD chain below it, sharing `visited` with
    // the caller's walk. Absent when the IFD itself is unusable. The walk is
    // iterative: stack use does not grow with SubIFD nesting; it ends quietly
    // after `maxIFDsPerWalk` IFDs or `maxEntriesPerWalk` entries.
    std::optional<ParsedIFD> parseIFD(std::uint32_t offset, std::unordered_set<std::uint32_t>& visited) const;

    // Offsets listed by an entry of type LONG (4) or IFD (13) with a count of
    // 1 to 255 (the array must lie inside the buffer); empty otherwise.
    std::vector<std::uint32_t> valuesForLongEntry(const Entry& entry) const;

    // Orientation (SHORT, count 1) of the first IFD only; any 16-bit value.
    std::optional<int> orientationValue() const;
    // ImageWidth (0x100) and ImageLength (0x101) of the first IFD, each a
    // SHORT or LONG with a count of 1, as stored (not turned); absent when
    // either is missing.
    struct ImageSize {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        friend bool operator==(const ImageSize&, const ImageSize&) = default;
    };
    std::optional<ImageSize> firstImageSize() const;

    // The declared JPEG locations of the whole IFD chain from the first IFD,
    // SubIFDs included, depth first; each IFD is parsed at most once and the
    // walk is bounded as above. A range declared by several IFDs is listed
    // once, where it was first found. Not yet validated against the file (see
    // NikonEmbeddedJPEGExtractor).
    std::vector<EmbeddedJPEGLocation> declaredJPEGLocations() const;

    Endian endian() const { return endian_; }
    std::uint32_t firstIFDOffset() const { return firstIFDOffset_; }
    std::uint64_t fileSize() const { return fileSize_; }
    std::uint64_t bufferSize() const;
    // Bytes read from the descriptor so far (0 for in-memory parsers).
    std::uint64_t bytesRead() const;

    class Head;  // the lazily filled buffer

private:
    std::shared_ptr<Head> head_;
    std::uint64_t fileSize_ = 0;
    Endian endian_ = Endian::little;
    std::uint32_t firstIFDOffset_ = 0;

    static std::optional<TIFFParser> fromHead(std::shared_ptr<Head> head, std::uint64_t fileSize);
    // The value of the first IFD's entry `tag` with a count of 1, of type
    // SHORT, or also LONG when `allowLong`; absent when there is none.
    std::optional<std::uint32_t> firstIFDValue(std::uint16_t tag, bool allowLong) const;
    // Parses only the IFD's own entries: its JPEG and its SubIFD offsets.
    struct Own {
        std::optional<EmbeddedJPEGLocation> location;       // 0x201/0x202, else the JPEG strip
        std::optional<EmbeddedJPEGLocation> stripLocation;  // the JPEG strip when both differ
        std::vector<std::uint32_t> subIFDs;
        std::uint32_t next = 0;
    };
    // What one walk may still parse.
    struct Budget {
        std::uint32_t ifds = maxIFDsPerWalk;
        std::uint64_t entries = maxEntriesPerWalk;
    };
    std::optional<Own> parseOwn(std::uint32_t offset, Budget& budget) const;
    void walkChain(std::uint32_t start, std::unordered_set<std::uint32_t>& visited,
                   std::vector<EmbeddedJPEGLocation>& out, Budget& budget) const;
};

}  // namespace kelvora
