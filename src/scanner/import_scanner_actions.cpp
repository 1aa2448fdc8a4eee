// Culling actions: ratings, Keep marks and clears, each recorded in the
// culling-state store before the call returns (its journal makes it durable
// off this thread) and recorded as one decision. A multi-photo action is one
// bulk update of the store: one group of journal records, one flush.
// Also the in-place writes of marks and identities that the actions and the
// background passes share.

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"

namespace kelvora {

namespace {

// Ratings are kept in the range 0 to 5, so 7 becomes 5 and -2 becomes 0; setRating,
// cullingStateRecord and restoreCullingState all pass through this.
std::int64_t clampRating(std::int64_t rating) { return std::clamp<std::int64_t>(rating, 0, 5); }

// Each word with its first letter upper case and the rest lower case (ASCII).
std::string capitalized(const std::string& text) {
    std::string result = text;
    bool wordStart = true;
    // Any whitespace byte starts a new word, so "burst  photos" becomes "Burst  Photos", with the
    // spacing kept as it was.
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            wordStart = true;
            continue;
        }
        // Bytes of 0x80 and above are left unchanged, but they still end the word start, so a
        // letter after them is made lower case.
        if (byte < 0x80) c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = false;
    }
    return result;
}

// The ids in order of first appearance.
std::vector<std::filesystem::path> distinct(const std::vector<std::filesystem::path>& ids) {
    std::vector<std::filesystem::path> result;
    std::unordered_set<std::filesystem::path, ImportPhotoIDHash> seen;
    for (const auto& id : ids) {
        // insert reports true only the first time an id is seen, so [a, b, a] gives [a, b].
        if (seen.insert(id).second) result.push_back(id);
    }
    return result;
}

// One bulk update of the culling-state store for the scope: the marks of a
// multi-photo action reach the journal as one group, with one flush.
class CullingBatch {
public:
    // Beginning in the constructor and ending in the destructor pairs each beginBulkUpdates with
    // exactly one endBulkUpdates, even if the loop inside the scope throws. Copying is deleted so
    // that no copy can end the bulk update a second time.
    explicit CullingBatch(ImportCullingStateStore& store) : store_(store) { store_.beginBulkUpdates(); }
    ~CullingBatch() { store_.endBulkUpdates(); }
    CullingBatch(const CullingBatch&) = delete;
    CullingBatch& operator=(const CullingBatch&) = delete;

private:
    ImportCullingStateStore& store_;
};

}  // namespace

void ImportScanner::writeMarks(std::size_t position, std::optional<std::int64_t> rating,
                               std::optional<bool> isPicked, std::optional<bool> isRejected) {
    // Each mark that is present goes through its own modifyItem call, so restoring all three marks
    // changes the row three times.
    if (rating) modifyItem(position, [&](ImportMediaItem& item) { item.rating = *rating; });
    if (isPicked) modifyItem(position, [&](ImportMediaItem& item) { item.isPicked = *isPicked; });
    if (isRejected) modifyItem(position, [&](ImportMediaItem& item) { item.isRejected = *isRejected; });
    // While a scan runs, the item's whole current marks are stored under its id. A later write to
    // the same id replaces the earlier entry, so only the latest marks are kept.
    if (isScanning_ && position < items_.size()) {
        const auto& item = items_[position];
        marksChangedDuringScan_[item.id] = item.marks();
    }
}

void ImportScanner::writeIdentity(std::size_t position, std::optional<std::string> stablePhotoID,
                                  ImportPhotoIdentityStatus status, std::optional<std::string> algorithmVersion,
                                  std::optional<std::string> assetSHA256) {
    // A position past the end returns before anything changes, and nothing is recorded for the
    // scan.
    if (position >= items_.size()) return;
    // One change of the row (one revision, one notice to the list's readers).
    modifyItem(position, [&](ImportMediaItem& item) {
        item.stablePhotoID = std::move(stablePhotoID);
        item.identityStatus = status;
        item.identityAlgorithmVersion = std::move(algorithmVersion);
        item.assetSHA256 = std::move(assetSHA256);
    });
    // The prepared summaries keep holding the list's own entry: made later
    // at the scan's end, or now while no reader has taken them yet.
    const auto& id = items_[position].id;
    if (isScanning_) {
        identityWrittenDuringScan_.push_back(id);
    } else {
        preparedBursts_.repointWhileUnshared(items_, id);
    }
}

void ImportScanner::recordChange(std::size_t position, ImportAIUserDecision decision,
                                 std::optional<ImportAIDecisionOrigin> origin) {
    // The marks are stored as authoritative and not deferred, and this happens before the pause
    // check, so a paused feedback still leaves the store up to date.
    persistCullingState(position, false, true);
    // The depth counts nested pauses, and feedback resumes only when every pause has been
    // released.
    if (decisionFeedbackPauseDepth_ > 0) return;
    aiRuns().recordAIFeedback(*this, position, decision, origin, std::nullopt, std::nullopt, false);
}

DecisionFeedbackPause ImportScanner::pauseDecisionFeedback() {
    ++decisionFeedbackPauseDepth_;
    // The guarded pointer becomes null if the scanner is destroyed first, so releasing a pause
    // that outlives the scanner skips the decrement.
    return DecisionFeedbackPause([scanner = QPointer<ImportScanner>(this)] {
        if (scanner) --scanner->decisionFeedbackPauseDepth_;
    });
}

void ImportScanner::persistCullingState(std::size_t position, bool deferPersistence, bool isAuthoritative) {
    if (position >= items_.size()) return;
    // The record is stamped with the clock's current time, which becomes the state's updatedAt.
    cullingStateStore_->recordMarks(cullingStateRecord(items_[position], clock().now(), isAuthoritative),
                                    deferPersistence);
}

ImportCullingState ImportScanner::cullingStateRecord(const ImportMediaItem& item, Date updatedAt,
                                                     bool isAuthoritative) {
    ImportCullingState state;
    state.sourceCacheKey = item.cacheRevisionKey;
    state.sourcePath = item.url.string();
    // The stored rating is clamped again, so the record stays within 0 to 5 whatever value the
    // item holds.
    state.rating = clampRating(item.rating);
    state.isPicked = item.isPicked;
    state.isRejected = item.isRejected;
    state.updatedAt = updatedAt;
    state.isAuthoritative = isAuthoritative;
    const bool ambiguous = item.identityStatus == ImportPhotoIdentityStatus::ambiguous;
    // Only the ambiguous status is carried into the store, and every other identity status is
    // stored as unknown. Ambiguous records also get the canonical visual algorithm version.
    state.identityStatus = ambiguous ? ImportPhotoIdentityStatus::ambiguous : ImportPhotoIdentityStatus::unknown;
    if (ambiguous) state.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    return state;
}

void ImportScanner::setRating(std::int64_t rating, const std::optional<Path>& id) {
    auto position = index(id);
    // An id that index cannot resolve makes the whole action do nothing, with no write and no
    // decision.
    if (!position) return;
    // Rating a photo also clears its reject mark and leaves its Keep mark as it is.
    writeMarks(*position, clampRating(rating), std::nullopt, false);
    recordChange(*position, ImportAIUserDecision::rated, std::nullopt);
}

void ImportScanner::pick(const std::optional<Path>& id) {
    auto position = index(id);
    if (!position) return;
    writeMarks(*position, std::nullopt, true, false);
    recordChange(*position, ImportAIUserDecision::picked, std::nullopt);
}

bool ImportScanner::togglePick(const std::optional<Path>& id) {
    auto position = index(id);
    if (!position) return false;
    // The toggle looks only at the Keep mark. A rejected photo without Keep becomes kept and loses
    // its reject.
    const bool wasKeeper = items_[*position].isPicked;
    writeMarks(*position, std::nullopt, !wasKeeper, false);
    recordChange(*position, wasKeeper ? ImportAIUserDecision::unpicked : ImportAIUserDecision::picked, std::nullopt);
    return !wasKeeper;
}

void ImportScanner::clear(const std::optional<Path>& id) {
    auto position = index(id);
    if (!position) return;
    // Clearing sets the rating to 0 and removes both the Keep and the reject marks.
    writeMarks(*position, 0, false, false);
    recordChange(*position, ImportAIUserDecision::cleared, std::nullopt);
}

std::int64_t ImportScanner::pickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                                      std::optional<ImportAIDecisionOrigin> decisionOrigin) {
    // An empty list only sets the status, and no bulk update is opened.
    if (ids.empty()) {
        setStatus("No " + statusLabel + " to keep.");
        return 0;
    }
    std::int64_t count = 0;
    // The batch is held in an optional so that batch.reset() closes the bulk update, with its one
    // flush, before the status is set.
    std::optional<CullingBatch> batch(std::in_place, *cullingStateStore_);
    for (const auto& id : ids) {
        auto position = index(id);
        if (!position) continue;
        const auto& item = items_[*position];
        // Photos that are already keepers without a reject are skipped. A duplicate id is
        // therefore counted once, because its first pass makes it a keeper and clears the reject.
        if (item.isPicked && !item.isRejected) continue;
        writeMarks(*position, std::nullopt, true, false);
        recordChange(*position, ImportAIUserDecision::picked, decisionOrigin);
        ++count;
    }
    batch.reset();
    setStatus(count == 0 ? capitalized(statusLabel) + " were already keepers."
                         : "Kept " + std::to_string(count) + " " + statusLabel + ".");
    return count;
}

std::int64_t ImportScanner::unpickItems(const std::vector<Path>& ids, const std::string& statusLabel,
                                        std::optional<ImportAIDecisionOrigin> decisionOrigin) {
    if (ids.empty()) {
        setStatus("No " + statusLabel + " with a Keep mark.");
        return 0;
    }
    std::int64_t count = 0;
    std::optional<CullingBatch> batch(std::in_place, *cullingStateStore_);
    // Each id is handled once, in the order it first appears, so the count matches the number of
    // distinct photos changed.
    for (const auto& id : distinct(ids)) {
        auto position = index(id);
        if (!position || !items_[*position].isPicked) continue;
        writeMarks(*position, std::nullopt, false, false);
        recordChange(*position, ImportAIUserDecision::unpicked, decisionOrigin);
        ++count;
    }
    batch.reset();
    setStatus(count == 0 ? "No " + statusLabel + " had a Keep mark."
                         : "Cleared Keep from " + std::to_string(count) + " " + statusLabel + ".");
    return count;
}

std::int64_t ImportScanner::togglePickItems(const std::vector<Path>& ids) {
    std::int64_t picked = 0;
    std::int64_t removed = 0;
    std::optional<CullingBatch> batch(std::in_place, *cullingStateStore_);
    // Distinct ids matter here: without them, a duplicate id would toggle the same photo straight
    // back and be counted twice.
    for (const auto& id : distinct(ids)) {
        auto position = index(id);
        if (!position) continue;
        if (items_[*position].isPicked) {
            writeMarks(*position, std::nullopt, false, false);
            recordChange(*position, ImportAIUserDecision::unpicked, std::nullopt);
            ++removed;
        } else {
            writeMarks(*position, std::nullopt, true, false);
            recordChange(*position, ImportAIUserDecision::picked, std::nullopt);
            ++picked;
        }
    }
    batch.reset();
    const auto total = picked + removed;
    // For example, 2 photos newly picked and 1 unpicked give "Updated pick on 3 selected photos.",
    // while a single pick gives "Picked 1 selected photo."
    if (total == 0) {
        setStatus("No selected photos to pick.");
    } else if (picked == 0) {
        setStatus("Removed pick from " + std::to_string(removed) + " selected photo" + (removed == 1 ? "" : "s") + ".");
    } else if (removed == 0) {
        setStatus("Picked " + std::to_string(picked) + " selected photo" + (picked == 1 ? "" : "s") + ".");
    } else {
        setStatus("Updated pick on " + std::to_string(total) + " selected photos.");
    }
    return total;
}

ImportCullingStateSnapshots ImportScanner::cullingStateSnapshots(const std::vector<Path>& ids) {
    // Ids that index cannot resolve are left out. A repeated id simply writes the same marks again
    // under its key.
    ImportCullingStateSnapshots snapshots;
    for (const auto& id : ids) {
        auto position = index(id);
        if (!position) continue;
        snapshots[id] = items_[*position].marks();
    }
    return snapshots;
}

std::int64_t ImportScanner::restoreCullingState(const ImportCullingStateSnapshots& snapshots,
                                                const std::string& statusLabel) {
    std::int64_t count = 0;
    std::optional<CullingBatch> batch(std::in_place, *cullingStateStore_);
    // Photos are restored in the snapshot map's own iteration order, each one inside the same bulk
    // update.
    for (const auto& [id, snapshot] : snapshots) {
        auto position = index(id);
        if (!position) continue;
        // The comparison uses the clamped rating, so a snapshot rating of 7 against a current
        // rating of 5 counts as unchanged and is skipped.
        const auto target = clampRating(snapshot.rating);
        const auto& item = items_[*position];
        if (item.rating == target && item.isPicked == snapshot.isPicked && item.isRejected == snapshot.isRejected) {
            continue;
        }
        writeMarks(*position, target, snapshot.isPicked, snapshot.isRejected);
        // The decision is chosen by precedence: rejected, then picked, then a raw snapshot rating
        // below 1 gives cleared, and anything else gives rated. For example, rating 0 with no
        // marks gives cleared, and rating 3 with no marks gives rated.
        ImportAIUserDecision decision = ImportAIUserDecision::rated;
        if (snapshot.isRejected) {
            decision = ImportAIUserDecision::rejected;
        } else if (snapshot.isPicked) {
            decision = ImportAIUserDecision::picked;
        } else if (snapshot.rating < 1) {
            decision = ImportAIUserDecision::cleared;
        }
        // Restored marks are always recorded with the automation origin rather than as direct user
        // decisions.
        recordChange(*position, decision, ImportAIDecisionOrigin::automation);
        ++count;
    }
    batch.reset();
    setStatus(count == 0 ? "No " + statusLabel + " needed restore."
                         : "Restored " + std::to_string(count) + " " + statusLabel + ".");
    return count;
}

}  // namespace kelvora
