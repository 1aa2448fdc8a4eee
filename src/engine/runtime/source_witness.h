#pragma once
// File-level witnesses of a photo, computed from the file system and the
// file's bytes without decoding: the revision witness and cache revision keys,
// the content witness, the collision probe, the whole-file SHA-256, the
// status-change date, and the descriptor-bound native source observation.
//
// Every function is re-entrant, keeps no shared state (apart from the
// file-system-type check below), may run on any thread, blocks on file I/O and
// never throws: a failure yields no value or false. Digests are 64 lower-case
// hex digits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/date.h"
#include "base/unique_fd.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

// FAT and exFAT hand out inode numbers when an inode is loaded, so they are not
// stable across mounts or cache evictions. Witnesses that would hash a file's
// inode hash 0 instead on those file systems, and the volume UUID in place of
// the device number.
//
// The check answers the file system's statfs type for a path (or an open
// descriptor when `fd` >= 0), or no value when it cannot be had. The process-
// wide check defaults to statfs/fstatfs; tests replace it with a
// ScopedFileSystemTypeCheck. Its answer is remembered per mount (device and
// the kernel's mount id, read with the file's own status) for the life of the
// mount, so witnesses do not ask it again. Thread-safe.
using FileSystemTypeCheck = std::function<std::optional<std::uint64_t>(const std::string& path, int fd)>;

inline constexpr std::uint64_t kMsdosSuperMagic = 0x4d44;
inline constexpr std::uint64_t kExfatSuperMagic = 0x2011BAB0;
// FUSE hands out node ids per mount (a card through fusefat, for one).
inline constexpr std::uint64_t kFuseSuperMagic = 0x65735546;

// True when the file system at `path` (or behind `fd`) has unstable inode numbers.
bool fileSystemHasUnstableInodes(const std::string& path, int fd = -1);

// Installs `check` as the process-wide file-system-type check for its lifetime.
class ScopedFileSystemTypeCheck {
public:
    explicit ScopedFileSystemTypeCheck(FileSystemTypeCheck check);
    ~ScopedFileSystemTypeCheck();
    ScopedFileSystemTypeCheck(const ScopedFileSystemTypeCheck&) = delete;
    ScopedFileSystemTypeCheck& operator=(const ScopedFileSystemTypeCheck&) = delete;

private:
    std::shared_ptr<const FileSystemTypeCheck> previous_;
};

// SHA-256 over "kelvora-source-revision-v1|dev=..|ino=..|size=..|ctime=S.N"
// from the status of the file that `url` reaches (links resolved, final entry
// not followed). No value unless that is a regular file.
std::optional<std::string> sourceRevisionWitness(const std::filesystem::path& url);

// The same witness from status fields the caller already holds for a regular
// file reached without links (a directory listing's entry); `unstableInodes`
// as fileSystemHasUnstableInodes answers for its file system.
std::string sourceRevisionWitness(std::uint64_t device, std::uint64_t inode, std::int64_t size,
                                  std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds, bool unstableInodes);
// The same witness appended to `out` (a key being written needs no text of its own).
void appendSourceRevisionWitness(std::string& out, std::uint64_t device, std::uint64_t inode, std::int64_t size,
                                 std::int64_t ctimeSeconds, std::int64_t ctimeNanoseconds, bool unstableInodes);

// "cache-revision-v2:" + 1-16 lower-case hex digits + ":" + 64 lower-case hex digits.
bool isVerifiedRevisionKey(std::string_view key);

// The key verifies and its witness part equals the file's current revision witness.
bool revisionWitnessMatchesSource(const std::filesystem::path& url, std::string_view cacheRevisionKey);

// Builds the verified cache revision key from the scanner's legacy key (1 to 16
// lower-case hex digits) and the revision witness; no value when the witness
// cannot be computed.
std::optional<std::string> makeVerifiedRevisionKey(std::string_view legacyKey, const std::filesystem::path& url);

// Sample offsets for a file of `size` bytes: floor(M*i/8), i = 0..8, with
// M = size - 4096 (0 for files under 4096 bytes), without duplicates, ascending.
std::vector<std::uint64_t> sourceWitnessSampleOffsets(std::uint64_t size);

// SHA-256 over the revision metadata plus up to nine sampled 4,096-byte blocks.
std::optional<std::string> sourceContentWitness(const std::filesystem::path& url);

// SHA-256 over the size and the same samples: equal for byte-identical copies.
std::optional<std::string> sourceCollisionProbe(const std::filesystem::path& url);

// SHA-256 of the whole file, streamed in 8 MiB reads (no mapping).
std::optional<std::string> sourceFileSHA256(const std::filesystem::path& url);

// The file's status-change time; no file-type test.
std::optional<Date> sourceStatusChangeDate(const std::filesystem::path& url);

// SHA-256 of exactly the first `byteCount` bytes behind `fd`, by positioned
// reads into one reusable buffer per thread; no value for byteCount <= 0, a short file or a
// read error. The descriptor's offset is left alone.
std::optional<std::string> sha256HexOfDescriptor(int fd, std::int64_t byteCount);

// An allocator that leaves the elements a vector grows by uninitialised, for
// buffers filled by a read right after they are sized.
template <class T>
struct DefaultInitAllocator {
    using value_type = T;
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const DefaultInitAllocator<U>&) const noexcept {
        return true;
    }
};
// Blocks of at least 1 MiB for kept bytes, from a small process-wide pool of
// released blocks (at most 8, 128 MiB together; a block is reused for a
// request of at least half its size), so the photos observed one after
// another, eight at a time too, write into pages already faulted in instead
// of fresh ones. Uninitialised. keptBlockAllocate throws std::bad_alloc.
inline constexpr std::size_t kPooledKeptBlockBytes = 1u << 20;
void* keptBlockAllocate(std::size_t bytes);
void keptBlockRelease(void* block) noexcept;
// Frees every pooled block (tests start from an empty pool).
void releasePooledKeptBlocks();
// Blocks in the pool now.
std::size_t pooledKeptBlockCount();

// DefaultInitAllocator whose large blocks come from the kept-block pool.
template <class T>
struct KeptBytesAllocator : DefaultInitAllocator<T> {
    using value_type = T;
    KeptBytesAllocator() = default;
    template <class U>
    KeptBytesAllocator(const KeptBytesAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = KeptBytesAllocator<U>;
    };
    T* allocate(std::size_t n) {
        if (n * sizeof(T) < kPooledKeptBlockBytes) return std::allocator<T>{}.allocate(n);
        return static_cast<T*>(keptBlockAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kPooledKeptBlockBytes) return std::allocator<T>{}.deallocate(p, n);
        keptBlockRelease(p);
    }
    template <class U>
    bool operator==(const KeptBytesAllocator<U>&) const noexcept {
        return true;
    }
};
// Bytes kept from a file as it is hashed; sizing them does not zero them, and
// large ones reuse pooled blocks.
using KeptBytes = std::vector<std::uint8_t, KeptBytesAllocator<std::uint8_t>>;

// A byte range of a file to keep while it is hashed.
struct KeptRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
// sha256HexOfDescriptor, also copying the bytes of `range` (which must lie
// within the first `byteCount` bytes) into `kept` as they pass, so they need
// not be read again. `kept` is cleared on failure.
std::optional<std::string> sha256HexOfDescriptor(int fd, std::int64_t byteCount, KeptRange range,
                                                 KeptBytes& kept);

// A file's bytes held in memory: an anonymous mapping whose pages are faulted
// in by one call, since touching tens of megabytes page by page costs more
// than reading them. Released mappings of up to 128 MiB are kept in a small
// process-wide pool (at most 4, 256 MiB together) and handed to the next
// photo of a size they fit, so a run of photos does not fault in fresh pages
// for each. Move-only; returned to the pool or unmapped on destruction. Any
// thread.
class FileBytes {
public:
    // None when `size` is 0 or memory cannot be had.
    static std::optional<FileBytes> allocate(std::size_t size);
    // Unmaps every pooled mapping (tests start from an empty pool).
    static void releasePooledMappings();
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    FileBytes(std::uint8_t* data, std::size_t size, std::size_t capacity)
        : data_(data), size_(size), capacity_(capacity) {}
    void release();
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes mapped
};

struct OwnedDataAndDigest {
    FileBytes bytes;
    std::string sha256;
};
// Reads exactly `byteCount` bytes behind `fd` by positioned reads and hashes
// them during the read; same failures as sha256HexOfDescriptor.
std::optional<OwnedDataAndDigest> ownedDataAndDigest(int fd, std::int64_t byteCount);

// A file's identity at one moment; exists only for a regular file larger than 0.
struct NativeSourceFingerprint {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t byteCount = 0;
    std::int64_t modificationSeconds = 0;
    std::int64_t modificationNanoseconds = 0;
    std::int64_t statusChangeSeconds = 0;
    std::int64_t statusChangeNanoseconds = 0;

    bool operator==(const NativeSourceFingerprint&) const = default;

    // Fingerprint of the file behind `fd`; none for anything but a non-empty regular file.
    static std::optional<NativeSourceFingerprint> ofDescriptor(int fd);
};

// One observation of a photo file: the file opened once without following
// links, fingerprinted before and after its bytes were read through that same
// descriptor, with the descriptor kept open so later checks can prove nothing
// changed. Immutable; shared by reference; the descriptor closes when the last
// holder releases it.
class NativeSourceObservation {
public:
    NativeSourceObservation(UniqueFd descriptor, std::filesystem::path canonicalURL, NativeSourceFingerprint fingerprint,
                            std::string assetSHA256, std::optional<FileBytes> immutableBytes,
                            bool unstableInodes = false, KeptBytes embeddedPreview = {},
                            std::uint64_t embeddedPreviewOffset = 0);

    int descriptor() const { return descriptor_.get(); }
    const std::filesystem::path& canonicalURL() const { return canonicalURL_; }
    const NativeSourceFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& assetSHA256() const { return assetSHA256_; }
    // The file's bytes as read; present only for non-RAW files.
    const std::optional<FileBytes>& immutableBytes() const { return immutableBytes_; }

    // A Nikon RAW file's largest embedded JPEG (the one its full preview is
    // extracted from), kept from the pass that hashed the file; empty when
    // none was found or kept.
    const KeptBytes& embeddedPreview() const { return embeddedPreview_; }
    // Where that JPEG starts in the file.
    std::uint64_t embeddedPreviewOffset() const { return embeddedPreviewOffset_; }

    // The held descriptor still shows the stored fingerprint.
    bool descriptorIsUnchanged() const;
    // The file's bytes read again through the held descriptor, for an
    // observation that kept none; none unless the descriptor shows the stored
    // fingerprint before and after the read (the version that was hashed).
    std::optional<FileBytes> readBytes() const;
    // The file lies on a file system whose inode numbers are not stable.
    bool unstableInodes() const { return unstableInodes_; }

private:
    UniqueFd descriptor_;
    std::filesystem::path canonicalURL_;
    NativeSourceFingerprint fingerprint_;
    std::string assetSHA256_;
    std::optional<FileBytes> immutableBytes_;
    bool unstableInodes_ = false;
    KeptBytes embeddedPreview_;
    std::uint64_t embeddedPreviewOffset_ = 0;
};

// The revision witness of the file as it was when observed (equal to
// sourceRevisionWitness of its URL while the file is unchanged).
std::string sourceRevisionWitness(const NativeSourceObservation& observation);
// The observation still describes the file that the request's URL reaches now:
// the held descriptor is unchanged, the URL resolves to the same canonical path,
// and a fresh open of that path shows the same fingerprint.
bool nativeObservationStillMatchesCurrentRoute(const NativeSourceObservation& observation,
                                               const ImportPhotoIdentityRequest& request);

// The URL with symbolic links resolved and "." / ".." removed; no value when a
// component cannot be resolved (a dangling link, a missing file).
std::optional<std::filesystem::path> canonicalFilePath(const std::filesystem::path& url);

// While one is alive on a thread, canonicalFilePath on that thread resolves
// each folder once and remembers it, so one operation that checks the same
// path many times pays for its folders once; the last component is still
// examined on every call (a link there is resolved in full). Nested scopes
// share the outermost memo. Not movable; for one operation, not longer.
class ScopedResolvedFolders {
public:
    ScopedResolvedFolders();
    ~ScopedResolvedFolders();
    ScopedResolvedFolders(const ScopedResolvedFolders&) = delete;
    ScopedResolvedFolders& operator=(const ScopedResolvedFolders&) = delete;

private:
    bool owner_ = false;
};

}  // namespace kelvora
