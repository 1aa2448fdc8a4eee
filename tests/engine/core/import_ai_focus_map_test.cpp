/*
 * Checks the focus map's reading-to-code scale, its JSON form and when two maps may be compared. A
 * map holds a columns-by-rows grid of cells, written as lowercase hex with three digits per cell,
 * next to the reading size and the noise level. fromJson decodes and checks the map, toJson writes
 * it back unchanged, and readingAt turns a stored code back into a reading.
 */
#include "engine/core/import_ai_focus_map.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace import_ai_focus_map_test {
namespace {

using nlohmann::json;

// Two columns by one row needs two cells, so six digits: "0ff" and "fff" decode to 0x0ff and
// 0xfff.
json mapKeys() {
    return {{"columns", 2}, {"rows", 1}, {"readingWidth", 40}, {"readingHeight", 20}, {"noiseLevel", 1.25},
            {"cells", "0fffff"}};
}

TEST(ImportAIFocusMapTest, CodesKeepReadingsWithinHalfAStep) {
    for (const double reading : {0.0, 0.4, 1.0, 37.5, 812.0, 1307.0, 95000.0}) {
        SCOPED_TRACE(reading);
        const double back = ImportAIFocusMap::reading(ImportAIFocusMap::code(reading));
        // Codes are compared in log2(1 + reading) space, where a reading of 0 sits at 0. The
        // decoded reading may be at most 0.5 / codeSteps away there, plus a tiny margin for
        // rounding.
        EXPECT_NEAR(std::log2(1 + back), std::log2(1 + reading), 0.5 / ImportAIFocusMap::codeSteps + 1e-12);
    }
    // Higher readings never get lower codes; absent, negative and NaN read 0;
    // beyond the scale the code stops at its top.
    EXPECT_LT(ImportAIFocusMap::code(473), ImportAIFocusMap::code(480));
    EXPECT_EQ(ImportAIFocusMap::code(-3), 0);
    EXPECT_EQ(ImportAIFocusMap::code(std::nan("")), 0);
    EXPECT_EQ(ImportAIFocusMap::code(std::numeric_limits<double>::infinity()), ImportAIFocusMap::maximumCode);
}

TEST(ImportAIFocusMapTest, JsonRoundTripsAndRefusesMapsThatDoNotHold) {
    const auto map = ImportAIFocusMap::fromJson(mapKeys());
    ASSERT_TRUE(map) << map.error().description();
    EXPECT_EQ(map->cells, (std::vector<std::uint16_t>{0x0ff, 0xfff}));
    EXPECT_EQ(map->toJson(), mapKeys());
    // With one row, (1, 0) can only be the second cell, so its reading comes from code 0xfff.
    EXPECT_DOUBLE_EQ(map->readingAt(1, 0), ImportAIFocusMap::reading(0xfff));

    // Copies the good map with one key replaced and labels it "key = value" so a failing case
    // shows in the trace.
    auto with = [](const char* key, json value) {
        auto o = mapKeys();
        o[key] = std::move(value);
        return std::pair<std::string, json>(std::string(key) + " = " + o[key].dump(), o);
    };
    std::vector<std::pair<std::string, json>> broken{
        with("cells", "0fffff0"),  // one digit too many for the grid
        with("cells", "0fffF0"),   // digits are lower case
        with("cells", "0ffxff"),
        with("columns", 0),
        with("rows", 65),          // a stored map of 65 x 65 cells is no map this system makes: bounded
        with("readingWidth", 0),
        with("noiseLevel", -0.5),
        with("cells", 15),
    };
    auto missing = mapKeys();
    missing.erase("noiseLevel");
    broken.emplace_back("no noise level", missing);
    broken.emplace_back("not an object", json::array());
    for (const auto& [what, object] : broken) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(ImportAIFocusMap::fromJson(object));
    }
}

TEST(ImportAIFocusMapTest, MapsCompareOnlyWhenReadTheSameWay) {
    const auto a = *ImportAIFocusMap::fromJson(mapKeys());
    auto b = a;
    b.cells = {1, 2};
    b.noiseLevel = 7;
    EXPECT_TRUE(a.comparableWith(b)) << "readings and noise may differ";
    b.readingWidth = 41;
    EXPECT_FALSE(a.comparableWith(b));
    b = a;
    // The cell count is the same but the shape differs: two cells in one column do not line up
    // with two in one row, so the maps are not comparable.
    b.columns = 1;
    b.rows = 2;
    EXPECT_FALSE(a.comparableWith(b));
}

}  // namespace
}  // namespace import_ai_focus_map_test
}  // namespace kelvora
