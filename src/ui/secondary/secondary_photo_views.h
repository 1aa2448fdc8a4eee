#pragma once
// The detached review window's photo views:
// - the zoomable photo of the loupe and of each compare pane is the shared
//   CachedPhotoViewport ("kelvora.secondary.viewport" here): a preview at
//   fit, the full-size image once zoomed, a RAW photo's full preview
//   prepared off the main thread.
// - ImportSecondaryPhotoBadge: a dark caption block with the file name,
//   keeper mark, rating and the two AI scores.
// - ImportSecondaryInspectorPanel: the loupe's side panel (286 wide): name
//   and folder, Pick/Kept and Clear, five rating stars, the score block and
//   a full-resolution focus crop (eye preferred, 430 x 280 pixels).
// - ImportSecondaryComparePane: one compare pane: the viewport with its
//   title, the badge and Pick, Clear, Fit and 100% over it; a click that no
//   button takes makes the pane active.
// - ImportSecondaryMetricRow, ImportSecondaryCompactMetric,
//   ImportSecondaryScorePill: a named score in three sizes.
//
// Every mark and text is read from the scanner's current copy of the photo
// through the window's model; every culling action goes through the model to
// the scanner and is reported through the window's callbacks. Each view has
// an idempotent `refresh()`. Main thread only.

#include <array>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "base/uuid.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "ui/panes/cached_photo_viewport.h"
#include "workspace/cached_pane_images.h"

class QAbstractButton;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kelvora {

class ActivitySpinner;
class ElidedLabel;
class EyeCheckCropSource;
class PhotoViewport;
class PlainLabel;
class SecondaryReviewWindowModel;

class ImportSecondaryPhotoBadge final : public QWidget {
public:
    static constexpr int maximumBadgeWidth = 360;
    explicit ImportSecondaryPhotoBadge(QWidget* parent = nullptr);
    void setContent(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedLabel* name_;
    QWidget* labels_;
};

// A title and a score value: a panel row, a card's compact pair, or a pill.
class ImportSecondaryMetricRow final : public QWidget {
public:
    ImportSecondaryMetricRow(const QString& title, QWidget* parent = nullptr);
    void setValue(const QString& value);

private:
    QLabel* value_;
};

class ImportSecondaryInspectorPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 286;
    static constexpr int cropBoxHeight = 172;
    static constexpr int cropTargetWidth = 430;
    static constexpr int cropTargetHeight = 280;

    ImportSecondaryInspectorPanel(SecondaryReviewWindowModel& model, EyeCheckCropSource& crops,
                                  QWidget* parent = nullptr);
    ~ImportSecondaryInspectorPanel() override;

    // The photo as the window last saw it; `refresh` reads its current copy.
    void setItem(const ImportMediaItem& item);
    void refresh();
    // The panel stops showing its photo's crop (its surface left the screen).
    void releaseCrop();
    const ImportMediaItem& currentItem() const { return current_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class CropBox;
    void refreshCrop();

    SecondaryReviewWindowModel& model_;
    EyeCheckCropSource& crops_;
    // The panel's own view of the crop source.
    QString cropView_;
    ImportMediaItem item_;
    ImportMediaItem current_;
    std::optional<ImportAIAnalysis> analysis_;
    std::optional<std::string> requestedCropKey_;

    QLabel* name_;
    ElidedLabel* folder_;
    QToolButton* keep_;
    QToolButton* clear_;
    std::array<QToolButton*, 5> stars_{};
    QWidget* noAnalysis_;
    std::array<ImportSecondaryMetricRow*, 4> metrics_{};
    QWidget* rank_;
    QLabel* rankValue_;
    CropBox* cropBox_;
};

class ImportSecondaryComparePane final : public QWidget {
    Q_OBJECT
public:
    ImportSecondaryComparePane(SecondaryReviewWindowModel& model, std::size_t index,
                               CachedPaneImages::Environment environment = {}, QWidget* parent = nullptr);

    void refresh();
    std::size_t index() const { return index_; }
    CachedPhotoViewport& viewport() const { return *viewport_; }
    const ImportMediaItem& currentItem() const { return current_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SecondaryReviewWindowModel& model_;
    std::size_t index_;
    ImportMediaItem current_;
    CachedPhotoViewport* viewport_;
    QWidget* overlay_;
    QLabel* title_;
    ElidedLabel* fileName_;
    ImportSecondaryPhotoBadge* badge_;
};

// The loupe surface: the viewport with the badge and the zoom control over
// it, the inspector panel at the right.
class SecondaryLoupeSurface final : public QWidget {
    Q_OBJECT
public:
    SecondaryLoupeSurface(SecondaryReviewWindowModel& model, EyeCheckCropSource& crops,
                          CachedPaneImages::Environment environment = {}, QWidget* parent = nullptr);
    void refresh();
    CachedPhotoViewport& viewport() const { return *viewport_; }
    ImportSecondaryInspectorPanel& panel() const { return *panel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeOverlays();
    bool eventFilter(QObject* watched, QEvent* event) override;

    SecondaryReviewWindowModel& model_;
    CachedPhotoViewport* viewport_;
    ImportSecondaryPhotoBadge* badge_;
    QWidget* zoom_;
    ImportSecondaryInspectorPanel* panel_;
};

}  // namespace kelvora
