#pragma once
// A burst's review state ("not reviewed", "in review", "reviewed") and its
// stored texts, apart from the store that keeps them
// (import_burst_review_state_store.h), so that the values holding a state
// need not include the store's runtime files.

#include <optional>
#include <string_view>

namespace kelvora {

enum class ImportBurstReviewState { notReviewed, inReview, reviewed };

std::string_view toString(ImportBurstReviewState state);
// Exactly the three raw values.
std::optional<ImportBurstReviewState> importBurstReviewStateFromRawValue(std::string_view text);
// The lenient read: the older "reviewedWith…" texts are `reviewed`,
// "inReview" is `inReview`, anything else `notReviewed`.
ImportBurstReviewState importBurstReviewStateForPersistedRawValue(std::string_view text);

}  // namespace kelvora
