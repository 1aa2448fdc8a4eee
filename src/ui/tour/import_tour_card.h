#pragma once
// ImportTourCard: the explanation card of the onboarding tour. Top to
// bottom: a header row (the step's symbol, "Tip" or "Step N of M" above the
// title, a close button), progress dots (two or more visible steps), the
// body, an optional callout with an arrow towards the spotlight, and the
// button row ("Later", "Skip"/"Back", "Skip", the primary button). It is
// 430 wide, padded 16, on a rounded card (radius 12) outlined in blue (the
// overlay paints its soft shadow); its height follows its text. The buttons
// report through `Actions`; the overlay turns them into tour operations.
// Main thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include <QLayoutItem>
#include <QString>
#include <QWidget>

#include "workspace/onboarding_tour.h"

class QLabel;
class QPainter;
class QPushButton;
class QToolButton;

namespace kelvora {

class ImportTourProgressDots;

class ImportTourCard final : public QWidget {
public:
    static constexpr int cardWidth = 430;

    struct Content {
        ImportOnboardingTourStep step;
        std::int64_t visibleIndex = 0;
        std::int64_t visibleCount = 1;
        bool startedAutomatically = false;
        QString primaryTitle;
        bool primaryDisabled = false;
        bool operator==(const Content&) const = default;
    };

    struct Actions {
        std::function<void()> close;    // the close button and "Later"
        std::function<void()> skip;     // "Skip"
        std::function<void()> back;     // "Back"
        std::function<void()> primary;  // the primary button
    };

    explicit ImportTourCard(Actions actions, QWidget* parent = nullptr);

    // Shows `content`; an equal content changes nothing.
    void setContent(const Content& content);
    const Content& content() const { return content_; }
    // The card's height at its fixed width.
    int cardHeight() const;

    QLabel* headerLabel() const { return header_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* bodyLabel() const { return body_; }
    QWidget* calloutRow() const { return callout_; }
    QToolButton* closeButton() const { return close_; }
    QPushButton* laterButton() const { return later_; }
    QPushButton* skipOrBackButton() const { return skipOrBack_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* primaryButton() const { return primary_; }
    ImportTourProgressDots* dots() const { return dots_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Actions actions_;
    Content content_;
    bool hasContent_ = false;
    QLabel* symbol_;
    QLabel* header_;
    QLabel* title_;
    QToolButton* close_;
    ImportTourProgressDots* dots_;
    QLabel* body_;
    QWidget* callout_;
    QLabel* calloutArrow_;
    QLabel* calloutText_;
    QPushButton* later_;
    QPushButton* skipOrBack_;
    QPushButton* skip_;
    QPushButton* primary_;
};

// A row of 6-point circles 5 apart, the current one blue. The dots repeat
// what "Step N of M" says, so they are hidden from assistive technologies:
// they are a layout item the card paints, not a widget, and no accessible
// element exists for them. Hidden, the item is empty and takes no room or
// spacing in the card's column.
class ImportTourProgressDots final : public QLayoutItem {
public:
    ImportTourProgressDots();
    void setDots(std::int64_t count, std::int64_t current);
    void setVisible(bool visible) { visible_ = visible; }
    bool isVisible() const { return visible_; }
    std::int64_t count() const { return count_; }
    std::int64_t current() const { return current_; }
    // Paints the dots at the item's geometry (a no-op while hidden).
    void paint(QPainter& painter, const QPalette& palette) const;

    QSize sizeHint() const override;
    QSize minimumSize() const override { return sizeHint(); }
    QSize maximumSize() const override { return sizeHint(); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool isEmpty() const override { return !visible_; }
    // The column hands over its full width; the dots keep their own, at its left.
    void setGeometry(const QRect& rect) override { geometry_ = QRect(rect.topLeft(), sizeHint().boundedTo(rect.size())); }
    QRect geometry() const override { return geometry_; }

private:
    std::int64_t count_ = 0;
    std::int64_t current_ = 0;
    bool visible_ = false;
    QRect geometry_;
};

// The symbol of the callout's arrow for the declared card edge.
QString importTourCalloutArrowSymbol(ImportOnboardingTourCardEdge edge);
// The tour's blue at `opacity`.
QColor importTourBlue(double opacity = 1.0);

}  // namespace kelvora
