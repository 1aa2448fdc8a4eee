/*
 * Backs the Photo Review surface with read-only views and user actions, and hands each of them to
 * the collaborators held in c_. The workspace model and its scanner supply the opened burst, the
 * selected photo and the AI analyses. The bursts, culling and guidance slices hold and change the
 * review state, and the rail warmup supplies rail geometry and preview warmup. The panel and
 * completion texts come from photo_review_panel_texts. compactFocusPanel and
 * requestCompactFocusCrop share the focus-evidence crop loader: the panel uses a crop only when
 * the loader's loaded key matches, and the request step starts or clears loads while it remembers
 * the last task in cropTaskID_.
 */
#include "workspace/photo_review/photo_review_surface_model.h"

#include <algorithm>
#include <cmath>

#include "engine/review/import_eye_check_full_crop_loader.h"
#include "engine/review/import_gallery_sorter_scores.h"
#include "engine/review/import_review_badges.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"
#include "workspace/ai_focus_evidence.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/ai_indicators.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/viewer/viewer_texts.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/workspace_review_status.h"
#include "workspace/position/review_position.h"

namespace kelvora {

// Returns nothing without an analysis, so a photo that has not been analysed shows no rank title.
std::optional<std::string> primaryPhotoRankTitle(const ImportAIAnalysis* analysis) {
    if (!analysis) return std::nullopt;
    return viewer_texts::photoRankTitle(*analysis);
}

std::string compactFocusCropTitle(bool cropShowsEye) { return cropShowsEye ? "Eye detail · 100%" : "Head detail"; }

PhotoReviewSurfaceModel::PhotoReviewSurfaceModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)) {
    // Every change the loader reports is re-emitted as compactFocusCropChanged. Views can then
    // rebuild compactFocusPanel and pick up a crop once it has loaded.
    c_.loading.primaryPhotoFocusEvidenceCropLoader().setObserver([this] { emit compactFocusCropChanged(); });
}

PhotoReviewSurfaceModel::~PhotoReviewSurfaceModel() {
    // Resets the observer set in the constructor, because that observer captures this. The loader
    // then keeps no callback into this object after it is gone.
    c_.loading.primaryPhotoFocusEvidenceCropLoader().setObserver({});
}

// ---------------------------------------------------------------- the surface

std::optional<ImportBurstSummary> PhotoReviewSurfaceModel::openedBurst() const { return c_.model.openedBurst(); }

// Without an opened burst there is no current photo. Otherwise the review status picks the burst's
// primary selected photo.
std::optional<ImportMediaItem> PhotoReviewSurfaceModel::currentPhoto() const {
    const auto burst = openedBurst();
    if (!burst) return std::nullopt;
    return ImportReviewStatus::primarySelectedPhoto(c_.model, *burst);
}

double PhotoReviewSurfaceModel::burstRailWidth() const { return c_.railWarmup().geometry().primaryBurstRailWidth(); }
double PhotoReviewSurfaceModel::photoRailWidth() const { return c_.railWarmup().geometry().primaryPhotoRailWidth(); }
double PhotoReviewSurfaceModel::railsColumnWidth() const {
    return c_.railWarmup().geometry().primaryReviewRailsWidth();
}

void PhotoReviewSurfaceModel::updateGridViewportWidth(double width) {
    // Ignores non-finite, zero and negative widths.
    if (!std::isfinite(width) || width <= 0) return;
    // Changes of half a point or less are dropped, so for example 800.0 to 800.4 leaves the bursts
    // state untouched.
    if (std::abs(width - c_.bursts.state().gridViewportWidth) <= 0.5) return;
    c_.bursts.setGridViewportWidth(width);
}

const std::string& PhotoReviewSurfaceModel::photoPreviewWarmupTaskID() const {
    return c_.railWarmup().geometry().photoPreviewWarmupTaskID();
}

void PhotoReviewSurfaceModel::warmUpVisiblePhotoPreviews(std::optional<std::int64_t> limit) {
    c_.railWarmup().warmUpVisiblePhotoPreviews(limit);
}

// ---------------------------------------------------------------- the canvas

ImportEmptyStateDescription PhotoReviewSurfaceModel::canvasEmptyState() const {
    return ImportEmptyStates::primaryPhotoCanvasEmpty(c_.model);
}

void PhotoReviewSurfaceModel::clearBurstPhotoFilter() {
    c_.bursts.setBurstPhotoFilter(std::nullopt);
    // Normalises the selection after the filter is dropped, so the selection is checked against
    // the burst's photos without the filter.
    c_.normaliser().normalizeSelection();
}

std::optional<std::string> PhotoReviewSurfaceModel::primaryPhotoRankTitle(const ImportMediaItem& item) const {
    // The qualified name calls the free function above, not this member of the same name.
    return kelvora::primaryPhotoRankTitle(primaryPhotoAnalysis(c_.model.scanner(), item.id));
}

// ---------------------------------------------------------------- intelligence panel and review card

bool PhotoReviewSurfaceModel::hasAnalysis(const ImportMediaItem& item) const {
    return primaryPhotoAnalysis(c_.model.scanner(), item.id) != nullptr;
}

std::optional<PrimaryPhotoIntelligencePanelContent> PhotoReviewSurfaceModel::intelligencePanel(
    const ImportMediaItem& item) const {
    const auto burst = openedBurst();
    // Returns nothing without an opened burst. Because of this return, the actionRow call below
    // can pass true for hasOpenedBurst, which leaves the AI scoring note depending only on the
    // burst's score tools.
    if (!burst) return std::nullopt;
    namespace texts = photo_review_panel_texts;
    PrimaryPhotoIntelligencePanelContent panel;
    panel.fileLine = texts::primaryPhotoFileLine(item, *burst);
    panel.actions = texts::actionRow(item, *burst, true, c_.model.scoreTools().burstScoreToolsEnabled(*burst),
                                     c_.guidance.state().quickstartState.isActive);
    panel.explanation = texts::primaryPhotoExplanation();
    return panel;
}

ImportAIIndicatorMode PhotoReviewSurfaceModel::primaryAIIndicatorMode() const {
    return c_.culling.state().primaryAIIndicatorMode;
}

const ImportAIIndicators::Marks& PhotoReviewSurfaceModel::primaryAIIndicatorMarks(const ImportMediaItem& item) {
    const ScannerView& scanner = c_.model.scanner();
    // Marks are cached in indicatorMarks_ under the photo's id and the scanner's analyses
    // revision. A new analyses revision therefore yields fresh marks for the same photo.
    return indicatorMarks_.marks({item.id.string(), scanner.aiAnalysesRevision()},
                                 primaryPhotoAnalysis(scanner, item.id));
}

std::optional<ImportAIReviewCardContent> PhotoReviewSurfaceModel::topReviewCard(const ImportMediaItem& item) const {
    const ImportAIAnalysis* analysis = primaryPhotoAnalysis(c_.model.scanner(), item.id);
    // No review card for a photo without an analysis.
    if (!analysis) return std::nullopt;
    const auto& analyses = c_.model.scanner().aiAnalyses();
    // The displayed score is derived from the analysis together with the photo's burst score,
    // computed against all the scanner's analyses.
    const auto score = ImportReviewScoreColor::displayScore(*analysis, ImportGallerySorter::burstPhotoScore(item, analyses));
    const auto burst = openedBurst();
    // The burst title is passed only while a burst is opened, and the file name is always passed.
    return ImportAICombinedReviewCard::content(*analysis, primaryPhotoRankTitle(item), score,
                                               item.url.filename().string(),
                                               burst ? std::optional<std::string>(burst->title()) : std::nullopt);
}

void PhotoReviewSurfaceModel::togglePrimaryPhotoKeep(const ImportPhotoID& id) {
    c_.culling.keyboardActions().togglePick(id);
}

void PhotoReviewSurfaceModel::compareTopFromPanel() {
    namespace texts = photo_review_panel_texts;
    auto& guidance = c_.culling.guidanceActions();
    // Steps run in order: the quickstart step is recorded, then the shortcut coach shows with the
    // user's configured compare key, and then the top photos open for comparison, up to
    // compareTopLimit of them.
    guidance.markQuickstartAction(ImportQuickstartStep::compareTop);
    guidance.showShortcutCoach(std::string(texts::compareTopCoachAction),
                               importShortcutKeyTitle(c_.model.store().settings().importShortcutCompare),
                               std::string(texts::compareTopCoachDetail));
    c_.culling.surfaceControls().openTopBurstCompare(texts::compareTopLimit);
}

void PhotoReviewSurfaceModel::markPracticeRejected(const ImportPhotoID& id) {
    c_.guidance.quickstartPractice().markPracticeRejected(id);
}

// ---------------------------------------------------------------- completion screen

PrimaryReviewCompletionContent PhotoReviewSurfaceModel::completion() const {
    const auto& counts = c_.model.primaryReviewCompletionCounts();
    photo_review_panel_texts::CompletionInputs inputs;
    // Viewed photos are counted from the position slice's set of viewed photo ids, and the total
    // comes from the scanner's full list.
    inputs.viewedPhotoCount = static_cast<std::int64_t>(c_.culling.position().state().viewedImportPhotoIDs.size());
    inputs.photoCount = static_cast<std::int64_t>(c_.model.scanner().list().size());
    inputs.keeperCount = counts.keeperCount;
    // Counts every stored reviewed state, including states for bursts that are no longer listed,
    // so this count can exceed listedBurstCount.
    for (const auto& [key, state] : c_.bursts.state().burstReviewStates)
        if (state == ImportBurstReviewState::reviewed) ++inputs.reviewedBurstCount;
    inputs.listedBurstCount = static_cast<std::int64_t>(c_.model.primaryReviewBurstSummaries().size());
    inputs.aiReadyCount = counts.aiReadyCount;
    // The second value is true only when the scanner lists at least one photo.
    return {photo_review_panel_texts::completionStats(inputs), inputs.photoCount > 0};
}

void PhotoReviewSurfaceModel::leavePrimaryReviewCompletion() {
    c_.culling.setShowsReviewCompletion(false);
}

void PhotoReviewSurfaceModel::showReviewExport() {
    // Does nothing while no photos are scanned, or when no showReviewExport callback was supplied.
    if (c_.model.scanner().list().empty()) return;
    if (c_.showReviewExport) c_.showReviewExport();
}

// ---------------------------------------------------------------- the compact panel

std::optional<PrimaryPhotoCompactFocusPanelContent> PhotoReviewSurfaceModel::compactFocusPanel(
    const ImportMediaItem& item, double columnWidth, double devicePixelRatio) const {
    using Panel = PrimaryPhotoCompactFocusPanelContent;
    const auto featured = c_.focus.primaryPhotoFeaturedFocusPair(item);
    const ImportAIAnalysis* analysis = primaryPhotoAnalysis(c_.model.scanner(), item.id);
    // The panel needs both a featured focus pair and an analysis, and it is absent without either.
    if (!featured || !analysis) return std::nullopt;
    Panel panel;
    panel.pairIndex = featured->first;
    panel.pair = featured->second;
    const auto& wanted = c_.model.culling().state().primaryPhotoFocusPairIndex;
    // The panel is active only when the culling state wants a pair index and that index equals the
    // featured one.
    panel.isActive = wanted && *wanted == panel.pairIndex;
    // A non-finite column width counts as 0, and the crop width is kept at 1 point or more. A NaN
    // width therefore gives a 1-point-wide crop.
    const double width = std::isfinite(columnWidth) ? columnWidth : 0;
    panel.cropPoints = {std::max(width - Panel::cropWidthInset, 1.0), Panel::cropHeight};
    // Pixel size is points times the device ratio, with the ratio falling back to 1 when it is
    // invalid. For example, a 200 by 120 point crop at ratio 2 asks for 400 by 240 pixels.
    const double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    panel.cropPixels = {panel.cropPoints.width * ratio, panel.cropPoints.height * ratio};
    // The eye is preferred only when the pair has an eye with a located point; otherwise the head
    // is used.
    panel.prefersEye = panel.pair.eye && panel.pair.eye->point().has_value();
    const auto kind = panel.prefersEye ? ImportEyeCheckFocusKind::eye : ImportEyeCheckFocusKind::head;
    // The key includes the pixel size, the focus kind and the pair index. A change of width,
    // ratio, kind or pair therefore makes a new key that the loader has not loaded.
    panel.cropKey = ImportEyeCheckFullCropRenderer::cacheKey(item, *analysis, panel.cropPixels, kind,
                                                             static_cast<int>(panel.pairIndex));
    const auto& loader = c_.loading.primaryPhotoFocusEvidenceCropLoader();
    // The loader's crop is used only when it was loaded for this exact key; otherwise the panel
    // has no crop until a matching load ends. The title follows the kind of the crop that was
    // loaded.
    if (loader.loadedKey() == panel.cropKey && loader.crop()) {
        panel.crop = loader.crop()->image;
        panel.cropTitle = compactFocusCropTitle(loader.crop()->summary.kind == ImportEyeCheckFocusKind::eye);
    }
    AIFocusEvidenceInputs inputs;
    // The evidence content is told whether a pre-cropped image exists, and the crop's title is
    // given only with that image.
    inputs.hasPreCroppedImage = panel.crop.has_value();
    if (panel.crop) inputs.preCroppedTitle = panel.cropTitle;
    panel.evidence = aiFocusEvidenceContent(
        panel.pair, ImportAIFocusEvidencePanelLayout::fullWidthCompact(panel.cropPoints.width, panel.cropPoints.height),
        inputs);
    return panel;
}

void PhotoReviewSurfaceModel::requestCompactFocusCrop(const ImportMediaItem& item,
                                                      const std::optional<PrimaryPhotoCompactFocusPanelContent>& panel) {
    // Photos without a crop key get a per-photo placeholder id, so a change between two such
    // photos still counts as a new task.
    const std::string taskID =
        panel && panel->cropKey ? *panel->cropKey : "no-focus-evidence-" + item.id.native();
    auto& loader = c_.loading.primaryPhotoFocusEvidenceCropLoader();
    // The same request again does nothing while the loader still holds it.
    // The main photo's change clears the loader, often in the same turn
    // just after the new photo's crop was asked for: that request is then
    // gone and is made again.
    const bool loaderHoldsRequest = !panel || !panel->cropKey || loader.isLoading() ||
                                    loader.loadedKey() == panel->cropKey || loader.failedKey() == panel->cropKey;
    // Skips only a repeat of the last task that the loader still holds; any other call records the
    // task and goes on.
    if (taskID == cropTaskID_ && loaderHoldsRequest) return;
    cropTaskID_ = taskID;
    // With no panel or no crop key there is nothing to load, so any earlier crop or load is
    // cleared.
    if (!panel || !panel->cropKey) {
        loader.clear();
        return;
    }
    const ImportAIAnalysis* analysis = primaryPhotoAnalysis(c_.model.scanner(), item.id);
    // If the analysis has disappeared since the panel was built, the loader is cleared instead of
    // loading.
    if (!analysis) {
        loader.clear();
        return;
    }
    // Loads with the same item, pixel size, focus kind and pair index that made the panel's crop
    // key.
    loader.load(item, *analysis, panel->cropPixels,
                panel->prefersEye ? ImportEyeCheckFocusKind::eye : ImportEyeCheckFocusKind::head,
                static_cast<int>(panel->pairIndex));
}

}  // namespace kelvora
