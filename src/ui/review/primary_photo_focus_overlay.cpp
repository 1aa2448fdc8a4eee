/*
 * Builds the floating focus bar over the main photo: Full, a thin divider, Subject, Eye and a zoom
 * chip in one row, painted as a dark rounded bar with a soft shadow. Clicks go straight to the
 * shared PrimaryPhotoFocus: Full sets no focus kind, while Subject and Eye toggle theirs, and each
 * passes true and a source name. refresh restyles the buttons for the current kind, remembering
 * the kind and device pixel ratio it drew for, and retitles the chip from the zoom preset. A
 * palette change forgets the drawn kind, so the next refresh restyles in full.
 */
#include "ui/review/primary_photo_focus_overlay.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "workspace/photo_review/primary_photo_focus.h"

namespace kelvora {

namespace {

using Kind = ImportPrimaryPhotoFocusKind;

// Formats a colour for a style sheet with the alpha as a 0 to 1 fraction at three decimals; for
// example, white at 0.1 gives rgba(255,255,255,0.100).
QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

}  // namespace

PrimaryPhotoFocusOverlay::PrimaryPhotoFocusOverlay(PrimaryPhotoFocus& focus, QWidget* parent)
    : QWidget(parent), focus_(focus) {
    setObjectName(QStringLiteral("dovi.import.primary-photo-focus-overlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    // The bottom margin is 7 + shadowRoom = 11, which keeps the buttons out of the strip that
    // paintEvent leaves under the bar for the shadow.
    row->setContentsMargins(8, 7, 8, 7 + shadowRoom);
    row->setSpacing(7);

    full_ = makeButton("dovi.import.primary-photo-focus-full", "Full photo",
                       "Show the full main photo without AI focus zoom.");
    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("dovi.import.primary-photo-focus-divider"));
    divider->setFixedSize(1, 24);
    divider->setAutoFillBackground(true);
    QPalette look = divider->palette();
    // White at 0.18 opacity: 255 * 0.18 = 45.9 rounds to alpha 46.
    look.setColor(QPalette::Window, QColor(255, 255, 255, qRound(255 * 0.18)));
    divider->setPalette(look);
    subject_ = makeButton("dovi.import.primary-photo-focus-subject", "Subject",
                          "Zoom the main photo to show the complete subject.");
    eye_ = makeButton("dovi.import.primary-photo-focus-eye", "Eye",
                      "Zoom the main photo to eye detail at 100% when AI found an eye.");

    chip_ = new QLabel(this);
    chip_->setObjectName(QStringLiteral("dovi.import.primary-photo-zoom-chip"));
    chip_->setAlignment(Qt::AlignCenter);
    // The chip is as tall as the buttons, so the row's items line up.
    chip_->setMinimumSize(chipMinimumWidth, buttonHeight);
    chip_->setContentsMargins(6, 0, 6, 0);
    QFont chipFont = style::font(style::TextStyle::caption, QFont::Bold);
    // The monospace hint steers font matching toward fixed-width glyphs for the preset titles.
    chipFont.setStyleHint(QFont::Monospace);
    chip_->setFont(chipFont);
    chip_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; }")
                             .arg(rgba(withAlpha(Qt::white, 0.88)), rgba(withAlpha(Qt::white, 0.1)),
                                  rgba(withAlpha(Qt::white, 0.12))));

    row->addWidget(full_);
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addWidget(subject_);
    row->addWidget(eye_);
    row->addSpacing(4);
    row->addWidget(chip_);
    row->addSpacing(4);

    // Full always sets no kind, while Subject and Eye toggle theirs. What the true flag and the
    // source names do is up to PrimaryPhotoFocus.
    connect(full_, &QToolButton::clicked, this,
            [this] { focus_.setPrimaryPhotoFocusMode(std::nullopt, true, std::string("main_photo_full")); });
    connect(subject_, &QToolButton::clicked, this,
            [this] { focus_.togglePrimaryPhotoFocusMode(Kind::subject, true, std::string("main_photo_subject")); });
    connect(eye_, &QToolButton::clicked, this,
            [this] { focus_.togglePrimaryPhotoFocusMode(Kind::eye, true, std::string("main_photo_eye")); });
}

// Buttons are checkable, so a click flips their check mark before refresh sets it from the real
// kind. With NoFocus, clicking them does not take keyboard focus from the photo view.
QToolButton* PrimaryPhotoFocusOverlay::makeButton(const char* objectName, const char* title, const char* help) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(buttonWidth, buttonHeight);
    button->setIconSize(QSize(15, 15));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAccessibleName(QString::fromLatin1(title));
    button->setToolTip(QString::fromLatin1(help));
    return button;
}

// Styles one button. Active gets a cyan symbol, a cyan fill at 0.24 and a cyan border at 0.48;
// idle gets white at 0.84, 0.1 and 0.12. The icon is rendered at the current device pixel ratio,
// so refresh restyles again when that ratio changes.
void PrimaryPhotoFocusOverlay::paintButton(QToolButton* button, const char* symbol, bool active) {
    const QColor cyan = style::colors::cyan();
    const QColor symbolColour = active ? cyan : withAlpha(Qt::white, 0.84);
    const QColor fill = active ? withAlpha(cyan, 0.24) : withAlpha(Qt::white, 0.1);
    const QColor border = active ? withAlpha(cyan, 0.48) : withAlpha(Qt::white, 0.12);
    button->setChecked(active);
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; }")
                              .arg(rgba(fill), rgba(border)));
    QIcon tinted;
    tinted.addPixmap(iconPixmap(QString::fromLatin1(symbol), 15, devicePixelRatioF(), symbolColour));
    button->setIcon(tinted);
}

void PrimaryPhotoFocusOverlay::refresh(std::optional<ImportPrimaryPhotoFocusKind> kind, PhotoZoomPreset preset,
                                       bool waitsForFullSizeImage, const std::string& focusShortcutTitle) {
    // The tooltip names the shortcut given by the caller, so it follows whatever key binding is
    // passed in.
    setToolTip(QString::fromStdString("Main photo focus. " + focusShortcutTitle +
                                      " cycles Full, Subject, Eye, and Subject."));
    const qreal ratio = devicePixelRatioF();
    // Compared by hand: `drawnKind_ != kind` would take `kind` as the inner
    // optional's value and call an unset kind (Full) always different.
    if (!drawnKind_ || *drawnKind_ != kind || drawnRatio_ != ratio) {
        // Records what is drawn, so later refreshes with the same kind and ratio skip rebuilding
        // the style sheets and icons.
        drawnKind_ = kind;
        drawnRatio_ = ratio;
        // !kind is true only when no kind is set, which is the full photo.
        paintButton(full_, "photo.fill", !kind);
        paintButton(subject_, "viewfinder", kind == Kind::subject);
        paintButton(eye_, "eye.circle.fill", kind == Kind::eye);
    } else {
        // Only a click can have changed the check marks: put them back.
        full_->setChecked(!kind);
        subject_->setChecked(kind == Kind::subject);
        eye_->setChecked(kind == Kind::eye);
    }

    // The preset title is a string_view turned into Latin-1 with its explicit size, so it needs no
    // terminating null.
    const std::string_view presetTitle = kelvora::title(preset);
    const QString title = QString::fromLatin1(presetTitle.data(), static_cast<qsizetype>(presetTitle.size()));
    // For example, while the full-size image is still awaited at a 100% preset, the chip shows the
    // title plus "…" and its tooltip adds the loading sentence. At fit, neither is added.
    const bool loading = waitsForFullSizeImage && preset != PhotoZoomPreset::fit;
    chip_->setText(loading ? title + QStringLiteral("…") : title);
    chip_->setToolTip(QStringLiteral("Main photo zoom: ") + title + QStringLiteral(".") +
                      (loading ? QStringLiteral(" Loading the full-size image.") : QString()));
    chip_->setAccessibleName(QStringLiteral("Main photo zoom ") + title);
}

void PrimaryPhotoFocusOverlay::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Clearing drawnKind_ makes the first test in refresh true, so the next call repaints every
    // button.
    if (event->type() == QEvent::PaletteChange) drawnKind_.reset();
}

void PrimaryPhotoFocusOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, and the bottom leaves
    // shadowRoom free for the shadow.
    const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - shadowRoom);
    // Shadow: black at 0.36 in all, 3 down, softened by widening passes.
    for (int i = 0; i < 4; ++i) {
        QPainterPath shadow;
        // There are four passes, 3 down, each 0.6 wider per side than the last, and each filled at
        // round(255 * 0.36 / 4) = 23. Where all four overlap, the core is darkest and the edge
        // fades.
        shadow.addRoundedRect(bar.translated(0, 3).adjusted(-i * 0.6, -i * 0.6, i * 0.6, i * 0.6), 8, 8);
        painter.fillPath(shadow, QColor(0, 0, 0, qRound(255 * 0.36 / 4)));
    }
    QPainterPath shape;
    shape.addRoundedRect(bar, 8, 8);
    // The bar itself is black at 255 * 0.54 = 137.7, which rounds to alpha 138.
    painter.fillPath(shape, QColor(0, 0, 0, qRound(255 * 0.54)));
    painter.setPen(QPen(withAlpha(Qt::white, 0.14), 1));
    painter.drawPath(shape);
}

}  // namespace kelvora
