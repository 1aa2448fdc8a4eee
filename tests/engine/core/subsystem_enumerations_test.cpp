// String forms of the enumerations that other subsystems own but records of
// the core carry.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/import_ai_usable_focus_band.h"
#include "engine/core/import_burst_top_limit.h"
#include "engine/core/import_secondary_review_mode.h"

namespace kelvora {
namespace subsystem_enumerations_test {
namespace {

// Casts each index from 0 up to the string table's size to E and converts it, so the result equals
// a list only when the table's order matches the enumerator values.
template <class E> std::vector<std::string> tableStrings() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < EnumStrings<E>::cases.size(); ++i) out.emplace_back(toString(static_cast<E>(i)));
    return out;
}

template <class E> std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Takes the strings in the order allCases yields them; checking this list against the same one
    // as tableStrings checks that both orders agree.
    for (E e : allCases<E>()) out.emplace_back(toString(e));
    return out;
}

TEST(SubsystemEnumerationsTest, StringsAndOrder) {
    const std::vector<std::string> limits{"all",         "top1",         "top3",         "top5",
                                          "top5Percent", "top20Percent", "top50Percent", "scoreThreshold"};
    EXPECT_EQ(tableStrings<ImportBurstTopLimit>(), limits);
    EXPECT_EQ(listed<ImportBurstTopLimit>(), limits);
    // "top10Percent" is not a case, so fromString gives an empty result.
    EXPECT_FALSE(fromString<ImportBurstTopLimit>("top10Percent"));

    const std::vector<std::string> modes{"burstInspector", "loupe", "compare", "focusSheet"};
    EXPECT_EQ(tableStrings<ImportSecondaryReviewMode>(), modes);
    EXPECT_EQ(listed<ImportSecondaryReviewMode>(), modes);
    // Matching is case-sensitive: "Loupe" is refused although "loupe" is a case.
    EXPECT_FALSE(fromString<ImportSecondaryReviewMode>("Loupe"));

    EXPECT_EQ(tableStrings<ImportAIUsableFocusBand>(), (std::vector<std::string>{"unknown", "low", "mixed", "strong"}));
    // decodeEnum reads the enumeration from a JSON string value and gives an empty result for an
    // unlisted string such as "medium".
    EXPECT_EQ(decodeEnum<ImportAIUsableFocusBand>(nlohmann::json("mixed")), ImportAIUsableFocusBand::mixed);
    EXPECT_FALSE(decodeEnum<ImportAIUsableFocusBand>(nlohmann::json("medium")));
}

TEST(SubsystemEnumerationsTest, TopLimitTitles) {
    // Only the scoreThreshold title shows the score passed in, here 85.
    const std::vector<std::string> titles{"All", "Top 1", "Top 3", "Top 5", "Top 5%", "Top 20%", "Top 50%", "Score >= 85"};
    for (std::size_t i = 0; i < titles.size(); ++i)
        EXPECT_EQ(title(static_cast<ImportBurstTopLimit>(i), 85), titles[i]);
    // The threshold is printed exactly as given, with no range applied: both 12000 and -5 appear
    // unchanged.
    EXPECT_EQ(title(ImportBurstTopLimit::scoreThreshold, 12000), "Score >= 12000");
    EXPECT_EQ(title(ImportBurstTopLimit::scoreThreshold, -5), "Score >= -5");
}

}  // namespace
}  // namespace subsystem_enumerations_test
}  // namespace kelvora
