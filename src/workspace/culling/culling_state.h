#pragma once
// The culling slice's stored values with their defaults: the photo
// selection and its scrolling, the full-screen viewer and the main photo of
// Photo Review, the rail review modes, compare and the keyboard focus. One
// state table (see state_table.h); CullingSlice holds it.
//
// Main thread; a plain value otherwise.

#include "base/uuid.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "workspace/import_view_values.h"
#include "workspace/state_table.h"
#include "workspace/state_types.h"

namespace kelvora {

// X(type, name, default).
#define KELVORA_CULLING_STATE_FIELDS(X)                                                                      \
    /* Photo Review's completion screen */                                                                \
    X(bool, showPrimaryReviewCompletion, false)                                                           \
    /* Full-screen viewer and the main photo of Photo Review */                                           \
    X(std::optional<ImportMediaItem>, viewerItem, std::nullopt)                                           \
    X(ImportMediaItemList, viewerItemsSnapshot, {})                                                       \
    X(std::optional<ImportBurstStack>, viewerStackContext, std::nullopt)                                  \
    X(ImportPhotoIDSet, viewerStackLeftOutIDs, {})                                                        \
    X(PhotoViewportTransform, primaryPhotoTransform, {})                                                  \
    X(std::optional<PhotoViewportCommand>, primaryPhotoCommand, std::nullopt)                             \
    X(std::optional<PhotoViewportSnapshot>, primaryPhotoSnapshot, std::nullopt)                           \
    X(std::optional<ImportPhotoID>, primaryPhotoViewportItemID, std::nullopt)                             \
    X(std::optional<ImportPrimaryPhotoFocusKind>, primaryPhotoFocusKind, std::nullopt)                    \
    X(ImportFocusCycleDirection, primaryPhotoFocusCycleDirection, ImportFocusCycleDirection::forward)     \
    X(std::optional<std::int64_t>, primaryPhotoFocusPairIndex, std::nullopt)                              \
    X(bool, primaryPhotoFocusNeedsSnapshotReapply, false)                                                 \
    X(std::optional<ImportPhotoID>, primaryPhotoFullPreviewURL, std::nullopt)                             \
    X(Uuid, primaryPhotoFullPreviewToken, Uuid::random())                                                 \
    X(Uuid, primaryPhotoDetailPreviewToken, Uuid::random())                                               \
    X(ImportAIIndicatorMode, primaryAIIndicatorMode, ImportAIIndicatorMode::hidden)                       \
    X(bool, showPrimaryInternalScores, false)                                                             \
    X(ImportEyeCheckMode, eyeCheckMode, ImportEyeCheckMode::off)                                          \
    X(ImportFocusCycleDirection, eyeCheckCycleDirection, ImportFocusCycleDirection::forward)              \
    X(bool, eyeSheetMode, false)                                                                          \
    /* Compare */                                                                                         \
    X(std::optional<ImportCompareSelection>, compareSelection, std::nullopt)                              \
    X(std::optional<ImportPhotoID>, compareLeftID, std::nullopt)                                          \
    X(std::optional<ImportPhotoID>, compareRightID, std::nullopt)                                         \


KELVORA_WORKSPACE_STATE_TABLE(Culling, culling, KELVORA_CULLING_STATE_FIELDS)

}  // namespace kelvora
