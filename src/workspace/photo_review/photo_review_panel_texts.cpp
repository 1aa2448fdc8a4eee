/*
 * Builds the photo panel's and completion screen's display values as pure functions of their
 * arguments. keepToggleLook picks the keep toggle's texts, symbol and tint from the item's keeper
 * mark; actionRow joins that look with compareTopEnabled and the score-tool and quickstart
 * switches. completionStats turns six counts into five title, value and detail triples, and it
 * uses primaryAveragePhotosPerBurstTitle for the average.
 */
#include "workspace/photo_review/photo_review_panel_texts.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/analysis/import_burst_summary.h"

namespace kelvora::photo_review_panel_texts {

KeepToggleLook keepToggleLook(const ImportMediaItem& item) {
    using Kind = ImportReviewColor::Kind;
    // A keeper gets the clearing look in the secondary tint. Any other photo gets the plain Keep
    // look in the standard green tint.
    if (item.isKeeper())
        return {"Clear Keep", "minus.circle", ImportReviewColor::role(Kind::secondary),
                "Remove the Keep mark. Source files are not changed."};
    return {"Keep", "checkmark.seal", ImportReviewColor::role(Kind::standardGreen),
            "Mark this photo as a keeper for Copy Keepers."};
}

bool compareTopEnabled(bool hasOpenedBurst, bool scoreToolsEnabled, const ImportBurstSummary& shownBurst) {
    // Caps the ranked count at three. A burst with 10 ranked photos counts 3 and passes; one with
    // a single ranked photo counts 1 and fails the ">= 2" test.
    const auto rankedInTopThree = std::min<std::size_t>(shownBurst.rankedItems.size(), 3);
    return hasOpenedBurst && scoreToolsEnabled && shownBurst.analyzedCount > 2 && rankedInTopThree >= 2;
}

ActionRow actionRow(const ImportMediaItem& item, const ImportBurstSummary& shownBurst, bool hasOpenedBurst,
                    bool scoreToolsEnabled, bool quickstartActive) {
    ActionRow row;
    row.keep = keepToggleLook(item);
    row.compareTopEnabled = compareTopEnabled(hasOpenedBurst, scoreToolsEnabled, shownBurst);
    // The note shows exactly when one of compare top's first two conditions fails. For example, an
    // opened burst with its score tools off shows the note and has compare top disabled.
    row.showsAIScoringNote = !hasOpenedBurst || !scoreToolsEnabled;
    row.showsPracticeReject = quickstartActive;
    return row;
}

std::string primaryPhotoExplanation() {
    return "Automatic AI scoring enables QV score, Burst rank, head focus, eye focus, and per-Burst photo filters. "
           "The source remains read-only.";
}

std::string primaryPhotoFileLine(const ImportMediaItem& item, const ImportBurstSummary& burst) {
    return item.url.filename().string() + " - " + burst.title();
}

std::string primaryAveragePhotosPerBurstTitle(std::int64_t photoCount, std::int64_t burstCount) {
    // Guards the division against zero and negative burst counts.
    if (burstCount <= 0) return "0.0";
    // For example, 10 photos over 3 bursts gives 3.333…, which prints as "3.3".
    return fmt::format("{:.1f}", static_cast<double>(photoCount) / static_cast<double>(burstCount));
}

// The average is taken over the listed bursts, not the reviewed ones, so stored reviewed states
// for unlisted bursts do not change it.
std::array<CompletionStat, 5> completionStats(const CompletionInputs& in) {
    const auto number = [](std::int64_t value) { return fmt::format("{}", value); };
    return {{
        {"Photos viewed", number(in.viewedPhotoCount), number(in.photoCount) + " scanned"},
        {"Photos marked", number(in.keeperCount), "keepers"},
        {"Bursts reviewed", number(in.reviewedBurstCount), number(in.listedBurstCount) + " total"},
        {"Avg photos/Burst", primaryAveragePhotosPerBurstTitle(in.photoCount, in.listedBurstCount), "current source"},
        {"AI ready", number(in.aiReadyCount), number(in.photoCount) + " photos"},
    }};
}

}  // namespace kelvora::photo_review_panel_texts
