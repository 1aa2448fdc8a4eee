/*
 * Converts the settings record to and from JSON. decode parses bytes with json::parse and passes
 * the value to fromJson. fromJson starts from a default-constructed record and overwrites one
 * field at a time through small readers that assign only on a successful read. It then clamps,
 * maps or validates numbers, strings and enumerations. toJson writes every field back with
 * enumerations as their string forms and paths through json::encodePath, and encoded serialises
 * that tree. The shortcut and top-limit tables are function-local statics built on first use and
 * shared by decoding and by callers.
 */
#include "engine/core/selvane_settings.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/blank_text.h"
#include "engine/core/record_coding.h"

namespace kelvora {

namespace {

// Wraps std::clamp for 64-bit integers, which requires lo <= hi. Example: clampInt(130, 0, 100)
// gives 100 and clampInt(-4, 0, 100) gives 0.
std::int64_t clampInt(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::clamp(v, lo, hi); }

// Reads an optional key of the given type into `field`; absent keeps the
// default, and so does a wrong type (reported to the caller).
template <class T> json::JsonResult<void> readStrict(const nlohmann::json& o, std::string_view key, T& field) {
    // json::optional yields an error for a wrong type and an empty inner optional for an absent
    // key. The outer check reports the error and the inner one decides whether to assign.
    auto v = json::optional<T>(o, key);
    if (!v) return std::unexpected(v.error());
    if (*v) field = std::move(**v);
    return {};
}

// A stored path (see json::encodePath): absent keeps the default.
json::JsonResult<void> readPath(const nlohmann::json& o, std::string_view key, std::string& field) {
    // Uses the same two-layer result as readStrict, but decodes the stored form through
    // json::optionalPath, the counterpart of encodePath in toJson.
    auto v = json::optionalPath(o, key);
    if (!v) return std::unexpected(v.error());
    if (*v) field = std::move(**v);
    return {};
}

// This is the enumeration counterpart of readStrict. A string naming no case, or a wrong type,
// leaves the field unchanged and returns the error, which fromJson discards.
template <StringEnum E> json::JsonResult<void> readStrictEnum(const nlohmann::json& o, std::string_view key, E& field) {
    auto v = optionalEnum<E>(o, key);
    if (!v) return std::unexpected(v.error());
    if (*v) field = **v;
    return {};
}

// The value under an optional key; none when it is absent or unreadable.
template <class T> std::optional<T> optionalValue(const nlohmann::json& o, std::string_view key) {
    // Both the error case and the absent case collapse to nullopt, so callers cannot tell them
    // apart. It is used only where either one means keeping the default.
    auto v = json::optional<T>(o, key);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// Reads a tolerant enumeration: any error gives none.
template <StringEnum E> std::optional<E> readTolerantEnum(const nlohmann::json& o, std::string_view key) {
    // Unlike readStrictEnum, this returns the value instead of assigning it. That lets fromJson
    // accept only some cases, as it does for importSecondaryReviewMode.
    auto v = optionalEnum<E>(o, key);
    if (!v) return std::nullopt;
    return *v;
}

// Whole-number rounding (halves away from zero) with a floor of 1 and a cap.
double roundedCacheLimit(double value, double cap) {
    // Example with cap 3: 2.4 rounds to 2 and is kept, 2.5 rounds to 3, 0.6 rounds to 1 and hits
    // the floor, and 7.8 rounds to 8 and is capped at 3. Negative values also give 1.
    double r = std::round(value);
    if (r <= 1) return 1;
    if (r > cap) return cap;
    return r;
}

// Applies to one per-burst rule the same ranges fromJson applies to the top-level auto-keep
// fields. manualKeeperPercent is clamped to 1-100 only when present, and notKeptAction is forced
// to leaveUndecided whatever was stored.
ImportAutoKeepRules normalisedRules(ImportAutoKeepRules rules) {
    rules.minimumAIScore = clampInt(rules.minimumAIScore, 0, 100);
    if (rules.manualKeeperPercent) rules.manualKeeperPercent = clampInt(*rules.manualKeeperPercent, 1, 100);
    rules.minimumKeepersPerBurst = clampInt(rules.minimumKeepersPerBurst, 0, 20);
    rules.maximumKeepersPerBurst = clampInt(rules.maximumKeepersPerBurst, 1, 500);
    rules.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    return rules;
}

// The older effective-rating scale (stars) mapped onto the AI score scale.
std::int64_t minimumAIScoreFromEffectiveRating(std::int64_t rating) {
    // Example: ratings below 2, negatives included, give 50. Rating 2 gives 60, 3 gives 70, 4
    // gives 80 and 5 gives 90. Anything above 5 also gives 90, so the mapping meets its limits at
    // both ends without a jump.
    if (rating < 2) return 50;
    if (rating <= 5) return 10 * rating + 40;
    return 90;
}

}  // namespace

// The vector is built once on first call and lives for the rest of the program.
// validImportShortcutKeys copies it into a set, so a key added here becomes valid for decoding
// too.
const std::vector<std::string>& SelvaneSettings::importShortcutChoices() {
    static const std::vector<std::string> choices{"*", "a", "b", "c", "e", "f", "g", "k",
                                                  "l", "m", "o", "p", "t", "v", "z"};
    return choices;
}

const std::set<std::string, std::less<>>& SelvaneSettings::validImportShortcutKeys() {
    // Both calls return the same static vector, so the begin/end pair refers to one range.
    // std::less<> allows lookups with a string_view or char pointer without building a
    // std::string.
    static const std::set<std::string, std::less<>> keys(importShortcutChoices().begin(),
                                                         importShortcutChoices().end());
    return keys;
}

const std::set<std::string, std::less<>>& SelvaneSettings::validImportBurstTopLimits() {
    // fromJson checks importBurstTopLimit against this set after reading it. A string outside the
    // set becomes top5Percent.
    static const std::set<std::string, std::less<>> limits{
        "all", "top1", "top3", "top5", "top5Percent", "top20Percent", "top50Percent", "scoreThreshold"};
    return limits;
}

std::string SelvaneSettings::validImportShortcut(const std::optional<std::string>& value,
                                                 const std::string& fallback) {
    // When value is absent, the fallback itself is trimmed and checked. Only a failure returns the
    // fallback, untrimmed.
    std::string_view t = trimmingWhitespaceAndNewlines(value ? std::string_view(*value) : std::string_view(fallback));
    // Every valid key is one ASCII character, and the only other character
    // whose lower case is one of them is the Kelvin sign (U+212A, "k").
    std::string candidate;
    // Only ASCII A-Z is lowered, byte by byte. Example: " A\n" trims to "A", becomes "a" and is
    // returned. "ab" or "q" leaves no valid candidate, so the fallback is returned.
    if (t.size() == 1) {
        char c = t[0];
        candidate.assign(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (t == "\xE2\x84\xAA") {
        candidate = "k";
    }
    // candidate stays empty for every other length, so the set lookup is skipped and the fallback
    // returned.
    if (!candidate.empty() && validImportShortcutKeys().contains(candidate)) return candidate;
    return fallback;
}

json::JsonResult<SelvaneSettings> SelvaneSettings::fromJson(const nlohmann::json& o) {
    // This is the only error fromJson returns. Every later step either succeeds or leaves a field
    // at its default.
    if (!o.is_object()) return std::unexpected(record_coding::notAnObject("settings record"));
    // Defaults come from the member initialisers, so any field that no reader assigns keeps them.
    SelvaneSettings s;
    // Field by field: a value of the wrong type, or a case this build does
    // not know, leaves that one field at its default (the readers assign only
    // what they could read), so one bad value never resets the whole record.
#define KELVORA_READ(expression) (void)(expression)

    KELVORA_READ(readPath(o, "rootPath", s.rootPath));
    // Any error, a missing key included, gives the default.
    if (auto mode = decodeEnum<SelvaneMode>(o.contains("mode") ? o.at("mode") : nlohmann::json())) s.mode = *mode;
    KELVORA_READ(readStrictEnum(o, "mediaScope", s.mediaScope));
    KELVORA_READ(readStrict(o, "batchSize", s.batchSize));
    // collections is replaced only as a whole. A non-array keeps the default list. One non-string
    // element stops the loop, so a partial list is never stored. An empty array does give an empty
    // list.
    if (auto collections = optionalValue<nlohmann::json>(o, "collections"); collections && collections->is_array()) {
        std::vector<std::string> names;
        bool readable = true;
        for (const auto& element : *collections) {
            auto name = json::value<std::string>(element, "collections");
            if (!name) {
                readable = false;
                break;
            }
            names.push_back(std::move(*name));
        }
        if (readable) s.collections = std::move(names);
    }
    KELVORA_READ(readPath(o, "importDestinationPath", s.importDestinationPath));
    KELVORA_READ(readStrict(o, "importLastSelectedSourceCacheKey", s.importLastSelectedSourceCacheKey));
    KELVORA_READ(readStrict(o, "importLastSelectedBurstID", s.importLastSelectedBurstID));
    KELVORA_READ(readStrict(o, "importLastOpenedBurstID", s.importLastOpenedBurstID));
    KELVORA_READ(readStrict(o, "importIntoLightroom", s.importIntoLightroom));
    KELVORA_READ(readStrict(o, "importOnboardingTourSeen", s.importOnboardingTourSeen));
    // Seeds importEmptyTourSeen from the onboarding flag before reading its own key. A record with
    // only importOnboardingTourSeen true therefore carries it over, while an explicit
    // importEmptyTourSeen still wins.
    s.importEmptyTourSeen = s.importOnboardingTourSeen;
    KELVORA_READ(readStrict(o, "importEmptyTourSeen", s.importEmptyTourSeen));
    KELVORA_READ(readStrict(o, "importScannedTourSeen", s.importScannedTourSeen));
    KELVORA_READ(readStrict(o, "importAITourSeen", s.importAITourSeen));
    KELVORA_READ(readStrict(o, "importAIRunningTipSeen", s.importAIRunningTipSeen));
    KELVORA_READ(readStrict(o, "importOpenBurstTourSeen", s.importOpenBurstTourSeen));
    KELVORA_READ(readStrict(o, "importScanningTipSeen", s.importScanningTipSeen));
    KELVORA_READ(readStrict(o, "importOverviewFiltersTipSeen", s.importOverviewFiltersTipSeen));
    KELVORA_READ(readStrict(o, "importOpenBurstAIGateTipSeen", s.importOpenBurstAIGateTipSeen));
    KELVORA_READ(readStrict(o, "importReviewExportTourSeen", s.importReviewExportTourSeen));
    KELVORA_READ(readStrict(o, "importCopyCompletedTourSeen", s.importCopyCompletedTourSeen));
    KELVORA_READ(readStrict(o, "importSessionSelectionTipSeen", s.importSessionSelectionTipSeen));
    KELVORA_READ(readStrict(o, "importTwoRailCoachMarksSeen", s.importTwoRailCoachMarksSeen));
    KELVORA_READ(readStrict(o, "importManualModeTipSeen", s.importManualModeTipSeen));
    KELVORA_READ(readStrict(o, "importFocusTipSeen", s.importFocusTipSeen));
    KELVORA_READ(readStrict(o, "importFirstUseGuideHidden", s.importFirstUseGuideHidden));

    // Example: an imageCacheLimitGB of 2.6 stores 3 and 9.2 is capped at 3, and a diskCacheLimitGB
    // of 0.4 stores 1. A missing or non-numeric value keeps the defaults of 2 and 10 without
    // rounding.
    if (auto gb = optionalValue<double>(o, "imageCacheLimitGB")) s.imageCacheLimitGB = roundedCacheLimit(*gb, 3);
    if (auto gb = optionalValue<double>(o, "diskCacheLimitGB")) s.diskCacheLimitGB = roundedCacheLimit(*gb, 100);
    KELVORA_READ(readStrict(o, "diskCacheMaxAgeDays", s.diskCacheMaxAgeDays));
    // Clamping after the read covers both the stored value and the default 15. Example: 0 becomes
    // 1 and 365 becomes 120.
    s.diskCacheMaxAgeDays = clampInt(s.diskCacheMaxAgeDays, 1, 120);
    KELVORA_READ(readStrict(o, "importThumbnailSize", s.importThumbnailSize));

    KELVORA_READ(readStrictEnum(o, "importSortOrder", s.importSortOrder));
    // The two photo orders share their strings, so the older field seeds the newer.
    s.importPhotoSortOrder = *fromString<ImportPhotoSortOrder>(toString(s.importSortOrder));
    KELVORA_READ(readStrictEnum(o, "importPhotoSortOrder", s.importPhotoSortOrder));
    KELVORA_READ(readStrict(o, "importPhotoSortReversed", s.importPhotoSortReversed));
    KELVORA_READ(readStrictEnum(o, "importBurstSortOrder", s.importBurstSortOrder));
    // averageAIScore decodes as a valid case but is replaced with aiScore here. After decoding,
    // the burst order is therefore one of the cases listed in allCases.
    if (s.importBurstSortOrder == ImportBurstSortOrder::averageAIScore)
        s.importBurstSortOrder = ImportBurstSortOrder::aiScore;
    KELVORA_READ(readStrict(o, "importBurstSortReversed", s.importBurstSortReversed));
    KELVORA_READ(readStrictEnum(o, "importBurstPhotoSortOrder", s.importBurstPhotoSortOrder));
    KELVORA_READ(readStrict(o, "importBurstPhotoSortReversed", s.importBurstPhotoSortReversed));

    KELVORA_READ(readStrict(o, "importBurstTopLimit", s.importBurstTopLimit));
    if (!validImportBurstTopLimits().contains(s.importBurstTopLimit)) s.importBurstTopLimit = "top5Percent";

    KELVORA_READ(readStrict(o, "importKeepScoreThreshold", s.importKeepScoreThreshold));
    // Example: 40 becomes 50 and 99 becomes 95, while the default 80 passes unchanged.
    s.importKeepScoreThreshold = clampInt(s.importKeepScoreThreshold, 50, 95);

    // The newer key wins whenever it reads as an integer. Only when it is absent or unreadable
    // does the star rating fill the field, e.g. 4 gives 80. If neither reads, the default 80
    // stays. The result is then clamped, so a stored 140 becomes 100.
    const auto legacyRating = optionalValue<std::int64_t>(o, "importAutoKeepMinimumEffectiveRating");
    const auto minimumAIScore = optionalValue<std::int64_t>(o, "importAutoKeepMinimumAIScore");
    if (minimumAIScore) s.importAutoKeepMinimumAIScore = *minimumAIScore;
    else if (legacyRating) s.importAutoKeepMinimumAIScore = minimumAIScoreFromEffectiveRating(*legacyRating);
    s.importAutoKeepMinimumAIScore = clampInt(s.importAutoKeepMinimumAIScore, 0, 100);

    // Each keeper bound is clamped on its own range, 0-20 for the minimum and 1-500 for the
    // maximum, matching normalisedRules.
    KELVORA_READ(readStrict(o, "importAutoKeepMinimumKeepersPerBurst", s.importAutoKeepMinimumKeepersPerBurst));
    s.importAutoKeepMinimumKeepersPerBurst = clampInt(s.importAutoKeepMinimumKeepersPerBurst, 0, 20);
    KELVORA_READ(readStrict(o, "importAutoKeepMaximumKeepersPerBurst", s.importAutoKeepMaximumKeepersPerBurst));
    s.importAutoKeepMaximumKeepersPerBurst = clampInt(s.importAutoKeepMaximumKeepersPerBurst, 1, 500);
    // importAutoKeepNotKeptAction is never read: it stays leaveUndecided.

    // Rule by rule: a malformed rule is left out, the others are kept.
    if (auto rulesObject = optionalValue<nlohmann::json>(o, "importBurstPreviewRulesByBurstID");
        rulesObject && rulesObject->is_object()) {
        // Keys are used as burst IDs exactly as stored. Each decoded rule passes through
        // normalisedRules, so per-burst rules obey the same ranges as the top-level fields.
        for (auto it = rulesObject->begin(); it != rulesObject->end(); ++it) {
            if (auto rules = ImportAutoKeepRules::fromJson(it.value()))
                s.importBurstPreviewRulesByBurstID[it.key()] = normalisedRules(*rules);
        }
    }

    // Tolerant reads: a string naming no case keeps the defaults, which are left for the strip and
    // right for the AI panel.
    if (auto v = readTolerantEnum<ImportStackStripPlacement>(o, "importStackStripPlacement"))
        s.importStackStripPlacement = *v;
    if (auto v = readTolerantEnum<ImportPrimaryAIPanelPlacement>(o, "importPrimaryAIPanelPlacement"))
        s.importPrimaryAIPanelPlacement = *v;
    // The detached review window offers only these two modes.
    if (readTolerantEnum<ImportSecondaryReviewMode>(o, "importSecondaryReviewMode") ==
        ImportSecondaryReviewMode::focusSheet)
        s.importSecondaryReviewMode = ImportSecondaryReviewMode::focusSheet;

    KELVORA_READ(readStrict(o, "importSecondaryReviewAutoFollow", s.importSecondaryReviewAutoFollow));
    KELVORA_READ(readStrict(o, "importSecondaryReviewPreferSecondDisplay", s.importSecondaryReviewPreferSecondDisplay));
    KELVORA_READ(readStrict(o, "importSecondaryReviewRestoreOnLaunch", s.importSecondaryReviewRestoreOnLaunch));
    // The window frame is an opaque string, read and written without interpretation.
    KELVORA_READ(readStrict(o, "importSecondaryReviewWindowFrame", s.importSecondaryReviewWindowFrame));

    // Pairs each JSON key with a member pointer and its fallback, so a single loop validates all
    // six shortcuts.
    struct Shortcut {
        const char* key;
        std::string SelvaneSettings::*field;
        const char* fallback;
    };
    // These fallbacks equal the member initialisers in the header, so changing one default means
    // changing both.
    static constexpr Shortcut shortcuts[] = {
        {"importShortcutPick", &SelvaneSettings::importShortcutPick, "p"},
        {"importShortcutCompare", &SelvaneSettings::importShortcutCompare, "c"},
        {"importShortcutToggleReviewSurface", &SelvaneSettings::importShortcutToggleReviewSurface, "g"},
        {"importShortcutFocus", &SelvaneSettings::importShortcutFocus, "e"},
        {"importShortcutToggleNotPrioritized", &SelvaneSettings::importShortcutToggleNotPrioritized, "l"},
        {"importShortcutMarkSuggestedKeepers", &SelvaneSettings::importShortcutMarkSuggestedKeepers, "*"},
    };
    for (const auto& shortcut : shortcuts) {
        // A stored shortcut that fails validation falls back to the fixed default here, not to any
        // value already in s. An absent or non-string key is validated through the fallback
        // itself.
        s.*shortcut.field = validImportShortcut(optionalValue<std::string>(o, shortcut.key), shortcut.fallback);
    }
#undef KELVORA_READ
    return s;
}

json::JsonResult<SelvaneSettings> SelvaneSettings::decode(std::string_view bytes) {
    // A parse failure is returned unchanged. A parsed value that is not an object fails in
    // fromJson.
    auto parsed = json::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return fromJson(*parsed);
}

nlohmann::ordered_json SelvaneSettings::toJson() const {
    // ordered_json keeps insertion order, so keys are written in the order of these assignments
    // rather than sorted.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // Converts any enumeration through its EnumStrings table into a std::string that the JSON
    // value can hold.
    auto text = [](auto e) { return std::string(toString(e)); };
    o["rootPath"] = json::encodePath(rootPath);
    o["mode"] = text(mode);
    o["mediaScope"] = text(mediaScope);
    o["batchSize"] = batchSize;
    o["collections"] = collections;
    o["importDestinationPath"] = json::encodePath(importDestinationPath);
    o["importLastSelectedSourceCacheKey"] = importLastSelectedSourceCacheKey;
    o["importLastSelectedBurstID"] = importLastSelectedBurstID;
    o["importLastOpenedBurstID"] = importLastOpenedBurstID;
    o["importIntoLightroom"] = importIntoLightroom;
    o["importOnboardingTourSeen"] = importOnboardingTourSeen;
    o["importEmptyTourSeen"] = importEmptyTourSeen;
    o["importScannedTourSeen"] = importScannedTourSeen;
    o["importAITourSeen"] = importAITourSeen;
    o["importAIRunningTipSeen"] = importAIRunningTipSeen;
    o["importOpenBurstTourSeen"] = importOpenBurstTourSeen;
    o["importScanningTipSeen"] = importScanningTipSeen;
    o["importOverviewFiltersTipSeen"] = importOverviewFiltersTipSeen;
    o["importOpenBurstAIGateTipSeen"] = importOpenBurstAIGateTipSeen;
    o["importReviewExportTourSeen"] = importReviewExportTourSeen;
    o["importCopyCompletedTourSeen"] = importCopyCompletedTourSeen;
    o["importSessionSelectionTipSeen"] = importSessionSelectionTipSeen;
    o["importTwoRailCoachMarksSeen"] = importTwoRailCoachMarksSeen;
    o["importManualModeTipSeen"] = importManualModeTipSeen;
    o["importFocusTipSeen"] = importFocusTipSeen;
    o["importFirstUseGuideHidden"] = importFirstUseGuideHidden;
    o["imageCacheLimitGB"] = imageCacheLimitGB;
    o["diskCacheLimitGB"] = diskCacheLimitGB;
    o["diskCacheMaxAgeDays"] = diskCacheMaxAgeDays;
    o["importThumbnailSize"] = importThumbnailSize;
    o["importSortOrder"] = text(importSortOrder);
    o["importPhotoSortOrder"] = text(importPhotoSortOrder);
    o["importPhotoSortReversed"] = importPhotoSortReversed;
    o["importBurstSortOrder"] = text(importBurstSortOrder);
    o["importBurstSortReversed"] = importBurstSortReversed;
    o["importBurstPhotoSortOrder"] = text(importBurstPhotoSortOrder);
    o["importBurstPhotoSortReversed"] = importBurstPhotoSortReversed;
    o["importBurstTopLimit"] = importBurstTopLimit;
    o["importKeepScoreThreshold"] = importKeepScoreThreshold;
    o["importAutoKeepMinimumAIScore"] = importAutoKeepMinimumAIScore;
    o["importAutoKeepMinimumKeepersPerBurst"] = importAutoKeepMinimumKeepersPerBurst;
    o["importAutoKeepMaximumKeepersPerBurst"] = importAutoKeepMaximumKeepersPerBurst;
    // Written so the record is complete, but fromJson ignores this key on reading. A round trip
    // therefore always yields leaveUndecided.
    o["importAutoKeepNotKeptAction"] = text(importAutoKeepNotKeptAction);
    nlohmann::ordered_json rules = nlohmann::ordered_json::object();
    // Rules are written in std::map key order, so burst IDs appear sorted. Reading them back
    // passes each one through normalisedRules.
    for (const auto& [burstID, rule] : importBurstPreviewRulesByBurstID) rules[burstID] = rule.toOrderedJson();
    o["importBurstPreviewRulesByBurstID"] = std::move(rules);
    o["importStackStripPlacement"] = text(importStackStripPlacement);
    o["importPrimaryAIPanelPlacement"] = text(importPrimaryAIPanelPlacement);
    // On reading, any stored mode other than focusSheet returns as the default burstInspector.
    o["importSecondaryReviewMode"] = text(importSecondaryReviewMode);
    o["importSecondaryReviewAutoFollow"] = importSecondaryReviewAutoFollow;
    o["importSecondaryReviewPreferSecondDisplay"] = importSecondaryReviewPreferSecondDisplay;
    o["importSecondaryReviewRestoreOnLaunch"] = importSecondaryReviewRestoreOnLaunch;
    o["importSecondaryReviewWindowFrame"] = importSecondaryReviewWindowFrame;
    o["importShortcutPick"] = importShortcutPick;
    o["importShortcutCompare"] = importShortcutCompare;
    o["importShortcutToggleReviewSurface"] = importShortcutToggleReviewSurface;
    o["importShortcutFocus"] = importShortcutFocus;
    o["importShortcutToggleNotPrioritized"] = importShortcutToggleNotPrioritized;
    o["importShortcutMarkSuggestedKeepers"] = importShortcutMarkSuggestedKeepers;
    return o;
}

// Serialises the toJson tree with json::write and passes its result, success or error, straight
// through.
json::JsonResult<std::string> SelvaneSettings::encoded() const { return json::write(toJson()); }

}  // namespace kelvora
