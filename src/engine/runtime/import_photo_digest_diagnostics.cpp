/*
 * Keeps two process-wide digest counters behind one mutex. Each note call increments one counter
 * under the lock, and counts() returns a copy of both taken under the same lock, so a reader never
 * sees a pair half updated.
 */
#include "engine/runtime/import_photo_digest_diagnostics.h"

#include <mutex>

namespace kelvora {

namespace ImportPhotoDigestDiagnostics {
namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
Counts& state() {
    static Counts c;
    return c;
}
}  // namespace

void noteRawSourceProvenanceRevalidation() {
    std::lock_guard guard(lock());
    ++state().rawSourceProvenanceRevalidationCount;
}

void noteDerivedPreviewSHA256() {
    std::lock_guard guard(lock());
    ++state().derivedPreviewSHA256Count;
}

Counts counts() {
    std::lock_guard guard(lock());
    return state();
}
}  // namespace ImportPhotoDigestDiagnostics

}  // namespace kelvora
