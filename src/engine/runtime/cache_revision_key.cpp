/*
 * Classifies stored cache-key text by its prefix and builds verified and unverified keys in the
 * same text form. It decides whether a key may still serve a file. A verified key must split into
 * a legacy part and a witness of the required shape, and its witness must equal the one computed
 * now from the source file.
 */
#include "engine/runtime/cache_revision_key.h"

#include <algorithm>

#include "engine/runtime/source_witness.h"

namespace kelvora {

namespace {

// Also true for empty text; callers check lengths separately.
bool isLowerHex(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The verified prefix is tested first; text matching no prefix keeps the default kind, other.
CacheRevisionKey::CacheRevisionKey(std::string_view text) : text_(text) {
    if (text.starts_with(verifiedPrefix)) kind_ = Kind::verified;
    else if (text.starts_with(unverifiedPrefix) || text.starts_with(rawFullUnverifiedPrefix)) kind_ = Kind::unverified;
}

// The parts are not checked here: a witness of the wrong shape still yields a verified key, one
// that allows nothing.
CacheRevisionKey CacheRevisionKey::verified(std::string_view legacyKey, std::string_view witness) {
    std::string text(verifiedPrefix);
    text.append(legacyKey).append(":").append(witness);
    return CacheRevisionKey(text);
}

CacheRevisionKey CacheRevisionKey::unverified(std::string_view legacyKey, std::string_view tag) {
    std::string text(unverifiedPrefix);
    text.append(legacyKey).append(":").append(tag);
    return CacheRevisionKey(text);
}

bool CacheRevisionKey::isWellFormedVerified() const { return witness().has_value(); }

std::optional<std::string_view> CacheRevisionKey::witness() const {
    if (kind_ != Kind::verified) return std::nullopt;
    const std::string_view rest = std::string_view(text_).substr(verifiedPrefix.size());
    // Splits at the first colon, so the legacy part can hold none; "cache-revision-v2:1a2b:"
    // followed by 64 lower-case hex digits yields those 64 digits.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view legacy = rest.substr(0, colon);
    const std::string_view witness = rest.substr(colon + 1);
    if (legacy.empty() || legacy.size() > 16 || !isLowerHex(legacy) || witness.size() != 64 || !isLowerHex(witness))
        return std::nullopt;
    return witness;
}

bool CacheRevisionKey::allows(const std::filesystem::path& source) const {
    switch (kind_) {
        case Kind::verified: {
            const auto expected = witness();
            if (!expected) return false;
            const auto current = sourceRevisionWitness(source);
            return current && *current == *expected;
        }
        case Kind::unverified: return false;
        case Kind::other: return true;
    }
    return false;
}

}  // namespace kelvora
