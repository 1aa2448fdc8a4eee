#pragma once
// The sessions slice's stored values with their defaults: the pending
// session choice of a discovered source (its result, the ticked sessions,
// the thumbnails asked for), whether a discovery runs and its error, and the
// two flags of the current source (the last position restored, a burst
// reviewed). One state table (see state_table.h) in the key block
// `sessions`; SessionsSlice holds it.
//
// Main thread; a plain value otherwise.

#include <memory>

#include "engine/sources/session_discovery.h"
#include "workspace/import_view_values.h"
#include "workspace/state_table.h"
#include "workspace/state_types.h"

namespace kelvora {

// The pending session choice, shared with the flush's copy of the state (a
// card of 20,000 photos is never copied per flush) and updated in place when
// a thumbnail arrives; null: no choice pending.
using ImportSessionSelectionResultRef = std::shared_ptr<ImportSessionDiscoveryResult>;

// X(type, name, default).
#define KELVORA_SESSIONS_STATE_FIELDS(X)                                                                  \
    /* Session discovery and the selection screen */                                                      \
    X(ImportSessionSelectionResultRef, importSessionSelectionResult, nullptr)                             \
    X(ImportTextSet, selectedImportSessionIDs, {})                                                        \
    X(ImportPhotoIDSet, sessionSelectionRequestedPreviewIDs, {})                                          \
    X(bool, isDiscoveringImportSessions, false)                                                           \
    X(std::optional<std::string>, importSessionDiscoveryError, std::nullopt)                              \
    /* The current source */                                                                              \
    X(bool, didRestoreImportSession, false)                                                               \
    X(bool, didReviewBurstInSession, false)

KELVORA_WORKSPACE_STATE_TABLE(Sessions, sessions, KELVORA_SESSIONS_STATE_FIELDS)

}  // namespace kelvora
