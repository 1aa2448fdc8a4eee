#pragma once
// ViewerAIPanelsOverlay: the full-screen viewer's two AI panels in their
// overlay slots: the review card ("dovi.import.viewer.ai-top-review") in
// the top-leading slot and the compact focus evidence panel
// ("dovi.import.viewer.ai-compact-panel") in the bottom-leading one. What
// they show is the session's ViewerAIPanels; this only hands it to the kit
// widgets, and only what changed. Main thread only.

#include <optional>

#include <QObject>

#include "workspace/viewer/viewer_ai_panels.h"

class QWidget;

namespace kelvora {

class ImportAIFocusEvidencePanel;
class ImportAIReviewTopStrip;
class ViewerSession;

class ViewerAIPanelsOverlay final : public QObject {
    Q_OBJECT

public:
    // Puts the card into `cardSlot` and the panel into `panelSlot`, both hidden.
    ViewerAIPanelsOverlay(QWidget& cardSlot, QWidget& panelSlot);

    // Shows the session's panels (none: both hidden). The caller lays the
    // slots out afterwards.
    void refresh(const ViewerSession* session);

    ImportAIReviewTopStrip* reviewCard() const { return card_; }
    ImportAIFocusEvidencePanel* compactPanel() const { return panel_; }

private:
    ImportAIReviewTopStrip* card_;
    ImportAIFocusEvidencePanel* panel_;
    // The pixels the panel was last given.
    std::optional<Image> panelImage_;
};

}  // namespace kelvora
