#pragma once
// The pure part of an eye-check rail thumbnail: the quick crop cut from the
// small thumbnail already in memory (its summary and its pixel rectangle),
// the identity of the full-crop request, the pixel size a full crop is asked
// for, and the focus kind each crop mode asks for. The thumbnail widget
// draws from these and drives the full-crop loader; nothing here reads a
// file. Pure; any thread (the widget calls them on the main thread while
// painting).

#include <optional>
#include <string>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_crop_geometry.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"

namespace kelvora::ImportEyeCheckThumbnail {

// The crop kind a mode asks for: none for `off`, `subject`, `head` for
// `quick`, `eye` for `full`.
std::optional<ImportEyeCheckFocusKind> focusKind(ImportEyeCheckMode mode);

// The quick crop of a thumbnail of `thumbnailPixelSize` shown in a cell of
// `targetPixelSize` (both in pixels): from the first review pair of a
// complete analysis, the subject (`subject`), the head or else the eye
// (`quick`) or the eye (`full`), fitted to the cell's aspect; the eye window
// is 34 % of the thumbnail's width held to 170…360 pixels (at most the
// width), and as high as the cell's aspect asks (aspect at least 0.1, at
// least 110 pixels, at most the thumbnail's height). None for `off`, without
// a thumbnail size, without a complete analysis or a review pair, when the
// pair lacks the part, and for a box with a field that is not a number.
std::optional<ImportEyeCheckSummary> quickSummary(ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
                                                  ImportAIPixelSize thumbnailPixelSize,
                                                  ImportAIPixelSize targetPixelSize);

// The quick summary's box in thumbnail pixels (`importPixelRect`): the
// rectangle the widget cuts from the thumbnail. None without a summary, and
// when the rectangle is empty (a box starting at or beyond the right or
// bottom edge): then the plain thumbnail shows, without the veil.
std::optional<ImportPixelRect> quickCropRect(ImportEyeCheckMode mode, const std::optional<ImportAIAnalysis>& analysis,
                                             ImportAIPixelSize thumbnailPixelSize, ImportAIPixelSize targetPixelSize);

// The full crop's cache key for the mode's focus kind and the first review
// pair; "off-" and the photo's id for `off` or when there is no key.
std::string fullCropRequestID(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                              ImportEyeCheckMode mode, ImportAIPixelSize targetPixelSize);

// The pixel size a full crop is asked for in a cell of `cellSize` points:
// the cell times `devicePixelRatio` (2 when the ratio is not a positive
// number), at least 96 x 64. The loader and the cache key normalise it
// further (normalizedTargetSize).
ImportAIPixelSize fullTargetPixelSize(ImportAIPixelSize cellSize, double devicePixelRatio);

}  // namespace kelvora::ImportEyeCheckThumbnail
