/*
 * Builds the review card and the compact focus panel into the caller's slot widgets, then on each
 * refresh copies the session's AI panel content into them. An update is skipped when the content
 * already matches. The card compares its content by value. The panel compares its visibility,
 * evidence and active flag, and whether the new image shares pixels with the one last given, which
 * is kept in panelImage_.
 */
#include "ui/viewer/viewer_ai_panels_overlay.h"

#include <QLayout>
#include <QWidget>

#include "ui/kit/ai_review_card.h"
#include "ui/kit/cached_image_loader_object.h"
#include "ui/kit/focus_evidence_panel.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {

namespace {

// Calls setVisible only when the state differs, so an unchanged widget gets no show or hide.
void setShown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

// Two empty optionals match; otherwise both must hold an image and those images must share pixels.
bool samePixels(const std::optional<Image>& a, const std::optional<Image>& b) {
    return a.has_value() == b.has_value() && (!a || a->sharesPixelsWith(*b));
}

}  // namespace

// Parented to cardSlot, so Qt deletes the overlay along with that widget.
ViewerAIPanelsOverlay::ViewerAIPanelsOverlay(QWidget& cardSlot, QWidget& panelSlot) : QObject(&cardSlot) {
    card_ = new ImportAIReviewTopStrip(&cardSlot);
    card_->setObjectName(QStringLiteral("dovi.import.viewer.ai-top-review"));
    card_->hide();
    cardSlot.layout()->addWidget(card_);
    panel_ = new ImportAIFocusEvidencePanel(&panelSlot);
    panel_->setObjectName(QStringLiteral("dovi.import.viewer.ai-compact-panel"));
    panel_->hide();
    panelSlot.layout()->addWidget(panel_);
    panelSlot.layout()->setAlignment(panel_, Qt::AlignLeft | Qt::AlignBottom);
    // The panel takes no clicks; drags on the pane around it go through.
    panelSlot.setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ViewerAIPanelsOverlay::refresh(const ViewerSession* session) {
    // No session counts as no card.
    const auto card = session ? session->aiPanels().reviewCard() : std::nullopt;
    if (card && card != card_->content()) card_->setContent(*card);
    setShown(card_, card.has_value());

    const auto panel = session ? session->aiPanels().compactFocusPanel() : std::nullopt;
    if (!panel) {
        // Drops the kept image. The next panel is pushed regardless, because a hidden panel never
        // counts as the same.
        panelImage_.reset();
        setShown(panel_, false);
        return;
    }
    // A hidden panel is always given fresh content before it is shown.
    const bool same = !panel_->isHidden() && samePixels(panel->image, panelImage_) &&
                      panel->evidence == panel_->content() && panel->isActive == panel_->isActive();
    if (!same) {
        panelImage_ = panel->image;
        panel_->setContent(panel->evidence, panel->image ? toQImage(*panel->image) : QImage(), panel->isActive);
    }
    setShown(panel_, true);
}

}  // namespace kelvora
