#pragma once
// The usable-focus assessment: raw focus readings of eye, head and subject
// calibrated to 0...100, the evidence a photo's focus verdict rests on, its
// band, a one-line detail for the photographer, and the cap the evidence puts
// on the technical score. Pure functions of an ImportAIScores value; any
// thread; nothing fails.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/import_ai_usable_focus_band.h"

namespace kelvora {

// What a focus verdict rests on.
enum class ImportAIUsableFocusEvidence { eye, headBackup, subjectOnly, none };

template <> struct EnumStrings<ImportAIUsableFocusEvidence> {
    using E = ImportAIUsableFocusEvidence;
    static constexpr std::string_view typeName = "ImportAIUsableFocusEvidence";
    static constexpr std::array<EnumCase<E>, 4> cases{{
        {E::eye, "eye"},
        {E::headBackup, "headBackup"},
        {E::subjectOnly, "subjectOnly"},
        {E::none, "none"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

struct ImportAIUsableFocusAssessment {
    std::optional<double> score;  // 0...100; absent only for evidence `none`
    ImportAIUsableFocusBand band = ImportAIUsableFocusBand::unknown;
    ImportAIUsableFocusEvidence evidence = ImportAIUsableFocusEvidence::none;
    std::optional<double> eyeQuality;      // calibrated eye reading
    std::optional<double> headQuality;     // calibrated head reading
    std::optional<double> subjectQuality;  // calibrated subject reading
    std::string detail;

    bool operator==(const ImportAIUsableFocusAssessment&) const = default;

    // Keys in field order ("score", "band", "evidence", "eyeQuality",
    // "headQuality", "subjectQuality", "detail"); absent numbers left out.
    // Decoding requires "band", "evidence" (known raw values) and "detail".
    nlohmann::ordered_json toJson() const;
    json::JsonResult<std::string> encoded() const;
    static json::JsonResult<ImportAIUsableFocusAssessment> fromJson(const nlohmann::json& object);
};

std::size_t hashValue(const ImportAIUsableFocusAssessment& assessment);

namespace ImportAIUsableFocusScorer {

// A raw reading mapped through the eight-point calibration table onto
// 0...100 (piecewise linear); none stays none, <= 0 gives 0, above 2500 100.
std::optional<double> calibratedSharpness(std::optional<double> raw);

// Reads eyeSharpness, headSharpness, subjectSharpness, subjectConfidence
// (presence only), eyeConfidence and eyeVisible of the record.
ImportAIUsableFocusAssessment assess(const ImportAIScores& scores);

// The highest technical score the evidence allows; none for strong eye focus.
std::optional<double> technicalScoreCap(const ImportAIUsableFocusAssessment& assessment);

}  // namespace ImportAIUsableFocusScorer

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIUsableFocusAssessment> {
    std::size_t operator()(const kelvora::ImportAIUsableFocusAssessment& v) const { return kelvora::hashValue(v); }
};
