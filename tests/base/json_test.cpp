#include "base/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora::json {
namespace {

TEST(JsonWriteTest, ByteForms) {
    nlohmann::json sorted = {{"b", 1}, {"a", "x/y"}, {"c", {1.5, true, nullptr}}};
    nlohmann::ordered_json ordered;
    ordered["b"] = 1;
    ordered["a"] = "x/y";

    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"sorted compact", *write(sorted), R"({"a":"x/y","b":1,"c":[1.5,true,null]})"},
        {"escaped slashes", *write(sorted, {.escapeSlashes = true}), R"({"a":"x\/y","b":1,"c":[1.5,true,null]})"},
        {"field order", *write(ordered), R"({"b":1,"a":"x/y"})"},
        {"pretty with newline", *write(ordered, {.pretty = true, .trailingNewline = true}),
         "{\n  \"b\" : 1,\n  \"a\" : \"x/y\"\n}\n"},
        {"empty containers", *write(nlohmann::json{{"a", nlohmann::json::array()}, {"o", nlohmann::json::object()}}, {.pretty = true}),
         "{\n  \"a\" : [],\n  \"o\" : {}\n}"},
        {"control characters", *write(nlohmann::json("a\"\\\n\t\x01")), R"("a\"\\\n\t\u0001")"},
        {"non-ascii kept as utf-8", *write(nlohmann::json("é")), "\"é\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(JsonWriteTest, NumbersUseShortestExactForm) {
    EXPECT_EQ(formatJsonNumber(1.0), "1");
    EXPECT_EQ(formatJsonNumber(-0.0), "0");
    EXPECT_EQ(formatJsonNumber(0.1), "0.1");
    EXPECT_EQ(formatJsonNumber(1e300), "1e+300");
    EXPECT_EQ(formatJsonNumber(123456789.25), "123456789.25");
    double third = 1.0 / 3.0;
    EXPECT_EQ(std::stod(formatJsonNumber(third)), third);
}

TEST(JsonWriteTest, RefusesNonFiniteNumbers) {
    EXPECT_FALSE(write(nlohmann::json{{"a", std::numeric_limits<double>::infinity()}}));
    EXPECT_FALSE(write(nlohmann::json::array({std::nan("")})));
}

TEST(JsonReadTest, RequiredAndOptionalAreStrict) {
    auto obj = *parse(R"({"s":"x","i":3,"f":3.0,"h":3.5,"b":true,"n":null,"big":4294967296})");
    EXPECT_EQ(*required<std::string>(obj, "s"), "x");
    EXPECT_EQ(*required<int>(obj, "i"), 3);
    EXPECT_EQ(*required<int>(obj, "f"), 3);            // integral float reads as integer
    EXPECT_FALSE(required<int>(obj, "h"));             // 3.5 is not an integer
    EXPECT_FALSE(required<int>(obj, "big"));           // out of range for int
    EXPECT_EQ(*required<std::int64_t>(obj, "big"), 4294967296);
    EXPECT_FALSE(required<std::uint32_t>(obj, "big"));
    EXPECT_FALSE(required<bool>(obj, "i"));            // numbers are not booleans
    EXPECT_FALSE(required<std::string>(obj, "i"));
    EXPECT_FALSE(required<std::string>(obj, "n"));     // null is missing for required
    EXPECT_FALSE(required<std::string>(obj, "absent"));
    EXPECT_EQ(*optional<std::string>(obj, "n"), std::nullopt);
    EXPECT_EQ(*optional<std::string>(obj, "absent"), std::nullopt);
    EXPECT_FALSE(optional<std::string>(obj, "b"));     // wrong type still fails
    EXPECT_DOUBLE_EQ(*required<double>(obj, "i"), 3.0);
}

TEST(JsonReadTest, ParseRefusesGarbage) {
    EXPECT_FALSE(parse("{\"a\":1} x"));
    EXPECT_FALSE(parse("{'a':1}"));
    EXPECT_TRUE(parse(" {\"a\":1}\n"));
}

}  // namespace
}  // namespace kelvora::json
