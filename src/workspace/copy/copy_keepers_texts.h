#pragma once
// The texts of Copy Keepers as pure functions of the copy's records: the
// status line while a copy runs, the progress line and its percentage, the
// summary's title, symbol and detail lines, and byte counts. Numbers are
// plain decimals without the user's locale; percentages and megabytes are
// rounded halves away from zero.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/import_service.h"

namespace kelvora {

inline constexpr std::string_view copyKeepersPreparingText = "Preparing copy...";
inline constexpr std::string_view copyKeepersWaitingText = "Waiting for earlier marks to be matched...";
inline constexpr std::string_view copyKeepersCancellingText = "Cancelling copy...";
inline constexpr std::string_view copyKeepersCancelledText = "Copy Keepers was cancelled.";
inline constexpr std::string_view copyKeepersNewScanText = "Copy Keepers stopped: a new scan started.";
// The blocker while the first audit is still being built.
inline constexpr std::string_view copyKeepersAuditPendingText = "The Review & Export summary is still being prepared.";
inline constexpr std::string_view copyKeepersRevealRefusedText = "Choose an absolute folder outside the source.";

// "0 MB" ... "973 MB", then "1.0 GB" and up (the switch at 972.8 MB).
std::string formatBytes(std::int64_t bytes);
// The phase title alone for an empty file name, else the title, a blank and the name.
std::string importStatusText(const ImportCopyProgress& progress);
// "Preparing copy..." without a report, else
// "Copying · 3/12 verified · 182 MB / 1.1 GB · DSC_0412.NEF".
std::string importProgressText(const std::optional<ImportCopyProgress>& progress);
// The bar's fraction, 0...1: bytes when any are due, else items, else 0.
double importProgressFraction(const std::optional<ImportCopyProgress>& progress);
// The fraction as a whole percentage ("42%").
std::string importProgressPercentText(const std::optional<ImportCopyProgress>& progress);
// "Copy cancelled: ...", "Copy needs attention: ..." or "Copy verified: ...".
std::string importCopySummaryTitle(const ImportCopySummary& summary);

// The summary row's look: the symbol and its colour.
enum class CopySummaryTone { green, orange, red };
CopySummaryTone importCopySummaryTone(const ImportCopySummary& summary);
std::string_view importCopySummarySymbol(const ImportCopySummary& summary);

// One line of the detail block.
struct CopySummaryDetailLine {
    enum class Tone { secondary, orange, red };
    std::string text;
    Tone tone = Tone::secondary;
    // Long paths and file names are elided in the middle.
    bool elideMiddle = false;
    bool operator==(const CopySummaryDetailLine&) const = default;
};
// The counts, the destination, the cancellation note, the failure count and
// the first three failures.
std::vector<CopySummaryDetailLine> importCopySummaryDetails(const ImportCopySummary& summary);

}  // namespace kelvora
