/*
 * Builds the byte inputs of the stable photo id and the SHA-256 hex digests of a canonical render.
 * Each one puts a versioned label, which includes the render's dimensions, in front of the pixels.
 * The two input builders return the joined bytes for a caller to hash, while the two digest
 * functions stream label and pixels into a hash without building that buffer.
 */
#include "engine/identity/identity_render_digests.h"

#include <fmt/format.h>

#include "base/sha256.h"

namespace kelvora::identity_digests {

namespace {

// Copies the label's bytes and then the pixels into one buffer, reserved to their total size.
std::vector<std::uint8_t> prefixed(const std::string& prefix, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> input;
    input.reserve(prefix.size() + pixels.size());
    input.insert(input.end(), prefix.begin(), prefix.end());
    input.insert(input.end(), pixels.begin(), pixels.end());
    return input;
}

std::string hashPrefixed(const std::string& prefix, const std::vector<std::uint8_t>& pixels) {
    Sha256 hash;
    hash.update(prefix);
    hash.update(std::span<const std::uint8_t>(pixels));
    return hash.finishHex();
}

}  // namespace

std::vector<std::uint8_t> primaryDigestInput(const CanonicalRenderEvidence& r) {
    return prefixed(fmt::format("kelvora-photo-v3|canonical-visual-rgba8-v3|visual={}x{}|rgba8|", r.primaryWidth,
                                r.primaryHeight),
                    r.primaryPixels);
}

std::vector<std::uint8_t> verificationDigestInput(const CanonicalRenderEvidence& r) {
    return prefixed(fmt::format("kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual={}x{}|rgba8|",
                                r.verificationWidth, r.verificationHeight),
                    r.verificationPixels);
}

std::string canonicalGuardDigest(const CanonicalRenderEvidence& r) {
    // The guard size appears twice, as visual and as sample: for a 1024x768 guard the label reads
    // visual=1024x768|sample=1024x768.
    return hashPrefixed(fmt::format("kelvora-canonical-guard-v3|visual={}x{}|sample={}x{}|rgba8-source-space|",
                                    r.guardWidth, r.guardHeight, r.guardWidth, r.guardHeight),
                        r.guardPixels);
}

std::string injectedFullVisualDigest(const CanonicalRenderEvidence& r) {
    return hashPrefixed(fmt::format("kelvora-injected-full-visual-v1|visual={}x{}|rgba8|", r.guardWidth, r.guardHeight),
                        r.guardPixels);
}

}  // namespace kelvora::identity_digests
