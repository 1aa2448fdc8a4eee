/*
 * Builds the widgets for the upper sections of the Review & Export list: a metric grid, blocker
 * and warning boxes, a destination line and a filter bar. Each section is, or holds, a
 * ReviewExportBox that paints a rounded tinted backdrop under its layout. Owners push values in
 * through `refresh`, which may run repeatedly. The audit messages and collapse button rebuild only
 * when their input differs from what is shown. Heights come from `heightForWidth`, computed from
 * the grid arithmetic or the layout. User edits in the filter bar go to the `on…` callbacks, and
 * each callback is checked for being set before it is called.
 */
#include "ui/export/review_export_panels.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// Inner margin shared by every box, so all sections line up 10 px in from their backdrop.
constexpr int boxInset = 10;
// Lower bound for a summary-grid column; `cellMinimumWidth` raises it to the widest title's cell.
constexpr int columnLeastWidth = 150;
constexpr int cellMinimumHeight = 58;
constexpr int gridSpacing = 10;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The icon is two pixels larger than the text style's pixel size and fixed to that square, so a
// row does not reflow when the symbol changes; the pixmap is rendered at the label's device pixel
// ratio.
void setSymbol(QLabel* label, const char* symbol, style::TextStyle textStyle, const QColor& colour) {
    const int size = style::pixelSize(textStyle) + 2;
    label->setPixmap(iconPixmap(QString::fromLatin1(symbol), size, label->devicePixelRatioF(), colour));
    label->setFixedSize(size, size);
}

// QLabel draws its text in the WindowText role, so this recolours only this widget's text through
// its own palette.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The alpha is applied once here and the returned fill ignores the palette it is given, so this
// tint stays fixed while the theme changes.
ReviewExportBox::Fill colourFill(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return [colour](const QPalette&) { return colour; };
}

// A label of one symbol and one plain line; `elide` makes the text shrink.
struct SymbolLine {
    QWidget* widget;
    QLabel* symbol;
    QLabel* text;
};

// With `elide` the text is an ElidedLabel shrinking in the middle, otherwise a PlainLabel. Both
// labels are returned so callers can recolour or retext them later, as the destination summary
// does.
SymbolLine symbolLine(const char* symbol, const QString& text, const QFont& font, const QColor& colour, bool elide,
                      QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto* icon = new QLabel(widget);
    setSymbol(icon, symbol, style::TextStyle::callout, colour);
    QLabel* label = elide ? static_cast<QLabel*>(new ElidedLabel(text, Qt::ElideMiddle, widget))
                          : static_cast<QLabel*>(new PlainLabel(text, widget));
    label->setFont(font);
    setTextColour(label, colour);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    // Only the text takes stretch, so spare width goes to it and the icon keeps its fixed square.
    row->addWidget(label, 1);
    return {widget, icon, label};
}

}  // namespace

// ---------------------------------------------------------------- box

ReviewExportBox::ReviewExportBox(Fill fill, QWidget* parent, double radius)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

ReviewExportBox::Fill ReviewExportBox::quaternaryFill(double opacity) {
    // Unlike `colourFill`, this is evaluated on every paint with the widget's current palette, so
    // it follows palette changes.
    return [opacity](const QPalette& palette) { return style::quaternary(palette, opacity); };
}

// No pen, so only the fill is drawn; a radius of zero or less falls back to a plain rectangle
// covering the whole widget.
void ReviewExportBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_(palette()));
    if (radius_ > 0)
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    else
        painter.drawRect(rect());
}

// ---------------------------------------------------------------- summary grid

ReviewExportMetricCell::ReviewExportMetricCell(QWidget* parent) : ReviewExportBox(quaternaryFill(0.1), parent) {
    // The symbol column is a fixed 22 px wide, so titles start at the same x in every cell
    // whatever the icon.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(boxInset, boxInset, boxInset, boxInset);
    row->setSpacing(9);
    symbol_ = new QLabel(this);
    symbol_->setFixedWidth(22);
    symbol_->setAlignment(Qt::AlignCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = new PlainLabel({}, this);
    title_->setFont(style::font(style::TextStyle::caption));
    setTextColour(title_, style::secondary(palette()));
    value_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    value_->setFont(style::font(style::TextStyle::callout, QFont::DemiBold));
    column->addWidget(title_);
    column->addWidget(value_);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    // Keeps the cell at least 58 high even with empty labels; the grid also uses this as its floor
    // row height.
    setMinimumHeight(cellMinimumHeight);
}

void ReviewExportMetricCell::setMetric(const ReviewExportMetric& metric) {
    title_->setText(qs(metric.title));
    value_->setFullText(qs(metric.value));
    // The pixmap is re-rendered only when the symbol name changes, so its colour is the palette's
    // secondary colour at that moment.
    if (metric.symbol != symbolName_) {
        symbolName_ = metric.symbol;
        const int size = style::pixelSize(style::TextStyle::headline) + 3;
        symbol_->setPixmap(
            iconPixmap(qs(metric.symbol), size, devicePixelRatioF(), style::secondary(palette())));
    }
}

QString ReviewExportMetricCell::valueText() const { return value_->fullText(); }

// Sums both margins, the symbol width, the spacing, the title's advance and 2 px of slack. For
// example, 10 + 10 + 22 + 9 + 80 = 131 for an 80 px title. The value is not counted because it
// elides.
int ReviewExportMetricCell::titleWidth() const {
    const auto* row = layout();
    return row->contentsMargins().left() + row->contentsMargins().right() + symbol_->width() + row->spacing() +
           title_->fontMetrics().horizontalAdvance(title_->text()) + 2;
}

ReviewExportSummaryGrid::ReviewExportSummaryGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.review-export-summary"));
    for (auto& cell : cells_) cell = new ReviewExportMetricCell(this);
    static constexpr const char* names[] = {"total-photos", "review-groups", "keepers",      "unreviewed",
                                            "reviewed",     "warnings",      "destination", "ai-completeness"};
    for (std::size_t i = 0; i < cells_.size(); ++i)
        cells_[i]->setObjectName(QStringLiteral("dovi.import.review-export-metric.") + QLatin1String(names[i]));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ReviewExportSummaryGrid::cellMinimumWidth() const {
    int widest = columnLeastWidth;
    for (const auto* cell : cells_) widest = std::max(widest, cell->titleWidth());
    return widest;
}

// Each column needs its width plus one spacing, and the last needs no trailing spacing, hence the
// added spacing. For example, (650 + 10) / (150 + 10) = 4; at 100 px this gives 0, which is raised
// to 1.
int ReviewExportSummaryGrid::columnCount(int width) const {
    return std::max(1, (width + gridSpacing) / (cellMinimumWidth() + gridSpacing));
}

// The row count rounds up: eight cells in 3 columns make 3 rows. All rows use the first cell's
// height hint, floored at 58, so with 4 columns the height is 2 × 58 + 10 = 126.
int ReviewExportSummaryGrid::heightForWidth(int width) const {
    const int columns = columnCount(width);
    const int rows = (static_cast<int>(cells_.size()) + columns - 1) / columns;
    const int cellHeight = std::max(cellMinimumHeight, cells_[0]->sizeHint().height());
    return rows * cellHeight + (rows - 1) * gridSpacing;
}

// Prefers four columns, i.e. two rows of four cells.
QSize ReviewExportSummaryGrid::sizeHint() const {
    return {4 * cellMinimumWidth(), heightForWidth(4 * cellMinimumWidth())};
}
QSize ReviewExportSummaryGrid::minimumSizeHint() const {
    return {cellMinimumWidth(), heightForWidth(cellMinimumWidth())};
}

// Reads the first eight metrics by position, so `reviewExportMetrics` must return at least eight
// in the order of the object names. `place` follows because new titles can change the column
// count.
void ReviewExportSummaryGrid::refresh(const ImportReviewExportSummary& summary) {
    const auto metrics = reviewExportMetrics(summary);
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i]->setMetric(metrics[i]);
    place();
}

void ReviewExportSummaryGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Cells fill row-major with equal widths, and integer division may leave up to `columns - 1` spare
// pixels on the right. For example, at 650 px with 4 columns each cell is (650 − 30) / 4 = 155
// wide, at x = 0, 165, 330, 495.
void ReviewExportSummaryGrid::place() {
    const int columns = columnCount(width());
    const int cellWidth = (width() - (columns - 1) * gridSpacing) / columns;
    const int cellHeight = std::max(cellMinimumHeight, cells_[0]->sizeHint().height());
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const int column = static_cast<int>(i) % columns;
        const int row = static_cast<int>(i) / columns;
        cells_[i]->setGeometry(column * (cellWidth + gridSpacing), row * (cellHeight + gridSpacing), cellWidth,
                               cellHeight);
    }
}

// ---------------------------------------------------------------- audit messages

ReviewExportAuditMessages::ReviewExportAuditMessages(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // Blocker backdrop: red at 8 % opacity, fixed at construction.
    blocker_ = new ReviewExportBox(colourFill(style::colors::red(), 0.08), this);
    blocker_->setObjectName(QStringLiteral("dovi.import.review-export-blocker"));
    auto* blockerRow = new QHBoxLayout(blocker_);
    blockerRow->setContentsMargins(boxInset, boxInset, boxInset, boxInset);
    blockerRow->setSpacing(6);
    auto* blockerSymbol = new QLabel(blocker_);
    setSymbol(blockerSymbol, "xmark.octagon.fill", style::TextStyle::callout, style::colors::red());
    blockerText_ = new PlainLabel({}, blocker_);
    blockerText_->setFont(style::font(style::TextStyle::callout, QFont::DemiBold));
    blockerText_->setWordWrap(true);
    setTextColour(blockerText_, style::colors::red());
    blockerRow->addWidget(blockerSymbol, 0, Qt::AlignTop);
    blockerRow->addWidget(blockerText_, 1);

    warnings_ = new ReviewExportBox(colourFill(style::colors::orange(), 0.08), this);
    warnings_->setObjectName(QStringLiteral("dovi.import.review-export-warnings"));
    warningLines_ = new QVBoxLayout(warnings_);
    warningLines_->setContentsMargins(boxInset, boxInset, boxInset, boxInset);
    warningLines_->setSpacing(5);

    column->addWidget(blocker_);
    column->addWidget(warnings_);
    // Both boxes start hidden and only `refresh` shows one, when it has a blocker or at least one
    // warning.
    blocker_->hide();
    warnings_->hide();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Returns zero while nothing is shown, so the list can collapse the section; otherwise the box
// layout gives the height of the visible boxes.
int ReviewExportAuditMessages::heightForWidth(int width) const {
    return empty_ ? 0 : layout()->totalHeightForWidth(width);
}

void ReviewExportAuditMessages::refresh(const ImportReviewExportSummary& summary) {
    auto blocker = summary.exportBlocker();
    auto warnings = summary.warnings();
    // Compares with what is on screen, so a refresh with the same audit leaves the labels and
    // their layout untouched.
    if (blocker != shownBlocker_) {
        shownBlocker_ = blocker;
        blockerText_->setText(qs(blocker.value_or("")));
        blocker_->setVisible(blocker.has_value());
    }
    if (warnings != shownWarnings_) {
        // Any difference in the warning list rebuilds every line: each item is taken off until the
        // layout is empty, and its widget is deleted before the item itself.
        while (auto* item = warningLines_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const QFont font = style::font(style::TextStyle::caption, QFont::Medium);
        for (const auto& line : warnings) {
            auto built = symbolLine("exclamationmark.triangle.fill", qs(line), font, style::colors::orange(), false,
                                    warnings_);
            // Wraps so a long warning grows the box's height instead of widening the section.
            static_cast<QLabel*>(built.text)->setWordWrap(true);
            warningLines_->addWidget(built.widget);
        }
        shownWarnings_ = std::move(warnings);
        warnings_->setVisible(!shownWarnings_.empty());
    }
    // Derived from the shown state after both updates, so `isEmpty` and `heightForWidth` agree
    // with what is visible.
    empty_ = !shownBlocker_ && shownWarnings_.empty();
}

// ---------------------------------------------------------------- destination summary

ReviewExportDestinationSummary::ReviewExportDestinationSummary(QWidget* parent)
    : ReviewExportBox(quaternaryFill(0.08), parent) {
    setObjectName(QStringLiteral("dovi.import.review-export-destination-summary"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(boxInset, boxInset, boxInset, boxInset);
    row->setSpacing(12);
    // The title's colour is read once from the palette at construction.
    const QColor text = palette().color(QPalette::WindowText);
    auto title = symbolLine("folder", QStringLiteral("Destination"), style::font(style::TextStyle::callout, QFont::DemiBold),
                            text, false, this);
    destination_ = new ElidedLabel({}, Qt::ElideMiddle, this);
    destination_->setObjectName(QStringLiteral("dovi.import.review-export-destination-path"));
    destination_->setFont(style::font(style::TextStyle::caption));
    setTextColour(destination_, style::secondary(palette()));
    const QFont caption = style::font(style::TextStyle::caption, QFont::Medium);
    // Starts as an empty line with the "circle" symbol; `refresh` sets its text, colour and
    // symbol.
    auto editor = symbolLine("circle", {}, caption, style::secondary(palette()), false, this);
    editor.widget->setObjectName(QStringLiteral("dovi.import.review-export-photo-editor-state"));
    editorSymbol_ = editor.symbol;
    editor_ = static_cast<PlainLabel*>(editor.text);
    // Elided so a long blocker message shortens in the middle instead of pushing the row wider.
    auto readiness = symbolLine("checkmark.seal.fill", {}, caption, style::colors::green(), true, this);
    readiness.widget->setObjectName(QStringLiteral("dovi.import.review-export-readiness"));
    readinessSymbol_ = readiness.symbol;
    readiness_ = static_cast<ElidedLabel*>(readiness.text);
    row->addWidget(title.widget);
    // Destination and readiness share spare width 2 : 1.
    row->addWidget(destination_, 2);
    row->addSpacing(8);
    row->addStretch(0);
    row->addWidget(editor.widget);
    row->addWidget(readiness.widget, 1);
}

// The editor flag picks the editor's text, colour and symbol together, and so does the blocker for
// readiness. With no blocker, readiness shows green "Ready to copy"; with one, it shows the
// blocker text in red.
void ReviewExportDestinationSummary::refresh(const ImportReviewExportSummary& summary, bool openInPhotoEditor) {
    destination_->setFullText(qs(summary.destinationTitle()));
    const QColor editorColour = openInPhotoEditor ? style::colors::green() : style::secondary(palette());
    editor_->setText(openInPhotoEditor ? QStringLiteral("Photo editor after verified copy")
                                       : QStringLiteral("Photo editor off"));
    setTextColour(editor_, editorColour);
    setSymbol(editorSymbol_, openInPhotoEditor ? "checkmark.circle" : "circle", style::TextStyle::callout,
              editorColour);
    const auto blocker = summary.exportBlocker();
    const QColor readinessColour = blocker ? style::colors::red() : style::colors::green();
    readiness_->setFullText(blocker ? qs(*blocker) : QStringLiteral("Ready to copy"));
    setTextColour(readiness_, readinessColour);
    setSymbol(readinessSymbol_, blocker ? "xmark.octagon.fill" : "checkmark.seal.fill", style::TextStyle::callout,
              readinessColour);
}

QString ReviewExportDestinationSummary::destinationText() const { return destination_->fullText(); }
QString ReviewExportDestinationSummary::editorText() const { return editor_->text(); }
QString ReviewExportDestinationSummary::readinessText() const { return readiness_->fullText(); }

// ---------------------------------------------------------------- filter box

ReviewExportFilterControls::ReviewExportFilterControls(QWidget* parent)
    : ReviewExportBox(quaternaryFill(0.08), parent) {
    setObjectName(QStringLiteral("dovi.import.review-export-controls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(boxInset, boxInset, boxInset, boxInset);
    column->setSpacing(10);

    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("dovi.import.review-export-filter"));
    segments->setAccessibleName(QStringLiteral("Review & Export view"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // The buttons are exclusive and their ids are the filter enum values, so `idClicked` casts
    // straight back to the filter.
    filters_ = new QButtonGroup(this);
    filters_->setExclusive(true);
    for (const auto filter : EnumStrings<ImportReviewExportFilter>::allCases) {
        auto* button = new QToolButton(segments);
        button->setText(actionText(QString::fromUtf8(reviewExportFilterTitle(filter).data(),
                                                     static_cast<qsizetype>(reviewExportFilterTitle(filter).size()))));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setObjectName(QStringLiteral("dovi.import.review-export-filter.") +
                              QString::fromUtf8(toString(filter).data(), static_cast<qsizetype>(toString(filter).size())));
        filters_->addButton(button, static_cast<int>(filter));
        segmentRow->addWidget(button);
    }
    // Keeps the segment row at 460 px or its natural width, whichever is larger.
    segments->setMinimumWidth(std::max(460, segments->sizeHint().width()));
    connect(filters_, &QButtonGroup::idClicked, this, [this](int id) {
        if (onFilter) onFilter(static_cast<ImportReviewExportFilter>(id));
    });

    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("dovi.import.review-export-search"));
    search_->setPlaceholderText(QStringLiteral("Search filename"));
    search_->setMinimumWidth(180);
    search_->setMaximumWidth(280);
    // `textEdited` fires only for user edits, not for `setText`, so writing the field back in
    // `refresh` does not echo into `onSearch`.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onSearch) onSearch(text.toStdString());
    });

    collapse_ = new QToolButton;
    collapse_->setObjectName(QStringLiteral("dovi.import.review-export-collapse-groups"));
    collapse_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    collapse_->setAutoRaise(false);
    setPlainToolTip(collapse_, QStringLiteral("Collapse or expand selected keeper groups."));
    connect(collapse_, &QToolButton::clicked, this, [this] {
        if (onToggleGroups) onToggleGroups();
    });

    // One row when it fits; else the filter above the search and the button.
    auto* fit = new FirstFitContainer;
    auto* wide = new QHBoxLayout;
    wide->setContentsMargins(0, 0, 0, 0);
    wide->setSpacing(10);
    wide->addItem(fit->item(segments));
    wide->addItem(fit->item(search_));
    wide->addSpacing(8);
    wide->addStretch(1);
    wide->addItem(fit->item(collapse_));
    fit->addArrangement(wide);
    auto* narrow = new QVBoxLayout;
    narrow->setContentsMargins(0, 0, 0, 0);
    narrow->setSpacing(10);
    narrow->addItem(fit->item(segments));
    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    second->addItem(fit->item(search_));
    second->addSpacing(8);
    second->addStretch(1);
    second->addItem(fit->item(collapse_));
    narrow->addLayout(second);
    fit->addArrangement(narrow);
    column->addWidget(fit);

    caption_ = new PlainLabel;
    caption_->setObjectName(QStringLiteral("dovi.import.review-export-showing"));
    caption_->setFont(style::font(style::TextStyle::caption));
    setTextColour(caption_, style::secondary(palette()));
    column->addWidget(caption_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes the height from the layout, which includes whichever arrangement the first-fit container
// reports for that width.
int ReviewExportFilterControls::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void ReviewExportFilterControls::refresh(ImportReviewExportFilter filter, const std::string& searchText,
                                         bool groupsExpanded, std::size_t shown, std::size_t total) {
    // `setChecked` does not emit `idClicked`, so syncing the selection never calls `onFilter`; a
    // filter with no button is ignored.
    if (auto* button = filters_->button(static_cast<int>(filter)); button && !button->isChecked())
        button->setChecked(true);
    // The field keeps its cursor while the text it sent comes back.
    if (const QString text = qs(searchText); search_->text() != text) search_->setText(text);
    // `shownExpanded_` starts empty, so the first refresh always sets the button's title and icon;
    // later ones change them only when the state flips.
    if (shownExpanded_ != groupsExpanded) {
        shownExpanded_ = groupsExpanded;
        const auto title = reviewExportCollapseTitle(groupsExpanded);
        const auto symbol = reviewExportCollapseSymbol(groupsExpanded);
        collapse_->setText(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
        collapse_->setIcon(icon(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()))));
    }
    // Rewritten on every refresh, since the shown and total counts change with the filter and
    // search.
    caption_->setText(qs(reviewExportShowingCaption(shown, total)));
}

}  // namespace kelvora
