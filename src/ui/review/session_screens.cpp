/*
 * Builds the session step of import: a waiting screen while sessions are found, then a selection
 * screen with a header, a painted list of sessions and a footer of actions. `SessionsSlice` state
 * feeds `SessionListModel`, which appends one trailing advanced row after the sessions;
 * `SessionRowDelegate` paints each row from the model plus thumbnails from `PaintedImageRequests`;
 * `SessionListView` turns clicks into toggles on the discovery flow and asks for previews of the
 * rows on screen. `SessionSelectionScreen::refresh` is the single entry after the slice changes:
 * it refreshes the model, then the texts, button states and visible previews.
 */
#include "ui/review/session_screens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <set>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/sessions/sessions_slice.h"

namespace kelvora {

namespace {

using F = SessionsField;
// `fromStdString` reads the slice's strings as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// Each row carries half the gap above and half below its card; `sizeHint` adds the whole gap to
// the row height.
constexpr int rowGap = 10;        // between rows
constexpr int listMargin = 16;    // around the list's column
constexpr int rowMinimumHeight = 104;
constexpr int advancedRowHeight = 70;
constexpr int cellWidth = 92;
constexpr int cellHeight = 72;
constexpr int cellSpacing = 3;
// Six cells fill 6 × 92 + 5 × 3 = 567 points, just under this width.
constexpr int stripMaximumWidth = 570;

QPushButton* smallButton(const QString& title, const char* symbol, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(icon(symbol), actionText(title), parent);
    button->setFont(style::font(style::TextStyle::caption));
    // Buttons without help text get no tooltip.
    if (!help.isEmpty()) setPlainToolTip(button, help);
    return button;
}

// An empty plain label in the given text style whose text colour is the palette's secondary
// colour.
QLabel* secondaryLabel(style::TextStyle textStyle, QWidget* parent) {
    auto* label = new PlainLabel({}, parent);
    label->setFont(style::font(textStyle));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style::secondary(palette));
    label->setPalette(palette);
    return label;
}

}  // namespace

// ------------------------------------------------------------ discovery screen

SessionDiscoveryScreen::SessionDiscoveryScreen(QWidget* parent) : QWidget(parent) {
    setObjectName("dovi.import.session-discovery");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    // The stretches above and below centre the spinner and texts vertically.
    layout->addStretch(1);
    auto* spinner = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* title = new PlainLabel(tr("Finding Sessions"), this);
    title->setFont(style::font(style::TextStyle::title3, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    auto* line = secondaryLabel(style::TextStyle::callout, this);
    line->setText(tr("Kelvora is grouping the selected source into shooting blocks. Originals stay read-only."));
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(line);
    layout->addLayout(texts);
    layout->addStretch(1);
}

// ------------------------------------------------------------ list model

SessionListModel::SessionListModel(SessionsSlice& sessions, QObject* parent)
    : QAbstractListModel(parent), sessions_(sessions) {
    refresh();
}

// Counts sessions only, leaving out the trailing advanced row.
int SessionListModel::sessionCount() const {
    const auto& result = sessions_.state().importSessionSelectionResult;
    return result ? static_cast<int>(result->sessions.size()) : 0;
}

// A flat list: child indexes have no rows.
int SessionListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

const ImportShootSession* SessionListModel::session(int row) const {
    const auto& result = sessions_.state().importSessionSelectionResult;
    // Returns null for the advanced row and for rows past `rows_`, which can lag the slice until
    // the next `refresh`.
    if (!result || row < 0 || row >= static_cast<int>(result->sessions.size()) || row >= rows_) return nullptr;
    return &result->sessions[static_cast<std::size_t>(row)];
}

QVariant SessionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) return {};
    // The last row is always the advanced one, after every session.
    const bool advanced = index.row() == rows_ - 1;
    if (role == IsAdvancedRole) return advanced;
    if (advanced) {
        if (role == Qt::ToolTipRole) {
            return plainToolTip(tr("Choosing individual photos before review is intentionally out of scope for this version."));
        }
        // The advanced row's id is already a full identifier, unlike session ids.
        if (role == SessionIDRole) return QString("dovi.import.session-advanced-later");
        return {};
    }
    const auto* s = session(index.row());
    if (!s) return {};
    switch (role) {
    case SessionIDRole: return qs(s->id);
    case IsTickedRole: return sessions_.state().selectedImportSessionIDs.contains(s->id);
    case Qt::ToolTipRole: return plainToolTip(qs(SessionDiscoveryTexts::sessionRowHelp(*s)));
    case Qt::DisplayRole: return qs(SessionDiscoveryTexts::sessionTitle(*s));
    case Qt::AccessibleTextRole: return qs(SessionDiscoveryTexts::sessionTitle(*s));
    default: return {};
    }
}

void SessionListModel::refresh() {
    auto& flow = sessions_.discovery();
    const auto& result = sessions_.state().importSessionSelectionResult;
    const std::uint64_t resultRevision = sessions_.revision(F::importSessionSelectionResult);
    const std::uint64_t ticksRevision = sessions_.revision(F::selectedImportSessionIDs);
    const std::uint64_t previewRevision = flow.previewRevision();
    // Arrivals are taken before deciding between a reset and a partial update, so a reset also
    // consumes them.
    auto arrivals = flow.takePreviewArrivals();
    // Sessions plus the advanced row; no result means no rows at all, not even the advanced one.
    const int rows = result ? static_cast<int>(result->sessions.size()) + 1 : 0;

    const std::uint64_t resultDelta = resultRevision - resultRevision_;
    const std::uint64_t previewDelta = previewRevision - previewRevision_;
    // Counts as a preview-only change when the row count is unchanged and the result revision
    // moved by exactly as much as the preview revision. Example: 4 rows before and after, result
    // 10→12, preview 5→7: deltas 2 and 2, no reset; result 10→13 instead resets.
    const bool onlyPreviews = rows == rows_ && resultDelta == previewDelta;
    resultRevision_ = resultRevision;
    previewRevision_ = previewRevision;
    if (!onlyPreviews) {
        // A reset repaints every row, ticks included, so the ticks revision is brought up to date
        // with it.
        beginResetModel();
        rows_ = rows;
        endResetModel();
        ++resets_;
        ticksRevision_ = ticksRevision;
        return;
    }
    if (rows_ == 0) return;
    if (previewDelta > 0 && !arrivals.empty()) {
        // Repaint only the rows holding an arrived photo.
        std::set<std::filesystem::path> ids(arrivals.begin(), arrivals.end());
        // The advanced row holds no photos; the `break` emits at most one change per row.
        for (int row = 0; row < rows_ - 1; ++row) {
            const auto* s = session(row);
            if (!s) continue;
            for (const auto& item : s->items) {
                if (ids.contains(item.id)) {
                    emit dataChanged(index(row), index(row));
                    break;
                }
            }
        }
    }
    if (ticksRevision != ticksRevision_) {
        ticksRevision_ = ticksRevision;
        // Covers every row, advanced one included, but only the tick role.
        emit dataChanged(index(0), index(rows_ - 1), {IsTickedRole});
    }
}

// ------------------------------------------------------------ delegate

SessionRowDelegate::SessionRowDelegate(SessionListModel& model, PaintedImageRequests& images, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), images_(images) {}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool advanced = index.data(SessionListModel::IsAdvancedRole).toBool();
    // Before layout the option can be zero wide; 600 stands in for the height calculation. Heights
    // come to 104 + 10 = 114 for a session and 70 + 10 = 80 for the advanced row.
    const int width = option.rect.width() > 0 ? option.rect.width() : 600;
    return QSize(width, (advanced ? advancedRowHeight : rowMinimumHeight) + rowGap);
}

void SessionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    // Example: a 114-point row gives a 104-point card, inset 16 on each side.
    const QRectF card = QRectF(option.rect).adjusted(listMargin, rowGap / 2.0, -listMargin, -rowGap / 2.0);
    QPainterPath shape;
    // The half-point inset puts the one-point border on pixel centres.
    shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QRect inner = card.toRect().adjusted(12, 12, -12, -12);
    // Without a paint device the icons are made at scale 1.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    if (index.data(SessionListModel::IsAdvancedRole).toBool()) {
        QColor fill = style::quaternary(palette, 0.08);
        QColor border = style::secondary(palette);
        border.setAlphaF(0.16);
        painter->fillPath(shape, fill);
        painter->setPen(QPen(border, 1));
        painter->drawPath(shape);
        int x = inner.left();
        painter->drawPixmap(QRect(x + 2, inner.center().y() - 10, 20, 20),
                            iconPixmap("square.grid.3x3", 20, dpr, [&] {
                                QColor c = style::secondary(palette);
                                c.setAlphaF(c.alphaF() * 0.7);
                                return c;
                            }()));
        x += 24 + 12;
        // "Later" takes the last 60 points of the row; the texts stop 12 before it.
        const QRect later(inner.right() - 60, inner.top(), 60, inner.height());
        painter->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
        painter->setPen(style::secondary(palette));
        painter->drawText(later, Qt::AlignRight | Qt::AlignVCenter, tr("Later"));
        const QRect texts(x, inner.top(), later.left() - x - 12, inner.height());
        painter->setFont(style::font(style::TextStyle::headline, QFont::DemiBold));
        painter->setPen(palette.color(QPalette::WindowText));
        // The title sits bottom-aligned in the upper half and the detail top-aligned in the lower
        // half, so both meet at the middle of the row.
        painter->drawText(texts.adjusted(0, 0, 0, -texts.height() / 2 - 1), Qt::AlignLeft | Qt::AlignBottom,
                          tr("Choose individual photos"));
        painter->setFont(style::font(style::TextStyle::caption));
        painter->setPen(style::secondary(palette));
        painter->drawText(texts.adjusted(0, texts.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          tr("Advanced pre-review selection is planned after session selection feels solid."));
        painter->restore();
        return;
    }

    const auto* session = model_.session(index.row());
    // A session row whose session is gone paints nothing until the model catches up.
    if (!session) {
        painter->restore();
        return;
    }
    const bool ticked = index.data(SessionListModel::IsTickedRole).toBool();
    const QColor accent = style::accent(palette);
    // Ticked cards get a 10% accent fill and a 2-point accent border; unticked ones the button
    // colour and a faint one-point border.
    if (ticked) {
        QColor fill = accent;
        fill.setAlphaF(0.10);
        painter->fillPath(shape, fill);
        painter->setPen(QPen(accent, 2));
    } else {
        painter->fillPath(shape, palette.color(QPalette::Button));
        QColor border = style::secondary(palette);
        border.setAlphaF(0.20);
        painter->setPen(QPen(border, 1));
    }
    painter->drawPath(shape);

    // Tick, 24 wide.
    int x = inner.left();
    painter->drawPixmap(QRect(x + 2, inner.center().y() - 10, 20, 20),
                        iconPixmap(ticked ? "checkmark.square.fill" : "square", 20, dpr,
                                   ticked ? accent : style::secondary(palette)));
    // 24 for the tick plus a 14-point gap.
    x += 24 + 14;

    // Texts, 260 wide (narrower when the row is narrow).
    const int textWidth = std::min(260, std::max(0, inner.right() - x));
    const QRect texts(x, inner.top(), textWidth, inner.height());
    const QFont titleFont = style::font(style::TextStyle::headline, QFont::DemiBold);
    const QFont detailFont = style::font(style::TextStyle::caption);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics detailMetrics(detailFont);
    const int blockHeight = titleMetrics.height() + 5 + detailMetrics.lineSpacing() * 2;
    // The block of a title line, a 5 gap and two detail lines is centred, but its top never rises
    // above the inner rectangle.
    const int top = texts.top() + std::max(0, (texts.height() - blockHeight) / 2);
    painter->setFont(titleFont);
    painter->setPen(palette.color(QPalette::WindowText));
    // The title stays on one line, elided at the right.
    painter->drawText(QRect(texts.left(), top, texts.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(qs(SessionDiscoveryTexts::sessionTitle(*session)), Qt::ElideRight,
                                              texts.width()));
    painter->setFont(detailFont);
    painter->setPen(style::secondary(palette));
    painter->drawText(QRect(texts.left(), top + titleMetrics.height() + 5, texts.width(), detailMetrics.lineSpacing() * 2),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      qs(SessionDiscoveryTexts::sessionDetailTitle(*session)));

    // Thumbnail strip, right-aligned, at most six cells and 570 wide; cells
    // that do not fit after the texts and a 10 gap are left out.
    const auto thumbnails = session->thumbnailItems();
    // Example: inner right 800 and texts right 400 leave 390; fit = (390 + 3) / 95 = 4 cells, 4 ×
    // 92 + 3 × 3 = 377 wide.
    const int available = std::min(stripMaximumWidth, inner.right() - (texts.right() + 10));
    // Adding one spacing first accounts for the last cell needing no gap after it; a negative
    // space gives 0 cells.
    const int fit = std::max(0, (available + cellSpacing) / (cellWidth + cellSpacing));
    const int count = std::min(static_cast<int>(thumbnails.size()), fit);
    // Right-aligns the strip: with 4 cells the first starts 377 points left of the inner
    // rectangle's outer edge.
    int cellX = inner.right() + 1 - (count * cellWidth + std::max(0, count - 1) * cellSpacing);
    const int cellY = inner.center().y() - cellHeight / 2;
    for (int i = 0; i < count; ++i, cellX += cellWidth + cellSpacing) {
        const auto& item = thumbnails[static_cast<std::size_t>(i)];
        const QRect cell(cellX, cellY, cellWidth, cellHeight);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(cell), 5, 5);
        painter->save();
        painter->setClipPath(clip);
        std::optional<QImage> image;
        // Items without a preview URL and images not yet decoded fall back to the placeholder.
        if (item.previewURL) image = images_.image(*item.previewURL, thumbnailPixelSize);
        if (image && !image->isNull()) {
            // Scaled to fill the cell.
            const QSizeF size = QSizeF(image->size()).scaled(cell.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(cell.center().x() - size.width() / 2 + 0.5, cell.center().y() - size.height() / 2 + 0.5,
                                size.width(), size.height());
            painter->drawImage(target, *image);
        } else {
            painter->fillRect(cell, style::quaternary(palette, 0.18));
            // Raw photos get an aperture symbol, others the photo symbol.
            const bool raw = SessionDiscoveryTexts::isRawPhoto(item);
            painter->drawPixmap(QRect(cell.center().x() - 9, cell.center().y() - 9, 18, 18),
                                iconPixmap(raw ? "camera.aperture" : "photo", 18, dpr, style::secondary(palette)));
        }
        painter->restore();
    }
    painter->restore();
}

// ------------------------------------------------------------ list view

SessionListView::SessionListView(SessionsSlice& sessions, SessionListModel& model, QWidget* parent)
    : QListView(parent), sessions_(sessions), model_(model) {
    setObjectName("dovi.import.session-list");
    setModel(&model);
    // Rows differ in height (the advanced row is shorter), so sizes are asked per row.
    setUniformItemSizes(false);
    // Ticks live in the slice, not in the view's selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setContentsMargins(0, 0, 0, 0);
    // With half the row gap already inside each row, 16 − 5 = 11 points of margin put the first
    // and last cards 16 points from the edges.
    setViewportMargins(0, listMargin - rowGap / 2, 0, listMargin - rowGap / 2);
    // Scrolling brings new rows on screen that need their previews.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestVisiblePreviews(); });
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        // The advanced row cannot be toggled.
        if (index.data(SessionListModel::IsAdvancedRole).toBool()) return;
        const auto* s = model_.session(index.row());
        if (s) sessions_.discovery().toggleImportSession(s->id);
    });
}

QStringList SessionListView::identifiers() const {
    QStringList ids;
    for (int row = 0; row < model_.rowCount(); ++row) {
        const auto id = model_.index(row).data(SessionListModel::SessionIDRole).toString();
        // Session rows get the session-row prefix; the advanced row's id is used unchanged.
        ids << (model_.index(row).data(SessionListModel::IsAdvancedRole).toBool() ? id : "dovi.import.session-row." + id);
    }
    return ids;
}

QRect SessionListView::itemRect(const QString& identifier) const {
    for (int row = 0; row < model_.rowCount(); ++row) {
        const auto id = model_.index(row).data(SessionListModel::SessionIDRole).toString();
        const bool advanced = model_.index(row).data(SessionListModel::IsAdvancedRole).toBool();
        if ((advanced ? id : "dovi.import.session-row." + id) == identifier) {
            // Returns the card, not the full row, moved from viewport into view coordinates; an
            // identifier with no row gives an empty rectangle.
            const QRect rect = visualRect(model_.index(row)).adjusted(listMargin, rowGap / 2, -listMargin, -rowGap / 2);
            return rect.translated(viewport()->pos());
        }
    }
    return {};
}

void SessionListView::requestVisiblePreviews() {
    // Hidden or empty lists ask for nothing.
    if (!isVisible() || model_.rowCount() == 0) return;
    const QRect area = viewport()->rect();
    // Probes just inside the card column at the viewport's top; when nothing is hit, the scan
    // starts at row 0.
    QModelIndex first = indexAt(area.topLeft() + QPoint(listMargin + 1, 0));
    if (!first.isValid()) first = model_.index(0);
    auto& flow = sessions_.discovery();
    // Stops before the advanced row and at the first row below the viewport; rows above it are
    // skipped.
    for (int row = first.row(); row < model_.sessionCount(); ++row) {
        const QRect rect = visualRect(model_.index(row));
        if (rect.top() > area.bottom()) break;
        if (rect.bottom() < area.top()) continue;
        const auto* s = model_.session(row);
        if (!s) continue;
        // Every thumbnail item of each visible session is requested on each call.
        for (const auto& item : s->thumbnailItems()) flow.requestSessionSelectionPreview(item);
    }
}

void SessionListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // A resize can bring more rows on screen.
    requestVisiblePreviews();
}

void SessionListView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    requestVisiblePreviews();
}

// ------------------------------------------------------------ selection screen

SessionSelectionScreen::SessionSelectionScreen(SessionsSlice& sessions, QWidget* parent)
    : QWidget(parent), sessions_(sessions) {
    setObjectName("dovi.import.session-selection");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: wide (one row) or narrow (title block above the actions).
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    // The wide arrangement is added before the narrow one; both hold the same title block and
    // actions through `fit->item`.
    auto* fit = new FirstFitContainer(header);
    auto* titleBlock = new QWidget(fit);
    auto* titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(4);
    title_ = new PlainLabel({}, titleBlock);
    title_->setObjectName("dovi.import.session-selection-title");
    title_->setFont(style::font(style::TextStyle::title3, QFont::DemiBold));
    subtitle_ = secondaryLabel(style::TextStyle::caption, titleBlock);
    subtitle_->setObjectName("dovi.import.session-selection-subtitle");
    titleLayout->addWidget(title_);
    titleLayout->addWidget(subtitle_);
    auto* actions = new QWidget(fit);
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(8);
    allSessions_ = smallButton(tr("All Sessions"), "checkmark.square", tr("Select every detected session."), actions);
    allSessions_->setObjectName("session-selection.all");
    clear_ = smallButton(tr("Clear"), "square", tr("Clear the session selection."), actions);
    clear_->setObjectName("session-selection.clear");
    chooseAnother_ = smallButton(tr("Choose Another Source"), "externaldrive", tr("Pick a different card or folder."), actions);
    chooseAnother_->setObjectName("session-selection.choose-source");
    actionsLayout->addWidget(allSessions_);
    actionsLayout->addWidget(clear_);
    actionsLayout->addWidget(chooseAnother_);
    auto* wide = new QHBoxLayout;
    wide->setContentsMargins(0, 0, 0, 0);
    wide->setSpacing(14);
    wide->addItem(fit->item(titleBlock));
    wide->addSpacing(12);
    wide->addStretch(1);
    wide->addItem(fit->item(actions));
    fit->addArrangement(wide);
    auto* narrow = new QVBoxLayout;
    narrow->setContentsMargins(0, 0, 0, 0);
    narrow->setSpacing(10);
    narrow->addItem(fit->item(titleBlock));
    narrow->addItem(fit->item(actions));
    narrow->setAlignment(Qt::AlignLeft);
    fit->addArrangement(narrow);
    headerLayout->addWidget(fit);
    column->addWidget(header);

    auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setFixedHeight(1);
        return line;
    };
    column->addWidget(divider());

    // The screen owns its own image requests, used only by this list's delegate.
    images_ = new PaintedImageRequests(nullptr, nullptr, this);
    model_ = new SessionListModel(sessions, this);
    list_ = new SessionListView(sessions, *model_, this);
    list_->setItemDelegate(new SessionRowDelegate(*model_, *images_, list_));
    // A decoded thumbnail repaints the rows on screen that show it.
    connect(images_, &PaintedImageRequests::imageReady, list_->viewport(), [this] { list_->viewport()->update(); });
    column->addWidget(list_, 1);
    column->addWidget(divider());

    auto* footer = new QWidget(this);
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Window);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 11, 16, 11);
    footerLayout->setSpacing(12);
    auto* calendar = new QLabel(footer);
    // The calendar pixmap is made once, with the scale and palette at construction.
    calendar->setPixmap(iconPixmap("calendar.badge.clock", 12, devicePixelRatioF(), style::secondary(palette())));
    footerText_ = secondaryLabel(style::TextStyle::caption, footer);
    footerText_->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    footerText_->setObjectName("dovi.import.session-selection-count");
    cancel_ = smallButton(tr("Cancel"), "xmark", {}, footer);
    cancel_->setObjectName("session-selection.cancel");
    reviewAll_ = smallButton(tr("Review All Sessions"), "rectangle.stack",
                             tr("Scan every detected session from this source without copying files."), footer);
    reviewAll_->setObjectName("session-selection.review-all");
    reviewSelected_ = smallButton(tr("Review Selected Sessions"), "arrow.right.circle",
                                  tr("Open only the selected sessions in the main Photo Review. Source files stay untouched."),
                                  footer);
    reviewSelected_->setObjectName("dovi.import.review-selected-sessions");
    reviewSelected_->setDefault(true);
    footerLayout->addWidget(calendar);
    footerLayout->addWidget(footerText_);
    footerLayout->addStretch(1);
    footerLayout->addWidget(cancel_);
    footerLayout->addWidget(reviewAll_);
    footerLayout->addWidget(reviewSelected_);
    column->addWidget(footer);

    // The lambdas hold a reference to the slice's flow, so the slice must outlive this screen.
    auto& flow = sessions_.discovery();
    connect(allSessions_, &QPushButton::clicked, this, [&flow] { flow.selectAllImportSessions(); });
    connect(clear_, &QPushButton::clicked, this, [&flow] { flow.clearSelectedImportSessions(); });
    connect(chooseAnother_, &QPushButton::clicked, this, [&flow] { flow.hooks().chooseSource(); });
    connect(cancel_, &QPushButton::clicked, this, [&flow] { flow.cancelImportSessionSelection(); });
    connect(reviewAll_, &QPushButton::clicked, this, [&flow] { flow.reviewAllImportSessions(); });
    connect(reviewSelected_, &QPushButton::clicked, this, [&flow] { flow.reviewSelectedImportSessions(); });
    // Fills texts and button states from the slice as it is now.
    refresh();
}

void SessionSelectionScreen::refresh() {
    const auto& state = sessions_.state();
    const auto& result = state.importSessionSelectionResult;
    // The model is refreshed first so the list's rows match the slice before the texts and
    // previews are updated.
    model_->refresh();
    // Without a result the three texts are cleared and buttons and previews are left alone.
    if (!result) {
        title_->clear();
        subtitle_->clear();
        footerText_->clear();
        return;
    }
    auto& flow = sessions_.discovery();
    const auto total = static_cast<std::int64_t>(result->sessions.size());
    const auto ticked = flow.selectedImportSessionCount();
    title_->setText(qs("Sessions in " + SessionDiscoveryTexts::sourceName(result->sourceURL)));
    subtitle_->setText(qs(SessionDiscoveryTexts::selectionSubtitle(*result)));
    footerText_->setText(
        qs(SessionDiscoveryTexts::selectionFooterTitle(ticked, total, flow.selectedImportSessionPhotoCount())));
    // All Sessions turns off once every session is ticked; Clear follows the slice's set of
    // selected IDs; Review Selected needs at least one tick.
    allSessions_->setEnabled(ticked != total);
    clear_->setEnabled(!state.selectedImportSessionIDs.empty());
    reviewSelected_->setEnabled(ticked > 0);
    // Asks last, after the model refresh has settled the rows.
    list_->requestVisiblePreviews();
}

}  // namespace kelvora
