#include "workspace/review_export/review_export_rows_model.h"

namespace kelvora {

ReviewExportRowsModel::ReviewExportRowsModel(QObject* parent) : QAbstractListModel(parent) {}

int ReviewExportRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : reviewExportSectionRowCount;
}

QVariant ReviewExportRowsModel::data(const QModelIndex& index, int role) const {
    const auto section = index.isValid() ? sectionOf(index.row()) : std::nullopt;
    if (!section) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromLatin1(identifier(*section));
    return {};
}

std::optional<ReviewExportRow> ReviewExportRowsModel::sectionOf(int row) {
    if (row < 0 || row >= reviewExportSectionRowCount) return std::nullopt;
    return static_cast<ReviewExportRow>(row);
}

const char* ReviewExportRowsModel::identifier(ReviewExportRow row) {
    switch (row) {
    case ReviewExportRow::summaryGrid: return "dovi.import.review-export-summary";
    case ReviewExportRow::auditMessages: return "dovi.import.review-export-audit";
    case ReviewExportRow::destinationSummary: return "dovi.import.review-export-destination-summary";
    case ReviewExportRow::filterControls: return "dovi.import.review-export-controls";
    }
    return "";
}

}  // namespace kelvora
