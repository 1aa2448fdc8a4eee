/*
 * Tests small text and time utilities, each against exact expected output. It covers the
 * blank-text check over Unicode white space, Date formatting and parsing in seconds from a
 * reference instant at 0, fixed-decimal and grouped number formatting, natural ordering of names,
 * and UUID generation and text recognition.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/blank_text.h"
#include "base/date.h"
#include "base/natural_order.h"
#include "base/number_format.h"
#include "base/uuid.h"

namespace kelvora {
namespace text_and_time_test {
namespace {

TEST(BlankTextTest, OnlyUnicodeWhiteSpaceAndLineBreaksAreBlank) {
    // The escapes are UTF-8 encodings of no-break space, line separator, ideographic space and
    // thin space, all Unicode white space.
    for (const char* text : {"", " ", "\t\n\r", "\u00a0", "\u2028 \u3000", "\u2009\n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(isBlankText(text));
    }
    // A zero-width space is not white space; a malformed byte is not blank.
    for (const char* text : {"/out", " x ", "\u200b", "\xc2", "\xa0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(isBlankText(text));
    }
}

TEST(DateTest, Iso8601Forms) {
    // Seconds count from the reference instant, so -1 is the last second of the previous year.
    EXPECT_EQ(Date{0}.iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date{-1}.iso8601(), "2000-12-31T23:59:59Z");
    // The fractional form always prints three digits: 0.25 becomes ".250".
    EXPECT_EQ(Date{0.25}.iso8601WithFractionalSeconds(), "2001-01-01T00:00:00.250Z");
    EXPECT_EQ(Date::fromUnixTime(1797084480.5).iso8601WithFractionalSeconds(), "2026-12-12T14:08:00.500Z");
}

TEST(DateTest, TimesWithoutAnIso8601FormGiveAFixedText) {
    // Converting these to an integer count of milliseconds is undefined; the
    // forms must neither crash nor print a made-up date.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last two values lie one second past the last formattable instant and one millisecond
    // before the first one.
    for (double s : {nan, -nan, inf, -inf, 1e300, -1e300, Date::fromUnixTime(253402300800.0).secondsSinceReferenceDate,
                     Date::fromUnixTime(-62167219200.001).secondsSinceReferenceDate}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Date{s}.iso8601(), "invalid-date");
        EXPECT_EQ(Date{s}.iso8601WithFractionalSeconds(), "invalid-date");
    }
    // The first and last instants of four-digit years still format.
    EXPECT_EQ(Date::fromUnixTime(-62167219200.0).iso8601WithFractionalSeconds(), "0000-01-01T00:00:00.000Z");
    EXPECT_EQ(Date::fromUnixTime(253402300799.999).iso8601WithFractionalSeconds(), "9999-12-31T23:59:59.999Z");
}

TEST(DateTest, ParsesIso8601WithZoneAndFraction) {
    EXPECT_EQ(Date::fromIso8601("2001-01-01T00:00:00Z")->secondsSinceReferenceDate, 0);
    // The +02:00 offset is subtracted: 02:00 local time is 00:00 UTC, which gives 0.
    EXPECT_EQ(Date::fromIso8601("2001-01-01T02:00:00+02:00")->secondsSinceReferenceDate, 0);
    EXPECT_DOUBLE_EQ(Date::fromIso8601("2001-01-01T00:00:01.5Z")->secondsSinceReferenceDate, 1.5);
    // Rejected in turn: empty text, a date without a time, month 13, a missing zone, and trailing
    // characters after the zone.
    for (const char* bad : {"", "2001-01-01", "2001-13-01T00:00:00Z", "2001-01-01T00:00:00", "2001-01-01T00:00:00Zx"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Date::fromIso8601(bad));
    }
}

TEST(DateTest, WholeSecondsRoundTrip) {
    // Whole seconds, including a negative one, format and parse back to exactly the same value.
    for (double s : {0.0, 1.0, 86399.0, 820000000.0, -31622400.0}) {
        Date d{s};
        EXPECT_EQ(Date::fromIso8601(d.iso8601())->secondsSinceReferenceDate, s);
    }
}

TEST(NumberFormatTest, RoundsHalvesAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {2.5, 0, "3"},     {-2.5, 0, "-3"},  {0.125, 2, "0.13"}, {1.005, 1, "1.0"},
        {-0.001, 2, "0.00"}, {12.0, 1, "12.0"}, {0.5, 0, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatFixed(c.value, c.decimals), c.expected);
    }
    // Digits are grouped in threes from the right, with the sign placed before the first group.
    EXPECT_EQ(formatGroupedInteger(1234567), "1,234,567");
    EXPECT_EQ(formatGroupedInteger(-1000), "-1,000");
    EXPECT_EQ(formatGroupedInteger(999), "999");
}

TEST(NaturalOrderTest, NumbersByValueCaseInsensitiveDeterministic) {
    std::vector<std::string> names = {"IMG_10.jpg", "img_2.jpg", "IMG_1.jpg", "img_01.jpg", "a", "A", "b", "IMG_100.JPG"};
    std::sort(names.begin(), names.end(), naturalLess);
    // Digit runs compare by value, so 2 < 10 < 100. Ties that ignore case and leading zeros, such
    // as "A"/"a" and "IMG_1"/"img_01", still come out in one fixed order.
    std::vector<std::string> expected = {"A", "a", "b", "IMG_1.jpg", "img_01.jpg", "img_2.jpg", "IMG_10.jpg", "IMG_100.JPG"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(naturalCompare("x", "x"), std::strong_ordering::equal);
    EXPECT_TRUE(naturalLess("file9", "file10"));
    // A string that is a prefix of another sorts first.
    EXPECT_TRUE(naturalLess("file", "file1"));
}

TEST(UuidTest, VersionFourTextForms) {
    Uuid u = Uuid::random();
    std::string lower = u.lowercased();
    ASSERT_EQ(lower.size(), 36u);
    // Position 14 holds the version digit 4, and position 19 the variant digit, which is one of 8,
    // 9, a or b.
    EXPECT_EQ(lower[14], '4');
    EXPECT_NE(std::string("89ab").find(lower[19]), std::string::npos);
    std::string upper = u.uppercased();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(upper, lower);
    // Two random values are expected to differ.
    EXPECT_NE(Uuid::random(), u);
}

TEST(UuidTest, TextIsRecognisedOnlyInTheFormItsWriterGives) {
    using L = Uuid::Letters;
    const Uuid u = Uuid::random();
    EXPECT_TRUE(Uuid::isText(u.lowercased(), L::lower));
    EXPECT_TRUE(Uuid::isText(u.uppercased(), L::upper));
    // The check accepts version digit 6 here, so it tests only the layout and the letter case, not
    // the version.
    EXPECT_TRUE(Uuid::isText("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", L::lower));
    for (const char* text : {
             "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",   // upper case where lower is asked
             "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1g0",   // not a hexadecimal digit
             "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0-",   // dashes out of place
             "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",    // one digit short
             "kept-by-hand", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Uuid::isText(text, L::lower));
    }
    // Text that is valid in lower case is rejected when upper case is asked for.
    EXPECT_FALSE(Uuid::isText("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", L::upper));
}

}  // namespace
}  // namespace text_and_time_test
}  // namespace kelvora
