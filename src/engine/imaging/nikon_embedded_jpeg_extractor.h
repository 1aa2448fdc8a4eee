#pragma once
// NikonEmbeddedJPEGExtractor: finds the complete JPEG renderings embedded in a
// TIFF-structured RAW file, picks one for a purpose, and copies its bytes into
// a caller's file without decoding anything; reads the display orientation of
// NEF/NRW files from their first IFD.
//
// All functions are static, synchronous and reentrant (no shared state); they
// open, read and close the source themselves, by positioned reads only. No
// function reports an error: failures give an empty list, absent, `up` or
// false. Path variants accept only regular files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/imaging/image_display_orientation.h"
#include "engine/imaging/tiff_parser.h"

namespace kelvora {

// An embedded JPEG's bytes that a caller has read from the source already.
struct KnownEmbeddedJPEG {
    EmbeddedJPEGLocation location;
    std::span<const std::uint8_t> bytes;
};

class NikonEmbeddedJPEGExtractor {
public:
    NikonEmbeddedJPEGExtractor() = delete;

    // Declared JPEGs shorter than this are not candidates (thumbnails).
    static constexpr std::int64_t minimumCandidateLength = 65537;
    // The preview choice prefers the smallest candidate of at least this size.
    static constexpr std::int64_t previewMinimumLength = 262144;
    static constexpr std::size_t copyChunkBytes = 1u << 20;

    // Validated candidates in discovery order (IFD chain depth first; when
    // none survives, a scan of the whole file for JPEG markers). Any file.
    static std::vector<EmbeddedJPEGLocation> jpegLocations(const std::filesystem::path& path);
    // The same over an open regular file (the descriptor stays open; its
    // file position is not used).
    static std::vector<EmbeddedJPEGLocation> jpegLocations(int fd);

    // The smallest candidate of at least 256 KiB, else the smallest one.
    static std::optional<EmbeddedJPEGLocation> previewJPEGLocation(const std::filesystem::path& path);
    // The largest candidate; the first one among equals.
    static std::optional<EmbeddedJPEGLocation> bestJPEGLocation(const std::filesystem::path& path);
    static std::optional<EmbeddedJPEGLocation> choosePreview(const std::vector<EmbeddedJPEGLocation>& candidates);
    static std::optional<EmbeddedJPEGLocation> chooseBest(const std::vector<EmbeddedJPEGLocation>& candidates);

    // Copy the preview (or largest) candidate of a "nef"/"nrw" file (any
    // letter case) into `destinationFd`, which belongs to the caller and stays
    // open: it is truncated and rewritten, and on success holds exactly the
    // JPEG's bytes, is a regular file with one link and has been fsync'ed.
    // Other extensions give false without opening the source. On failure the
    // destination may hold partial bytes; the caller discards it.
    static bool extractPreviewJPEG(const std::filesystem::path& path, int destinationFd);
    static bool extractBestJPEG(const std::filesystem::path& path, int destinationFd);
    // The copy and verification step on its own, from an open source
    // descriptor (for callers that hold the RAW file open). With
    // `flushToDisk` false the destination is verified but not flushed: the
    // caller flushes it before anything names it (a batch flushes many on a
    // worker while it copies the next).
    static bool extract(const EmbeddedJPEGLocation& location, int sourceFd, int destinationFd,
                        bool flushToDisk = true);

    // SHA-256 digests (lower-case hex) taken while copying.
    struct CopyDigests {
        std::string jpegSHA256;    // of the bytes written to the destination
        std::string sourceSHA256;  // of the whole source file; empty unless asked for
    };
    // As extract(), with the copied bytes hashed as they pass, so no second
    // read of the result is needed. With `wholeSource`, the source is read
    // once from its first byte to its end in large positioned reads, every
    // byte hashed, and the JPEG's range copied out of that same pass (for
    // callers that must hash the whole source anyway). Absent when extract()
    // would give false, or when the source's length changes during the pass.
    // With `retained`, the JPEG's bytes as written are also kept there (so a
    // caller can decode them without reading the file back); it is left empty
    // on failure and for a JPEG longer than `maxRetainedBytes`. `flushToDisk`
    // as for extract().
    static std::optional<CopyDigests> extractHashing(const EmbeddedJPEGLocation& location, int sourceFd,
                                                     int destinationFd, bool wholeSource,
                                                     std::vector<std::uint8_t>* retained = nullptr,
                                                     bool flushToDisk = true);
    // As extractHashing() without `wholeSource`, for a caller that has read
    // the JPEG at `location` already (from the same descriptor, while hashing
    // the whole source): `bytes` are written and hashed instead of being read
    // again. Absent when `bytes` do not span `location` or the write fails.
    static std::optional<CopyDigests> writeKnownHashing(const EmbeddedJPEGLocation& location,
                                                        std::span<const std::uint8_t> bytes, int destinationFd,
                                                        std::vector<std::uint8_t>* retained = nullptr,
                                                        bool flushToDisk = true);
    // Memory bound for `retained`: larger previews are read back from their file.
    static constexpr std::uint64_t maxRetainedBytes = 256ull << 20;
    // extractBestJPEG() through extractHashing().
    static std::optional<CopyDigests> extractBestJPEGHashing(const std::filesystem::path& path, int destinationFd,
                                                             bool wholeSource);

    // TIFF Orientation of the first IFD of a "nef"/"nrw" file; `up` for other
    // extensions, unreadable files and values outside 1 to 8.
    static ImageDisplayOrientation displayOrientation(const std::filesystem::path& path);
    // The raw Orientation value of the first IFD of any TIFF file.
    static std::optional<int> tiffOrientationValue(const std::filesystem::path& path);
    static std::optional<int> tiffOrientationValue(int fd);

    // Marker scan fallback: JPEGs longer than 65,536 bytes, in file order, each
    // from FF D8 FF to its end marker. A well-formed JPEG is walked by its
    // segments' lengths, so an end marker inside one of its segments (the
    // EXIF thumbnail in APP1) does not end it; one whose structure breaks ends
    // at the first FF D9 after its start. Reads the file in bounded chunks;
    // empty when any read fails or the file ends short of `fileSize`.
    static std::vector<EmbeddedJPEGLocation> scannedJPEGLocations(int fd, std::uint64_t fileSize);

    static bool isNikonRawExtension(const std::filesystem::path& path);

    // TIFF-structured RAW formats besides Nikon's whose previews the IFD walk
    // finds ("dng", "cr2", "arw", "pef", "sr2", any letter case).
    static bool isOtherTIFFRawExtension(const std::filesystem::path& path);
    // The declared JPEGs of a TIFF file (JPEG tags or a JPEG strip) that are
    // displayable previews: at least `minimumCandidateLength` bytes, inside
    // the file, starting with a start-of-image marker and framed as an 8-bit
    // baseline, extended or progressive JPEG (a lossless sensor JPEG is not a
    // preview). No marker scan: a file whose walk finds none gives an empty
    // list, and the caller asks another extractor.
    static std::vector<EmbeddedJPEGLocation> validatedPreviewLocations(int fd);
};

}  // namespace kelvora
