#pragma once
// The result of analysing one photo: status, detections, measures, birdness
// verdict, standing in its burst, keeper suggestion, model pack, cache
// identity, per-stage executions and cache bookkeeping. The analysis store
// keeps it as JSON (dates as seconds since 2001-01-01); decoding is strict
// except that "status" also reads the older "done", "failed" and "skipped".
// Plain value; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/date.h"
#include "base/json.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "engine/core/import_ai_analysis_cache_identity.h"
#include "engine/core/import_ai_analysis_parts.h"
#include "engine/core/import_ai_focus_map.h"
#include "engine/core/import_media_item.h"
#include "engine/core/shared_enumerations.h"

namespace kelvora {

struct ImportAIAnalysis {
    std::string sourceCacheKey;
    std::string sourcePath;
    std::optional<std::string> analyzedImagePath;
    ImportAIAnalysisStatus status = ImportAIAnalysisStatus::pending;
    std::vector<ImportAIDetection> detections;
    ImportAIScores scores;
    std::optional<ImportAIBirdClassification> birdClassification;
    std::string modelVersion;
    std::optional<std::string> burstID;
    std::optional<std::int64_t> burstSize;
    std::optional<std::int64_t> technicalRankInBurst;
    std::optional<double> burstRelativeScore;
    std::optional<double> burstPickScore;
    std::optional<double> burstWinnerMargin;
    std::optional<double> burstWinnerConfidence;
    // Written by the burst ranking, like the fields above, never by the
    // per-photo analysis: the eye the burst's frames agree on, carried into
    // this frame, where this frame's own reliable eye lies elsewhere or it
    // has none. The crops and pairs shown for the photo take it first
    // (reviewPairs).
    std::optional<ImportAIDetection> burstEye;
    ImportAISuggestionStatus suggestion = ImportAISuggestionStatus::notSuggested;
    bool isTopCandidate = false;
    std::optional<Date> processedAt;
    std::optional<std::string> errorMessage;
    std::optional<std::string> packReleaseID;
    std::optional<std::string> packGenerationID;
    std::optional<ImportAIAnalysisCacheIdentity> cacheIdentity;
    std::optional<std::vector<ImportAIStageExecution>> stageExecutions;
    std::optional<std::int64_t> attemptCount;
    std::optional<Date> retryAfter;
    std::optional<Date> expiresAt;
    // The focus readings over the whole frame that burst ranking compares
    // frames on; none for a photo whose analysis did not finish.
    std::optional<ImportAIFocusMap> focusMap;

    bool operator==(const ImportAIAnalysis&) const = default;

    // The placeholder shown while a photo is analysed: status processing, model
    // version "pending", empty scores, every other optional absent.
    static ImportAIAnalysis processing(const ImportMediaItem& item);

    // The detection of `kind` with the greatest confidence (absent counts as
    // 0), then the greatest box area; the first stored one among equals.
    std::optional<ImportAIDetection> bestDetection(ZuzazadeZidevBoxKind kind) const;

    // True when any stage failed, fell back or ran an artifact other than the
    // prescribed one; false without stage executions.
    bool hasUnsafeFallback() const;

    // "Quality 88" / "Quality --"; the burst titles are "<rounded>%" or none.
    // Values are rounded halves away from zero; a non-finite value shows as
    // absent.
    std::string technicalScoreTitle() const;
    std::optional<std::string> burstWinnerConfidenceTitle() const;
    std::optional<std::string> burstRelativeScoreTitle() const;
    std::optional<std::string> burstPickScoreTitle() const;

    // Keys are the field names; absent optionals are left out. Decoding fails
    // on a missing or null required key, a wrong JSON type, an unknown
    // enumeration string or a failing nested part.
    nlohmann::json toJson() const;
    json::JsonResult<std::string> encoded() const;
    static json::JsonResult<ImportAIAnalysis> fromJson(const nlohmann::json& object);
    static json::JsonResult<ImportAIAnalysis> decode(std::string_view bytes);
};

std::size_t hashValue(const ImportAIAnalysis& analysis);

}  // namespace kelvora

template <> struct std::hash<kelvora::ImportAIAnalysis> {
    std::size_t operator()(const kelvora::ImportAIAnalysis& v) const { return kelvora::hashValue(v); }
};
