/*
 * Sorts photos and bursts for the gallery by one shared pattern. A key is computed once per
 * element, and a list of positions is stable-merge-sorted by a comparator over those keys. The
 * list is reversed when asked, then either returned as positions or used to copy the elements out.
 * Photo orders compare capture keys, file names, or a primary number (rating or score) higher
 * first, with capture order breaking ties. Bursts are keyed by their earliest photo in capture
 * order plus a per-burst number: size, best rating, keeper score or average score.
 */
#include "engine/review/import_gallery_sorter_orders.h"

#include "engine/analysis/import_capture_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string>

#include "base/name_order.h"
#include "base/number_format.h"
#include "base/score_order.h"
#include "base/stable_merge_sort.h"
#include "engine/review/import_gallery_sorter_scores.h"

namespace kelvora {

// The empty view after the switch is reached only for a value outside the four enumerators.
std::string_view displayTitle(ImportPhotoSortOrder order) {
    switch (order) {
        case ImportPhotoSortOrder::captureDate: return "Capture Time";
        case ImportPhotoSortOrder::filename: return "Filename";
        case ImportPhotoSortOrder::rating: return "Star Rating";
        case ImportPhotoSortOrder::aiScore: return "QV Score";
    }
    return {};
}

namespace ImportGallerySorter {
namespace {

// Sentinel for bursts without any finite score: -infinity loses every higher-first comparison.
constexpr double kNoScore = -std::numeric_limits<double>::infinity();

using CaptureKey = ImportCaptureOrderKey;

bool nameBefore(const CaptureKey& a, const CaptureKey& b) { return fileNameBefore(a, b); }
bool captureBefore(const CaptureKey& a, const CaptureKey& b) { return captureOrderBefore(a, b); }

// Higher first on a score where NaN and none are already -infinity.
int compareHigherFirst(double a, double b) { return a > b ? -1 : b > a ? 1 : 0; }

// Sorts a copy of `input` by per-element keys, stable, then reverses when asked.
// The positions of the sorted elements (what sortedByKeys copies out).
template <class Key, class Before>
std::vector<std::uint32_t> orderByKeys(const std::vector<Key>& keys, Before before, bool isReversed) {
    std::vector<std::uint32_t> order(keys.size());
    // Starting from identity positions means elements with equal keys keep their input order under
    // the stable sort.
    std::iota(order.begin(), order.end(), 0U);
    stableMergeSort(order, [&](std::uint32_t a, std::uint32_t b) { return before(keys[a], keys[b]); });
    // Reversing after sorting, rather than flipping the comparator, also reverses ties: photos A
    // then B with equal ratings come out B, A.
    if (isReversed) std::reverse(order.begin(), order.end());
    return order;
}

// Keys are taken by value so callers can move their freshly built key vector in.
template <class T, class Key, class Before>
std::vector<T> sortedByKeys(const std::vector<T>& input, std::vector<Key> keys, Before before, bool isReversed) {
    const auto order = orderByKeys(keys, before, isReversed);
    std::vector<T> result;
    result.reserve(input.size());
    for (const auto i : order) result.push_back(input[i]);
    return result;
}

// The same over photos held elsewhere: copies each photo once, in order.
template <class Key, class Before>
std::vector<ImportMediaItem> sortedByKeys(std::span<const ImportMediaItem* const> input, std::vector<Key> keys,
                                          Before before, bool isReversed) {
    const auto order = orderByKeys(keys, before, isReversed);
    std::vector<ImportMediaItem> result;
    result.reserve(input.size());
    // Each pointer is dereferenced without a check, so every entry must point to a live photo.
    for (const auto i : order) result.push_back(*input[i]);
    return result;
}

// The same over shared photos.
template <class Key, class Before>
std::vector<ImportMediaItem> sortedByKeys(const ImportSharedItems& input, std::vector<Key> keys, Before before,
                                          bool isReversed) {
    const auto order = orderByKeys(keys, before, isReversed);
    std::vector<ImportMediaItem> result;
    result.reserve(input.size());
    for (const auto i : order) result.push_back(input[i]);
    return result;
}

// These overloads let sortedPhotos read a vector, a span of pointers or shared items the same way.
const ImportMediaItem& photoAt(const std::vector<ImportMediaItem>& items, std::size_t i) { return items[i]; }
const ImportMediaItem& photoAt(std::span<const ImportMediaItem* const> items, std::size_t i) { return *items[i]; }
const ImportMediaItem& photoAt(const ImportSharedItems& items, std::size_t i) { return items[i]; }

// primary stays 0 in capture and filename orders, where only the capture key is compared.
struct PhotoKey {
    CaptureKey capture;
    double primary = 0;
};

template <class Items>
std::vector<ImportMediaItem> sortedPhotos(const Items& items, ImportPhotoSortOrder order,
                                          bool isReversed, const ImportAIAnalysesByID& analysesByID,
                                          bool byBurstScore) {
    std::vector<PhotoKey> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ImportMediaItem& item = photoAt(items, i);
        double primary = 0;
        if (order == ImportPhotoSortOrder::rating) {
            primary = static_cast<double>(item.rating);
        } else if (order == ImportPhotoSortOrder::aiScore) {
            // byBurstScore picks the photo's standing within its burst instead of its global
            // score.
            primary = scoreSortValue(byBurstScore ? burstPhotoScore(item, analysesByID) : globalScore(item, analysesByID));
        }
        keys.push_back({CaptureKey(item), primary});
    }
    switch (order) {
        case ImportPhotoSortOrder::captureDate:
            return sortedByKeys(items, std::move(keys),
                                [](const PhotoKey& a, const PhotoKey& b) { return captureBefore(a.capture, b.capture); },
                                isReversed);
        case ImportPhotoSortOrder::filename:
            return sortedByKeys(items, std::move(keys),
                                [](const PhotoKey& a, const PhotoKey& b) { return nameBefore(a.capture, b.capture); },
                                isReversed);
        case ImportPhotoSortOrder::rating:
        case ImportPhotoSortOrder::aiScore:
            break;
    }
    // Rating and AI orders put the higher primary first and use capture order among equals.
    // Ratings 3, 5, 3 give the 5 first, then the two 3s by capture time.
    return sortedByKeys(
        items, std::move(keys),
        [](const PhotoKey& a, const PhotoKey& b) {
            if (const int c = compareHigherFirst(a.primary, b.primary)) return c < 0;
            return captureBefore(a.capture, b.capture);
        },
        isReversed);
}

// The earliest photo of a burst in capture order (the first of those that tie).
const ImportMediaItem& sortAnchorItem(const ImportBurstSummary& burst) {
    // An empty burst anchors on its representative photo.
    if (burst.items.empty()) return burst.representativeItem;
    const ImportMediaItem* anchor = &burst.items.front();
    CaptureKey anchorKey(*anchor);
    for (std::size_t i = 1; i < burst.items.size(); ++i) {
        CaptureKey key(burst.items[i]);
        // The strict comparison keeps the earlier-listed photo among ties.
        if (captureBefore(key, anchorKey)) {
            anchor = &burst.items[i];
            anchorKey = std::move(key);
        }
    }
    return *anchor;
}

std::int64_t bestRating(const ImportBurstSummary& burst) {
    std::int64_t best = 0;
    for (std::size_t i = 0; i < burst.items.size(); ++i) {
        // The first photo seeds the maximum, so all-negative ratings such as -1 and -3 give -1,
        // not 0. An empty burst gives 0.
        best = i == 0 ? burst.items[i].rating : std::max(best, burst.items[i].rating);
    }
    return best;
}

double bestGlobalScore(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) {
    // An empty burst keeps kNoScore.
    double best = kNoScore;
    for (const auto& item : burst.items) best = std::max(best, scoreSortValue(globalScore(item, analysesByID)));
    return best;
}

double bestKeeperScore(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) {
    // A top-pick score counts only when it rounds to a positive whole number. 0.4 rounds to 0 and
    // falls through; 0.5 rounds to 1, and the raw 0.5 itself is returned.
    if (burst.topPickScore && roundHalfAwayFromZero(*burst.topPickScore) > 0) return *burst.topPickScore;
    // Otherwise the summary's top score is used, else the best global score among its photos.
    if (burst.topScore) return scoreSortValue(burst.topScore);
    return bestGlobalScore(burst, analysesByID);
}

double averageScore(const ImportBurstSummary& burst, const ImportAIAnalysesByID& analysesByID) {
    double sum = 0;
    std::int64_t count = 0;
    for (const auto& item : burst.items) {
        const double score = scoreSortValue(globalScore(item, analysesByID));
        // Non-finite values are skipped so unscored photos do not pull the mean down: scores 80,
        // none, 60 give 70. With no finite score the result is kNoScore.
        if (!std::isfinite(score)) continue;
        sum += score;
        ++count;
    }
    return count == 0 ? kNoScore : sum / static_cast<double>(count);
}

struct BurstKey {
    CaptureKey anchor;
    double primary = 0;
    // Set only in the AI-score order, where it breaks ties between equal keeper scores.
    bool hasClearBest = false;
};

}  // namespace

bool compareCaptureThenFilename(const ImportMediaItem& a, const ImportMediaItem& b) {
    // Builds both capture keys on every call, unlike the sorts above, which build each key once.
    return captureBefore(CaptureKey(a), CaptureKey(b));
}

std::vector<ImportMediaItem> sortedItems(const std::vector<ImportMediaItem>& items, ImportPhotoSortOrder order,
                                         bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    // false ranks the AI order by globalScore.
    return sortedPhotos(items, order, isReversed, analysesByID, false);
}

std::vector<ImportMediaItem> sortedItemsOf(std::span<const ImportMediaItem* const> items, ImportPhotoSortOrder order,
                                           bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    return sortedPhotos(items, order, isReversed, analysesByID, false);
}

std::vector<ImportMediaItem> sortedBurstPhotoItems(const std::vector<ImportMediaItem>& items,
                                                   ImportPhotoSortOrder order, bool isReversed,
                                                   const ImportAIAnalysesByID& analysesByID) {
    // true ranks the AI order by burstPhotoScore, the photo's standing within its burst.
    return sortedPhotos(items, order, isReversed, analysesByID, true);
}

std::vector<ImportMediaItem> sortedBurstPhotoItemsOfShared(const ImportSharedItems& items, ImportPhotoSortOrder order,
                                                           bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    return sortedPhotos(items, order, isReversed, analysesByID, true);
}

std::vector<std::uint32_t> sortedBurstOrder(const std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order,
                                            bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    std::vector<BurstKey> keys;
    keys.reserve(bursts.size());
    for (const auto& burst : bursts) {
        // Every burst order keys on the anchor, even those that compare a primary, because the
        // anchor breaks the final tie.
        BurstKey key{CaptureKey(sortAnchorItem(burst)), 0, false};
        switch (order) {
            case ImportBurstSortOrder::captureDate:
            case ImportBurstSortOrder::filename: break;
            case ImportBurstSortOrder::burstSize: key.primary = static_cast<double>(burst.items.size()); break;
            case ImportBurstSortOrder::rating: key.primary = static_cast<double>(bestRating(burst)); break;
            case ImportBurstSortOrder::aiScore:
                key.primary = bestKeeperScore(burst, analysesByID);
                key.hasClearBest = burst.hasClearAIBest();
                break;
            case ImportBurstSortOrder::averageAIScore: key.primary = averageScore(burst, analysesByID); break;
        }
        keys.push_back(std::move(key));
    }
    if (order == ImportBurstSortOrder::captureDate) {
        return orderByKeys(keys, [](const BurstKey& a, const BurstKey& b) { return captureBefore(a.anchor, b.anchor); },
                           isReversed);
    }
    if (order == ImportBurstSortOrder::filename) {
        return orderByKeys(keys, [](const BurstKey& a, const BurstKey& b) { return nameBefore(a.anchor, b.anchor); },
                           isReversed);
    }
    return orderByKeys(
        keys,
        [](const BurstKey& a, const BurstKey& b) {
            if (const int c = compareHigherFirst(a.primary, b.primary)) return c < 0;
            // On equal primaries, a burst with a clear AI best comes first. For example, of two
            // bursts both keeping 90, the one with a clear best sorts first even if captured
            // later. In the other number orders hasClearBest is false for all, so this step never
            // decides.
            if (a.hasClearBest != b.hasClearBest) return a.hasClearBest;
            return captureBefore(a.anchor, b.anchor);
        },
        isReversed);
}

std::vector<ImportBurstSummary> sortedBursts(const std::vector<ImportBurstSummary>& bursts, ImportBurstSortOrder order,
                                             bool isReversed, const ImportAIAnalysesByID& analysesByID) {
    const auto positions = sortedBurstOrder(bursts, order, isReversed, analysesByID);
    std::vector<ImportBurstSummary> result;
    result.reserve(bursts.size());
    // Copies each burst once, in the order of the positions.
    for (const auto i : positions) result.push_back(bursts[i]);
    return result;
}

}  // namespace ImportGallerySorter
}  // namespace kelvora
