/*
 * Shows a prefix of a shared candidate list as flat list-model rows and builds each row's card
 * only when a view reads it. Built cards sit in `cards_`, stamped with the generation they were
 * built in. A card whose stamp is older than `generation_` is rebuilt on its next read.
 * `setCandidates` swaps the list or changes the shown count and emits the matching remove, insert
 * and change signals. `refreshCards` starts a new generation and rebuilds the given rows at once.
 */
#include "workspace/best_shots/best_shots_grid_model.h"

#include <algorithm>

#include "workspace/best_shots/best_shots_texts.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

BestShotsGridModel::BestShotsGridModel(const WorkspaceModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), candidates_(std::make_shared<const Candidates>()) {}

int BestShotsGridModel::rowCount(const QModelIndex& parent) const {
    // Rows are counted from `shown_`, not from the list's size, so candidates past the shown
    // prefix have no row.
    return parent.isValid() ? 0 : static_cast<int>(shown_);
}

const ImportBestShotCandidate* BestShotsGridModel::candidate(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_) return nullptr;
    return &(*candidates_)[static_cast<std::size_t>(row)];
}

std::optional<int> BestShotsGridModel::row(const std::filesystem::path& id) const {
    // This is a linear scan over the shown rows only. When an id repeats, the first shown row
    // wins.
    for (std::size_t i = 0; i < shown_; ++i)
        if ((*candidates_)[i].item.id == id) return static_cast<int>(i);
    return std::nullopt;
}

ImportBestShotThumbnailCard BestShotsGridModel::makeCard(const ImportBestShotCandidate& candidate) const {
    ++cardBuilds_;
    ImportBestShotThumbnailCard card;
    // The card takes the model's `refreshedItem` of the photo rather than the record stored in the
    // candidate.
    card.item = model_.refreshedItem(candidate.item);
    card.compareSlot = model_.culling().compare().compareSlot(card.item.id);
    const auto& analyses = model_.scanner().aiAnalyses();
    if (const auto found = analyses.find(card.item.id); found != analyses.end() && found->second)
        card.aiAnalysis = *found->second;
    card.previewStatus = model_.scanner().rawPreviewStatus(card.item.id);
    return card;
}

const ImportBestShotThumbnailCard& BestShotsGridModel::card(int row) const {
    const auto r = static_cast<std::size_t>(row);
    // The card is rebuilt when it was never built or its stamp is older than the current
    // generation. `row` must be below `shown_`; `data` ensures this by checking `candidate` first.
    if (!cards_[r] || cardGenerations_[r] != generation_) {
        cards_[r] = makeCard((*candidates_)[r]);
        cardGenerations_[r] = generation_;
    }
    return *cards_[r];
}

QVariant BestShotsGridModel::data(const QModelIndex& index, int role) const {
    const auto* c = index.isValid() ? candidate(index.row()) : nullptr;
    if (!c) return {};
    switch (role) {
    case CardRole: return QVariant::fromValue(card(index.row()));
    case PreviewURLRole: {
        const auto& preview = card(index.row()).item.previewURL;
        return preview ? QString::fromStdString(preview->string()) : QString();
    }
    case IdentifierRole: return qtext(bestShotCardIdentifier(*c));
    case HighlightIDRole: return importPhotoIdentifier(c->item.id);
    case BadgeTitleRole: return qtext(c->burstTitle);
    case BadgeRankRole: return qtext(bestShotRankBadgeRank(*c));
    case BadgeHelpRole: return qtext(bestShotRankBadgeHelp(*c));
    case Qt::AccessibleTextRole: return qtext(bestShotAccessibilityTitle(*c));
    default: return {};
    }
}

void BestShotsGridModel::setCandidates(std::shared_ptr<const Candidates> candidates, std::size_t shown) {
    // A null list is treated as empty, so `candidates_` is never null.
    if (!candidates) candidates = std::make_shared<const Candidates>();
    shown = std::min(shown, candidates->size());
    // Lists are compared by pointer, not by content: a new list with equal contents still starts a
    // new generation.
    const bool sameList = candidates == candidates_;
    if (sameList && shown == shown_) return;
    // `kept` counts the rows present both before and after. For example, going from 10 shown to 6
    // with a new list removes rows 6 to 9 and reports rows 0 to 5 changed.
    const std::size_t kept = std::min(shown, shown_);
    if (!sameList) {
        // The kept rows show the new list's cards from their next read.
        ++generation_;
        candidates_ = std::move(candidates);
    }
    if (shown < shown_) {
        // `shown_` changes between begin and end, so views see the new row count when
        // `endRemoveRows` runs.
        beginRemoveRows({}, static_cast<int>(shown), static_cast<int>(shown_) - 1);
        shown_ = shown;
        cards_.resize(shown);
        cardGenerations_.resize(shown);
        endRemoveRows();
    } else if (shown > shown_) {
        beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(shown) - 1);
        shown_ = shown;
        cards_.resize(shown);
        // New slots get generation 0, which is older than any `generation_` (it starts at 1), so
        // they are built on first read.
        cardGenerations_.resize(shown, 0);
        endInsertRows();
    }
    // This is emitted after the row-count change, so `index(kept - 1)` is a valid row.
    if (!sameList && kept > 0) emit dataChanged(index(0), index(static_cast<int>(kept) - 1));
}

void BestShotsGridModel::refreshCards(const std::vector<int>& rows) {
    // Raising the generation makes every row outside `rows` stale, and each is rebuilt when next
    // read.
    ++generation_;
    for (const int row : rows) {
        if (row < 0 || static_cast<std::size_t>(row) >= shown_) continue;
        const auto r = static_cast<std::size_t>(row);
        // A row never built was never painted: nothing to report.
        const bool painted = cards_[r].has_value();
        auto fresh = makeCard((*candidates_)[r]);
        const bool changed = painted && !(fresh == *cards_[r]);
        cards_[r] = std::move(fresh);
        cardGenerations_[r] = generation_;
        // Only the card and preview roles are reported, because the text roles read the candidate
        // itself and not the card.
        if (changed) emit dataChanged(index(row), index(row), {CardRole, PreviewURLRole});
    }
}

}  // namespace kelvora
