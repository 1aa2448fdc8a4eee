/*
 * Shows the window model's burst display photos as painted eye-check cells and outlines the
 * selected one. refresh reads the items, their analyses and the selected item from the window
 * model and hands them to Model::setRows. setRows resets the model when the photo ids change and
 * otherwise signals only the rows that changed. The Delegate paints each cell through the shared
 * eye-check delegate, using the size layoutCells computed. The crop source is given the focus
 * mode, the cell size and the ids of the cells on screen under this grid's key, and that key is
 * removed on hide and destruction.
 */
#include "ui/review/burst_inspector_grid.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/style.h"
#include "ui/review/eye_check_thumbnail_delegate.h"
#include "workspace/secondary/secondary_review_texts.h"
#include "workspace/secondary/secondary_review_window_model.h"

namespace kelvora {

namespace {

// The key under which this grid reports its on-screen rows to the crop source; hideEvent and the
// destructor remove it again.
const QString gridCropView = QStringLiteral("secondary.burst-grid");

}  // namespace

// Keeps the rows and a parallel items_ vector in the same order, so items()[row] matches the model
// row that clicks and visible-row reports use.
class BurstInspectorGrid::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    static constexpr int SelectedRole = Qt::UserRole + 90;

    void setRows(std::vector<EyeCheckCropSource::Row> rows, int selected) {
        // std::ranges::equal also compares lengths, so a burst that grew or shrank resets the
        // model. Example: ids [a,b,c] against [a,b] resets, while the same ids in the same order
        // update in place.
        const bool samePhotos = std::ranges::equal(rows, rows_, [](const auto& a, const auto& b) {
            return a.item.id == b.item.id;
        });
        if (!samePhotos) {
            beginResetModel();
            rows_ = std::move(rows);
            items_.clear();
            for (const auto& row : rows_) items_.push_back(row.item);
            selected_ = selected;
            endResetModel();
            return;
        }
        // In-place path: both vectors have the same length here. Only rows whose item, analysis or
        // selected state differ are replaced and signalled, so moving the selection from row 1 to
        // row 2 emits dataChanged for rows 1 and 2 only.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool wasSelected = selected_ == static_cast<int>(i);
            const bool isSelected = selected == static_cast<int>(i);
            if (rows[i].item == rows_[i].item && rows[i].analysis == rows_[i].analysis && wasSelected == isSelected)
                continue;
            rows_[i] = std::move(rows[i]);
            items_[i] = rows_[i].item;
            emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
        }
        // Assigned after the loop so that wasSelected compares each row against the previous
        // selection.
        selected_ = selected;
    }
    const std::vector<ImportMediaItem>& items() const { return items_; }
    int selected() const { return selected_; }

    // A flat list: a valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // An index out of range yields an empty QVariant, and the base delegate then paints
        // nothing for it.
        if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
        const auto& row = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
            case EyeCheckThumbnailDelegate::RowRole: return QVariant::fromValue(row);
            case EyeCheckThumbnailDelegate::PhotoIDRole: return QString::fromStdString(row.item.id.string());
            case EyeCheckThumbnailDelegate::PreviewURLRole:
                return row.item.previewURL ? QString::fromStdString(row.item.previewURL->string()) : QString();
            // True for at most one row; a selection of -1 matches none.
            case SelectedRole: return selected_ == index.row();
            case Qt::ToolTipRole: return QString::fromStdString(secondaryFileName(row.item));
            default: return {};
        }
    }

private:
    std::vector<EyeCheckCropSource::Row> rows_;
    std::vector<ImportMediaItem> items_;
    int selected_ = -1;
};

// The eye-check thumbnail with the selected photo outlined.
class BurstInspectorGrid::Delegate final : public EyeCheckThumbnailDelegate {
public:
    using EyeCheckThumbnailDelegate::EyeCheckThumbnailDelegate;
    // layoutCells sets this size, and sizeHint returns it in place of the size fixed when the base
    // was constructed.
    void setCell(QSize size) { cell_ = size; }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cell_; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        EyeCheckThumbnailDelegate::paint(painter, option, index);
        // The outline is drawn after the base paint, so it lies over the thumbnail, and only on
        // the selected row.
        if (!index.data(Model::SelectedRole).toBool()) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(style::accent(option.palette), 3));
        // A 3-wide pen centred on a rectangle inset by 1.5 keeps the whole stroke inside
        // option.rect.
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
        painter->restore();
    }

private:
    // Matches the grid's default cell_ until layoutCells runs.
    QSize cell_{200, 133};
};

BurstInspectorGrid::BurstInspectorGrid(SecondaryReviewWindowModel& model, PaintedImageRequests* images,
                                       EyeCheckCropSource* crops, QWidget* parent)
    : QListView(parent), window_(model) {
    setObjectName(QStringLiteral("kelvora.secondary.burst-grid"));
    // With no image requests passed in, the grid creates and owns its own, so images_ is never
    // null.
    if (!images) {
        ownImages_ = std::make_unique<PaintedImageRequests>();
        images = ownImages_.get();
    }
    images_ = images;
    if (!crops) {
        // The grid's own crop source resolves an id by scanning the window model's current burst
        // display items. It returns that item with its analysis, or nullopt once the photo is no
        // longer in the burst.
        ownCrops_ = std::make_unique<EyeCheckCropSource>(
            [this](const std::filesystem::path& id) -> std::optional<EyeCheckCropSource::Row> {
                for (const auto& item : window_.burstReviewDisplayItems())
                    if (item.id == id) return EyeCheckCropSource::Row{item, window_.analysis(id)};
                return std::nullopt;
            });
        crops = ownCrops_.get();
    }
    crops_ = crops;
    // The model and the delegate are parented to the grid, so Qt deletes them with it. The
    // delegate starts at cell_'s default size and the fixed thumbnail pixel size.
    model_ = new Model(this);
    delegate_ = new Delegate(*images_, *crops_, cell_, thumbnailPixelSize, this);
    setModel(model_);
    setItemDelegate(delegate_);
    setUpWrappingCardGrid(*this);
    // Passes PreviewURLRole, the role whose data() holds the row's preview URL as text.
    images_->repaintRowsShowing(this, EyeCheckThumbnailDelegate::PreviewURLRole);
    EyeCheckThumbnailDelegate::connectCropRepaints(*crops_, this, EyeCheckThumbnailDelegate::PhotoIDRole);
    // Scrolling changes which cells are on screen, so the visible set is reported again.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportVisibleRows(); });
}

// Runs before ownCrops_ is destroyed, so crops_ still points to a live source here.
BurstInspectorGrid::~BurstInspectorGrid() { crops_->removeView(gridCropView); }

const std::vector<ImportMediaItem>& BurstInspectorGrid::items() const { return model_->items(); }
int BurstInspectorGrid::selectedRow() const { return model_->selected(); }
QSize BurstInspectorGrid::cellSize() const { return cell_; }

void BurstInspectorGrid::refresh() {
    std::vector<EyeCheckCropSource::Row> rows;
    const auto selected = window_.burstInspectorSelectedItem();
    int selectedRow = -1;
    for (const auto& item : window_.burstReviewDisplayItems()) {
        // The selected row is the index the matching item takes in rows. Example: a selected third
        // item gives 2; with no match it stays -1.
        if (selected && item.id == selected->id) selectedRow = static_cast<int>(rows.size());
        rows.push_back({item, window_.analysis(item.id)});
    }
    model_->setRows(std::move(rows), selectedRow);
    // The mode changes only when the focus mode maps to a crop mode; otherwise the source keeps
    // its previous mode.
    if (const auto mode = secondaryBurstGridCropMode(window_.context().burstInspectorFocusMode()))
        crops_->setMode(*mode);
    crops_->refreshRows();
    reportVisibleRows();
    // Scrolls only when the selected item was found in the burst.
    if (selectedRow >= 0) scrollTo(model_->index(selectedRow));
}

void BurstInspectorGrid::layoutCells() {
    const int width = viewport()->width();
    // Four columns with a gap on each side. Example: a viewport 840 wide gives (840 - 8) / 4 - 8 =
    // 200, a cell of 200x133 (integer 400 / 3) and a grid step of 208x141. Cells never fall below
    // 40 wide.
    const int cellWidth = std::max(40, (width - gap) / columnCount - gap);
    cell_ = QSize(cellWidth, cellWidth * 2 / 3);
    delegate_->setCell(cell_);
    setGridSize(QSize(cellWidth + gap, cell_.height() + gap));
    // The crop source receives the logical cell size together with the widget's device pixel
    // ratio.
    crops_->setCellSize(cell_.width(), cell_.height(), devicePixelRatioF());
}

void BurstInspectorGrid::reportVisibleRows() {
    // A hidden grid reports nothing; showEvent reports again through refresh.
    if (!isVisible()) return;
    std::vector<std::filesystem::path> ids;
    const QRect shown = viewport()->rect();
    // Tests every row's rectangle against the viewport, so only cells at least partly on screen
    // are reported.
    for (int row = 0; row < model_->rowCount(); ++row)
        if (visualRect(model_->index(row)).intersects(shown)) ids.push_back(model_->items()[static_cast<std::size_t>(row)].id);
    crops_->setVisibleRows(gridCropView, ids);
}

void BurstInspectorGrid::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Layout runs before the report because visualRect depends on the grid size that layoutCells
    // sets.
    layoutCells();
    reportVisibleRows();
}

void BurstInspectorGrid::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Cells are laid out before refresh, so the crop source has the cell size and the view has its
    // grid before the first visible rows are reported.
    layoutCells();
    refresh();
}

void BurstInspectorGrid::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    // Withdraws this grid's on-screen rows from the crop source while it is hidden.
    crops_->removeView(gridCropView);
}

// QListView's own press handling is not called, so the view's selection and current index stay
// untouched. A left click on a cell selects through the window model, and every press is accepted.
void BurstInspectorGrid::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton)
        window_.selectBurstInspectorItem(model_->items()[static_cast<std::size_t>(index.row())], true);
    event->accept();
}

}  // namespace kelvora
