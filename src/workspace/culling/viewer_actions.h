#pragma once
// The workspace's side of the full-screen viewer: opening it on a photo,
// closing it, and the inputs the viewer is built with from the workspace's
// state (its step list, Moment, left-out photos, settings and callbacks).
// The import view shows the viewer while `viewerItem` is set, takes the
// keyboard focus back and trims the image cache when it closes.
//
// Main thread only; nothing here fails.

#include <optional>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class CullingSlice;
struct ViewerInputs;

namespace ViewerActions {

// Opens the viewer on `item`: its Moment (given, else the default one), its
// step list (given, else the Moment's photos, else the visible photos) and
// left-out set (with a Moment and none given: the opened burst's), the
// selection, the workspace's focus off, and the two "viewer_transition" lines.
void openViewer(CullingSlice& culling, const ImportMediaItem& item,
                const std::optional<std::vector<ImportMediaItem>>& items,
                const std::optional<ImportBurstStack>& stackContext, const ImportPhotoIDSet& stackLeftOutIDs);

// Closes the viewer opened for `openedFor`: the scanner's selection becomes
// the workspace's (with a navigation scroll), the viewer state and the
// active Moment are cleared, the sidebar context reset, and the two
// "viewer_transition" lines written.
void closeViewer(CullingSlice& culling, const ImportMediaItem& openedFor);

// The state part of `closeViewer`, without its log lines: the scanner's
// selection becomes the workspace's, the viewer state and the active Moment
// are cleared and the sidebar context reset.
void clearViewerState(CullingSlice& culling);

// The viewer's inputs from the current state; its close runs `closeViewer`
// for `item`, its keeper callbacks note a reviewed burst.
ViewerInputs viewerInputs(CullingSlice& culling, const ImportMediaItem& item);

}  // namespace ViewerActions

}  // namespace kelvora
