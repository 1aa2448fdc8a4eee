/*
 * Builds the viewer's display strings and small display states as pure functions of their
 * arguments, with no shared state and no required call order.
 */
#include "workspace/viewer/viewer_texts.h"

#include "engine/core/import_ai_analysis.h"
#include "engine/core/selvane_settings.h"
#include "workspace/shortcut_key_title.h"

namespace kelvora::viewer_texts {

std::string shortcuts(bool usesMomentNavigation, bool canShowInternalDiagnostics, const std::string& storedPickKey) {
    std::string line = "Esc gallery | ";
    // The navigation part depends on usesMomentNavigation, the scores hint appears only when
    // diagnostics are allowed, and the keeper key's title comes from importShortcutKeyTitle.
    line += usesMomentNavigation ? "↑/↓ photos | ←/→ moments | Ctrl+←/→ bursts" : "←/→ prev/next";
    line += " | O labels/boxes";
    if (canShowInternalDiagnostics) line += " | I scores";
    line += " | Z zoom | 1-5 rating | ";
    line += importShortcutKeyTitle(storedPickKey);
    line += " keeper";
    return line;
}

HeaderTitle headerTitle(const std::optional<std::string>& burstTitle, const std::filesystem::path& url) {
    HeaderTitle title;
    // An empty burst title is treated like a missing one and stays unset.
    if (burstTitle && !burstTitle->empty()) title.burstTitle = burstTitle;
    title.filename = url.filename().string();
    return title;
}

std::optional<std::string> photoRankTitle(const ImportAIAnalysis& analysis) {
    // Either number unknown, or a burst of fewer than two photos, gives no title; rank 2 in a
    // burst of 12 reads "Burst rank 2/12".
    if (!analysis.technicalRankInBurst || !analysis.burstSize || *analysis.burstSize < 2) return std::nullopt;
    return "Burst rank " + std::to_string(*analysis.technicalRankInBurst) + "/" + std::to_string(*analysis.burstSize);
}

StateBadge stateBadge(bool isPicked, std::int64_t rating) {
    StateBadge badge;
    badge.showsKeeper = isPicked;
    badge.showsStars = rating >= 1;
    // Star i is filled when i <= rating: rating 3 fills the first three, 7 fills all five, and 0
    // or below fills none.
    for (std::int64_t i = 1; i <= 5; ++i) badge.filledStars[static_cast<std::size_t>(i - 1)] = i <= rating;
    // An unpicked, unrated photo gets opacity 0, so the badge keeps its place while invisible.
    badge.opacity = isPicked || rating >= 1 ? 1.0 : 0.0;
    return badge;
}

std::optional<std::string> emptyStateText(const EmptyStateInputs& in) {
    // The order of checks decides the text: a retained zoom image hides everything, loading beats
    // failure, and full-preview loading or failure only count while zoomed; for example, zoomed
    // with the full loader failed and a preview URL present gives "Could not load preview".
    if (in.zoomed && in.hasRetainedZoomImage) return std::nullopt;
    const bool loading = in.previewLoaderLoading || (in.zoomed && (in.fullLoaderLoading || in.isLoadingFullPreview));
    if (loading) return in.hasPreviewURL ? loadingPreviewText : generatingRawPreviewText;
    if (in.previewLoaderFailed || (in.zoomed && in.fullLoaderFailed)) return couldNotLoadPreviewText;
    if (!in.hasPreviewURL) return generatingRawPreviewText;
    return std::nullopt;
}

bool shouldShowFullPreviewStatus(bool zoomed, bool isLoadingFullPreview, bool hasCurrentFullPreviewImage,
                                 bool hasRetainedZoomImage) {
    return zoomed && isLoadingFullPreview && !hasCurrentFullPreviewImage && !hasRetainedZoomImage;
}

}  // namespace kelvora::viewer_texts
