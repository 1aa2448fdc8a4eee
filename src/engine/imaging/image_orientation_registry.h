#pragma once
// ImageOrientationRegistry: how the application's own preview files must be
// turned. For each preview it remembers either an explicit orientation or the
// source photo it was cut from; every answer is bound to file generations (a
// fingerprint of a file's device, inode, size and last change), so a preview
// or source that was replaced or modified never receives an orientation
// recorded for its predecessor. In memory only; a new process starts empty.
//
// The two kinds of file are bound differently. A source photo's generation
// holds its status-change time, so any change to it (even of its permissions)
// drops what was derived from it. A preview is a file of our own caches,
// whose access time the disk budget marks on every use; marking the access
// time changes the status-change time too, so a preview's generation holds
// its modification time instead, which only a rewrite changes.
//
// Keys are paths made absolute and lexically normalised ("." and ".."
// removed, symbolic links not resolved). Any thread may call any function;
// one mutex guards the maps and is never held during file-system work, so a
// registration made concurrently always wins over a lookup in flight.
// Nothing is reported: every doubt gives an absent answer, upon which
// callers use the file's own metadata (metadataOrientation).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/imaging/image_display_orientation.h"

namespace kelvora {

class ImageOrientationRegistry {
public:
    // Reads a source's orientation on the first lookup of one of its previews
    // (default: rawSourceOrientation). Absent when the source cannot be read:
    // the lookup then has no answer and the preview's own metadata applies.
    using SourceOrientationReader =
        std::function<std::optional<ImageDisplayOrientation>(const std::filesystem::path&)>;

    explicit ImageOrientationRegistry(SourceOrientationReader reader = {});

    // The process-wide registry, created on first use.
    static ImageOrientationRegistry& shared();

    // Records an explicit orientation for `preview`, bound to its current
    // generation; drops any source registration of it. (`register(_:for:)`.)
    void registerOrientation(ImageDisplayOrientation orientation, const std::filesystem::path& preview);
    // Records that `preview` shows `source`, bound to both current
    // generations; drops any explicit orientation of the preview.
    void registerSource(const std::filesystem::path& source, const std::filesystem::path& preview);
    // The registered or derived orientation while everything it depends on is
    // unchanged; absent otherwise (and the stale record is dropped). Blocks on
    // status calls, and on reading the source once per source generation.
    std::optional<ImageDisplayOrientation> registeredOrientation(const std::filesystem::path& file);

    // Which time a generation holds: sources' status-change time, previews'
    // modification time (see above).
    enum class GenerationKind { source, preview };
    // "dev=D|ino=I|size=S|ctime=SEC.NSEC" (source) or "...|mtime=SEC.NSEC"
    // (preview) of the regular file at `path` after resolving every symbolic
    // link; absent for anything else.
    static std::optional<std::string> fileGeneration(const std::filesystem::path& path,
                                                     GenerationKind kind = GenerationKind::source);
    static std::string standardizedKey(const std::filesystem::path& path);

private:
    struct OrientationEntry {
        // Absent: the source was looked at and could not be read.
        std::optional<ImageDisplayOrientation> orientation;
        std::optional<std::string> fileGeneration;
        GenerationKind kind = GenerationKind::preview;  // an explicit preview entry, or a source's cached one
    };
    struct SourceRegistration {
        std::string sourceURL;
        std::optional<std::string> sourceGeneration;
        std::optional<std::string> previewGeneration;
        friend bool operator==(const SourceRegistration&, const SourceRegistration&) = default;
    };

    void invalidateSourceRegistration(const std::string& previewKey, const SourceRegistration& expected);

    SourceOrientationReader reader_;
    std::mutex lock_;
    std::unordered_map<std::string, OrientationEntry> orientations_;
    std::unordered_map<std::string, SourceRegistration> sourceRegistrationsByPreviewURL_;
};

}  // namespace kelvora
