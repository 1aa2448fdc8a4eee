/*
 * Exercises the JSON layer over nlohmann::json: byte-exact writing with options for slash
 * escaping, pretty printing and a trailing newline; sorted writing of field-ordered values; number
 * formatting; refusal of non-finite numbers, invalid UTF-8 and overdeep values; a reversible
 * stored form for paths that are not UTF-8; strict typed field reads; and nesting limits enforced
 * while parsing. Writers and readers return optional-like results whose failure is tested by
 * conversion to bool.
 */
#include "base/json.h"
#include "base/json_sorted.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvora::json {
namespace json_test {
namespace {

TEST(JsonWriteTest, ByteForms) {
    // nlohmann::json keeps object keys sorted, so write emits a, b, c whatever order they are
    // listed in; ordered_json keeps insertion order and is used to check that field order is
    // preserved.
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

// Sorted writing of a field-ordered value gives the bytes of the sorted value
// at every level, escapes and numbers included; a failed append leaves the
// text it was appending to as it was.
TEST(JsonWriteTest, SortedKeysOfFieldOrderedValuesMatchSortedValues) {
    nlohmann::ordered_json inner;
    inner["z"] = "a/b\"\\\n\x01é";
    inner["Z"] = -3;
    inner["m"] = 0.1;
    nlohmann::ordered_json value;
    value["b"] = 7e8;
    value["a"] = nlohmann::ordered_json::array({inner, 2u, false, nullptr});
    value["aa"] = inner;
    value[""] = nlohmann::ordered_json::object();
    value["é"] = 1;
    for (const bool slashes : {false, true}) {
        SCOPED_TRACE(slashes);
        const WriteOptions options{.escapeSlashes = slashes};
        std::string out = "x";
        ASSERT_TRUE(appendSorted(out, value, options).has_value());
        // The reference converts to nlohmann::json, whose keys are sorted, and the "x" prefix
        // shows the text is appended rather than replaced; keys "", "Z", "a", "aa", "b" and "é"
        // check the byte order of sorting.
        EXPECT_EQ(out, "x" + *write(nlohmann::json(value), options));
    }
    nlohmann::ordered_json bad;
    bad["a"] = 1;
    bad["b"] = std::string("\xff");
    std::string out = "kept";
    // Field a is valid and b is not, so an unchanged "kept" shows the failure leaves no partial
    // text behind.
    EXPECT_FALSE(appendSorted(out, bad).has_value());
    EXPECT_EQ(out, "kept");
}

TEST(JsonWriteTest, NumbersUseShortestExactForm) {
    EXPECT_EQ(formatJsonNumber(1.0), "1");
    // Negative zero is written without its sign.
    EXPECT_EQ(formatJsonNumber(-0.0), "0");
    EXPECT_EQ(formatJsonNumber(0.1), "0.1");
    EXPECT_EQ(formatJsonNumber(1e300), "1e+300");
    EXPECT_EQ(formatJsonNumber(123456789.25), "123456789.25");
    double third = 1.0 / 3.0;
    // One third has no short exact decimal, so the test only requires that the text parses back to
    // the same double.
    EXPECT_EQ(std::stod(formatJsonNumber(third)), third);
}

TEST(JsonWriteTest, RefusesNonFiniteNumbers) {
    // Infinity and NaN have no JSON form, so write fails rather than emitting them.
    EXPECT_FALSE(write(nlohmann::json{{"a", std::numeric_limits<double>::infinity()}}));
    EXPECT_FALSE(write(nlohmann::json::array({std::nan("")})));
}

TEST(JsonWriteTest, RefusesTextThatIsNotUtf8) {
    // A Latin-1 "é" (0xE9), a lone continuation byte, an overlong "/" and a
    // surrogate: each would be written through and then fail to parse.
    for (const char* bad : {"Caf\xE9", "\x80", "\xC0\xAF", "\xED\xA0\x80"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(write(nlohmann::json{{"name", bad}}));
        EXPECT_FALSE(write(nlohmann::json{{bad, 1}}));  // keys too
        nlohmann::ordered_json ordered;
        ordered["list"] = nlohmann::ordered_json::array({bad});
        EXPECT_FALSE(write(ordered));
    }
    EXPECT_TRUE(write(nlohmann::json{{"name", "Caf\xC3\xA9 \xF0\x9F\x90\xA6"}}));
}

TEST(JsonPathTest, StoredFormsRoundTripAndCannotBeConfused) {
    // The stored form marks encoded paths with a leading NUL byte. Valid UTF-8 is stored
    // unchanged, % included; any other path gets the prefix and upper-case %XX escapes for bad
    // bytes, %, and NUL. For example "/\xFF%/é" becomes NUL + "/%FF%25/é": 0xFF turns into %FF, %
    // into %25, and the valid é stays.
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::string path;
        std::string stored;
    } cases[] = {
        {"plain", "/photos/a.jpg", "/photos/a.jpg"},
        {"valid UTF-8 unchanged, % too", "/V\xC3\xB6gel/100%.jpg", "/V\xC3\xB6gel/100%.jpg"},
        {"empty", "", ""},
        {"Latin-1 folder", "/Caf\xE9/a.jpg", nul + "/Caf%E9/a.jpg"},
        {"% escaped in encoded form", "/\xFF%/\xC3\xA9", nul + "/%FF%25/\xC3\xA9"},
        {"NUL byte", std::string("a\0b", 3), nul + "a%00b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodePath(c.path), c.stored);
        EXPECT_EQ(decodePath(c.stored, "p").value_or("?"), c.path);
        // Through the writer and the parser, as the records store it.
        auto text = write(nlohmann::json{{"sourcePath", encodePath(c.path)}});
        ASSERT_TRUE(text);
        auto parsed = parse(*text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(requiredPath(*parsed, "sourcePath").value_or("?"), c.path);
        EXPECT_EQ(optionalPath(*parsed, "sourcePath").value_or(std::nullopt), std::optional<std::string>(c.path));
    }
    // An absent field reads as an empty optional, not as an error.
    EXPECT_EQ(*optionalPath(*parse("{}"), "p"), std::nullopt);

    // Only the one form encodePath writes decodes: truncated or lower-case
    // escapes, a second NUL, and valid names dressed up as encoded ones.
    for (const std::string& bad : {nul + "/x%E", nul + "/x%e9", nul + "/x" + nul, nul + "/plain", nul + "/%41\xFF"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodePath(bad, "p"));
    }
}

TEST(JsonReadTest, RequiredAndOptionalAreStrict) {
    // Integer reads accept a float only when it is integral and in range: 3.0 reads as 3, 3.5
    // fails, and 4294967296 (2^32) fits int64 but neither int nor uint32.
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
    // optional differs from required only in treating null and absence as an empty result; a
    // present value of the wrong type fails both.
    EXPECT_EQ(*optional<std::string>(obj, "n"), std::nullopt);
    EXPECT_EQ(*optional<std::string>(obj, "absent"), std::nullopt);
    EXPECT_FALSE(optional<std::string>(obj, "b"));     // wrong type still fails
    EXPECT_DOUBLE_EQ(*required<double>(obj, "i"), 3.0);
}

TEST(JsonReadTest, ParseRefusesGarbage) {
    // Trailing non-whitespace and single-quoted keys are refused; whitespace around the value is
    // allowed.
    EXPECT_FALSE(parse("{\"a\":1} x"));
    EXPECT_FALSE(parse("{'a':1}"));
    EXPECT_TRUE(parse(" {\"a\":1}\n"));
}

TEST(JsonReadTest, NestingIsBoundedBeforeAnyValueIsBuilt) {
    // Builds depth openers followed by as many closers, so nested(2) is "[[]]".
    const auto nested = [](std::size_t depth, char open = '[', char close = ']') {
        std::string text(depth, open);
        return text + std::string(depth, close);
    };
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays at the limit", nested(kMaximumNestingDepth), true},
        {"arrays one past the limit", nested(kMaximumNestingDepth + 1), false},
        // A 200 KB file that a recursive copy or rewrite cannot survive.
        {"arrays 100,000 deep", nested(100'000), false},
        {"objects past the limit", [] {
             std::string t;
             // The loop runs kMaximumNestingDepth + 1 times, each opening one object, so the text
             // is one level past the limit and closed by the same number of braces.
             for (std::size_t i = 0; i <= kMaximumNestingDepth; ++i) t += "{\"a\":";
             return t + "1" + std::string(kMaximumNestingDepth + 1, '}');
         }(), false},
        // Brackets and escaped quotes inside strings are text, not nesting.
        {"brackets inside a string", "[\"" + std::string(1000, '[') + "\\\"{{{\"]", true},
        {"unclosed deep text", std::string(50, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text).has_value(), c.accepted);
        // The ordered parser must accept and refuse exactly the same texts as the sorted one.
        EXPECT_EQ(parseOrdered(c.text).has_value(), c.accepted);
    }
    // The default limit is the 32 levels named in the message; the maximumDepth option raises it,
    // and kUnlimitedNestingDepth turns the check off, here for 100,000 levels.
    EXPECT_EQ(parse(nested(40)).error().description(), "The data nests deeper than 32 levels.");
    EXPECT_TRUE(parse(nested(40), {.maximumDepth = 40}));
    EXPECT_TRUE(parse(nested(100'000), {.maximumDepth = kUnlimitedNestingDepth}));
}

TEST(JsonWriteTest, RefusesNestingDeeperThanItsCap) {
    nlohmann::json deep = nlohmann::json::array();
    // Wrapping one empty array kMaximumWriteDepth - 1 times gives exactly kMaximumWriteDepth
    // levels, which is accepted; the single extra wrap below exceeds the cap.
    for (std::size_t i = 1; i < kMaximumWriteDepth; ++i) deep = nlohmann::json::array({deep});
    EXPECT_TRUE(write(deep));
    deep = nlohmann::json::array({deep});
    EXPECT_FALSE(write(deep));
}

}  // namespace
}  // namespace json_test
}  // namespace kelvora::json
