/*
 * Derives the viewer's AI panels for the current photo from a ViewerSession: the review card, the
 * compact focus panel with its featured part pair, and the panel image. The part pairs of an
 * analysis are built once and kept until a different analysis pointer is requested, so repeated
 * reads for the same photo reuse them. updateAIPanelImage starts or clears the panel image load,
 * and currentAIPanelImage then takes the image from whichever of the panel and full-image loaders
 * already holds the current full preview.
 */
#include "workspace/viewer/viewer_ai_panels.h"

#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "workspace/ai_focus_evidence.h"
#include "workspace/ai_indicators.h"
#include "workspace/scanner_view.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer/viewer_texts.h"

namespace kelvora {

ViewerAIPanels::ViewerAIPanels(ViewerSession& viewer) : viewer_(viewer) {}

const std::vector<ImportAIPartPair>& ViewerAIPanels::pairsOf(
    const std::shared_ptr<const ImportAIAnalysis>& analysis) const {
    // The cache is keyed on the shared pointer's identity, not on the analysis's contents; a null
    // analysis caches an empty list.
    if (analysis != pairedAnalysis_) {
        pairedAnalysis_ = analysis;
        pairs_ = analysis ? reviewPairs(*analysis) : std::vector<ImportAIPartPair>{};
    }
    return pairs_;
}

std::optional<std::int64_t> ViewerAIPanels::activeFocusPairIndex() const {
    const ImportViewerFocusModeState& mode = viewer_.focusMode();
    // No pair is active unless focus mode is on for the current item and its target index is
    // non-negative.
    if (!mode.isFocused(viewer_.currentItem().id) || mode.targetIndex < 0) return std::nullopt;
    return mode.targetIndex;
}

std::optional<ViewerAIPanels::FeaturedPair> ViewerAIPanels::featuredFocusPair() const {
    const auto analysis = viewer_.currentAIAnalysis();
    if (!analysis) return std::nullopt;
    const auto& pairs = pairsOf(analysis);
    if (pairs.empty()) return std::nullopt;
    std::size_t index = 0;
    // With no active index, or one past the end, the first pair is featured; with 3 pairs, an
    // active index of 5 features pair 0.
    if (const auto active = activeFocusPairIndex(); active && static_cast<std::size_t>(*active) < pairs.size())
        index = static_cast<std::size_t>(*active);
    return FeaturedPair{index, pairs[index]};
}

void ViewerAIPanels::updateAIPanelImage() {
    ViewerImagePipeline& pipeline = viewer_.pipeline();
    const auto analysis = viewer_.currentAIAnalysis();
    // Loads only for a complete analysis that has at least one detection and a known full preview.
    const bool wanted = analysis && analysis->status == ImportAIAnalysisStatus::complete &&
                        !analysis->detections.empty() && pipeline.fullPreviewURL();
    if (wanted) {
        pipeline.aiPanelImageLoader().load(pipeline.fullPreviewURL(), true);
    } else {
        // Empties both its image and its file, so nothing of a previous photo stays.
        pipeline.aiPanelImageLoader().load(std::nullopt, false);
    }
}

std::optional<Image> ViewerAIPanels::currentAIPanelImage() const {
    const ViewerImagePipeline& pipeline = viewer_.pipeline();
    const auto& url = pipeline.fullPreviewURL();
    // The panel loader is tried first, then the full-image loader; the first whose loaded URL
    // matches the current full preview supplies the image.
    for (const CachedImageLoader* loader : {&pipeline.aiPanelImageLoader(), &pipeline.fullImageLoader()})
        if (loader->loadedURL() == url) return loader->image();
    return std::nullopt;
}

std::optional<ImportAIReviewCardContent> ViewerAIPanels::reviewCard() const {
    const auto analysis = viewer_.currentAIAnalysis();
    if (!analysis) return std::nullopt;
    const ImportMediaItem item = viewer_.currentItem();
    const auto burstScore = ImportGallerySorter::burstPhotoScore(item, viewer_.scanner().aiAnalyses());
    const auto displayScore = ImportReviewScoreColor::displayScore(*analysis, burstScore);
    return ImportAICombinedReviewCard::content(*analysis, viewer_texts::photoRankTitle(*analysis), displayScore,
                                               item.url.filename().string(), viewer_.inputs().burstTitle);
}

std::optional<ViewerAIPanels::CompactPanel> ViewerAIPanels::compactFocusPanel() const {
    const auto featured = featuredFocusPair();
    if (!featured) return std::nullopt;
    CompactPanel panel;
    panel.pairIndex = featured->index;
    panel.image = currentAIPanelImage();
    const auto active = activeFocusPairIndex();
    // Active only when the featured pair is the focus target itself, not when pair 0 was chosen as
    // the fallback.
    panel.isActive = active && static_cast<std::size_t>(*active) == featured->index;
    panel.evidence = aiFocusEvidenceContent(featured->pair, ImportAIFocusEvidencePanelLayout::compact(),
                                            {.hasImage = panel.image.has_value()});
    return panel;
}

}  // namespace kelvora
