// Ranking and review orders over a generated source of 20,000 photos in 2,000
// bursts with one complete analysis each. Yardsticks in the same run:
// BM_FloorStableSortByKey (one std::stable_sort of the photos by a precomputed
// double key) and BM_FloorCopyAnalysisMap (a plain copy of the analysis map).
// Targets: burstGroups ≤ 3× the sort; re-ranking a ranked map ≤ 2× sort plus
// copy; sortedItems / sortedBursts ≤ 4×; bestShotCandidates and buckets ≤ 2×;
// stacks over every burst ≤ 2×.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_burst_summary.h"
#include "engine/review/import_burst_stacker.h"
#include "engine/review/import_burst_type_classifier.h"
#include "engine/review/import_gallery_sorter_orders.h"
#include "engine/review/import_gallery_sorter_scores.h"

namespace kelvora {
namespace {

// Benchmarks ranking, burst summaries, gallery sorts, best-shot picks, triage buckets and stacks
// over one fixed source. source() builds 20,000 items and their complete analyses once, and
// summaries() builds the burst summaries once from the ranked analyses. Every benchmark reads
// these statics without changing them. Two floors, a stable sort by capture time and a copy of the
// analysis map, run in the same binary as yardsticks, and each measured result goes through
// DoNotOptimize so it is kept.
struct Source {
    std::vector<ImportMediaItem> items;
    ImportAIAnalysesByID analyses;
};

// Card-style names; every tenth burst has file-system dates (untrusted).
const Source& source() {
    // Photo i belongs to burst i / 10 and is captured at burst × 30 + (i % 10) × 0.2 s, so photo
    // 123 is at 360.6 s. Shots within a burst are 0.2 s apart, and the last shot of one burst is
    // 28.2 s before the next burst begins.
    static const Source s = [] {
        Source out;
        for (int i = 0; i < 20000; ++i) {
            ImportMediaItem item;
            char name[32];
            std::snprintf(name, sizeof name, "DSC_%05d.NEF", i);
            item.url = std::string("/media/user/CARD/DCIM/100NIKON/") + name;
            item.id = item.url;
            item.cacheRevisionKey = std::string("key-") + name;
            const int burst = i / 10;
            item.captureDate = Date{burst * 30.0 + (i % 10) * 0.2};
            // Bursts 9, 19, 29 and so on take the file-system source, which is 200 of the 2,000
            // bursts.
            item.captureDateSource =
                burst % 10 == 9 ? ImportCaptureDateSource::fileSystem : ImportCaptureDateSource::metadata;
            auto analysis = std::make_shared<ImportAIAnalysis>();
            analysis->status = ImportAIAnalysisStatus::complete;
            analysis->modelVersion = "v1";
            // Scores cycle through 40 to 99, since i × 37 mod 60 lies in 0..59.
            analysis->scores.technicalScore = 40 + (i * 37 % 60);
            analysis->scores.headVisible = analysis->scores.eyeVisible = true;
            analysis->scores.eyeSharpness = 50;
            out.analyses[item.id] = analysis;
            out.items.push_back(std::move(item));
        }
        // Reversed so the list runs newest first and every sort by capture date has to reorder it.
        std::reverse(out.items.begin(), out.items.end());
        return out;
    }();
    return s;
}

void BM_FloorStableSortByKey(benchmark::State& state) {
    const auto& s = source();
    for (auto _ : state) {
        std::vector<std::pair<double, const ImportMediaItem*>> keyed;
        keyed.reserve(s.items.size());
        // Every item has a capture date, so the dereference holds. Copying the items into sorted
        // is part of the floor's cost.
        for (const auto& item : s.items) keyed.emplace_back(item.captureDate->secondsSinceReferenceDate, &item);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ImportMediaItem> sorted;
        sorted.reserve(keyed.size());
        for (const auto& [key, item] : keyed) sorted.push_back(*item);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_FloorStableSortByKey)->Unit(benchmark::kMillisecond);

void BM_FloorCopyAnalysisMap(benchmark::State& state) {
    const auto& s = source();
    for (auto _ : state) {
        ImportAIAnalysesByID copy = s.analyses;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_FloorCopyAnalysisMap)->Unit(benchmark::kMillisecond);

void BM_BurstGroups(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ImportAIRanker::burstGroups(source().items, 2.0));
}
BENCHMARK(BM_BurstGroups)->Unit(benchmark::kMillisecond);

void BM_RankFirstAndAgain(benchmark::State& state) {
    // Ranked once outside the loop, so each iteration times ranking an already ranked map.
    const auto ranked = ImportAIRanker::rankedAnalyses(source().items, source().analyses);
    for (auto _ : state) benchmark::DoNotOptimize(ImportAIRanker::rankedAnalyses(source().items, ranked));
}
BENCHMARK(BM_RankFirstAndAgain)->Unit(benchmark::kMillisecond);

const std::vector<ImportBurstSummary>& summaries() {
    // Built once from the ranked analyses, whereas BM_Summaries passes the unranked map. The
    // sorts, picks, buckets and stacks below all read this copy.
    static const auto s = ImportBurstSummarizer::summaries(
        source().items, ImportAIRanker::rankedAnalyses(source().items, source().analyses), 2.0, false);
    return s;
}

void BM_Summaries(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportBurstSummarizer::summaries(source().items, source().analyses, 2.0, false));
}
BENCHMARK(BM_Summaries)->Unit(benchmark::kMillisecond);

void BM_SortedItemsByCapture(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportGallerySorter::sortedItems(source().items, ImportPhotoSortOrder::captureDate,
                                                                  false, source().analyses));
}
BENCHMARK(BM_SortedItemsByCapture)->Unit(benchmark::kMillisecond);

void BM_SortedBurstsByAIScore(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ImportGallerySorter::sortedBursts(summaries(), ImportBurstSortOrder::aiScore, false, source().analyses));
}
BENCHMARK(BM_SortedBurstsByAIScore)->Unit(benchmark::kMillisecond);

void BM_BestShotCandidatesTop3(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportGallerySorter::bestShotCandidates(
            summaries(), ImportBestShotsLimit::top3, ImportBestShotsSortOrder::score, false, source().analyses));
}
BENCHMARK(BM_BestShotCandidatesTop3)->Unit(benchmark::kMillisecond);

void BM_TriageBuckets(benchmark::State& state) {
    // "v1" is the modelVersion that every analysis in source() carries.
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportBurstTypeClassifier::buckets(summaries(), source().analyses, "v1"));
}
BENCHMARK(BM_TriageBuckets)->Unit(benchmark::kMillisecond);

void BM_StacksOfEveryBurst(benchmark::State& state) {
    // One iteration stacks all 2,000 bursts, so its time compares with one whole-source operation.
    for (auto _ : state)
        for (const auto& burst : summaries())
            benchmark::DoNotOptimize(ImportBurstStacker::stacksOfShared(burst.items, source().analyses));
}
BENCHMARK(BM_StacksOfEveryBurst)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
