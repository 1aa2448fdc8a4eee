/*
 * Shows the compact focus evidence for the main photo: a margin-padded column whose only widget is
 * the kit's evidence panel, pinned to the top with a stretch below, over a slightly translucent
 * window-coloured fill. setContent passes three things to that panel: the evidence, the optional
 * crop converted to a QImage, and the active flag. It skips the call when none of them changed.
 */
#include "ui/review/primary_photo_compact_focus_panel.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/focus_evidence_panel.h"

namespace kelvora {

PrimaryPhotoCompactFocusPanel::PrimaryPhotoCompactFocusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dovi.import.primary-photo-ai-compact-panel"));
    const int margin = static_cast<int>(PrimaryPhotoCompactFocusPanelContent::contentMargin);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    evidence_ = new ImportAIFocusEvidencePanel(this);
    evidence_->setObjectName(QStringLiteral("dovi.import.primary-photo-ai-compact-panel.evidence"));
    column->addWidget(evidence_, 0, Qt::AlignTop);
    column->addStretch(1);
}

void PrimaryPhotoCompactFocusPanel::setContent(const PrimaryPhotoCompactFocusPanelContent& content) {
    // The crop counts as unchanged when both are absent or both share pixels. Before the first
    // call hasContent_ is false, so the first content is always applied.
    const bool sameCrop = hasContent_ && content.crop.has_value() == content_.crop.has_value() &&
                          (!content.crop || content.crop->sharesPixelsWith(*content_.crop));
    if (sameCrop && content.evidence == content_.evidence && content.isActive == content_.isActive) return;
    content_ = content;
    hasContent_ = true;
    evidence_->setContent(content.evidence, content.crop ? toQImage(*content.crop) : QImage(), content.isActive);
}

void PrimaryPhotoCompactFocusPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor background = palette().color(QPalette::Window);
    // At 0.92 alpha rather than opaque, whatever lies beneath the panel shows through faintly.
    background.setAlphaF(0.92);
    painter.fillRect(rect(), background);
}

}  // namespace kelvora
