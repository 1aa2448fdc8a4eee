/*
 * Implements the AI analysis record: a placeholder for an item still being analysed, lookups and
 * display titles derived from its fields, a round trip through JSON, and a hash over its fields.
 * toJson writes the required fields every time and the optional ones through record_coding
 * helpers. fromJson reads the same keys back, and decode parses bytes before handing them to
 * fromJson. hashValue lists the same fields as the two coders, so a new field needs adding to all
 * three lists to keep encoding, decoding and hashing in step.
 */
#include "engine/core/import_ai_analysis.h"

#include <nlohmann/json.hpp>

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

// Copies the enumeration's stored string form into a std::string for the JSON value.
template <class E> std::string enumText(E value) { return std::string(toString(value)); }

// No scaling happens here: a value that roundedInteger turns into 87 becomes "87%". The result is
// none when the value is absent or when rounding gives none.
std::optional<std::string> percentTitle(const std::optional<double>& value) {
    if (!value) return std::nullopt;
    auto rounded = record_coding::roundedInteger(*value);
    if (!rounded) return std::nullopt;
    return std::to_string(*rounded) + "%";
}

// Decodes every element with decode and stops at the first failure, naming its position: a bad
// third element is reported under "item 2".
template <class T, class Decode> json::JsonResult<std::vector<T>> decodeArray(const nlohmann::json& v, Decode decode) {
    if (!v.is_array()) return std::unexpected(json::JsonError{"The value is not an array."});
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto decoded = decode(v[i]);
        if (!decoded)
            return std::unexpected(record_coding::nestedError("item " + std::to_string(i), decoded.error()));
        out.push_back(std::move(*decoded));
    }
    return out;
}

}  // namespace

// Placeholder for an item queued for analysis. It is keyed by the item's cache revision key, has
// empty scores, no suggestion and the model version "pending", and gets analyzedImagePath only
// when the item has a preview URL.
ImportAIAnalysis ImportAIAnalysis::processing(const ImportMediaItem& item) {
    ImportAIAnalysis r;
    r.sourceCacheKey = item.cacheRevisionKey;
    r.sourcePath = item.url.string();
    if (item.previewURL) r.analyzedImagePath = item.previewURL->string();
    r.status = ImportAIAnalysisStatus::processing;
    r.scores = ImportAIScores::empty();
    r.modelVersion = "pending";
    r.suggestion = ImportAISuggestionStatus::notSuggested;
    r.isTopCandidate = false;
    return r;
}

std::optional<ImportAIDetection> ImportAIAnalysis::bestDetection(ZuzazadeZidevBoxKind kind) const {
    // A stable sort's first element, found in one pass: a later detection
    // replaces the best so far only when it is strictly better. Unlike a sort,
    // this stays well defined if a value is NaN.
    const ImportAIDetection* best = nullptr;
    for (const auto& d : detections) {
        if (d.kind != kind) continue;
        if (!best) {
            best = &d;
            continue;
        }
        // A missing confidence counts as 0. Worked case: 0.8 with a 10×10 box, then 0.8 with a
        // 20×5 box; the areas are both 100, so the first stays best.
        double c = d.confidence.value_or(0), bestC = best->confidence.value_or(0);
        // Both tests are strict, so a tie in confidence and area keeps the earlier detection, and
        // a NaN confidence on either side never causes a replacement.
        if (c > bestC || (c == bestC && d.box.width * d.box.height > best->box.width * best->box.height))
            best = &d;
    }
    if (!best) return std::nullopt;
    // Returns a copy, so the result does not depend on the record staying alive.
    return *best;
}

// No recorded stages counts as no fallback; any stage with a failure kind, a fallback kind or a
// receipt that does not match its expected artifact makes the whole analysis report one.
bool ImportAIAnalysis::hasUnsafeFallback() const {
    if (!stageExecutions) return false;
    for (const auto& e : *stageExecutions)
        if (e.failureKind || e.fallbackKind || !e.receiptMatchesExpectedArtifact()) return true;
    return false;
}

std::string ImportAIAnalysis::technicalScoreTitle() const {
    // Gives "Quality 72" for a score that rounds to 72, and "Quality --" when the score is absent
    // or rounding gives none.
    if (scores.technicalScore) {
        if (auto rounded = record_coding::roundedInteger(*scores.technicalScore))
            return "Quality " + std::to_string(*rounded);
    }
    return "Quality --";
}

std::optional<std::string> ImportAIAnalysis::burstWinnerConfidenceTitle() const {
    return percentTitle(burstWinnerConfidence);
}
std::optional<std::string> ImportAIAnalysis::burstRelativeScoreTitle() const { return percentTitle(burstRelativeScore); }
std::optional<std::string> ImportAIAnalysis::burstPickScoreTitle() const { return percentTitle(burstPickScore); }

nlohmann::json ImportAIAnalysis::toJson() const {
    using record_coding::putOptional;
    using record_coding::putOptionalDate;
    nlohmann::json o = nlohmann::json::object();
    o["sourceCacheKey"] = sourceCacheKey;
    // Paths are written through json::encodePath; fromJson reads them back with requiredPath and
    // optionalPath.
    o["sourcePath"] = json::encodePath(sourcePath);
    if (analyzedImagePath) o["analyzedImagePath"] = json::encodePath(*analyzedImagePath);
    o["status"] = enumText(status);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : detections) list.push_back(d.toJson());
    o["detections"] = std::move(list);
    o["scores"] = scores.toJson();
    putOptional(o, "birdClassification", birdClassification,
                [](const ImportAIBirdClassification& b) { return b.toJson(); });
    o["modelVersion"] = modelVersion;
    putOptional(o, "burstID", burstID);
    putOptional(o, "burstSize", burstSize);
    putOptional(o, "technicalRankInBurst", technicalRankInBurst);
    putOptional(o, "burstRelativeScore", burstRelativeScore);
    putOptional(o, "burstPickScore", burstPickScore);
    putOptional(o, "burstWinnerMargin", burstWinnerMargin);
    putOptional(o, "burstWinnerConfidence", burstWinnerConfidence);
    putOptional(o, "burstEye", burstEye, [](const ImportAIDetection& d) { return d.toJson(); });
    o["suggestion"] = enumText(suggestion);
    o["isTopCandidate"] = isTopCandidate;
    putOptionalDate(o, "processedAt", processedAt);
    putOptional(o, "errorMessage", errorMessage);
    putOptional(o, "packReleaseID", packReleaseID);
    putOptional(o, "packGenerationID", packGenerationID);
    putOptional(o, "cacheIdentity", cacheIdentity, [](const ImportAIAnalysisCacheIdentity& c) { return c.toJson(); });
    // Written only when present, so an absent list and an empty list stay distinct once encoded.
    if (stageExecutions) {
        nlohmann::json stages = nlohmann::json::array();
        for (const auto& e : *stageExecutions) stages.push_back(e.toJson());
        o["stageExecutions"] = std::move(stages);
    }
    putOptional(o, "attemptCount", attemptCount);
    putOptionalDate(o, "retryAfter", retryAfter);
    putOptionalDate(o, "expiresAt", expiresAt);
    putOptional(o, "focusMap", focusMap, [](const ImportAIFocusMap& m) { return m.toJson(); });
    return o;
}

// Serialises the toJson object through json::write and returns its error when writing fails.
json::JsonResult<std::string> ImportAIAnalysis::encoded() const { return json::write(toJson()); }

json::JsonResult<ImportAIAnalysis> ImportAIAnalysis::fromJson(const nlohmann::json& o) {
    using record_coding::optionalDate;
    using record_coding::optionalWith;
    using record_coding::requiredWith;
    // Rejects a non-object before any key is read.
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("analysis record"));
    ImportAIAnalysis r;
    KELVORA_TRY_ASSIGN(r.sourceCacheKey, json::required<std::string>(o, "sourceCacheKey"));
    KELVORA_TRY_ASSIGN(r.sourcePath, json::requiredPath(o, "sourcePath"));
    KELVORA_TRY_ASSIGN(r.analyzedImagePath, json::optionalPath(o, "analyzedImagePath"));
    KELVORA_TRY_ASSIGN(r.status, requiredEnum<ImportAIAnalysisStatus>(o, "status"));
    // Detections are required, unlike stageExecutions below; each element goes through
    // ImportAIDetection::fromJson, and an error names its index.
    KELVORA_TRY_ASSIGN(r.detections, requiredWith(o, "detections", [](const nlohmann::json& v) {
                           return decodeArray<ImportAIDetection>(v, ImportAIDetection::fromJson);
                       }));
    KELVORA_TRY_ASSIGN(r.scores, requiredWith(o, "scores", ImportAIScores::fromJson));
    KELVORA_TRY_ASSIGN(r.birdClassification,
                       optionalWith(o, "birdClassification", ImportAIBirdClassification::fromJson));
    KELVORA_TRY_ASSIGN(r.modelVersion, json::required<std::string>(o, "modelVersion"));
    KELVORA_TRY_ASSIGN(r.burstID, json::optional<std::string>(o, "burstID"));
    KELVORA_TRY_ASSIGN(r.burstSize, json::optional<std::int64_t>(o, "burstSize"));
    KELVORA_TRY_ASSIGN(r.technicalRankInBurst, json::optional<std::int64_t>(o, "technicalRankInBurst"));
    KELVORA_TRY_ASSIGN(r.burstRelativeScore, json::optional<double>(o, "burstRelativeScore"));
    KELVORA_TRY_ASSIGN(r.burstPickScore, json::optional<double>(o, "burstPickScore"));
    KELVORA_TRY_ASSIGN(r.burstWinnerMargin, json::optional<double>(o, "burstWinnerMargin"));
    KELVORA_TRY_ASSIGN(r.burstWinnerConfidence, json::optional<double>(o, "burstWinnerConfidence"));
    KELVORA_TRY_ASSIGN(r.burstEye, optionalWith(o, "burstEye", ImportAIDetection::fromJson));
    KELVORA_TRY_ASSIGN(r.suggestion, requiredEnum<ImportAISuggestionStatus>(o, "suggestion"));
    KELVORA_TRY_ASSIGN(r.isTopCandidate, json::required<bool>(o, "isTopCandidate"));
    KELVORA_TRY_ASSIGN(r.processedAt, optionalDate(o, "processedAt"));
    KELVORA_TRY_ASSIGN(r.errorMessage, json::optional<std::string>(o, "errorMessage"));
    KELVORA_TRY_ASSIGN(r.packReleaseID, json::optional<std::string>(o, "packReleaseID"));
    KELVORA_TRY_ASSIGN(r.packGenerationID, json::optional<std::string>(o, "packGenerationID"));
    KELVORA_TRY_ASSIGN(r.cacheIdentity, optionalWith(o, "cacheIdentity", ImportAIAnalysisCacheIdentity::fromJson));
    // Uses the same array decoder as detections, but through optionalWith, so the key may be
    // absent.
    KELVORA_TRY_ASSIGN(r.stageExecutions, optionalWith(o, "stageExecutions", [](const nlohmann::json& v) {
                           return decodeArray<ImportAIStageExecution>(v, ImportAIStageExecution::fromJson);
                       }));
    KELVORA_TRY_ASSIGN(r.attemptCount, json::optional<std::int64_t>(o, "attemptCount"));
    KELVORA_TRY_ASSIGN(r.retryAfter, optionalDate(o, "retryAfter"));
    KELVORA_TRY_ASSIGN(r.expiresAt, optionalDate(o, "expiresAt"));
    KELVORA_TRY_ASSIGN(r.focusMap, optionalWith(o, "focusMap", ImportAIFocusMap::fromJson));
    return r;
}

// A parse failure is returned unchanged; otherwise the parsed value goes to fromJson, which
// requires an object.
json::JsonResult<ImportAIAnalysis> ImportAIAnalysis::decode(std::string_view bytes) {
    auto parsed = json::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return fromJson(*parsed);
}

// Lists the same fields that toJson writes, including each optional one.
std::size_t hashValue(const ImportAIAnalysis& v) {
    return record_coding::hashFields(
        v.sourceCacheKey, v.sourcePath, v.analyzedImagePath, v.status, v.detections, v.scores, v.birdClassification,
        v.modelVersion, v.burstID, v.burstSize, v.technicalRankInBurst, v.burstRelativeScore, v.burstPickScore,
        v.burstWinnerMargin, v.burstWinnerConfidence, v.burstEye, v.suggestion, v.isTopCandidate, v.processedAt, v.errorMessage,
        v.packReleaseID, v.packGenerationID, v.cacheIdentity, v.stageExecutions, v.attemptCount, v.retryAfter,
        v.expiresAt, v.focusMap);
}

}  // namespace kelvora
