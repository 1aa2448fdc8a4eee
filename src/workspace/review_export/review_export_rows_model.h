#pragma once
// ReviewExportRowsModel: the rows of the Review & Export screen's one
// scrolling list. The first four are the fixed sections (summary grid, audit
// messages, destination summary, filter box), each carrying its section's
// accessibility identifier as display text; the list puts a widget on each.
// Rows after them (the keeper groups and the two panels) are painted: the
// owner of those rows hands their list in (`setPaintedRows`), made by
// `reviewExportPaintedRows` from the audit and the screen's flags.
//
// Main thread only.

#include <QAbstractListModel>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/review/import_review_export_summary.h"

namespace kelvora {

enum class ReviewExportRow { summaryGrid, auditMessages, destinationSummary, filterControls };
inline constexpr int reviewExportSectionRowCount = 4;

enum class ReviewExportPanel { warnings, noKeeperGroups };

// One painted row after the sections. `group` is a position in the audit's
// groups; a card row holds `cardCount` of its keepers from `firstCard`.
struct ReviewExportPaintedRow {
    enum class Kind {
        keeperGroupsTitle,  // "Selected keepers"
        noKeepers,          // "No keepers selected yet."
        hiddenCards,        // "7 keeper cards hidden." (`hiddenCount`)
        groupHeader,        // title, pill, buttons, count, reasons, "No keepers in this group."
        cardRow,            // up to a grid row of keeper cards
        panelHeader,        // a panel's disclosure row (`expanded`)
        panelEmpty,         // "No warnings." / "Every group has at least one keeper."
        panelLine,          // one group of a panel
    };
    Kind kind = Kind::keeperGroupsTitle;
    std::size_t group = 0;
    std::size_t firstCard = 0;
    std::size_t cardCount = 0;
    std::int64_t hiddenCount = 0;
    ReviewExportPanel panel = ReviewExportPanel::warnings;
    bool expanded = false;
    // The group's last row (its divider is drawn along this row's bottom).
    bool endsGroup = false;
    bool operator==(const ReviewExportPaintedRow&) const = default;
};

// The painted rows: the keeper groups of `displayGroups` (rows, else the
// hidden-cards line, or "No keepers selected yet." when no shown group has
// a keeper), then each panel over the whole audit (its header, and while
// expanded its lines or its empty line). Cards go `columns` to a row.
std::vector<ReviewExportPaintedRow> reviewExportPaintedRows(const ImportReviewExportSummary& summary,
                                                            const std::vector<std::size_t>& displayGroups,
                                                            bool groupsExpanded, bool warningsExpanded,
                                                            bool noKeeperGroupsExpanded, std::size_t columns);

class ReviewExportRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ReviewExportRowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Replaces the painted rows; rows that did not change keep their
    // indexes (the section rows always do). True when the list changed.
    bool setPaintedRows(std::vector<ReviewExportPaintedRow> rows);
    const std::vector<ReviewExportPaintedRow>& paintedRows() const { return painted_; }
    // The painted row at a list row; null for a section row or out of range.
    const ReviewExportPaintedRow* paintedRow(int row) const;

    // The section a row holds; none for a row after the sections.
    static std::optional<ReviewExportRow> sectionOf(int row);
    // "dovi.import.review-export-summary" and so on.
    static const char* identifier(ReviewExportRow row);

private:
    std::vector<ReviewExportPaintedRow> painted_;
};

}  // namespace kelvora
