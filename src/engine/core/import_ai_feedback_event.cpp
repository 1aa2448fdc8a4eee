#include "engine/core/import_ai_feedback_event.h"

#include <nlohmann/json.hpp>

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

template <class E> std::string enumText(E value) { return std::string(toString(value)); }

}  // namespace

nlohmann::ordered_json ImportAIPredictionSnapshot::toJson() const {
    using record_coding::putOptional;
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    putOptional(o, "suggestion", suggestion, enumText<ImportAISuggestionStatus>);
    putOptional(o, "score", score);
    putOptional(o, "rankInBurst", rankInBurst);
    putOptional(o, "burstID", burstID);
    putOptional(o, "modelVersion", modelVersion);
    putOptional(o, "releaseID", releaseID);
    putOptional(o, "generationID", generationID);
    return o;
}

json::JsonResult<ImportAIPredictionSnapshot> ImportAIPredictionSnapshot::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("prediction snapshot"));
    ImportAIPredictionSnapshot r;
    KELVORA_TRY_ASSIGN(r.suggestion, optionalEnum<ImportAISuggestionStatus>(o, "suggestion"));
    KELVORA_TRY_ASSIGN(r.score, json::optional<double>(o, "score"));
    KELVORA_TRY_ASSIGN(r.rankInBurst, json::optional<std::int64_t>(o, "rankInBurst"));
    KELVORA_TRY_ASSIGN(r.burstID, json::optional<std::string>(o, "burstID"));
    KELVORA_TRY_ASSIGN(r.modelVersion, json::optional<std::string>(o, "modelVersion"));
    KELVORA_TRY_ASSIGN(r.releaseID, json::optional<std::string>(o, "releaseID"));
    KELVORA_TRY_ASSIGN(r.generationID, json::optional<std::string>(o, "generationID"));
    return r;
}

nlohmann::ordered_json ImportAIFeedbackEvent::toJson() const {
    using record_coding::putOptional;
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["sourceCacheKey"] = sourceCacheKey;
    o["sourcePath"] = json::encodePath(sourcePath);
    o["decision"] = enumText(decision);
    o["rating"] = rating;
    o["picked"] = picked;
    o["rejected"] = rejected;
    putOptional(o, "aiSuggestion", aiSuggestion, enumText<ImportAISuggestionStatus>);
    putOptional(o, "aiScore", aiScore);
    putOptional(o, "aiRankInBurst", aiRankInBurst);
    putOptional(o, "aiBurstID", aiBurstID);
    putOptional(o, "aiModelVersion", aiModelVersion);
    o["createdAt"] = createdAt.secondsSinceReferenceDate;
    putOptional(o, "environment", environment, enumText<ImportAIFeedbackEnvironment>);
    putOptional(o, "sessionID", sessionID);
    putOptional(o, "eventID", eventID);
    putOptional(o, "photoID", photoID);
    putOptional(o, "burstID", burstID);
    putOptional(o, "modelReleaseID", modelReleaseID);
    putOptional(o, "modelGenerationID", modelGenerationID);
    putOptional(o, "scorerVersion", scorerVersion);
    putOptional(o, "rankerVersion", rankerVersion);
    putOptional(o, "predictionBefore", predictionBefore,
                [](const ImportAIPredictionSnapshot& s) { return s.toJson(); });
    putOptional(o, "positionBefore", positionBefore);
    putOptional(o, "decisionOrigin", decisionOrigin, enumText<ImportAIDecisionOrigin>);
    putOptional(o, "eventSequence", eventSequence);
    putOptional(o, "identityStatus", identityStatus,
                [](ImportPhotoIdentityStatus s) { return std::string(toString(s)); });
    putOptional(o, "identityAlgorithmVersion", identityAlgorithmVersion);
    putOptional(o, "assetSHA256", assetSHA256);
    return o;
}

json::JsonResult<std::string> ImportAIFeedbackEvent::encoded() const { return json::write(toJson()); }

json::JsonResult<ImportAIFeedbackEvent> ImportAIFeedbackEvent::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("feedback event"));
    ImportAIFeedbackEvent r;
    KELVORA_TRY_ASSIGN(r.sourceCacheKey, json::required<std::string>(o, "sourceCacheKey"));
    KELVORA_TRY_ASSIGN(r.sourcePath, json::requiredPath(o, "sourcePath"));
    KELVORA_TRY_ASSIGN(r.decision, requiredEnum<ImportAIUserDecision>(o, "decision"));
    KELVORA_TRY_ASSIGN(r.rating, json::required<std::int64_t>(o, "rating"));
    KELVORA_TRY_ASSIGN(r.picked, json::required<bool>(o, "picked"));
    KELVORA_TRY_ASSIGN(r.rejected, json::required<bool>(o, "rejected"));
    KELVORA_TRY_ASSIGN(r.aiSuggestion, optionalEnum<ImportAISuggestionStatus>(o, "aiSuggestion"));
    KELVORA_TRY_ASSIGN(r.aiScore, json::optional<double>(o, "aiScore"));
    KELVORA_TRY_ASSIGN(r.aiRankInBurst, json::optional<std::int64_t>(o, "aiRankInBurst"));
    KELVORA_TRY_ASSIGN(r.aiBurstID, json::optional<std::string>(o, "aiBurstID"));
    KELVORA_TRY_ASSIGN(r.aiModelVersion, json::optional<std::string>(o, "aiModelVersion"));
    KELVORA_TRY_ASSIGN(r.createdAt, record_coding::requiredDate(o, "createdAt"));
    KELVORA_TRY_ASSIGN(r.environment, optionalEnum<ImportAIFeedbackEnvironment>(o, "environment"));
    KELVORA_TRY_ASSIGN(r.sessionID, json::optional<std::string>(o, "sessionID"));
    KELVORA_TRY_ASSIGN(r.eventID, json::optional<std::string>(o, "eventID"));
    KELVORA_TRY_ASSIGN(r.photoID, json::optional<std::string>(o, "photoID"));
    KELVORA_TRY_ASSIGN(r.burstID, json::optional<std::string>(o, "burstID"));
    KELVORA_TRY_ASSIGN(r.modelReleaseID, json::optional<std::string>(o, "modelReleaseID"));
    KELVORA_TRY_ASSIGN(r.modelGenerationID, json::optional<std::string>(o, "modelGenerationID"));
    KELVORA_TRY_ASSIGN(r.scorerVersion, json::optional<std::string>(o, "scorerVersion"));
    KELVORA_TRY_ASSIGN(r.rankerVersion, json::optional<std::string>(o, "rankerVersion"));
    KELVORA_TRY_ASSIGN(r.predictionBefore,
                       record_coding::optionalWith(o, "predictionBefore", ImportAIPredictionSnapshot::fromJson));
    KELVORA_TRY_ASSIGN(r.positionBefore, json::optional<std::int64_t>(o, "positionBefore"));
    KELVORA_TRY_ASSIGN(r.decisionOrigin, optionalEnum<ImportAIDecisionOrigin>(o, "decisionOrigin"));
    KELVORA_TRY_ASSIGN(r.eventSequence, json::optional<std::int64_t>(o, "eventSequence"));
    KELVORA_TRY_ASSIGN(r.identityStatus,
                       optionalEnum<ImportPhotoIdentityStatus>(o, "identityStatus"));
    KELVORA_TRY_ASSIGN(r.identityAlgorithmVersion, json::optional<std::string>(o, "identityAlgorithmVersion"));
    KELVORA_TRY_ASSIGN(r.assetSHA256, json::optional<std::string>(o, "assetSHA256"));
    return r;
}

json::JsonResult<ImportAIFeedbackEvent> ImportAIFeedbackEvent::decode(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return fromJson(*parsed);
}

std::size_t hashValue(const ImportAIPredictionSnapshot& v) {
    return record_coding::hashFields(v.suggestion, v.score, v.rankInBurst, v.burstID, v.modelVersion, v.releaseID,
                                     v.generationID);
}

std::size_t hashValue(const ImportAIFeedbackEvent& v) {
    return record_coding::hashFields(
        v.sourceCacheKey, v.sourcePath, v.decision, v.rating, v.picked, v.rejected, v.aiSuggestion, v.aiScore,
        v.aiRankInBurst, v.aiBurstID, v.aiModelVersion, v.createdAt, v.environment, v.sessionID, v.eventID, v.photoID,
        v.burstID, v.modelReleaseID, v.modelGenerationID, v.scorerVersion, v.rankerVersion, v.predictionBefore,
        v.positionBefore, v.decisionOrigin, v.eventSequence, v.identityStatus, v.identityAlgorithmVersion,
        v.assetSHA256);
}

}  // namespace kelvora
