/*
 * Places eight numbered overlay slots as children of the viewer pane and fills four of them with
 * widgets built here: the empty-state message, the pick and star badge, the preview-status badge
 * and the navigation toast column. refresh maps a ViewerSession, or none, onto those widgets.
 * layoutSlots then sizes and positions every slot from its content's size hints, and an event
 * filter reruns it whenever the pane resizes. Slots 2, 3, 7 and 8 get no content here but are laid
 * out the same way, from whatever their columns hold, and any slot whose rectangle comes out empty
 * is hidden.
 */
#include "ui/viewer/viewer_overlays.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer/viewer_texts.h"

namespace kelvora {

namespace viewer_overlays_detail {

// The viewer's furniture is drawn on black: white text, secondary at 55 %.
QColor secondaryOnBlack() { return QColor::fromRgbF(1, 1, 1, style::secondaryOpacity); }

// Takes the style's font for the text style and raises only its weight, to DemiBold.
QFont semibold(style::TextStyle textStyle) {
    QFont font = style::font(textStyle);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The badges' backing: black at 58 % in a rounded rectangle of radius 8.
void paintBadgeBacking(QPainter& painter, const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, 8, 8);
    // fillPath uses the brush alone, so no outline is drawn.
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, 0.58));
}

// Horizontal and vertical padding inside both badges, used by their size hints and by their
// painting alike so the two agree.
constexpr int badgeInsetX = 10;
constexpr int badgeInsetY = 7;

// Slot 1: symbol, text and file name, stacked 8 points apart.
class EmptyStateView final : public QWidget {
public:
    // Stacks a 48-high symbol, the headline text and the caption file name. The view starts hidden
    // until present is given a text.
    explicit EmptyStateView(QWidget* parent) : QWidget(parent) {
        setObjectName("dovi.import.viewer.empty-state");
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        symbol_ = new QLabel(this);
        symbol_->setAlignment(Qt::AlignCenter);
        symbol_->setFixedHeight(48);
        text_ = new PlainLabel({}, this);
        text_->setObjectName("dovi.import.viewer.empty-state.text");
        text_->setFont(style::font(style::TextStyle::headline));
        filename_ = new PlainLabel({}, this);
        filename_->setObjectName("dovi.import.viewer.empty-state.filename");
        filename_->setFont(style::font(style::TextStyle::caption));
        // Both text labels are centred and drawn in the secondary white.
        for (QLabel* label : {text_, filename_}) {
            label->setAlignment(Qt::AlignCenter);
            QPalette look = label->palette();
            look.setColor(QPalette::WindowText, secondaryOnBlack());
            label->setPalette(look);
        }
        column->addWidget(symbol_);
        column->addWidget(text_);
        column->addWidget(filename_);
        hide();
    }

    // nullopt hides the whole view; otherwise it picks the symbol from failed and updates only the
    // parts that changed.
    void present(const std::optional<std::string>& text, const QString& filename, bool failed) {
        if (!text) {
            setVisible(false);
            return;
        }
        const QString symbol = failed ? QStringLiteral("photo") : QStringLiteral("photo.badge.arrow.down");
        // The pixmap is rebuilt only when the symbol name changes, at the device pixel ratio of
        // that moment.
        if (symbol != symbolName_) {
            symbolName_ = symbol;
            symbol_->setPixmap(iconPixmap(symbol, 48, devicePixelRatioF(), secondaryOnBlack()));
        }
        const QString content = QString::fromStdString(*text);
        if (text_->text() != content) text_->setText(content);
        if (filename_->text() != filename) filename_->setText(filename);
        setVisible(true);
    }

private:
    QLabel* symbol_;
    QLabel* text_;
    QLabel* filename_;
    QString symbolName_;
};

// Slot 4: "Keeper" and the five stars; at opacity 0 it keeps its place and
// draws nothing.
class StateBadgeView final : public QWidget {
public:
    // The font set here also sets the symbol size, since symbolSize is one line of this font.
    explicit StateBadgeView(QWidget* parent) : QWidget(parent) {
        setObjectName("dovi.import.viewer.state-badge");
        setFont(semibold(style::TextStyle::caption));
    }

    // An equal badge returns early, so there is no relayout or repaint. The accessible name
    // follows each new badge.
    void setBadge(const viewer_texts::StateBadge& badge) {
        if (badge == badge_) return;
        badge_ = badge;
        setAccessibleName(QString::fromStdString(describe()));
        // updateGeometry lets the layout pick up the changed size hint.
        updateGeometry();
        update();
    }
    const viewer_texts::StateBadge& badge() const { return badge_; }

    // The width adds the symbol, 4 and the word "Keeper" when the keeper shows, 8 between the
    // groups when both show, and five symbols with four 2-point gaps when the stars show. With a
    // 16-pixel line and a 44-wide word: 16 + 4 + 44 + 8 + 80 + 8 = 160, plus 20 of insets gives
    // 180, and the height is 16 + 14 = 30.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int symbol = symbolSize();
        int width = 0;
        if (badge_.showsKeeper) width += symbol + 4 + metrics.horizontalAdvance(QStringLiteral("Keeper"));
        if (badge_.showsKeeper && badge_.showsStars) width += 8;
        if (badge_.showsStars) width += 5 * symbol + 4 * 2;
        return {width + 2 * badgeInsetX, std::max(metrics.height(), symbol) + 2 * badgeInsetY};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Returns before a painter exists, so not even the backing is drawn.
        if (badge_.opacity <= 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(badge_.opacity);
        paintBadgeBacking(painter, rect());
        const int symbol = symbolSize();
        const qreal ratio = devicePixelRatioF();
        // Symbols are centred vertically in the widget's height.
        const int top = (height() - symbol) / 2;
        int x = badgeInsetX;
        if (badge_.showsKeeper) {
            const QColor green = style::colors::green();
            painter.drawPixmap(x, top, iconPixmap(QStringLiteral("checkmark.circle.fill"), symbol, ratio, green));
            x += symbol + 4;
            painter.setPen(green);
            const int width = QFontMetrics(font()).horizontalAdvance(QStringLiteral("Keeper"));
            painter.drawText(QRect(x, 0, width, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Keeper"));
            // x advances by the same amounts that sizeHint adds, so the drawing fits the hinted
            // width.
            x += width + 8;
        }
        if (badge_.showsStars) {
            for (std::size_t i = 0; i < 5; ++i) {
                // filledStars is read at indices 0 to 4; filled stars are yellow and the rest
                // secondary.
                const bool filled = badge_.filledStars[i];
                painter.drawPixmap(x, top,
                                   iconPixmap(filled ? QStringLiteral("star.fill") : QStringLiteral("star"), symbol,
                                              ratio, filled ? style::colors::yellow() : secondaryOnBlack()));
                // The 2-point step matches the four gaps counted in sizeHint.
                x += symbol + 2;
            }
        }
    }

private:
    int symbolSize() const { return QFontMetrics(font()).height(); }
    // Builds the accessible name, such as "Keeper 3 stars" or "3 stars" alone; it is empty when
    // neither part shows.
    std::string describe() const {
        std::string text;
        if (badge_.showsKeeper) text += "Keeper";
        if (badge_.showsStars) {
            const auto stars = std::ranges::count(badge_.filledStars, true);
            text += (text.empty() ? "" : " ") + std::to_string(stars) + " stars";
        }
        return text;
    }

    viewer_texts::StateBadge badge_;
};

// Slot 5: "Preparing preview" with its symbol, or nothing.
class PreviewStatusView final : public QWidget {
public:
    // One fixed text serves the size hint, the painting and the accessible name.
    static constexpr const char* text = "Preparing preview";

    explicit PreviewStatusView(QWidget* parent) : QWidget(parent) {
        setObjectName("dovi.import.viewer.preview-status");
        setFont(semibold(style::TextStyle::caption));
        setAccessibleName(QString::fromUtf8(text));
        // Starts hidden; refresh below shows it when the session asks for it.
        hide();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The symbol is a square as tall as one line.
        const int symbol = metrics.height();
        return {symbol + 4 + metrics.horizontalAdvance(QString::fromUtf8(text)) + 2 * badgeInsetX,
                metrics.height() + 2 * badgeInsetY};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBadgeBacking(painter, rect());
        const int symbol = QFontMetrics(font()).height();
        painter.drawPixmap(badgeInsetX, (height() - symbol) / 2,
                           iconPixmap(QStringLiteral("photo.badge.arrow.down"), symbol, devicePixelRatioF(), Qt::white));
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(badgeInsetX + symbol + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         QString::fromUtf8(text));
    }
};

// The toast itself: symbol, then the title over the one-line detail.
class ToastView final : public QWidget {
public:
    // Insets around the content and the gap between the symbol and the text, shared by sizeFor and
    // paintEvent.
    static constexpr int insetX = 13;
    static constexpr int insetY = 9;
    static constexpr int spacing = 9;

    explicit ToastView(QWidget* parent) : QWidget(parent) {
        setObjectName("dovi.import.viewer.navigation-toast");
        setFont(semibold(style::TextStyle::caption));
        detailFont_ = semibold(style::TextStyle::caption2);
    }

    // An equal toast skips the repaint; the accessible name reads "title, detail".
    void setToast(const ImportViewerNavigationToast& toast) {
        if (toast_ && *toast_ == toast) return;
        toast_ = toast;
        setAccessibleName(QString::fromStdString(toast.title + ", " + toast.detail));
        update();
    }
    const std::optional<ImportViewerNavigationToast>& toast() const { return toast_; }

    // The toast's size within `maxWidth`: the title wraps, the detail is one line.
    QSize sizeFor(int maxWidth) const {
        // With no toast the size is empty.
        if (!toast_) return {};
        const QFontMetrics title(font()), detail(detailFont_);
        const int symbol = symbolSize();
        // The text room is what remains after the insets, the symbol and the gap, and never less
        // than 1, so wrapping always has some width.
        const int textRoom = std::max(1, maxWidth - 2 * insetX - symbol - spacing);
        const QString titleText = QString::fromStdString(toast_->title);
        const int wanted = std::max(title.horizontalAdvance(titleText),
                                    detail.horizontalAdvance(QString::fromStdString(toast_->detail)));
        // A little slack, so text measured to its width is never elided.
        const int textWidth = std::min(textRoom, wanted + 2);
        // The title's height comes from wrapping at textWidth inside a 10000-high box that never
        // limits it.
        const int titleHeight =
            title.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, titleText).height();
        const int textHeight = titleHeight + 2 + detail.height();
        // Example: maxWidth 400, symbol 19 and wanted 150 give textRoom 400 - 26 - 19 - 9 = 346,
        // textWidth 152 and a width of 152 + 19 + 9 + 26 = 206.
        return {textWidth + symbol + spacing + 2 * insetX, std::max(textHeight, symbol) + 2 * insetY};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!toast_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the 1-pixel border inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        // A stand-in for the ultra-thin material over the dark viewer.
        painter.fillPath(path, QColor::fromRgbF(0.16, 0.17, 0.19, 0.82));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16), 1));
        painter.drawPath(path);
        const int symbol = symbolSize();
        painter.drawPixmap(insetX, (height() - symbol) / 2,
                           iconPixmap(QString::fromStdString(toast_->systemImage), symbol, devicePixelRatioF(),
                                      Qt::white));
        const int textX = insetX + symbol + spacing;
        // The text width is taken from the actual width, which the column set from sizeFor, so the
        // wrapping matches the measurement.
        const int textWidth = width() - textX - insetX;
        const QFontMetrics detail(detailFont_);
        const QString titleText = QString::fromStdString(toast_->title);
        const int titleHeight =
            QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, titleText).height();
        // The title and detail block is centred vertically.
        const int top = (height() - (titleHeight + 2 + detail.height())) / 2;
        painter.setPen(Qt::white);
        painter.drawText(QRect(textX, top, textWidth, titleHeight), Qt::TextWordWrap | Qt::AlignLeft, titleText);
        painter.setFont(detailFont_);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.78));
        // The detail stays on one line, elided at the right.
        painter.drawText(QRect(textX, top + titleHeight + 2, textWidth, detail.height()), Qt::AlignLeft,
                         detail.elidedText(QString::fromStdString(toast_->detail), Qt::ElideRight, textWidth));
    }

private:
    // The medium symbol scale: a little above the caption's line.
    int symbolSize() const { return QFontMetrics(font()).height() + 3; }

    // Font of the detail line, set in the constructor.
    QFont detailFont_;
    std::optional<ImportViewerNavigationToast> toast_;
};

// Slot 6's content: the toast centred in the column, with its shadow
// (black at 28 %, 14 points soft, 7 points down) drawn behind it here.
class ToastColumn final : public QWidget {
public:
    static constexpr int shadowRadius = 14;
    static constexpr int shadowOffset = 7;

    // The toast is hidden until setToast gives it content.
    explicit ToastColumn(QWidget* parent) : QWidget(parent), toast_(new ToastView(this)) {
        setObjectName("dovi.import.viewer.toasts");
        toast_->hide();
    }

    ToastView* toast() const { return toast_; }

    // Returns whether the column changed.
    bool setToast(const std::optional<ImportViewerNavigationToast>& toast) {
        // With no toast it hides, and reports a change only if the toast was showing.
        if (!toast) {
            if (toast_->isHidden()) return false;
            toast_->hide();
            return true;
        }
        // The toast counts as changed when it was hidden or its content differs, and only then is
        // it re-placed, since its size may have changed.
        const bool changed = toast_->isHidden() || toast_->toast() != toast;
        toast_->setToast(*toast);
        toast_->setVisible(true);
        if (changed) placeToast();
        return changed;
    }
    bool showsToast() const { return !toast_->isHidden(); }
    // The column's width is the toast's width at room less the shadow on both sides, plus that
    // shadow, capped at room. Example: room 600 and a toast 206 wide give min(600, 206 + 28) =
    // 234.
    int widthFor(int room) const {
        if (!showsToast()) return 0;
        return std::min(room, toast_->sizeFor(room - 2 * shadowRadius).width() + 2 * shadowRadius);
    }
    // The height is the toast plus the shadow's offset and blur below it. The widest ring reaches
    // 7 above a base shifted 7 down, so it starts at the column's top.
    int heightFor(int room) const {
        const int width = room - 2 * shadowRadius;
        return showsToast() ? toast_->sizeFor(width).height() + shadowOffset + shadowRadius : 0;
    }

protected:
    // Re-centres the toast whenever the column is resized.
    void resizeEvent(QResizeEvent*) override { placeToast(); }
    void paintEvent(QPaintEvent*) override {
        if (!showsToast()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The shadow's shape is the toast rectangle moved 7 down.
        const QRectF base = QRectF(toast_->geometry()).translated(0, shadowOffset);
        // Rings of falling strength approximate the blur.
        constexpr int steps = 7;
        // Seven rounded rectangles, widest first, each black at 0.04. Their overlap builds the
        // alpha up toward the toast, and the widest grows the base by 7 on each side.
        for (int i = steps; i >= 1; --i) {
            const double spread = shadowRadius * i / double(steps);
            painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.28 / steps));
            painter.drawRoundedRect(base.adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2), 9 + spread / 2,
                                    9 + spread / 2);
        }
    }

private:
    void placeToast() {
        // Sizes the toast for the width less the shadow on both sides and centres it horizontally
        // at y 0.
        const QSize size = toast_->sizeFor(width() - 2 * shadowRadius);
        toast_->setGeometry((width() - size.width()) / 2, 0, size.width(), size.height());
        update();
    }

    ToastView* toast_;
};

}  // namespace viewer_overlays_detail

using namespace viewer_overlays_detail;

namespace {

// Creates a shown slot named from its 1-based order and its name, holding a column with no margins
// and no spacing.
QWidget* makeSlot(QWidget& pane, int order, const char* name) {
    auto* slot = new QWidget(&pane);
    slot->setObjectName(QStringLiteral("dovi.import.viewer.slot.%1.%2").arg(order).arg(QLatin1String(name)));
    auto* column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The overlays place the slot; its content never resizes it.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    slot->show();
    return slot;
}

}  // namespace

ViewerOverlays::ViewerOverlays(QWidget& pane) : QObject(&pane), pane_(pane) {
    // Names are in slot order; entry i becomes slot i + 1.
    const char* names[slotCount] = {"empty-state",     "ai-indicators",   "ai-review",       "state-badge",
                                    "preview-status", "toasts",          "internal-scores", "compact-focus-panel"};
    for (int i = 0; i < slotCount; ++i) slots_[static_cast<std::size_t>(i)] = makeSlot(pane, i + 1, names[i]);
    // The indicator layer lies over the whole pane and lets every click,
    // drag and scroll through to it.
    slot(2)->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The toast takes no input either; its column spans the pane's width.
    slot(6)->setAttribute(Qt::WA_TransparentForMouseEvents);

    emptyState_ = new EmptyStateView(slot(1));
    slot(1)->layout()->addWidget(emptyState_);
    badge_ = new StateBadgeView(slot(4));
    slot(4)->layout()->addWidget(badge_);
    previewStatus_ = new PreviewStatusView(slot(5));
    slot(5)->layout()->addWidget(previewStatus_);
    toasts_ = new ToastColumn(slot(6));
    slot(6)->layout()->addWidget(toasts_);
    // Watching the pane lets its resizes relayout the slots.
    pane_.installEventFilter(this);
    // First layout, at the pane's current size.
    layoutSlots();
}

ViewerOverlays::~ViewerOverlays() = default;

QWidget* ViewerOverlays::emptyState() const { return emptyState_; }
QWidget* ViewerOverlays::stateBadge() const { return badge_; }
QWidget* ViewerOverlays::fullPreviewStatus() const { return previewStatus_; }
// Returns the toast itself, not the column around it.
QWidget* ViewerOverlays::navigationToast() const { return toasts_->toast(); }

// 32 % of the pane's width, rounded, kept between 288 and 340. For example 1000 gives 320, 800
// gives 256 and is raised to 288, and 1200 gives 384 and is cut to 340.
int ViewerOverlays::compactPanelWidth(int paneWidth) {
    return std::clamp(static_cast<int>(std::lround(paneWidth * 0.32)), 288, 340);
}

bool ViewerOverlays::eventFilter(QObject* watched, QEvent* event) {
    // The event is never consumed; the pane still gets its resize.
    if (watched == &pane_ && event->type() == QEvent::Resize) layoutSlots();
    return QObject::eventFilter(watched, event);
}

void ViewerOverlays::refresh(const ViewerSession* session) {
    // Without a session every widget is cleared, and the layout then hides the slots that became
    // empty.
    if (!session) {
        emptyState_->present(std::nullopt, {}, false);
        badge_->setBadge({});
        previewStatus_->setVisible(false);
        toasts_->setToast(std::nullopt);
        layoutSlots();
        return;
    }
    const ImportMediaItem item = session->currentItem();
    const auto& pipeline = session->pipeline();
    // The empty state shows only while there is no viewport image.
    const bool hasImage = pipeline.viewportImage().has_value();
    emptyState_->present(hasImage ? std::nullopt : session->emptyStateText(),
                      QString::fromStdString(item.url.filename().string()),
                      pipeline.previewImageLoader().failedURL().has_value());
    badge_->setBadge(viewer_texts::stateBadge(item.isPicked, item.rating));
    const bool status = session->shouldShowFullPreviewStatus();
    // Toggled only when the visibility differs.
    if (previewStatus_->isHidden() == status) previewStatus_->setVisible(status);
    toasts_->setToast(session->navigationToast());
    // Laid out after the content changes, so the size hints are current.
    layoutSlots();
}

void ViewerOverlays::layoutSlots() {
    const int width = pane_.width();
    const int height = pane_.height();
    // An empty slot is hidden, so it covers nothing and is not laid out.
    auto place = [](QWidget* slot, const QRect& rect) {
        // The geometry and the visibility are each set only when they differ.
        if (slot->geometry() != rect) slot->setGeometry(rect);
        if (slot->isHidden() != rect.isEmpty()) slot->setVisible(!rect.isEmpty());
    };
    // The column of the slot's content; a child counts unless it was hidden
    // on purpose (children added to a hidden slot are not shown yet).
    auto hint = [](QWidget* slot) {
        QSize size(0, 0);
        QLayout* column = slot->layout();
        for (int i = 0; i < column->count(); ++i) {
            QWidget* content = column->itemAt(i)->widget();
            // WA_WState_ExplicitShowHide is set once show or hide has been called on a widget,
            // which tells a deliberate hide apart from a child merely inside a hidden slot.
            if (!content || (content->isHidden() && content->testAttribute(Qt::WA_WState_ExplicitShowHide))) continue;
            // Each hint is clamped to the child's minimum and maximum and to no less than 0.
            // Children stack, so heights add and the widest child sets the width.
            const QSize wanted =
                content->sizeHint().expandedTo(content->minimumSize()).boundedTo(content->maximumSize()).expandedTo({0, 0});
            size = QSize(std::max(size.width(), wanted.width()), size.height() + wanted.height());
        }
        return size;
    };

    const QSize empty = hint(slot(1));
    // The empty state is centred in the pane.
    place(slot(1), QRect((width - empty.width()) / 2, (height - empty.height()) / 2, empty.width(), empty.height()));
    // This slot always covers the whole pane.
    place(slot(2), QRect(0, 0, width, height));
    const int reviewWidth = std::max(0, width - 2 * reviewStripSideInset);
    const QSize review = hint(slot(3));
    // Placed at the top inset, with the width capped at the pane less the side insets on both
    // sides.
    place(slot(3), QRect(reviewStripSideInset, cornerInset, std::min(review.width(), reviewWidth), review.height()));
    const QSize badge = hint(slot(4));
    // Top-right corner, inset on both axes.
    place(slot(4), QRect(width - cornerInset - badge.width(), cornerInset, badge.width(), badge.height()));
    const QSize status = hint(slot(5));
    // Bottom-left corner, inset on both axes.
    place(slot(5), QRect(cornerInset, height - cornerInset - status.height(), status.width(), status.height()));
    // The column is centred between its insets and only as wide as the toast
    // and its shadow, so it covers nothing else at the top edge.
    const int toastRoom = std::max(0, width - 2 * toastSideInset);
    const int toastWidth = toasts_->widthFor(toastRoom);
    // A zero width means no toast and also zeroes the height, so place hides the slot.
    place(slot(6), QRect(toastSideInset + (toastRoom - toastWidth) / 2, cornerInset, toastWidth,
                         toastWidth > 0 ? toasts_->heightFor(toastRoom) : 0));
    const QSize scores = hint(slot(7));
    // Flush in the bottom-right corner, with no inset.
    place(slot(7), QRect(width - scores.width(), height - scores.height(), scores.width(), scores.height()));
    const int panelWidth = compactPanelWidth(width);
    const int panelHeight = hint(slot(8)).height();
    // Bottom-left, with its own inset. The width comes from compactPanelWidth whatever the content
    // hints, and the height from the hint.
    place(slot(8), QRect(compactPanelInset, height - compactPanelInset - panelHeight, panelWidth, panelHeight));
}

}  // namespace kelvora
