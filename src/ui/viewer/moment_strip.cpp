/*
 * Builds the Moment strip: a header (title, photo count, best name, placement segments, hide
 * button), a painted list of photo cells over a ViewerStripModel, and an EXIF section used only in
 * the vertical form. The constructor makes each shared widget once, and buildHeader moves them
 * into a fresh header for the current orientation and resets the list's flow, margins, model
 * layout and height limits. refresh copies texts, placement and EXIF from the session, then
 * scrollToCurrent scrolls at most once per current photo, remembered in scrolledTo_, which a model
 * reset, a show, a new session or a rebuild clears. The show button paints its own dark rounded
 * face.
 */
#include "ui/viewer/moment_strip.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/photo_exif_sidebar.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "ui/viewer/moment_strip_cell_delegate.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer/viewer_strip_model.h"

namespace kelvora {

namespace moment_strip {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// White at the given opacity (0 to 1), used for secondary text, the hide symbol and the show
// button's outline.
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

// Sets both WindowText and ButtonText, so labels and buttons given this colour draw in it; every
// other role keeps the inherited palette.
void setForeground(QWidget* widget, const QColor& colour) {
    QPalette look = widget->palette();
    look.setColor(QPalette::WindowText, colour);
    look.setColor(QPalette::ButtonText, colour);
    widget->setPalette(look);
}

// The painted cell with the gap to the next cell after it along the strip
// (the cell is drawn at the top-left of its item rectangle).
class SpacedCellDelegate final : public MomentStripCellDelegate {
public:
    using MomentStripCellDelegate::MomentStripCellDelegate;
    // Set by buildHeader before each layout pass; the default matches MomentStrip's default
    // orientation_.
    Qt::Orientation orientation = Qt::Vertical;

    // Adds the gap only along the flow: for a 120×90 cell, horizontal gives 132×90 and vertical
    // gives 120×100.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize cell = MomentStripCellDelegate::sizeHint(option, index);
        return orientation == Qt::Horizontal ? cell + QSize(MomentStrip::horizontalCellSpacing, 0)
                                             : cell + QSize(0, MomentStrip::verticalCellSpacing);
    }
};

// The painted list with its insets settable from the strip.
class StripList final : public PaintedCellView {
public:
    using PaintedCellView::PaintedCellView;
    using QAbstractScrollArea::setViewportMargins;

protected:
    // A changed row only repaints its own cell. QListView would also lay all
    // rows out again, and the next geometry query (the scroll to the current
    // photo) would repaint every cell on screen; the cells here keep one size
    // per layout, and a layout change lays the rows out itself.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
        // Calls QAbstractItemView's version directly, skipping QListView's, so no relayout follows
        // a row change.
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
};

// parent must not be null, since its device pixel ratio sizes the icon; the button is checkable so
// the exclusive group can mark the chosen placement.
QToolButton* placementButton(const QString& title, const QString& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(title);
    // Light symbols on the dark control (the palette's would be dark).
    button->setIcon(QIcon(iconPixmap(symbol, 13, parent->devicePixelRatioF(), QColor::fromRgbF(1, 1, 1, 0.9f))));
    button->setIconSize(QSize(13, 13));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setFont(style::font(style::TextStyle::caption));
    // Half of 154 is 77, so the two buttons, laid out with no spacing, fill the control exactly.
    button->setFixedWidth(MomentStrip::placementControlWidth / 2);
    button->setFixedHeight(22);
    // A dark segmented look: light text, the chosen segment lit.
    button->setStyleSheet(QStringLiteral(
        "QToolButton { color: white; background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,46);"
        " padding: 1px 4px; }"
        "QToolButton:checked { background: rgba(255,255,255,64); }"
        "QToolButton:hover:!checked { background: rgba(255,255,255,36); }"));
    button->setAccessibleName(title);
    return button;
}

}  // namespace
}  // namespace moment_strip

using namespace moment_strip;

// asked_ exists before the body runs, because the rows-in-view handler set up below reads it; the
// white palette makes every child label default to white text.
MomentStrip::MomentStrip(QWidget* parent) : QWidget(parent), asked_(std::make_unique<RowPreviewRequestMemory>()) {
    setObjectName("dovi.import.viewer.stack-strip");
    QPalette look = palette();
    look.setColor(QPalette::WindowText, Qt::white);
    look.setColor(QPalette::Text, Qt::white);
    look.setColor(QPalette::ButtonText, Qt::white);
    setPalette(look);

    // Holds header, list and EXIF section in that order; buildHeader empties and refills it.
    column_ = new QVBoxLayout(this);
    column_->setSpacing(8);

    // "Photos" with its symbol, in the caption font, semibold.
    photos_ = new QWidget(this);
    photos_->setObjectName("dovi.import.viewer.stack-strip.title");
    photos_->setAccessibleName(QStringLiteral("Photos"));
    auto* photosRow = new QHBoxLayout(photos_);
    photosRow->setContentsMargins(0, 0, 0, 0);
    photosRow->setSpacing(5);
    const QFont titleFont = style::font(style::TextStyle::caption, QFont::DemiBold);
    // The symbol is sized to the title font's ascent so it sits level with the letters.
    const int symbolSize = QFontMetrics(titleFont).ascent();
    photosSymbol_ = new QLabel(photos_);
    photosSymbol_->setObjectName("dovi.import.viewer.stack-strip.title-symbol");
    photosSymbol_->setPixmap(iconPixmap(QStringLiteral("rectangle.stack.fill"), symbolSize, devicePixelRatioF(), Qt::white));
    photosSymbol_->setFixedSize(symbolSize, symbolSize);
    photosText_ = new PlainLabel(QStringLiteral("Photos"), photos_);
    photosText_->setFont(titleFont);
    photosRow->addWidget(photosSymbol_, 0, Qt::AlignVCenter);
    photosRow->addWidget(photosText_, 0, Qt::AlignVCenter);
    // Fixed horizontally so the title keeps its width and spare room goes to best_.
    photos_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    count_ = new PlainLabel({}, this);
    count_->setObjectName("dovi.import.viewer.stack-strip.count");
    count_->setFont(style::font(style::TextStyle::caption2, QFont::DemiBold));
    setForeground(count_, white(style::secondaryOpacity));
    // Middle elision keeps both the start and the end of a long file name.
    best_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    best_->setObjectName("dovi.import.viewer.stack-strip.best");
    setForeground(best_, white(style::secondaryOpacity));

    placement_ = new QWidget(this);
    placement_->setObjectName("dovi.import.viewer.stack-strip-placement");
    placement_->setToolTip(plainToolTip(
        QStringLiteral("Choose where the Moment strip appears in the viewer. This preference is saved.")));
    placement_->setAccessibleName(QStringLiteral("Moment strip position"));
    placement_->setFixedWidth(placementControlWidth);
    auto* segments = new QHBoxLayout(placement_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // Button ids are the ImportStackStripPlacement values, so an id clicked maps straight back to
    // a placement in choosePlacement.
    placementGroup_ = new QButtonGroup(this);
    placementGroup_->setExclusive(true);
    auto* bottom = placementButton(QStringLiteral("Bottom"), QStringLiteral("rectangle.bottomthird.inset.filled"), placement_);
    bottom->setObjectName("dovi.import.viewer.stack-strip-placement.bottom");
    auto* left = placementButton(QStringLiteral("Left"), QStringLiteral("sidebar.left"), placement_);
    left->setObjectName("dovi.import.viewer.stack-strip-placement.left");
    placementGroup_->addButton(bottom, static_cast<int>(ImportStackStripPlacement::bottom));
    placementGroup_->addButton(left, static_cast<int>(ImportStackStripPlacement::left));
    segments->addWidget(bottom);
    segments->addWidget(left);
    // idClicked comes from user clicks only; refresh's setChecked does not emit it, so syncing the
    // control from the session never writes back.
    connect(placementGroup_, &QButtonGroup::idClicked, this, [this](int id) { choosePlacement(id); });

    hide_ = new QToolButton(this);
    hide_->setObjectName("dovi.import.viewer.stack-strip.hide");
    hide_->setAutoRaise(true);
    hide_->setFixedSize(26, 24);
    hide_->setIcon(QIcon(iconPixmap(QStringLiteral("sidebar.left"), 13, devicePixelRatioF(), white(0.78))));
    hide_->setIconSize(QSize(13, 13));
    hide_->setToolTip(plainToolTip(QStringLiteral("Hide photo strip")));
    hide_->setAccessibleName(QStringLiteral("Hide photo strip"));
    // The strip does not hide itself; it asks the session, and without a session the click does
    // nothing.
    connect(hide_, &QToolButton::clicked, this, [this] {
        if (session_) session_->setShowStackStrip(false);
    });

    model_ = new ViewerStripModel(this);
    images_ = new PaintedImageRequests(nullptr, nullptr, this);
    list_ = new StripList(ViewerStripModel::IdentifierRole, this);
    list_->setObjectName("dovi.import.viewer.stack-strip.photos");
    // Parented to the list, so the delegate lives and dies with it.
    auto* delegate = new SpacedCellDelegate(*images_, list_);
    delegate_ = delegate;
    list_->setItemDelegate(delegate_);
    list_->setModel(model_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No wrapping keeps the cells in a single row or column.
    list_->setWrapping(false);
    // The list paints its own opaque black (what the strip's black at 0.86
    // over the viewer's black comes to), so a repaint behind it does not
    // repaint every cell; the cells paint in light-on-dark text colours.
    QPalette listLook = list_->palette();
    listLook.setColor(QPalette::Base, Qt::black);
    listLook.setColor(QPalette::Window, Qt::black);
    listLook.setColor(QPalette::Text, Qt::white);
    listLook.setColor(QPalette::WindowText, Qt::white);
    // The cards' control background: a dark grey, as on the viewer's black.
    listLook.setColor(QPalette::Button, QColor(44, 44, 46));
    listLook.setColor(QPalette::ButtonText, Qt::white);
    list_->setPalette(listLook);
    list_->viewport()->setAutoFillBackground(true);
    images_->repaintRowsShowing(list_, ViewerStripModel::PreviewURLRole);
    // For each visible row set, asks itemsLackingPreview (with asked_ as its memory) which items
    // need a preview, then requests it for every visible row holding that item's id; requests
    // start here, never from paint.
    list_->setRowsInViewHandler([this](const std::vector<QModelIndex>& rows) {
        for (const auto& item : MomentStripCellDelegate::itemsLackingPreview(rows, *asked_)) {
            for (const auto& index : rows)
                if (model_->cell(index.row()).item.id == item.id) model_->requestPreview(index.row());
        }
    });
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A click on empty space gives an invalid index and changes nothing.
        if (index.isValid()) model_->selectRow(index.row());
    });
    // A new list (another Moment) is scrolled to its current photo again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { scrolledTo_.reset(); });

    exif_ = new PhotoExifSidebar(this);
    exif_->setObjectName("dovi.import.viewer.stack-strip.exif");

    // Builds the first header for the default vertical orientation and sets built_.
    buildHeader();
}

MomentStrip::~MomentStrip() = default;

void MomentStrip::setSession(ViewerSession* session) {
    // The same session again is a no-op; any other, null included, clears the preview-request and
    // scroll memories before refreshing.
    if (session_ == session && built_) return;
    session_ = session;
    model_->setSession(session);
    // Previews already asked for under the old session are forgotten, so the new session's rows
    // are asked again.
    asked_->forget();
    scrolledTo_.reset();
    refresh();
}

void MomentStrip::setOrientation(Qt::Orientation orientation) {
    if (orientation_ == orientation) return;
    orientation_ = orientation;
    // The rebuild comes first because refresh's tooltip and EXIF work depend on the orientation.
    buildHeader();
    refresh();
}

// Returns -1 in the vertical form and whenever header_ is not a FirstFitContainer.
int MomentStrip::headerArrangement() const {
    if (orientation_ == Qt::Vertical) return -1;
    auto* container = dynamic_cast<FirstFitContainer*>(header_);
    return container ? container->chosenArrangement() : -1;
}

void MomentStrip::buildHeader() {
    built_ = true;
    const bool vertical = orientation_ == Qt::Vertical;
    // The shared widgets leave the old header before it goes.
    for (QWidget* widget : std::initializer_list<QWidget*>{photos_, count_, best_, placement_, hide_})
        widget->setParent(this);
    // On the first call header_ is null and delete does nothing.
    delete header_;
    while (column_->count() > 0) delete column_->takeAt(0);

    // Semibold in the vertical form, where best_ has its own row; regular beside the title in the
    // horizontal one.
    best_->setFont(style::font(style::TextStyle::caption2, vertical ? QFont::DemiBold : QFont::Normal));
    // Room below the baseline for an underscore of a file name.
    best_->setMinimumHeight(QFontMetrics(best_->font()).height() + 2);
    if (vertical) {
        column_->setContentsMargins(10, 6, 10, 6);
        header_ = new QWidget(this);
        auto* rows = new QVBoxLayout(header_);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(7);
        auto* first = new QHBoxLayout;
        first->setSpacing(7);
        first->addWidget(photos_);
        // The stretch pushes the hide button to the trailing edge.
        first->addStretch(1);
        first->addSpacing(8);
        first->addWidget(hide_);
        auto* second = new QHBoxLayout;
        second->setSpacing(6);
        second->addWidget(count_);
        // Stretch 1 gives best_ the rest of the row, where it elides.
        second->addWidget(best_, 1);
        rows->addLayout(first);
        rows->addLayout(second);
        rows->addWidget(placement_);
    } else {
        column_->setContentsMargins(12, 9, 12, 9);
        auto* container = new FirstFitContainer(this);
        header_ = container;
        // Called once per arrangement, so the wide and the narrow form each get their own title
        // row layout.
        auto titleRow = [&] {
            auto* row = new QHBoxLayout;
            row->setSpacing(7);
            row->addItem(container->item(photos_));
            row->addItem(container->item(count_));
            row->addItem(container->item(best_));
            row->addStretch(1);
            return row;
        };
        // Wide: title, control and hide button in one row.
        auto* wide = new QHBoxLayout;
        wide->setContentsMargins(0, 0, 0, 0);
        wide->setSpacing(9);
        wide->addLayout(titleRow(), 1);
        wide->addSpacing(8);
        wide->addItem(container->item(placement_));
        wide->addItem(container->item(hide_));
        // Narrow: title and hide button, then the control.
        auto* narrow = new QVBoxLayout;
        narrow->setContentsMargins(0, 0, 0, 0);
        narrow->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->addLayout(titleRow(), 1);
        top->addItem(container->item(hide_));
        narrow->addLayout(top);
        narrow->addItem(container->item(placement_));
        // Added in order: wide is arrangement 0, narrow is 1, the values headerArrangement
        // reports.
        container->addArrangement(wide);
        container->addArrangement(narrow);
    }
    header_->setObjectName(vertical ? "dovi.import.viewer.stack-strip.header" : "dovi.import.viewer.stack-title");
    // Reparented widgets are hidden by Qt until shown again.
    for (QWidget* widget : std::initializer_list<QWidget*>{photos_, count_, best_, placement_, hide_}) widget->show();

    // delegate_ is always the SpacedCellDelegate made in the constructor.
    static_cast<SpacedCellDelegate*>(delegate_)->orientation = orientation_;
    list_->setFlow(vertical ? QListView::TopToBottom : QListView::LeftToRight);
    // Insets of 1 across the strip and 2 along it, in either form.
    static_cast<StripList*>(list_)->setViewportMargins(vertical ? 1 : 2, vertical ? 2 : 1, vertical ? 1 : 2, vertical ? 2 : 1);
    model_->setLayout(vertical ? ImportBurstFilmstripLayout::leftStrip : ImportBurstFilmstripLayout::bottomStrip);
    // Lays the cells out again with the new flow, margins and cell size, since StripList's
    // dataChanged never does.
    list_->doItemsLayout();
    if (vertical) {
        list_->setMinimumHeight(0);
        list_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // The row of cells: one cell high, with its insets (1 above and below,
        // so a cell fits under the one-row header).
        const int height = MomentStripCellDelegate::cellSize(ImportBurstFilmstripLayout::bottomStrip).height() + 2;
        list_->setMinimumHeight(0);
        list_->setMaximumHeight(height);
    }
    column_->addWidget(header_);
    column_->addWidget(list_, 1);
    column_->addWidget(exif_);
    // The EXIF section shows only in the vertical form.
    exif_->setVisible(vertical);
    // The rebuilt list is scrolled to the current photo again.
    scrolledTo_.reset();
}

void MomentStrip::refresh() {
    // The model is refreshed first so currentRow, used by scrollToCurrent, reflects the session.
    model_->refresh();
    const ViewerSession* session = session_;
    const bool hasMoment = session && session->inputs().stackContext.has_value();
    if (hasMoment) {
        const ImportBurstStack& moment = *session->inputs().stackContext;
        count_->setText(text(ViewerStripModel::photoCountText(moment)));
        // Set only when the text differs, so an unchanged name is not laid out and elided again.
        if (const QString best = text(ViewerStripModel::bestText(moment)); best_->fullText() != best) best_->setFullText(best);
        // Only the vertical header carries the Moment's help text as a tooltip.
        header_->setToolTip(orientation_ == Qt::Vertical ? plainToolTip(text(ViewerStripModel::helpText(moment)))
                                                         : QString());
    } else {
        // Without a Moment the count shows the text for an empty stack and the best name is
        // cleared.
        count_->setText(text(ViewerStripModel::photoCountText({})));
        if (!best_->fullText().isEmpty()) best_->setFullText({});
        header_->setToolTip({});
    }
    if (session) {
        const auto placement = static_cast<int>(session->stackStripPlacement());
        // Checks the session's placement only when it is not already checked; a placement with no
        // button is ignored.
        if (auto* button = placementGroup_->button(placement); button && !button->isChecked()) button->setChecked(true);
        if (orientation_ == Qt::Vertical) {
            const ImportViewerSidebarContext& context = session->sidebarContext();
            // EXIF is filled only in the vertical form, with the current file name and the sidebar
            // context's summary and loading state.
            exif_->set(QString::fromStdString(session->currentItem().url.filename().string()), context.exifSummary(),
                       context.isLoadingExif());
        }
    }
    scrollToCurrent();
}

void MomentStrip::scrollToCurrent() {
    // Hidden or sessionless: nothing happens here, and showEvent tries again.
    if (!session_ || !isVisible()) return;
    const std::string current = session_->currentItem().id.string();
    // Already at this photo: no scroll, so a later refresh does not undo the user's own scrolling.
    if (scrolledTo_ == current) return;
    const auto row = model_->currentRow();
    // No current row leaves scrolledTo_ unset, so a later call tries again.
    if (!row) return;
    // Lay the rows out at the list's present size first, so the least scroll is exact.
    if (auto* layout = this->layout()) layout->activate();
    // EnsureVisible moves the list the least distance that brings the row into view.
    list_->scrollTo(model_->index(*row), QAbstractItemView::EnsureVisible);
    scrolledTo_ = current;
}

void MomentStrip::choosePlacement(int id) {
    if (!session_) return;
    const auto chosen = static_cast<ImportStackStripPlacement>(id);
    // An unchanged placement is not written back to the session.
    if (session_->stackStripPlacement() == chosen) return;
    session_->setStackStripPlacement(chosen);
}

void MomentStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again: the current photo is scrolled into view again.
    scrolledTo_.reset();
    scrollToCurrent();
}

void MomentStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A first layout at the final size: the current photo stays in view.
    if (scrolledTo_) {
        if (const auto row = model_->currentRow()) list_->scrollTo(model_->index(*row), QAbstractItemView::EnsureVisible);
    } else {
        scrollToCurrent();
    }
}

void MomentStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole strip is black at 0.86; the list then paints its own opaque black over its area.
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.86f));
}

MomentStripShowButton::MomentStripShowButton(QWidget* parent) : QToolButton(parent) {
    setObjectName("dovi.import.viewer.stack-strip.show");
    setFixedSize(42, 46);
    setToolTip(plainToolTip(QStringLiteral("Show photo strip")));
    setAccessibleName(QStringLiteral("Show photo strip"));
    setCursor(Qt::PointingHandCursor);
}

void MomentStripShowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on whole pixels.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.46f));
    painter.setPen(QPen(white(0.12), 1));
    painter.drawPath(shape);
    const QPixmap symbol = iconPixmap(QStringLiteral("sidebar.left"), 15, devicePixelRatioF(), white(0.86));
    // Logical size is pixel size over device pixel ratio: a 15-point symbol at ratio 2 is 30
    // pixels, 15 logical, drawn at x = (42 − 15) / 2 = 13.5.
    const QSizeF size = QSizeF(symbol.size()) / symbol.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), symbol);
}

}  // namespace kelvora
