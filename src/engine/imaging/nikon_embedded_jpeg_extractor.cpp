#include "engine/imaging/nikon_embedded_jpeg_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/sha256.h"
#include "base/write_all.h"
#include "engine/imaging/photo_file_io.h"

namespace kelvora {

namespace {

constexpr std::uint64_t kMinimumFileSize = 17;

// Sequential reader over a file by positioned reads of bounded chunks; any
// failed or short read poisons it.
class ChunkReader {
public:
    // The window holds at most 1 MiB, and no more than the file: a small file
    // costs a small buffer, which is not cleared before it is read into.
    ChunkReader(int fd, std::uint64_t size)
        : fd_(fd),
          size_(size),
          capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(size, kWindowBytes))),
          buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(capacity_, 1))) {}

    bool failed() const { return failed_; }

    // Byte at `at` (< size), or -1 after a failed read.
    int at(std::uint64_t at) {
        if (!load(at)) return -1;
        return buffer_[at - start_];
    }

    // First position in [from, limit) holding 0xFF; `limit` when none.
    std::uint64_t nextFF(std::uint64_t from, std::uint64_t limit) {
        while (from < limit) {
            if (!load(from)) return limit;
            const std::uint64_t windowEnd = std::min(end_, limit);
            const auto* base = buffer_.get() + (from - start_);
            const void* hit = std::memchr(base, 0xFF, windowEnd - from);
            if (hit) return from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
            from = windowEnd;
        }
        return limit;
    }

private:
    bool load(std::uint64_t at) {
        if (failed_) return false;
        if (at >= start_ && at < end_) return true;
        if (at >= size_) {
            failed_ = true;
            return false;
        }
        const std::uint64_t n = std::min<std::uint64_t>(capacity_, size_ - at);
        if (!imaging_io::preadExact(fd_, {buffer_.get(), static_cast<std::size_t>(n)}, at)) {
            failed_ = true;
            return false;
        }
        start_ = at;
        end_ = at + n;
        return true;
    }

    static constexpr std::uint64_t kWindowBytes = 1u << 20;
    int fd_;
    std::uint64_t size_;
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    bool failed_ = false;
};

// Segments walked in one image at most: real JPEGs have a few dozen (a
// progressive one with restart-free scans well under a hundred).
constexpr int kMaxSegmentsPerImage = 1024;

struct SegmentWalk {
    enum Kind { end, broken, readFailed } kind;
    std::uint64_t at;  // end: the position of the D9 of its end marker; broken: how far the walk read
};

// Walks the JPEG whose start marker (FF D8) is at `p` by its segments: a
// segment that carries a length is skipped whole, so markers inside it (the
// end marker of an EXIF thumbnail in APP1) do not end the image; entropy-coded
// data after a start-of-scan is searched for the next marker (FF 00 stuffing,
// restart markers and fill bytes are part of the data).
SegmentWalk walkSegments(ChunkReader& reader, std::uint64_t p, std::uint64_t size) {
    std::uint64_t q = p + 2;
    bool inScan = false;
    for (int segments = 0; segments <= kMaxSegmentsPerImage;) {
        if (inScan) {
            q = reader.nextFF(q, size - 1);
            if (reader.failed()) return {SegmentWalk::readFailed, q};
            if (q + 1 >= size) return {SegmentWalk::broken, q};
            const int next = reader.at(q + 1);
            if (next < 0) return {SegmentWalk::readFailed, q};
            if (next == 0xFF) {
                q += 1;
                continue;
            }
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                q += 2;
                continue;
            }
            inScan = false;  // a marker stands at q
        }
        if (q + 1 >= size) return {SegmentWalk::broken, q};
        const int first = reader.at(q);
        if (first != 0xFF) return {first < 0 ? SegmentWalk::readFailed : SegmentWalk::broken, q};
        std::uint64_t m = q + 1;
        int code;
        while ((code = reader.at(m)) == 0xFF && m + 1 < size) ++m;  // fill bytes
        if (code < 0) return {SegmentWalk::readFailed, m};
        if (code == 0xD9) return {SegmentWalk::end, m};
        if (code == 0x01) {  // standalone
            q = m + 1;
            continue;
        }
        if (code == 0xFF || code == 0x00 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || m + 2 >= size)
            return {SegmentWalk::broken, m};
        const int high = reader.at(m + 1), low = reader.at(m + 2);
        if (high < 0 || low < 0) return {SegmentWalk::readFailed, m};
        const std::uint64_t length = (static_cast<std::uint64_t>(high) << 8) | static_cast<std::uint64_t>(low);
        if (length < 2 || m + 1 + length > size) return {SegmentWalk::broken, m};
        q = m + 1 + length;
        ++segments;
        if (code == 0xDA) inScan = true;
    }
    return {SegmentWalk::broken, q};
}

}  // namespace

bool NikonEmbeddedJPEGExtractor::isNikonRawExtension(const std::filesystem::path& path) {
    const std::string ext = imaging_io::lowercaseExtension(path);
    return ext == "nef" || ext == "nrw";
}

bool NikonEmbeddedJPEGExtractor::isOtherTIFFRawExtension(const std::filesystem::path& path) {
    const std::string ext = imaging_io::lowercaseExtension(path);
    return ext == "dng" || ext == "cr2" || ext == "arw" || ext == "pef" || ext == "sr2";
}

namespace {

// Segments read before the frame header at most: camera previews carry a few
// application segments (EXIF, MPF, ICC) and tables before it.
constexpr int kMaxSegmentsBeforeFrame = 64;

// Whether the JPEG at `location` reaches an 8-bit baseline (C0), extended
// (C1) or progressive (C2) frame header before its scan, walking its segment
// headers by small positioned reads inside its range.
bool hasDisplayableFrame(int fd, const EmbeddedJPEGLocation& location) {
    const std::uint64_t end = location.offset + static_cast<std::uint64_t>(location.length);
    std::uint64_t at = location.offset + 2;
    for (int segment = 0; segment < kMaxSegmentsBeforeFrame; ++segment) {
        std::uint8_t header[5];
        if (at + sizeof header > end || !imaging_io::preadExact(fd, header, at)) return false;
        if (header[0] != 0xFF) return false;
        const std::uint8_t marker = header[1];
        const std::uint64_t length = (std::uint64_t{header[2]} << 8) | header[3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) return header[4] == 8;
        // Any other frame kind (lossless, hierarchical, arithmetic), a scan
        // before a frame, or a marker without a length is no preview.
        if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
            marker == 0xDA || marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) ||
            marker == 0x01 || marker == 0xFF || length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

}  // namespace

std::vector<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::validatedPreviewLocations(int fd) {
    const auto size = imaging_io::regularFileSize(fd);
    if (!size || *size < kMinimumFileSize) return {};
    const auto parser = TIFFParser::fromDescriptor(fd, *size);
    if (!parser) return {};
    std::vector<EmbeddedJPEGLocation> previews;
    for (const auto& location : parser->declaredJPEGLocations()) {
        if (location.length < minimumCandidateLength) continue;
        if (location.offset + static_cast<std::uint64_t>(location.length) > *size) continue;
        std::uint8_t soi[2];
        if (!imaging_io::preadExact(fd, soi, location.offset) || soi[0] != 0xFF || soi[1] != 0xD8) continue;
        if (!hasDisplayableFrame(fd, location)) continue;
        previews.push_back(location);
    }
    return previews;
}

std::vector<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::scannedJPEGLocations(int fd, std::uint64_t fileSize) {
    std::vector<EmbeddedJPEGLocation> found;
    if (fileSize <= 4) return found;
    ChunkReader reader(fd, fileSize);
    // Walks that break are paid for from this budget (their reach beyond the
    // point the scan resumes at would otherwise be read again and again);
    // once it is spent, the first end marker ends each image.
    std::uint64_t walkBudget = 2 * fileSize + (16u << 20);
    std::uint64_t p = 0;
    while (p + 4 < fileSize) {
        p = reader.nextFF(p, fileSize - 4);
        if (reader.failed()) return {};
        if (p + 4 >= fileSize) break;
        if (reader.at(p + 1) != 0xD8 || reader.at(p + 2) != 0xFF) {
            if (reader.failed()) return {};
            ++p;
            continue;
        }
        std::uint64_t endMarker = 0;  // position of the D9
        if (walkBudget > 0) {
            const SegmentWalk walk = walkSegments(reader, p, fileSize);
            if (walk.kind == SegmentWalk::readFailed) return {};
            if (walk.kind == SegmentWalk::end) endMarker = walk.at;
            else walkBudget -= std::min(walkBudget, walk.at - p);
        }
        if (endMarker == 0) {
            // Not a well-formed image: it ends at the first FF D9 after its start.
            std::uint64_t q = p + 3;
            for (;;) {
                q = reader.nextFF(q, fileSize - 1);
                if (reader.failed()) return {};
                if (q + 1 >= fileSize) return found;  // no end marker: the scan ends here
                const int next = reader.at(q + 1);
                if (next < 0) return {};
                if (next == 0xD9) break;
                ++q;
            }
            endMarker = q + 1;
        }
        const std::uint64_t length = endMarker + 1 - p;
        if (length > 65536) found.push_back({p, static_cast<std::int64_t>(length)});
        p = endMarker + 1;
    }
    if (reader.failed()) return {};
    return found;
}

std::vector<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::jpegLocations(int fd) {
    const auto size = imaging_io::regularFileSize(fd);
    if (!size || *size < kMinimumFileSize) return {};
    const auto parser = TIFFParser::fromDescriptor(fd, *size);
    if (!parser) return scannedJPEGLocations(fd, *size);
    std::vector<EmbeddedJPEGLocation> survivors;
    for (const auto& location : parser->declaredJPEGLocations()) {
        if (location.length < minimumCandidateLength) continue;
        if (location.offset + static_cast<std::uint64_t>(location.length) > *size) continue;
        std::uint8_t soi[2];
        if (!imaging_io::preadExact(fd, soi, location.offset)) continue;
        if (soi[0] != 0xFF || soi[1] != 0xD8) continue;
        survivors.push_back(location);
    }
    if (survivors.empty()) return scannedJPEGLocations(fd, *size);
    return survivors;
}

std::vector<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::jpegLocations(const std::filesystem::path& path) {
    auto file = imaging_io::openRegularFile(path);
    if (!file) return {};
    return jpegLocations(file->fd.get());
}

std::optional<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::choosePreview(
    const std::vector<EmbeddedJPEGLocation>& candidates) {
    if (candidates.empty()) return std::nullopt;
    auto sorted = candidates;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.length < b.length; });
    for (const auto& c : sorted)
        if (c.length >= previewMinimumLength) return c;
    return sorted.front();
}

std::optional<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::chooseBest(
    const std::vector<EmbeddedJPEGLocation>& candidates) {
    std::optional<EmbeddedJPEGLocation> best;
    for (const auto& c : candidates)
        if (!best || c.length > best->length) best = c;
    return best;
}

std::optional<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::previewJPEGLocation(const std::filesystem::path& path) {
    return choosePreview(jpegLocations(path));
}

std::optional<EmbeddedJPEGLocation> NikonEmbeddedJPEGExtractor::bestJPEGLocation(const std::filesystem::path& path) {
    return chooseBest(jpegLocations(path));
}

namespace {

// One reusable copy buffer per thread: no allocation per chunk or per file.
std::vector<std::uint8_t>& copyBuffer() {
    thread_local std::vector<std::uint8_t> chunk(NikonEmbeddedJPEGExtractor::copyChunkBytes);
    return chunk;
}

// Copies `length` bytes at `offset` of `sourceFd` to the current position of
// `destinationFd`. In the kernel first (copy_file_range; the bytes need no
// inspection here, and only one copy of them is made); where the kernel
// cannot (another file system, an old kernel) by positioned reads into one
// reusable buffer per thread. Stops early, without failing, when the source
// ends; the caller's size check catches that.
bool copyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, int destinationFd) {
    std::uint64_t position = offset;
    std::uint64_t remaining = length;
    while (remaining > 0) {
        auto in = static_cast<loff_t>(position);
        const ssize_t n = ::copy_file_range(sourceFd, &in, destinationFd, nullptr,
                                            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && position == offset &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
            break;  // not possible between these two files: copy through the buffer
        if (n < 0) return false;
        if (n == 0) return true;
        position += static_cast<std::uint64_t>(n);
        remaining -= static_cast<std::uint64_t>(n);
    }
    while (remaining > 0) {
        auto& chunk = copyBuffer();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        ssize_t n;
        do n = ::pread(sourceFd, chunk.data(), want, static_cast<off_t>(position));
        while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        if (n == 0) break;
        if (!writeAll(destinationFd, {chunk.data(), static_cast<std::size_t>(n)})) return false;
        position += static_cast<std::uint64_t>(n);
        remaining -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Truncates the caller's destination and rewinds it; false when either fails.
bool resetDestination(int destinationFd) {
    return ::ftruncate(destinationFd, 0) == 0 && ::lseek(destinationFd, 0, SEEK_SET) == 0;
}

// The destination holds exactly `length` bytes, is a regular single-link file
// and is on stable storage.
bool verifyDestination(int destinationFd, std::int64_t length, bool flushToDisk = true) {
    struct stat st {};
    if (::fstat(destinationFd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != length) return false;
    return !flushToDisk || ::fsync(destinationFd) == 0;
}

// Reads [from, from + length) of the source in chunks, hashing every byte
// into `source` (when given), and writes the part inside the JPEG's range to
// the destination, hashing it into `jpeg`. Stops early, without failing, when
// the source ends.
bool hashingCopy(int sourceFd, std::uint64_t from, std::uint64_t length, const EmbeddedJPEGLocation& location,
                 int destinationFd, Sha256* source, Sha256& jpeg, std::vector<std::uint8_t>* retained) {
    auto& chunk = copyBuffer();
    const std::uint64_t jpegStart = location.offset;
    const std::uint64_t jpegEnd = location.offset + static_cast<std::uint64_t>(location.length);
    std::uint64_t position = from;
    const std::uint64_t end = from + length;
    while (position < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - position, chunk.size()));
        ssize_t n;
        do n = ::pread(sourceFd, chunk.data(), want, static_cast<off_t>(position));
        while (n < 0 && errno == EINTR);
        if (n < 0) return false;
        if (n == 0) break;
        const std::span<const std::uint8_t> got(chunk.data(), static_cast<std::size_t>(n));
        if (source) source->update(got);
        const std::uint64_t a = std::max(position, jpegStart);
        const std::uint64_t b = std::min(position + static_cast<std::uint64_t>(n), jpegEnd);
        if (a < b) {
            const auto part = got.subspan(static_cast<std::size_t>(a - position), static_cast<std::size_t>(b - a));
            jpeg.update(part);
            if (retained) retained->insert(retained->end(), part.begin(), part.end());
            if (!writeAll(destinationFd, part)) return false;
        }
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool NikonEmbeddedJPEGExtractor::extract(const EmbeddedJPEGLocation& location, int sourceFd, int destinationFd,
                                         bool flushToDisk) {
    if (location.length < 0) return false;
    if (!resetDestination(destinationFd)) return false;
    {
        UniqueFd destination(::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0));
        if (!destination) return false;
        if (!copyRange(sourceFd, location.offset, static_cast<std::uint64_t>(location.length), destination.get()))
            return false;
    }
    return verifyDestination(destinationFd, location.length, flushToDisk);
}

std::optional<NikonEmbeddedJPEGExtractor::CopyDigests> NikonEmbeddedJPEGExtractor::extractHashing(
    const EmbeddedJPEGLocation& location, int sourceFd, int destinationFd, bool wholeSource,
    std::vector<std::uint8_t>* retained, bool flushToDisk) {
    if (retained) retained->clear();
    if (location.length < 0) return std::nullopt;
    std::optional<std::uint64_t> size;
    if (wholeSource) {
        size = imaging_io::regularFileSize(sourceFd);
        if (!size) return std::nullopt;
    }
    if (!resetDestination(destinationFd)) return std::nullopt;
    // Kept only when it fits the cap and memory allows; otherwise the caller
    // reads the written file instead.
    std::vector<std::uint8_t>* keep = nullptr;
    if (retained && static_cast<std::uint64_t>(location.length) <= maxRetainedBytes) {
        try {
            retained->reserve(static_cast<std::size_t>(location.length));
            keep = retained;
        } catch (const std::bad_alloc&) {
        }
    }
    Sha256 source, jpeg;
    {
        UniqueFd destination(::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0));
        if (!destination) return std::nullopt;
        const bool copied =
            wholeSource ? hashingCopy(sourceFd, 0, *size, location, destination.get(), &source, jpeg, keep)
                        : hashingCopy(sourceFd, location.offset, static_cast<std::uint64_t>(location.length), location,
                                      destination.get(), nullptr, jpeg, keep);
        if (!copied) {
            if (retained) retained->clear();
            return std::nullopt;
        }
    }
    auto failed = [&] {
        if (retained) retained->clear();
        return std::nullopt;
    };
    // A source that grew or shrank during the pass was not hashed whole.
    if (wholeSource && imaging_io::regularFileSize(sourceFd) != size) return failed();
    if (!verifyDestination(destinationFd, location.length, flushToDisk)) return failed();
    // Exactly the bytes written, or nothing.
    if (keep && keep->size() != static_cast<std::size_t>(location.length)) keep->clear();
    return CopyDigests{jpeg.finishHex(), wholeSource ? source.finishHex() : std::string()};
}

std::optional<NikonEmbeddedJPEGExtractor::CopyDigests> NikonEmbeddedJPEGExtractor::writeKnownHashing(
    const EmbeddedJPEGLocation& location, std::span<const std::uint8_t> bytes, int destinationFd,
    std::vector<std::uint8_t>* retained, bool flushToDisk) {
    if (retained) retained->clear();
    if (location.length <= 0 || bytes.size() != static_cast<std::uint64_t>(location.length)) return std::nullopt;
    if (!resetDestination(destinationFd)) return std::nullopt;
    {
        UniqueFd destination(::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0));
        if (!destination || !writeAll(destination.get(), bytes)) return std::nullopt;
    }
    if (!verifyDestination(destinationFd, location.length, flushToDisk)) return std::nullopt;
    if (retained && bytes.size() <= maxRetainedBytes) {
        try {
            retained->assign(bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            retained->clear();
        }
    }
    return CopyDigests{sha256Hex(bytes), std::string()};
}

namespace {

bool extractChosen(const std::filesystem::path& path, int destinationFd, bool preview) {
    if (!NikonEmbeddedJPEGExtractor::isNikonRawExtension(path)) return false;
    auto source = imaging_io::openRegularFile(path);
    if (!source) return false;
    const auto candidates = NikonEmbeddedJPEGExtractor::jpegLocations(source->fd.get());
    const auto chosen = preview ? NikonEmbeddedJPEGExtractor::choosePreview(candidates)
                                : NikonEmbeddedJPEGExtractor::chooseBest(candidates);
    if (!chosen) return false;
    return NikonEmbeddedJPEGExtractor::extract(*chosen, source->fd.get(), destinationFd);
}

}  // namespace

std::optional<NikonEmbeddedJPEGExtractor::CopyDigests> NikonEmbeddedJPEGExtractor::extractBestJPEGHashing(
    const std::filesystem::path& path, int destinationFd, bool wholeSource) {
    if (!isNikonRawExtension(path)) return std::nullopt;
    auto source = imaging_io::openRegularFile(path);
    if (!source) return std::nullopt;
    const auto chosen = chooseBest(jpegLocations(source->fd.get()));
    if (!chosen) return std::nullopt;
    return extractHashing(*chosen, source->fd.get(), destinationFd, wholeSource);
}

bool NikonEmbeddedJPEGExtractor::extractPreviewJPEG(const std::filesystem::path& path, int destinationFd) {
    return extractChosen(path, destinationFd, true);
}

bool NikonEmbeddedJPEGExtractor::extractBestJPEG(const std::filesystem::path& path, int destinationFd) {
    return extractChosen(path, destinationFd, false);
}

std::optional<int> NikonEmbeddedJPEGExtractor::tiffOrientationValue(int fd) {
    const auto size = imaging_io::regularFileSize(fd);
    if (!size || *size < kMinimumFileSize) return std::nullopt;
    const auto parser = TIFFParser::fromDescriptor(fd, *size);
    if (!parser) return std::nullopt;
    return parser->orientationValue();
}

std::optional<int> NikonEmbeddedJPEGExtractor::tiffOrientationValue(const std::filesystem::path& path) {
    auto file = imaging_io::openRegularFile(path);
    if (!file) return std::nullopt;
    return tiffOrientationValue(file->fd.get());
}

ImageDisplayOrientation NikonEmbeddedJPEGExtractor::displayOrientation(const std::filesystem::path& path) {
    if (!isNikonRawExtension(path)) return ImageDisplayOrientation::up;
    const auto value = tiffOrientationValue(path);
    if (!value || *value < 0) return ImageDisplayOrientation::up;
    return imageDisplayOrientationFromRawValue(static_cast<std::uint32_t>(*value)).value_or(ImageDisplayOrientation::up);
}

}  // namespace kelvora
