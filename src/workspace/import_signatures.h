#pragma once
// The signatures that key the workspace's derived-list caches: integer
// hashes of exactly the inputs a list depends on, through the per-process
// seeded ValueHasher. Equal inputs give equal signatures within one run;
// different runs give different values; a collision is an accepted risk.
//
// Item lists are signed through per-row digests: each row's fields are
// hashed in a fixed order into a digest, and the list signature hashes the
// count and the digests. The same pass gives a structure signature that
// leaves the culling marks (rating, pick, reject) out, so a mark-only change
// can be told from a change of the list's shape or analyses, and a photos
// signature that leaves the analyses out as well (what the burst grouping
// reads), so an analysis change can be told from a change of the photos.
// A row's photo fields and its analysis are hashed apart and the two
// digests joined, so a row whose analysis alone changed hashes only that.
//
// Pure functions; any thread. The tracker is main-thread state.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/value_hasher.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_review_state_store.h"
#include "workspace/import_items_view.h"

namespace kelvora {

struct ScannerChange;

// The digests of one row: the three the list signatures hash, and the two
// parts `full` and `structure` are joined from.
struct ImportItemRowDigest {
    std::uint64_t full = 0;       // every signed field: `marked` joined with `analysis`
    std::uint64_t structure = 0;  // without rating, pick and reject: `photos` joined with `analysis`
    std::uint64_t photos = 0;     // without the marks and the analysis
    std::uint64_t marked = 0;     // the photo's fields with the marks, without the analysis
    std::uint64_t analysis = 0;   // the analysis's fields alone
    bool operator==(const ImportItemRowDigest&) const = default;
};

struct ImportItemListSignatures {
    std::int64_t list = 0;
    std::int64_t structure = 0;
    std::int64_t photos = 0;
    bool operator==(const ImportItemListSignatures&) const = default;
};

namespace ImportItemListSignature {

// The row's digests; `analysis` is the analysis stored under the item's id, if any.
// The photo's part, fed in order: cacheRevisionKey, whether previewURL is
// present, rating, isPicked, isRejected, captureDate (`marked`; `photos`
// leaves the three marks out). The analysis's part (`analysis`): its status
// and suggestion (raw names), isTopCandidate, technical score (thousandths),
// technicalRankInBurst, burstRelativeScore, burstPickScore,
// burstWinnerMargin, burstWinnerConfidence (thousandths), burstSize; or the
// text "no-analysis". Nothing else of the item or analysis is fed. `full`
// and `structure` hash the two words of their parts.
ImportItemRowDigest rowDigest(const ImportMediaItem& item, const ImportAIAnalysis* analysis);

// `digest` with its analysis part made for `analysis` (the photo's parts kept).
ImportItemRowDigest withAnalysis(ImportItemRowDigest digest, const ImportAIAnalysis* analysis);

// The signatures of a list from its row digests: each hashes the count and
// the digests in order.
ImportItemListSignatures combine(const std::vector<ImportItemRowDigest>& digests);
ImportItemListSignatures combineWords(const std::vector<std::uint64_t>& full,
                                      const std::vector<std::uint64_t>& structure,
                                      const std::vector<std::uint64_t>& photos);

// The signatures of a list and its analyses by photo id.
ImportItemListSignatures makeBoth(ImportItemsView items, const ImportAIAnalysesByID& analysesByID);

// The item-list signature (the `list` of makeBoth).
std::int64_t make(ImportItemsView items, const ImportAIAnalysesByID& analysesByID);

}  // namespace ImportItemListSignature

namespace ImportBestShotCandidateSignature {
// Feeds the count, then per summary: id, index, item count, analyzedCount,
// topScore, topPickScore, topWinnerMargin, topWinnerConfidence (optional,
// thousandths), topSuggestion (optional raw name), and the cacheRevisionKey
// of the first and last ranked photo (each optional).
std::int64_t make(const std::vector<ImportBurstSummary>& summaries);
}  // namespace ImportBestShotCandidateSignature

namespace ImportReviewStateSignature {
// 0 for no entries; else the count, then per burst id in ascending order the
// id and the state's raw name (as an optional).
std::int64_t make(const std::map<std::string, ImportBurstReviewState>& states);
}  // namespace ImportReviewStateSignature

// The row digests of a list of shared photos with the analysis each was
// signed with: made anywhere (a worker signs a list a scan published), read
// by the tracker to sign a later list of mostly the same photos.
struct ImportItemListSignedRows {
    // The photos' entries, held: an entry is never written, so an entry
    // still held signs as it did, and no other photo can take its address.
    std::vector<ImportItemsView::Entry> entries;
    std::vector<std::shared_ptr<const ImportAIAnalysis>> analyses;
    std::vector<ImportItemRowDigest> digests;
    // The scanner's analyses revision the rows were signed at, when known:
    // while it stands, each entry's analysis is the one held here.
    std::optional<std::int64_t> analysesRevision;
    // The list's signatures (filled by `make` when it signs a whole list).
    ImportItemListSignatures signatures;

    // Signs every row of `items` (a list of shared photos; none for a
    // vector), taking the digests of `previous` for its entries with the
    // same analysis. Any thread.
    static ImportItemListSignedRows make(ImportItemsView items, const ImportAIAnalysesByID& analysesByID,
                                         const ImportItemListSignedRows* previous = nullptr);
};

// A whole list signed elsewhere (a worker signs a scan's final list) in the
// tracker's own form, for the tracker to take in place of signing its rows.
struct ImportItemListSignedList {
    std::vector<ImportItemsView::Entry> entries;
    std::vector<std::shared_ptr<const ImportAIAnalysis>> analyses;
    std::vector<std::uint64_t> full;
    std::vector<std::uint64_t> structure;
    std::vector<std::uint64_t> photos;
    std::vector<std::uint64_t> marked;
    std::vector<std::uint64_t> analysis;
    // The scanner's analyses revision the rows were signed at.
    std::int64_t analysesRevision = 0;
    ImportItemListSignatures signatures;

    // The same rows, taken apart (`rows` is emptied). Any thread.
    static ImportItemListSignedList from(ImportItemListSignedRows&& rows, std::int64_t analysesRevision);
};

// Keeps the row digests of one live list (the scanner's items) and refreshes
// only the rows that changed: the rows reported by in-place changes, and the
// rows whose analysis pointer differs after a whole replacement of the
// analyses. A whole replacement of the items, or a change of their count,
// refreshes every row: a row holding an entry of the list signed last, or of
// the rows given (`takeSignedRows`), with the same analysis takes that
// entry's digests, so a scan's final list hashes only its new and rewritten
// photos. Main thread.
class ImportItemListSignatureTracker {
public:
    // Called with the entries the tracker lets go of, so that the last hold
    // of a replaced list's photos is released off this thread; none: here.
    using Release = std::function<void(std::shared_ptr<const void>)>;
    void setRelease(Release release) { release_ = std::move(release); }
    // Rows signed elsewhere, read by the next refresh of every row (kept
    // until then, or until replaced).
    void takeSignedRows(std::shared_ptr<const ImportItemListSignedRows> rows);
    // A whole list signed elsewhere, taken by the next refresh of every row
    // when it reads that list at the same analyses revision, or with a table
    // of each row's analysis: its digests are swapped in, the rows holding
    // other entries are signed, and (with a table) the analysis part of the
    // rows whose analysis changed since. Otherwise dropped there.
    void takeSignedList(std::unique_ptr<ImportItemListSignedList> list);
    // Lists taken whole since creation (for tests and benchmarks).
    std::uint64_t signedListsTaken() const { return signedListsTaken_; }

    // Records what a scanner change touched (call it for every change).
    void noteChange(const ScannerChange& change);
    // The same, split: the items part of a change, the rows whose analysis
    // object changed, and an analyses change whose rows are not known.
    void noteItemsChange(const ScannerChange& change);
    void noteAnalysisRows(std::span<const int> rows);
    void noteAllAnalyses() { checkAnalyses_ = true; }
    // Forgets everything: the next read recomputes every row.
    void invalidate();

    // The signatures of `items` with `analysesByID`, refreshed as needed.
    // `analysesRevision`: the revision of `analysesByID` (a revision names
    // one content), so that rows signed at that revision keep their analysis
    // without a lookup by id; none: every row is looked up.
    // `analysisOfRow`: when given, the analysis each row of `items` has
    // under `analysesByID` (null where none), read in place of any lookup by
    // id; ignored unless it has one entry per row. The caller answers for
    // its matching the list row by row.
    const ImportItemListSignatures& signatures(ImportItemsView items,
                                               const ImportAIAnalysesByID& analysesByID,
                                               std::optional<std::int64_t> analysesRevision = std::nullopt,
                                               const ImportAIAnalysisRows* analysisOfRow = nullptr);

    // Rows hashed since creation, in whole or their analysis part only (for
    // tests and benchmarks), and of those the rows whose photo was hashed.
    std::uint64_t rowsHashed() const { return rowsHashed_; }
    std::uint64_t photosHashed() const { return photosHashed_; }
    // Analyses looked up by photo id since creation (for tests).
    std::uint64_t analysisLookups() const { return analysisLookups_; }
    // Whether no refresh is waiting.
    bool isCurrent() const { return valid_ && !allRows_ && !checkAnalyses_ && dirtyRows_.empty(); }

private:
    // Where a row's analysis is read: the row table when there is one, else
    // a lookup by the photo's id.
    struct AnalysisSource {
        const ImportAIAnalysesByID& byID;
        const ImportAIAnalysisRows* rows = nullptr;
    };
    const std::shared_ptr<const ImportAIAnalysis>& analysisAt(const AnalysisSource& source, std::size_t row,
                                                              const ImportMediaItem& item);
    void refreshRow(std::size_t row, ImportItemsView items, const AnalysisSource& source);
    // The row's digests for its entry signed before and a new analysis.
    void reanalyseRow(std::size_t row, std::shared_ptr<const ImportAIAnalysis> analysis);
    void storeRow(std::size_t row, const ImportItemRowDigest& digest);
    // Every row of a list of other entries (or another length).
    void refreshAllRows(ImportItemsView items, const AnalysisSource& source,
                        std::optional<std::int64_t> analysesRevision);
    void release(std::shared_ptr<const void> held);
    // Takes the signed list for `items` when it applies (see takeSignedList).
    bool takeWholeList(ImportItemsView items, const AnalysisSource& source,
                       std::optional<std::int64_t> analysesRevision);

    bool valid_ = false;
    bool allRows_ = true;
    bool checkAnalyses_ = false;
    std::vector<int> dirtyRows_;
    std::vector<std::uint64_t> fullDigests_;
    std::vector<std::uint64_t> structureDigests_;
    std::vector<std::uint64_t> photoDigests_;
    std::vector<std::uint64_t> markedDigests_;
    std::vector<std::uint64_t> analysisDigests_;
    // Held, not just pointed to: a released analysis's address could be
    // reused by a new one and hide the change.
    std::vector<std::shared_ptr<const ImportAIAnalysis>> analyses_;
    // The entry each row was signed from (null: the list signed last was a vector).
    std::shared_ptr<std::vector<ImportItemsView::Entry>> entries_;
    std::shared_ptr<const ImportItemListSignedRows> signedRows_;
    std::unique_ptr<ImportItemListSignedList> signedList_;
    std::uint64_t signedListsTaken_ = 0;
    Release release_;
    // Reused by refreshAllRows: a table by entry address of the rows it may take.
    std::vector<std::uint32_t> donors_;
    // The next digests, swapped in (so a refresh reuses the last one's buffers).
    std::vector<std::uint64_t> nextFull_;
    std::vector<std::uint64_t> nextStructure_;
    std::vector<std::uint64_t> nextPhotos_;
    std::vector<std::uint64_t> nextMarked_;
    std::vector<std::uint64_t> nextAnalysis_;
    std::vector<std::shared_ptr<const ImportAIAnalysis>> nextAnalyses_;
    ImportItemListSignatures signatures_;
    // The analyses revision of the last refresh (every row's analysis is of it).
    std::optional<std::int64_t> signedAnalysesRevision_;
    std::uint64_t rowsHashed_ = 0;
    std::uint64_t photosHashed_ = 0;
    std::uint64_t analysisLookups_ = 0;
    ValueHasher hasher_;
};

}  // namespace kelvora
