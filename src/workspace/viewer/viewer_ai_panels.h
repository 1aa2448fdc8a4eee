#pragma once
// ViewerAIPanels: what the full-screen viewer's two AI panels show over the
// photo pane. The review card (top left) says what the analysis thinks of
// the current photo; the compact focus evidence panel (bottom left) shows a
// 100 % crop of the eye or head of one review pair, cut from the current
// photo's full-size image. The featured pair is the focused one while focus
// mode shows that pair's eye or head on this photo, else the first pair.
//
// It also drives the panel's own image loader (2,000 px, 35 ms start
// delay): pointed at the current photo's full-size file once its analysis
// is complete with detections, emptied otherwise. An image is used only
// while its loader's file is the current photo's full-size file, so a late
// decode of the previous photo never shows under the current one.
//
// A collaborator of ViewerSession (which calls `updateAIPanelImage` from its
// loads and change handlers); main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/core/import_ai_focus_evidence_content.h"
#include "engine/core/import_ai_indicators.h"
#include "engine/imaging/image.h"

namespace kelvora {

class ViewerSession;
struct ImportAIAnalysis;

class ViewerAIPanels {
public:
    struct FeaturedPair {
        std::size_t index = 0;
        ImportAIPartPair pair;
    };

    // The compact focus panel's inputs.
    struct CompactPanel {
        std::size_t pairIndex = 0;
        ImportAIFocusEvidenceContent evidence;
        // The photo the preview is cut from (none: the placeholder shows).
        std::optional<Image> image;
        bool isActive = false;
    };

    explicit ViewerAIPanels(ViewerSession& viewer);
    ViewerAIPanels(const ViewerAIPanels&) = delete;
    ViewerAIPanels& operator=(const ViewerAIPanels&) = delete;

    // The focused pair's index while the detail stage shows a review pair's
    // eye or head on the current photo; else none.
    std::optional<std::int64_t> activeFocusPairIndex() const;
    // The active pair when it exists in the current analysis, else pair 0;
    // none without an analysis or review pairs.
    std::optional<FeaturedPair> featuredFocusPair() const;
    // Points the panel loader at the current full-size file, or empties it.
    void updateAIPanelImage();
    // The panel loader's image, else the full-image loader's, each only
    // while its file is the current full-size file.
    std::optional<Image> currentAIPanelImage() const;

    // The review card of the current photo; none without an analysis.
    std::optional<ImportAIReviewCardContent> reviewCard() const;
    // The compact focus panel; none without a featured pair.
    std::optional<CompactPanel> compactFocusPanel() const;

private:
    // The analysis's review pairs, kept for the analysis last asked about.
    const std::vector<ImportAIPartPair>& pairsOf(const std::shared_ptr<const ImportAIAnalysis>& analysis) const;

    ViewerSession& viewer_;
    mutable std::shared_ptr<const ImportAIAnalysis> pairedAnalysis_;
    mutable std::vector<ImportAIPartPair> pairs_;
};

}  // namespace kelvora
