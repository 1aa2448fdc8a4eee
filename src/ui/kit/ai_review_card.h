#pragma once
// ImportAIReviewTopStrip: the small floating card that says, over the photo,
// what the analysis thinks of it: a status symbol on a score-coloured badge,
// the headline (rank, verdict, focus score) and the verdict's reason beside
// it, a divider and the help sentence. It is always 260 points wide; its
// height follows the texts (the headline and the reason wrap to two lines
// and then shrink to 0.82 and 0.86 of their size before they are cut, the
// help wraps to three). The help is also its tooltip; its accessible name
// is the content's spoken description. A translucent dark fill stands in
// for a blurred material; the card's shadow is a DropShadow beside it in its
// parent (blurred once per card size). Texts are shown as plain text. Main
// thread only.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <string>

#include "engine/core/import_ai_indicators.h"
#include "ui/kit/drop_shadow.h"

class QLabel;

namespace kelvora {

class ImportAIReviewTopStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardWidth = 260;

    explicit ImportAIReviewTopStrip(QWidget* parent = nullptr);
    ~ImportAIReviewTopStrip() override;

    void setContent(const ImportAIReviewCardContent& content);
    const ImportAIReviewCardContent& content() const { return content_; }

    // The labels as shown (for tests and probes).
    QLabel* headlineLabel() const { return headline_; }
    QLabel* reasonLabel() const { return reason_; }
    QLabel* helpLabel() const { return help_; }
    // The shadow the card casts (none while it has no parent).
    DropShadow* shadow() const { return shadow_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBadge(QPainter& painter, const QRectF& badge, const QColor& colour) const;

    struct BodyKey {
        QSize size;
        qreal ratio = 0;
        bool operator==(const BodyKey&) const = default;
    };
    struct BadgeKey {
        QRgb colour = 0;
        std::string symbol;
        qreal ratio = 0;
        bool operator==(const BadgeKey&) const = default;
    };

    ImportAIReviewCardContent content_;
    QPixmap body_;
    BodyKey bodyKey_;
    QPixmap badgeImage_;
    BadgeKey badgeKey_;
    QWidget* badge_;
    QLabel* headline_;
    QLabel* reason_;
    QLabel* help_;
    QPointer<DropShadow> shadow_;
};

}  // namespace kelvora
