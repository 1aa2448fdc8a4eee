#pragma once
// ImportAIReviewTopStrip: the small floating card that says, over the photo,
// what the analysis thinks of it: a status symbol on a score-coloured badge,
// the headline (rank, verdict, focus score) and the verdict's reason beside
// it, a divider and the help sentence. It is always 260 points wide; its
// height follows the texts (the headline and the reason wrap to two lines
// and then shrink to 0.82 and 0.86 of their size before they are cut, the
// help wraps to three). The help is also its tooltip; its accessible name
// is the content's spoken description. A translucent dark fill stands in
// for a blurred material. Texts are shown as plain text. Main thread only.

#include <QWidget>

#include "engine/core/import_ai_indicators.h"

class QLabel;

namespace kelvora {

class ImportAIReviewTopStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 260;

    explicit ImportAIReviewTopStrip(QWidget* parent = nullptr);

    void setContent(const ImportAIReviewCardContent& content);
    const ImportAIReviewCardContent& content() const { return content_; }

    // The labels as shown (for tests and probes).
    QLabel* headlineLabel() const { return headline_; }
    QLabel* reasonLabel() const { return reason_; }
    QLabel* helpLabel() const { return help_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImportAIReviewCardContent content_;
    QWidget* badge_;
    QLabel* headline_;
    QLabel* reason_;
    QLabel* help_;
};

}  // namespace kelvora
