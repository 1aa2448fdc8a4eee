/*
 * Tests the JSON coding of SelvaneSettings. fromJson and decode read a stored record, toJson and
 * encoded write it back, and validImportShortcut normalises single-key shortcuts. Most tests pass
 * a small json object through decodeOk, which records a failure when decoding fails but still
 * returns a default record, so one bad case does not stop the rest. The cases fix the decode
 * rules: absent and null keys mean defaults, numbers are rounded and clamped, and older stored
 * values are mapped to current ones. An unreadable field falls back on its own while the rest of
 * the record is kept. The encoding tests check key count and order, a byte round trip, and that a
 * non-finite number makes encoding fail.
 */
#include "engine/core/selvane_settings.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace selvane_settings_test {
namespace {

using nlohmann::json;

// Adds a non-fatal failure showing the dumped input and the error when fromJson fails, then
// returns a default-constructed record so the caller keeps checking. Because of that fallback, a
// case that expects defaults could pass its value checks even when decoding failed, so the
// EXPECT_TRUE inside is what catches a rejected record.
SelvaneSettings decodeOk(const json& object) {
    auto s = SelvaneSettings::fromJson(object);
    // The conditional reads error() only when s holds no value; on success it streams an empty
    // string.
    EXPECT_TRUE(s.has_value()) << object.dump() << ": " << (s ? "" : s.error().description());
    return s.value_or(SelvaneSettings{});
}

TEST(SelvaneSettingsTest, EmptyObjectAndNullsGiveTheDefaults) {
    SelvaneSettings defaults;
    EXPECT_EQ(decodeOk(json::object()), defaults);
    EXPECT_EQ(defaults.mode, SelvaneMode::importCull);
    EXPECT_EQ(defaults.collections, (std::vector<std::string>{"Radazozuze", "Zadora", "Personal"}));
    EXPECT_EQ(defaults.importBurstPhotoSortOrder, ImportPhotoSortOrder::aiScore);
    EXPECT_EQ(defaults.importStackStripPlacement, ImportStackStripPlacement::left);
    EXPECT_EQ(defaults.importShortcutMarkSuggestedKeepers, "*");

    // A null under any key counts as absent, never as an error.
    json nulls = json::object();
    // Sets every key that toJson writes to null, so each field's null handling is covered at once.
    const auto encoded = defaults.toJson();
    for (auto it = encoded.begin(); it != encoded.end(); ++it) nulls[it.key()] = nullptr;
    // The older rating key is added by hand so that a null value for it is also shown to leave the
    // minimum AI score at its default.
    nulls["importAutoKeepMinimumEffectiveRating"] = nullptr;
    EXPECT_EQ(decodeOk(nulls), defaults);
}

TEST(SelvaneSettingsTest, NumbersAreRoundedAndClamped) {
    // Each case holds one key, the stored JSON value, an accessor that reads the decoded field as
    // a double, and the expected number.
    struct Case {
        const char* key;
        json stored;
        std::function<double(const SelvaneSettings&)> field;
        double expected;
    };
    // The accessors convert integer fields to double so every case fits the one Case type.
    auto imageGB = [](const SelvaneSettings& s) { return s.imageCacheLimitGB; };
    auto diskGB = [](const SelvaneSettings& s) { return s.diskCacheLimitGB; };
    auto maxAge = [](const SelvaneSettings& s) { return double(s.diskCacheMaxAgeDays); };
    auto keep = [](const SelvaneSettings& s) { return double(s.importKeepScoreThreshold); };
    auto minKeepers = [](const SelvaneSettings& s) { return double(s.importAutoKeepMinimumKeepersPerBurst); };
    auto maxKeepers = [](const SelvaneSettings& s) { return double(s.importAutoKeepMaximumKeepersPerBurst); };
    // Traced from the cases, values round to the nearest whole number with halves going up, so 2.5
    // gives 3 and 2.4 gives 2. They are then held in range: image cache 1..3 (0.2 gives 1, 7 gives
    // 3), disk cache 1..100 (-3.5 gives 1), maximum age 1..120 days, keep threshold 50..95,
    // minimum keepers 0..20 and maximum keepers 1..500. importThumbnailSize and batchSize come
    // through unchanged, even a negative batch size.
    const Case cases[] = {
        {"imageCacheLimitGB", 2.5, imageGB, 3},
        {"imageCacheLimitGB", 1.4, imageGB, 1},
        {"imageCacheLimitGB", 0.2, imageGB, 1},
        {"imageCacheLimitGB", 7, imageGB, 3},
        {"imageCacheLimitGB", 2.4, imageGB, 2},
        {"diskCacheLimitGB", 0, diskGB, 1},
        {"diskCacheLimitGB", 10.5, diskGB, 11},
        {"diskCacheLimitGB", 250, diskGB, 100},
        {"diskCacheLimitGB", -3.5, diskGB, 1},
        {"diskCacheMaxAgeDays", 0, maxAge, 1},
        {"diskCacheMaxAgeDays", 365, maxAge, 120},
        {"diskCacheMaxAgeDays", 30, maxAge, 30},
        {"importThumbnailSize", 900, [](const SelvaneSettings& s) { return s.importThumbnailSize; }, 900},
        {"batchSize", -7, [](const SelvaneSettings& s) { return double(s.batchSize); }, -7},
        {"importKeepScoreThreshold", 10, keep, 50},
        {"importKeepScoreThreshold", 99, keep, 95},
        {"importAutoKeepMinimumKeepersPerBurst", -1, minKeepers, 0},
        {"importAutoKeepMinimumKeepersPerBurst", 25, minKeepers, 20},
        {"importAutoKeepMaximumKeepersPerBurst", 0, maxKeepers, 1},
        {"importAutoKeepMaximumKeepersPerBurst", 600, maxKeepers, 500},
    };
    for (const auto& c : cases) {
        // The trace names the key and stored value, because every case checks the same EXPECT_EQ
        // line.
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
        EXPECT_EQ(c.field(decodeOk(json{{c.key, c.stored}})), c.expected);
    }

    // The minimum and maximum keepers are not compared with each other.
    auto s = decodeOk({{"importAutoKeepMinimumKeepersPerBurst", 20}, {"importAutoKeepMaximumKeepersPerBurst", 1}});
    EXPECT_EQ(s.importAutoKeepMinimumKeepersPerBurst, 20);
    EXPECT_EQ(s.importAutoKeepMaximumKeepersPerBurst, 1);
}

TEST(SelvaneSettingsTest, MinimumAIScoreFallsBackToTheOlderEffectiveRating) {
    struct Case {
        json object;
        std::int64_t expected;
    };
    // With only the older rating stored, the rating is held in 1..5 and these cases match 40 + 10
    // × rating. So 3 gives 70, 9 is held to 5 and gives 90, and -4 is held to 1 and gives 50. A
    // stored importAutoKeepMinimumAIScore wins over the rating and is held in 0..100, so 150 gives
    // 100 and -5 gives 0. With neither key the default of 80 applies.
    const Case cases[] = {
        {{{"importAutoKeepMinimumEffectiveRating", 1}}, 50},
        {{{"importAutoKeepMinimumEffectiveRating", 2}}, 60},
        {{{"importAutoKeepMinimumEffectiveRating", 3}}, 70},
        {{{"importAutoKeepMinimumEffectiveRating", 5}}, 90},
        {{{"importAutoKeepMinimumEffectiveRating", 9}}, 90},
        {{{"importAutoKeepMinimumEffectiveRating", -4}}, 50},
        {{{"importAutoKeepMinimumAIScore", 150}, {"importAutoKeepMinimumEffectiveRating", 2}}, 100},
        {{{"importAutoKeepMinimumAIScore", -5}}, 0},
        {{{"importAutoKeepMinimumAIScore", 65}, {"importAutoKeepMinimumEffectiveRating", 5}}, 65},
        {json::object(), 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object.dump());
        EXPECT_EQ(decodeOk(c.object).importAutoKeepMinimumAIScore, c.expected);
    }
}

TEST(SelvaneSettingsTest, OlderValuesAreMapped) {
    // averageAIScore reads as aiScore, reject reads as leaveUndecided, and top10Percent reads as
    // top5Percent. importSortOrder and importOnboardingTourSeen seed their newer fields only when
    // those newer keys are absent.
    auto s = decodeOk({{"importBurstSortOrder", "averageAIScore"},
                       {"importAutoKeepNotKeptAction", "reject"},
                       {"importBurstTopLimit", "top10Percent"},
                       {"importSortOrder", "rating"},
                       {"importOnboardingTourSeen", true}});
    EXPECT_EQ(s.importBurstSortOrder, ImportBurstSortOrder::aiScore);
    EXPECT_EQ(s.importAutoKeepNotKeptAction, ImportAutoKeepNotKeptAction::leaveUndecided);
    EXPECT_EQ(s.importBurstTopLimit, "top5Percent");
    EXPECT_EQ(s.importPhotoSortOrder, ImportPhotoSortOrder::rating);  // seeded by importSortOrder
    EXPECT_TRUE(s.importEmptyTourSeen);                                // seeded by importOnboardingTourSeen

    // Here the newer keys are present and win, even a stored false for importEmptyTourSeen against
    // a true onboarding flag; scoreThreshold is kept as written.
    s = decodeOk({{"importBurstTopLimit", "scoreThreshold"},
                  {"importSortOrder", "rating"},
                  {"importPhotoSortOrder", "filename"},
                  {"importOnboardingTourSeen", true},
                  {"importEmptyTourSeen", false}});
    EXPECT_EQ(s.importBurstTopLimit, "scoreThreshold");
    EXPECT_EQ(s.importPhotoSortOrder, ImportPhotoSortOrder::filename);
    EXPECT_FALSE(s.importEmptyTourSeen);

    // The burst top limit matches exactly.
    EXPECT_EQ(decodeOk({{"importBurstTopLimit", "Top5"}}).importBurstTopLimit, "top5Percent");
}

TEST(SelvaneSettingsTest, PerBurstRulesAreNormalised) {
    // Each rule is clamped like the top-level fields. minimumAIScore 120 gives 100,
    // minimumKeepersPerBurst 30 gives 20, maximumKeepersPerBurst 900 gives 500, and a
    // manualKeeperPercent of 0 is raised to 1. The older reject action becomes leaveUndecided here
    // too. The empty rule b2 still decodes and leaves manualKeeperPercent absent.
    auto s = decodeOk({{"importBurstPreviewRulesByBurstID",
                        {{"b1",
                          {{"mode", "manual"},
                           {"minimumAIScore", 120},
                           {"manualKeeperPercent", 0},
                           {"minimumKeepersPerBurst", 30},
                           {"maximumKeepersPerBurst", 900},
                           {"notKeptAction", "reject"}}},
                         {"b2", json::object()}}}});
    ASSERT_EQ(s.importBurstPreviewRulesByBurstID.size(), 2u);
    const auto& b1 = s.importBurstPreviewRulesByBurstID.at("b1");
    EXPECT_EQ(b1.mode, ImportAutoKeepMode::manual);
    EXPECT_EQ(b1.minimumAIScore, 100);
    EXPECT_EQ(b1.manualKeeperPercent, std::optional<std::int64_t>(1));
    EXPECT_EQ(b1.minimumKeepersPerBurst, 20);
    EXPECT_EQ(b1.maximumKeepersPerBurst, 500);
    EXPECT_EQ(b1.notKeptAction, ImportAutoKeepNotKeptAction::leaveUndecided);
    EXPECT_FALSE(s.importBurstPreviewRulesByBurstID.at("b2").manualKeeperPercent.has_value());
}

TEST(SelvaneSettingsTest, TolerantEnumerationsFallBackAndTheRestStillDecodes) {
    struct Case {
        json object;
        std::function<bool(const SelvaneSettings&)> check;
    };
    // mode is read by its stored strings, where cull means pickReject, and any other value falls
    // back to importCull. That includes the number 3 and the case name importCull itself. Left
    // with a capital letter is unknown, so the panel placement reads as right. Any secondary
    // review mode other than focusSheet, including the older loupe, compare and sideBySide strings
    // and a boolean, reads as burstInspector.
    const Case cases[] = {
        {{{"mode", "importCull"}}, [](auto& s) { return s.mode == SelvaneMode::importCull; }},
        {{{"mode", "cull"}}, [](auto& s) { return s.mode == SelvaneMode::pickReject; }},
        {{{"mode", "classify"}}, [](auto& s) { return s.mode == SelvaneMode::classify; }},
        {{{"mode", 3}}, [](auto& s) { return s.mode == SelvaneMode::importCull; }},
        {{{"importStackStripPlacement", 4}}, [](auto& s) { return s.importStackStripPlacement == ImportStackStripPlacement::left; }},
        {{{"importStackStripPlacement", "bottom"}}, [](auto& s) { return s.importStackStripPlacement == ImportStackStripPlacement::bottom; }},
        {{{"importPrimaryAIPanelPlacement", "Left"}}, [](auto& s) { return s.importPrimaryAIPanelPlacement == ImportPrimaryAIPanelPlacement::right; }},
        {{{"importPrimaryAIPanelPlacement", "left"}}, [](auto& s) { return s.importPrimaryAIPanelPlacement == ImportPrimaryAIPanelPlacement::left; }},
        {{{"importSecondaryReviewMode", "focusSheet"}}, [](auto& s) { return s.importSecondaryReviewMode == ImportSecondaryReviewMode::focusSheet; }},
        {{{"importSecondaryReviewMode", "loupe"}}, [](auto& s) { return s.importSecondaryReviewMode == ImportSecondaryReviewMode::burstInspector; }},
        {{{"importSecondaryReviewMode", "compare"}}, [](auto& s) { return s.importSecondaryReviewMode == ImportSecondaryReviewMode::burstInspector; }},
        {{{"importSecondaryReviewMode", "sideBySide"}}, [](auto& s) { return s.importSecondaryReviewMode == ImportSecondaryReviewMode::burstInspector; }},
        {{{"importSecondaryReviewMode", true}}, [](auto& s) { return s.importSecondaryReviewMode == ImportSecondaryReviewMode::burstInspector; }},
    };
    for (const auto& c : cases) {
        json object = c.object;
        // rootPath is added to every case to show that a fallback in one field leaves another
        // field's stored value intact.
        object["rootPath"] = "/photos";
        SCOPED_TRACE(object.dump());
        auto s = decodeOk(object);
        EXPECT_TRUE(c.check(s));
        EXPECT_EQ(s.rootPath, "/photos");
    }
}

// One unreadable value costs only its own field: the others keep what was
// stored (an all-or-nothing decode reset the photographer's source,
// destination and flags, and the next change wrote the defaults over them).
TEST(SelvaneSettingsTest, WrongTypeOrUnknownCaseInAStrictFieldGivesThatFieldItsDefault) {
    // Each entry is one key with a value of the wrong JSON type or an unknown string. The entries
    // cover strings where numbers belong, 2.5 where a whole number belongs, a mixed array for
    // collections, wrong letter case for an enumeration, an array where an object belongs, and a
    // rule map whose only rule is unreadable.
    const json cases[] = {
        {{"rootPath", 1}},
        {{"mediaScope", "everything"}},
        {{"mediaScope", 1}},
        {{"batchSize", "3"}},
        {{"batchSize", "fifty"}},
        {{"batchSize", 2.5}},
        {{"collections", json::object()}},
        {{"collections", json::array({"a", 1})}},
        {{"importIntoLightroom", 1}},
        {{"importEmptyTourSeen", "true"}},
        {{"imageCacheLimitGB", "2"}},
        {{"diskCacheMaxAgeDays", true}},
        {{"importSortOrder", "Rating"}},
        {{"importPhotoSortOrder", "burstSize"}},
        {{"importBurstSortOrder", "score"}},
        {{"importBurstPhotoSortOrder", 2}},
        {{"importBurstTopLimit", 5}},
        {{"importAutoKeepMinimumEffectiveRating", 2.5}},
        {{"importAutoKeepMinimumEffectiveRating", "3"}},
        {{"importBurstPreviewRulesByBurstID", json::array()}},
        {{"importBurstPreviewRulesByBurstID", {{"b", {{"mode", "sometimes"}}}}}},
        {{"importBurstPreviewRulesByBurstID", {{"b", {{"minimumAIScore", "80"}}}}}},
        {{"importSecondaryReviewWindowFrame", json::array()}},
        {{"importShortcutPick", 5}},
    };
    const SelvaneSettings defaults;
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.dump());
        // A record the photographer built up, with the one bad value in it.
        json object = {{"importDestinationPath", "/keepers"},
                       {"importOnboardingTourSeen", true},
                       {"importSecondaryReviewWindowFrame", "0 0 800 600"},
                       {"importShortcutCompare", "v"}};
        if (!bad.contains("rootPath")) object["rootPath"] = "/photos";
        // update() overwrites a matching key with the bad value, so in the window-frame case the
        // stored frame is replaced and its check above is skipped.
        object.update(bad);
        auto s = decodeOk(object);
        if (!bad.contains("rootPath")) EXPECT_EQ(s.rootPath, "/photos");
        EXPECT_EQ(s.importDestinationPath, "/keepers");
        EXPECT_TRUE(s.importOnboardingTourSeen);
        EXPECT_EQ(s.importShortcutCompare, "v");
        if (!bad.contains("importSecondaryReviewWindowFrame"))
            EXPECT_EQ(s.importSecondaryReviewWindowFrame, "0 0 800 600");
        // The bad field itself reads as its default.
        const std::string key = bad.begin().key();
        // The encoding is converted to json so the bad key's re-encoded value can be compared with
        // a default record's. A key that toJson does not write is skipped. importEmptyTourSeen is
        // excluded because the stored onboarding flag seeds it to true rather than its default.
        const json decoded = json(s.toJson());
        if (decoded.contains(key) && key != "importEmptyTourSeen")
            EXPECT_EQ(decoded[key], json(defaults.toJson())[key]);
        // The older rating is only a fallback source, so a bad value there leaves the minimum AI
        // score at its default.
        if (key == "importAutoKeepMinimumEffectiveRating")
            EXPECT_EQ(s.importAutoKeepMinimumAIScore, defaults.importAutoKeepMinimumAIScore);
        if (key == "importEmptyTourSeen") EXPECT_TRUE(s.importEmptyTourSeen) << "seeded from the onboarding flag";
        // A bad window frame or rootPath reads as the empty string.
        if (key == "importSecondaryReviewWindowFrame") EXPECT_EQ(s.importSecondaryReviewWindowFrame, "");
        if (key == "rootPath") EXPECT_EQ(s.rootPath, "");
        if (key == "batchSize") EXPECT_EQ(s.batchSize, defaults.batchSize);
        if (key == "collections") EXPECT_EQ(s.collections, defaults.collections);
        // An array in place of the rule map gives no rules at all, and so does a map whose only
        // rule is malformed.
        if (key == "importBurstPreviewRulesByBurstID") EXPECT_TRUE(s.importBurstPreviewRulesByBurstID.empty());
    }
    // Only a value that is not an object fails.
    EXPECT_FALSE(SelvaneSettings::fromJson(json::array()).has_value());
    // Text that is not valid JSON, here an unclosed brace, fails decode as well.
    EXPECT_FALSE(SelvaneSettings::decode("{").has_value());

    // A malformed per-burst rule is left out; the other rules stay.
    auto rules = decodeOk({{"importBurstPreviewRulesByBurstID",
                            {{"bad", {{"mode", "sometimes"}}}, {"good", ImportAutoKeepRules{}.toJson()}}}});
    EXPECT_EQ(rules.importBurstPreviewRulesByBurstID.size(), 1u);
    EXPECT_TRUE(rules.importBurstPreviewRulesByBurstID.contains("good"));

    // Fields that are never read, or read tolerantly, cannot fail the record.
    EXPECT_TRUE(SelvaneSettings::fromJson({{"importAutoKeepNotKeptAction", 12}}).has_value());
}

TEST(SelvaneSettingsTest, ShortcutsAreTrimmedLowerCasedAndChecked) {
    struct Case {
        std::optional<std::string> value;
        std::string fallback;
        std::string expected;
    };
    // validImportShortcut trims whitespace, including Unicode no-break and line separators, and
    // lower-cases what remains. It keeps the result when it is one of the importShortcutChoices
    // and otherwise returns the fallback. Two letters, an empty or blank string, a digit and a
    // letter outside the choices all give the fallback.
    const Case cases[] = {
        {"P", "c", "p"},
        {"  p  ", "c", "p"},
        {"p\n", "c", "p"},
        {"\t\xC2\xA0z\xE2\x80\xA8", "c", "z"},  // no-break space and line separator around
        {"*", "p", "*"},
        {"pp", "c", "c"},
        {"", "c", "c"},
        {"   ", "c", "c"},
        {"x", "c", "c"},  // not one of the 15 keys
        {"1", "c", "c"},
        {"\xC3\xA9", "c", "c"},          // e with acute accent
        {"\xE2\x84\xAA", "c", "k"},      // Kelvin sign lower-cases to k
        {std::nullopt, "e", "e"},
        {std::nullopt, " E ", "e"},      // an absent value normalises the fallback
        {std::nullopt, "xx", "xx"},      // an invalid fallback is returned unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        EXPECT_EQ(SelvaneSettings::validImportShortcut(c.value, c.fallback), c.expected);
    }

    // Decoding applies the same check with each field's default as the fallback. ee is rejected,
    // so importShortcutFocus keeps e, and q is not a choice, so the suggested-keepers shortcut
    // keeps *.
    auto s = decodeOk({{"importShortcutPick", "K"},
                       {"importShortcutCompare", "k"},
                       {"importShortcutFocus", "ee"},
                       {"importShortcutMarkSuggestedKeepers", "q"}});
    EXPECT_EQ(s.importShortcutPick, "k");  // two fields may hold the same key
    EXPECT_EQ(s.importShortcutCompare, "k");
    EXPECT_EQ(s.importShortcutFocus, "e");
    EXPECT_EQ(s.importShortcutMarkSuggestedKeepers, "*");
    EXPECT_EQ(SelvaneSettings::importShortcutChoices().size(), 15u);
    EXPECT_EQ(SelvaneSettings::importShortcutChoices().front(), "*");
    EXPECT_EQ(SelvaneSettings::importShortcutChoices().back(), "z");
}

TEST(SelvaneSettingsTest, CollectionsKeepAStoredEmptyList) {
    // An explicit empty array stays empty rather than being replaced by the three default
    // collections.
    EXPECT_TRUE(decodeOk({{"collections", json::array()}}).collections.empty());
    EXPECT_EQ(decodeOk({{"collections", {"A"}}}).collections, std::vector<std::string>{"A"});
}

// Builds a record with many fields moved off their defaults but kept within range and in current
// forms. It includes a non-ASCII collection name, a fractional thumbnail size and one per-burst
// rule.
SelvaneSettings nonDefaultSettings() {
    SelvaneSettings s;
    s.rootPath = "/media/card/DCIM";
    s.mode = SelvaneMode::pickReject;
    s.mediaScope = MediaScope::raw;
    s.batchSize = 42;
    s.collections = {"Ünïcode", "b"};
    s.importDestinationPath = "/home/u/Keepers";
    s.importLastSelectedSourceCacheKey = "cache-revision-v2:abc";
    s.importLastSelectedBurstID = "burst-1";
    s.importLastOpenedBurstID = "burst-2";
    s.importIntoLightroom = false;
    s.importOnboardingTourSeen = true;
    s.importEmptyTourSeen = false;
    s.importFocusTipSeen = true;
    s.importFirstUseGuideHidden = true;
    s.imageCacheLimitGB = 3;
    s.diskCacheLimitGB = 55;
    s.diskCacheMaxAgeDays = 7;
    s.importThumbnailSize = 233.5;
    s.importSortOrder = ImportSortOrder::filename;
    s.importPhotoSortOrder = ImportPhotoSortOrder::rating;
    s.importPhotoSortReversed = true;
    s.importBurstSortOrder = ImportBurstSortOrder::burstSize;
    s.importBurstSortReversed = true;
    s.importBurstPhotoSortOrder = ImportPhotoSortOrder::captureDate;
    s.importBurstTopLimit = "top20Percent";
    s.importKeepScoreThreshold = 66;
    s.importAutoKeepMinimumAIScore = 12;
    s.importAutoKeepMinimumKeepersPerBurst = 3;
    s.importAutoKeepMaximumKeepersPerBurst = 250;
    ImportAutoKeepRules rule;
    rule.mode = ImportAutoKeepMode::manual;
    rule.minimumAIScore = 55;
    rule.manualKeeperPercent = 40;
    rule.minimumKeepersPerBurst = 2;
    rule.maximumKeepersPerBurst = 9;
    s.importBurstPreviewRulesByBurstID["burst-1"] = rule;
    s.importStackStripPlacement = ImportStackStripPlacement::bottom;
    s.importPrimaryAIPanelPlacement = ImportPrimaryAIPanelPlacement::left;
    s.importSecondaryReviewMode = ImportSecondaryReviewMode::focusSheet;
    s.importSecondaryReviewAutoFollow = false;
    s.importSecondaryReviewRestoreOnLaunch = true;
    s.importSecondaryReviewWindowFrame = "{{10, 20}, {800, 600}}";
    s.importShortcutPick = "a";
    s.importShortcutMarkSuggestedKeepers = "m";
    return s;
}

TEST(SelvaneSettingsTest, RecordWithinRangesRoundTripsThroughBytes) {
    // The round trip can match exactly only because both records already hold rounded, clamped and
    // current values; the fractional thumbnail size survives because that field is not rounded.
    for (const auto& original : {SelvaneSettings{}, nonDefaultSettings()}) {
        auto bytes = original.encoded();
        ASSERT_TRUE(bytes.has_value());
        auto decoded = SelvaneSettings::decode(*bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
        EXPECT_EQ(*decoded, original);
    }
}

TEST(SelvaneSettingsTest, EncodingWritesEveryFieldInDeclarationOrder) {
    auto o = SelvaneSettings{}.toJson();
    // toJson writes 57 keys in a fixed order. The default importCull mode is written as import,
    // and an empty rule map is written as an empty object.
    ASSERT_EQ(o.size(), 57u);
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "rootPath");
    EXPECT_EQ(keys[30], "importSortOrder");
    EXPECT_EQ(keys[42], "importAutoKeepNotKeptAction");
    EXPECT_EQ(keys.back(), "importShortcutMarkSuggestedKeepers");
    EXPECT_EQ(o["mode"], "import");
    EXPECT_EQ(o["importAutoKeepNotKeptAction"], "leaveUndecided");
    EXPECT_EQ(o["importBurstPreviewRulesByBurstID"], nlohmann::ordered_json::object());
}

TEST(SelvaneSettingsTest, OlderValuesDoNotSurviveARoundTrip) {
    SelvaneSettings s;
    // Older enumeration values can still be assigned in memory, but after encoding and decoding
    // they come back as their current forms, so this record does not round-trip.
    s.importBurstSortOrder = ImportBurstSortOrder::averageAIScore;
    s.importSecondaryReviewMode = ImportSecondaryReviewMode::loupe;
    s.importAutoKeepNotKeptAction = ImportAutoKeepNotKeptAction::reject;
    auto decoded = SelvaneSettings::decode(s.encoded().value());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->importBurstSortOrder, ImportBurstSortOrder::aiScore);
    EXPECT_EQ(decoded->importSecondaryReviewMode, ImportSecondaryReviewMode::burstInspector);
    EXPECT_EQ(decoded->importAutoKeepNotKeptAction, ImportAutoKeepNotKeptAction::leaveUndecided);
}

TEST(SelvaneSettingsTest, NonFiniteNumberFailsEncoding) {
    SelvaneSettings s;
    // JSON has no representation for infinity, so encoded() returns no value rather than bytes.
    s.importThumbnailSize = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(s.encoded().has_value());
}

}  // namespace
}  // namespace selvane_settings_test
}  // namespace kelvora
