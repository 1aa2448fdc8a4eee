#pragma once
// The key a scanned photo's caches are filed under, and the one rule for
// whether it may still be used for a file. Three kinds, told by prefix:
//   verified    "cache-revision-v2:<legacy key>:<revision witness>", bound to
//               the file's revision; usable only while the witness matches;
//   unverified  "cache-revision-unverified:…" or "raw-full-unverified:…",
//               made when the file could not be witnessed; never usable;
//   other       any other (older) key; usable.
// The text is the stored form and is never changed. A value type; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

class CacheRevisionKey {
public:
    enum class Kind { verified, unverified, other };

    static constexpr std::string_view verifiedPrefix = "cache-revision-v2:";
    static constexpr std::string_view unverifiedPrefix = "cache-revision-unverified:";
    static constexpr std::string_view rawFullUnverifiedPrefix = "raw-full-unverified:";

    // Parses a stored key; every text is some kind of key.
    explicit CacheRevisionKey(std::string_view text);

    // "cache-revision-v2:<legacy>:<witness>".
    static CacheRevisionKey verified(std::string_view legacyKey, std::string_view witness);
    // "cache-revision-unverified:<legacy>:<tag>" (the tag keeps two unwitnessed files apart).
    static CacheRevisionKey unverified(std::string_view legacyKey, std::string_view tag);

    const std::string& text() const { return text_; }
    Kind kind() const { return kind_; }
    // A verified key whose legacy part is 1 to 16 and whose witness is 64
    // lower-case hexadecimal digits.
    bool isWellFormedVerified() const;
    // The witness part of a well-formed verified key.
    std::optional<std::string_view> witness() const;

    // May a cache still use this key for the file at `source`? A verified key
    // only while it is well formed and its witness equals the file's current
    // revision witness (reads the file's status); unverified keys never;
    // other keys always.
    bool allows(const std::filesystem::path& source) const;

    bool operator==(const CacheRevisionKey&) const = default;

private:
    std::string text_;
    Kind kind_ = Kind::other;
};

}  // namespace kelvora
