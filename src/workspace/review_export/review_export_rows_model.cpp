/*
 * Builds the list rows of the Review & Export screen after its four fixed section rows, and serves
 * both kinds through one flat Qt list model. `reviewExportPaintedRows` turns the audit, the shown
 * group positions, three expand flags and a column count into a flat vector: a title, then a
 * no-keepers line, a hidden-cards count or each group's header and card rows, and finally the
 * warnings and no-keeper panels. `setPaintedRows` swaps that vector in, removing and inserting
 * only the rows after the first one that differs. `data` answers with identifier strings, checking
 * painted rows first and section rows second.
 */
#include "workspace/review_export/review_export_rows_model.h"

#include <algorithm>

namespace kelvora {

ReviewExportRowsModel::ReviewExportRowsModel(QObject* parent) : QAbstractListModel(parent) {}

namespace {

// Every panel row of a panel shares that panel's identifier, whatever its kind; each other kind
// has its own.
const char* paintedIdentifier(const ReviewExportPaintedRow& row) {
    using K = ReviewExportPaintedRow::Kind;
    switch (row.kind) {
    case K::keeperGroupsTitle: return "dovi.import.review-export-groups";
    case K::noKeepers: return "dovi.import.review-export-no-keepers";
    case K::hiddenCards: return "dovi.import.review-export-hidden-cards";
    case K::groupHeader: return "dovi.import.review-export-group-row";
    case K::cardRow: return "dovi.import.review-export-keeper-cards";
    case K::panelHeader:
    case K::panelEmpty:
    case K::panelLine:
        return row.panel == ReviewExportPanel::warnings ? "dovi.import.review-export-warning-panel"
                                                        : "dovi.import.review-export-no-keeper-panel";
    }
    // Reached only for a kind value outside the listed enumerators.
    return "";
}

}  // namespace

std::vector<ReviewExportPaintedRow> reviewExportPaintedRows(const ImportReviewExportSummary& summary,
                                                            const std::vector<std::size_t>& displayGroups,
                                                            bool groupsExpanded, bool warningsExpanded,
                                                            bool noKeeperGroupsExpanded, std::size_t columns) {
    using K = ReviewExportPaintedRow::Kind;
    // With a column count of zero, the card loop below would step by zero and never end; clamping
    // to one keeps it finite.
    columns = std::max<std::size_t>(1, columns);
    std::vector<ReviewExportPaintedRow> rows;
    rows.push_back({.kind = K::keeperGroupsTitle});
    std::int64_t keepers = 0;
    // Counts keepers over the shown groups only. For example, shown groups with 3 and 0 keepers
    // give 3, which the hidden-cards line then reports. Positions index `summary.groups` without a
    // check, so `displayGroups` must hold valid positions.
    for (const auto position : displayGroups) keepers += static_cast<std::int64_t>(summary.groups[position].keepers.size());
    if (keepers == 0) {
        rows.push_back({.kind = K::noKeepers});
    } else if (!groupsExpanded) {
        rows.push_back({.kind = K::hiddenCards, .hiddenCount = keepers});
    } else {
        for (const auto position : displayGroups) {
            const auto count = summary.groups[position].keepers.size();
            // A group without keepers gets only this header, which then also ends the group.
            rows.push_back({.kind = K::groupHeader, .group = position, .endsGroup = count == 0});
            // Cuts the keepers into grid rows. For example, 7 keepers at 3 columns give rows
            // starting at 0, 3 and 6, holding 3, 3 and 1 cards; only the last ends the group,
            // since 6 + 1 == 7.
            for (std::size_t first = 0; first < count; first += columns) {
                const auto inRow = std::min(columns, count - first);
                rows.push_back({.kind = K::cardRow,
                                .group = position,
                                .firstCard = first,
                                .cardCount = inRow,
                                .endsGroup = first + inRow == count});
            }
        }
    }
    // The header is always added; the empty line or the group lines follow only while the panel is
    // expanded.
    const auto panel = [&](ReviewExportPanel which, bool expanded, const std::vector<std::size_t>& groups) {
        rows.push_back({.kind = K::panelHeader, .panel = which, .expanded = expanded});
        if (!expanded) return;
        if (groups.empty()) rows.push_back({.kind = K::panelEmpty, .panel = which});
        for (const auto position : groups) rows.push_back({.kind = K::panelLine, .group = position, .panel = which});
    };
    std::vector<std::size_t> warnings;
    std::vector<std::size_t> noKeepers;
    // The panels scan every group of the audit, not `displayGroups`, so search and filter never
    // change them; one group can appear in both panels.
    for (std::size_t i = 0; i < summary.groups.size(); ++i) {
        if (!summary.groups[i].warningReasons.empty()) warnings.push_back(i);
        if (summary.groups[i].keepers.empty()) noKeepers.push_back(i);
    }
    panel(ReviewExportPanel::warnings, warningsExpanded, warnings);
    panel(ReviewExportPanel::noKeeperGroups, noKeeperGroupsExpanded, noKeepers);
    return rows;
}

int ReviewExportRowsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for children, which this flat list never has.
    return parent.isValid() ? 0 : reviewExportSectionRowCount + static_cast<int>(painted_.size());
}

QVariant ReviewExportRowsModel::data(const QModelIndex& index, int role) const {
    // Every role other than these two yields an empty variant.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    // `paintedRow` is null for section rows, so those fall through to `sectionOf`.
    if (const auto* row = index.isValid() ? paintedRow(index.row()) : nullptr)
        return QString::fromLatin1(paintedIdentifier(*row));
    const auto section = index.isValid() ? sectionOf(index.row()) : std::nullopt;
    if (!section) return {};
    return QString::fromLatin1(identifier(*section));
}

bool ReviewExportRowsModel::setPaintedRows(std::vector<ReviewExportPaintedRow> rows) {
    // Equal lists emit no model signals and return false, so callers can skip further work.
    if (rows == painted_) return false;
    // The rows before the first difference keep their indexes.
    std::size_t same = 0;
    while (same < rows.size() && same < painted_.size() && rows[same] == painted_[same]) ++same;
    // For example, with 10 old rows, 12 new rows and the first 6 equal, base is 4 + 6 = 10: list
    // rows 10 to 13 are removed, then rows 10 to 15 are inserted.
    const int base = reviewExportSectionRowCount + static_cast<int>(same);
    if (painted_.size() > same) {
        beginRemoveRows({}, base, reviewExportSectionRowCount + static_cast<int>(painted_.size()) - 1);
        painted_.resize(same);
        endRemoveRows();
    }
    if (rows.size() > same) {
        beginInsertRows({}, base, reviewExportSectionRowCount + static_cast<int>(rows.size()) - 1);
        // The first `same` rows of the new vector equal the kept ones, so replacing the whole
        // vector leaves those indexes pointing at identical rows.
        painted_ = std::move(rows);
        endInsertRows();
    }
    return true;
}

const ReviewExportPaintedRow* ReviewExportRowsModel::paintedRow(int row) const {
    // Painted rows begin right after the fixed section rows.
    const int position = row - reviewExportSectionRowCount;
    if (position < 0 || position >= static_cast<int>(painted_.size())) return nullptr;
    return &painted_[static_cast<std::size_t>(position)];
}

std::optional<ReviewExportRow> ReviewExportRowsModel::sectionOf(int row) {
    // Section rows are list rows 0 to 3 in enum order, so the row number casts straight to the
    // enum.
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
