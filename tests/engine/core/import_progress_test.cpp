/*
 * Checks the status texts and derived figures of the import progress records against a fixed
 * clock. Each title is built from parts joined by a separator. The tests write the expected text
 * with " | ", and dots swaps in the real separator before comparing. Start times are given as
 * seconds before now, so rates and durations come out exact. The locale test requires a decimal
 * point and no digit grouping under both the C++ and C global locales, and the last test requires
 * equality to compare every stored field.
 */
#include "engine/core/import_progress.h"

#include <clocale>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/german_locale.h"

namespace kelvora {
namespace import_progress_test {
namespace {

// Every test passes this one instant to detailTitle and the rate methods, so elapsed times follow
// exactly from the offsets given to addingSeconds.
const Date now{800'000'000};

std::string dots(std::string text) {
    // Tests write the separator as " | " for readability.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, " | ") == 0) {
            out += " \xC2\xB7 ";
            // Skips the rest of the match: in "a | b" the match at index 1 sets i to 3, and the
            // loop's increment lands on "b".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(ImportProgressTest, FormatDuration) {
    // Seconds round half up with a floor of 1s. Minutes start at 59.5 s, and 90 s gives 2m. Hours
    // with one decimal start at 3570 s, so 5430 s, about 1.508 h, still prints 1.5h.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "1s"},      {0.4, "1s"},     {-5, "1s"},      {1.5, "2s"},     {59.4, "59s"},   {59.5, "1m"},
        {89, "1m"},     {90, "2m"},      {3569, "59m"},   {3570, "1.0h"},  {5400, "1.5h"},  {5430, "1.5h"},
        {9000, "2.5h"}, {360000, "100.0h"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(ImportAIProgress::formatDuration(seconds), text);
    }
    // Outside the inputs the records produce: still a text, never a crash.
    EXPECT_EQ(ImportAIProgress::formatDuration(std::numeric_limits<double>::quiet_NaN()), "1s");
    EXPECT_EQ(ImportAIProgress::formatDuration(-std::numeric_limits<double>::infinity()), "1s");
    EXPECT_FALSE(ImportAIProgress::formatDuration(std::numeric_limits<double>::infinity()).empty());
    EXPECT_FALSE(ImportAIProgress::formatDuration(1e300).empty());
}

TEST(ImportProgressTest, AnalysisDetailTitle) {
    struct Case {
        const char* name;
        ImportAIProgress progress;
        std::string expected;
    };
    // Turns an age into a start time; a negative age, as in the clock-behind case, puts the start
    // after now.
    auto started = [](double secondsAgo) { return std::optional(now.addingSeconds(-secondsAgo)); };
    // Field order is total, processed, cached, failed, degraded, isActive, startedAt, updatedAt.
    // For "running", 30 photos in 60 s give 0.5 photos/s, and (120 - 30) / 0.5 = 180 s, shown as
    // 3m; zero counters are left out. The short and clock-behind cases show elapsed taken as at
    // least 0.1 s: 3 / 0.1 = 30.0 and 1 / 0.1 = 10.0 photos/s.
    const std::vector<Case> cases{
        {"running", {120, 30, 5, 0, 2, true, started(60), {}},
         "30/120 | 0.5 photos/s | elapsed 1m | remaining 3m | cache 5 | partial 2"},
        {"nothing processed", {120, 0, 0, 0, 0, true, started(5), {}},
         "0/120 | 0.0 photos/s | elapsed 5s | remaining estimating"},
        {"no start", {120, 0, 0, 0, 0, true, std::nullopt, {}}, "0/120 | remaining estimating"},
        {"finished", {120, 120, 3, 1, 0, false, started(60), {}},
         "120/120 | 2.0 photos/s | elapsed 1m | cache 3 | unreadable 1"},
        {"short elapsed", {10, 3, 0, 0, 0, true, started(0.05), {}},
         "3/10 | 30.0 photos/s | elapsed 1s | remaining 1s"},
        {"clock behind start", {10, 1, 0, 0, 0, false, started(-30), {}},
         "1/10 | 10.0 photos/s | elapsed 1s | remaining 1s"},
        {"idle", {}, "0/0"},
        {"large counts", {1'234'567, 1000, 0, 0, 0, false, std::nullopt, {}}, "1000/1234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.progress.detailTitle(now), dots(c.expected));
    }
}

TEST(ImportProgressTest, AnalysisRatesAndRemaining) {
    ImportAIProgress p{120, 30, 0, 0, 0, true, now.addingSeconds(-60), {}};
    EXPECT_DOUBLE_EQ(*p.itemsPerSecond(now), 0.5);
    EXPECT_DOUBLE_EQ(*p.estimatedRemainingSeconds(now), 180);
    p.processed = 0;
    EXPECT_EQ(p.itemsPerSecond(now), 0.0);  // a rate of 0 is a value
    EXPECT_FALSE(p.estimatedRemainingSeconds(now));
    p.processed = 130;  // more than planned
    // Ten photos past the total give no estimate rather than a negative one.
    EXPECT_FALSE(p.estimatedRemainingSeconds(now));
    p.startedAt.reset();
    EXPECT_FALSE(p.itemsPerSecond(now));
}

TEST(ImportProgressTest, ScanDetailTitle) {
    struct Case {
        const char* name;
        ImportScanProgress progress;
        std::string expected;
    };
    // A scan has no total, so while active the remaining part stays "estimating". In "one photo",
    // 1 photo in 0.5 s is 2.0 photos/s, and the half second prints as 1s.
    const std::vector<Case> cases{
        {"nothing yet", {0, true, now.addingSeconds(-2), {}},
         "Looking for supported photos | 0.0 photos/s | elapsed 2s | remaining estimating"},
        {"one photo", {1, true, now.addingSeconds(-0.5), {}},
         "1 photo found so far | 2.0 photos/s | elapsed 1s | remaining estimating"},
        {"finished", {250, false, now.addingSeconds(-10), {}}, "250 photos found so far | 25.0 photos/s | elapsed 10s"},
        {"idle", {}, "Looking for supported photos"},
        {"thousands", {12345, false, std::nullopt, {}}, "12345 photos found so far"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.progress.detailTitle(now), dots(c.expected));
    }
}

// Decimal comma and "." grouping, as in German.
struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups digits by threes, so a formatter that followed the global locale would print 3000 as
    // 3.000 and 0.6 as 0,6.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ImportProgressTest, TextsIgnoreTheUserLocale) {
    const ImportAIProgress p{12000, 3000, 0, 0, 0, true, now.addingSeconds(-5400), {}};
    const std::string expected = dots("3000/12000 | 0.6 photos/s | elapsed 1.5h | remaining 4.5h");
    // std::locale::global returns the previous locale, kept here and put back at the end; the
    // checks use EXPECT rather than ASSERT so a failed check still reaches that restore.
    const std::locale savedCpp = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    EXPECT_EQ(p.detailTitle(now), expected);
    {
        // The C locale too.
        test::ScopedGermanLocale german;
        EXPECT_TRUE(german.active()) << "the de_DE.UTF-8 locale is missing: run scripts/bootstrap";
        EXPECT_EQ(p.detailTitle(now), expected);
        EXPECT_EQ(ImportAIProgress::formatDuration(9000), "2.5h");
    }
    std::locale::global(savedCpp);
}

TEST(ImportProgressTest, EqualityCoversEveryField) {
    const ImportAIProgress base{10, 5, 1, 1, 1, true, now, now};
    std::vector<ImportAIProgress> changed(9, base);
    changed[0].total = 11;
    changed[1].processed = 6;
    changed[2].cached = 2;
    changed[3].failed = 2;
    changed[4].degraded = 2;
    changed[5].isActive = false;
    changed[6].startedAt.reset();
    // A millisecond apart must already count as different, so dates are compared exactly.
    changed[7].updatedAt = now.addingSeconds(0.001);
    changed[8].updatedAt.reset();
    EXPECT_EQ(base, ImportAIProgress(base));
    for (std::size_t i = 0; i < changed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(base, changed[i]);
    }

    const ImportScanProgress scan{3, true, now, now};
    auto scanChanged = scan;
    scanChanged.updatedAt = now.addingSeconds(1);
    EXPECT_EQ(scan, ImportScanProgress(scan));
    EXPECT_NE(scan, scanChanged);

    const ImportPreviewProgress preview{4, 2, 1, true};
    auto previewChanged = preview;
    previewChanged.failed = 0;
    EXPECT_EQ(preview, ImportPreviewProgress(preview));
    EXPECT_NE(preview, previewChanged);
}

}  // namespace
}  // namespace import_progress_test
}  // namespace kelvora
