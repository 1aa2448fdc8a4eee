/*
 * Writes rules as ordered or unordered JSON through one template, so both forms carry the same
 * keys. Reading is tolerant: absent keys keep the struct defaults and integers are clamped to
 * fixed ranges. Only a non-object, an unknown mode or a wrongly typed value make the read fail.
 */
#include "engine/core/import_auto_keep_rules.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvora {

namespace {

template <class Json> Json rulesJson(const ImportAutoKeepRules& r) {
    Json j = Json::object();
    j["mode"] = std::string(toString(r.mode));
    j["minimumAIScore"] = r.minimumAIScore;
    // Written only when set, so an unset percent reads back as empty.
    if (r.manualKeeperPercent) j["manualKeeperPercent"] = *r.manualKeeperPercent;
    j["minimumKeepersPerBurst"] = r.minimumKeepersPerBurst;
    j["maximumKeepersPerBurst"] = r.maximumKeepersPerBurst;
    j["notKeptAction"] = std::string(toString(r.notKeptAction));
    return j;
}

// The integer under `key` clamped to lo...hi, or `fallback` when absent.
json::JsonResult<std::int64_t> clampedInteger(const nlohmann::json& object, std::string_view key,
                                              std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    // An error result means the value has the wrong type; an empty inner optional means the key is
    // absent.
    auto v = json::optional<std::int64_t>(object, key);
    if (!v) return std::unexpected(v.error());
    // Example: a stored minimumAIScore of 150 reads as 100, and -3 reads as 0.
    return *v ? std::clamp(**v, lo, hi) : fallback;
}

}  // namespace

nlohmann::ordered_json ImportAutoKeepRules::toOrderedJson() const { return rulesJson<nlohmann::ordered_json>(*this); }
nlohmann::json ImportAutoKeepRules::toJson() const { return rulesJson<nlohmann::json>(*this); }

json::JsonResult<ImportAutoKeepRules> ImportAutoKeepRules::fromJson(const nlohmann::json& value) {
    if (auto ok = json::expectObject(value, "rules"); !ok) return std::unexpected(ok.error());
    ImportAutoKeepRules rules;

    auto mode = optionalEnum<ImportAutoKeepMode>(value, "mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode) rules.mode = **mode;

    // The fallbacks 80, 1 and 5 match the struct's defaults, so a missing key and a default-built
    // rule agree.
    auto score = clampedInteger(value, "minimumAIScore", 80, 0, 100);
    if (!score) return std::unexpected(score.error());
    rules.minimumAIScore = *score;

    auto percent = json::optional<std::int64_t>(value, "manualKeeperPercent");
    if (!percent) return std::unexpected(percent.error());
    // A stored 0 reads as 1; when the key is absent the percent stays empty.
    if (*percent) rules.manualKeeperPercent = std::clamp<std::int64_t>(**percent, 1, 100);

    auto minimum = clampedInteger(value, "minimumKeepersPerBurst", 1, 0, 20);
    if (!minimum) return std::unexpected(minimum.error());
    rules.minimumKeepersPerBurst = *minimum;

    // Each count is clamped on its own, so a minimum of 20 and a maximum of 1 are both kept as
    // read.
    auto maximum = clampedInteger(value, "maximumKeepersPerBurst", 5, 1, 500);
    if (!maximum) return std::unexpected(maximum.error());
    rules.maximumKeepersPerBurst = *maximum;

    // The stored not-kept action is ignored, readable or not.
    rules.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    return rules;
}

}  // namespace kelvora
