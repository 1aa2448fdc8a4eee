/*
 * Lays out the strip under a main photo that awaits analysis: a title block with a fixed state
 * line and an elided file line, an action row of three buttons and a note, and a wrapped
 * explanation below. A FirstFitContainer holds two arrangements of the same block and row, side by
 * side first and stacked second. setContent fills the file line, the keep button's look and
 * tooltip, the enabled and visible flags and the explanation; it skips equal content after the
 * first call. fitExplanation rewraps the explanation after each content change and resize, and
 * each click calls its callback only if that callback is set.
 */
#include "ui/review/primary_photo_intelligence_panel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>

#include "ui/kit/first_fit_container.h"
#include "ui/kit/icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
#include "ui/kit/tour_target_registry.h"

namespace kelvora {

namespace {

namespace texts = photo_review_panel_texts;

// This is the icon size for the buttons. The state symbol is drawn at 16 points and the scoring
// note at 12.
constexpr int symbolPoints = 14;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A small bordered button with its symbol beside its text, both in `tint`
// (the style's own grey while disabled).
void setButtonLook(QToolButton& button, const QString& title, const QString& symbol, const QColor& tint) {
    button.setText(actionText(title));
    QIcon icon;
    // The disabled pixmap takes the palette's disabled text colour, so when compareTop_ is
    // disabled its symbol greys along with its text.
    icon.addPixmap(iconPixmap(symbol, symbolPoints, button.devicePixelRatioF(), tint), QIcon::Normal);
    icon.addPixmap(iconPixmap(symbol, symbolPoints, button.devicePixelRatioF(),
                              button.palette().color(QPalette::Disabled, QPalette::ButtonText)),
                   QIcon::Disabled);
    button.setIcon(icon);
    QPalette look = button.palette();
    // Only the Active and Inactive groups get the tint; Disabled keeps the style's grey text.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) look.setColor(group, QPalette::ButtonText, tint);
    button.setPalette(look);
}

// Gives only the shared behaviour: text beside the icon, callout font, 14-point icons and a
// pointing cursor. The text, icon and tint come from setButtonLook.
QToolButton* makeButton(QWidget* parent, const char* objectName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    button->setFont(style::font(style::TextStyle::callout));
    button->setIconSize(QSize(symbolPoints, symbolPoints));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

PrimaryPhotoIntelligencePanel::PrimaryPhotoIntelligencePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.primary-photo-intelligence"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 11, 14, 11);
    column->setSpacing(10);

    // The title block.
    titleBlock_ = new QWidget(this);
    titleBlock_->setObjectName(QStringLiteral("dovi.import.primary-photo-title-block"));
    // The block stays between 230 and 420 wide, so the file line elides inside it rather than
    // pushing the action row away.
    titleBlock_->setMinimumWidth(titleBlockMinimumWidth);
    titleBlock_->setMaximumWidth(titleBlockMaximumWidth);
    auto* block = new QVBoxLayout(titleBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);
    auto* stateRow = new QHBoxLayout;
    stateRow->setContentsMargins(0, 0, 0, 0);
    stateRow->setSpacing(7);
    auto* stateSymbol = new QLabel(titleBlock_);
    stateSymbol->setPixmap(iconPixmap(QString::fromLatin1(texts::needsAISymbol), symbolPoints + 2, devicePixelRatioF(),
                                      palette().color(QPalette::WindowText)));
    auto* stateTitle = new QLabel(QString::fromLatin1(texts::needsAITitle), titleBlock_);
    stateTitle->setObjectName(QStringLiteral("dovi.import.primary-photo-state-title"));
    stateTitle->setFont(style::font(style::TextStyle::headline, QFont::DemiBold));
    stateRow->addWidget(stateSymbol);
    stateRow->addWidget(stateTitle);
    stateRow->addStretch(1);
    block->addLayout(stateRow);
    // Elides in the middle, so both the start and the end of the full text stay readable.
    fileLine_ = new ElidedLabel(QString(), Qt::ElideMiddle, titleBlock_);
    fileLine_->setObjectName(QStringLiteral("dovi.import.primary-photo-file-line"));
    fileLine_->setFont(style::font(style::TextStyle::caption));
    QPalette dim = fileLine_->palette();
    dim.setColor(QPalette::WindowText, style::secondary(palette()));
    fileLine_->setPalette(dim);
    block->addWidget(fileLine_);

    // The action row.
    actionRow_ = new QWidget(this);
    actionRow_->setObjectName(QStringLiteral("dovi.import.primary-photo-actions"));
    auto* row = new QHBoxLayout(actionRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // keep_ gets its title, symbol, tint and tooltip only in setContent, so it is blank until the
    // first content arrives.
    keep_ = makeButton(actionRow_, "dovi.import.primary-photo-keep");
    compareTop_ = makeButton(actionRow_, "dovi.import.primary-photo-compare-top");
    // compareTop_'s look is set once here, because setContent only enables or disables it.
    setButtonLook(*compareTop_, QString::fromLatin1(texts::compareTopTitle),
                  QString::fromLatin1(texts::compareTopSymbol), palette().color(QPalette::ButtonText));
    compareTop_->setToolTip(QString::fromLatin1(texts::compareTopHelp));
    aiNote_ = new QWidget(actionRow_);
    aiNote_->setObjectName(QStringLiteral("dovi.import.primary-photo-ai-scoring"));
    aiNote_->setToolTip(QString::fromLatin1(texts::aiScoringHelp));
    auto* note = new QHBoxLayout(aiNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(4);
    const QColor secondary = style::secondary(palette());
    auto* noteSymbol = new QLabel(aiNote_);
    noteSymbol->setPixmap(
        iconPixmap(QString::fromLatin1(texts::aiScoringSymbol), symbolPoints - 2, devicePixelRatioF(), secondary));
    auto* noteText = new QLabel(QString::fromLatin1(texts::aiScoringTitle), aiNote_);
    noteText->setFont(style::font(style::TextStyle::caption, QFont::DemiBold));
    QPalette noteLook = noteText->palette();
    noteLook.setColor(QPalette::WindowText, secondary);
    noteText->setPalette(noteLook);
    note->addWidget(noteSymbol);
    note->addWidget(noteText);
    practiceReject_ = makeButton(actionRow_, "dovi.import.primary-photo-practice-reject");
    setButtonLook(*practiceReject_, QString::fromLatin1(texts::practiceRejectTitle),
                  QString::fromLatin1(texts::practiceRejectSymbol), style::colors::red());
    practiceReject_->setToolTip(QString::fromLatin1(texts::practiceRejectHelp));
    row->addWidget(keep_);
    row->addWidget(compareTop_);
    row->addWidget(aiNote_);
    row->addWidget(practiceReject_);
    // Stacked under the block, the controls keep to the left.
    row->addStretch(1);
    // Each callback may be unset; a click then does nothing.
    connect(keep_, &QToolButton::clicked, this, [this] {
        if (onToggleKeep) onToggleKeep();
    });
    connect(compareTop_, &QToolButton::clicked, this, [this] {
        if (onCompareTop) onCompareTop();
    });
    connect(practiceReject_, &QToolButton::clicked, this, [this] {
        if (onPracticeReject) onPracticeReject();
    });

    // Side by side when the block, a 12-point gap and the row fit; else stacked.
    arrangements_ = new FirstFitContainer(this);
    arrangements_->setObjectName(QStringLiteral("dovi.import.primary-photo-arrangements"));
    auto* wide = new QHBoxLayout;
    wide->setContentsMargins(0, 0, 0, 0);
    wide->setSpacing(0);
    // Both arrangements are built from items for the same titleBlock_ and actionRow_, so switching
    // arrangements moves the widgets rather than copying them.
    wide->addItem(arrangements_->item(titleBlock_));
    wide->addSpacing(12);
    // In the wide arrangement this stretch pushes the action row to the right edge, after the
    // fixed 12-point gap.
    wide->addStretch(1);
    wide->addItem(arrangements_->item(actionRow_));
    wide->setAlignment(Qt::AlignVCenter);
    // Arrangements are tried in the order added, so side by side wins whenever it fits and stacked
    // is the fallback.
    arrangements_->addArrangement(wide);
    auto* stacked = new QVBoxLayout;
    stacked->setContentsMargins(0, 0, 0, 0);
    stacked->setSpacing(10);
    stacked->addItem(arrangements_->item(titleBlock_));
    stacked->addItem(arrangements_->item(actionRow_));
    stacked->setAlignment(Qt::AlignLeft);
    arrangements_->addArrangement(stacked);
    column->addWidget(arrangements_);

    explanation_ = new QLabel(this);
    explanation_->setObjectName(QStringLiteral("dovi.import.primary-photo-explanation"));
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    explanation_->setFont(style::font(style::TextStyle::caption));
    QPalette explanationLook = explanation_->palette();
    explanationLook.setColor(QPalette::WindowText, secondary);
    explanation_->setPalette(explanationLook);
    // Caps the label at three lines plus 2 pixels; for example, a line spacing of 15 gives 15 * 3
    // + 2 = 47.
    explanation_->setMaximumHeight(QFontMetrics(explanation_->font()).lineSpacing() * explanationMaximumLines + 2);
    column->addWidget(explanation_);
}

void PrimaryPhotoIntelligencePanel::setContent(const PrimaryPhotoIntelligencePanelContent& content) {
    // hasContent_ is false before the first call, so the first content is always applied even if
    // it equals the default.
    if (hasContent_ && content == content_) return;
    hasContent_ = true;
    content_ = content;
    fileLine_->setFullText(qs(content.fileLine));
    const auto& actions = content.actions;
    setButtonLook(*keep_, qs(actions.keep.title), qs(actions.keep.symbol), style::color(actions.keep.tint, palette()));
    keep_->setToolTip(qs(actions.keep.help));
    compareTop_->setEnabled(actions.compareTopEnabled);
    aiNote_->setVisible(actions.showsAIScoringNote);
    practiceReject_->setVisible(actions.showsPracticeReject);
    explanationText_ = qs(content.explanation);
    // Rewraps the new text before updateGeometry, so the layout asks for the size of the text
    // actually shown.
    fitExplanation();
    updateGeometry();
}

void PrimaryPhotoIntelligencePanel::registerTourTargets(TourTargetRegistry& registry) {
    // The tour finds these widgets by the names given here.
    registry.registerTarget(QStringLiteral("mainCanvasIntelligence"), this);
    registry.registerTarget(QStringLiteral("compareTop"), compareTop_);
    registry.registerTarget(QStringLiteral("keeperActionButtons"), actionRow_);
    // "Needs AI": the notice that the opened burst still waits for its analysis.
    registry.registerTarget(QStringLiteral("openedBurstAIGate"), titleBlock_);
}

// Wraps the explanation to the label's width; a third line that does not
// hold the rest ends in an ellipsis.
void PrimaryPhotoIntelligencePanel::fitExplanation() {
    // Before the first layout the label's width is 0. 600 is used then, and the next resizeEvent
    // rewraps at the real width.
    const int width = explanation_->width() > 0 ? explanation_->width() : 600;
    QTextLayout layout(explanationText_, explanation_->font());
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Once two lines are taken, the third takes all remaining text, elided to the width. For
        // example, text that would wrap to five lines shows two whole lines and a third ending in
        // an ellipsis.
        if (lines.size() == explanationMaximumLines - 1) {
            const QString rest = explanationText_.mid(line.textStart());
            lines << QFontMetrics(explanation_->font()).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Trimming drops the space left at each wrap point, so joined lines carry no trailing
        // blanks.
        lines << explanationText_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    const QString shown = lines.join(QLatin1Char('\n'));
    // Setting the text only when it changed avoids relayout on resizes that do not alter the
    // wrapping.
    if (explanation_->text() != shown) explanation_->setText(shown);
}

// Rewraps on every resize, since the explanation's width follows the panel's.
void PrimaryPhotoIntelligencePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitExplanation();
}

void PrimaryPhotoIntelligencePanel::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The hairline that separates the panel from the photo above.
    QPainter painter(this);
    // Alpha 38 is about 15% black across the top row of pixels.
    painter.fillRect(QRect(0, 0, width(), 1), QColor(0, 0, 0, 38));
}

}  // namespace kelvora
