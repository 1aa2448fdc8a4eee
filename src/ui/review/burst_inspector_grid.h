#pragma once
// BurstInspectorGrid: the detached window's burst inspector grid: the
// burst's display photos in four painted columns (a QListView in icon mode
// with the eye-check thumbnail delegate), the whole photo, the head or the
// eye as the inspector's focus mode asks, the selected photo outlined. A
// click selects a photo as the arrow keys do. Crops come from the grid's own
// EyeCheckCropSource for the cells on screen. Main thread only.

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

#include "engine/core/import_media_item.h"

namespace kelvora {

class EyeCheckCropSource;
class EyeCheckThumbnailDelegate;
class PaintedImageRequests;
class SecondaryReviewWindowModel;

class BurstInspectorGrid final : public QListView {
    Q_OBJECT
public:
    static constexpr int columnCount = 4;
    static constexpr int gap = 8;
    static constexpr int thumbnailPixelSize = 720;

    // `images` none: the grid's own requests over the shared memory cache;
    // `crops` none: the grid's own source over the process's crop loaders.
    BurstInspectorGrid(SecondaryReviewWindowModel& model, PaintedImageRequests* images = nullptr,
                       EyeCheckCropSource* crops = nullptr, QWidget* parent = nullptr);
    ~BurstInspectorGrid() override;

    void refresh();
    // The photos in grid order, and the row drawn as selected (-1: none).
    const std::vector<ImportMediaItem>& items() const;
    int selectedRow() const;
    QSize cellSize() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    class Model;
    class Delegate;
    void layoutCells();
    void reportVisibleRows();

    SecondaryReviewWindowModel& window_;
    std::unique_ptr<PaintedImageRequests> ownImages_;
    std::unique_ptr<EyeCheckCropSource> ownCrops_;
    PaintedImageRequests* images_;
    EyeCheckCropSource* crops_;
    Model* model_;
    Delegate* delegate_ = nullptr;
    QSize cell_{200, 133};
};

}  // namespace kelvora
