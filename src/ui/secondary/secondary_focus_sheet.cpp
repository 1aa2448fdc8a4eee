/*
 * Shows a wrapping grid of focus cards, one per item from the items callback, which by default is
 * the window model's focus items. `refresh` pairs each item with its analysis and card source. The
 * model then resets if the photo list changed, or signals only the rows that differ. The delegate
 * paints each card: a cached frame and image box, a quality pill, the name, the metrics, and Loupe
 * / Pick buttons whose releases reach the window model through `onInspect` / `onPick`. The sheet
 * reports the rows in view to the crop source, asks once for each visible card's eye crop, and
 * repaints single cards as crops and thumbnails arrive. `layoutColumns` sets the card width, grid
 * size and centring margins from the width.
 */
#include "ui/secondary/secondary_focus_sheet.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QtMath>

#include "ui/kit/painted_cell_view.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/icons.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/style.h"
#include "workspace/eye_check_crop_source.h"
#include "workspace/secondary/secondary_card_sources.h"
#include "workspace/secondary/secondary_review_texts.h"
#include "workspace/secondary/secondary_review_window_model.h"

namespace kelvora {

namespace {

// The name under which this sheet registers its visible rows with the crop source; `hideEvent` and
// the destructor remove it.
const QString cardCropView = QStringLiteral("secondary.cards");
// Button and row sizes shared by painting, the height formula and hit testing.
constexpr int buttonHeight = 24;
constexpr int buttonGap = 7;
constexpr int rowGap = 8;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QFont nameFont() { return style::font(style::TextStyle::caption, QFont::DemiBold); }
QFont captionFont() { return style::font(style::TextStyle::caption); }

// A 12-wide glyph, a gap of 4 and the title, plus 16 spare that `paintButton`'s centring splits 8
// on each side.
int buttonWidth(const QString& title) {
    return QFontMetrics(captionFont()).horizontalAdvance(title) + 12 + 4 + 16;
}

// Every card requests, and keys, its crop at this one delegate size.
ImportAIPixelSize cardCropTarget() {
    return {ImportSecondaryFocusCardDelegate::cropTargetWidth, ImportSecondaryFocusCardDelegate::cropTargetHeight};
}

void paintButton(QPainter& painter, const QRect& rect, const QString& title, const QString& symbol,
                 const QPalette& palette) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(shape, palette.color(QPalette::Button));
    painter.setPen(QPen(style::quaternary(palette, 0.35), 1));
    painter.drawPath(shape);
    const QColor text = palette.color(QPalette::ButtonText);
    const QPixmap glyph = iconPixmap(symbol, 12, painter.device()->devicePixelRatioF(), text);
    const QFontMetrics metrics(captionFont());
    const int contentWidth = 12 + 4 + metrics.horizontalAdvance(title);
    // Centres glyph and title together; the title starts 16 (glyph 12, gap 4) after the glyph's
    // left edge.
    const int x = rect.x() + (rect.width() - contentWidth) / 2;
    painter.drawPixmap(QPoint(x, rect.y() + (rect.height() - 12) / 2), glyph);
    painter.setFont(captionFont());
    painter.setPen(text);
    painter.drawText(QRect(x + 16, rect.y(), rect.width(), rect.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
}

// The image drawn to fill `box` (cropped to its aspect), centred.
void paintFilled(QPainter& painter, const QImage& image, const QRectF& box) {
    // The larger scale makes the image cover the box, and the source rectangle is the centred part
    // with the box's aspect. Example: a 400x300 image in a 200x200 box gives scale 0.667, a shown
    // area of 300x300 and a source x of 50, so the middle square is drawn.
    const double scale = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / scale, box.height() / scale);
    painter.drawImage(box, image,
                      QRectF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
                             shown.height()));
}

// The card's frame and its image box (black, with `image` filling it when there is one).
void paintCardBackground(QPainter& painter, const QRect& r, const QImage& image, const QColor& outline,
                         const QColor& window) {
    // `save`/`restore` keep the clip path and hints from leaking into the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(frame, window);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(frame);
    const QRect box(r.x() + ImportSecondaryFocusCardDelegate::inset, r.y() + ImportSecondaryFocusCardDelegate::inset,
                    r.width() - 2 * ImportSecondaryFocusCardDelegate::inset,
                    ImportSecondaryFocusCardDelegate::imageBoxHeight);
    QPainterPath boxShape;
    boxShape.addRoundedRect(QRectF(box), 7, 7);
    // Clipping to the rounded box keeps the filled image inside its corners.
    painter.setClipPath(boxShape);
    painter.fillPath(boxShape, Qt::black);
    if (!image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        paintFilled(painter, image, QRectF(box));
    }
    painter.restore();
}

}  // namespace

// ------------------------------------------------------------ model

void SecondaryFocusSheetModel::setRows(std::vector<SecondaryFocusCardRow> rows) {
    // `ranges::equal` also compares lengths, so a changed count counts as a different photo list.
    const bool samePhotos = std::ranges::equal(rows, rows_, [](const auto& a, const auto& b) {
        return a.item.id == b.item.id;
    });
    // Only a different photo list resets the model. Otherwise the view keeps its rows and scroll
    // position, and just the changed rows repaint.
    if (!samePhotos) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows equal in item, analysis and thumbnail emit nothing, so repeated refreshes cause no
        // repaint.
        const bool same = rows[i].item == rows_[i].item && rows[i].analysis == rows_[i].analysis &&
                          rows[i].thumbnail == rows_[i].thumbnail;
        if (same) continue;
        rows_[i] = std::move(rows[i]);
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed);
    }
}

// Returns null for negative or past-the-end indices, which `data` and the delegate check before
// use.
const SecondaryFocusCardRow* SecondaryFocusSheetModel::row(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < rows_.size() ? &rows_[static_cast<std::size_t>(index)]
                                                                         : nullptr;
}

int SecondaryFocusSheetModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SecondaryFocusSheetModel::data(const QModelIndex& index, int role) const {
    const SecondaryFocusCardRow* card = row(index.row());
    if (!card) return {};
    switch (role) {
        case PhotoIDRole: return qs(card->item.id.string());
        // Empty while the row has no thumbnail; the shown predicate and the thumbnail repaint hook
        // match rows by this role.
        case ThumbnailURLRole: return card->thumbnail ? qs(card->thumbnail->string()) : QString();
        case Qt::ToolTipRole: return qs(secondaryFileName(card->item));
        case Qt::AccessibleTextRole: return qs(secondaryFileName(card->item));
        default: return {};
    }
}

// ------------------------------------------------------------ delegate

ImportSecondaryFocusCardDelegate::ImportSecondaryFocusCardDelegate(PaintedImageRequests& images,
                                                                   EyeCheckCropSource& crops, QObject* parent)
    : QStyledItemDelegate(parent), images_(images), crops_(crops) {}

// Image box, name line, metrics line and button row, separated by `rowGap` and framed by the
// inset; the height depends only on fonts, never on the row.
int ImportSecondaryFocusCardDelegate::cardHeight() {
    return inset + imageBoxHeight + rowGap + QFontMetrics(nameFont()).height() + rowGap +
           QFontMetrics(captionFont()).height() + rowGap + buttonHeight + inset;
}

QRect ImportSecondaryFocusCardDelegate::loupeButtonRect(const QRect& card) {
    // `QRect::bottom` is one less than y + height, hence the + 1; the button row ends the inset
    // above the card's bottom edge.
    const int top = card.bottom() + 1 - inset - buttonHeight;
    return {card.x() + inset, top, buttonWidth(QStringLiteral("Loupe")), buttonHeight};
}

QRect ImportSecondaryFocusCardDelegate::pickButtonRect(const QRect& card) {
    const QRect loupe = loupeButtonRect(card);
    return {loupe.right() + 1 + buttonGap, loupe.y(), buttonWidth(QStringLiteral("Pick")), buttonHeight};
}

QSize ImportSecondaryFocusCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // All cards share one size; `cardWidth_` comes from the sheet's `layoutColumns`.
    return {cardWidth_, cardHeight()};
}

void ImportSecondaryFocusCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    // Rows come from the concrete model; under any other model nothing is painted.
    const auto* model = dynamic_cast<const SecondaryFocusSheetModel*>(index.model());
    const SecondaryFocusCardRow* card = model ? model->row(index.row()) : nullptr;
    if (!card) return;
    ++paints_;
    const QPalette& look = option.palette;
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The card's frame and image box: large antialiased shapes, each costing
    // a paint far more than the text, and the smooth-scaled image. They are
    // drawn once into a kept image per card and copied after; whole-point
    // offsets only, so the copy lands on the same pixels.
    const QRect box(r.x() + inset, r.y() + inset, r.width() - 2 * inset, imageBoxHeight);
    const auto& id = card->item.id;
    std::optional<QImage> shown;
    // A shown eye crop wins over the thumbnail; the thumbnail is fetched at `thumbnailPixelSize`
    // through the painted image requests.
    if (const auto crop = crops_.shownCrop(id)) shown = toQImage(crop->image);
    else if (card->thumbnail) shown = images_.image(*card->thumbnail, thumbnailPixelSize);
    const bool hasImage = shown && !shown->isNull();
    const QColor outline = style::color(secondaryCardOutlineColor(card->item), look);
    const QTransform& transform = painter->worldTransform();
    // The cached card image is used only under a pure translation by whole pixels. Scaled, rotated
    // or fractional transforms paint directly, so a copy never lands between pixels.
    const bool wholeOffset = transform.type() <= QTransform::TxTranslate &&
                             transform.dx() == std::floor(transform.dx()) &&
                             transform.dy() == std::floor(transform.dy());
    if (wholeOffset) {
        // The cache is keyed by photo ID; `CardLook` carries everything that changes the
        // background.
        const QImage& drawn = cardImage(qs(id.string()), CardLook{hasImage ? *shown : QImage(), outline,
                                                                  look.color(QPalette::Window), r.size(),
                                                                  painter->device()->devicePixelRatioF()});
        painter->drawImage(r.topLeft(), drawn);
    } else {
        paintCardBackground(*painter, r, hasImage ? *shown : QImage(), outline, look.color(QPalette::Window));
    }
    painter->save();
    // Without an image, a spinner shows while the crop or thumbnail loads or while no thumbnail
    // path is known yet; otherwise a photo glyph shows.
    if (!hasImage) {
        const bool loading = crops_.isLoading(id) || !card->thumbnail ||
                             images_.isLoading(*card->thumbnail, thumbnailPixelSize);
        const int side = loading ? 16 : 34;
        const QColor colour = style::secondary(look);
        const QRect glyph(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        if (loading) {
            painter->setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
            // Qt angles are sixteenths of a degree: the arc starts at 12 o'clock and runs 270
            // degrees clockwise, leaving a quarter open.
            painter->drawArc(glyph, 90 * 16, -270 * 16);
        } else {
            painter->drawPixmap(glyph, iconPixmap(QStringLiteral("photo"), side, painter->device()->devicePixelRatioF(),
                                                  colour));
        }
    }
    // The pill shows "Q" and the technical score, 7 in from the box's top-left corner, sized to
    // the text plus 12 by 6.
    if (card->analysis) {
        const QFont pillFont = style::font(style::TextStyle::caption2, QFont::Bold);
        const QString text =
            QStringLiteral("Q ") + qs(secondaryScoreText(card->analysis->scores.technicalScore));
        const QFontMetrics metrics(pillFont);
        const QRectF pill(box.x() + 7, box.y() + 7, metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
        QPainterPath pillShape;
        pillShape.addRoundedRect(pill, 5, 5);
        painter->fillPath(pillShape, QColor::fromRgbF(0, 0, 0, 0.66f));
        painter->setFont(pillFont);
        painter->setPen(Qt::white);
        painter->drawText(pill, Qt::AlignCenter, text);
    }
    // Ends the inner save; the outer one is restored at the end of `paint`.
    painter->restore();

    int y = box.bottom() + 1 + rowGap;
    const QFontMetrics nameMetrics(nameFont());
    painter->setFont(nameFont());
    painter->setPen(look.color(QPalette::WindowText));
    painter->drawText(QRect(box.x(), y, box.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(qs(secondaryFileName(card->item)), Qt::ElideMiddle, box.width()));
    y += nameMetrics.height() + rowGap;

    // "Eye 87   Head 64": titles secondary, values semibold.
    const QFontMetrics captionMetrics(captionFont());
    int x = box.x();
    // x advances by the title, 4, the value measured in its semibold font, then 8, so each value
    // fits before the next title.
    for (const auto& metric : secondaryCardMetrics(card->analysis)) {
        painter->setFont(captionFont());
        painter->setPen(style::secondary(look));
        const QString title = qs(metric.title);
        painter->drawText(QPoint(x, y + captionMetrics.ascent()), title);
        x += captionMetrics.horizontalAdvance(title) + 4;
        const QFont value = style::font(style::TextStyle::caption, QFont::DemiBold);
        painter->setFont(value);
        painter->setPen(look.color(QPalette::WindowText));
        painter->drawText(QPoint(x, y + captionMetrics.ascent()), qs(metric.value));
        x += QFontMetrics(value).horizontalAdvance(qs(metric.value)) + 8;
    }

    paintButton(*painter, loupeButtonRect(r), QStringLiteral("Loupe"), QStringLiteral("scope"), look);
    // The Pick glyph follows the item's pick-button state.
    paintButton(*painter, pickButtonRect(r), QStringLiteral("Pick"), qs(secondaryCardPickButton(card->item).symbol),
                look);
    painter->restore();
}

// The returned reference points into `cardImages_`, which the next call may rebuild, so callers
// draw it at once.
const QImage& ImportSecondaryFocusCardDelegate::cardImage(const QString& photoID, const CardLook& card) const {
    // Same pixel buffer, layout, colours and size: the kept image still holds what would be drawn.
    // (A QImage wrapped anew around the same pixels gets a new cacheKey, so the
    // buffer is compared instead.)
    const auto kept = cardImages_.constFind(photoID);
    if (kept != cardImages_.cend()) {
        const CardLook& was = kept->look;
        // Compares the source's buffer address, size, format and stride instead of `cacheKey`,
        // plus colours, size and pixel ratio; any difference redraws.
        if (was.source.constBits() == card.source.constBits() && was.source.size() == card.source.size() &&
            was.source.format() == card.source.format() && was.source.bytesPerLine() == card.source.bytesPerLine() &&
            was.outline == card.outline && was.window == card.window && was.size == card.size &&
            was.pixelRatio == card.pixelRatio)
            return kept->image;
    }
    ++cardDraws_;
    // Sized in device pixels rounded up and tagged with the ratio, so drawing at the card's corner
    // maps one to one; a 180x220 card at 1.5 gives 270x330.
    QImage image(QSize(qCeil(card.size.width() * card.pixelRatio), qCeil(card.size.height() * card.pixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(card.pixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paintCardBackground(painter, QRect(QPoint(0, 0), card.size), card.source, card.outline, card.window);
    }
    // A new photo arriving at `maxCardImages` entries drops the whole cache, not one entry;
    // redrawing an existing photo never clears it.
    if (kept == cardImages_.cend() && cardImages_.size() >= maxCardImages) cardImages_.clear();
    KeptCard& entry = cardImages_[photoID];
    entry = {card, std::move(image)};
    return entry.image;
}

bool ImportSecondaryFocusCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    const bool atLoupe = loupeButtonRect(option.rect).contains(at);
    const bool atPick = pickButtonRect(option.rect).contains(at);
    // Clicks outside both buttons fall through to the view's normal handling.
    if (!atLoupe && !atPick) return false;
    // The press is taken too, so the card does not become a selection.
    if (event->type() == QEvent::MouseButtonRelease) {
        // Only the release acts, passing the row; an unset callback is skipped.
        const auto& action = atLoupe ? onInspect : onPick;
        if (action) action(index.row());
    }
    return true;
}

// ------------------------------------------------------------ sheet

SecondaryFocusSheet::SecondaryFocusSheet(SecondaryReviewWindowModel& model, EyeCheckCropSource& crops,
                                         SecondaryCardSources& sources, PaintedImageRequests* images, Items items,
                                         QWidget* parent)
    : QListView(parent), window_(model), crops_(crops), sources_(sources), items_(std::move(items)) {
    if (!items_) items_ = [this] { return window_.focusItems(); };
    setObjectName(QStringLiteral("kelvora.secondary.focus-sheet"));
    // Without shared image requests, the sheet owns its own, with a 20 ms start delay.
    if (!images) {
        ownImages_ = std::make_unique<PaintedImageRequests>();
        ownImages_->setStartDelay(std::chrono::milliseconds(20));
        images = ownImages_.get();
    }
    images_ = images;
    // The image requests ask this predicate whether a URL is still shown. It captures `this`, so
    // the destructor clears it.
    images_->setShownPredicate([this](const std::filesystem::path& url) {
        return PaintedImageRequests::viewShows(*this, SecondaryFocusSheetModel::ThumbnailURLRole, url);
    });
    model_ = new SecondaryFocusSheetModel(this);
    delegate_ = new ImportSecondaryFocusCardDelegate(*images_, crops_, this);
    setModel(model_);
    setItemDelegate(delegate_);
    setUpWrappingCardGrid(*this);
    setMouseTracking(true);
    QPalette look = palette();
    // Cards sit on the alternate base colour.
    look.setColor(QPalette::Base, look.color(QPalette::AlternateBase));
    setPalette(look);

    // The row is looked up again at click time, so a row gone since painting does nothing.
    delegate_->onInspect = [this](int row) {
        if (const auto* card = model_->row(row)) window_.inspectFocusPhoto(card->item);
    };
    delegate_->onPick = [this](int row) {
        if (const auto* card = model_->row(row)) window_.pickFocusPhoto(card->item);
    };
    // A thumbnail arrival repaints only the rows whose thumbnail role matches.
    images_->repaintRowsShowing(this, SecondaryFocusSheetModel::ThumbnailURLRole);
    // A crop arrival is matched by photo ID over every row, and each match updates just that
    // card's rectangle.
    const auto repaintPhoto = [this](const QString& id) {
        for (int row = 0; row < model_->rowCount(); ++row) {
            const QModelIndex index = model_->index(row);
            if (index.data(SecondaryFocusSheetModel::PhotoIDRole).toString() == id)
                viewport()->update(visualRect(index));
        }
    };
    connect(&crops_, &EyeCheckCropSource::rowChanged, this, repaintPhoto);
    connect(&sources_, &SecondaryCardSources::resolved, this, [this] { refresh(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportVisibleRows(); });
}

// The image requests may be shared and outlive the sheet, so the predicate capturing `this` is
// removed here.
SecondaryFocusSheet::~SecondaryFocusSheet() {
    crops_.removeView(cardCropView);
    images_->setShownPredicate({});
}

// Fits as many minimum-width columns with gaps as possible, at least 1, then shares the width
// among them, capped at `maximumColumnWidth`. A sheet narrower than the minimum gets one card as
// wide as the available width.
SecondaryFocusSheet::Columns SecondaryFocusSheet::columnsFor(int width) {
    const int available = std::max(1, width - 2 * padding);
    Columns columns;
    columns.count = std::max(1, (available + gap) / (minimumColumnWidth + gap));
    const int fitted = (available - (columns.count - 1) * gap) / columns.count;
    columns.cardWidth = std::clamp(fitted, std::min(minimumColumnWidth, available), maximumColumnWidth);
    return columns;
}

void SecondaryFocusSheet::layoutColumns() {
    // The scroll bar's width is always reserved, so the columns do not shift when it appears.
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    const int width = this->width() - scrollBar;
    const Columns columns = columnsFor(width);
    delegate_->setCardWidth(columns.cardWidth);
    // Grid cells hold a card and a gap; the margins centre the columns.
    const int cells = columns.count * (columns.cardWidth + gap);
    // The viewport is 2 points wider than the cells: a row that exactly fills it would wrap.
    const int side = std::max(0, (width - cells) / 2 - 1);
    // The margins sum to width - cells - 2, leaving a viewport of cells + 2. Top and bottom
    // margins are `padding` less half a gap, because each grid cell already includes a gap.
    setViewportMargins(side, padding - gap / 2, std::max(0, width - cells - side - 2), padding - gap / 2);
    setGridSize(QSize(columns.cardWidth + gap, ImportSecondaryFocusCardDelegate::cardHeight() + gap));
}

void SecondaryFocusSheet::refresh() {
    std::vector<SecondaryFocusCardRow> rows;
    // The source may be empty until the card sources resolve, which triggers another refresh.
    for (const ImportMediaItem& item : items_())
        rows.push_back({item, window_.analysis(item.id), sources_.source(item)});
    model_->setRows(std::move(rows));
    // New rows can change which rows are in view.
    reportVisibleRows();
}

// Tests every row's rectangle, so the cost grows with the row count.
std::vector<int> SecondaryFocusSheet::visibleRows() const {
    std::vector<int> rows;
    const QRect shown = viewport()->rect();
    for (int row = 0; row < model_->rowCount(); ++row)
        if (visualRect(model_->index(row)).intersects(shown)) rows.push_back(row);
    return rows;
}

void SecondaryFocusSheet::reportVisibleRows() {
    // A hidden sheet reports nothing; `hideEvent` has already removed its view.
    if (!isVisible()) return;
    std::vector<std::filesystem::path> ids;
    const auto rows = visibleRows();
    for (int row : rows) ids.push_back(model_->row(row)->item.id);
    crops_.setVisibleRows(cardCropView, ids);
    // Each card on screen asks for its eye crop once per photo, analysis and size.
    std::vector<std::string> keys;
    for (int row : rows) {
        const SecondaryFocusCardRow& card = *model_->row(row);
        const std::string key = EyeCheckCropSource::requestKey(card.item, card.analysis, cardCropTarget(),
                                                               ImportEyeCheckFocusKind::eye, 0);
        keys.push_back(key);
        // Only keys missing from the last report are loaded. A card staying in view is not asked
        // again, but one that scrolls away and back is.
        if (std::ranges::find(requestedKeys_, key) == requestedKeys_.end())
            crops_.load(card.item, card.analysis, cardCropTarget(), ImportEyeCheckFocusKind::eye, 0);
    }
    requestedKeys_ = std::move(keys);
}

void SecondaryFocusSheet::resizeEvent(QResizeEvent* event) {
    // The grid is set before the base resize relays items out, and visible rows are reported after
    // it.
    layoutColumns();
    QListView::resizeEvent(event);
    reportVisibleRows();
}

void SecondaryFocusSheet::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Runs after the base show, so `reportVisibleRows` sees the sheet as visible.
    layoutColumns();
    refresh();
}

void SecondaryFocusSheet::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    crops_.removeView(cardCropView);
    // Forgetting the keys makes the next show request every visible crop again.
    requestedKeys_.clear();
}

}  // namespace kelvora
