#pragma once
// The texts of the viewer's internal-scores panel: every number the
// on-device analysis produced for one photo, in titled sections of label and
// value rows, and one block per detection. Numbers are written locale-free
// ("%.1f/100" scores, "%.4f" raw readings, "%.1f%%" confidences and the
// space in front, "%.3f%%" area ratios); a missing or non-finite number is
// "n/a". Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

struct InternalScoreRow {
    std::string label;
    std::string value;
    bool operator==(const InternalScoreRow&) const = default;
};

// One detection: "#3", its kind title, its confidence, then its rows
// ("Box", "Sharpness", "Source", "Model").
struct InternalDetectionRow {
    std::string title;
    std::string kind;
    std::string confidence;
    std::vector<InternalScoreRow> rows;
};

struct InternalScoreSection {
    std::string title;
    std::vector<InternalScoreRow> rows;
    // The "Detections" section only (empty there: a single "Boxes" / "none" row).
    std::vector<InternalDetectionRow> detections;
};

struct InternalScoreSheet {
    std::vector<InternalScoreSection> sections;
    // Without an analysis: the text shown after the "Photo" section.
    std::optional<std::string> noAnalysisText;
};

namespace internal_score_rows {

inline constexpr std::string_view noAnalysisText = "No AI analysis is available for this photo yet.";

// The panel's sections for `item` and its analysis (none: no analysis).
InternalScoreSheet sheet(const ImportMediaItem& item, const ImportAIAnalysis* analysis);

// "2/7"; "n/a" when the rank or the size is missing or the size is below 1.
std::string rankTitle(std::optional<std::int64_t> rank, std::optional<std::int64_t> size);

// The formats, each "n/a" for a missing or non-finite value.
std::string score(std::optional<double> value);      // "87.6/100"
std::string raw(std::optional<double> value);        // "12.5000"
std::string percent(std::optional<double> fraction); // 0.876 -> "87.6%"
std::string areaPercent(std::optional<double> fraction);  // 0.0123 -> "1.230%"
std::string yesNo(bool value);

}  // namespace internal_score_rows

}  // namespace kelvora
