/*
 * Builds the first-use strip: a read-only notice with a green shield and a row of three guide
 * buttons, each wired to the matching optional callback in Actions. Both widgets are handed to a
 * FirstFitContainer that holds a single-row arrangement and a column arrangement, each built from
 * the same notice_ and actionsRow_ through the container's item(). The container, not this
 * constructor, decides which arrangement places them. Buttons are created from the headerButtons
 * table in index order, and button() relies on that order to map the Button enum to buttons_.
 */
#include "ui/review/import_first_use_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "workspace/guidance/first_use_guide.h"

namespace kelvora {

namespace {

// One row of the button table: the visible label, the icon symbol name, the tooltip and the
// objectName, all Latin-1 literals converted when the buttons are built.
struct HeaderButton {
    const char* label;
    const char* symbol;
    const char* help;
    const char* objectName;
};

// Order matters: entry i becomes buttons_[i], the three connects below assume quickstart, tour and
// hide at 0, 1 and 2, and button() casts the enum straight to that index.
constexpr HeaderButton headerButtons[] = {
    {"Try Quickstart", "play.circle", "Practice the two-rail Burst review loop.", "dovi.import.first-use-quickstart"},
    {"Tour", "questionmark.circle", "Replay the quick Kelvora onboarding tour.", "dovi.import.first-use-tour"},
    {"Hide", "xmark", "Hide this source safety note. Use Help to show the tour again.", "dovi.import.first-use-hide"},
};

constexpr int miniIconSize = 12;

}  // namespace

ImportFirstUseHeader::ImportFirstUseHeader(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("dovi.import.first-use-header"));
    // Filling with the Window role keeps the strip opaque over whatever content lies behind it.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    // The source notice: a green shield and one caption line.
    notice_ = new QWidget;
    notice_->setObjectName(QStringLiteral("dovi.import.source-readonly-strip"));
    auto* noticeRow = new QHBoxLayout(notice_);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(6);
    auto* shield = new QLabel(notice_);
    const int captionSize = style::pixelSize(style::TextStyle::caption);
    // The shield is two pixels larger than the caption text and is rendered at the widget's device
    // pixel ratio so it stays sharp on high-density screens.
    shield->setPixmap(iconPixmap(QStringLiteral("lock.shield"), captionSize + 2, devicePixelRatioF(),
                                 style::srgb(0.20, 0.78, 0.35)));
    auto* text = new PlainLabel(QStringLiteral("Kelvora treats the source as read-only."), notice_);
    QFont captionBold = style::font(style::TextStyle::caption);
    captionBold.setWeight(QFont::DemiBold);
    text->setFont(captionBold);
    QPalette secondary = text->palette();
    secondary.setColor(QPalette::WindowText, style::secondary(palette()));
    text->setPalette(secondary);
    noticeRow->addWidget(shield);
    noticeRow->addWidget(text);

    // The guide actions: three mini buttons.
    actionsRow_ = new QWidget;
    actionsRow_->setObjectName(QStringLiteral("dovi.import.first-use-actions"));
    auto* buttonRow = new QHBoxLayout(actionsRow_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(6);
    const QFont mini = style::font(style::TextStyle::caption);
    // The fixed count of three matches both headerButtons and buttons_; NoFocus keeps a click from
    // moving keyboard focus onto the button.
    for (int i = 0; i < 3; ++i) {
        const HeaderButton& entry = headerButtons[i];
        auto* button = new QPushButton(icon(QString::fromLatin1(entry.symbol)), QString::fromLatin1(entry.label), actionsRow_);
        button->setObjectName(QString::fromLatin1(entry.objectName));
        button->setToolTip(QString::fromLatin1(entry.help));
        button->setFont(mini);
        button->setIconSize(QSize(miniIconSize, miniIconSize));
        button->setFocusPolicy(Qt::NoFocus);
        buttonRow->addWidget(button);
        buttons_[i] = button;
    }
    // Each action is optional: an empty std::function is checked before the call, so a header
    // built with default Actions has buttons that do nothing.
    connect(buttons_[0], &QPushButton::clicked, this, [this] {
        if (actions_.startQuickstart) actions_.startQuickstart();
    });
    connect(buttons_[1], &QPushButton::clicked, this, [this] {
        if (actions_.startImportTour) actions_.startImportTour();
    });
    connect(buttons_[2], &QPushButton::clicked, this, [this] {
        if (actions_.hide) actions_.hide();
    });

    // The first arrangement whose width fits: one row, else a column.
    arrangements_ = new FirstFitContainer(this);
    auto* oneRow = new QHBoxLayout;
    oneRow->setContentsMargins(0, 0, 0, 0);
    oneRow->setSpacing(10);
    oneRow->addItem(arrangements_->item(notice_));
    // The expanding spacer is at least 8 wide and takes all spare width, so in the row the notice
    // sits leading and the buttons trailing.
    oneRow->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    oneRow->addItem(arrangements_->item(actionsRow_));
    // Arrangements are added in order of preference: the row first, the column as the fallback
    // when the row does not fit.
    arrangements_->addArrangement(oneRow);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addItem(arrangements_->item(notice_));
    column->addItem(arrangements_->item(actionsRow_));
    // In the column both pieces hug the top-left corner instead of spreading across the width.
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    arrangements_->addArrangement(column);

    auto* padding = new QVBoxLayout(this);
    // These margins wrap the container, so the width the arrangements are tested against is the
    // strip's width minus 28.
    padding->setContentsMargins(14, 7, 14, 7);
    padding->addWidget(arrangements_);
}

// Indexes buttons_ by the enum's underlying value, which is valid for the three enumerators only.
QPushButton* ImportFirstUseHeader::button(Button button) const { return buttons_[static_cast<int>(button)]; }

}  // namespace kelvora
