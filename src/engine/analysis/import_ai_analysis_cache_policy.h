#pragma once
// ImportAIAnalysisCachePolicy: when a stored analysis may stand for a photo.
// The identity rule gives a photo's cache identity only when its identity is
// verified beyond doubt; the persistence rule gives a fresh analysis its
// attempt count and its retry and expiry times. Pure apart from the one
// registry call, which the registry makes safe for concurrent callers; any
// thread; nothing fails.

#include <cstdint>
#include <optional>
#include <string>

#include "base/date.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_cache_identity.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

class ImportPhotoIdentityRegistry;

namespace ImportAIAnalysisCachePolicy {

struct Persistence {
    std::int64_t attemptCount = 0;     // analyses under this identity, this one included
    std::optional<Date> retryAfter;    // earliest time to analyse again
    std::optional<Date> expiresAt;     // after it a degraded or failed analysis is not reused

    bool operator==(const Persistence&) const = default;
};

// The photo's identity for the given pack and scorer, or none unless it has a
// stable photo id, status verified, algorithm "canonical-visual-rgba8-v3"
// and a 64-character lower-case hexadecimal SHA-256, and the registry then
// answers verified for that id and SHA-256. The registry is asked only when
// the item's own checks pass. May block inside the registry.
std::optional<ImportAIAnalysisCacheIdentity> identity(const ImportMediaItem& item, const std::string& releaseID,
                                                      const std::string& generationID,
                                                      const std::string& scorerVersion,
                                                      ImportPhotoIdentityRegistry& identityRegistry);

// Attempt count = previous (negative as 0) + 1, saturating. Times by status:
// pending/processing now; complete, permanentFailure, skippedByPolicy none;
// degraded now + 300 s; retryableFailure now + min(5 x 2^min(n - 1, 12), 900) s.
Persistence persistence(ImportAIAnalysisStatus status, std::int64_t previousAttemptCount, Date now);

// True for a degraded analysis whose only problems are model stages (not the
// preview) that failed with `missingModel` and had no expected model version:
// the pack simply has no such model (the built-in pack lacks head and eye
// models). Analysing again cannot change it while the cache identity, which
// names the pack, stays the same, so it is kept and reused like a complete one.
bool isDegradedOnlyByAbsentModels(const ImportAIAnalysis& analysis);

// True for an outcome that analysing the same bytes again with the same pack
// generation cannot change, so it is kept and reused like a complete
// analysis until the file or the pack changes (the cache identity names
// both): a degraded analysis whose only problems are absent models (above),
// a saliency fallback after a subject model that ran cleanly and found
// nothing, and detection stages left without input upstream
// (`upstreamUnavailable`, no receipt mismatch); and a `retryableFailure`
// whose one record is the decoding-failed preview stage (`unreadableImage`:
// damaged, too large or not a photo; not a read error, which is
// `transientIO`). CPU fallbacks, timeouts, read errors and every other
// problem stay retryable.
bool isReproducibleOutcome(const ImportAIAnalysis& analysis);

// The persistence of a finished analysis: as for its status, except that a
// reproducible outcome persists like `complete`.
Persistence persistence(const ImportAIAnalysis& analysis, std::int64_t previousAttemptCount, Date now);

}  // namespace ImportAIAnalysisCachePolicy

}  // namespace kelvora
