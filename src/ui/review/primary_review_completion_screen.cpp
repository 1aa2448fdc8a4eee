/*
 * Builds the end-of-review screen: a checkered-flag icon, a title and a hint, a row of statistic
 * boxes and two buttons, all centred vertically between stretches on a fixed dark fill. setContent
 * copies each statistic's title, value and detail into the matching box's labels and enables or
 * disables Review & Export. Button clicks go to onBack and onReviewExport, each only if set.
 */
#include "ui/review/primary_review_completion_screen.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"

namespace kelvora {

namespace {

// Opacity maps to alpha by rounding; for example, white(0.7) gives 255 * 0.7 = 178.5, which rounds
// to 179.
QColor white(double opacity) { return QColor(255, 255, 255, qRound(255 * opacity)); }

// Plain text keeps statistic strings from being read as rich text; each label is centred and
// coloured through its own palette.
QLabel* label(QWidget* parent, const QString& text, const QFont& font, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(font);
    QPalette look = l->palette();
    look.setColor(QPalette::WindowText, colour);
    l->setPalette(look);
    return l;
}

// One statistic: white at 0.08 in a rounded rectangle (radius 7).
class StatBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole box with the rounded shape and draws no border; the labels are painted on
    // top by their own widgets.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, white(0.08));
    }
};

}  // namespace

PrimaryReviewCompletionScreen::PrimaryReviewCompletionScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.primary-review-completion"));
    QPalette look = palette();
    look.setColor(QPalette::WindowText, Qt::white);
    look.setColor(QPalette::Window, style::srgb(0.1, 0.08, 0.14));
    // White window text plus the dark window colour make labels that take the palette white by
    // default.
    setPalette(look);
    // Children take their text colour from the window roles, not from the
    // base role the surface around the screen uses.
    setBackgroundRole(QPalette::Window);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 28, 28, 28);
    outer->setSpacing(22);
    outer->addStretch(1);

    auto* flag = new QLabel(this);
    flag->setObjectName(QStringLiteral("dovi.import.primary-review-completion.flag"));
    flag->setAlignment(Qt::AlignCenter);
    // The flag icon is rendered once at construction, at the device pixel ratio of that moment.
    flag->setPixmap(iconPixmap(QStringLiteral("flag.checkered"), 48, devicePixelRatioF(), style::srgb(0.69, 0.32, 0.87)));
    outer->addWidget(flag);

    auto* message = new QVBoxLayout;
    message->setSpacing(6);
    message->addWidget(label(this, QStringLiteral("You've reached the end"),
                             style::font(style::TextStyle::title2, QFont::DemiBold), Qt::white));
    message->addWidget(label(this, QStringLiteral("Next, Review & Export keepers or return to Photo Review."),
                             style::font(style::TextStyle::callout), white(style::secondaryOpacity)));
    outer->addLayout(message);

    statsRow_ = new QWidget(this);
    statsRow_->setObjectName(QStringLiteral("dovi.import.primary-review-completion.stats"));
    // Caps the row so the boxes stop widening on very wide windows.
    statsRow_->setMaximumWidth(statsMaximumWidth);
    auto* stats = new QHBoxLayout(statsRow_);
    stats->setContentsMargins(0, 0, 0, 0);
    stats->setSpacing(10);
    const QFont valueFont = style::font(style::TextStyle::title3, QFont::Bold);
    // DejaVu Sans draws its digits at one width, so counts do not jitter.
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        // The box count is fixed by the size of boxes_, and titles_, values_ and details_ are
        // indexed alongside it.
        auto* box = new StatBox(statsRow_);
        box->setObjectName(QStringLiteral("dovi.import.primary-review-completion.stat.%1").arg(i));
        // The minimum is 92 plus the 8-pixel top and bottom margins, which is 108.
        box->setMinimumHeight(92 + 2 * 8);
        // With an Ignored horizontal policy the boxes disregard their labels' width hints, so the
        // stretch of 1 each splits the row evenly.
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(6);
        column->addStretch(1);
        titles_[i] = label(box, {}, style::font(style::TextStyle::caption, QFont::DemiBold), white(0.7));
        values_[i] = label(box, {}, valueFont, Qt::white);
        details_[i] = label(box, {}, style::font(style::TextStyle::caption2), white(0.58));
        for (QLabel* l : {titles_[i], values_[i], details_[i]}) {
            l->setWordWrap(true);
            column->addWidget(l);
        }
        column->addStretch(1);
        stats->addWidget(box, 1);
        boxes_[i] = box;
    }
    // The boxes take the row's whole width up to the cap, centred.
    statsRow_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    // A stretch of 1000 against 1 on each side gives the row nearly all spare width until it hits
    // its cap; past that, the two side stretches share the rest equally and centre it.
    centred->addWidget(statsRow_, 1000);
    centred->addStretch(1);
    outer->addLayout(centred);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    back_ = new QPushButton(QIcon(iconPixmap(QStringLiteral("photo"), 14, devicePixelRatioF(), Qt::black)),
                            QStringLiteral("Back to Photo Review"), this);
    back_->setObjectName(QStringLiteral("dovi.import.primary-review-completion.back"));
    reviewExport_ = new QPushButton(QIcon(iconPixmap(QStringLiteral("square.and.arrow.up"), 14, devicePixelRatioF(),
                                                     Qt::white)),
                                    QStringLiteral("Review && Export"), this);
    reviewExport_->setObjectName(QStringLiteral("dovi.import.primary-review-completion.review-export"));
    // As the default button, it responds to Enter when the screen has focus.
    reviewExport_->setDefault(true);
    // The prominent button: white on the accent.
    QPalette prominent = reviewExport_->palette();
    // The accent comes from the button's own palette, and the text is forced to white on it.
    prominent.setColor(QPalette::Button, style::accent(prominent));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    reviewExport_->setPalette(prominent);
    buttons->addStretch(1);
    buttons->addWidget(back_);
    buttons->addWidget(reviewExport_);
    buttons->addStretch(1);
    outer->addLayout(buttons);
    outer->addStretch(1);

    connect(back_, &QPushButton::clicked, this, [this] {
        if (onBack) onBack();
    });
    connect(reviewExport_, &QPushButton::clicked, this, [this] {
        if (onReviewExport) onReviewExport();
    });
}

void PrimaryReviewCompletionScreen::setContent(const PrimaryReviewCompletionContent& content) {
    // content.stats must hold at least boxes_.size() entries because it is indexed directly. Every
    // call rewrites all the labels, with no equality check.
    content_ = content;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const auto& stat = content.stats[i];
        titles_[i]->setText(QString::fromStdString(stat.title));
        values_[i]->setText(QString::fromStdString(stat.value));
        details_[i]->setText(QString::fromStdString(stat.detail));
    }
    reviewExport_->setEnabled(content.reviewExportEnabled);
}

void PrimaryReviewCompletionScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills with the same colour set as the palette's Window role, so the painted background
    // matches what children read from that role.
    painter.fillRect(rect(), style::srgb(0.1, 0.08, 0.14));
}

}  // namespace kelvora
