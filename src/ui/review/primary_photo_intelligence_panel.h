#pragma once
// PrimaryPhotoIntelligencePanel ("dovi.import.primary-photo-intelligence"):
// the strip under a main photo that has no analysis yet. The title block
// ("Needs AI" with a clock, then "<file> - <burst>" elided in the middle,
// held between 230 and 420 points) and the action row
// ("dovi.import.primary-photo-actions": the keep toggle, "Compare top", the
// AI scoring note while the burst's score tools are off, and "Reject
// Practice" during the quickstart) side by side when they fit, else the row
// under the block; under both the explanation, wrapped to at most three
// lines. Window background, a hairline over its top edge.
//
// It shows what `setContent` gives it and reports clicks through the
// callbacks. Main thread only.

#include <functional>

#include <QWidget>

#include "workspace/photo_review/photo_review_surface_model.h"

class QLabel;
class QToolButton;

namespace kelvora {

class ElidedLabel;
class FirstFitContainer;
class TourTargetRegistry;

class PrimaryPhotoIntelligencePanel final : public QWidget {
public:
    static constexpr int titleBlockMinimumWidth = 230;
    static constexpr int titleBlockMaximumWidth = 420;
    static constexpr int explanationMaximumLines = 3;

    explicit PrimaryPhotoIntelligencePanel(QWidget* parent = nullptr);

    void setContent(const PrimaryPhotoIntelligencePanelContent& content);
    const PrimaryPhotoIntelligencePanelContent& content() const { return content_; }
    // Registers the panel, "Compare top", the action row and the "Needs AI"
    // title block (the opened burst's AI notice) with the tour.
    void registerTourTargets(TourTargetRegistry& registry);

    std::function<void()> onToggleKeep;
    std::function<void()> onCompareTop;
    std::function<void()> onPracticeReject;

    FirstFitContainer* arrangements() const { return arrangements_; }
    QWidget* titleBlock() const { return titleBlock_; }
    ElidedLabel* fileLine() const { return fileLine_; }
    QWidget* actionRow() const { return actionRow_; }
    QToolButton* keepButton() const { return keep_; }
    QToolButton* compareTopButton() const { return compareTop_; }
    QWidget* aiScoringNote() const { return aiNote_; }
    QToolButton* practiceRejectButton() const { return practiceReject_; }
    QLabel* explanation() const { return explanation_; }
    // The explanation as given (the label may show it shortened).
    const QString& explanationText() const { return explanationText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitExplanation();

    PrimaryPhotoIntelligencePanelContent content_;
    bool hasContent_ = false;
    FirstFitContainer* arrangements_;
    QWidget* titleBlock_;
    ElidedLabel* fileLine_;
    QWidget* actionRow_;
    QToolButton* keep_;
    QToolButton* compareTop_;
    QWidget* aiNote_;
    QToolButton* practiceReject_;
    QLabel* explanation_;
    QString explanationText_;
    QString keepSymbol_;
};

}  // namespace kelvora
