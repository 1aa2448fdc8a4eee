// The texts of Copy Keepers: byte counts, the percentage, the progress and
// status lines, the summary titles and the detail block.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "workspace/copy/copy_keepers_texts.h"

namespace kelvora::testing {
namespace {

// Binary megabyte; the byte counts below are built from it, so 182 * MB formats as "182 MB".
constexpr std::int64_t MB = 1024 * 1024;

// Fills only the four counters. Phase, verified items and file name keep their defaults, and the
// item counts default to zero, so a case measures bytes alone.
ImportCopyProgress progress(std::int64_t copied, std::int64_t total, std::int64_t items = 0,
                            std::int64_t totalItems = 0) {
    ImportCopyProgress p;
    p.copiedBytes = copied;
    p.totalBytes = total;
    p.copiedItems = items;
    p.totalItems = totalItems;
    return p;
}

// Failures count as copied but not verified: summary(7, 5, false) gives 12 copied, 7 verified and
// 7 sidecars. The total is always 3 MB, and failure i is named DSC_i.NEF with the reason "I/O
// error".
ImportCopySummary summary(std::int64_t verified, std::size_t failures, bool cancelled) {
    ImportCopySummary s;
    s.copiedOriginals = verified + static_cast<std::int64_t>(failures);
    s.verifiedOriginals = verified;
    s.sidecarsWritten = verified;
    s.totalBytes = 3 * MB;
    s.destinationPath = "/backup/keepers";
    s.wasCancelled = cancelled;
    for (std::size_t i = 0; i < failures; ++i) s.failures.push_back({"DSC_" + std::to_string(i) + ".NEF", "I/O error"});
    return s;
}

TEST(CopyKeepersTexts, EveryTextOfTheCopy) {
    struct Case {
        const char* what;
        std::string got;
        std::string expected;
    };
    // The total is 1126 MB, because 1.1 * 1024 = 1126.4 is truncated by the cast; it formats as
    // 1.1 GB.
    ImportCopyProgress copying = progress(182 * MB, static_cast<std::int64_t>(1.1 * 1024) * MB);
    copying.phase = ImportCopyPhase::copying;
    copying.verifiedItems = 3;
    // Overrides the zero item total left by progress(); with 3 verified items this gives "3/12
    // verified".
    copying.totalItems = 12;
    copying.currentFilename = "DSC_0412.NEF";
    // Only the phase is set, with no file name, so the status is the phase alone.
    ImportCopyProgress writing;
    writing.phase = ImportCopyPhase::writingSidecar;
    // The same record without a file name, so the progress line ends in the placeholder.
    ImportCopyProgress unnamed = copying;
    unnamed.currentFilename.clear();

    // The byte cases fix the rounding: 524,288 bytes is exactly half a MB and rounds up to 1 MB,
    // and one byte less gives 0 MB. The unit changes to GB between 972 and 973 MB. Percentages
    // come from bytes, are capped at 100 (12 of 10) and round 42.5 up to 43. With zero byte totals
    // they come from items, so 1 of 4 gives 25%.
    const std::vector<Case> cases{
        {"0 bytes", formatBytes(0), "0 MB"},
        {"half a MB rounds up", formatBytes(524'288), "1 MB"},
        {"just under half a MB", formatBytes(524'287), "0 MB"},
        {"1 GiB", formatBytes(1'073'741'824), "1.0 GB"},
        {"972 MB", formatBytes(972 * MB), "972 MB"},
        {"973 MB switches", formatBytes(973 * MB), "1.0 GB"},
        {"percent without a record", importProgressPercentText(std::nullopt), "0%"},
        {"percent at zero totals", importProgressPercentText(progress(0, 0)), "0%"},
        {"percent past the total", importProgressPercentText(progress(12, 10)), "100%"},
        {"percent of bytes", importProgressPercentText(progress(42, 100)), "42%"},
        {"percent half rounds up", importProgressPercentText(progress(425, 1000)), "43%"},
        {"percent of items without bytes", importProgressPercentText(progress(0, 0, 1, 4)), "25%"},
        {"progress line", importProgressText(copying), "Copying \u00b7 3/12 verified \u00b7 182 MB / 1.1 GB \u00b7 DSC_0412.NEF"},
        {"progress line without a file", importProgressText(unnamed),
         "Copying \u00b7 3/12 verified \u00b7 182 MB / 1.1 GB \u00b7 Preparing..."},
        {"progress line before a report", importProgressText(std::nullopt), "Preparing copy..."},
        {"status with a file", importStatusText(copying), "Copying DSC_0412.NEF"},
        {"bare status", importStatusText(writing), "Writing XMP"},
        {"cancelled title", importCopySummaryTitle(summary(2, 1, true)), "Copy cancelled: 2 verified, 1 failures."},
        {"needs attention title", importCopySummaryTitle(summary(7, 5, false)),
         "Copy needs attention: 7 verified, 5 failures."},
        {"verified title stays plural for 1", importCopySummaryTitle(summary(1, 0, false)),
         "Copy verified: 1 originals, 1 sidecars."},
    };
    // Every case runs even after one fails, and its label names it in the failure message.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Cancellation decides the symbol before failures do: a cancelled copy with 2 failures still gets
// the stop symbol.
TEST(CopyKeepersTexts, SummaryLookAndDetails) {
    EXPECT_EQ(importCopySummarySymbol(summary(3, 0, false)), "checkmark.circle.fill");
    EXPECT_EQ(importCopySummarySymbol(summary(3, 2, false)), "exclamationmark.triangle.fill");
    EXPECT_EQ(importCopySummarySymbol(summary(3, 2, true)), "stop.circle.fill");

    // Five failures: the count in full, then the first three only.
    const auto lines = importCopySummaryDetails(summary(7, 5, false));
    // Only the texts are compared as a whole; the tone is checked on its own below.
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Copied originals: 12 \u00b7 Verified originals: 7 \u00b7 Sidecars written: 7 \u00b7 Total "
                         "bytes: 3 MB",
                         "Destination: /backup/keepers", "Failures: 5", "DSC_0.NEF: I/O error", "DSC_1.NEF: I/O error",
                         "DSC_2.NEF: I/O error"}));
    // Index 2 is the "Failures: 5" line.
    EXPECT_EQ(lines[2].tone, CopySummaryDetailLine::Tone::red);

    // A cancelled copy without failures gives counts, then destination, then the cancellation note
    // as the third line.
    const auto cancelled = importCopySummaryDetails(summary(2, 0, true));
    // ASSERT ends the test before cancelled[2] is read if fewer lines came back.
    ASSERT_EQ(cancelled.size(), 3u);
    EXPECT_EQ(cancelled[2], (CopySummaryDetailLine{"Cancelled before verification completed.",
                                                   CopySummaryDetailLine::Tone::orange, false}));
}

}  // namespace
}  // namespace kelvora::testing
