/*
 * A toolbar button that reads the analysis progress into its text and runs a repeating one-second
 * refresh timer only while it is active and visible within its window. `setActive`, `showEvent`
 * and `hideEvent` each end in `followTimer`, which starts or stops the timer to match;
 * `refreshText` is also called directly on activation and on showing, so the text is current
 * before the first beat.
 */
#include "ui/toolbar/ai_progress_status.h"

#include <chrono>

#include <QFontDatabase>

#include "ui/kit/icons.h"
#include "ui/kit/style.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/toolbar/toolbar_menus.h"

namespace kelvora {

namespace {

constexpr auto progressBeat = std::chrono::seconds(1);

}  // namespace

AIProgressStatusLabel::AIProgressStatusLabel(ToolbarActions& toolbar, QWidget* parent)
    : QToolButton(parent), toolbar_(toolbar), timer_(toolbar.scheduler()) {
    setObjectName(QStringLiteral("dovi.import.ai-progress"));
    setIcon(kelvora::icon(QStringLiteral("brain.head.profile")));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    QFont digits = style::font(style::TextStyle::caption);
    digits.setWeight(QFont::DemiBold);
    // Digits of one width, so the label does not jitter as the figures change.
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    setFont(digits);
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, style::secondary(colours));
    setPalette(colours);
    const std::string_view help = aiProgressToolbarHelp;
    setToolTip(QString::fromUtf8(help.data(), static_cast<qsizetype>(help.size())));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshText();
}

void AIProgressStatusLabel::setActive(bool active) {
    active_ = active;
    // Reading the progress before becoming visible means the label never shows a stale line.
    if (active) refreshText();
    setVisible(active);
    followTimer();
}

void AIProgressStatusLabel::refreshText() {
    const QString text = QString::fromStdString(aiProgressToolbarTitle(toolbar_.analysisRequestProgress()));
    // Setting the text only when it differs avoids a relayout and repaint every second while the
    // progress stands still.
    if (this->text() != text) setText(text);
}

void AIProgressStatusLabel::followTimer() {
    // Shown within its window (whether or not the window itself is on screen).
    const bool beats = active_ && isVisibleTo(window());
    // Starts only when idle and stops only when running, so repeated show or hide events never
    // restart the beat.
    if (beats && !timer_.isActive()) {
        timer_.startRepeating(progressBeat, [this] { refreshText(); });
    } else if (!beats && timer_.isActive()) {
        timer_.stop();
    }
}

void AIProgressStatusLabel::showEvent(QShowEvent* event) {
    // The base event runs first, so the visibility that `followTimer` checks is already updated.
    QToolButton::showEvent(event);
    refreshText();
    followTimer();
}

void AIProgressStatusLabel::hideEvent(QHideEvent* event) {
    QToolButton::hideEvent(event);
    followTimer();
}

}  // namespace kelvora
