#pragma once
// One culling decision on one photo with the analysis's prediction just before
// it. The scanner's feedback path builds events; the analysis store writes
// their JSON bytes (and the SHA-256 of those bytes) into its feedback table,
// so the encoded form is fixed: field order, absent keys left out, written by
// the project JSON writer. Plain values; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/date.h"
#include "base/json.h"
#include "engine/core/enum_strings.h"
#include "engine/core/shared_enumerations.h"
#include "engine/core/import_photo_identity.h"

namespace kelvora {

// What the photographer did.
enum class ImportAIUserDecision { picked, unpicked, aiTopPicked, rejected, unrejected, rated, cleared };

template <> struct EnumStrings<ImportAIUserDecision> {
    using E = ImportAIUserDecision;
    static constexpr std::string_view typeName = "ImportAIUserDecision";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::picked, "picked"},
        {E::unpicked, "unpicked"},
        {E::aiTopPicked, "ai_top_picked"},
        {E::rejected, "rejected"},
        {E::unrejected, "unrejected"},
        {E::rated, "rated"},
        {E::cleared, "cleared"},
    }};
};

// How the decision came about.
enum class ImportAIDecisionOrigin {
    independentManual,
    aiConfirmed,
    autoKeep,
    priorRating,
    cameraProtected,
    automation,
    legacyUnclassified,
};

template <> struct EnumStrings<ImportAIDecisionOrigin> {
    using E = ImportAIDecisionOrigin;
    static constexpr std::string_view typeName = "ImportAIDecisionOrigin";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::independentManual, "independentManual"},
        {E::aiConfirmed, "aiConfirmed"},
        {E::autoKeep, "autoKeep"},
        {E::priorRating, "priorRating"},
        {E::cameraProtected, "cameraProtected"},
        {E::automation, "automation"},
        {E::legacyUnclassified, "legacyUnclassified"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

// The analysis's prediction as it stood before a decision; every field optional.
struct ImportAIPredictionSnapshot {
    std::optional<ImportAISuggestionStatus> suggestion;
    std::optional<double> score;
    std::optional<std::int64_t> rankInBurst;
    std::optional<std::string> burstID;
    std::optional<std::string> modelVersion;
    std::optional<std::string> releaseID;
    std::optional<std::string> generationID;

    bool operator==(const ImportAIPredictionSnapshot&) const = default;

    // Field order, absent keys left out (no values: the empty object).
    nlohmann::ordered_json toJson() const;
    static json::JsonResult<ImportAIPredictionSnapshot> fromJson(const nlohmann::json& object);
};

struct ImportAIFeedbackEvent {
    std::string sourceCacheKey;
    std::string sourcePath;
    ImportAIUserDecision decision = ImportAIUserDecision::picked;
    std::int64_t rating = 0;
    bool picked = false;
    bool rejected = false;
    std::optional<ImportAISuggestionStatus> aiSuggestion;
    std::optional<double> aiScore;
    std::optional<std::int64_t> aiRankInBurst;
    std::optional<std::string> aiBurstID;
    std::optional<std::string> aiModelVersion;
    Date createdAt;
    std::optional<ImportAIFeedbackEnvironment> environment;
    std::optional<std::string> sessionID;
    std::optional<std::string> eventID;
    std::optional<std::string> photoID;
    std::optional<std::string> burstID;
    std::optional<std::string> modelReleaseID;
    std::optional<std::string> modelGenerationID;
    std::optional<std::string> scorerVersion;
    std::optional<std::string> rankerVersion;
    std::optional<ImportAIPredictionSnapshot> predictionBefore;
    std::optional<std::int64_t> positionBefore;
    std::optional<ImportAIDecisionOrigin> decisionOrigin;
    std::optional<std::int64_t> eventSequence;
    std::optional<ImportPhotoIdentityStatus> identityStatus;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<std::string> assetSHA256;

    bool operator==(const ImportAIFeedbackEvent&) const = default;

    // One object, keys in field order; the seven required keys always, optional
    // keys only when present (never null). "createdAt" is seconds since
    // 2001-01-01 as a JSON number.
    nlohmann::ordered_json toJson() const;
    // The compact bytes of toJson() from the project writer; fails only for a
    // non-finite score or text that is not UTF-8 (the path is stored through
    // json::encodePath, so any file name is fine).
    json::JsonResult<std::string> encoded() const;

    // Strict: the seven required keys must hold the right kinds; optional keys
    // may be missing or null; unknown keys are ignored; nothing is defaulted.
    static json::JsonResult<ImportAIFeedbackEvent> fromJson(const nlohmann::json& object);
    static json::JsonResult<ImportAIFeedbackEvent> decode(std::string_view bytes);
};

std::size_t hashValue(const ImportAIPredictionSnapshot& snapshot);
std::size_t hashValue(const ImportAIFeedbackEvent& event);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIPredictionSnapshot> {
    std::size_t operator()(const kelvora::ImportAIPredictionSnapshot& v) const { return kelvora::hashValue(v); }
};
template <> struct std::hash<kelvora::ImportAIFeedbackEvent> {
    std::size_t operator()(const kelvora::ImportAIFeedbackEvent& v) const { return kelvora::hashValue(v); }
};
