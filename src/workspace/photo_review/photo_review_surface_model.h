#pragma once
// PhotoReviewSurfaceModel: what Photo Review's surface reads and runs
// besides the main photo's own images and focus: the current photo of the
// opened burst, the rails column's widths, the recorded width of the review
// area, the warm-up of the photos about to be seen, the canvas's empty state
// and its action, the burst rank title, the compact focus panel (its content
// and its full-resolution crop), the intelligence panel under a photo without
// analysis and its actions, the AI review card over a photo with one, and the
// review completion screen.
//
// It keeps no state of its own beyond the compact panel's crop request and
// the main photo's cached indicator marks: the
// fields it writes live in the bursts and culling slices. The crop comes from
// the main photo's focus-evidence crop loader (PrimaryPhotoLoading); a crop
// published under a key that is no longer the panel's is not shown.
//
// Main thread only. The collaborators must outlive it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/core/import_ai_crop_geometry.h"
#include "engine/core/import_ai_focus_evidence_content.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/image.h"
#include "engine/core/import_ai_indicators.h"
#include "workspace/ai_indicators.h"
#include "workspace/import_view_values.h"
#include "workspace/photo_review/photo_review_panel_texts.h"
#include "workspace/guidance/empty_states.h"

namespace kelvora {

class BurstsSlice;
class CullingSlice;
class GuidanceSlice;
class PrimaryPhotoFocus;
class PrimaryPhotoLoading;
class ReviewRailWarmup;
class WorkspaceModel;
class WorkspaceNormaliser;
struct ImportAIAnalysis;
struct ImportBurstSummary;

// "Burst rank <rank>/<size>" when the analysis gives both and the burst has
// more than one photo; none otherwise.
std::optional<std::string> primaryPhotoRankTitle(const ImportAIAnalysis* analysis);

// The compact panel's crop title: "Eye detail · 100%" for an eye crop,
// "Head detail" for any other.
std::string compactFocusCropTitle(bool cropShowsEye);

// The compact focus panel of one photo: the featured pair, the crop asked
// for and, when the loader holds exactly that crop, the crop and its title.
struct PrimaryPhotoCompactFocusPanelContent {
    static constexpr double panelHeight = 184;
    static constexpr double cropHeight = 147;
    // The column's width less this is the crop's width (at least 1 point).
    static constexpr double cropWidthInset = 34;
    static constexpr double contentMargin = 8;

    std::int64_t pairIndex = 0;
    ImportAIPartPair pair;
    bool isActive = false;
    // The crop's size in points and in device pixels (points x ratio).
    ImportAIPixelSize cropPoints;
    ImportAIPixelSize cropPixels;
    // The eye with a point, else the head.
    bool prefersEye = false;
    // The renderer's key of that crop; none when the analysis has no usable crop.
    std::optional<std::string> cropKey;
    // The crop shown (none while it renders or without a key).
    std::optional<Image> crop;
    // "Eye detail · 100%" for an eye crop, else "Head detail"; empty without a crop.
    std::string cropTitle;
    // What the kit's evidence panel draws.
    ImportAIFocusEvidenceContent evidence;
};

// The intelligence panel of a photo without analysis.
struct PrimaryPhotoIntelligencePanelContent {
    // "<file name> - <burst title>" (the view elides it in the middle).
    std::string fileLine;
    photo_review_panel_texts::ActionRow actions;
    std::string explanation;
    bool operator==(const PrimaryPhotoIntelligencePanelContent&) const = default;
};

// The completion screen's statistics and whether Review & Export may open.
struct PrimaryReviewCompletionContent {
    std::array<photo_review_panel_texts::CompletionStat, 5> stats;
    bool reviewExportEnabled = false;
    bool operator==(const PrimaryReviewCompletionContent&) const = default;
};

class PhotoReviewSurfaceModel final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        const WorkspaceModel& model;
        BurstsSlice& bursts;
        CullingSlice& culling;
        GuidanceSlice& guidance;
        PrimaryPhotoLoading& loading;
        PrimaryPhotoFocus& focus;
        // Made on first use by the controller.
        std::function<ReviewRailWarmup&()> railWarmup;
        std::function<WorkspaceNormaliser&()> normaliser;
        // Opens Review & Export (the workspace's seam).
        std::function<void()> showReviewExport;
    };

    explicit PhotoReviewSurfaceModel(Collaborators collaborators, QObject* parent = nullptr);
    ~PhotoReviewSurfaceModel() override;

    // ------------------------------------------------------------ the surface
    std::optional<ImportBurstSummary> openedBurst() const;
    // The opened burst's current photo (none: no burst or no photo).
    std::optional<ImportMediaItem> currentPhoto() const;
    double burstRailWidth() const;
    double photoRailWidth() const;
    double railsColumnWidth() const;
    // Stores a finite width above 0 that differs from the stored one by more
    // than 0.5 points; ignores every other.
    void updateGridViewportWidth(double width);

    // The warm-up's identity: changes with its photos, their previews or its pixel size.
    const std::string& photoPreviewWarmupTaskID() const;
    void warmUpVisiblePhotoPreviews(std::optional<std::int64_t> limit);

    // ------------------------------------------------------------ the canvas
    ImportEmptyStateDescription canvasEmptyState() const;
    void clearBurstPhotoFilter();
    std::optional<std::string> primaryPhotoRankTitle(const ImportMediaItem& item) const;

    // ------------------------------------------------------------ intelligence panel and review card
    // Whether the scanner holds an analysis for the photo (the card shows
    // then, the panel otherwise).
    bool hasAnalysis(const ImportMediaItem& item) const;
    // The panel of `item` in the opened burst (none without an opened burst).
    std::optional<PrimaryPhotoIntelligencePanelContent> intelligencePanel(const ImportMediaItem& item) const;
    // The AI review card of `item` (none without an analysis).
    std::optional<ImportAIReviewCardContent> topReviewCard(const ImportMediaItem& item) const;
    // The AI indicators drawn over the main photo: the mode "o" cycles and
    // the photo's marks, built once per (photo, analyses revision); nothing
    // for a photo without a complete analysis.
    ImportAIIndicatorMode primaryAIIndicatorMode() const;
    const ImportAIIndicators::Marks& primaryAIIndicatorMarks(const ImportMediaItem& item);
    // The keep toggle: flips the photo's keep mark (a practice keeper
    // during the quickstart's practice step).
    void togglePrimaryPhotoKeep(const std::filesystem::path& id);
    // Records the quickstart step, shows the coach with the compare key and
    // opens the compare view on the burst's three strongest photos.
    void compareTopFromPanel();
    void markPracticeRejected(const std::filesystem::path& id);

    // ------------------------------------------------------------ completion screen
    // Read at every refresh; the counts come from the model's memo.
    PrimaryReviewCompletionContent completion() const;
    // The back button: the canvas returns on the same burst and photo.
    void leavePrimaryReviewCompletion();
    void showReviewExport();

    // ------------------------------------------------------------ the compact panel
    // None when the photo has no featured pair or no analysis.
    std::optional<PrimaryPhotoCompactFocusPanelContent> compactFocusPanel(const ImportMediaItem& item,
                                                                         double columnWidth,
                                                                         double devicePixelRatio) const;
    // Asks the crop loader for the panel's crop (clears it without a key);
    // a request equal to the last one does nothing while the loader still
    // holds it (loading, loaded or failed), and is made again once the
    // loader was cleared (the main photo changed).
    void requestCompactFocusCrop(const ImportMediaItem& item,
                                 const std::optional<PrimaryPhotoCompactFocusPanelContent>& panel);
    // The identity of the last crop request ("no-focus-evidence-<path>" without a key).
    const std::string& compactFocusCropTaskID() const { return cropTaskID_; }

signals:
    // The crop loader published (a crop, loading, cleared).
    void compactFocusCropChanged();

private:
    Collaborators c_;
    std::string cropTaskID_;
    ImportAIIndicatorMarksCache indicatorMarks_;
};

}  // namespace kelvora
