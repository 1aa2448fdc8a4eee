/*
 * Lays out, paints and hit-tests the painted rows of the Review & Export list: keeper-group
 * headers, rows of keeper cards, and the warnings and no-keeper panels. elements() turns one row
 * and its rectangle into a flat list of positioned parts. That one list drives painting, clicks,
 * tooltips and the probe's identifiers and rectangles. rowHeight() must add up to what elements()
 * lays out, and the row delegate passes its heights to the list. refresh() stores the summary and
 * rebuilds the row model. A viewport event filter paints panel backdrops, routes clicks and
 * tooltips, and re-lays rows when a resize changes the column count.
 */
#include "ui/export/review_export_group_rows.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "ui/export/review_export_screen.h"
#include "ui/kit/icons.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/review_export/keeper_group_texts.h"

namespace kelvora {

namespace {

using Kind = ReviewExportPaintedRow::Kind;
using Element = ReviewExportGroupRows::Element;
using Type = Element::Type;
using Act = ReviewExportGroupRows::Act;
using TS = style::TextStyle;

// Pixel sizes shared by elements(), rowHeight() and cardHeight(). Changing one moves the painted
// parts and their click areas together.
constexpr int buttonHeight = 22;
constexpr int groupPadding = 10;
constexpr int panelInset = 10;
constexpr int cardInset = 9;
constexpr int cardSpacing = 7;
// The list puts half its row gap around every row (ReviewExportListView).
constexpr int listRowSpacing = 7;

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Element keeps its text style as an int, which is cast back here. Bold wins over semibold.
QFont fontOf(int textStyle, bool bold, bool semibold) {
    const auto ts = static_cast<TS>(textStyle);
    if (bold) return style::font(ts, QFont::Bold);
    if (semibold) return style::font(ts, QFont::DemiBold);
    return style::font(ts);
}

QFont fontOf(const Element& e) { return fontOf(e.font, e.bold, e.semibold); }

int lineHeight(TS textStyle, bool bold = false) {
    return QFontMetrics(fontOf(static_cast<int>(textStyle), bold, false)).height();
}

// Icons are drawn two pixels larger than their text style's pixel size.
int symbolSize(int textStyle) { return style::pixelSize(static_cast<TS>(textStyle)) + 2; }

// The room a one-line text needs: its advance and two pixels for the last
// glyph's overhang (eliding otherwise drops whole letters for one pixel).
int textWidth(const QString& text, int textStyle, bool bold, bool semibold) {
    return QFontMetrics(fontOf(textStyle, bold, semibold)).horizontalAdvance(text) + 2;
}

// The button font: small controls.
constexpr int buttonFont = static_cast<int>(TS::caption);

// The width is 8 padding, a 12-pixel icon (the iconSize paintRow uses), 4 of gap plus the text,
// and 8 padding. An empty title gives a 28-pixel icon-only button.
int buttonWidth(const QString& title) {
    return 8 + 12 + (title.isEmpty() ? 0 : 4 + textWidth(title, buttonFont, false, false)) + 8;
}

// The width is 8 + icon + 4 + bold text + 8. Badges subtract 4 from it because they inset their
// content by 6 rather than 8 on each side.
int pillWidth(const QString& title, int textStyle) {
    return 8 + symbolSize(textStyle) + 4 + textWidth(title, textStyle, true, false) + 8;
}

// `text` wrapped to `width` in at most `maxLines` lines; the last shown line
// is elided when the text goes on.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    // Empty text or a width of zero or less gives no lines, so callers size such text at zero
    // height.
    if (text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text, font);
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // On the last allowed line, text that goes on is elided from this line's start to the end.
        // For example, with maxLines 2 and text needing three lines, the first line is kept and
        // the second ends with an ellipsis.
        if (lines.size() + 1 == maxLines && line.textStart() + line.textLength() < text.size()) {
            lines.push_back(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // Trimming drops the space left at a word break.
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
        if (lines.size() == maxLines) break;
    }
    layout.endLayout();
    return lines;
}

Element text(const QRect& rect, const QString& content, TS textStyle, const QColor& colour, bool semibold = false,
             Qt::TextElideMode elide = Qt::ElideRight) {
    Element e;
    e.type = Type::text;
    e.rect = rect;
    e.text = content;
    e.font = static_cast<int>(textStyle);
    e.semibold = semibold;
    e.colour = colour;
    e.elide = elide;
    return e;
}

Element button(const QRect& rect, const QString& title, const char* symbol, Act act, const QString& identifier,
               const QString& key, const QString& help) {
    Element e;
    e.type = Type::button;
    e.rect = rect;
    e.text = title;
    e.symbol = QString::fromLatin1(symbol);
    e.font = buttonFont;
    e.act = act;
    e.identifier = identifier;
    e.key = key;
    e.help = help;
    return e;
}

// The pill is centred vertically on leftCentre. Its height is 4 + a bold caption2 line + 4. Its
// help repeats the title so hovering shows it.
Element pill(const QPoint& leftCentre, ImportBurstReviewState state, const QPalette& palette) {
    const auto p = reviewExportStatePill(state);
    Element e;
    e.type = Type::pill;
    e.text = qs(p.title);
    e.symbol = qs(p.symbol);
    e.font = static_cast<int>(TS::caption2);
    e.bold = true;
    e.colour = p.green ? style::colors::green() : style::secondary(palette);
    e.help = e.text;
    const int height = 4 + lineHeight(TS::caption2, true) + 4;
    e.rect = QRect(leftCentre.x(), leftCentre.y() - height / 2, pillWidth(e.text, e.font), height);
    return e;
}

Element label(const QRect& rect, const QString& title, const QString& symbol, TS textStyle, const QColor& colour,
              bool semibold) {
    Element e = text(rect, title, textStyle, colour, semibold);
    e.type = Type::label;
    e.symbol = symbol;
    return e;
}

// The "Mark Reviewed" button ending at `right`; returns its left edge.
int markReviewedButton(std::vector<Element>& out, int right, int y, const QString& key) {
    const QString title = qs(reviewExportMarkReviewedTitle);
    const int width = buttonWidth(title);
    out.push_back(button(QRect(right - width, y, width, buttonHeight), title, "checkmark.circle", Act::markReviewed,
                         QStringLiteral("dovi.import.review-export-mark-reviewed"), key,
                         qs(reviewExportMarkReviewedHelp)));
    return right - width;
}

QString groupID(const ImportReviewExportGroup& group) { return qs(group.id); }
QString photoKey(const ImportMediaItem& item) { return QString::fromStdString(item.id.string()); }

// There are two base info lines, plus one for a moment and one for a reject conflict. refresh
// hashes the same two flags, so a change to either re-lays the rows.
int infoLineCount(const ImportReviewExportKeeperCard& card) {
    return 2 + (card.momentInfo ? 1 : 0) + (card.hasRejectConflict ? 1 : 0);
}

// The sum follows the card's layout in elements(): inset, thumbnail, name line, info block with
// 2-pixel gaps between lines, the button row, then inset. Both must change together, or the
// buttons fall outside the card.
int cardHeight(const ImportReviewExportKeeperCard& card) {
    const int lines = infoLineCount(card);
    const int info = lines * lineHeight(TS::caption2) + (lines - 1) * 2;
    return cardInset + ReviewExportGroupRows::thumbnailHeight + cardSpacing + lineHeight(TS::caption) + cardSpacing +
           info + cardSpacing + buttonHeight + cardInset;
}

// The delegate of the whole list: section rows are as high as their widget
// at the row width (they paint themselves); painted rows ask the rows.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(QListView* view, ReviewExportGroupRows* rows) : QStyledItemDelegate(view), view_(view), rows_(rows) {}

    // The row width is the viewport's width minus the row gap on both sides. Painted rows ask
    // rowHeight. Section rows take their index widget's height for that width, or 0 while they
    // have no widget.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = std::max(1, view_->viewport()->width() - 2 * listRowSpacing);
        if (index.row() >= reviewExportSectionRowCount) return {width, rows_->rowHeight(index.row(), width)};
        const QWidget* widget = view_->indexWidget(index);
        if (!widget) return {width, 0};
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        return {width, std::max(0, height)};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Section rows are drawn by their own index widgets, so the delegate paints nothing for
        // them.
        if (index.row() < reviewExportSectionRowCount) return;
        painter->save();
        rows_->paintRow(*painter, index.row(), option.rect, option.palette);
        painter->restore();
    }

private:
    QListView* view_;
    ReviewExportGroupRows* rows_;
};

}  // namespace

ReviewExportGroupRows::ReviewExportGroupRows(ReviewExportListView* list, ReviewExportRowsModel* rows, Actions actions,
                                             QObject* parent)
    : QObject(parent), list_(list), rows_(rows), actions_(std::move(actions)) {
    // Image loads start after a 35 ms delay. When an image is ready the viewport repaints, and
    // that repaint asks images_ for it again.
    images_ = new PaintedImageRequests(nullptr, nullptr, this);
    images_->setStartDelay(std::chrono::milliseconds(35));
    connect(images_, &PaintedImageRequests::imageReady, list_->viewport(), [this] { list_->viewport()->update(); });
    // The delegate, the viewport filter and the probe callbacks all refer to this object, which is
    // why the destructor unhooks the probe.
    list_->setItemDelegate(new RowDelegate(list_, this));
    list_->viewport()->installEventFilter(this);
    list_->setProbeItemProvider([this] { return identifiers(); },
                                [this](const QString& identifier) { return itemRect(identifier); });
}

ReviewExportGroupRows::~ReviewExportGroupRows() {
    // The probe callbacks capture `this`. Clearing them keeps a list that outlives this object
    // from calling into it.
    if (list_) list_->setProbeItemProvider({}, {});
}

// n cards of the minimum width fit when n·min + (n−1)·spacing ≤ width, which gives (width +
// spacing) / (min + spacing), at least 1. For example, were the minimum 200 and the spacing 10, a
// 640-pixel row gives 650 / 210 = 3 columns.
std::size_t ReviewExportGroupRows::columns(int width) {
    return static_cast<std::size_t>(std::max(1, (width + gridSpacing) / (cardMinimumWidth + gridSpacing)));
}

const ImportReviewExportGroup* ReviewExportGroupRows::groupAt(std::size_t position) const {
    // Returns null without a summary or past the last group. Each caller then skips the row.
    if (!summary_ || position >= summary_->groups.size()) return nullptr;
    return &summary_->groups[position];
}

void ReviewExportGroupRows::refresh(const ImportReviewExportSummary* summary,
                                    const std::vector<std::size_t>& displayGroups, bool groupsExpanded,
                                    bool warningsExpanded, bool noKeeperGroupsExpanded) {
    // The summary is kept by pointer and read on every paint, click and tooltip, so it must stay
    // alive until the next refresh.
    summary_ = summary;
    displayGroups_ = displayGroups;
    groupsExpanded_ = groupsExpanded;
    warningsExpanded_ = warningsExpanded;
    noKeeperGroupsExpanded_ = noKeeperGroupsExpanded;
    // layoutRows reports whether the painted rows changed.
    const bool rowsChanged = layoutRows();
    // Heights follow the texts (a reason gone, a conflict line): lay the rows
    // out again only when what they depend on moved.
    std::size_t heights = 0;
    // Folds each value into one running hash. Because the order matters, moved reasons or flags
    // also change the key.
    const auto mix = [&heights](std::size_t value) { heights ^= value + 0x9e3779b97f4a7c15ULL + (heights << 6) + (heights >> 2); };
    if (summary_) {
        for (const auto& group : summary_->groups) {
            mix(group.keepers.size());
            for (const auto& reason : group.warningReasons) mix(std::hash<std::string>{}(reason));
            for (const auto& card : group.keepers) mix((card.momentInfo ? 2u : 0u) + (card.hasRejectConflict ? 1u : 0u));
        }
    }
    // The list re-measures rows only when the row set or a height input changed, which avoids a
    // full relayout on every refresh.
    if (rowsChanged || heights != heightsKey_) {
        heightsKey_ = heights;
        list_->relayoutRows();
    }
    // The viewport is repainted every time, since texts and states may change without any height
    // change.
    list_->viewport()->update();
}

bool ReviewExportGroupRows::layoutRows() {
    // The column count uses the same inner width as the delegate's sizeHint, so cards fill the
    // rows the list sizes.
    columns_ = columns(std::max(1, list_->viewport()->width() - 2 * listRowSpacing));
    // Without a summary the painted rows are cleared.
    if (!summary_) return rows_->setPaintedRows({});
    return rows_->setPaintedRows(reviewExportPaintedRows(*summary_, displayGroups_, groupsExpanded_,
                                                         warningsExpanded_, noKeeperGroupsExpanded_, columns_));
}

// ---------------------------------------------------------------- layout

std::vector<Element> ReviewExportGroupRows::elements(int row, const QRect& rect) const {
    // Parts are pushed in paint order. clickAt takes the first part with an action, and helpAt
    // searches from the last part.
    std::vector<Element> out;
    const ReviewExportPaintedRow* painted = rows_->paintedRow(row);
    if (!painted) return out;
    const QPalette palette = list_->palette();
    const QColor secondary = style::secondary(palette);
    const QColor textColour = palette.color(QPalette::WindowText);
    // A row closes its panel when no row follows, the next row belongs to another panel, or the
    // next row starts a new panel. Such a row gets the bottom inset.
    const auto isLastOfPanel = [&] {
        const ReviewExportPaintedRow* next = rows_->paintedRow(row + 1);
        return !next || next->panel != painted->panel || next->kind == Kind::panelHeader;
    };

    switch (painted->kind) {
    case Kind::keeperGroupsTitle: {
        Element e = text(rect, qs(reviewExportKeeperGroupsTitle), TS::headline, textColour, true);
        e.identifier = QStringLiteral("dovi.import.review-export-groups");
        out.push_back(e);
        break;
    }
    case Kind::noKeepers: {
        // The 16-pixel inset above and below matches the height rowHeight gives this row.
        Element e = text(rect.adjusted(0, 16, 0, -16), qs(reviewExportNoKeepersText), TS::callout, secondary);
        e.identifier = QStringLiteral("dovi.import.review-export-no-keepers");
        out.push_back(e);
        break;
    }
    case Kind::hiddenCards:
        out.push_back(text(rect, qs(reviewExportHiddenCardsText(painted->hiddenCount)), TS::caption, secondary));
        break;
    case Kind::groupHeader: {
        const auto* group = groupAt(painted->group);
        if (!group) break;
        const QString id = groupID(*group);
        Element frame;
        frame.type = Type::divider;
        frame.rect = rect;
        frame.identifier = QStringLiteral("dovi.import.review-export-group-row");
        frame.key = id;
        frame.lines = painted->endsGroup ? 1 : 0;  // the divider is drawn on the group's last row
        out.push_back(frame);

        // The header's controls are placed from right to left. The keeper count is flush right,
        // then Mark Reviewed, then Open group. The title and pill then take what is left from the
        // left edge.
        int y = rect.top() + groupPadding;
        const int centre = y + buttonHeight / 2;
        int right = rect.right() + 1;
        const QString count = qs(reviewExportKeeperCountText(group->keepers.size()));
        const int countWidth = textWidth(count, static_cast<int>(TS::caption), false, true);
        out.push_back(text(QRect(right - countWidth, y, countWidth, buttonHeight), count, TS::caption, secondary, true));
        right -= countWidth + 9;
        // Mark Reviewed appears only for groups not yet reviewed. Its left edge minus a 9-pixel
        // gap becomes the new right edge.
        if (group->reviewState != ImportBurstReviewState::reviewed) right = markReviewedButton(out, right, y, id) - 9;
        {
            const QString title = QStringLiteral("Open group");
            const int width = buttonWidth(title);
            out.push_back(button(QRect(right - width, y, width, buttonHeight), title, "arrow.uturn.left",
                                 Act::openGroup, QStringLiteral("dovi.import.review-export-open-group"), id,
                                 qs(reviewExportOpenGroupHelp(*group))));
            right -= width + 8;
        }
        const QString title = qs(group->title());
        const int pillW = pillWidth(qs(reviewExportStatePill(group->reviewState).title), static_cast<int>(TS::caption2));
        const int symbol = symbolSize(static_cast<int>(TS::callout));
        // Room for the title is what remains after gaps of 9 before and after the pill. For
        // example, with a right edge 500 pixels from the left and an 80-pixel pill, the title gets
        // at most 500 − 9 − 80 − 9 = 402 pixels, or less if its icon and text need less.
        const int titleRoom = std::max(0, right - 9 - pillW - 9 - rect.left());
        const int titleWidth =
            std::min(titleRoom, symbol + 5 + textWidth(title, static_cast<int>(TS::callout), false, true));
        out.push_back(label(QRect(rect.left(), y, titleWidth, buttonHeight), title, qs(reviewExportGroupSymbol(*group)),
                            TS::callout, textColour, true));
        // The pill starts 9 pixels after the title and is centred on the button line.
        out.push_back(pill(QPoint(rect.left() + titleWidth + 9, centre), group->reviewState, palette));
        y += buttonHeight;

        const QString reasons = qs(reviewExportReasonsText(*group));
        if (!reasons.isEmpty()) {
            // The rectangle starts with height 0. After wrapping to at most two lines, the height
            // is set to the line count, and y moves below the text.
            Element e = text(QRect(rect.left(), y + 10, rect.width(), 0), reasons, TS::caption, style::colors::orange());
            const QStringList lines = wrapLines(reasons, fontOf(e), rect.width(), 2);
            e.lines = static_cast<int>(lines.size());
            e.rect.setHeight(e.lines * lineHeight(TS::caption));
            e.help = reasons;
            out.push_back(e);
            y = e.rect.bottom() + 1;
        }
        // A group without keepers gets one extra caption line. rowHeight adds the same 10 + line
        // height.
        if (group->keepers.empty()) {
            out.push_back(text(QRect(rect.left(), y + 10, rect.width(), lineHeight(TS::caption)),
                               qs(reviewExportNoKeepersInGroupText), TS::caption, secondary));
        }
        break;
    }
    case Kind::cardRow: {
        const auto* group = groupAt(painted->group);
        if (!group) break;
        Element frame;
        frame.type = Type::divider;
        frame.rect = rect;
        frame.lines = painted->endsGroup ? 1 : 0;
        out.push_back(frame);
        // The count is clamped to at least 1 so the card width never divides by zero.
        const auto columns = std::max<std::size_t>(1, columns_);
        // The spacing between columns is taken off the row width and the rest is split evenly. For
        // example, were the spacing 10, a 640-pixel row with three columns gives (640 − 20) / 3 =
        // 206-pixel cards.
        const int cardWidth =
            std::max(1, (rect.width() - gridSpacing * static_cast<int>(columns - 1)) / static_cast<int>(columns));
        for (std::size_t i = 0; i < painted->cardCount; ++i) {
            const std::size_t position = painted->firstCard + i;
            // The row may announce more cards than the group still has, so the loop stops at the
            // group's end.
            if (position >= group->keepers.size()) break;
            const auto& card = group->keepers[position];
            const QString key = photoKey(card.item);
            const QRect cardRect(rect.left() + static_cast<int>(i) * (cardWidth + gridSpacing), rect.top(), cardWidth,
                                 cardHeight(card));
            Element background;
            background.type = Type::card;
            background.rect = cardRect;
            background.identifier = QStringLiteral("dovi.import.review-export-keeper-card");
            background.key = key;
            // `card` holds the keeper's index in the group. paintRow uses it to find the preview
            // and run uses it to find the keeper.
            background.card = position;
            out.push_back(background);

            const QRect inner = cardRect.adjusted(cardInset, cardInset, -cardInset, -cardInset);
            Element thumbnail;
            thumbnail.type = Type::thumbnail;
            thumbnail.rect = QRect(inner.left(), inner.top(), inner.width(), thumbnailHeight);
            thumbnail.card = position;
            thumbnail.key = key;
            out.push_back(thumbnail);

            const int badgeHeight = 4 + lineHeight(TS::caption2, true) + 4;
            // Badges are white text on the thumbnail. The keep status goes at the top left and the
            // moment badge at the bottom left, 6 pixels in from the edges.
            const auto badge = [&](const QString& title, std::string_view symbol, bool bottom) {
                Element e;
                e.type = Type::badge;
                e.text = title;
                e.symbol = qs(symbol);
                e.font = static_cast<int>(TS::caption2);
                e.bold = true;
                e.colour = Qt::white;
                // The width is capped to the thumbnail's width minus 6 on each side. Negative
                // widths on very narrow cards become 0.
                const int width = std::min(thumbnail.rect.width() - 12, pillWidth(title, e.font) - 4);
                const int top = bottom ? thumbnail.rect.bottom() + 1 - 6 - badgeHeight : thumbnail.rect.top() + 6;
                e.rect = QRect(thumbnail.rect.left() + 6, top, std::max(0, width), badgeHeight);
                return e;
            };
            out.push_back(badge(qs(reviewExportKeepStatusWord(card.item)), reviewExportKeepBadgeSymbol(card.item), false));
            if (card.momentInfo) {
                out.push_back(badge(qs(reviewExportMomentLabel(*card.momentInfo)), "rectangle.stack.fill", true));
            }
            // From here the name, the info lines and the buttons stack downwards, matching
            // cardHeight's sum.
            int y = thumbnail.rect.bottom() + 1 + cardSpacing;
            Element name = text(QRect(inner.left(), y, inner.width(), lineHeight(TS::caption)),
                                qs(reviewExportFileName(card.item)), TS::caption, textColour, true, Qt::ElideMiddle);
            name.help = name.text;
            out.push_back(name);
            y += name.rect.height() + cardSpacing;
            for (const auto& line : reviewExportInfoLines(card)) {
                out.push_back(text(QRect(inner.left(), y, inner.width(), lineHeight(TS::caption2)), qs(line.text),
                                   TS::caption2, line.red ? style::colors::red() : secondary));
                y += lineHeight(TS::caption2) + 2;
            }
            // Each info line added a 2-pixel gap. Taking 2 off cardSpacing cancels the last line's
            // gap, as cardHeight counts only the gaps between lines.
            y += cardSpacing - 2;
            int x = inner.left();
            // Each card action maps to its Act of the same name. Unlisted values stay Act::none
            // and are ignored by clicks.
            for (const auto& control : reviewExportCardControls(card)) {
                Act act = Act::none;
                switch (control.action) {
                case ReviewExportCardAction::openPhoto: act = Act::openPhoto; break;
                case ReviewExportCardAction::openPhotoGroup: act = Act::openPhotoGroup; break;
                case ReviewExportCardAction::openMoment: act = Act::openMoment; break;
                case ReviewExportCardAction::ratingMenu: act = Act::ratingMenu; break;
                case ReviewExportCardAction::removeKeeper: act = Act::removeKeeper; break;
                }
                // The card's controls are icon-only 28-pixel buttons, 6 pixels apart, all keyed by
                // the keeper's photo key.
                const int width = buttonWidth({});
                Element e = button(QRect(x, y, width, buttonHeight), {}, control.symbol.data(), act,
                                   qs(control.identifier), key, qs(control.help));
                e.card = position;
                out.push_back(e);
                x += width + 6;
            }
        }
        break;
    }
    case Kind::panelHeader: {
        const bool warnings = painted->panel == ReviewExportPanel::warnings;
        // An expanded panel's header has no bottom inset, because the panel continues in the next
        // rows.
        const QRect inner = rect.adjusted(panelInset, panelInset, -panelInset, painted->expanded ? 0 : -panelInset);
        const int height = lineHeight(TS::headline) + 4;
        // The toggle has no text and spans the whole header width. Because it is pushed before the
        // title and is the only part with an action, a click anywhere on the header toggles the
        // panel.
        Element toggle;
        toggle.type = Type::label;
        toggle.rect = QRect(inner.left(), inner.top(), inner.width(), height);
        toggle.text = QString();
        toggle.symbol = painted->expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
        toggle.font = static_cast<int>(TS::headline);
        toggle.colour = secondary;
        toggle.act = Act::togglePanel;
        toggle.identifier = warnings ? QStringLiteral("dovi.import.review-export-warning-panel")
                                     : QStringLiteral("dovi.import.review-export-no-keeper-panel");
        toggle.key = QStringLiteral("disclosure");
        out.push_back(toggle);
        // The title starts after the chevron's icon plus 6 pixels.
        const int chevron = symbolSize(toggle.font) + 6;
        out.push_back(label(QRect(inner.left() + chevron, inner.top(), inner.width() - chevron, height),
                            qs(warnings ? reviewExportWarningsTitle : reviewExportNoKeeperGroupsTitle),
                            warnings ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("tray"),
                            TS::headline, warnings ? style::colors::orange() : textColour, true));
        break;
    }
    case Kind::panelEmpty: {
        const bool warnings = painted->panel == ReviewExportPanel::warnings;
        // The bottom inset applies only when this row ends its panel, as rowHeight also decides.
        const QRect inner = rect.adjusted(panelInset, 0, -panelInset, isLastOfPanel() ? -panelInset : 0);
        out.push_back(text(QRect(inner.left(), inner.top(), inner.width(), lineHeight(TS::caption)),
                           qs(warnings ? reviewExportNoWarningsText : reviewExportEveryGroupHasKeeperText),
                           TS::caption, secondary));
        break;
    }
    case Kind::panelLine: {
        const auto* group = groupAt(painted->group);
        if (!group) break;
        const bool warnings = painted->panel == ReviewExportPanel::warnings;
        const QString id = groupID(*group);
        // The panel prefix keeps the keys of the same group's buttons distinct between the
        // warnings panel, the no-keeper panel and the group header.
        const QString key = (warnings ? QStringLiteral("warnings/") : QStringLiteral("no-keeper/")) + id;
        const QRect inner = rect.adjusted(panelInset, 0, -panelInset, 0);
        const int y = inner.top();
        const int centre = y + buttonHeight / 2;
        int right = inner.right() + 1;
        if (group->reviewState != ImportBurstReviewState::reviewed) right = markReviewedButton(out, right, y, key) - 8;
        {
            const QString title = QStringLiteral("Open");
            const int width = buttonWidth(title);
            // In the no-keeper panel, Open shares the panel toggle's identifier. It is told apart
            // by its "open/" key, where the toggle's key is "disclosure".
            out.push_back(button(QRect(right - width, y, width, buttonHeight), title, "arrow.uturn.left",
                                 Act::openPanelGroup,
                                 warnings ? QStringLiteral("dovi.import.review-export-warning-open-group")
                                          : QStringLiteral("dovi.import.review-export-no-keeper-panel"),
                                 warnings ? key : QStringLiteral("open/") + id, {}));
            right -= width + 8;
        }
        const QString title = qs(group->title());
        const int symbol = symbolSize(static_cast<int>(TS::callout));
        // The title gets at most the room left of the buttons, never less than zero.
        const int titleWidth = std::min(std::max(0, right - inner.left()),
                                        symbol + 5 + textWidth(title, static_cast<int>(TS::callout), false, false));
        const QColor colour = warnings ? style::colors::orange() : textColour;
        out.push_back(label(QRect(inner.left(), y, titleWidth, buttonHeight), title,
                            warnings ? QStringLiteral("exclamationmark.triangle.fill")
                                     : qs(reviewExportGroupSymbol(*group)),
                            TS::callout, colour, false));
        int x = inner.left() + titleWidth + 8;
        // Only the no-keeper panel shows the review pill. The reasons then start 8 pixels after
        // it.
        if (!warnings) {
            Element p = pill(QPoint(x, centre), group->reviewState, palette);
            out.push_back(p);
            x = p.rect.right() + 1 + 8;
        }
        const QString reasons = qs(reviewExportReasonsText(*group));
        // Reasons are shown only when some width is left before the buttons' gap.
        if (!reasons.isEmpty() && right - 8 - x > 0) {
            Element e = text(QRect(x, y, right - 8 - x, buttonHeight), reasons, TS::caption, secondary);
            e.help = reasons;
            out.push_back(e);
        }
        break;
    }
    }
    return out;
}

// Heights here must match the parts elements() lays out for the same row.
int ReviewExportGroupRows::rowHeight(int row, int width) const {
    const ReviewExportPaintedRow* painted = rows_->paintedRow(row);
    if (!painted) return 0;
    const auto last = [&] {
        const ReviewExportPaintedRow* next = rows_->paintedRow(row + 1);
        return !next || next->panel != painted->panel || next->kind == Kind::panelHeader;
    };
    switch (painted->kind) {
    case Kind::keeperGroupsTitle: return lineHeight(TS::headline);
    case Kind::noKeepers: return 16 + lineHeight(TS::callout) + 16;
    case Kind::hiddenCards: return lineHeight(TS::caption);
    case Kind::groupHeader: {
        const auto* group = groupAt(painted->group);
        if (!group) return 0;
        int height = groupPadding + buttonHeight;
        const QString reasons = qs(reviewExportReasonsText(*group));
        if (!reasons.isEmpty()) {
            // Many groups share their reasons: their line count is kept per width.
            if (width != reasonLinesWidth_) {
                reasonLines_.clear();
                reasonLinesWidth_ = width;
            }
            auto found = reasonLines_.find(reasons);
            if (found == reasonLines_.end()) {
                if (reasonLines_.size() > 4096) reasonLines_.clear();
                found = reasonLines_.insert(
                    reasons, static_cast<int>(wrapLines(reasons, style::font(TS::caption), width, 2).size()));
            }
            height += 10 + found.value() * lineHeight(TS::caption);
        }
        if (group->keepers.empty()) height += 10 + lineHeight(TS::caption);
        // A group's last row adds bottom padding. The divider paintRow draws lies under that
        // padding.
        if (painted->endsGroup) height += groupPadding;
        return height;
    }
    case Kind::cardRow: {
        const auto* group = groupAt(painted->group);
        if (!group) return 0;
        int height = 0;
        // A card row is as tall as its tallest card. Rows past the group's end are skipped.
        for (std::size_t i = painted->firstCard; i < painted->firstCard + painted->cardCount; ++i) {
            if (i < group->keepers.size()) height = std::max(height, cardHeight(group->keepers[i]));
        }
        return height + (painted->endsGroup ? groupPadding : 0);
    }
    // The bottom inset applies only when the panel is collapsed, as in elements().
    case Kind::panelHeader: return panelInset + lineHeight(TS::headline) + 4 + (painted->expanded ? 0 : panelInset);
    case Kind::panelEmpty: return lineHeight(TS::caption) + (last() ? panelInset : 0);
    case Kind::panelLine: return buttonHeight + (last() ? panelInset : 0);
    }
    return 0;
}

// ---------------------------------------------------------------- painting

void ReviewExportGroupRows::paintRow(QPainter& painter, int row, const QRect& rect, const QPalette& palette) const {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The device pixel ratio is used so icon pixmaps stay sharp on high-density screens.
    const qreal ratio = list_->viewport()->devicePixelRatioF();
    const auto* painted = rows_->paintedRow(row);
    // The group is looked up once and used by every thumbnail in the row.
    const auto* group = painted ? groupAt(painted->group) : nullptr;
    for (const Element& e : elements(row, rect)) {
        switch (e.type) {
        case Type::divider:
            // A divider with lines > 0 draws a one-pixel line along the row's bottom.
            if (e.lines > 0) {
                painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), style::quaternary(palette, 0.18));
            }
            break;
        case Type::card: {
            QPainterPath path;
            path.addRoundedRect(QRectF(e.rect), 8, 8);
            painter.fillPath(path, style::quaternary(palette, 0.1));
            break;
        }
        case Type::thumbnail: {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(e.rect), 6, 6);
            painter.save();
            painter.setClipPath(clip);
            std::optional<QImage> image;
            if (group && e.card < group->keepers.size()) {
                const auto& item = group->keepers[e.card].item;
                // A keeper with a preview URL asks the image cache. A keeper without one is queued
                // so a preview can be requested after this paint.
                if (item.previewURL) {
                    image = images_->image(*item.previewURL, thumbnailPixels);
                } else {
                    pendingPreviews_.push_back(item.id);
                }
            }
            if (image && !image->isNull()) {
                // Fill: scaled to cover the area, centred, clipped.
                const QSizeF size = QSizeF(image->size()).scaled(QSizeF(e.rect.size()), Qt::KeepAspectRatioByExpanding);
                const QRectF target(e.rect.center().x() - size.width() / 2 + 0.5,
                                    e.rect.center().y() - size.height() / 2 + 0.5, size.width(), size.height());
                painter.drawImage(target, *image);
            } else {
                // While there is no image, the area gets a tinted fill with a 22-pixel photo icon
                // in the centre.
                painter.fillRect(e.rect, style::quaternary(palette, 0.16));
                const int size = 22;
                painter.drawPixmap(QRect(e.rect.center().x() - size / 2, e.rect.center().y() - size / 2, size, size),
                                   iconPixmap(QStringLiteral("photo"), size, ratio, style::secondary(palette)));
            }
            painter.restore();
            break;
        }
        case Type::badge:
        case Type::pill: {
            // Badges get a dark translucent fill so they read over any photo. Pills get their own
            // colour at 12% opacity.
            QColor fill = e.type == Type::badge ? QColor(0, 0, 0, 178) : e.colour;
            if (e.type == Type::pill) fill.setAlphaF(0.12f);
            QPainterPath path;
            path.addRoundedRect(QRectF(e.rect), e.rect.height() / 2.0, e.rect.height() / 2.0);
            painter.fillPath(path, fill);
            const int inset = e.type == Type::badge ? 6 : 8;
            const int symbol = symbolSize(e.font);
            painter.drawPixmap(QRect(e.rect.left() + inset, e.rect.center().y() - symbol / 2 + 1, symbol, symbol),
                               iconPixmap(e.symbol, symbol, ratio, e.colour));
            painter.setFont(fontOf(e));
            painter.setPen(e.colour);
            // The text starts after the inset, the icon and 4 pixels. It is elided to what is left
            // of the rectangle.
            const QRect textRect = e.rect.adjusted(inset + symbol + 4, 0, -inset + 2, 0);
            painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                             QFontMetrics(fontOf(e)).elidedText(e.text, Qt::ElideRight, textRect.width()));
            break;
        }
        case Type::button: {
            QStyleOptionButton option;
            // The style draws each painted button from the viewport's palette and font state,
            // always enabled and raised.
            option.initFrom(list_->viewport());
            option.rect = e.rect;
            option.state = QStyle::State_Enabled | QStyle::State_Raised;
            option.icon = icon(e.symbol);
            option.iconSize = QSize(12, 12);
            option.text = actionText(e.text);
            option.fontMetrics = QFontMetrics(fontOf(e));
            painter.save();
            painter.setFont(fontOf(e));
            list_->style()->drawControl(QStyle::CE_PushButton, &option, &painter, list_->viewport());
            painter.restore();
            break;
        }
        case Type::label:
        case Type::text: {
            int x = e.rect.left();
            if (e.type == Type::label && !e.symbol.isEmpty()) {
                const int symbol = symbolSize(e.font);
                painter.drawPixmap(QRect(x, e.rect.center().y() - symbol / 2 + 1, symbol, symbol),
                                   iconPixmap(e.symbol, symbol, ratio, e.colour));
                x += symbol + 5;
            }
            // A label with no text, such as a panel's chevron toggle, ends after its icon.
            if (e.text.isEmpty()) break;
            const QFont font = fontOf(e);
            painter.setFont(font);
            painter.setPen(e.colour);
            const QFontMetrics metrics(font);
            const int width = std::max(0, e.rect.right() + 1 - x);
            // Only texts with more than one line are wrapped again here, to the same count set in
            // elements(). Single-line parts are elided in their own mode.
            if (e.lines > 1) {
                const QStringList lines = wrapLines(e.text, font, width, e.lines);
                int y = e.rect.top();
                for (const auto& line : lines) {
                    painter.drawText(QRect(x, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
                    y += metrics.height();
                }
            } else {
                painter.drawText(QRect(x, e.rect.top(), width, e.rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                                 metrics.elidedText(e.text, e.elide, width));
            }
            break;
        }
        }
    }
    // previewsPosted_ allows one queued call per batch, however many rows paint before it runs.
    if (!pendingPreviews_.empty() && !previewsPosted_) {
        // Asked after the paint: the scanner's answer changes the audit.
        previewsPosted_ = true;
        auto* self = const_cast<ReviewExportGroupRows*>(this);
        QTimer::singleShot(0, self, [self] { self->askPendingPreviews(); });
    }
}

// The flag is cleared first, so previews found in later paints post a new call.
void ReviewExportGroupRows::askPendingPreviews() {
    previewsPosted_ = false;
    // The queue is moved out and cleared, because a moved-from vector is left in a valid but
    // unspecified state.
    auto pending = std::move(pendingPreviews_);
    pendingPreviews_.clear();
    for (const auto& id : pending) {
        // requestPreview is called only when the action is set and askedPreviews_.firstAsk returns
        // true for the id's string.
        if (askedPreviews_.firstAsk(id.string(), {}) && actions_.requestPreview) actions_.requestPreview(id);
    }
}

// Each panel's header row starts a span and the span runs to the panel's last row. Because the
// backdrop is one rounded rectangle, it also covers the gaps between those rows.
void ReviewExportGroupRows::paintBackdrops(QPainter& painter) const {
    const QPalette palette = list_->palette();
    int first = -1;
    const int count = rows_->rowCount();
    // The loop runs one past the last row. There paintedRow gives no row, which closes a panel
    // that reaches the end of the list.
    for (int row = reviewExportSectionRowCount; row <= count; ++row) {
        const auto* painted = rows_->paintedRow(row);
        const bool panelRow = painted && (painted->kind == Kind::panelHeader || painted->kind == Kind::panelEmpty ||
                                          painted->kind == Kind::panelLine);
        const bool starts = panelRow && painted->kind == Kind::panelHeader;
        // A span closes on the first row that is not a panel row, or on a new panel header.
        if (first >= 0 && (!panelRow || starts)) {
            const QRect top = list_->visualRect(rows_->index(first));
            const QRect bottom = list_->visualRect(rows_->index(row - 1));
            const QRect span = top.united(bottom);
            // Only spans that reach into the viewport are filled.
            if (span.intersects(list_->viewport()->rect())) {
                const bool warnings = rows_->paintedRow(first)->panel == ReviewExportPanel::warnings;
                QColor fill = style::colors::orange();
                fill.setAlphaF(0.06f);
                QPainterPath path;
                path.addRoundedRect(QRectF(span), 8, 8);
                painter.setRenderHint(QPainter::Antialiasing, true);
                // Warnings get an orange tint at 6% opacity. The no-keeper panel gets the
                // palette's faint quaternary tint.
                painter.fillPath(path, warnings ? fill : style::quaternary(palette, 0.06));
            }
            first = -1;
        }
        if (starts) first = row;
    }
}

// ---------------------------------------------------------------- interaction

void ReviewExportGroupRows::run(const Element& e, int row) {
    const auto* painted = rows_->paintedRow(row);
    if (!painted) return;
    // The panel toggle is handled before the group lookup, because header rows need no group.
    if (e.act == Act::togglePanel) {
        if (actions_.togglePanel) actions_.togglePanel(painted->panel);
        return;
    }
    const auto* found = groupAt(painted->group);
    if (!found) return;
    // Copies: every action may rebuild the audit.
    const ImportReviewExportGroup group = *found;
    const std::optional<ImportReviewExportKeeperCard> card =
        e.card < group.keepers.size() ? std::optional(group.keepers[e.card]) : std::nullopt;
    switch (e.act) {
    case Act::none:
    case Act::togglePanel: return;
    case Act::openGroup:
    case Act::openPanelGroup:
        // Both Open buttons jump to the group with no photo and both flags false.
        if (actions_.jump) actions_.jump(group, std::nullopt, false, false);
        return;
    case Act::markReviewed:
        if (actions_.markReviewed) actions_.markReviewed(group);
        return;
    case Act::openPhoto:
        // The photo and group buttons pass the keeper's id, and only Open Photo sets the fourth
        // flag. Open Moment sets the third flag instead.
        if (card && actions_.jump) actions_.jump(group, card->item.id, false, true);
        return;
    case Act::openPhotoGroup:
        if (card && actions_.jump) actions_.jump(group, card->item.id, false, false);
        return;
    case Act::openMoment:
        if (card && actions_.jump) actions_.jump(group, card->item.id, true, false);
        return;
    case Act::removeKeeper:
        if (card && actions_.remove) actions_.remove(*card);
        return;
    case Act::ratingMenu: {
        if (!card) return;
        // An earlier menu is deleted later, so only one rating menu exists at a time.
        // WA_DeleteOnClose frees this one when it closes.
        if (menu_) menu_->deleteLater();
        menu_ = new QMenu(list_->viewport());
        menu_->setObjectName(QStringLiteral("dovi.import.review-export-rating-menu"));
        menu_->setAttribute(Qt::WA_DeleteOnClose);
        const auto titles = reviewExportRatingMenuTitles();
        for (std::size_t value = 0; value < titles.size(); ++value) {
            QAction* action = menu_->addAction(actionText(qs(titles[value])));
            // The title's index is the rating passed on. The keeper's item is captured by value,
            // since the audit may be rebuilt before the menu is used.
            connect(action, &QAction::triggered, this, [this, value, item = card->item] {
                if (actions_.setRating) actions_.setRating(static_cast<std::int64_t>(value), item);
            });
        }
        // The menu pops up at the control's bottom-left corner in global coordinates.
        menu_->popup(list_->viewport()->mapToGlobal(e.rect.bottomLeft()));
        return;
    }
    }
}

QMenu* ReviewExportGroupRows::ratingMenu() const { return menu_; }

bool ReviewExportGroupRows::clickAt(const QPoint& point) {
    const QModelIndex index = list_->indexAt(point);
    // Clicks on section rows or outside any row are left to the list.
    if (!index.isValid() || index.row() < reviewExportSectionRowCount) return false;
    const QRect rect = list_->visualRect(index);
    for (const Element& e : elements(index.row(), rect)) {
        // The first part with an action under the point wins, so part order decides overlaps.
        if (e.act == Act::none || !e.rect.contains(point)) continue;
        run(e, index.row());
        return true;
    }
    return false;
}

QString ReviewExportGroupRows::helpAt(const QPoint& point) const {
    const QModelIndex index = list_->indexAt(point);
    if (!index.isValid() || index.row() < reviewExportSectionRowCount) return {};
    const auto all = elements(index.row(), list_->visualRect(index));
    // Buttons and pills lie on top of the row's own parts.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // Searching from the end finds the topmost part that has help.
        if (!it->help.isEmpty() && it->rect.contains(point)) return it->help;
    }
    return {};
}

// Every painted row's parts are rebuilt to collect identifiers, so the cost grows with the number
// of rows. Identifiers are computed from the rows' current visual rectangles.
QStringList ReviewExportGroupRows::identifiers() const {
    QStringList out;
    for (int row = reviewExportSectionRowCount; row < rows_->rowCount(); ++row) {
        for (const Element& e : elements(row, list_->visualRect(rows_->index(row)))) {
            if (e.identifier.isEmpty()) continue;
            // A keyed identifier reads "identifier/key". An unkeyed one is the identifier alone.
            out.push_back(e.key.isEmpty() ? e.identifier : e.identifier + QLatin1Char('/') + e.key);
        }
    }
    return out;
}

QRect ReviewExportGroupRows::itemRect(const QString& identifier) const {
    for (int row = reviewExportSectionRowCount; row < rows_->rowCount(); ++row) {
        for (const Element& e : elements(row, list_->visualRect(rows_->index(row)))) {
            if (e.identifier.isEmpty()) continue;
            const QString id = e.key.isEmpty() ? e.identifier : e.identifier + QLatin1Char('/') + e.key;
            // The first part with a matching identifier wins. An unknown identifier gives an empty
            // rectangle.
            if (id == identifier) return e.rect;
        }
    }
    return {};
}

bool ReviewExportGroupRows::eventFilter(QObject* watched, QEvent* event) {
    // Only the list's viewport is handled, and all its other events pass through.
    if (watched != list_->viewport()) return false;
    switch (event->type()) {
    case QEvent::Paint: {
        // The panels' backdrops go under their rows (and the gaps between them).
        QPainter painter(list_->viewport());
        // The filter runs before the list's own paint, and false lets that paint run, so rows are
        // drawn over the backdrops.
        paintBackdrops(painter);
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release is consumed only when it hit a painted control. Otherwise the list handles it,
        // for example for selection.
        if (mouse->button() == Qt::LeftButton && clickAt(mouse->position().toPoint())) return true;
        return false;
    }
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = helpAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), plainToolTip(text), list_->viewport());
        }
        // Tooltip events are always consumed, and a part without help hides any tooltip still
        // showing.
        return true;
    }
    case QEvent::Resize: {
        const auto before = columns_;
        // Rows are laid out again only when the new width changes the number of card columns.
        if (summary_ && columns(std::max(1, list_->viewport()->width() - 2 * listRowSpacing)) != before) layoutRows();
        return false;
    }
    default: return false;
    }
}

}  // namespace kelvora
