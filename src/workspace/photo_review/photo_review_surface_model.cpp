#include "workspace/photo_review/photo_review_surface_model.h"

#include <algorithm>
#include <cmath>

#include "engine/review/import_eye_check_full_crop_loader.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"
#include "workspace/ai_focus_evidence.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/photo_review/primary_photo_focus.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/rails/review_rail_warmup.h"
#include "workspace/viewer/viewer_texts.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/workspace_review_status.h"

namespace kelvora {

std::optional<std::string> primaryPhotoRankTitle(const ImportAIAnalysis* analysis) {
    if (!analysis) return std::nullopt;
    return viewer_texts::photoRankTitle(*analysis);
}

std::string compactFocusCropTitle(bool cropShowsEye) { return cropShowsEye ? "Eye detail · 100%" : "Head detail"; }

PhotoReviewSurfaceModel::PhotoReviewSurfaceModel(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators)) {
    c_.loading.primaryPhotoFocusEvidenceCropLoader().setObserver([this] { emit compactFocusCropChanged(); });
}

PhotoReviewSurfaceModel::~PhotoReviewSurfaceModel() {
    c_.loading.primaryPhotoFocusEvidenceCropLoader().setObserver({});
}

// ---------------------------------------------------------------- the surface

std::optional<ImportBurstSummary> PhotoReviewSurfaceModel::openedBurst() const { return c_.model.openedBurst(); }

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
    if (!std::isfinite(width) || width <= 0) return;
    if (std::abs(width - c_.bursts.state().gridViewportWidth) <= 0.5) return;
    c_.bursts.set<BurstsField::gridViewportWidth>(width);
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
    c_.bursts.set<BurstsField::burstPhotoFilter>(std::nullopt);
    c_.normaliser().normalizeSelection();
}

std::optional<std::string> PhotoReviewSurfaceModel::primaryPhotoRankTitle(const ImportMediaItem& item) const {
    return kelvora::primaryPhotoRankTitle(primaryPhotoAnalysis(c_.model.scanner(), item.id));
}

// ---------------------------------------------------------------- the compact panel

std::optional<PrimaryPhotoCompactFocusPanelContent> PhotoReviewSurfaceModel::compactFocusPanel(
    const ImportMediaItem& item, double columnWidth, double devicePixelRatio) const {
    using Panel = PrimaryPhotoCompactFocusPanelContent;
    const auto featured = c_.focus.primaryPhotoFeaturedFocusPair(item);
    const ImportAIAnalysis* analysis = primaryPhotoAnalysis(c_.model.scanner(), item.id);
    if (!featured || !analysis) return std::nullopt;
    Panel panel;
    panel.pairIndex = featured->first;
    panel.pair = featured->second;
    const auto& wanted = c_.model.culling().state().primaryPhotoFocusPairIndex;
    panel.isActive = wanted && *wanted == panel.pairIndex;
    const double width = std::isfinite(columnWidth) ? columnWidth : 0;
    panel.cropPoints = {std::max(width - Panel::cropWidthInset, 1.0), Panel::cropHeight};
    const double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    panel.cropPixels = {panel.cropPoints.width * ratio, panel.cropPoints.height * ratio};
    panel.prefersEye = panel.pair.eye && panel.pair.eye->point().has_value();
    const auto kind = panel.prefersEye ? ImportEyeCheckFocusKind::eye : ImportEyeCheckFocusKind::head;
    panel.cropKey = ImportEyeCheckFullCropRenderer::cacheKey(item, *analysis, panel.cropPixels, kind,
                                                             static_cast<int>(panel.pairIndex));
    const auto& loader = c_.loading.primaryPhotoFocusEvidenceCropLoader();
    if (loader.loadedKey() == panel.cropKey && loader.crop()) {
        panel.crop = loader.crop()->image;
        panel.cropTitle = compactFocusCropTitle(loader.crop()->summary.kind == ImportEyeCheckFocusKind::eye);
    }
    AIFocusEvidenceInputs inputs;
    inputs.hasPreCroppedImage = panel.crop.has_value();
    if (panel.crop) inputs.preCroppedTitle = panel.cropTitle;
    panel.evidence = aiFocusEvidenceContent(
        panel.pair, ImportAIFocusEvidencePanelLayout::fullWidthCompact(panel.cropPoints.width, panel.cropPoints.height),
        inputs);
    return panel;
}

void PhotoReviewSurfaceModel::requestCompactFocusCrop(const ImportMediaItem& item,
                                                      const std::optional<PrimaryPhotoCompactFocusPanelContent>& panel) {
    const std::string taskID =
        panel && panel->cropKey ? *panel->cropKey : "no-focus-evidence-" + item.id.native();
    if (taskID == cropTaskID_) return;
    cropTaskID_ = taskID;
    auto& loader = c_.loading.primaryPhotoFocusEvidenceCropLoader();
    if (!panel || !panel->cropKey) {
        loader.clear();
        return;
    }
    const ImportAIAnalysis* analysis = primaryPhotoAnalysis(c_.model.scanner(), item.id);
    if (!analysis) {
        loader.clear();
        return;
    }
    loader.load(item, *analysis, panel->cropPixels,
                panel->prefersEye ? ImportEyeCheckFocusKind::eye : ImportEyeCheckFocusKind::head,
                static_cast<int>(panel->pairIndex));
}

}  // namespace kelvora
