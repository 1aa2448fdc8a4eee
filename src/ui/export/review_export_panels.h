#pragma once
// The first four sections of the Review & Export screen's scrolling list:
// the summary grid, the audit messages, the destination summary and the
// filter box. Each shows values handed to its `refresh` (idempotent) and
// reports its height for a width (the list sizes its rows by it). Outside
// text (paths, file names, statuses) is plain text; long paths are elided
// in the middle. Main thread only.

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "workspace/review_export/review_export_texts.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace kelvora {

class ElidedLabel;
class PlainLabel;

// A section on a rounded rectangle (radius 8 unless given) filled with a
// colour made from the palette.
class ReviewExportBox : public QWidget {
public:
    using Fill = std::function<QColor(const QPalette&)>;
    explicit ReviewExportBox(Fill fill, QWidget* parent = nullptr, double radius = 8);
    // The quaternary fill style at `opacity`.
    static Fill quaternaryFill(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fill fill_;
    double radius_;
};

// One metric of the grid: symbol, title and value (elided in the middle).
class ReviewExportMetricCell : public ReviewExportBox {
public:
    explicit ReviewExportMetricCell(QWidget* parent = nullptr);
    void setMetric(const ReviewExportMetric& metric);
    QString valueText() const;
    // The narrowest width that shows the whole title.
    int titleWidth() const;

private:
    QLabel* symbol_;
    PlainLabel* title_;
    ElidedLabel* value_;
    std::string symbolName_;
};

// "dovi.import.review-export-summary": eight cells in as many columns of at
// least 150 as fit, 10 apart, rows 10 apart, each at least 58 high.
class ReviewExportSummaryGrid : public QWidget {
public:
    explicit ReviewExportSummaryGrid(QWidget* parent = nullptr);
    void refresh(const ImportReviewExportSummary& summary);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    const std::array<ReviewExportMetricCell*, 8>& cells() const { return cells_; }
    // Columns at `width`: as many of at least 150 (or the widest title's
    // cell) as fit.
    int columnCount(int width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    int cellMinimumWidth() const;
    std::array<ReviewExportMetricCell*, 8> cells_{};
};

// The blocker box ("dovi.import.review-export-blocker") and the warnings box
// ("dovi.import.review-export-warnings"), each shown only when it has
// something to say; with neither the section is empty (the list hides it).
class ReviewExportAuditMessages : public QWidget {
public:
    explicit ReviewExportAuditMessages(QWidget* parent = nullptr);
    void refresh(const ImportReviewExportSummary& summary);
    bool isEmpty() const { return empty_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    ReviewExportBox* blocker_;
    PlainLabel* blockerText_;
    ReviewExportBox* warnings_;
    QVBoxLayout* warningLines_;
    std::optional<std::string> shownBlocker_;
    std::vector<std::string> shownWarnings_;
    bool empty_ = true;
};

// "dovi.import.review-export-destination-summary": the destination (elided
// in the middle), the photo editor hand-off and the copy readiness.
class ReviewExportDestinationSummary : public ReviewExportBox {
public:
    explicit ReviewExportDestinationSummary(QWidget* parent = nullptr);
    void refresh(const ImportReviewExportSummary& summary, bool openInPhotoEditor);
    QString destinationText() const;
    QString editorText() const;
    QString readinessText() const;

private:
    ElidedLabel* destination_;
    QLabel* editorSymbol_;
    PlainLabel* editor_;
    QLabel* readinessSymbol_;
    ElidedLabel* readiness_;
};

// "dovi.import.review-export-controls": the filter ("dovi.import.review-export-filter",
// one checkable button per case), the search field ("dovi.import.review-export-search"),
// the collapse button ("dovi.import.review-export-collapse-groups") and the
// "Showing" caption. Edits reach the callbacks at once.
class ReviewExportFilterControls : public ReviewExportBox {
public:
    explicit ReviewExportFilterControls(QWidget* parent = nullptr);
    void refresh(ImportReviewExportFilter filter, const std::string& searchText, bool groupsExpanded,
                 std::size_t shown, std::size_t total);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    std::function<void(ImportReviewExportFilter)> onFilter;
    std::function<void(const std::string&)> onSearch;
    std::function<void()> onToggleGroups;

    QLineEdit* search() const { return search_; }
    QToolButton* collapse() const { return collapse_; }
    PlainLabel* caption() const { return caption_; }

private:
    QButtonGroup* filters_;
    QLineEdit* search_;
    QToolButton* collapse_;
    PlainLabel* caption_;
    std::optional<bool> shownExpanded_;
};

}  // namespace kelvora
