#pragma once
// The digest inputs and digests taken from a canonical render: the primary
// and verification inputs of the stable photo id, the collision-guard digest
// and the substitute full-visual digest of an injected render. Pure
// functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/identity/identity_render_routes.h"

namespace kelvora::identity_digests {

// "kelvora-photo-v3|canonical-visual-rgba8-v3|visual=WxH|rgba8|" + primary pixels.
std::vector<std::uint8_t> primaryDigestInput(const CanonicalRenderEvidence& render);
// "kelvora-photo-v3-verify|canonical-visual-rgba8-v3|visual=WxH|rgba8|" + verification pixels.
std::vector<std::uint8_t> verificationDigestInput(const CanonicalRenderEvidence& render);
// SHA-256 hex of "kelvora-canonical-guard-v3|visual=WxH|sample=WxH|rgba8-source-space|" + guard pixels.
std::string canonicalGuardDigest(const CanonicalRenderEvidence& render);
// SHA-256 hex of "kelvora-injected-full-visual-v1|visual=WxH|rgba8|" + guard pixels.
std::string injectedFullVisualDigest(const CanonicalRenderEvidence& render);

}  // namespace kelvora::identity_digests
