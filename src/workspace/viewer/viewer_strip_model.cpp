/*
 * Keeps one row per photo of the session's inputs items, each holding the filmstrip cell value
 * that makeRow builds from the session, its inputs and the scanner, plus the scanner analysis
 * pointer the cell was copied from. setSession, and refresh when the id list changes, rebuild
 * every row under a model reset; otherwise refresh rebuilds each row against its old one and
 * reports only the rows that compare unequal. data serves the cell, its preview URL, identifier
 * and accessible texts to the view, while selectRow and requestPreview hand a row's photo back to
 * the session or its scanner. The static helpers build header and accessibility strings from a
 * Moment or a photo.
 */
#include "workspace/viewer/viewer_strip_model.h"

#include <algorithm>

#include "base/number_format.h"
#include "base/unicode_text.h"
#include "workspace/scanner_view.h"

namespace kelvora {

namespace {

constexpr std::string_view identifierPrefix = "dovi.import.viewer.stack-strip-photo.";

}  // namespace

// Compares the analysis by pointer and skips cell.aiAnalysis and showsAdvancedReject, so a row
// whose scanner analysis object is the same counts as equal without comparing the copied analysis
// itself.
bool ViewerStripModel::Row::operator==(const Row& other) const {
    return analysis == other.analysis && cell.isSelected == other.cell.isSelected &&
           cell.isLeftOut == other.cell.isLeftOut && cell.stackRole == other.cell.stackRole &&
           cell.layout == other.cell.layout && cell.previewStatus == other.cell.previewStatus &&
           cell.item == other.cell.item;
}

ViewerStripModel::ViewerStripModel(QObject* parent) : QAbstractListModel(parent) {}

ViewerStripModel::~ViewerStripModel() = default;

void ViewerStripModel::setSession(ViewerSession* session) {
    beginResetModel();
    session_ = session;
    rows_ = buildRows();
    endResetModel();
}

void ViewerStripModel::setLayout(ImportBurstFilmstripLayout layout) {
    // The same layout returns early so no dataChanged fires; otherwise every cell takes the new
    // layout in place and one range over all rows is reported, or nothing when there are no rows.
    if (layout_ == layout) return;
    layout_ = layout;
    for (auto& row : rows_) row.cell.layout = layout;
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

ViewerStripModel::Row ViewerStripModel::makeRow(const ImportMediaItem& entry, const Row* previous) const {
    // Needs a non-null session: buildRows checks it, and refresh only walks rows when the items
    // list came from a live session.
    ScannerView& scanner = session_->scanner();
    const ViewerInputs& inputs = session_->inputs();
    Row row;
    ImportBurstFilmstripItem& cell = row.cell;
    // The scanner's live copy when it still holds the photo, else the viewer's own.
    cell.item = entry;
    if (const auto position = scanner.index(entry.id)) {
        const auto& list = scanner.list();
        // An out-of-range position keeps the viewer's own copy of the entry.
        if (*position < list.size()) cell.item = list[*position];
    }
    const auto& id = cell.item.id;
    // The session's current id wins; with none, the viewer's opening photo in inputs.item counts
    // as current.
    const auto current = session_->currentID() ? *session_->currentID() : inputs.item.id;
    cell.isSelected = id == current;
    cell.isLeftOut = inputs.stackLeftOutIDs.contains(id);
    // Without a stack context stackRole keeps its default.
    if (inputs.stackContext)
        cell.stackRole = id == inputs.stackContext->representativeItem.id ? ImportBurstFilmstripStackRole::cover
                                                                          : ImportBurstFilmstripStackRole::member;
    cell.layout = layout_;
    const auto& analyses = scanner.aiAnalyses();
    if (const auto found = analyses.find(id); found != analyses.end()) row.analysis = found->second;
    // When the analysis pointer is unchanged, the previous cell's copy is reused instead of
    // copying again; a new analysis is copied in, and a vanished one leaves the cell's default
    // value.
    if (previous && previous->analysis == row.analysis)
        cell.aiAnalysis = previous->cell.aiAnalysis;
    else if (row.analysis)
        cell.aiAnalysis = *row.analysis;
    cell.previewStatus = scanner.rawPreviewStatus(id);
    cell.showsAdvancedReject = false;
    return row;
}

std::vector<ViewerStripModel::Row> ViewerStripModel::buildRows() const {
    std::vector<Row> rows;
    if (!session_) return rows;
    const auto& items = session_->inputs().items;
    rows.reserve(items.size());
    for (const auto& entry : items) rows.push_back(makeRow(entry, nullptr));
    return rows;
}

void ViewerStripModel::refresh() {
    // With no session the list is empty, so existing rows are dropped through a reset, and an
    // already empty model is left untouched.
    const std::vector<ImportMediaItem> none;
    const auto& items = session_ ? session_->inputs().items : none;
    bool sameList = items.size() == rows_.size();
    // Order matters: the same ids in another order, or one id replaced, fail this check and cause
    // a full reset instead of per-row updates.
    for (std::size_t i = 0; sameList && i < items.size(); ++i) sameList = items[i].id == rows_[i].cell.item.id;
    if (!sameList) {
        beginResetModel();
        rows_ = buildRows();
        endResetModel();
        return;
    }
    // Each changed row is reported alone: a view repaints one row's rectangle,
    // while a range makes it repaint everything it shows.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row row = makeRow(items[i], &rows_[i]);
        if (row == rows_[i]) continue;
        rows_[i] = std::move(row);
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at);
    }
}

int ViewerStripModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ViewerStripModel::data(const QModelIndex& index, int role) const {
    // Invalid or out-of-range indexes answer an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ImportBurstFilmstripItem& cell = rows_[static_cast<std::size_t>(index.row())].cell;
    switch (role) {
        case ItemRole: return QVariant::fromValue(cell);
        case PreviewURLRole:
            // A photo with no preview URL yields an empty string rather than an empty QVariant.
            return cell.item.previewURL ? QString::fromStdString(cell.item.previewURL->string()) : QString();
        case IdentifierRole: return QString::fromStdString(cellIdentifier(cell.item));
        case Qt::AccessibleTextRole: return QString::fromStdString(cellAccessibleLabel(cell.item));
        case Qt::AccessibleDescriptionRole: return QStringLiteral("Select this photo inside the opened Moment.");
        default: return {};
    }
}

std::optional<int> ViewerStripModel::currentRow() const {
    // The first selected row wins; if one id appears twice in items, both rows are selected and
    // only the first is returned.
    const auto found = std::ranges::find_if(rows_, [](const Row& row) { return row.cell.isSelected; });
    if (found == rows_.end()) return std::nullopt;
    return static_cast<int>(found - rows_.begin());
}

void ViewerStripModel::selectRow(int row) {
    if (!session_ || row < 0 || row >= rowCount()) return;
    // Passes the row's cell item, which may be the scanner's copy rather than the entry in
    // inputs.items.
    session_->selectStackStripItem(rows_[static_cast<std::size_t>(row)].cell.item);
}

void ViewerStripModel::requestPreview(int row) {
    if (!session_ || row < 0 || row >= rowCount()) return;
    session_->scanner().requestPreview(rows_[static_cast<std::size_t>(row)].cell.item.id,
                                       ImportTaskPriority::userInitiated);
}

std::string ViewerStripModel::photoCountText(const ImportBurstStack& moment) {
    return formatInteger(static_cast<std::int64_t>(moment.items.size())) + " photos";
}

std::string ViewerStripModel::bestText(const ImportBurstStack& moment) {
    return "Best " + moment.representativeItem.url.stem().string();
}

std::string ViewerStripModel::helpText(const ImportBurstStack& moment) {
    // moment.index counts from zero, so index 2 with seven items reads "Moment 3, 7 photos, "
    // followed by filenameRange().
    return "Moment " + formatInteger(moment.index + 1) + ", " +
           formatInteger(static_cast<std::int64_t>(moment.items.size())) + " photos, " + moment.filenameRange();
}

std::string ViewerStripModel::cellIdentifier(const ImportMediaItem& item) {
    // Only the file name follows the prefix, so two photos with the same file name in different
    // folders get the same identifier.
    return std::string(identifierPrefix) + importAccessibilityIDComponent(item.url.filename().string());
}

std::string ViewerStripModel::cellAccessibleLabel(const ImportMediaItem& item) {
    return "Stack photo " + item.url.filename().string();
}

}  // namespace kelvora
