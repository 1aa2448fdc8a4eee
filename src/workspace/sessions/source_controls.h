#pragma once
// The workspace side of the toolbar's source controls, review-surface toggle,
// workflow guide button and thumbnail size control: their texts and rules as
// plain functions. The source buttons' actions are the sessions slice's; the
// folder chooser and the file manager they use are its FolderAccess.
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/selvane_settings.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/workspace_state.h"

namespace kelvora {

class ScannerView;
class WorkspaceModel;

// `rootPath` without leading and trailing white space and line breaks.
std::string trimmedSourceRootPath(std::string_view rootPath);
// "No Source Selected" for an empty trimmed path, else "Current Source".
std::string currentSourceIconAccessibilityTitle(std::string_view rootPath);
// "No source selected" for an empty trimmed path, else the trimmed path
// (also the source button's accessible value).
std::string currentSourceHelp(std::string_view rootPath);

// The review-surface shortcut as shown in help texts: the stored key trimmed
// and lower-cased when that is one allowed key, else the stored text as it
// is; then upper-cased ("g" -> "G", " f " -> "F", "ab" -> "AB").
std::string reviewSurfaceShortcutTitle(const SelvaneSettings& settings);
// Whether the toggle is disabled: with no scan and no open burst, when the
// review scope holds no burst; otherwise when the scanner holds no photo.
bool reviewSurfaceToggleDisabled(const WorkspaceModel& model, const ScannerView& scanner);
std::string reviewSurfacePickerHelp(bool isBestShotsSurface, const SelvaneSettings& settings);
// The help of the toggle's framed group.
std::string reviewSurfaceToggleGroupHelp(const SelvaneSettings& settings);

// The thumbnail size binding: 150...340 in steps of 10.
inline constexpr double minimumThumbnailSize = 150;
inline constexpr double maximumThumbnailSize = 340;
inline constexpr double thumbnailSizeStep = 10;
// The stored size as shown (limited to the range; NaN shows the default).
double displayedThumbnailSize(double stored);
// A slider value as stored: rounded half away from zero, limited to the range.
double storedThumbnailSize(double sliderValue);

}  // namespace kelvora

namespace kelvora {

class SelvaneSettingsStore;
// Writes a slider value to `importThumbnailSize` and saves, unless the stored
// value already equals it.
void setThumbnailSizeFromSlider(SelvaneSettingsStore& store, double sliderValue);

}  // namespace kelvora
