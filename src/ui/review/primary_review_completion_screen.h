#pragma once
// PrimaryReviewCompletionScreen ("dovi.import.primary-review-completion"):
// what takes the main photo canvas's place at the end of Photo Review: a
// chequered flag, "You've reached the end" with the next step, the five
// statistics of the review in boxes sharing at most 760 points, and the two
// ways on: "Back to Photo Review" and "Review & Export" (disabled without
// photos). Fixed dark colours whatever the palette.
//
// It shows what `setContent` gives it and reports clicks through the
// callbacks. Main thread only.

#include <array>
#include <functional>

#include <QWidget>

#include "workspace/photo_review/photo_review_surface_model.h"

class QLabel;
class QPushButton;

namespace kelvora {

class PrimaryReviewCompletionScreen final : public QWidget {
public:
    static constexpr int statsMaximumWidth = 760;

    explicit PrimaryReviewCompletionScreen(QWidget* parent = nullptr);

    void setContent(const PrimaryReviewCompletionContent& content);
    const PrimaryReviewCompletionContent& content() const { return content_; }

    std::function<void()> onBack;
    std::function<void()> onReviewExport;

    QWidget* statsRow() const { return statsRow_; }
    // The box of statistic `index` and its value label.
    QWidget* statBox(int index) const { return boxes_[static_cast<std::size_t>(index)]; }
    QLabel* statValue(int index) const { return values_[static_cast<std::size_t>(index)]; }
    QLabel* statDetail(int index) const { return details_[static_cast<std::size_t>(index)]; }
    QPushButton* backButton() const { return back_; }
    QPushButton* reviewExportButton() const { return reviewExport_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PrimaryReviewCompletionContent content_;
    QWidget* statsRow_;
    std::array<QWidget*, 5> boxes_{};
    std::array<QLabel*, 5> titles_{};
    std::array<QLabel*, 5> values_{};
    std::array<QLabel*, 5> details_{};
    QPushButton* back_;
    QPushButton* reviewExport_;
};

}  // namespace kelvora
