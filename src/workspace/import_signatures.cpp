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

ImportItemRowDigest rowDigest(const ImportMediaItem& item, const ImportAIAnalysis* analysis) {
    thread_local ValueHasher full;
    thread_local ValueHasher structure;
    full.reset();
    structure.reset();
    full.feedString(item.cacheRevisionKey);
    structure.feedString(item.cacheRevisionKey);
    full.feedBool(item.previewURL.has_value());
    structure.feedBool(item.previewURL.has_value());
    full.feedInteger(item.rating);
    full.feedBool(item.isPicked);
    full.feedBool(item.isRejected);
    feedOptionalDate(full, item.captureDate);
    feedOptionalDate(structure, item.captureDate);
    feedAnalysis(full, analysis);
    feedAnalysis(structure, analysis);
    return {full.finish(), structure.finish()};
}

ImportItemListSignatures combine(const std::vector<ImportItemRowDigest>& digests) {
    thread_local ValueHasher full;
    thread_local ValueHasher structure;
    full.reset();
    structure.reset();
    full.feedUnsigned(digests.size());
    structure.feedUnsigned(digests.size());
    for (const auto& digest : digests) {
        full.feedUnsigned(digest.full);
        structure.feedUnsigned(digest.structure);
    }
    return {asSignature(full.finish()), asSignature(structure.finish())};
}

ImportItemListSignatures makeBoth(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID) {
    std::vector<ImportItemRowDigest> digests;
    digests.reserve(items.size());
    for (const auto& item : items) digests.push_back(rowDigest(item, analysisFor(analysesByID, item)));
    return combine(digests);
}

std::int64_t make(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID) {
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

void ImportItemListSignatureTracker::refreshRow(std::size_t row, const std::vector<ImportMediaItem>& items,
                                                const ImportAIAnalysesByID& analysesByID) {
    analyses_[row] = sharedAnalysisFor(analysesByID, items[row]);
    digests_[row] = ImportItemListSignature::rowDigest(items[row], analyses_[row].get());
    ++rowsHashed_;
}

const ImportItemListSignatures& ImportItemListSignatureTracker::signatures(const std::vector<ImportMediaItem>& items,
                                                                          const ImportAIAnalysesByID& analysesByID) {
    if (isCurrent() && digests_.size() == items.size()) return signatures_;
    if (!valid_ || allRows_ || digests_.size() != items.size()) {
        digests_.assign(items.size(), {});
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
    signatures_ = ImportItemListSignature::combine(digests_);
    return signatures_;
}

}  // namespace kelvora
