#pragma once
// PrimaryPhotoCompactFocusPanel ("dovi.import.primary-photo-ai-compact-panel"):
// under Photo Review's rails, the focus evidence of the main photo's
// featured subject/head/eye pair: the kit's evidence panel showing the
// full-resolution eye (or head) crop with its title, framed as active while
// the main photo is zoomed to that pair. The surface gives it the content
// the workspace decided; it keeps none of its own. Main thread only.

#include <QWidget>

#include "workspace/photo_review/photo_review_surface_model.h"

namespace kelvora {

class ImportAIFocusEvidencePanel;

class PrimaryPhotoCompactFocusPanel final : public QWidget {
public:
    explicit PrimaryPhotoCompactFocusPanel(QWidget* parent = nullptr);

    void setContent(const PrimaryPhotoCompactFocusPanelContent& content);
    const PrimaryPhotoCompactFocusPanelContent& content() const { return content_; }
    ImportAIFocusEvidencePanel* evidencePanel() const { return evidence_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportAIFocusEvidencePanel* evidence_;
    PrimaryPhotoCompactFocusPanelContent content_;
    bool hasContent_ = false;
};

}  // namespace kelvora
