/*
 * Computes the integer signatures that key derived-list caches: per-row digests of an item and its
 * analysis, the combined list signatures, and signatures of burst summaries and burst review
 * states. Row digests come from one reusable hasher, and the list signatures hash the row count
 * and then the digest columns. Rows can be signed in advance as ImportItemListSignedRows or an
 * ImportItemListSignedList, and a later signing reuses their digests for entries found again by
 * address. The tracker gathers change reports through its note calls, then refreshes lazily in
 * signatures(): only the dirty rows, or every row, in which case it first tries to adopt a whole
 * pre-signed list. Buffers and entries it replaces go through the release callback.
 */
#include "workspace/import_signatures.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/value_hasher.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_ai_analysis.h"
#include "workspace/scanner_view.h"

namespace kelvora {
namespace {

// The presence byte comes first, so an absent date can't hash the same as a present date whose
// bytes happen to match.
void feedOptionalDate(ValueHasher& hasher, const std::optional<Date>& date) {
    hasher.feedByte(date ? 1 : 0);
    if (date) hasher.feedDouble(date->secondsSinceReferenceDate);  // -0 is fed as 0
}

// A missing analysis feeds a fixed marker string, so "no analysis" still adds bytes to the row.
// The field order here is the order the header lists; changing it changes every signature.
void feedAnalysis(ValueHasher& hasher, const ImportAIAnalysis* analysis) {
    if (!analysis) {
        hasher.feedString("no-analysis");
        return;
    }
    hasher.feedString(toString(analysis->status));
    hasher.feedString(toString(analysis->suggestion));
    hasher.feedBool(analysis->isTopCandidate);
    hasher.feedOptionalThousandths(analysis->scores.technicalScore);
    hasher.feedOptionalInteger(analysis->technicalRankInBurst);
    hasher.feedOptionalThousandths(analysis->burstRelativeScore);
    hasher.feedOptionalThousandths(analysis->burstPickScore);
    hasher.feedOptionalThousandths(analysis->burstWinnerMargin);
    hasher.feedOptionalThousandths(analysis->burstWinnerConfidence);
    hasher.feedOptionalInteger(analysis->burstSize);
}

// A bit-for-bit reinterpretation, so no bits are lost: words at or above 2^63 become negative, for
// example 2^63 becomes INT64_MIN.
std::int64_t asSignature(std::uint64_t value) { return std::bit_cast<std::int64_t>(value); }

// Returns a reference, so the function-local static null pointer gives callers a stable "none"
// that outlives the call. An empty map returns that before any lookup is made.
const std::shared_ptr<const ImportAIAnalysis>& sharedAnalysisFor(const ImportAIAnalysesByID& analysesByID,
                                                                 const ImportMediaItem& item) {
    static const std::shared_ptr<const ImportAIAnalysis> none;
    if (analysesByID.empty()) return none;
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? none : found->second;
}

// A non-owning view of the same lookup, for callers that only compare or hash.
const ImportAIAnalysis* analysisFor(const ImportAIAnalysesByID& analysesByID, const ImportMediaItem& item) {
    return sharedAnalysisFor(analysesByID, item).get();
}

}  // namespace

namespace ImportItemListSignature {

namespace {

// Two part digests as one.
std::uint64_t joined(std::uint64_t first, std::uint64_t second) {
    // Both `full` and `structure` are made here, each pairing a photo-side digest with the same
    // analysis digest.
    const std::uint64_t words[2] = {first, second};
    return ValueHasher::hashCountAndWords(2, words, 2);
}

// Rehashes only the analysis's fields and rejoins the two combined digests; `marked` and `photos`
// pass through unchanged. The cost therefore does not depend on the photo's fields.
ImportItemRowDigest withAnalysisWith(ValueHasher& hasher, ImportItemRowDigest digest, const ImportAIAnalysis* analysis) {
    hasher.reset();
    feedAnalysis(hasher, analysis);
    digest.analysis = hasher.finish();
    digest.full = joined(digest.marked, digest.analysis);
    digest.structure = joined(digest.photos, digest.analysis);
    return digest;
}

// Feeds the photo's fields once and takes two digests from the same buffer: with the marks, and
// after cutting the mark bytes out. This relies on finish() leaving the buffered bytes in place,
// since it is called twice.
ImportItemRowDigest rowDigestWith(ValueHasher& hasher, const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    hasher.reset();
    hasher.feedString(item.cacheRevisionKey);
    hasher.feedBool(item.previewURL.has_value());
    // The byte offset where the marks begin; with marksEnd it delimits exactly the rating, pick
    // and reject bytes.
    const std::size_t marksStart = hasher.size();
    hasher.feedInteger(item.rating);
    hasher.feedBool(item.isPicked);
    hasher.feedBool(item.isRejected);
    const std::size_t marksEnd = hasher.size();
    feedOptionalDate(hasher, item.captureDate);
    ImportItemRowDigest digest;
    // Covers every byte fed so far: key, preview flag, marks and capture date.
    digest.marked = hasher.finish();
    // The same bytes without the marks.
    hasher.erase(marksStart, marksEnd - marksStart);
    // The capture-date bytes that followed the marks now sit straight after the preview flag.
    digest.photos = hasher.finish();
    return withAnalysisWith(hasher, digest, analysis);
}

}  // namespace

// A fresh hasher per call, so this needs no shared state.
ImportItemRowDigest rowDigest(const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    ValueHasher hasher;
    return rowDigestWith(hasher, item, analysis);
}

ImportItemRowDigest withAnalysis(ImportItemRowDigest digest, const ImportAIAnalysis* analysis) {
    ValueHasher hasher;
    return withAnalysisWith(hasher, digest, analysis);
}

// Each hash feeds its vector's own size first, so lists of different lengths never share a prefix
// stream. An empty list hashes the count 0 alone.
ImportItemListSignatures combineWords(const std::vector<std::uint64_t>& full,
                                      const std::vector<std::uint64_t>& structure,
                                      const std::vector<std::uint64_t>& photos) {
    return {asSignature(ValueHasher::hashCountAndWords(full.size(), full.data(), full.size())),
            asSignature(ValueHasher::hashCountAndWords(structure.size(), structure.data(), structure.size())),
            asSignature(ValueHasher::hashCountAndWords(photos.size(), photos.data(), photos.size()))};
}

// Splits the row structs into the three word columns that combineWords reads.
ImportItemListSignatures combine(const std::vector<ImportItemRowDigest>& digests) {
    std::vector<std::uint64_t> full(digests.size());
    std::vector<std::uint64_t> structure(digests.size());
    std::vector<std::uint64_t> photos(digests.size());
    for (std::size_t i = 0; i < digests.size(); ++i) {
        full[i] = digests[i].full;
        structure[i] = digests[i].structure;
        photos[i] = digests[i].photos;
    }
    return combineWords(full, structure, photos);
}

// Gives the same result as signing each row with rowDigest and calling combine, but without
// allocating per call.
ImportItemListSignatures makeBoth(ImportItemsView items, const ImportAIAnalysesByID& analysesByID) {
    // Reused per thread: two large buffers per call would cost fresh pages each time.
    thread_local std::vector<std::uint64_t> full;
    thread_local std::vector<std::uint64_t> structure;
    thread_local std::vector<std::uint64_t> photos;
    // Shared across rows; rowDigestWith resets it at the start of each row.
    thread_local ValueHasher hasher;
    // Cleared, not freed: the capacity stays at the largest list this thread has signed.
    full.clear();
    structure.clear();
    photos.clear();
    full.reserve(items.size());
    structure.reserve(items.size());
    photos.reserve(items.size());
    for (const auto& item : items) {
        const auto digest = rowDigestWith(hasher, item, analysisFor(analysesByID, item));
        full.push_back(digest.full);
        structure.push_back(digest.structure);
        photos.push_back(digest.photos);
    }
    return combineWords(full, structure, photos);
}

// All three signatures are computed; only `list` is returned.
std::int64_t make(ImportItemsView items, const ImportAIAnalysesByID& analysesByID) {
    return makeBoth(items, analysesByID).list;
}

}  // namespace ImportItemListSignature

namespace ImportBestShotCandidateSignature {

// Only the first and last ranked photos are fed, so a reordering strictly inside a summary's
// ranked list leaves the signature unchanged. A summary with no ranked items feeds two absent
// optionals.
std::int64_t make(const std::vector<ImportBurstSummary>& summaries) {
    ValueHasher hasher;
    hasher.feedUnsigned(summaries.size());
    for (const auto& summary : summaries) {
        hasher.feedString(summary.id);
        hasher.feedInteger(summary.index);
        hasher.feedUnsigned(summary.items.size());
        hasher.feedInteger(summary.analyzedCount);
        hasher.feedOptionalThousandths(summary.topScore);
        hasher.feedOptionalThousandths(summary.topPickScore);
        hasher.feedOptionalThousandths(summary.topWinnerMargin);
        hasher.feedOptionalThousandths(summary.topWinnerConfidence);
        hasher.feedOptionalString(summary.topSuggestion ? std::optional<std::string_view>(toString(*summary.topSuggestion))
                                                        : std::nullopt);
        const bool hasRanked = !summary.rankedItems.empty();
        hasher.feedOptionalString(hasRanked ? std::optional<std::string_view>(summary.rankedItems.front().cacheRevisionKey)
                                            : std::nullopt);
        hasher.feedOptionalString(hasRanked ? std::optional<std::string_view>(summary.rankedItems.back().cacheRevisionKey)
                                            : std::nullopt);
    }
    return asSignature(hasher.finish());
}

}  // namespace ImportBestShotCandidateSignature

namespace ImportReviewStateSignature {

// An empty map returns 0 without hashing. Map iteration is in key order, so the same contents
// always feed in the same order.
std::int64_t make(const std::map<std::string, ImportBurstReviewState>& states) {
    if (states.empty()) return 0;
    ValueHasher hasher;
    hasher.feedUnsigned(states.size());
    for (const auto& [burstID, state] : states) {  // ascending by id
        hasher.feedString(burstID);
        hasher.feedOptionalString(std::optional<std::string_view>(toString(state)));
    }
    return asSignature(hasher.finish());
}

}  // namespace ImportReviewStateSignature

// Reuses `previous` by entry address: its entries are paired with their indices and sorted, then
// each new row is found by binary search. A view without entries (a plain vector) gives empty
// rows. analysesRevision is left unset here.
ImportItemListSignedRows ImportItemListSignedRows::make(ImportItemsView items, const ImportAIAnalysesByID& analysesByID,
                                                        const ImportItemListSignedRows* previous) {
    ImportItemListSignedRows rows;
    if (!items.entries()) return rows;
    rows.entries.assign(items.entries(), items.entries() + items.size());
    rows.analyses.reserve(items.size());
    rows.digests.reserve(items.size());
    std::vector<std::pair<const ImportMediaItem*, std::size_t>> before;
    if (previous) {
        before.reserve(previous->entries.size());
        for (std::size_t k = 0; k < previous->entries.size(); ++k) before.emplace_back(previous->entries[k].get(), k);
        // Pairs sort by address first, so equal addresses sit together in ascending index order.
        std::ranges::sort(before);
    }
    ValueHasher hasher;
    for (const auto& item : items) {
        rows.analyses.push_back(sharedAnalysisFor(analysesByID, item));
        // Searching for (address, 0) lands on the first pair with that address. For example, if
        // entry A was at previous index 3, this finds (A, 3) and copies previous->digests[3].
        const auto found = std::ranges::lower_bound(before, std::pair(&item, std::size_t{0}));
        if (found != before.end() && found->first == &item) {
            const auto& digest = previous->digests[found->second];
            // Compares analysis pointers: the same object keeps the whole digest; a different one
            // rehashes only the analysis part.
            rows.digests.push_back(previous->analyses[found->second] == rows.analyses.back()
                                       ? digest
                                       : ImportItemListSignature::withAnalysisWith(hasher, digest, rows.analyses.back().get()));
        } else {
            rows.digests.push_back(ImportItemListSignature::rowDigestWith(hasher, item, rows.analyses.back().get()));
        }
    }
    // These are combined from the stored digests, so they match combine() over the same rows.
    rows.signatures = ImportItemListSignature::combine(rows.digests);
    return rows;
}

// Turns row structs into the tracker's column layout so takeWholeList can swap the columns in
// directly.
ImportItemListSignedList ImportItemListSignedList::from(ImportItemListSignedRows&& rows, std::int64_t analysesRevision) {
    ImportItemListSignedList list;
    list.entries = std::move(rows.entries);
    list.analyses = std::move(rows.analyses);
    const std::size_t count = rows.digests.size();
    list.full.resize(count);
    list.structure.resize(count);
    list.photos.resize(count);
    list.marked.resize(count);
    list.analysis.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.full[i] = rows.digests[i].full;
        list.structure[i] = rows.digests[i].structure;
        list.photos[i] = rows.digests[i].photos;
        list.marked[i] = rows.digests[i].marked;
        list.analysis[i] = rows.digests[i].analysis;
    }
    // Releases the digest buffer now rather than leaving it with the caller.
    rows.digests = {};
    list.analysesRevision = analysesRevision;
    list.signatures = ImportItemListSignature::combineWords(list.full, list.structure, list.photos);
    return list;
}

// The items part is noted first. A whole analyses replacement only sets a flag that makes the next
// read compare every row's analysis pointer; otherwise just the listed rows are marked dirty.
void ImportItemListSignatureTracker::noteChange(const ScannerChange& change) {
    noteItemsChange(change);
    if (change.fields.contains(ScannerField::aiAnalyses)) {
        if (change.wholeAnalyses) {
            checkAnalyses_ = true;
        } else {
            noteAnalysisRows(change.analysisRows);
        }
    }
}

// An items change that names no rows is treated as a whole replacement.
void ImportItemListSignatureTracker::noteItemsChange(const ScannerChange& change) {
    if (!change.fields.contains(ScannerField::items)) return;
    if (change.wholeItems || change.itemRows.empty()) {
        allRows_ = true;
    } else {
        dirtyRows_.insert(dirtyRows_.end(), change.itemRows.begin(), change.itemRows.end());
    }
}

// Appended as given; duplicates and out-of-range rows are dealt with when signatures() runs.
void ImportItemListSignatureTracker::noteAnalysisRows(std::span<const int> rows) {
    dirtyRows_.insert(dirtyRows_.end(), rows.begin(), rows.end());
}

// Setting both flags sends the next read down the refresh-every-row path, with no digests kept as
// donors.
void ImportItemListSignatureTracker::invalidate() {
    valid_ = false;
    allRows_ = true;
}

// The row table is read directly when present; only lookups by id are counted.
const std::shared_ptr<const ImportAIAnalysis>& ImportItemListSignatureTracker::analysisAt(
    const AnalysisSource& source, std::size_t row, const ImportMediaItem& item) {
    if (source.rows) return (*source.rows)[row];
    ++analysisLookups_;
    return sharedAnalysisFor(source.byID, item);
}

// Writes the same index in all five columns, which keeps them the same length and aligned; the row
// must already exist.
void ImportItemListSignatureTracker::storeRow(std::size_t row, const ImportItemRowDigest& digest) {
    fullDigests_[row] = digest.full;
    structureDigests_[row] = digest.structure;
    photoDigests_[row] = digest.photos;
    markedDigests_[row] = digest.marked;
    analysisDigests_[row] = digest.analysis;
}

// Rebuilds the row's digest from the columns and rehashes only the analysis part. It counts as a
// row hashed but not as a photo hashed.
void ImportItemListSignatureTracker::reanalyseRow(std::size_t row, std::shared_ptr<const ImportAIAnalysis> analysis) {
    const ImportItemRowDigest before{fullDigests_[row], structureDigests_[row], photoDigests_[row], markedDigests_[row],
                                     analysisDigests_[row]};
    storeRow(row, ImportItemListSignature::withAnalysisWith(hasher_, before, analysis.get()));
    analyses_[row] = std::move(analysis);
    ++rowsHashed_;
}

// Refreshes one row in place. The stored entries can vouch for the row only when both sides have
// entries and the lengths match.
void ImportItemListSignatureTracker::refreshRow(std::size_t row, ImportItemsView items, const AnalysisSource& source) {
    auto analysis = analysisAt(source, row, items[row]);
    const bool entries = entries_ && items.entries() && entries_->size() == items.size();
    // The entry signed last, never written: only its analysis may differ.
    if (entries && (*entries_)[row] == items.entries()[row]) {
        // A different analysis object is the only possible change here, so at most the analysis
        // part is hashed.
        if (analysis != analyses_[row]) reanalyseRow(row, std::move(analysis));
        return;
    }
    // The entry differs or can't be checked, so the whole row is hashed again.
    analyses_[row] = std::move(analysis);
    if (entries) {
        (*entries_)[row] = items.entries()[row];
    } else {
        // Without comparable entries there is no way to vouch for any row, so entry tracking stops
        // and the old entries are released.
        release(std::exchange(entries_, nullptr));
    }
    storeRow(row, ImportItemListSignature::rowDigestWith(hasher_, items[row], analyses_[row].get()));
    ++rowsHashed_;
    ++photosHashed_;
}

// With no callback set, `held` is destroyed when this returns, on this thread if it was the last
// owner.
void ImportItemListSignatureTracker::release(std::shared_ptr<const void> held) {
    if (held && release_) release_(std::move(held));
}

void ImportItemListSignatureTracker::takeSignedRows(std::shared_ptr<const ImportItemListSignedRows> rows) {
    release(std::exchange(signedRows_, std::move(rows)));
}

void ImportItemListSignatureTracker::takeSignedList(std::unique_ptr<ImportItemListSignedList> list) {
    // Turning the unique_ptr into a shared_ptr keeps the list's own deleter, so it passes through
    // the same release path.
    if (auto old = std::exchange(signedList_, std::move(list))) release(std::shared_ptr<const void>(std::move(old)));
}

bool ImportItemListSignatureTracker::takeWholeList(ImportItemsView items, const AnalysisSource& source,
                                                   std::optional<std::int64_t> analysesRevision) {
    // Moved out first: the pending list is used up by this call whether it is taken or dropped.
    auto list = std::move(signedList_);
    if (!list) return false;
    const std::size_t count = items.size();
    const ImportItemsView::Entry* fresh = items.entries();
    const auto drop = [&] {
        release(std::shared_ptr<const void>(std::move(list)));
        return false;
    };
    // Signed at the revision the analyses still have: each row kept has its analysis.
    const bool sameAnalyses = analysesRevision && list->analysesRevision == *analysesRevision;
    // Another list, or analyses replaced since it was signed and no row table to tell which rows.
    if (!fresh || count == 0 || (!sameAnalyses && !source.rows) || list->entries.size() != count ||
        list->full.size() != count || list->marked.size() != count || list->analysis.size() != count)
        return drop();
    // The rows written since it was signed hold new entries.
    std::vector<std::size_t> written;
    // Collects the rows whose entry pointer differs. With 100 rows, the 26th differing row makes
    // the count exceed 100/4 = 25 and drops the list.
    for (std::size_t row = 0; row < count; ++row) {
        if (list->entries[row].get() != fresh[row].get()) {
            written.push_back(row);
            if (written.size() > count / 4) return drop();  // mostly other photos: signed row by row
        }
    }
    // Swapped in: the buffers it leaves, and the lists signed before, are let go of off this thread.
    fullDigests_.swap(list->full);
    structureDigests_.swap(list->structure);
    photoDigests_.swap(list->photos);
    markedDigests_.swap(list->marked);
    analysisDigests_.swap(list->analysis);
    analyses_.swap(list->analyses);
    // entries_ now holds the list's entries, so the rewritten rows below see a mismatch and are
    // hashed in full.
    release(std::exchange(entries_, std::make_shared<std::vector<ImportItemsView::Entry>>(std::move(list->entries))));
    // Any pending rows refer to an older list and are no longer needed.
    release(std::exchange(signedRows_, nullptr));
    release(std::shared_ptr<const void>(std::move(list)));
    // refreshRow reads each row's analysis from the source, so these rows also come out current
    // for the comparison below.
    for (const std::size_t row : written) refreshRow(row, items, source);
    // The analyses replaced since it was signed: the rows whose analysis
    // object changed sign their analysis part again.
    if (!sameAnalyses) {
        // Safe to read, because the check above dropped the list when the analyses differ and
        // there is no row table.
        const auto& rows = *source.rows;
        for (std::size_t row = 0; row < count; ++row)
            if (rows[row] != analyses_[row]) reanalyseRow(row, rows[row]);
    }
    // Counted only on this path; every drop above returns before reaching it.
    ++signedListsTaken_;
    return true;
}

namespace {
// The slot an entry's address starts from in the donors' table.
std::size_t donorSlot(const ImportMediaItem* address) {
    // Multiplies by a fixed constant and then folds the high half into the low half, so the masked
    // low bits that pick a slot depend on the whole address and not only on its aligned low bits.
    const std::uint64_t mixed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed ^ (mixed >> 32));
}
}  // namespace

// Builds every row into the next buffers, taking digests from a donor when the same entry is
// found. Two donor sources are possible: the tracker's own last list and the pending signed rows.
void ImportItemListSignatureTracker::refreshAllRows(ImportItemsView items, const AnalysisSource& source,
                                                    std::optional<std::int64_t> analysesRevision) {
    const std::size_t count = items.size();
    const ImportItemsView::Entry* fresh = items.entries();
    // The rows that may give their digests: the list signed last (while
    // its digests are whole) and the rows signed elsewhere. A row's digests
    // are taken for the same entry with the same analysis.
    const std::vector<ImportItemsView::Entry>* own =
        valid_ && entries_ && entries_->size() == fullDigests_.size() ? entries_.get() : nullptr;
    const ImportItemListSignedRows* given = signedRows_.get();
    const std::size_t ownCount = own ? own->size() : 0;
    const std::size_t givenCount = given ? given->entries.size() : 0;
    // Donors can be matched only if the view has entry addresses to match them by.
    const bool mayTake = fresh && (ownCount + givenCount) > 0;
    // Signed at the revision the analyses still have: a donor's analysis is
    // the one its entry has now, and is not looked up again.
    const bool ownCurrent = analysesRevision && signedAnalysesRevision_ == analysesRevision;
    const bool givenCurrent = analysesRevision && given && given->analysesRevision == analysesRevision;
    const auto lookUp = [&](std::size_t row, const ImportMediaItem& item) -> const std::shared_ptr<const ImportAIAnalysis>& {
        return analysisAt(source, row, item);
    };
    // The donors in search order: the list signed last, then the rows
    // given; the rows given first when only they were signed at the
    // current revision (their analyses need no lookup).
    const bool givenFirst = givenCurrent && !ownCurrent;
    const std::size_t firstCount = givenFirst ? givenCount : ownCount;
    // Donors share one index space, first group first. For example, with ownCount 3 and givenCount
    // 2, own is 0..2 and given is 3..4; with givenFirst, given is 0..1 and own is 2..4, where own
    // index = d - 2.
    const auto isOwn = [&](std::size_t d) { return givenFirst ? d >= givenCount : d < ownCount; };
    const auto indexIn = [&](std::size_t d) { return d < firstCount ? d : d - firstCount; };
    const auto at = [&](std::size_t d) -> const ImportMediaItem* {
        return isOwn(d) ? (*own)[indexIn(d)].get() : given->entries[indexIn(d)].get();
    };
    // Found by address in a hash table, made at the first row not found at
    // its own position or at the offset of the last row found. The table
    // keeps the first donor of an address, as a search of the donors in
    // order would find.
    bool tableMade = false;
    std::ptrdiff_t offset = 0;
    // Tries four positions before touching the table: the last match's offset, the same row, and
    // both of those shifted into the second group. For example, after one insertion at the front,
    // row 6 matched own index 5, so row 7 tries k = 6 first.
    const auto find = [&](const ImportMediaItem* entry, std::size_t row) -> std::optional<std::size_t> {
        const auto rowAt = static_cast<std::ptrdiff_t>(row);
        for (const std::ptrdiff_t k : {rowAt + offset, rowAt, rowAt + static_cast<std::ptrdiff_t>(firstCount) + offset,
                                       rowAt + static_cast<std::ptrdiff_t>(firstCount)}) {
            if (k >= 0 && static_cast<std::size_t>(k) < ownCount + givenCount && at(static_cast<std::size_t>(k)) == entry)
                return static_cast<std::size_t>(k);
        }
        // The table is built at most once per refresh, and only when a guess first misses.
        if (!tableMade) {
            // Position + 1 by address, 0 for a free slot; the buffer is kept between refreshes.
            donors_.assign(std::bit_ceil((ownCount + givenCount) * 2), 0);
            const std::size_t mask = donors_.size() - 1;
            for (std::size_t k = 0; k < ownCount + givenCount; ++k) {
                const ImportMediaItem* address = at(k);
                for (std::size_t slot = donorSlot(address) & mask;; slot = (slot + 1) & mask) {
                    const std::uint32_t stored = donors_[slot];
                    if (stored == 0) {
                        // The stored value is index + 1, so that 0 can mean a free slot.
                        donors_[slot] = static_cast<std::uint32_t>(k + 1);
                        break;
                    }
                    // A later donor with the same address is skipped, so the earliest one in
                    // search order wins, as the direct guesses would choose.
                    if (at(stored - 1) == address) break;
                }
            }
            tableMade = true;
        }
        const std::size_t mask = donors_.size() - 1;
        // Linear probing always ends, because the table always keeps free slots.
        for (std::size_t slot = donorSlot(entry) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t stored = donors_[slot];
            if (stored == 0) return std::nullopt;
            if (at(stored - 1) == entry) return stored - 1;
        }
    };
    // Previous contents are overwritten row by row; resizing reuses the capacity left by the last
    // swap.
    nextFull_.resize(count);
    nextStructure_.resize(count);
    nextPhotos_.resize(count);
    nextMarked_.resize(count);
    nextAnalysis_.resize(count);
    nextAnalyses_.resize(count);
    const auto store = [&](std::size_t row, const ImportItemRowDigest& digest) {
        nextFull_[row] = digest.full;
        nextStructure_[row] = digest.structure;
        nextPhotos_[row] = digest.photos;
        nextMarked_[row] = digest.marked;
        nextAnalysis_[row] = digest.analysis;
    };
    for (std::size_t row = 0; row < count; ++row) {
        const ImportMediaItem& item = items[row];
        bool looked = false;
        if (mayTake) {
            if (const auto k = find(&item, row)) {
                const bool mine = isOwn(*k);
                const std::size_t i = indexIn(*k);
                // The donor's analysis, compared below to decide whether its analysis part still
                // holds.
                const auto& analysis = mine ? analyses_[i] : given->analyses[i];
                // Read from the row table when there is one: it gives the current analysis.
                if ((mine ? ownCurrent : givenCurrent) && !source.rows) {
                    nextAnalyses_[row] = analysis;
                } else {
                    nextAnalyses_[row] = lookUp(row, item);
                    looked = true;
                }
                const ImportItemRowDigest digest =
                    mine ? ImportItemRowDigest{fullDigests_[i], structureDigests_[i], photoDigests_[i],
                                               markedDigests_[i], analysisDigests_[i]}
                         : given->digests[i];
                // Recorded as the donor's index within its own group minus the row, which is the
                // form the guesses in find expect.
                offset = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(row);
                // Pointer equality: the same analysis object means the donor's whole digest
                // applies.
                if (analysis == nextAnalyses_[row]) {
                    store(row, digest);
                } else {
                    // The same photo with another analysis: its analysis part alone.
                    store(row, ImportItemListSignature::withAnalysisWith(hasher_, digest, nextAnalyses_[row].get()));
                    ++rowsHashed_;
                }
                continue;
            }
        }
        if (!looked) nextAnalyses_[row] = lookUp(row, item);
        // No donor was found, so every field of the row is hashed.
        store(row, ImportItemListSignature::rowDigestWith(hasher_, item, nextAnalyses_[row].get()));
        ++rowsHashed_;
        ++photosHashed_;
    }
    // The old columns become the next buffers, so the following full refresh reuses their
    // capacity.
    fullDigests_.swap(nextFull_);
    structureDigests_.swap(nextStructure_);
    photoDigests_.swap(nextPhotos_);
    markedDigests_.swap(nextMarked_);
    analysisDigests_.swap(nextAnalysis_);
    analyses_.swap(nextAnalyses_);
    // Drops the old analyses now, rather than holding them until the next refresh overwrites them.
    nextAnalyses_.clear();
    // The rows given are of a list this one replaces: let go of them too.
    release(std::exchange(signedRows_, nullptr));
    // The current entries are copied for the next comparison; a view without entries leaves none,
    // which disables entry checks in refreshRow.
    release(std::exchange(entries_, fresh ? std::make_shared<std::vector<ImportItemsView::Entry>>(fresh, fresh + count)
                                          : nullptr));
}

// Refreshes only what the noted changes require, then recombines every column.
const ImportItemListSignatures& ImportItemListSignatureTracker::signatures(ImportItemsView items,
                                                                          const ImportAIAnalysesByID& analysesByID,
                                                                          std::optional<std::int64_t> analysesRevision,
                                                                          const ImportAIAnalysisRows* analysisOfRow) {
    // The length check catches a list that changed size without a change being noted.
    if (isCurrent() && fullDigests_.size() == items.size()) return signatures_;
    // The row table is used only when it has exactly one entry per row.
    const AnalysisSource source{analysesByID,
                                analysisOfRow && analysisOfRow->size() == items.size() ? analysisOfRow : nullptr};
    if (!valid_ || allRows_ || fullDigests_.size() != items.size()) {
        // Adopting a pre-signed list is tried first; building every row is the fallback.
        if (!takeWholeList(items, source, analysesRevision)) refreshAllRows(items, source, analysesRevision);
    } else {
        if (checkAnalyses_) {
            // A whole replacement of the analyses: only rows whose analysis
            // object changed are hashed again (unchanged entries stay shared).
            if (!source.rows) analysisLookups_ += items.size();
            for (std::size_t row = 0; row < items.size(); ++row) {
                const ImportAIAnalysis* now =
                    source.rows ? (*source.rows)[row].get() : analysisFor(analysesByID, items[row]);
                // refreshRow also compares the entry, so a changed analysis on an unchanged entry
                // rehashes only the analysis part.
                if (now != analyses_[row].get()) refreshRow(row, items, source);
            }
        }
        // Sorting and removing duplicates means each row is refreshed once, however many changes
        // named it.
        std::sort(dirtyRows_.begin(), dirtyRows_.end());
        dirtyRows_.erase(std::unique(dirtyRows_.begin(), dirtyRows_.end()), dirtyRows_.end());
        for (const int row : dirtyRows_) {
            // Negative rows, or rows past the current list's end, are ignored.
            if (row >= 0 && static_cast<std::size_t>(row) < items.size()) {
                refreshRow(static_cast<std::size_t>(row), items, source);
            }
        }
    }
    dirtyRows_.clear();
    allRows_ = false;
    checkAnalyses_ = false;
    valid_ = true;
    // Recorded so that the next full refresh can tell whether its own digests are current.
    signedAnalysesRevision_ = analysesRevision;
    // Recombining is linear in the row count, but it hashes only the stored words, never any row's
    // fields.
    signatures_ = ImportItemListSignature::combineWords(fullDigests_, structureDigests_, photoDigests_);
    return signatures_;
}

}  // namespace kelvora
