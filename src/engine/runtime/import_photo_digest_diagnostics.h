#pragma once
// Counters of the whole-file digests the preview cache and the identity
// spend, read by the headless analysis probe. Thread-safe.

#include <cstdint>

namespace kelvora {

// Process-wide counters read by the headless analysis probe; only ever grow.
namespace ImportPhotoDigestDiagnostics {
struct Counts {
    std::int64_t rawSourceProvenanceRevalidationCount = 0;
    std::int64_t derivedPreviewSHA256Count = 0;
};
void noteRawSourceProvenanceRevalidation();
void noteDerivedPreviewSHA256();
Counts counts();
}  // namespace ImportPhotoDigestDiagnostics

}  // namespace kelvora
