#pragma once
// What the focus report under a compare pane says, as pure functions of the
// photo's optional analysis and its crop's state: three score pills (eye
// focus, head focus, detection confidence) from the best review pair, the
// crop box's size in each layout and what it shows, and the tooltip over
// the report. The pane's widget draws them. Pure; any thread.

#include <array>
#include <optional>
#include <string>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_crop_geometry.h"
#include "engine/core/import_review_color.h"

namespace kelvora::compare_focus_evidence {

struct MetricPill {
    std::string title;
    std::optional<double> value;  // 0...100, none when unknown

    bool operator==(const MetricPill&) const = default;
};

// "Eye focus", "Head focus" and "Conf" of the analysis's first review pair:
// calibrated eye and head sharpness, and 100 x the eye's confidence, else
// the head's (none when the head has none).
std::array<MetricPill, 3> metricPills(const std::optional<ImportAIAnalysis>& analysis);

// "--" without a value, else the value rounded half away from zero.
std::string valueText(std::optional<double> value);
// From the unrounded value: secondary without one, green from 82, yellow
// from 62, orange below.
ImportReviewColor valueColor(std::optional<double> value);

struct Layout {
    double cropBoxHeight = 72;                     // points
    ImportAIPixelSize cropPixelSize{184, 104};     // asked of the crop loader
};
Layout layout(bool compact);

// What the crop box shows.
enum class CropBox {
    crop,         // the crop with its badge
    loading,      // spinner and "Head detail" in cyan
    noAnalysis,   // "brain.head.profile" and "No AI" in orange
    noFocusCrop,  // "eye.slash" and "No focus crop" in orange
};
CropBox cropBox(bool hasCrop, bool isLoading, bool hasAnalysis);

// The published crop as the report names it.
struct CropFacts {
    std::string kindName;  // "Subject", "Eye" or "Head"
    std::string scoreTitle;
    std::string confidenceTitle;
};

// The tooltip over the whole report.
std::string helpTitle(const std::optional<CropFacts>& crop, bool isLoading, bool hasAnalysis);

}  // namespace kelvora::compare_focus_evidence
