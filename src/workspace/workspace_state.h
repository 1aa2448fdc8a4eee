#pragma once
// WorkspaceState: the stored values of the import workspace that no slice
// holds yet, with their defaults, as one table (KELVORA_WORKSPACE_STATE_FIELDS)
// in the key block `legacy` (see state_table.h). The settings store, the
// scanner and the support objects (caches, the session persistence) belong to
// the workspace core and its slices; the four values kept in the user
// defaults are read through ImportViewUserDefaults.
//
// Main thread; a plain value otherwise.

#include <map>
#include <string>

#include "engine/review/import_service.h"
#include "workspace/import_view_values.h"
#include "workspace/state_table.h"
#include "workspace/state_types.h"

namespace kelvora {

using ImportBurstVisibilityOverrides = std::map<std::string, bool>;

// X(type, name, default).
#define KELVORA_WORKSPACE_STATE_FIELDS(X)                                                                   \
    /* The opened burst's left-out overrides */                                                           \
    X(ImportBurstVisibilityOverrides, secondaryOpenedBurstLeftOutVisibilityOverrides, {})                 \
    /* Review & Export and Copy Keepers */                                                                \
    X(std::string, importStatus, {})                                                                      \
    X(std::optional<ImportCopyProgress>, importProgress, std::nullopt)                                    \
    X(std::optional<ImportCopySummary>, importSummary, std::nullopt)                                      \
    X(std::optional<ImportViewTaskHandle>, importTask, std::nullopt)                                      \
    X(bool, isImporting, false)                                                                           \
    X(bool, showImportCopyDetails, true)

KELVORA_WORKSPACE_STATE_TABLE(Workspace, legacy, KELVORA_WORKSPACE_STATE_FIELDS)
inline constexpr std::size_t workspaceFieldCount = WorkspaceStateTable<WorkspaceField>::count;

}  // namespace kelvora
