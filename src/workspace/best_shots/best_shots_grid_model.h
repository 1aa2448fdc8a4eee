#pragma once
// BestShotsGridModel: the rows of the Best Shots grid, one per shown
// candidate (a prefix of the candidate list). Growing the shown count
// appends rows; a new list keeps the rows it shares in count and reports
// them changed. Each row's card (ImportBestShotThumbnailCard) is built from
// the scanner's current copy of the photo, its compare slot, its analysis
// and its RAW preview state when a view first reads it; `refreshCards`
// rebuilds the rows on screen and reports only those whose card changed
// (the card's equality), while the rest are rebuilt when next read.
//
// Main thread only. The workspace model must outlive it.

#include <QAbstractListModel>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/review/import_best_shot_thumbnail_card.h"

Q_DECLARE_METATYPE(kelvora::ImportBestShotThumbnailCard)

namespace kelvora {

class WorkspaceModel;

class BestShotsGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    using Candidates = std::vector<ImportBestShotCandidate>;

    enum Role {
        CardRole = Qt::UserRole + 70,  // ImportBestShotThumbnailCard
        PreviewURLRole,                // the card's preview file, as text
        IdentifierRole,                // "dovi.import.best-shot.<component>"
        HighlightIDRole,               // the photo's immediate-selection identifier
        BadgeTitleRole,                // the candidate's burst title
        BadgeRankRole,                 // "#2"
        BadgeHelpRole,                 // the rank badge's tooltip
    };

    explicit BestShotsGridModel(const WorkspaceModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The whole list and how many of it show (clamped to the list).
    void setCandidates(std::shared_ptr<const Candidates> candidates, std::size_t shown);
    const Candidates& candidates() const { return *candidates_; }
    std::size_t shownCount() const { return shown_; }
    const ImportBestShotCandidate* candidate(int row) const;
    // The shown row of the photo; none when it has no card.
    std::optional<int> row(const std::filesystem::path& id) const;

    // Rebuilds the cards of `rows` now and marks every other card stale.
    void refreshCards(const std::vector<int>& rows);
    // Cards built since creation (for tests and benchmarks).
    std::uint64_t cardBuildCount() const { return cardBuilds_; }

private:
    ImportBestShotThumbnailCard makeCard(const ImportBestShotCandidate& candidate) const;
    const ImportBestShotThumbnailCard& card(int row) const;

    const WorkspaceModel& model_;
    std::shared_ptr<const Candidates> candidates_;
    std::size_t shown_ = 0;
    // Built cards with the generation they were built in; older ones are stale.
    mutable std::vector<std::optional<ImportBestShotThumbnailCard>> cards_;
    mutable std::vector<std::uint64_t> cardGenerations_;
    std::uint64_t generation_ = 1;
    mutable std::uint64_t cardBuilds_ = 0;
};

}  // namespace kelvora
