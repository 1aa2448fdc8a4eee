#pragma once
// Hands the decoded, upright image of an identity render over to the analysis
// engine, so the photo is not decoded twice. An image is handed over only
// while its file is unchanged (same canonical path, same revision witness), at
// most once, and the store never holds more than 8 images, more than
// 402,653,184 bytes of pixels, or any image for longer than 20 seconds.
//
// Tokens never keep an image alive on their own: a token reaches its image
// only while its publication is still stored. Resolutions carry tokens for
// many photos at once (thousands in a scan), so a token that owned its pixels
// would put every decoded photo of a shoot in memory.
//
// All members are thread-safe. One mutex guards the store; it is never held
// while a file is observed, and is taken with no other identity lock held.
// Expiry runs as a short task on the scheduler's thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "engine/imaging/image.h"

namespace kelvora {

class ImportPhotoDecodedVisualHandoff {
public:
    static constexpr std::size_t capacity = 8;
    static constexpr std::int64_t byteBudget = 402'653'184;  // also the largest image stored
    static constexpr std::chrono::seconds expiryDelay{20};

    // Names one publication. Compared by identity (the shared pointer).
    class Token {
    public:
        // The published image while its publication is stored; none once it was
        // taken, evicted, expired, replaced, or never stored.
        std::optional<Image> image() const;
        const std::string& canonicalSourcePath() const { return canonicalSourcePath_; }
        const std::string& revisionWitness() const { return revisionWitness_; }
        std::uint64_t generation() const { return generation_; }

    private:
        friend class ImportPhotoDecodedVisualHandoff;
        Token(std::weak_ptr<const Image> image, std::string path, std::string witness, std::uint64_t generation)
            : image_(std::move(image)), canonicalSourcePath_(std::move(path)),
              revisionWitness_(std::move(witness)), generation_(generation) {}
        std::weak_ptr<const Image> image_;
        std::string canonicalSourcePath_;
        std::string revisionWitness_;
        std::uint64_t generation_;
    };
    using TokenRef = std::shared_ptr<const Token>;

    // A store whose expiries run on `scheduler`, which must outlive it.
    explicit ImportPhotoDecodedVisualHandoff(Scheduler& scheduler);
    ~ImportPhotoDecodedVisualHandoff();
    ImportPhotoDecodedVisualHandoff(const ImportPhotoDecodedVisualHandoff&) = delete;
    ImportPhotoDecodedVisualHandoff& operator=(const ImportPhotoDecodedVisualHandoff&) = delete;

    // The process-wide store, over the system scheduler.
    static ImportPhotoDecodedVisualHandoff& shared();

    // Stores `image` for the file at `url` under the given revision witness (or
    // the file's current one when none is given) and returns the token of this
    // publication. None when no witness can be had: then nothing is stored and
    // no generation is used. An image whose stride x height is 0 or above the
    // byte budget gets a token but is not stored. Older publications are
    // evicted first-published-first-out until the bounds hold; the new one
    // expires after `expiryDelay`.
    TokenRef publish(Image image, const std::filesystem::path& url,
                     const std::optional<std::string>& revisionWitness = std::nullopt);

    // The token's image when `url` reaches the token's file, the file's revision
    // witness still equals the token's, and the token's publication is still
    // stored. In every case the stored entry of `url` is removed when it is
    // this token's publication.
    std::optional<Image> take(const Token& token, const std::filesystem::path& url);

    // Removes whatever is stored for `url` and returns its image when the file's
    // current revision witness equals the one it was published with.
    std::optional<Image> take(const std::filesystem::path& url);

    // For tests and diagnostics.
    std::size_t storedCount() const;
    std::int64_t totalByteCost() const;

private:
    struct Entry {
        std::shared_ptr<const Image> image;
        std::string revisionWitness;
        std::uint64_t generation = 0;
        std::int64_t byteCost = 0;
    };
    struct State {
        mutable std::mutex lock;
        std::map<std::string, Entry> entries;
        std::deque<std::string> order;  // publication order, oldest first
        std::int64_t totalByteCost = 0;
        std::uint64_t nextGeneration = 0;

        std::optional<Entry> removeLocked(const std::string& key);
        std::optional<Entry> removeIfCurrent(const std::string& key, std::uint64_t generation);
        // Moves evicted entries to `evicted`, so their pixels are freed outside the lock.
        void evictToBoundsLocked(std::vector<Entry>& evicted);
    };

    Scheduler& scheduler_;
    std::shared_ptr<State> state_;
};

}  // namespace kelvora
