/*
 * Tests two text foldings: one turns a file name or title into a lower-case, hyphen-separated
 * identifier component, the other lower-cases a path one code point at a time. Each test walks a
 * table of named cases, traced by name so a failure shows which case broke.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode_text.h"

namespace kelvora {
namespace identifier_component_test {
namespace {

TEST(AccessibilityIdentifierComponentTest, KeepsLettersMarksAndNumbersOfAnyScript) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    // From the cases: letters, marks and digits of any script are kept and lower-cased with full
    // mapping; every other character, including controls, symbols, the replacement character and
    // each invalid byte, becomes a hyphen. Runs of hyphens are kept, leading and trailing ones are
    // trimmed, and an empty result becomes "item". For example "-a!!b-" turns into "-a--b-" and is
    // trimmed to "a--b".
    const std::vector<Case> cases{
        {"file name", "DSC_0042 (copy).NEF", "dsc-0042--copy--nef"},
        {"title", "Burst 12", "burst-12"},
        {"empty", "", "item"},
        {"only hyphens", "--", "item"},
        {"only punctuation", " .,;!? ", "item"},
        {"hyphens trimmed, runs kept", "-a!!b-", "a--b"},
        {"accented capital", "\xC3\x89", "\xC3\xA9"},                              // É -> é
        {"combining mark stays", "e\xCC\x81", "e\xCC\x81"},                       // e + U+0301
        {"full lower-case mapping", "\xC4\xB0", "i\xCC\x87"},                     // İ -> i + U+0307
        {"Greek", "\xCE\x91\xCE\x92 1", "\xCE\xB1\xCE\xB2-1"},                    // ΑΒ 1 -> αβ-1
        {"right-to-left keeps its letters", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.jpg",
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D-jpg"},                                 // שלום.jpg
        {"Arabic-Indic digit", "\xD9\xA3", "\xD9\xA3"},                           // ٣
        {"control characters", "\x01\x02\x7F", "item"},
        {"replacement character", "\xEF\xBF\xBD", "item"},                        // U+FFFD
        {"bytes that are not UTF-8", "a\xFF\xFE" "b\xC3", "a--b"},
        {"symbol", "\xF0\x9F\x90\xA6" "bird", "bird"},                           // 🐦bird
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is compared byte for byte with the expected UTF-8 text.
        EXPECT_EQ(importAccessibilityIDComponent(c.input), c.want);
    }
}

// Paths are folded one code point for one, so the store folders and the
// export's output checks agree byte for byte; bytes that are not UTF-8 stay.
TEST(SimpleLowercasedPathTest, FoldsEachCodePointAndKeepsForeignBytes) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const std::vector<Case> cases{
        {"ASCII path", "/Media/CARD/DSC_0042.NEF", "/media/card/dsc_0042.nef"},
        {"accented capital", "/\xC3\x89t\xC3\xA9", "/\xC3\xA9t\xC3\xA9"},            // Été -> été
        {"simple mapping, not full", "\xC4\xB0", "i"},                                  // İ -> i
        {"sharp s stays", "\xC3\x9F", "\xC3\x9F"},                                       // ß
        {"bytes that are not UTF-8 stay", "A\xFF\xFE" "B\xC3", "a\xFF\xFE" "b\xC3"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode_text::simpleLowercased(c.input), c.want);
    }
}

}  // namespace
}  // namespace identifier_component_test
}  // namespace kelvora
