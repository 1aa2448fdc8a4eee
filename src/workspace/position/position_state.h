#pragma once
// The review position's stored values with their defaults: where the
// photographer is. The opened burst, the burst selection, the photo
// selection (the current photo itself is the scanner's `selectedID`), the
// photos viewed since the source was chosen, how the lists follow the
// selection, and whether the workspace has the keyboard. One state table
// (see state_table.h); ReviewPosition holds it and is its only writer.
//
// Main thread; a plain value otherwise.

#include <unordered_set>

#include "engine/analysis/import_burst_summary.h"
#include "workspace/import_view_values.h"
#include "workspace/state_table.h"

namespace kelvora {

// The photos viewed since the source was chosen: only asked whether it holds
// one, and grown by one per selection, so hashed (a selection does no work
// that grows with the source). It holds each photo's path text: copying and
// comparing a text is one allocation and one memcmp, where a path copies and
// compares its components one by one.
using ImportViewedPhotoIDSet = std::unordered_set<ImportPhotoID::string_type>;

// X(type, name, default).
#define KELVORA_POSITION_STATE_FIELDS(X)                                                                    \
    /* The opened burst */                                                                                \
    X(std::optional<std::string>, openedBurstID, std::nullopt)                                            \
    X(std::optional<ImportBurstSummary>, openedBurstSnapshot, std::nullopt)                               \
    /* The burst selection */                                                                             \
    X(std::optional<std::string>, selectedBurstID, std::nullopt)                                          \
    X(ImportTextSet, selectedBurstIDs, {})                                                                \
    X(std::optional<std::string>, burstSelectionAnchorID, std::nullopt)                                   \
    /* The photo selection */                                                                             \
    X(ImportPhotoIDSet, selectedPhotoIDs, {})                                                             \
    X(std::optional<ImportPhotoID>, photoSelectionAnchorID, std::nullopt)                                 \
    X(ImportViewedPhotoIDSet, viewedImportPhotoIDs, {})                                                   \
    /* The lists following the selection */                                                              \
    X(bool, shouldCenterGridSelectionOnChange, false)                                                     \
    X(bool, shouldCenterPrimaryPhotoRailSelectionOnChange, false)                                         \
    X(std::int64_t, photoScrollRequestRevision, 0)                                                        \
    /* Keyboard focus: follows the workspace widget's focus */                                            \
    X(bool, importHasFocus, false)

KELVORA_WORKSPACE_STATE_TABLE(Position, position, KELVORA_POSITION_STATE_FIELDS)

}  // namespace kelvora
