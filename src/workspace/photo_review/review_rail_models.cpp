/*
 * Builds the two Qt list models behind Photo Review's rails: one row per primary-review burst plus
 * a trailing finish marker, and one row per photo of the opened burst. The shared base stores keys
 * that describe the row set; on each change flush it resets when whole items changed or the keys
 * no longer match, and otherwise rebuilds only the rows holding the photos the scanner named,
 * mapping scanner rows to rail rows through a photo-id index. Each rebuilt row is compared with
 * the old one, and only rows that differ are reported, with adjacent rows merged into one
 * dataChanged range.
 */
#include "workspace/photo_review/review_rail_models.h"

#include <algorithm>
#include <charconv>

#include "base/unicode_text.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/change_flush.h"
#include "workspace/photo_review/primary_photo_loading.h"
#include "workspace/review_cell_texts.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

// Spells each status as its enumerator name; a value outside the four falls back to notRequested.
std::string_view rawPreviewStatusName(ImportRawPreviewStatus status) {
    switch (status) {
        case ImportRawPreviewStatus::notRequested: return "notRequested";
        case ImportRawPreviewStatus::loading: return "loading";
        case ImportRawPreviewStatus::ready: return "ready";
        case ImportRawPreviewStatus::failed: return "failed";
    }
    return "notRequested";
}

namespace {

std::string previewPathOrMissing(const ImportMediaItem& item) {
    // The word missing stands in for an absent preview, so the task id changes once a preview
    // appears.
    return item.previewURL ? item.previewURL->native() : std::string("missing");
}

}  // namespace

std::string primaryBurstRailPreviewTaskID(const ImportBurstSummary& burst, const ImportMediaItem& cover,
                                          ImportRawPreviewStatus coverStatus,
                                          const std::vector<ImportMediaItem>& requestItems) {
    // Joins burst id, cover id, cover preview, cover status, then each request item's id and
    // preview, with commas between items; for example burst b1 with cover a.raw, no preview,
    // status loading and no items gives "b1|a.raw|missing|loading|".
    std::string key = burst.id + "|" + cover.id.native() + "|" + previewPathOrMissing(cover) + "|" +
                      std::string(rawPreviewStatusName(coverStatus)) + "|";
    for (std::size_t i = 0; i < requestItems.size(); ++i) {
        if (i > 0) key += ",";
        key += requestItems[i].id.native() + "|" + previewPathOrMissing(requestItems[i]);
    }
    return key;
}

std::string primaryBurstRailHelp(const std::string& title, std::size_t photoCount) {
    // Singular only for exactly one: 1 gives "1 photo", while 0 and 3 give "0 photos" and "3
    // photos".
    const std::string count = photoCount == 1 ? std::string("1 photo") : std::to_string(photoCount) + " photos";
    return title + ". " + count + ". Click to review this Burst.";
}

std::string primaryPhotoRailHelp(std::size_t index, std::size_t total, const std::filesystem::path& url,
                                 const std::string& qualityHelp) {
    // The zero-based index is shown one-based: index 0 of 5 reads "Photo 1 of 5".
    return "Photo " + std::to_string(index + 1) + " of " + std::to_string(total) + " in this Burst. " +
           url.filename().string() + ". " + qualityHelp;
}

// ---------------------------------------------------------------- the common part

ReviewRailModelBase::ReviewRailModelBase(const WorkspaceModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

// A flat list: only the invisible root has rows.
int ReviewRailModelBase::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows(); }

QVariant ReviewRailModelBase::data(const QModelIndex& index, int role) const {
    // An invalid index, a row past the end, or an unknown role gives an empty variant; a row
    // without a photo gives empty strings for the photo roles.
    if (!index.isValid() || index.row() >= rows()) return {};
    switch (role) {
        case IdentifierRole: return QString::fromStdString(identifier(index.row()));
        case Qt::ToolTipRole: return tooltip(index.row());
        case PreviewURLRole: {
            const ImportMediaItem* photo = rowPhoto(index.row());
            return photo && photo->previewURL ? QString::fromStdString(photo->previewURL->native()) : QString();
        }
        case PhotoIDRole: {
            const ImportMediaItem* photo = rowPhoto(index.row());
            return photo ? QString::fromStdString(photo->id.native()) : QString();
        }
        default: return {};
    }
}

void ReviewRailModelBase::follow(WorkspaceChangeFlush& flush) {
    // The model is the connection's context, so the connection ends with the model.
    connect(&flush, &WorkspaceChangeFlush::changed, this, [this](const WorkspaceChanges& changes) { update(changes); });
}

void ReviewRailModelBase::reload() {
    beginResetModel();
    // Keys are taken before the rows are rebuilt, so the next update compares against the row set
    // just built; resets_ counts full reloads.
    keys_ = currentKeys();
    rebuildAll();
    reindex();
    endResetModel();
    ++resets_;
}

void ReviewRailModelBase::reindex() {
    rowOfPhoto_.clear();
    // For the burst rail every photo of a burst maps to its card; emplace keeps the first row when
    // an id repeats.
    for (int row = 0; row < rows(); ++row)
        for (const auto& id : rowPhotoIDs(row)) rowOfPhoto_.emplace(id.native(), row);
}

void ReviewRailModelBase::update(const WorkspaceChanges& changes) {
    // When whole items changed or the row set differs, per-row reports could point at the wrong
    // rows, so the model resets instead.
    if (changes.wholeItems || !keysAre(keys_)) {
        reload();
        return;
    }
    std::vector<int> touched;
    // Preview progress, a whole-analysis change, or an items or analysis change with no row detail
    // can affect any row, so every row is rebuilt.
    const bool everyRow = changes.contains(ScannerField::previewProgress) || changes.wholeAnalyses ||
                          (changes.contains(ScannerField::items) && changes.itemRows.empty()) ||
                          (changes.contains(ScannerField::aiAnalyses) && changes.analysisRows.empty());
    if (everyRow) {
        for (int row = 0; row < rows(); ++row) touched.push_back(row);
    } else {
        const auto& list = model_.scanner().list();
        auto add = [&](int scannerRow) {
            // Scanner rows out of range, and photos not on this rail, are skipped.
            if (scannerRow < 0 || static_cast<std::size_t>(scannerRow) >= list.size()) return;
            const auto found = rowOfPhoto_.find(list[static_cast<std::size_t>(scannerRow)].id.native());
            if (found != rowOfPhoto_.end()) touched.push_back(found->second);
        };
        for (int r : changes.itemRows) add(r);
        for (int r : changes.analysisRows) add(r);
        // Sorted and deduplicated because several photos can map to one burst card.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    }
    std::vector<int> changed;
    for (int row : touched)
        if (rebuildRow(row)) changed.push_back(row);
    // An analysis change repaints the row's crop even when its texts stay.
    if (!everyRow && !changes.analysisRows.empty()) changed = touched;
    reportChanged(changed);
}

void ReviewRailModelBase::reportChanged(const std::vector<int>& rows) {
    // Runs of adjacent rows go out as one report.
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        emit dataChanged(index(rows[i]), index(rows[j]));
        ++changedReports_;
        i = j + 1;
    }
}

const ImportAIAnalysis* ReviewRailModelBase::analysis(const std::filesystem::path& photoID) const {
    return primaryPhotoAnalysis(model_.scanner(), photoID);
}

// ---------------------------------------------------------------- burst rail

BurstRailModel::BurstRailModel(const WorkspaceModel& model, QObject* parent) : ReviewRailModelBase(model, parent) {
    // Built at construction, so the rail has rows before the first flush.
    reload();
}

namespace {

// A burst's key: its id and its photo count.
std::string burstKey(const ImportBurstSummary& burst) { return burst.id + "#" + std::to_string(burst.items.size()); }

bool isBurstKey(const std::string& key, const ImportBurstSummary& burst) {
    const std::size_t idLength = burst.id.size();
    // Matches burstKey(burst) without building it: the id prefix, a '#', then the count written by
    // to_chars; id b7 with 3 items matches "b7#3" but not "b7#30", because the rest of the key
    // must equal the count exactly.
    if (key.size() <= idLength || key.compare(0, idLength, burst.id) != 0 || key[idLength] != '#') return false;
    char count[24];
    const auto end = std::to_chars(count, count + sizeof count, burst.items.size()).ptr;
    return key.compare(idLength + 1, std::string::npos, count, static_cast<std::size_t>(end - count)) == 0;
}

}  // namespace

std::vector<std::string> BurstRailModel::currentKeys() const {
    const auto& bursts = model_.primaryReviewBurstSummaries();
    std::vector<std::string> keys;
    keys.reserve(bursts.size());
    // One key per burst, so an added, removed, reordered or resized burst makes keysAre fail and
    // forces a reload.
    for (const auto& burst : bursts) keys.push_back(burstKey(burst));
    return keys;
}

bool BurstRailModel::keysAre(const std::vector<std::string>& keys) const {
    const auto& bursts = model_.primaryReviewBurstSummaries();
    if (bursts.size() != keys.size()) return false;
    for (std::size_t i = 0; i < bursts.size(); ++i)
        if (!isBurstKey(keys[i], bursts[i])) return false;
    return true;
}

BurstRailRow BurstRailModel::makeRow(const ImportBurstSummary& burst) const {
    // Items go through the model, so the cover and the request items carry current preview fields.
    const ImportBurstSummary::Resolver resolve = [this](const ImportMediaItem& item) {
        return model_.refreshedItem(item);
    };
    BurstRailRow row;
    row.burstID = burst.id;
    row.title = burst.title();
    row.photoCount = burst.items.size();
    row.cover = burst.thumbnailCoverItem(resolve);
    row.coverStatus = model_.scanner().rawPreviewStatus(row.cover.id);
    row.previewTaskID = primaryBurstRailPreviewTaskID(burst, row.cover, row.coverStatus,
                                                      burst.thumbnailPreviewRequestItems(row.coverStatus, resolve));
    row.tooltip = primaryBurstRailHelp(row.title, burst.items.size());
    row.identifier = "dovi.import.primary-burst-rail." + importAccessibilityIDComponent(burst.id);
    return row;
}

void BurstRailModel::rebuildAll() {
    const auto& bursts = model_.primaryReviewBurstSummaries();
    rows_.clear();
    // One extra slot for the finish marker, which is always the last row and has no burst.
    rows_.reserve(bursts.size() + 1);
    rowOfBurst_.clear();
    for (const auto& burst : bursts) {
        rowOfBurst_.emplace(burst.id, static_cast<int>(rows_.size()));
        rows_.push_back(makeRow(burst));
    }
    BurstRailRow marker;
    marker.isFinishMarker = true;
    marker.tooltip = "Finish marker for the current Burst rail.";
    marker.identifier = "dovi.import.primary-finish-marker";
    rows_.push_back(std::move(marker));
}

bool BurstRailModel::rebuildRow(int row) {
    const auto& bursts = model_.primaryReviewBurstSummaries();
    // Rows past the bursts, the finish marker among them, are never rebuilt; a row equal to its
    // fresh build returns false and is not reported.
    if (row < 0 || static_cast<std::size_t>(row) >= bursts.size()) return false;
    BurstRailRow fresh = makeRow(bursts[static_cast<std::size_t>(row)]);
    auto& current = rows_[static_cast<std::size_t>(row)];
    if (fresh == current) return false;
    current = std::move(fresh);
    return true;
}

const ImportMediaItem* BurstRailModel::rowPhoto(int row) const {
    const auto& r = this->row(row);
    // The finish marker has no cover, so its photo roles come out empty.
    return r.isFinishMarker ? nullptr : &r.cover;
}

std::vector<std::filesystem::path> BurstRailModel::rowPhotoIDs(int row) const {
    const auto& bursts = model_.primaryReviewBurstSummaries();
    std::vector<std::filesystem::path> ids;
    // Every photo of the burst is listed, not only the cover, so a change to any of them touches
    // the card; the marker row gets none.
    if (row < 0 || static_cast<std::size_t>(row) >= bursts.size()) return ids;
    for (const auto& item : bursts[static_cast<std::size_t>(row)].items) ids.push_back(item.id);
    return ids;
}

std::optional<int> BurstRailModel::rowOfBurst(const std::string& burstID) const {
    const auto found = rowOfBurst_.find(burstID);
    if (found == rowOfBurst_.end()) return std::nullopt;
    return found->second;
}

// ---------------------------------------------------------------- photo rail

PhotoRailModel::PhotoRailModel(const WorkspaceModel& model, QObject* parent) : ReviewRailModelBase(model, parent) {
    reload();
}

std::vector<std::string> PhotoRailModel::currentKeys() const {
    std::vector<std::string> keys;
    const auto& opened = model_.position().state().openedBurstID;
    // The first key names the opened burst or "none", then each filmstrip photo id follows, so
    // opening another burst or reordering its photos forces a reload.
    keys.push_back(opened ? "burst:" + *opened : std::string("none"));
    if (!opened) return keys;
    const auto& items = model_.openedBurstValues().openedBurstFilmstripItems();
    keys.reserve(items.size() + 1);
    for (const auto& item : items) keys.push_back(item.id.native());
    return keys;
}

PhotoRailRow PhotoRailModel::makeRow(const ImportMediaItem& item, std::size_t index, std::size_t total) const {
    PhotoRailRow row;
    // The refreshed item is stored, so the equality test in rebuildRow sees preview and keeper
    // changes.
    row.item = model_.refreshedItem(item);
    row.index = index;
    row.total = total;
    row.qualityScore = primaryPhotoRailQualityScore(model_, row.item);
    row.isKeeper = row.item.isKeeper();
    row.tooltip = primaryPhotoRailHelp(index, total, row.item.url, primaryPhotoRailQualityHelp(model_, row.item));
    row.identifier =
        "dovi.import.primary-photo-rail." + importAccessibilityIDComponent(row.item.url.filename().string());
    return row;
}

void PhotoRailModel::rebuildAll() {
    rows_.clear();
    burstID_ = model_.position().state().openedBurstID;
    // With no opened burst the rail stays empty.
    if (!burstID_) return;
    const auto& items = model_.openedBurstValues().openedBurstFilmstripItems();
    rows_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) rows_.push_back(makeRow(items[i], i, items.size()));
}

bool PhotoRailModel::rebuildRow(int row) {
    const auto& items = model_.openedBurstValues().openedBurstFilmstripItems();
    // Checked against both the filmstrip and rows_, so a row beyond either is left for the next
    // reload.
    if (row < 0 || static_cast<std::size_t>(row) >= items.size() || static_cast<std::size_t>(row) >= rows_.size())
        return false;
    PhotoRailRow fresh = makeRow(items[static_cast<std::size_t>(row)], static_cast<std::size_t>(row), items.size());
    auto& current = rows_[static_cast<std::size_t>(row)];
    if (fresh == current) return false;
    current = std::move(fresh);
    return true;
}

std::optional<int> PhotoRailModel::rowOfPhoto(const std::filesystem::path& id) const {
    // A linear scan of rows_, not the id index; the first matching row wins.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].item.id == id) return static_cast<int>(i);
    return std::nullopt;
}

}  // namespace kelvora
