/*
 * Keeps a small, time-limited store of decoded images keyed by canonical file path, so a later
 * caller can take an image once while the file's revision witness is unchanged. publish stores an
 * entry under a fresh generation, evicts the oldest publications until the count and byte bounds
 * hold, and schedules an expiry that removes the entry only if its generation is still current.
 * Tokens hold the stored image only weakly, so once the entry is gone the token yields nothing.
 * Every store change happens under State's mutex, and removed entries are carried out of the lock
 * so their pixels are destroyed after it is released.
 */
#include "engine/identity/import_photo_decoded_visual_handoff.h"

#include <algorithm>
#include <vector>

#include "engine/runtime/source_witness.h"

namespace kelvora {

namespace {

// No key means publish and both takes give up, so a url that cannot be canonicalised never matches
// an entry.
std::optional<std::string> canonicalKey(const std::filesystem::path& url) {
    auto p = canonicalFilePath(url);
    if (!p) return std::nullopt;
    return p->string();
}

}  // namespace

std::optional<Image> ImportPhotoDecodedVisualHandoff::Token::image() const {
    // The store's Entry holds the owning pointer, so once that entry is taken, evicted, expired or
    // replaced and its removed copy is destroyed, this returns none.
    if (auto strong = image_.lock()) return *strong;
    return std::nullopt;
}

ImportPhotoDecodedVisualHandoff::ImportPhotoDecodedVisualHandoff(Scheduler& scheduler)
    : scheduler_(scheduler), state_(std::make_shared<State>()) {}

ImportPhotoDecodedVisualHandoff::~ImportPhotoDecodedVisualHandoff() = default;

ImportPhotoDecodedVisualHandoff& ImportPhotoDecodedVisualHandoff::shared() {
    // Allocated once and never deleted, so the process-wide store outlives every caller.
    static auto* instance = new ImportPhotoDecodedVisualHandoff(systemScheduler());
    return *instance;
}

// Caller must hold `lock`. The entry is returned rather than destroyed so its pixels can be freed
// after the lock is dropped.
std::optional<ImportPhotoDecodedVisualHandoff::Entry> ImportPhotoDecodedVisualHandoff::State::removeLocked(
    const std::string& key) {
    auto it = entries.find(key);
    std::optional<Entry> removed;
    if (it != entries.end()) {
        removed = std::move(it->second);
        totalByteCost -= removed->byteCost;
        entries.erase(it);
    }
    // Runs even when no entry exists, removing every occurrence, so `order` never keeps a key that
    // has no entry.
    std::erase(order, key);
    return removed;
}

// Generations are unique per publication, so a stale expiry cannot drop a newer one. Example: A is
// published at generation 5 and B for the same path at 6; the generation-5 expiry finds 6 and
// leaves B stored.
std::optional<ImportPhotoDecodedVisualHandoff::Entry> ImportPhotoDecodedVisualHandoff::State::removeIfCurrent(
    const std::string& key, std::uint64_t generation) {
    std::optional<Entry> removed;
    {
        std::lock_guard guard(lock);
        auto it = entries.find(key);
        if (it == entries.end() || it->second.generation != generation) return std::nullopt;
        removed = removeLocked(key);
    }
    return removed;  // the pixels are released outside the lock
}

void ImportPhotoDecodedVisualHandoff::State::evictToBoundsLocked(std::vector<Entry>& evicted) {
    // The newest entry sits at the back and goes last. Since its cost is at most byteBudget, it
    // fits alone. Example: 300 MB is stored, and 200 MB more exceeds 402,653,184, so the older
    // entry is evicted.
    while ((entries.size() > capacity || totalByteCost > byteBudget) && !order.empty()) {
        std::string oldest = std::move(order.front());
        order.pop_front();
        auto it = entries.find(oldest);
        if (it != entries.end()) {
            totalByteCost -= it->second.byteCost;
            evicted.push_back(std::move(it->second));
            entries.erase(it);
        }
    }
}

ImportPhotoDecodedVisualHandoff::TokenRef ImportPhotoDecodedVisualHandoff::publish(
    Image image, const std::filesystem::path& url, const std::optional<std::string>& revisionWitness) {
    std::optional<std::string> witness = revisionWitness ? revisionWitness : sourceRevisionWitness(url);
    // Returning before the lock means no generation is consumed.
    if (!witness) return nullptr;
    auto key = canonicalKey(url);
    if (!key) return nullptr;

    std::int64_t byteCost = 0;
    // Cost is stride × height in 64 bits. Example: 24,576 × 16,384 = 402,653,184, exactly the
    // budget, so it is still stored.
    const bool overflow = __builtin_mul_overflow(static_cast<std::int64_t>(image.stride()),
                                                 static_cast<std::int64_t>(image.height()), &byteCost);
    // A zero or negative cost is rejected as well as an overflow.
    const bool storable = !overflow && byteCost >= 1 && byteCost <= byteBudget;
    // When nothing is stored the token's weak pointer is empty, so its image() is always none.
    auto held = storable ? std::make_shared<const Image>(std::move(image)) : nullptr;

    TokenRef token;
    std::uint64_t generation = 0;
    std::vector<Entry> released;  // pixels are freed after the lock is released
    {
        std::lock_guard guard(state_->lock);
        generation = ++state_->nextGeneration;
        token = TokenRef(new Token(held, *key, *witness, generation));
        // An unstorable image leaves any older entry for the path in place and schedules no
        // expiry.
        if (!storable) return token;
        // Removing first lets emplace insert rather than fail on an existing key; the replaced
        // publication's token goes empty.
        if (auto replaced = state_->removeLocked(*key)) released.push_back(std::move(*replaced));
        state_->entries.emplace(*key, Entry{std::move(held), *witness, generation, byteCost});
        state_->order.push_back(*key);
        state_->totalByteCost += byteCost;
        state_->evictToBoundsLocked(released);
    }
    std::weak_ptr<State> weakState = state_;
    // The task holds State weakly, so it does nothing once the store is destroyed.
    scheduler_.scheduleAfter(expiryDelay, [weakState, path = *key, generation] {
        if (auto state = weakState.lock()) state->removeIfCurrent(path, generation);
    });
    return token;
}

std::optional<Image> ImportPhotoDecodedVisualHandoff::take(const Token& token, const std::filesystem::path& url) {
    auto key = canonicalKey(url);
    if (!key) return std::nullopt;
    // Only a stored publication of this very token can yield an image; a
    // mismatch still drops that publication, as the file it names is gone.
    auto removed = state_->removeIfCurrent(*key, token.generation());
    // A removed entry always belongs to this token because generations are unique, so this check
    // only rejects a url that reaches another file.
    if (*key != token.canonicalSourcePath()) return std::nullopt;
    auto witness = sourceRevisionWitness(url);
    // The witness is read outside the lock. On a mismatch the entry has already been dropped.
    if (!witness || *witness != token.revisionWitness() || !removed) return std::nullopt;
    return *removed->image;
}

// Removes whatever is stored regardless of generation, so it also consumes a publication whose
// token is held elsewhere.
std::optional<Image> ImportPhotoDecodedVisualHandoff::take(const std::filesystem::path& url) {
    auto key = canonicalKey(url);
    if (!key) return std::nullopt;
    // Read before locking, so the file is never observed while the mutex is held.
    auto witness = sourceRevisionWitness(url);
    std::optional<Entry> removed;
    {
        std::lock_guard guard(state_->lock);
        removed = state_->removeLocked(*key);
    }
    // The entry is gone even when the witness is unreadable or differs.
    if (!removed || !witness || *witness != removed->revisionWitness) return std::nullopt;
    return *removed->image;
}

std::size_t ImportPhotoDecodedVisualHandoff::storedCount() const {
    std::lock_guard guard(state_->lock);
    return state_->entries.size();
}

std::int64_t ImportPhotoDecodedVisualHandoff::totalByteCost() const {
    std::lock_guard guard(state_->lock);
    return state_->totalByteCost;
}

}  // namespace kelvora
