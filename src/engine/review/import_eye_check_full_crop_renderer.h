#pragma once
// Full-resolution focus crops of one photo: the whole subject, the head or
// the eye of one review pair, cut from the photo's best decoded image (the
// full-size preview of a RAW file, otherwise the file itself), with a short
// summary of what each crop shows, and the cache key that names a crop.
//
// Both operations keep no state and are safe on any thread; `render` blocks
// (it may prepare a RAW preview and decode a large image), so it belongs on
// background threads. Failures are absent results: no key, or no crop for
// the kinds concerned.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/enum_strings.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_crop_geometry.h"
#include "engine/core/import_media_item.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/imaging/image.h"

namespace kelvora {
struct ImportAIPartPair;
}

namespace kelvora {

enum class ImportEyeCheckFocusKind { subject, eye, head };

template <> struct EnumStrings<ImportEyeCheckFocusKind> {
    using E = ImportEyeCheckFocusKind;
    static constexpr std::string_view typeName = "ImportEyeCheckSummary.FocusKind";
    static constexpr std::array<EnumCase<E>, 3> cases{{
        {E::subject, "Subject"},
        {E::eye, "Eye"},
        {E::head, "Head"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportEyeCheckSummary {
    using FocusKind = ImportEyeCheckFocusKind;

    FocusKind kind = FocusKind::subject;  // what the crop shows (a head request may be answered by the eye)
    ZuzazadeZidevBox cropBox;             // normalised region of the decoded source, before pixel rounding
    std::optional<double> quality;        // calibrated sharpness 0...100 of the detection
    std::optional<double> confidence;     // the detection's confidence 0...1
    bool isEstimated = false;             // a head crop around an estimated head

    friend bool operator==(const ImportEyeCheckSummary&, const ImportEyeCheckSummary&) = default;

    // "--" without a quality, else the rounded whole number.
    std::string scoreTitle() const;
    // "est." for an estimate, "auto" without a confidence, else "88%".
    std::string confidenceTitle() const;
};

struct ImportEyeCheckFullCrop {
    Image image;  // owns its pixels (copied out of the decode)
    ImportEyeCheckSummary summary;
    std::filesystem::path sourceURL;  // the full-size preview of a RAW file, else the photo itself

    // Same image buffer, equal summaries and equal URLs.
    friend bool operator==(const ImportEyeCheckFullCrop& a, const ImportEyeCheckFullCrop& b) {
        return a.image.sharesPixelsWith(b.image) && a.image.width() == b.image.width() &&
               a.image.height() == b.image.height() && a.summary == b.summary && a.sourceURL == b.sourceURL;
    }
};

using ImportEyeCheckFullCropMap = std::map<ImportEyeCheckFocusKind, ImportEyeCheckFullCrop>;

namespace ImportEyeCheckFullCropRenderer {

// Largest decode a crop is cut from.
inline constexpr int maxDecodePixelSize = 12000;

// The target size rounded (halves away from zero) and clamped to 96...900 by
// 64...600; none for a size that is not a number.
std::optional<ImportAIPixelSize> normalizedTargetSize(ImportAIPixelSize requested);

// "<revision>#<model version>#<pair id>#<Kind>#<W>x<H>"; none without a
// complete analysis, for a pair index outside its review pairs or a size that
// is not a number. Reads no file.
std::optional<std::string> cacheKey(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                    ImportAIPixelSize targetPixelSize, ImportEyeCheckFocusKind preferredKind,
                                    int pairIndex);

// One crop per kind that could be cut, from one decode of the source at up to
// 12000 pixels through the full-size image cache (`ImageMemoryCache::fullSizeImages()`,
// so the decode never pushes thumbnails out of the shared cache). Blocks.
ImportEyeCheckFullCropMap render(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                 ImportAIPixelSize targetPixelSize,
                                 const std::vector<ImportEyeCheckFocusKind>& preferredKinds, int pairIndex);

// What a crop of `pair` answering `kind` shows in an image of `imageSize`
// pixels: for `subject` the subject box, for `head` the head box, each
// fitted to `aspectRatio` (normalised width / height) with margins 0.08 and
// 0.12; for `eye`, and for `head` when the pair has no head, an `eyeWindow`
// pixel box around the eye point. Quality and confidence are the chosen
// detection's. None when the pair lacks that part, or when the detection's
// box or the crop box has a field that is not a finite number. Pure; any
// thread.
std::optional<ImportEyeCheckSummary> pairSummary(const ImportAIPartPair& pair, ImportEyeCheckFocusKind kind,
                                                 ImportAIPixelSize imageSize, double aspectRatio,
                                                 ImportAIPixelSize eyeWindow);

// The cutting step of `render` on an already decoded `bitmap` of
// `sourceURL`: the crops of `pair` for each kind it can answer. `target` must
// already be normalised. Pure; any thread.
ImportEyeCheckFullCropMap cropsOfPair(const Image& bitmap, const std::filesystem::path& sourceURL,
                                      const ImportAIPartPair& pair, ImportAIPixelSize target,
                                      const std::vector<ImportEyeCheckFocusKind>& preferredKinds);

}  // namespace ImportEyeCheckFullCropRenderer
}  // namespace kelvora
