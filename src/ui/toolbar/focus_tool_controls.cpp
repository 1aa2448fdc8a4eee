/*
 * The toolbar group whose three checkable buttons mirror the culling state's eye-check mode. A
 * click asks the keyboard actions to toggle that mode, then `refresh` reads the mode back from the
 * culling state; every flush and settings change calls `refresh` too. `refresh` redraws the marker
 * and the button icons only when the mode or the device pixel ratio differs from the last drawing,
 * and otherwise only resets the check marks; a palette change clears the drawn mode to force a
 * full redraw.
 */
#include "ui/toolbar/focus_tool_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"
#include "ui/toolbar/toolbar_button_labels.h"
#include "workspace/change_flush.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/shortcut_key_title.h"
#include "workspace/workspace_rail_geometry.h"

namespace kelvora {

namespace {

using Mode = ImportEyeCheckMode;

// One row per button: the mode it toggles, its title, symbol, tooltip and object name.
struct ModeButton {
    Mode mode;
    const char* title;
    const char* symbol;
    const char* help;
    const char* identifier;
};

// The table's order sets the order of `buttons_` and what `button()` finds; `Mode::off` has no row
// and so no button.
constexpr std::array<ModeButton, 3> modeButtons{{
    {Mode::subject, "Subject", "viewfinder",
     "Show subject crops in the Photo Review rails. Press again for full photos.", "dovi.import.photo-review-subject"},
    {Mode::quick, "Head", "person.crop.square",
     "Show head crops in the Photo Review rails. Press again for full photos.", "dovi.import.photo-review-head"},
    {Mode::full, "Eye", "viewfinder.circle",
     "Show eye detail in the Photo Review rails. Press again for full photos.", "dovi.import.photo-review-eye"},
}};

constexpr int markerSymbolSize = 12;

// Built from the current focus shortcut on every refresh, so a shortcut change shows in the
// tooltip at once.
QString groupHelp(const SelvaneSettings& settings) {
    const std::string text = "Rail thumbnails: Normal, Subject, Head, Eye. Shortcut: " +
                             importShortcutKeyTitle(settings.importShortcutFocus) +
                             ". Main photo controls sit on the photo; shortcut: " +
                             ImportRailGeometry::mainPhotoFocusShortcutTitle(settings.importShortcutFocus) + ".";
    return QString::fromStdString(text);
}

}  // namespace

QColor FocusToolControls::activeColor(ImportEyeCheckMode mode) {
    switch (mode) {
        case Mode::subject: return style::colors::teal();
        case Mode::quick: return style::colors::cyan();
        case Mode::full: return style::colors::mint();
        case Mode::off: break;
    }
    // `off` gets a default, invalid colour.
    return {};
}

FocusToolControls::FocusToolControls(CullingSlice& culling, WorkspaceChangeFlush& flush, SelvaneSettingsStore& store,
                                     Form form, TourTargetRegistry* registry, QWidget* parent)
    : QWidget(parent), culling_(culling), store_(store), form_(form) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new style::FramedToolbarGroup(this);
    frame_ = frame;
    frame->setObjectName(QStringLiteral("dovi.import.photo-review-focus-controls"));
    outer->addWidget(frame);

    marker_ = new QLabel(frame);
    marker_->setFixedSize(18, 20);
    marker_->setAlignment(Qt::AlignCenter);
    marker_->setToolTip(QStringLiteral("Rails"));
    marker_->setAccessibleName(QStringLiteral("Rails"));
    frame->row()->addWidget(marker_, 0, Qt::AlignVCenter);

    for (std::size_t i = 0; i < modeButtons.size(); ++i) {
        const ModeButton& entry = modeButtons[i];
        auto* button = new QToolButton(frame);
        button->setObjectName(QString::fromLatin1(entry.identifier));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::NoFocus);
        const QString title = QString::fromLatin1(entry.title);
        const QString symbol = QString::fromLatin1(entry.symbol);
        // The full form shows title and symbol; the compact form the symbol alone, with the title
        // kept for its label.
        if (form == Form::full) {
            toolbarButtonLabel(*button, title, symbol);
        } else {
            toolbarIconButtonLabel(*button, title, symbol);
        }
        button->setToolTip(QString::fromLatin1(entry.help));
        // The state follows the workspace: a click only asks for the toggle.
        connect(button, &QToolButton::clicked, this, [this, mode = entry.mode] {
            culling_.keyboardActions().togglePhotoReviewEyeCheckMode(mode, true);
            // Refreshing right away, not waiting for the flush, puts the check marks back in line
            // with the culling state at once.
            refresh();
        });
        frame->row()->addWidget(button, 0, Qt::AlignVCenter);
        buttons_[i] = button;
    }

    connect(&flush, &WorkspaceChangeFlush::changed, this, &FocusToolControls::refresh);
    // Settings changes matter because the group's tooltip names the shortcut.
    connect(&store_, &SelvaneSettingsStore::settingsChanged, this, &FocusToolControls::refresh);
    // Both forms: the one on screen is the tour's target.
    if (registry) registry->registerTarget(QStringLiteral("focusControl"), this);
    refresh();
}

QToolButton* FocusToolControls::button(ImportEyeCheckMode mode) const {
    // A linear search over the three rows; a mode without a row returns null.
    for (std::size_t i = 0; i < modeButtons.size(); ++i)
        if (modeButtons[i].mode == mode) return buttons_[i];
    return nullptr;
}

void FocusToolControls::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbols are drawn in the palette's colours.
    if (event->type() == QEvent::PaletteChange) {
        // Clearing the drawn mode makes the next refresh fail its equality test and repaint the
        // pixmaps in the new palette's colours.
        drawnMode_.reset();
        refresh();
    }
}

void FocusToolControls::refresh() {
    const qreal ratio = devicePixelRatioF();
    const Mode mode = culling_.state().eyeCheckMode;
    frame_->setToolTip(groupHelp(store_.settings()));
    // An empty `drawnMode_` never equals a mode, so the first refresh always draws everything.
    if (drawnMode_ == mode && drawnPixelRatio_ == ratio) {
        // Only the check marks can have been changed (by a click): put them back.
        for (std::size_t i = 0; i < modeButtons.size(); ++i) buttons_[i]->setChecked(modeButtons[i].mode == mode);
        return;
    }
    drawnMode_ = mode;
    drawnPixelRatio_ = ratio;

    // The marker is drawn in the palette's secondary colour at the current pixel ratio.
    marker_->setPixmap(iconPixmap(QStringLiteral("rectangle.stack"), markerSymbolSize, ratio,
                                  style::secondary(marker_->palette())));

    for (std::size_t i = 0; i < modeButtons.size(); ++i) {
        const ModeButton& entry = modeButtons[i];
        QToolButton* button = buttons_[i];
        const bool active = entry.mode == mode;
        button->setChecked(active);
        const QString symbol = QString::fromLatin1(entry.symbol);
        // The palette is copied from the group on each pass, so a button that turns inactive drops
        // its tinted text colour.
        QPalette palette = this->palette();
        if (active) {
            const QColor colour = activeColor(entry.mode);
            palette.setColor(QPalette::ButtonText, colour);
            QIcon tinted;
            // The active button gets a pixmap tinted in its mode's colour at its icon height and
            // the current ratio; inactive ones use the plain icon.
            tinted.addPixmap(iconPixmap(symbol, button->iconSize().height(), ratio, colour));
            button->setIcon(tinted);
        } else {
            button->setIcon(icon(symbol));
        }
        button->setPalette(palette);
    }
}

}  // namespace kelvora
