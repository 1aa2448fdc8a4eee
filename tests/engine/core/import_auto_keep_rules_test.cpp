/*
 * Checks how auto-keep rules decode from JSON, which values are clamped or refused, and how the
 * rules encode. fromJson fills absent or null keys with defaults, clamps numbers into range,
 * rejects wrong types and unknown mode strings, and always reads notKeptAction as leaveUndecided.
 * toOrderedJson writes keys in a fixed order and leaves out an absent manual percent.
 */
#include "engine/core/import_auto_keep_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace kelvora {
namespace import_auto_keep_rules_test {
namespace {

// Parses and decodes, putting the decode error in the failure message. On failure it returns
// defaults, so the caller's checks fail instead of touching an empty result.
ImportAutoKeepRules read(const char* text) {
    auto rules = ImportAutoKeepRules::fromJson(nlohmann::json::parse(text));
    EXPECT_TRUE(rules) << text << ": " << (rules ? "" : rules.error().description());
    return rules.value_or(ImportAutoKeepRules{});
}

TEST(ImportAutoKeepRulesTest, EnumerationStrings) {
    // The automatic mode is spelt "auto" in text, so "automatic" is refused, and allCases lists
    // automatic first.
    EXPECT_EQ(toString(ImportAutoKeepMode::automatic), "auto");
    EXPECT_EQ(fromString<ImportAutoKeepMode>("manual"), ImportAutoKeepMode::manual);
    EXPECT_FALSE(fromString<ImportAutoKeepMode>("automatic"));
    EXPECT_EQ(allCases<ImportAutoKeepMode>().size(), 2u);
    EXPECT_EQ(allCases<ImportAutoKeepMode>()[0], ImportAutoKeepMode::automatic);
    EXPECT_EQ(toString(ImportAutoKeepNotKeptAction::leaveUndecided), "leaveUndecided");
    EXPECT_EQ(fromString<ImportAutoKeepNotKeptAction>("reject"), ImportAutoKeepNotKeptAction::reject);
    EXPECT_EQ(allCases<ImportAutoKeepNotKeptAction>()[1], ImportAutoKeepNotKeptAction::reject);
}

TEST(ImportAutoKeepRulesTest, EmptyObjectAndNullsGiveDefaults) {
    const ImportAutoKeepRules defaults;
    // Unknown keys such as "other" are ignored, and null counts the same as absent.
    for (const char* text : {"{}", R"({"mode":null,"minimumAIScore":null,"manualKeeperPercent":null,
                                     "minimumKeepersPerBurst":null,"maximumKeepersPerBurst":null,"other":[1]})"}) {
        SCOPED_TRACE(text);
        const auto rules = read(text);
        EXPECT_EQ(rules, defaults);
        EXPECT_EQ(rules.mode, ImportAutoKeepMode::automatic);
        EXPECT_EQ(rules.minimumAIScore, 80);
        EXPECT_FALSE(rules.manualKeeperPercent);
        EXPECT_EQ(rules.minimumKeepersPerBurst, 1);
        EXPECT_EQ(rules.maximumKeepersPerBurst, 5);
        EXPECT_EQ(rules.notKeptAction, ImportAutoKeepNotKeptAction::leaveUndecided);
    }
}

TEST(ImportAutoKeepRulesTest, NumbersAreClamped) {
    struct Case {
        const char* json;
        std::int64_t score, minimum, maximum;
        std::optional<std::int64_t> percent;
    };
    // The cases show these clamped ranges: score 0 to 100, manual percent 1 to 100, minimum per
    // burst 0 to 20, maximum 1 to 500. For example, the first case's 150, 0, 50, 0 become 100, 1,
    // 20, 1.
    const std::vector<Case> cases{
        {R"({"minimumAIScore":150,"manualKeeperPercent":0,"minimumKeepersPerBurst":50,"maximumKeepersPerBurst":0})",
         100, 20, 1, 1},
        {R"({"minimumAIScore":-3,"manualKeeperPercent":250,"minimumKeepersPerBurst":-1,"maximumKeepersPerBurst":9999})",
         0, 0, 500, 100},
        {R"({"minimumAIScore":100,"manualKeeperPercent":1,"minimumKeepersPerBurst":20,"maximumKeepersPerBurst":500})",
         100, 20, 500, 1},
        {R"({"minimumAIScore":90.0,"minimumKeepersPerBurst":9,"maximumKeepersPerBurst":2})", 90, 9, 2,
         std::nullopt},  // a minimum above the maximum is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // An integral float such as 90.0 is accepted as a whole number.
        const auto rules = read(c.json);
        EXPECT_EQ(rules.minimumAIScore, c.score);
        EXPECT_EQ(rules.minimumKeepersPerBurst, c.minimum);
        EXPECT_EQ(rules.maximumKeepersPerBurst, c.maximum);
        EXPECT_EQ(rules.manualKeeperPercent, c.percent);
    }
}

TEST(ImportAutoKeepRulesTest, NotKeptActionAlwaysReadsAsLeaveUndecided) {
    // Whatever is stored, even "reject" or a non-string, decodes as leaveUndecided, and no value
    // here makes decoding fail.
    for (const char* text : {R"({"notKeptAction":"reject"})", R"({"notKeptAction":"bogus"})",
                             R"({"notKeptAction":7})", R"({"notKeptAction":{"a":1}})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read(text).notKeptAction, ImportAutoKeepNotKeptAction::leaveUndecided);
    }
}

TEST(ImportAutoKeepRulesTest, WrongTypesAndUnknownModeFail) {
    // Mode strings are case-sensitive. A numeric string, a fraction such as 80.5, a boolean, an
    // array, 1e30, or a top-level value that is not an object all fail decoding.
    for (const char* text : {R"({"mode":"Manual"})", R"({"mode":"automatic"})", R"({"mode":1})",
                             R"({"minimumAIScore":"80"})", R"({"minimumAIScore":80.5})",
                             R"({"manualKeeperPercent":true})", R"({"minimumKeepersPerBurst":[1]})",
                             R"({"maximumKeepersPerBurst":1e30})", R"([])", R"("auto")"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ImportAutoKeepRules::fromJson(nlohmann::json::parse(text)));
    }
    EXPECT_EQ(ImportAutoKeepRules::fromJson(nlohmann::json::parse(R"({"mode":"Manual"})")).error().description(),
              "Unknown ImportAutoKeepMode: Manual");
}

TEST(ImportAutoKeepRulesTest, EncodingWritesFieldsInOrderAndRoundTrips) {
    ImportAutoKeepRules rules;
    // Default rules leave out manualKeeperPercent entirely, and the other keys come in the order
    // shown.
    EXPECT_EQ(json::write(rules.toOrderedJson()).value(),
              R"({"mode":"auto","minimumAIScore":80,"minimumKeepersPerBurst":1,"maximumKeepersPerBurst":5,)"
              R"("notKeptAction":"leaveUndecided"})");
    rules.mode = ImportAutoKeepMode::manual;
    rules.manualKeeperPercent = 20;
    rules.minimumKeepersPerBurst = 0;
    rules.notKeptAction = ImportAutoKeepNotKeptAction::reject;
    // Once set, the percent is written right after minimumAIScore.
    EXPECT_EQ(json::write(rules.toOrderedJson()).value(),
              R"({"mode":"manual","minimumAIScore":80,"manualKeeperPercent":20,"minimumKeepersPerBurst":0,)"
              R"("maximumKeepersPerBurst":5,"notKeptAction":"reject"})");

    auto back = ImportAutoKeepRules::fromJson(rules.toJson());
    ASSERT_TRUE(back);
    auto expected = rules;
    // Decoding turns reject back into leaveUndecided, so the round trip matches every field except
    // that one.
    expected.notKeptAction = ImportAutoKeepNotKeptAction::leaveUndecided;
    EXPECT_EQ(*back, expected);
}

}  // namespace
}  // namespace import_auto_keep_rules_test
}  // namespace kelvora
