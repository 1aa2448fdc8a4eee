/*
 * Turns the copy's progress and summary records into display text and display choices. It builds
 * the status line, the progress line, the bar's fraction and percentage, and the summary's title,
 * tone, symbol and detail lines. formatBytes serves both the progress line and the details. The
 * percentage is computed from importProgressFraction, and the symbol from importCopySummaryTone,
 * so each pair always agrees.
 */
#include "workspace/copy/copy_keepers_texts.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/number_format.h"

namespace kelvora {

std::string formatBytes(std::int64_t bytes) {
    const double megabytes = static_cast<double>(bytes) / 1024.0 / 1024.0;
    const double gigabytes = megabytes / 1024.0;
    if (gigabytes >= 0.95) return fmt::format("{:.1f} GB", gigabytes);
    return fmt::format("{} MB", static_cast<std::int64_t>(roundHalfAwayFromZero(megabytes)));
}

std::string importStatusText(const ImportCopyProgress& progress) {
    const std::string title(rawValue(progress.phase));
    // Without a file name the title is returned bare, so no trailing blank appears.
    if (progress.currentFilename.empty()) return title;
    return title + " " + progress.currentFilename;
}

std::string importProgressText(const std::optional<ImportCopyProgress>& progress) {
    if (!progress) return std::string(copyKeepersPreparingText);
    const auto& p = *progress;
    // When the report has no file name, the last field reads "Preparing...". This differs from
    // "Preparing copy...", which shows only when there is no report at all.
    return fmt::format("{} \u00b7 {}/{} verified \u00b7 {} / {} \u00b7 {}", rawValue(p.phase), p.verifiedItems,
                       p.totalItems, formatBytes(p.copiedBytes), formatBytes(p.totalBytes),
                       p.currentFilename.empty() ? std::string("Preparing...") : p.currentFilename);
}

double importProgressFraction(const std::optional<ImportCopyProgress>& progress) {
    if (!progress) return 0;
    double fraction = 0;
    // Bytes win whenever at least one is due. Items count copiedItems, not verifiedItems. Example:
    // 300 of 1200 bytes gives 0.25 no matter how many items are done.
    if (progress->totalBytes >= 1) {
        fraction = static_cast<double>(progress->copiedBytes) / static_cast<double>(progress->totalBytes);
    } else if (progress->totalItems >= 1) {
        fraction = static_cast<double>(progress->copiedItems) / static_cast<double>(progress->totalItems);
    }
    // The clamp holds the bar in range when the copied count overshoots the total or is negative.
    return std::clamp(fraction, 0.0, 1.0);
}

std::string importProgressPercentText(const std::optional<ImportCopyProgress>& progress) {
    // Example: a fraction of 0.125 is 12.5, which gives "13%". Without a report the fraction is 0,
    // which gives "0%".
    return fmt::format("{}%", static_cast<std::int64_t>(roundHalfAwayFromZero(importProgressFraction(progress) * 100)));
}

std::string importCopySummaryTitle(const ImportCopySummary& summary) {
    // Cancellation is checked first, so a cancelled copy with failures still reads as cancelled.
    // Tone and symbol keep the same precedence.
    if (summary.wasCancelled) {
        return fmt::format("Copy cancelled: {} verified, {} failures.", summary.verifiedOriginals,
                           summary.failures.size());
    }
    if (!summary.failures.empty()) {
        return fmt::format("Copy needs attention: {} verified, {} failures.", summary.verifiedOriginals,
                           summary.failures.size());
    }
    return fmt::format("Copy verified: {} originals, {} sidecars.", summary.verifiedOriginals,
                       summary.sidecarsWritten);
}

CopySummaryTone importCopySummaryTone(const ImportCopySummary& summary) {
    if (summary.wasCancelled) return CopySummaryTone::orange;
    if (!summary.failures.empty()) return CopySummaryTone::red;
    return CopySummaryTone::green;
}

std::string_view importCopySummarySymbol(const ImportCopySummary& summary) {
    switch (importCopySummaryTone(summary)) {
    case CopySummaryTone::orange: return "stop.circle.fill";
    case CopySummaryTone::red: return "exclamationmark.triangle.fill";
    case CopySummaryTone::green: break;
    }
    // Green is handled after the switch, so any tone the cases miss also gets the check mark.
    return "checkmark.circle.fill";
}

std::vector<CopySummaryDetailLine> importCopySummaryDetails(const ImportCopySummary& summary) {
    using Tone = CopySummaryDetailLine::Tone;
    std::vector<CopySummaryDetailLine> lines;
    lines.push_back({fmt::format("Copied originals: {} \u00b7 Verified originals: {} \u00b7 Sidecars written: {} "
                                 "\u00b7 Total bytes: {}",
                                 summary.copiedOriginals, summary.verifiedOriginals, summary.sidecarsWritten,
                                 formatBytes(summary.totalBytes)),
                     Tone::secondary, false});
    lines.push_back({"Destination: " + summary.destinationPath, Tone::secondary, true});
    if (summary.wasCancelled) lines.push_back({"Cancelled before verification completed.", Tone::orange, false});
    if (!summary.failures.empty()) {
        lines.push_back({fmt::format("Failures: {}", summary.failures.size()), Tone::red, false});
        // Only the first three failures get their own line; the count line above still gives the
        // total. Example: five failures give "Failures: 5" and three file lines.
        const std::size_t shown = std::min<std::size_t>(summary.failures.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) lines.push_back({summary.failures[i].text(), Tone::secondary, true});
    }
    return lines;
}

}  // namespace kelvora
