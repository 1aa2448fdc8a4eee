/*
 * Builds the shortcut coach's toast, a child widget laid over its host that mirrors the guidance
 * slice's `shortcutCoachToast`. The constructor builds two alternative forms, one row and one
 * centred column, each with its own key cap and detail label, so switching between them needs only
 * visibility changes. `refresh` runs at construction and whenever the guidance flush reports that
 * field. It copies the texts into both forms, calls `place`, and fades the opacity effect in or
 * out. `place` picks the form from `sizeHint` and centres the toast above the host's bottom edge.
 * An event filter on the host repeats `place` on resize while a toast is shown.
 */
#include "ui/review/shortcut_coach_toast.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/plain_text.h"
#include "ui/kit/scheduled_animation.h"
#include "ui/kit/style.h"
#include "ui/kit/ui_scheduler.h"
#include "workspace/guidance/shortcut_coach.h"
#include "workspace/guidance/guidance_slice.h"
#include "workspace/workspace_state.h"

namespace kelvora {

namespace {

using F = WorkspaceField;

// Padding between the rounded box and its form, and the gap under the toast; `sizeHint` and
// `place` each add twice each inset.
constexpr int insetX = 16;
constexpr int insetY = 10;
constexpr int bottomMargin = 18;

// Makes one white label at 92 % alpha in the semibold headline font; the detail labels start empty
// and `refresh` fills them.
QLabel* toastText(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    QFont font = style::font(style::TextStyle::headline);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, static_cast<int>(255 * 0.92)));
    label->setPalette(palette);
    return label;
}

// The key cap: a bold monospaced title, black at 90 %, inset 9 by 5, on
// white at 86 % with corners of radius 5.
class KeyCap final : public PlainLabel {
public:
    explicit KeyCap(QWidget* parent) : PlainLabel({}, parent) {
        setObjectName(QStringLiteral("dovi.import.shortcut-coach-keycap"));
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(style::pixelSize(style::TextStyle::headline));
        font.setBold(true);
        setFont(font);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(9, 5, 9, 5);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, QColor(0, 0, 0, static_cast<int>(255 * 0.90)));
        setPalette(palette);
    }

protected:
    // The rounded backdrop is painted in its own scope so that painter ends before the label
    // paints its text on the same widget.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 5, 5);
            painter.fillPath(shape, QColor(255, 255, 255, static_cast<int>(255 * 0.86)));
        }
        PlainLabel::paintEvent(event);
    }
};

}  // namespace

ShortcutCoachToastView::ShortcutCoachToastView(GuidanceSlice& guidance, QWidget* host)
    : QWidget(host), guidance_(guidance), host_(host) {
    setObjectName(QStringLiteral("dovi.import.shortcut-coach-toast"));
    // Clicks reach the photo beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);

    // One row: "Tip: press", the key cap, "next time", the detail.
    rowForm_ = new QWidget(this);
    auto* row = new QHBoxLayout(rowForm_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    rowKeyCap_ = new KeyCap(rowForm_);
    // `rowDetail_` is created early but added last, so the row still reads "Tip: press", key,
    // "next time", detail.
    rowDetail_ = toastText({}, rowForm_);
    row->addWidget(toastText(QStringLiteral("Tip: press"), rowForm_));
    row->addWidget(rowKeyCap_);
    row->addWidget(toastText(QStringLiteral("next time"), rowForm_));
    row->addWidget(rowDetail_);
    // A centred column: "Tip: press" and the key cap above "next time <detail>".
    columnForm_ = new QWidget(this);
    auto* column = new QVBoxLayout(columnForm_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    auto* tipRow = new QHBoxLayout;
    tipRow->setSpacing(10);
    columnKeyCap_ = new KeyCap(columnForm_);
    tipRow->addStretch(1);
    tipRow->addWidget(toastText(QStringLiteral("Tip: press"), columnForm_));
    tipRow->addWidget(columnKeyCap_);
    tipRow->addStretch(1);
    column->addLayout(tipRow);
    columnDetail_ = toastText({}, columnForm_);
    columnDetail_->setWordWrap(true);
    column->addWidget(columnDetail_);
    // The column starts hidden; `place` decides which form is visible.
    columnForm_->hide();

    // Starting at opacity 0 makes the first shown toast fade in from nothing.
    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(0.0);
    setGraphicsEffect(fade_);
    animation_ = std::make_unique<ScheduledAnimation>(uiScheduler());
    hide();

    // Watching the host lets `eventFilter` reposition the toast when the host resizes.
    host_->installEventFilter(this);
    connect(&guidance_.flush(), &WorkspaceChangeFlush::changed, this, [this](const WorkspaceChanges& changes) {
        if (changes.contains(GuidanceField::shortcutCoachToast)) refresh();
    });
    // Picks up a toast that already exists when the view is built.
    refresh();
}

ShortcutCoachToastView::~ShortcutCoachToastView() = default;

// A hidden toast reports 0 even if the effect still holds an older opacity.
double ShortcutCoachToastView::currentOpacity() const { return isVisible() ? fade_->opacity() : 0.0; }

void ShortcutCoachToastView::refresh() {
    const auto& toast = guidance_.state().shortcutCoachToast;
    // One duration serves both fade in and fade out; with animation off it is 0.
    const auto duration = animated_ ? guidance_.shortcutCoach().lastTransitionDuration() : std::chrono::milliseconds(0);
    if (toast) {
        const QString key = QString::fromStdString(toast->keyTitle);
        const QString detail = QString::fromStdString(toast->detail);
        rowKeyCap_->setText(key);
        columnKeyCap_->setText(key);
        rowDetail_->setText(detail);
        // The column form has no separate "next time" label, so its detail carries the prefix.
        columnDetail_->setText(QStringLiteral("next time ") + detail);
        // Runs on every refresh, even while showing, because new texts change the row width and
        // may switch forms.
        place();
        raise();
        // Only a change from hidden to shown starts a fade. It starts from the current opacity, so
        // a toast returning mid fade-out rises from where it was.
        if (!showing_) {
            showing_ = true;
            show();
            animation_->start(fade_->opacity(), toastOpacity, duration, [this](double value) { fade_->setOpacity(value); });
        }
        return;
    }
    if (!showing_) return;
    showing_ = false;
    animation_->start(
        fade_->opacity(), 0.0, duration, [this](double value) { fade_->setOpacity(value); },
        ScheduledAnimation::Easing::easeInOut, [this] {
            // `showing_` is checked again so that a toast which returned during the fade-out is
            // not hidden.
            if (!showing_) hide();
        });
}

QSize ShortcutCoachToastView::sizeHint() const {
    // The coach's width limit for this host width, floored to whole pixels.
    const int maximum = static_cast<int>(std::floor(ShortcutCoach::maximumToastWidth(host_->width())));
    const int rowWidth = rowForm_->sizeHint().width() + 2 * insetX;
    // Example: a row 300 wide plus 32 of insets is 332. Under a maximum of 620, the toast is 332
    // wide by the row height plus 20.
    if (rowWidth <= maximum) return {rowWidth, rowForm_->sizeHint().height() + 2 * insetY};
    const int contentWidth = maximum - 2 * insetX;
    // Otherwise the toast takes the full maximum, and the column's height at the remaining width
    // lets wrapped detail lines grow it.
    return {maximum, columnForm_->layout()->totalHeightForWidth(contentWidth) + 2 * insetY};
}

void ShortcutCoachToastView::place() {
    const QSize size = sizeHint();
    // Repeats `sizeHint`'s comparison, so `columnChosen_` matches the size just returned.
    columnChosen_ = rowForm_->sizeHint().width() + 2 * insetX > size.width();
    rowForm_->setVisible(!columnChosen_);
    columnForm_->setVisible(columnChosen_);
    QWidget* form = columnChosen_ ? columnForm_ : rowForm_;
    form->setGeometry(QRect(QPoint(insetX, insetY), size - QSize(2 * insetX, 2 * insetY)));
    // Example: for a host of 800 by 600 and a toast of 332 by 48, x = 234 and y = 600 - 18 - 48 =
    // 534.
    const int x = (host_->width() - size.width()) / 2;
    const int y = host_->height() - bottomMargin - size.height();
    setGeometry(QRect(QPoint(x, y), size));
}

bool ShortcutCoachToastView::eventFilter(QObject* watched, QEvent* event) {
    // Repositions only while a toast shows; the base result is returned, so the host still handles
    // its resize.
    if (watched == host_ && event->type() == QEvent::Resize && showing_) place();
    return QWidget::eventFilter(watched, event);
}

void ShortcutCoachToastView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the antialiased edge on pixel centres.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 7, 7);
    // An ultra-thin material (the window colour, mostly clear) under black at 42 %.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.35);
    painter.fillPath(shape, material);
    painter.fillPath(shape, QColor(0, 0, 0, static_cast<int>(255 * 0.42)));
    QPainterPath inner;
    // Inset another half pixel with a half-smaller radius, this draws a faint 14 % white line just
    // inside the edge.
    inner.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(255 * 0.14)), 1));
    painter.drawPath(inner);
}

}  // namespace kelvora
