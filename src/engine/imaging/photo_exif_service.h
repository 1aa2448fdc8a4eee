#pragma once
// PhotoExifService: the short EXIF summary of a photo (date, camera, lens,
// ISO, aperture, shutter, focal length, pixel size), read with exiftool (the
// configured `ExifToolSettings::executable`, run through ExifToolRunner's
// environment) and kept in a process-wide in-memory cache. No failure leaves
// the service: every one gives none, and none is ever cached.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/photo_exif_summary.h"

namespace kelvora {

// Least recently used summaries under text keys, at most `capacity` of them
// (Linux gives no memory-pressure eviction, so the bound is ours). Thread-safe.
class PhotoExifSummaryCache {
public:
    explicit PhotoExifSummaryCache(std::size_t capacity);

    // The summary under `key`, which becomes the most recently used.
    std::optional<PhotoExifSummary> find(const std::string& key);
    // Stores (or replaces) `summary` under `key`; the least recently used
    // entry goes when the cache would exceed its capacity.
    void insert(const std::string& key, PhotoExifSummary summary);
    std::size_t size() const;

private:
    using Entry = std::pair<std::string, PhotoExifSummary>;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

namespace PhotoExifService {

// exiftool must end within `timeout` of its start; it then gets SIGTERM and,
// after `terminationGrace`, SIGKILL (a hung read costs at most 10 s).
inline constexpr std::chrono::milliseconds timeout{8'000};
inline constexpr std::chrono::milliseconds terminationGrace{2'000};
// A summary's output is a few KiB; more than this is no answer to our question.
inline constexpr std::uint64_t maxOutputBytes = 4u << 20;
inline constexpr std::size_t cacheCapacity = 5'000;

// The options exiftool is given, in order; the photo's absolute path follows
// them.
const std::vector<std::string>& exiftoolOptions();

// The summary of the photo at the absolute path `path`. From the cache when
// it holds the file's path, size and modification time (no process starts);
// otherwise exiftool is run once and a parsed summary is cached. None for a
// relative path, a program that is not an executable file, a failed start, a
// non-zero exit, a time-out (the child is stopped and reaped first), output
// over `maxOutputBytes` or output that `summary` rejects. Blocks for up to
// about 10 s: any thread but the main one; concurrent calls are safe (two
// reads of one uncached photo both run exiftool and store equal results).
std::optional<PhotoExifSummary> readSummary(const std::string& path);

// The summary of exiftool's "-j" output: none when it is not JSON or not an
// array whose first element is an object; otherwise the tags found in that
// object (every field none when it holds none of them). Pure; any thread.
std::optional<PhotoExifSummary> summary(std::string_view exiftoolJSON);

// The process-wide cache `readSummary` uses.
PhotoExifSummaryCache& cache();

}  // namespace PhotoExifService

}  // namespace kelvora
