/*
 * Builds the floating quickstart card and keeps it in step with the guidance slice. A painted
 * CardSurface holds the header, the step text, three StatTile counters and the button row, whose
 * clicks go to the slice's QuickstartPractice (stop, show shortcuts, advance). Changes arrive
 * through the slice's flush; only those touching the quickstart state or the opened burst ask a
 * RefreshCoalescer for a refresh, so several changes in one turn cost one refresh. refresh()
 * rewrites every text, counter and button state from the current step and stats, and re-anchors
 * the card's bottom trailing corner when its preferred height changes. Visibility goes through the
 * OpacityFade made in the constructor.
 */
#include "ui/review/import_quickstart_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/icons.h"
#include "ui/kit/opacity_fade.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/kit/scheduled_animation.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/guidance/quickstart_practice.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/position/position_state.h"
#include "workspace/workspace_state.h"

namespace kelvora {

namespace {

using F = WorkspaceField;

// This blue is shared by the badge, its icon and the card's outline.
QColor blue() { return style::srgb(0.0, 0.48, 1.0); }

// Converts a UTF-8 string_view by its explicit length, so the view need not be null-terminated.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The card's surface: a regular material, radius 12, a 1-point blue
// outline at 36 %, over a soft black shadow (24 %, 8 down).
class CardSurface final : public QWidget {
public:
    // Room around the card for its shadow.
    static constexpr QMargins shadow{8, 4, 8, 12};

    explicit CardSurface(QWidget* parent) : QWidget(parent) {}

protected:
    // Paints six stacked rounded rectangles as the shadow, then the card. The card rect is the
    // widget rect minus the shadow margins, shrunk by half a pixel so the antialiased 1-pixel
    // outline falls on whole pixels.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(shadow)).adjusted(0.5, 0.5, -0.5, -0.5);
        // Layer i moves down by 8*i/6 (layer 6 sits 8 lower) and grows by i sideways, i/2 at the
        // top and i at the bottom, with radius 12+i. Each layer is black at alpha 10 (255*0.04
        // truncated), so overlaps darken toward the card's edge.
        for (int i = 1; i <= 6; ++i) {
            QPainterPath spread;
            spread.addRoundedRect(card.translated(0, 8.0 * i / 6).adjusted(-i, -i * 0.5, i, i), 12 + i, 12 + i);
            painter.fillPath(spread, QColor(0, 0, 0, static_cast<int>(255 * 0.24 / 6)));
        }
        QPainterPath shape;
        shape.addRoundedRect(card, 12, 12);
        // The fill is the palette's Window colour at 97 % opacity, then the outline is stroked in
        // blue at 36 % along the same shape.
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.97);
        painter.fillPath(shape, material);
        QColor outline = blue();
        outline.setAlphaF(0.36);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }
};

// One counter: the title in the secondary colour over the value, on a
// rounded tile of the quaternary colour at 22 %.
class StatTile final : public QWidget {
public:
    // The value label starts at "0" and is public as value so the card can rewrite it; its
    // objectName is the tile's name plus "-value".
    StatTile(const QString& title, const QString& objectName, QWidget* parent) : QWidget(parent) {
        setObjectName(objectName);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        auto* titleLabel = new PlainLabel(title, this);
        titleLabel->setFont(style::font(style::TextStyle::caption));
        QPalette secondary = titleLabel->palette();
        secondary.setColor(QPalette::WindowText, style::secondary(palette()));
        titleLabel->setPalette(secondary);
        value = new PlainLabel(QStringLiteral("0"), this);
        value->setObjectName(objectName + QStringLiteral("-value"));
        QFont digits = style::font(style::TextStyle::caption);
        digits.setBold(true);
        digits.setStyleHint(QFont::Monospace);
        value->setFont(digits);
        column->addWidget(titleLabel);
        column->addWidget(value);
        // Expanding width lets the three tiles share the row equally, together with the stretch
        // factor 1 the card gives each.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QLabel* value;

protected:
    // Only the background is painted here; the child labels draw themselves on top of the 7-radius
    // tile.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(shape, style::quaternary(palette(), 0.22));
    }
};

}  // namespace

ImportQuickstartCard::ImportQuickstartCard(GuidanceSlice& guidance, QWidget* parent)
    : QWidget(parent), guidance_(guidance) {
    setObjectName(QStringLiteral("dovi.import.quickstart-overlay"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new CardSurface(this);
    card_->setObjectName(QStringLiteral("dovi.import.quickstart-card"));
    // The card's fixed width is cardWidth plus the shadow's side margins, 390 + 8 + 8 = 406, so
    // the painted card itself is exactly 390 wide.
    card_->setFixedWidth(cardWidth + CardSurface::shadow.left() + CardSurface::shadow.right());
    outer->addWidget(card_);

    auto* column = new QVBoxLayout(card_);
    // The 16 inset is added to the shadow room: 24 left and right, 20 at the top and 28 at the
    // bottom.
    column->setContentsMargins(CardSurface::shadow + QMargins(16, 16, 16, 16));
    column->setSpacing(12);

    // 1. "Practice only" and the close button.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* badgeIcon = new QLabel(card_);
    const int captionSize = style::pixelSize(style::TextStyle::caption);
    badgeIcon->setPixmap(iconPixmap(QStringLiteral("graduationcap"), captionSize + 2, devicePixelRatioF(), blue()));
    auto* badge = new PlainLabel(QStringLiteral("Practice only"), card_);
    badge->setObjectName(QStringLiteral("dovi.import.quickstart-badge"));
    QFont captionBold = style::font(style::TextStyle::caption);
    captionBold.setBold(true);
    badge->setFont(captionBold);
    QPalette bluePalette = badge->palette();
    bluePalette.setColor(QPalette::WindowText, blue());
    badge->setPalette(bluePalette);
    close_ = new QPushButton(icon(QStringLiteral("xmark")), QString(), card_);
    close_->setObjectName(QStringLiteral("dovi.import.quickstart-close"));
    close_->setFlat(true);
    close_->setToolTip(QStringLiteral("Skip Quickstart."));
    close_->setFocusPolicy(Qt::NoFocus);
    header->addWidget(badgeIcon);
    header->addWidget(badge);
    header->addStretch(1);
    header->addWidget(close_);
    column->addLayout(header);

    // 2. The current step.
    auto* step = new QVBoxLayout;
    step->setSpacing(5);
    // Title and instruction start empty; the refresh at the end of the constructor fills them.
    title_ = new PlainLabel({}, card_);
    title_->setObjectName(QStringLiteral("dovi.import.quickstart-step-title"));
    title_->setFont(style::font(style::TextStyle::headline));
    instruction_ = new PlainLabel({}, card_);
    instruction_->setObjectName(QStringLiteral("dovi.import.quickstart-step-instruction"));
    instruction_->setFont(style::font(style::TextStyle::callout));
    // Word wrap is what makes the card's height depend on the step text, which sizeHint and
    // refresh account for.
    instruction_->setWordWrap(true);
    QPalette secondary = instruction_->palette();
    secondary.setColor(QPalette::WindowText, style::secondary(palette()));
    instruction_->setPalette(secondary);
    step->addWidget(title_);
    step->addWidget(instruction_);
    column->addLayout(step);

    // 3. The counters.
    auto* stats = new QHBoxLayout;
    stats->setSpacing(8);
    // statTitles and statNames are parallel arrays, and index i also fixes the statValues_ slot
    // refresh writes: 0 bursts, 1 keepers, 2 rejects.
    const char* statTitles[] = {"Bursts", "Practice keepers", "Practice rejects"};
    const char* statNames[] = {"dovi.import.quickstart-stat-bursts", "dovi.import.quickstart-stat-keepers",
                               "dovi.import.quickstart-stat-rejects"};
    for (int i = 0; i < 3; ++i) {
        auto* tile = new StatTile(QString::fromLatin1(statTitles[i]), QString::fromLatin1(statNames[i]), card_);
        statValues_[i] = tile->value;
        stats->addWidget(tile, 1);
    }
    column->addLayout(stats);

    // 4. The buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    skip_ = new QPushButton(QStringLiteral("Skip"), card_);
    skip_->setObjectName(QStringLiteral("dovi.import.quickstart-skip"));
    showShortcuts_ = new QPushButton(QStringLiteral("Show shortcuts"), card_);
    showShortcuts_->setObjectName(QStringLiteral("dovi.import.quickstart-show-shortcuts"));
    primary_ = new QPushButton(QStringLiteral("Next"), card_);
    primary_->setObjectName(QStringLiteral("dovi.import.quickstart-primary"));
    primary_->setDefault(true);
    const QFont small = style::font(style::TextStyle::callout);
    for (QPushButton* button : {skip_, showShortcuts_, primary_}) {
        button->setFont(small);
        button->setFocusPolicy(Qt::NoFocus);
    }
    buttons->addWidget(skip_);
    buttons->addStretch(1);
    buttons->addWidget(showShortcuts_);
    buttons->addWidget(primary_);
    column->addLayout(buttons);

    // Close and Skip make the same call, stopQuickstart(true).
    connect(close_, &QPushButton::clicked, this, [this] { guidance_.quickstartPractice().stopQuickstart(true); });
    connect(skip_, &QPushButton::clicked, this, [this] { guidance_.quickstartPractice().stopQuickstart(true); });
    connect(showShortcuts_, &QPushButton::clicked, this, [this] { guidance_.quickstartPractice().showShortcuts(); });
    connect(primary_, &QPushButton::clicked, this, [this] { guidance_.quickstartPractice().advanceQuickstart(); });

    // Until this line fade_ is null and the setVisible override falls back to QWidget::setVisible;
    // from here on visibility goes through the fade.
    fade_ = std::make_unique<OpacityFade>(*this);

    coalescer_ = new RefreshCoalescer(this, [this] { refresh(); });
    // Filters the flush down to the two fields the card depends on; every other workspace change
    // leaves the card alone.
    connect(&guidance_.flush(), &WorkspaceChangeFlush::changed, this, [this](const WorkspaceChanges& changes) {
        if (changes.contains(GuidanceField::quickstartState) || changes.contains(PositionField::openedBurstID)) coalescer_->request();
    });
    // The first refresh runs before any show, so the texts and counters are valid from the start.
    refresh();
}

ImportQuickstartCard::~ImportQuickstartCard() = default;

void ImportQuickstartCard::refresh() {
    const auto& practice = guidance_.state().quickstartState;
    QuickstartPractice& actions = guidance_.quickstartPractice();
    // The title and instruction come from the static step table, keyed by the step alone.
    const auto text = QuickstartPractice::stepText(practice.step);
    title_->setText(qs(text.title));
    instruction_->setText(qs(text.instruction));
    const auto stats = actions.quickstartStats();
    statValues_[0]->setText(QString::number(stats.bursts));
    statValues_[1]->setText(QString::number(stats.practiceKeepers));
    statValues_[2]->setText(QString::number(stats.practiceRejects));
    // On the complete step the shortcuts button appears and the primary button reads "Start real
    // review"; on every other step the shortcuts button is hidden and the primary button reads
    // "Next".
    const bool complete = practice.step == ImportQuickstartStep::complete;
    showShortcuts_->setVisible(complete);
    primary_->setText(complete ? QStringLiteral("Start real review") : QStringLiteral("Next"));
    // The tooltip explains the disabled state, since canAdvance is false until the step's
    // requested action has happened.
    const bool enabled = actions.canAdvance();
    primary_->setEnabled(enabled);
    primary_->setToolTip(enabled ? QStringLiteral("Continue Quickstart.") : QStringLiteral("Try the requested action first."));
    // A step whose instruction wraps differently changes the card's height;
    // it keeps its bottom trailing corner where the root layer put it.
    const QSize hint = sizeHint();
    // Only while visible and only when the height changed. For example, a card spanning y 500 to
    // 699 (height 200) whose new hint is 240 tall is moved to y 460 to 699, keeping its right and
    // bottom edges.
    if (isVisible() && hint.height() != height()) {
        const QRect now = geometry();
        setGeometry(QRect(QPoint(now.right() + 1 - hint.width(), now.bottom() + 1 - hint.height()), hint));
    }
}

// The width is the card's minimum width, 406 from setFixedWidth. The height comes from
// height-for-width when the layout supports it, so a wrapped instruction at that width is counted;
// otherwise the layout's plain hint is used.
QSize ImportQuickstartCard::sizeHint() const {
    // The wrapped instruction decides the height at the card's fixed width.
    const int width = card_->minimumWidth();
    return {width, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->sizeHint().height()};
}

void ImportQuickstartCard::setVisible(bool visible) {
    if (fade_) {
        fade_->setVisible(visible);
    } else {
        QWidget::setVisible(visible);
    }
}

// fade_ exists from the constructor on, so this is valid on any constructed card.
void ImportQuickstartCard::setAnimated(bool animated) { fade_->setAnimated(animated); }

// Refreshing once the card is visible lets the height correction in refresh, which is skipped
// while hidden, take effect.
void ImportQuickstartCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

}  // namespace kelvora
