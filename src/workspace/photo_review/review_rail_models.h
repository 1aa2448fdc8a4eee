#pragma once
// The rows of Photo Review's two rails.
//
// BurstRailModel: one row per burst of Photo Review's burst list, in list
// order, then one finish-marker row. PhotoRailModel: one row per photo of
// the opened burst's filmstrip (the scanner's current copy of each). Rows
// carry what a painted card or cell shows: title, count, the cover or photo,
// its preview, RAW status, quality score and help, keeper flag, tooltip and
// probe identifier.
//
// Both follow the workspace's change flush: a new list (other ids in other
// order) or a whole replacement of the scanner's photos resets the model;
// otherwise the rows whose photos the flush touched (its scanner rows, mapped
// through an id-to-row index kept with the list) are rebuilt and reported
// with `dataChanged` only when they differ. A change of preview progress
// (RAW statuses) rebuilds every row the same way.
//
// Main thread only. The workspace model must outlive the rail models.

#include <QAbstractListModel>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class WorkspaceChanges;
class WorkspaceChangeFlush;
class WorkspaceModel;
struct ImportAIAnalysis;

// "notRequested", "loading", "ready" or "failed".
std::string_view rawPreviewStatusName(ImportRawPreviewStatus status);

// A card's preview-request key: burst id, cover id path, cover preview path
// (or "missing"), the cover's status name and the request items ("<id
// path>|<preview path or missing>", joined by ","), joined by "|". Compared
// whole, never split.
std::string primaryBurstRailPreviewTaskID(const ImportBurstSummary& burst, const ImportMediaItem& cover,
                                          ImportRawPreviewStatus coverStatus,
                                          const std::vector<ImportMediaItem>& requestItems);

// "Burst 4. 12 photos. Click to review this Burst."
std::string primaryBurstRailHelp(const std::string& title, std::size_t photoCount);
// "Photo 2 of 9 in this Burst. <file name>. <quality help>"
std::string primaryPhotoRailHelp(std::size_t index, std::size_t total, const std::filesystem::path& url,
                                 const std::string& qualityHelp);

struct BurstRailRow {
    bool isFinishMarker = false;
    std::string burstID;
    std::string title;
    std::size_t photoCount = 0;
    ImportMediaItem cover;
    ImportRawPreviewStatus coverStatus = ImportRawPreviewStatus::notRequested;
    // The card's preview-request key (empty for the marker).
    std::string previewTaskID;
    std::string tooltip;
    std::string identifier;
    bool operator==(const BurstRailRow&) const = default;
};

struct PhotoRailRow {
    ImportMediaItem item;
    std::size_t index = 0;
    std::size_t total = 0;
    // 0...100 with a complete analysis; none before.
    std::optional<double> qualityScore;
    bool isKeeper = false;
    std::string tooltip;
    std::string identifier;
    bool operator==(const PhotoRailRow&) const = default;
};

// The rails' common part: the list's ids, the id-to-row index and the flush.
class ReviewRailModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdentifierRole = Qt::UserRole + 90,  // the row's probe identifier
        PreviewURLRole,                      // the row's preview file as text (empty: none)
        PhotoIDRole,                         // the cover's or photo's id as text
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Follows `flush` (none: the owner calls `update`).
    void follow(WorkspaceChangeFlush& flush);
    // Brings the rows in line with the workspace after one flush.
    void update(const WorkspaceChanges& changes);
    // Rebuilds the whole list.
    void reload();

    std::uint64_t resetCount() const { return resets_; }
    std::uint64_t changedRowReports() const { return changedReports_; }
    const ImportAIAnalysis* analysis(const std::filesystem::path& photoID) const;

protected:
    explicit ReviewRailModelBase(const WorkspaceModel& model, QObject* parent);

    // The list's identity (ids in order) now.
    virtual std::vector<std::string> currentKeys() const = 0;
    // Whether the identity is still `keys` (a flush asks; override to compare
    // without building the keys).
    virtual bool keysAre(const std::vector<std::string>& keys) const { return currentKeys() == keys; }
    // Rebuilds all rows from the workspace (in a reset).
    virtual void rebuildAll() = 0;
    // The rows of the list; rebuilds `row` and says whether it changed.
    virtual bool rebuildRow(int row) = 0;
    virtual int rows() const = 0;
    virtual std::string identifier(int row) const = 0;
    virtual const ImportMediaItem* rowPhoto(int row) const = 0;
    virtual QString tooltip(int row) const = 0;
    // The photo ids a row shows (to map scanner rows to rail rows).
    virtual std::vector<std::filesystem::path> rowPhotoIDs(int row) const = 0;

    const WorkspaceModel& model_;

private:
    void reindex();
    void reportChanged(const std::vector<int>& rows);

    std::vector<std::string> keys_;
    std::unordered_map<std::string, int> rowOfPhoto_;
    std::uint64_t resets_ = 0;
    std::uint64_t changedReports_ = 0;
};

class BurstRailModel final : public ReviewRailModelBase {
    Q_OBJECT
public:
    explicit BurstRailModel(const WorkspaceModel& model, QObject* parent = nullptr);

    const BurstRailRow& row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    std::optional<int> rowOfBurst(const std::string& burstID) const;
    int finishMarkerRow() const { return static_cast<int>(rows_.size()) - 1; }

protected:
    std::vector<std::string> currentKeys() const override;
    bool keysAre(const std::vector<std::string>& keys) const override;
    void rebuildAll() override;
    bool rebuildRow(int row) override;
    int rows() const override { return static_cast<int>(rows_.size()); }
    std::string identifier(int row) const override { return this->row(row).identifier; }
    const ImportMediaItem* rowPhoto(int row) const override;
    QString tooltip(int row) const override { return QString::fromStdString(this->row(row).tooltip); }
    std::vector<std::filesystem::path> rowPhotoIDs(int row) const override;

private:
    BurstRailRow makeRow(const ImportBurstSummary& burst) const;

    std::vector<BurstRailRow> rows_;
    std::unordered_map<std::string, int> rowOfBurst_;
};

class PhotoRailModel final : public ReviewRailModelBase {
    Q_OBJECT
public:
    explicit PhotoRailModel(const WorkspaceModel& model, QObject* parent = nullptr);

    const PhotoRailRow& row(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    std::optional<int> rowOfPhoto(const std::filesystem::path& id) const;
    // The opened burst the rows belong to (none: no burst open).
    const std::optional<std::string>& burstID() const { return burstID_; }

protected:
    std::vector<std::string> currentKeys() const override;
    void rebuildAll() override;
    bool rebuildRow(int row) override;
    int rows() const override { return static_cast<int>(rows_.size()); }
    std::string identifier(int row) const override { return this->row(row).identifier; }
    const ImportMediaItem* rowPhoto(int row) const override { return &this->row(row).item; }
    QString tooltip(int row) const override { return QString::fromStdString(this->row(row).tooltip); }
    std::vector<std::filesystem::path> rowPhotoIDs(int row) const override { return {this->row(row).item.id}; }

private:
    PhotoRailRow makeRow(const ImportMediaItem& item, std::size_t index, std::size_t total) const;

    std::vector<PhotoRailRow> rows_;
    std::optional<std::string> burstID_;
};

}  // namespace kelvora
