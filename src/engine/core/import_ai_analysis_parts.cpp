/*
 * Encodes, decodes and hashes the four parts of an analysis record, and gives detections their id,
 * eye point and confidence label. Every toJson writes required fields unconditionally and hands
 * optionals to putOptional. Every fromJson first rejects a non-object, then reads fields in
 * declaration order and returns the first error it meets. Enumerations travel as their toString
 * text and dates as plain seconds numbers. The detection id and the stage receipt check rely on
 * the local helpers fixed5 and equalIgnoringAsciiCase.
 */
#include "engine/core/import_ai_analysis_parts.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

// Returns an owned string so it can be passed as putOptional's converter, as it is for the band
// and the stage kinds.
template <class E> std::string enumText(E value) { return std::string(toString(value)); }

// printf's "%.5f" without the locale: fixed point, five decimals, exact
// binary rounding.
std::string fixed5(double value) {
    // 512 bytes hold any finite double in fixed notation: the largest needs 309 integer digits,
    // plus sign, point and five decimals.
    char buf[512];
    // Rounding works on the exact binary value: 0.123456 gives "0.12346", and -0.5 gives
    // "-0.50000".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 5);
    // A conversion error yields an empty segment rather than an exception, so id() still returns a
    // string.
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

// Only A to Z are folded, and every other byte, including non-ASCII ones, must match exactly. For
// example, "AB12" and "ab12" are equal, while "AB12" and "ab1" differ at once by length.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// ----------------------------------------------------------------- detection

std::string ImportAIDetection::id() const {
    // Example: rank 2, source "s" and box x 0.25, y 0.5, width 0.1, height 0.2 give
    // "<kind>-2-s-0.25000-0.50000-0.10000-0.20000". Coordinates that agree to five decimals give
    // the same text, so x 0.250001 and x 0.25 both write "0.25000".
    std::string out(toString(kind));
    out += '-';
    out += std::to_string(rank);
    out += '-';
    out += source;
    for (double v : {box.x, box.y, box.width, box.height}) {
        out += '-';
        out += fixed5(v);
    }
    return out;
}

std::optional<ZuzazadeZidevPoint> ImportAIDetection::point() const {
    // Every non-eye kind gives no point, even though its box has a centre.
    if (kind != ZuzazadeZidevBoxKind::eye) return std::nullopt;
    return box.centerPoint();
}

std::string ImportAIDetection::confidenceTitle() const {
    if (!confidence) return "auto";
    // Example: 0.876 becomes 87.6 and rounds to 88, shown as "88%"; 0.004 becomes 0.4 and shows
    // "0%".
    auto percent = record_coding::roundedInteger(*confidence * 100);
    // When rounding gives no integer, the label falls back to "auto", the same as for an absent
    // confidence.
    if (!percent) return "auto";
    return std::to_string(*percent) + "%";
}

nlohmann::json ImportAIDetection::toJson() const {
    using record_coding::putOptional;
    nlohmann::json o = nlohmann::json::object();
    // The kind, like the other enumerations, is stored as its toString text, which fromJson reads
    // back with requiredEnum.
    o["kind"] = enumText(kind);
    // The box is a nested object, encoded by its own toJson and decoded by
    // ZuzazadeZidevBox::fromJson.
    o["box"] = box.toJson();
    putOptional(o, "confidence", confidence);
    putOptional(o, "sharpness", sharpness);
    o["modelVersion"] = modelVersion;
    o["source"] = source;
    o["rank"] = rank;
    return o;
}

json::JsonResult<ImportAIDetection> ImportAIDetection::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("detection"));
    ImportAIDetection r;
    KELVORA_TRY_ASSIGN(r.kind, requiredEnum<ZuzazadeZidevBoxKind>(o, "kind"));
    // A missing box key, or a box that fails its own decoding, fails the whole detection.
    KELVORA_TRY_ASSIGN(r.box, record_coding::requiredWith(o, "box", ZuzazadeZidevBox::fromJson));
    KELVORA_TRY_ASSIGN(r.confidence, json::optional<double>(o, "confidence"));
    KELVORA_TRY_ASSIGN(r.sharpness, json::optional<double>(o, "sharpness"));
    KELVORA_TRY_ASSIGN(r.modelVersion, json::required<std::string>(o, "modelVersion"));
    KELVORA_TRY_ASSIGN(r.source, json::required<std::string>(o, "source"));
    KELVORA_TRY_ASSIGN(r.rank, json::required<std::int64_t>(o, "rank"));
    return r;
}

std::size_t hashValue(const ImportAIDetection& v) {
    // Hashes all seven fields, matching the defaulted equality.
    return record_coding::hashFields(v.kind, v.box, v.confidence, v.sharpness, v.modelVersion, v.source, v.rank);
}

// ----------------------------------------------------------------- scores

nlohmann::json ImportAIScores::toJson() const {
    using record_coding::putOptional;
    // Only the three flags and the facing direction are always written; each measure appears only
    // when present, so an empty scores value encodes as just those four keys.
    nlohmann::json o = nlohmann::json::object();
    putOptional(o, "subjectSharpness", subjectSharpness);
    putOptional(o, "headSharpness", headSharpness);
    putOptional(o, "eyeSharpness", eyeSharpness);
    putOptional(o, "subjectQualityScore", subjectQualityScore);
    putOptional(o, "subjectAreaRatio", subjectAreaRatio);
    putOptional(o, "headAreaRatio", headAreaRatio);
    putOptional(o, "subjectScaleScore", subjectScaleScore);
    putOptional(o, "detailQualityScore", detailQualityScore);
    putOptional(o, "subjectConfidence", subjectConfidence);
    putOptional(o, "headConfidence", headConfidence);
    putOptional(o, "eyeConfidence", eyeConfidence);
    putOptional(o, "technicalScore", technicalScore);
    putOptional(o, "legacyTechnicalScore", legacyTechnicalScore);
    putOptional(o, "usableFocusScore", usableFocusScore);
    // A band set without usableFocusScore is still written on its own; the two fields are not tied
    // together here.
    putOptional(o, "usableFocusBand", usableFocusBand, enumText<ImportAIUsableFocusBand>);
    putOptional(o, "usableFocusDetail", usableFocusDetail);
    putOptional(o, "eyeFocusQuality", eyeFocusQuality);
    putOptional(o, "headFocusQuality", headFocusQuality);
    putOptional(o, "poseScore", poseScore);
    putOptional(o, "cropSafetyScore", cropSafetyScore);
    o["subjectCutOff"] = subjectCutOff;
    o["headVisible"] = headVisible;
    o["eyeVisible"] = eyeVisible;
    o["facingDirection"] = enumText(facingDirection);
    putOptional(o, "spaceInFrontRatio", spaceInFrontRatio);
    return o;
}

json::JsonResult<ImportAIScores> ImportAIScores::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("scores value"));
    ImportAIScores r;
    KELVORA_TRY_ASSIGN(r.subjectSharpness, json::optional<double>(o, "subjectSharpness"));
    KELVORA_TRY_ASSIGN(r.headSharpness, json::optional<double>(o, "headSharpness"));
    KELVORA_TRY_ASSIGN(r.eyeSharpness, json::optional<double>(o, "eyeSharpness"));
    KELVORA_TRY_ASSIGN(r.subjectQualityScore, json::optional<double>(o, "subjectQualityScore"));
    KELVORA_TRY_ASSIGN(r.subjectAreaRatio, json::optional<double>(o, "subjectAreaRatio"));
    KELVORA_TRY_ASSIGN(r.headAreaRatio, json::optional<double>(o, "headAreaRatio"));
    KELVORA_TRY_ASSIGN(r.subjectScaleScore, json::optional<double>(o, "subjectScaleScore"));
    KELVORA_TRY_ASSIGN(r.detailQualityScore, json::optional<double>(o, "detailQualityScore"));
    KELVORA_TRY_ASSIGN(r.subjectConfidence, json::optional<double>(o, "subjectConfidence"));
    KELVORA_TRY_ASSIGN(r.headConfidence, json::optional<double>(o, "headConfidence"));
    KELVORA_TRY_ASSIGN(r.eyeConfidence, json::optional<double>(o, "eyeConfidence"));
    KELVORA_TRY_ASSIGN(r.technicalScore, json::optional<double>(o, "technicalScore"));
    KELVORA_TRY_ASSIGN(r.legacyTechnicalScore, json::optional<double>(o, "legacyTechnicalScore"));
    KELVORA_TRY_ASSIGN(r.usableFocusScore, json::optional<double>(o, "usableFocusScore"));
    KELVORA_TRY_ASSIGN(r.usableFocusBand, optionalEnum<ImportAIUsableFocusBand>(o, "usableFocusBand"));
    KELVORA_TRY_ASSIGN(r.usableFocusDetail, json::optional<std::string>(o, "usableFocusDetail"));
    KELVORA_TRY_ASSIGN(r.eyeFocusQuality, json::optional<double>(o, "eyeFocusQuality"));
    KELVORA_TRY_ASSIGN(r.headFocusQuality, json::optional<double>(o, "headFocusQuality"));
    KELVORA_TRY_ASSIGN(r.poseScore, json::optional<double>(o, "poseScore"));
    KELVORA_TRY_ASSIGN(r.cropSafetyScore, json::optional<double>(o, "cropSafetyScore"));
    // The flags have defaults in the struct but are still required here, so a record without
    // subjectCutOff fails instead of reading as false.
    KELVORA_TRY_ASSIGN(r.subjectCutOff, json::required<bool>(o, "subjectCutOff"));
    KELVORA_TRY_ASSIGN(r.headVisible, json::required<bool>(o, "headVisible"));
    KELVORA_TRY_ASSIGN(r.eyeVisible, json::required<bool>(o, "eyeVisible"));
    // An unknown facing-direction string fails decoding rather than falling back to unknown.
    KELVORA_TRY_ASSIGN(r.facingDirection, requiredEnum<ImportAIFacingDirection>(o, "facingDirection"));
    KELVORA_TRY_ASSIGN(r.spaceInFrontRatio, json::optional<double>(o, "spaceInFrontRatio"));
    return r;
}

std::size_t hashValue(const ImportAIScores& v) {
    // All twenty-five fields are hashed, in declaration order.
    return record_coding::hashFields(
        v.subjectSharpness, v.headSharpness, v.eyeSharpness, v.subjectQualityScore, v.subjectAreaRatio,
        v.headAreaRatio, v.subjectScaleScore, v.detailQualityScore, v.subjectConfidence, v.headConfidence,
        v.eyeConfidence, v.technicalScore, v.legacyTechnicalScore, v.usableFocusScore, v.usableFocusBand,
        v.usableFocusDetail, v.eyeFocusQuality, v.headFocusQuality, v.poseScore, v.cropSafetyScore, v.subjectCutOff,
        v.headVisible, v.eyeVisible, v.facingDirection, v.spaceInFrontRatio);
}

// ----------------------------------------------------------------- bird classification

nlohmann::json ImportAIBirdClassification::toJson() const {
    using record_coding::putOptional;
    // The label is always written, even when empty; the two confidences are written only when
    // present.
    nlohmann::json o = nlohmann::json::object();
    o["label"] = label;
    putOptional(o, "birdConfidence", birdConfidence);
    putOptional(o, "notBirdConfidence", notBirdConfidence);
    o["modelVersion"] = modelVersion;
    o["source"] = source;
    return o;
}

json::JsonResult<ImportAIBirdClassification> ImportAIBirdClassification::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("bird classification"));
    ImportAIBirdClassification r;
    // label, modelVersion and source are required strings, while either confidence may be missing
    // or null.
    KELVORA_TRY_ASSIGN(r.label, json::required<std::string>(o, "label"));
    KELVORA_TRY_ASSIGN(r.birdConfidence, json::optional<double>(o, "birdConfidence"));
    KELVORA_TRY_ASSIGN(r.notBirdConfidence, json::optional<double>(o, "notBirdConfidence"));
    KELVORA_TRY_ASSIGN(r.modelVersion, json::required<std::string>(o, "modelVersion"));
    KELVORA_TRY_ASSIGN(r.source, json::required<std::string>(o, "source"));
    return r;
}

std::size_t hashValue(const ImportAIBirdClassification& v) {
    return record_coding::hashFields(v.label, v.birdConfidence, v.notBirdConfidence, v.modelVersion, v.source);
}

// ----------------------------------------------------------------- stage execution

bool ImportAIStageExecution::receiptMatchesExpectedArtifact() const {
    // With no prescribed location, the receipt matches only if nothing else is recorded either, so
    // an executed URL or any digest without an expected URL is a mismatch.
    if (!expectedModelURL) return !expectedArtifactSHA256 && !executedModelURL && !executedArtifactSHA256;
    // From here on a prescribed location is set, so a receipt missing the expected digest or
    // either executed field cannot match.
    if (!expectedArtifactSHA256 || !executedModelURL || !executedArtifactSHA256) return false;
    // Locations are compared byte for byte, so a change of letter case or a trailing slash counts
    // as a mismatch.
    if (*expectedModelURL != *executedModelURL) return false;
    // Digests are compared with ASCII case folded, so an expected "ABCD…" matches an executed
    // "abcd…".
    return equalIgnoringAsciiCase(*expectedArtifactSHA256, *executedArtifactSHA256);
}

nlohmann::json ImportAIStageExecution::toJson() const {
    using record_coding::putOptional;
    nlohmann::json o = nlohmann::json::object();
    o["stage"] = enumText(stage);
    putOptional(o, "expectedModelVersion", expectedModelVersion);
    putOptional(o, "executedModelVersion", executedModelVersion);
    // Dates are written as bare numbers of seconds since the reference date, and requiredDate
    // turns them back into Date values.
    o["startedAt"] = startedAt.secondsSinceReferenceDate;
    o["finishedAt"] = finishedAt.secondsSinceReferenceDate;
    // Failure and fallback kinds are independent optionals, so a record may carry both, either or
    // neither.
    putOptional(o, "failureKind", failureKind, enumText<ImportAIStageFailureKind>);
    putOptional(o, "fallbackKind", fallbackKind, enumText<ImportAIStageFallbackKind>);
    putOptional(o, "detail", detail);
    putOptional(o, "expectedModelURL", expectedModelURL);
    putOptional(o, "expectedArtifactSHA256", expectedArtifactSHA256);
    putOptional(o, "executedModelURL", executedModelURL);
    putOptional(o, "executedArtifactSHA256", executedArtifactSHA256);
    return o;
}

json::JsonResult<ImportAIStageExecution> ImportAIStageExecution::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("stage execution"));
    ImportAIStageExecution r;
    KELVORA_TRY_ASSIGN(r.stage, requiredEnum<ImportAIAnalysisStage>(o, "stage"));
    KELVORA_TRY_ASSIGN(r.expectedModelVersion, json::optional<std::string>(o, "expectedModelVersion"));
    KELVORA_TRY_ASSIGN(r.executedModelVersion, json::optional<std::string>(o, "executedModelVersion"));
    // Both timestamps are required, and a missing one fails the whole stage record.
    KELVORA_TRY_ASSIGN(r.startedAt, record_coding::requiredDate(o, "startedAt"));
    KELVORA_TRY_ASSIGN(r.finishedAt, record_coding::requiredDate(o, "finishedAt"));
    KELVORA_TRY_ASSIGN(r.failureKind, optionalEnum<ImportAIStageFailureKind>(o, "failureKind"));
    KELVORA_TRY_ASSIGN(r.fallbackKind, optionalEnum<ImportAIStageFallbackKind>(o, "fallbackKind"));
    KELVORA_TRY_ASSIGN(r.detail, json::optional<std::string>(o, "detail"));
    KELVORA_TRY_ASSIGN(r.expectedModelURL, json::optional<std::string>(o, "expectedModelURL"));
    KELVORA_TRY_ASSIGN(r.expectedArtifactSHA256, json::optional<std::string>(o, "expectedArtifactSHA256"));
    KELVORA_TRY_ASSIGN(r.executedModelURL, json::optional<std::string>(o, "executedModelURL"));
    KELVORA_TRY_ASSIGN(r.executedArtifactSHA256, json::optional<std::string>(o, "executedArtifactSHA256"));
    return r;
}

std::size_t hashValue(const ImportAIStageExecution& v) {
    // All twelve fields, including the receipt, take part in the hash, as they do in equality.
    return record_coding::hashFields(v.stage, v.expectedModelVersion, v.executedModelVersion, v.startedAt,
                                     v.finishedAt, v.failureKind, v.fallbackKind, v.detail, v.expectedModelURL,
                                     v.expectedArtifactSHA256, v.executedModelURL, v.executedArtifactSHA256);
}

}  // namespace kelvora
