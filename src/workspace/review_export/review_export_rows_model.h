#pragma once
// ReviewExportRowsModel: the rows of the Review & Export screen's one
// scrolling list. The first four are the fixed sections (summary grid, audit
// messages, destination summary, filter box), each carrying its section's
// accessibility identifier as display text; the list puts a widget on each.
// Rows after them (the keeper groups and the two panels) are painted and are
// added by the owner of those rows.
//
// Main thread only.

#include <QAbstractListModel>

#include <optional>

namespace kelvora {

enum class ReviewExportRow { summaryGrid, auditMessages, destinationSummary, filterControls };
inline constexpr int reviewExportSectionRowCount = 4;

class ReviewExportRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ReviewExportRowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The section a row holds; none for a row after the sections.
    static std::optional<ReviewExportRow> sectionOf(int row);
    // "dovi.import.review-export-summary" and so on.
    static const char* identifier(ReviewExportRow row);
};

}  // namespace kelvora
