// The Review & Export smoke test against its own parts, measured alone in the
// same run: two `sha256sum` passes over the source, the AI probe on the same
// eight photos and Copy Keepers of the same keepers. Goal: the smoke costs at
// most 1.3x the sum of its parts (counter "ratio").
//
// The card: 200 JPEGs of 6 MB (the benchmarks' 1536 x 1024 photo followed by
// incompressible bytes after its end marker, different in every file) in
// bursts of ten, "--ai-limit 8", two keepers, the analysis forced so every
// iteration infers like the probe does. The built-in model pack is needed
// (tools/fetch-builtin-models). Sources are warm for every measure.
//   build/kelvora_benchmarks --benchmark_filter=ReviewExportSmoke
// Needs about 1.3 GB free in the temporary folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/process_runner.h"
#include "bench_photos.h"
#include "cli/import_ai_probe.h"
#include "cli/review_export_smoke/import_review_export_smoke.h"
#include "engine/modelpacks/zuzazade_zidev_model_registry.h"
#include "engine/review/import_service.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvora;
using Clock = std::chrono::steady_clock;

// Times ImportReviewExportSmoke::run end to end, then times the work it is compared with, each
// part done on its own in the same iteration. The parts are hashing the card twice through a
// shell, ImportAIProbe with the same limit, and ImportService::importKeepers on the keepers the
// smoke selected. Wall times are summed per part across iterations and reported as per-iteration
// averages beside their ratio. The card is generated once and kept between runs.
constexpr int photoCount = 200;
constexpr std::size_t photoBytes = 6'000'000;

fs::path benchRoot() { return fs::temp_directory_path() / "kelvora-bench-review-export-smoke"; }
fs::path cardFolder() { return benchRoot() / "card" / "DCIM" / "100TEST"; }

// Reuses a finished card when the .complete marker exists; otherwise it wipes the root and
// regenerates. Returns an empty path when the source photo reads empty or is not smaller than
// photoBytes, and the benchmark turns that into a skip.
fs::path makeCard() {
    const fs::path folder = cardFolder();
    const fs::path done = benchRoot() / ".complete";
    if (fs::exists(done)) return folder;
    fs::remove_all(benchRoot());
    fs::create_directories(folder);
    std::ifstream in(bench::jpegMedium(), std::ios::binary);
    const std::string photo((std::istreambuf_iterator<char>(in)), {});
    if (photo.empty() || photo.size() >= photoBytes) return {};
    // The seed is fixed, so every regeneration writes the same bytes. The generator keeps running
    // across files, so each file gets different padding.
    std::mt19937_64 rng(29);
    std::string padding(photoBytes - photo.size(), '\0');
    for (int i = 0; i < photoCount; ++i) {
        // Fills whole 8-byte words only. If the padding length is not a multiple of 8, its last
        // few bytes stay zero.
        for (std::size_t at = 0; at + 8 <= padding.size(); at += 8) {
            const auto word = rng();
            std::memcpy(padding.data() + at, &word, 8);
        }
        const fs::path path = folder / fmt::format("IMG_{:04}.JPG", i);
        std::ofstream(path, std::ios::binary) << photo << padding;
        // Bursts of ten, 0.2 s apart, 60 s between bursts.
        const double at = 1'700'000'000.0 + (i / 10) * 60.0 + (i % 10) * 0.2;
        // Splits the time into whole seconds and nanoseconds and sets access and modification
        // times alike. Photo 23 (burst 2, fourth shot) gets 1,700,000,120 s plus about 600,000,000
        // ns.
        const timespec t[2] = {{static_cast<time_t>(at), static_cast<long>((at - static_cast<double>(static_cast<time_t>(at))) * 1e9)},
                               {static_cast<time_t>(at), static_cast<long>((at - static_cast<double>(static_cast<time_t>(at))) * 1e9)}};
        ::utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
    // Written last, so a run interrupted mid-generation leaves no marker and the next run starts
    // over.
    std::ofstream(done) << "";
    return folder;
}

// The script runs under sh -c with the extra arguments after it, so the first one becomes $0
// inside the script, as the hashing command expects. Returns true only when the process ran and
// succeeded, and a ten-minute timeout bounds it.
bool runShell(const std::string& script, const std::vector<std::string>& arguments) {
    ProcessRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.limits.timeout = std::chrono::minutes(10);
    auto result = ProcessRunner::run(request);
    return result && result->succeeded();
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ReviewExportSmokeAgainstItsParts(benchmark::State& state) {
    // The storage root is set for the process before any service is made, so the smoke and the
    // probe keep their runtime state inside the benchmark folder.
    const fs::path storage = benchRoot() / "storage";
    fs::create_directories(storage);
    ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", storage.c_str(), 1);
    const fs::path packRoot = fs::path(KELVORA_BENCH_SOURCE_DIR) / "resources/models/zuzazade-zidev";
    auto pack = ZuzazadeZidevModelRegistry{packRoot}.resolveActiveModelPack();
    if (!pack) return state.SkipWithError(("built-in pack: " + pack.error().description()).c_str());
    const fs::path card = makeCard();
    if (card.empty()) return state.SkipWithError("the benchmark photo could not be made");

    ImportReviewExportSmoke::Services services;
    const ActiveModelPack active = *pack;
    // The smoke and the probe share one provider returning the same copied pack from the source
    // tree, so both infer with the same models.
    services.ai.activeModelPack = [active] { return std::optional(active); };
    ImportAIProbe::RunServices probeServices = ImportAIProbe::defaultRunServices();
    probeServices.activeModelPack = services.ai.activeModelPack;

    ImportReviewExportSmokeOptions options;
    options.sourceURL = card;
    options.destinationURL = benchRoot() / "out";
    options.aiLimit = 8;
    options.forceAI = true;
    const auto quiet = [](std::string_view) {};

    double smokeSeconds = 0, hashSeconds = 0, probeSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        // The destination is cleared here and again before the copy, so both the smoke and the
        // standalone copy start from an empty folder.
        fs::remove_all(options.destinationURL);
        auto start = Clock::now();
        auto summary = ImportReviewExportSmoke::run(options, quiet, services);
        smokeSeconds += secondsSince(start);
        if (!summary || !summary->verdict.passed)
            return state.SkipWithError(summary ? "the smoke did not pass" : summary.error().description().c_str());

        start = Clock::now();
        for (int pass = 0; pass < 2; ++pass)
            if (!runShell("find \"$0\" -type f -print0 | sort -z | xargs -0 sha256sum > /dev/null", {card.string()}))
                return state.SkipWithError("sha256sum failed");
        hashSeconds += secondsSince(start);

        start = Clock::now();
        ImportAIProbe::Options probeOptions;
        probeOptions.sourceURL = card;
        probeOptions.limit = 8;
        probeOptions.force = true;
        probeOptions.concurrency = 1;
        auto probe = ImportAIProbe::run(probeOptions, quiet, probeServices);
        probeSeconds += secondsSince(start);
        if (!probe) return state.SkipWithError(probe.error().c_str());

        // Rebuilds the keepers as picked five-star items whose id and url are the smoke's source
        // paths, so the copy moves the files the smoke chose.
        std::vector<ImportMediaItem> keepers;
        for (const auto& k : summary->selectedKeepers) {
            ImportMediaItem item;
            item.id = item.url = k.sourcePath;
            item.isPicked = true;
            item.rating = 5;
            keepers.push_back(item);
        }
        fs::remove_all(options.destinationURL);
        start = Clock::now();
        auto copied = ImportService::importKeepers(keepers, card.string(), options.destinationURL.string());
        copySeconds += secondsSince(start);
        if (!copied) return state.SkipWithError(copied.error().description().c_str());
    }
    // Averages over the iterations. The ratio is the smoke over the sum of the three parts: 12 s
    // against 4 + 5 + 1 s gives 1.2, under the 1.3 goal. It is 0 when the parts took no time.
    const double iterations = static_cast<double>(state.iterations());
    const double parts = hashSeconds + probeSeconds + copySeconds;
    state.counters["smoke_s"] = smokeSeconds / iterations;
    state.counters["hash_s"] = hashSeconds / iterations;
    state.counters["probe_s"] = probeSeconds / iterations;
    state.counters["copy_s"] = copySeconds / iterations;
    state.counters["ratio"] = parts > 0 ? smokeSeconds / parts : 0;
}
BENCHMARK(BM_ReviewExportSmokeAgainstItsParts)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
