#include "workspace/import_signatures.h"

#include <algorithm>
#include <bit>

#include "base/value_hasher.h"
#include "engine/core/enum_strings.h"
#include "workspace/scanner_view.h"

namespace kelvora {
namespace {

void feedOptionalDate(ValueHasher& hasher, const std::optional<Date>& date) {
    hasher.feedByte(date ? 1 : 0);
    if (date) hasher.feedDouble(date->secondsSinceReferenceDate);  // -0 is fed as 0
}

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

std::int64_t asSignature(std::uint64_t value) { return std::bit_cast<std::int64_t>(value); }

const std::shared_ptr<const ImportAIAnalysis>& sharedAnalysisFor(const ImportAIAnalysesByID& analysesByID,
                                                                 const ImportMediaItem& item) {
    static const std::shared_ptr<const ImportAIAnalysis> none;
    if (analysesByID.empty()) return none;
    const auto found = analysesByID.find(item.id);
    return found == analysesByID.end() ? none : found->second;
}

const ImportAIAnalysis* analysisFor(const ImportAIAnalysesByID& analysesByID, const ImportMediaItem& item) {
    return sharedAnalysisFor(analysesByID, item).get();
}

}  // namespace

namespace ImportItemListSignature {

namespace {

ImportItemRowDigest rowDigestWith(ValueHasher& hasher, const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    hasher.reset();
    hasher.feedString(item.cacheRevisionKey);
    hasher.feedBool(item.previewURL.has_value());
    const std::size_t marksStart = hasher.size();
    hasher.feedInteger(item.rating);
    hasher.feedBool(item.isPicked);
    hasher.feedBool(item.isRejected);
    const std::size_t marksEnd = hasher.size();
    feedOptionalDate(hasher, item.captureDate);
    const std::size_t analysisStart = hasher.size();
    feedAnalysis(hasher, analysis);
    ImportItemRowDigest digest;
    digest.full = hasher.finish();
    // The same bytes without the marks, then without the analysis too.
    hasher.erase(marksStart, marksEnd - marksStart);
    digest.structure = hasher.finish();
    const std::size_t analysisAt = analysisStart - (marksEnd - marksStart);
    hasher.erase(analysisAt, hasher.size() - analysisAt);
    digest.photos = hasher.finish();
    return digest;
}

}  // namespace

ImportItemRowDigest rowDigest(const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    ValueHasher hasher;
    return rowDigestWith(hasher, item, analysis);
}

ImportItemListSignatures combineWords(const std::vector<std::uint64_t>& full,
                                      const std::vector<std::uint64_t>& structure,
                                      const std::vector<std::uint64_t>& photos) {
    return {asSignature(ValueHasher::hashCountAndWords(full.size(), full.data(), full.size())),
            asSignature(ValueHasher::hashCountAndWords(structure.size(), structure.data(), structure.size())),
            asSignature(ValueHasher::hashCountAndWords(photos.size(), photos.data(), photos.size()))};
}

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

ImportItemListSignatures makeBoth(ImportItemsView items, const ImportAIAnalysesByID& analysesByID) {
    // Reused per thread: two large buffers per call would cost fresh pages each time.
    thread_local std::vector<std::uint64_t> full;
    thread_local std::vector<std::uint64_t> structure;
    thread_local std::vector<std::uint64_t> photos;
    thread_local ValueHasher hasher;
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

std::int64_t make(ImportItemsView items, const ImportAIAnalysesByID& analysesByID) {
    return makeBoth(items, analysesByID).list;
}

}  // namespace ImportItemListSignature

namespace ImportBestShotCandidateSignature {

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

void ImportItemListSignatureTracker::noteChange(const ScannerChange& change) {
    if (change.fields.contains(ScannerField::items)) {
        if (change.wholeItems || change.itemRows.empty()) {
            allRows_ = true;
        } else {
            dirtyRows_.insert(dirtyRows_.end(), change.itemRows.begin(), change.itemRows.end());
        }
    }
    if (change.fields.contains(ScannerField::aiAnalyses)) {
        if (change.wholeAnalyses) {
            checkAnalyses_ = true;
        } else {
            dirtyRows_.insert(dirtyRows_.end(), change.analysisRows.begin(), change.analysisRows.end());
        }
    }
}

void ImportItemListSignatureTracker::invalidate() {
    valid_ = false;
    allRows_ = true;
}

void ImportItemListSignatureTracker::refreshRow(std::size_t row, ImportItemsView items,
                                                const ImportAIAnalysesByID& analysesByID) {
    analyses_[row] = sharedAnalysisFor(analysesByID, items[row]);
    const auto digest = ImportItemListSignature::rowDigestWith(hasher_, items[row], analyses_[row].get());
    fullDigests_[row] = digest.full;
    structureDigests_[row] = digest.structure;
    photoDigests_[row] = digest.photos;
    ++rowsHashed_;
}

const ImportItemListSignatures& ImportItemListSignatureTracker::signatures(ImportItemsView items,
                                                                          const ImportAIAnalysesByID& analysesByID) {
    if (isCurrent() && fullDigests_.size() == items.size()) return signatures_;
    if (!valid_ || allRows_ || fullDigests_.size() != items.size()) {
        fullDigests_.assign(items.size(), 0);
        structureDigests_.assign(items.size(), 0);
        photoDigests_.assign(items.size(), 0);
        analyses_.assign(items.size(), {});
        for (std::size_t row = 0; row < items.size(); ++row) refreshRow(row, items, analysesByID);
    } else {
        if (checkAnalyses_) {
            // A whole replacement of the analyses: only rows whose analysis
            // object changed are hashed again (unchanged entries stay shared).
            for (std::size_t row = 0; row < items.size(); ++row) {
                if (analysisFor(analysesByID, items[row]) != analyses_[row].get()) refreshRow(row, items, analysesByID);
            }
        }
        std::sort(dirtyRows_.begin(), dirtyRows_.end());
        dirtyRows_.erase(std::unique(dirtyRows_.begin(), dirtyRows_.end()), dirtyRows_.end());
        for (const int row : dirtyRows_) {
            if (row >= 0 && static_cast<std::size_t>(row) < items.size()) {
                refreshRow(static_cast<std::size_t>(row), items, analysesByID);
            }
        }
    }
    dirtyRows_.clear();
    allRows_ = false;
    checkAnalyses_ = false;
    valid_ = true;
    signatures_ = ImportItemListSignature::combineWords(fullDigests_, structureDigests_, photoDigests_);
    return signatures_;
}

}  // namespace kelvora
