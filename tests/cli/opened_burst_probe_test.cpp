/*
 * Unit and fixture tests for the opened-burst probe: burst choice, the ten slowest scroll windows,
 * cached AI-analysis lookup with its identity and expiry rules, the cache-limit rounding, and
 * whole runs over a card folder of generated JPEGs. The pure helpers are fed hand-built summaries.
 * The cached lookup gets its store through LookupServices callbacks from FakeStore, which counts
 * loads and answers from its own fields. Whole runs go through the OpenedBurstProbeRun fixture,
 * which writes photos with set modification times, sends runtime storage to a temp folder and
 * injects RunServices with no model pack and its own image cache.
 */
#include "cli/import_opened_burst_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/imaging/image_memory_cache.h"
#include "engine/imaging/jpeg_encoder.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace opened_burst_probe_test {
namespace {

namespace fs = std::filesystem;
using namespace ImportOpenedBurstProbe;

// Builds a burst with the given number and size; each item gets a distinct path
// /s/<index>-<i>.jpg, used as both url and id, so bursts can be compared without any real files.
ImportBurstSummary summary(std::int64_t index, int size) {
    ImportBurstSummary s;
    s.index = index;
    s.id = "burst-" + std::to_string(index);
    for (int i = 0; i < size; ++i) {
        ImportMediaItem item;
        item.url = item.id = "/s/" + std::to_string(index) + "-" + std::to_string(i) + ".jpg";
        s.items.push_back(item);
    }
    return s;
}

// The cases show that a requested number counts from 1 (1 picks index 0, 4 picks index 3), and
// that 0, negatives and numbers past the count give nothing. With no request the largest burst
// wins, and on a tie the earlier one.
TEST(OpenedBurstProbeChoice, RequestedNumberOrLargest) {
    const std::vector<ImportBurstSummary> bursts = {summary(0, 3), summary(1, 7), summary(2, 7), summary(3, 1)};
    struct Case {
        std::optional<std::int64_t> requested;
        std::optional<std::int64_t> index;
    };
    const Case cases[] = {
        {std::nullopt, 1},  // a tie of 7 and 7: the smaller index
        {1, 0},
        {4, 3},
        {5, std::nullopt},  // above the count
        {0, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested ? std::to_string(*c.requested) : "absent");
        const auto chosen = selectedBurst(bursts, c.requested);
        // Presence is checked first, so the index comparison below only runs when both sides hold
        // a value.
        ASSERT_EQ(chosen.has_value(), c.index.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->index, *c.index);
        }
    }
    // With no bursts there is nothing to choose, even without a request.
    EXPECT_FALSE(selectedBurst({}, std::nullopt));
}

// slowestWindows is expected to order by totalSeconds, largest first, keep scroll order among
// equal totals and keep at most ten.
TEST(OpenedBurstProbeSlowest, TenLargestFirstTiesInScrollOrder) {
    // Builds windows numbered by position, each with the given total time.
    auto windows = [](std::vector<double> totals) {
        std::vector<ScrollWindowSummary> all;
        for (std::size_t i = 0; i < totals.size(); ++i)
            all.push_back({.index = static_cast<std::int64_t>(i), .totalSeconds = totals[i]});
        return all;
    };
    auto indices = [](const std::vector<ScrollWindowSummary>& list) {
        std::vector<std::int64_t> all;
        for (const auto& w : list) all.push_back(w.index);
        return all;
    };
    EXPECT_EQ(indices(slowestWindows(windows({0.1, 0.3, 0.2}))), (std::vector<std::int64_t>{1, 2, 0}));
    // Three windows tie at 0.2 s and stay in scroll order 0, 2, 3, ahead of the 0.1 s window.
    EXPECT_EQ(indices(slowestWindows(windows({0.2, 0.1, 0.2, 0.2}))), (std::vector<std::int64_t>{0, 2, 3, 1}));
    // With twelve windows only the ten slowest are kept (12 s down to 3 s), so indices 1 and 0
    // drop out.
    EXPECT_EQ(indices(slowestWindows(windows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))),
              (std::vector<std::int64_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_TRUE(slowestWindows({}).empty());
}

// ---------------------------------------------------------------- cached lookup

constexpr const char* sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A photo that passes every identity check the lookup makes: verified status, a stable id, the
// canonical algorithm version and a 64-character digest. A test below breaks one of these fields
// at a time.
ImportMediaItem verifiedPhoto(int i) {
    ImportMediaItem item;
    item.url = item.id = "/s/IMG_" + std::to_string(i) + ".jpg";
    item.cacheRevisionKey = "cache-revision-v2:k" + std::to_string(i);
    item.stablePhotoID = "qv-photo-v3:" + std::to_string(i);
    item.identityStatus = ImportPhotoIdentityStatus::verified;
    item.identityAlgorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    item.assetSHA256 = sha;
    return item;
}

// A pack with only release and generation set; passing its address to currentCachedAnalyses is
// what turns lookups on.
ActiveModelPack pack() {
    ActiveModelPack p;
    p.releaseID = "release-1";
    p.generationID = "generation-1";
    return p;
}

// Answers loads from its own fields and counts them in lookups; an empty status means nothing is
// stored for the photo.
struct FakeStore {
    std::optional<ImportAIAnalysisStatus> status = ImportAIAnalysisStatus::complete;
    std::optional<Date> expiresAt;
    bool otherIdentity = false;
    int lookups = 0;
    // identityStatus always answers verified. load returns an analysis that carries the identity
    // it was asked for, and a sourcePath in another folder so the tests can see whether the probe
    // points it back at the photo. now is fixed at 5000, between the past and future dates used
    // below.
    LookupServices services() {
        return {.identityStatus = [](const std::string&, const std::string&) { return ImportPhotoIdentityStatus::verified; },
                .load = [this](const ImportAIAnalysisCacheIdentity& identity,
                               const ImportPhotoIdentityRequest& request) -> std::optional<ImportAIAnalysis> {
                    ++lookups;
                    if (!status) return std::nullopt;
                    ImportAIAnalysis a;
                    a.status = *status;
                    a.expiresAt = expiresAt;
                    a.cacheIdentity = identity;
                    // Changing one field of the returned identity makes it differ from the one
                    // that was requested.
                    if (otherIdentity) a.cacheIdentity->generationID = "other";
                    a.sourcePath = "/elsewhere/" + request.url.filename().string();
                    return a;
                },
                .now = [] { return Date{5000}; }};
    }
};

// A null pack means no store lookups and no progress lines, even for a valid photo.
TEST(OpenedBurstProbeCachedLookup, NoPackNoLookupNoLines) {
    FakeStore store;
    std::vector<std::string> lines;
    const auto found = currentCachedAnalyses({verifiedPhoto(1)}, nullptr,
                                             [&](std::string_view l) { lines.emplace_back(l); }, store.services());
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(store.lookups, 0);
    EXPECT_TRUE(lines.empty());
}

// With now at 5000, past is 4000 and future is 6000. Complete, permanent-failure and skipped
// analyses are reused whatever their expiry. Degraded analyses and retryable failures are reused
// only while their expiry lies ahead. Pending and processing analyses are never reused.
TEST(OpenedBurstProbeCachedLookup, ReuseByStatusAndExpiry) {
    struct Case {
        ImportAIAnalysisStatus status;
        std::optional<Date> expiresAt;
        bool used;
    };
    using S = ImportAIAnalysisStatus;
    const Date past{4000}, future{6000};
    const Case cases[] = {
        {S::complete, std::nullopt, true},       {S::complete, past, true},
        {S::permanentFailure, std::nullopt, true}, {S::skippedByPolicy, past, true},
        {S::degraded, std::nullopt, false},      {S::degraded, past, false},
        {S::degraded, future, true},             {S::retryableFailure, past, false},
        {S::retryableFailure, future, true},     {S::pending, future, false},
        {S::processing, std::nullopt, false},
    };
    const auto p = pack();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toString(c.status)) + (c.expiresAt ? " expiring" : ""));
        FakeStore store;
        store.status = c.status;
        store.expiresAt = c.expiresAt;
        const auto photo = verifiedPhoto(1);
        const auto found = currentCachedAnalyses({photo}, &p, [](std::string_view) {}, store.services());
        ASSERT_EQ(found.size(), c.used ? 1u : 0u);
        if (c.used) {
            // The store set sourcePath to another folder, so equality shows the result is pointed
            // back at the photo's own url. The identity handed to the store carries a scorer
            // version that the probe filled in.
            EXPECT_EQ(found.at(photo.id)->sourcePath, photo.url.string());
            EXPECT_EQ(found.at(photo.id)->cacheIdentity->scorerVersion.empty(), false);
        }
    }
    // A stored analysis under another identity is not used.
    FakeStore other;
    other.otherIdentity = true;
    // The returned identity has a changed generation id, so it no longer matches and nothing is
    // returned.
    EXPECT_TRUE(currentCachedAnalyses({verifiedPhoto(1)}, &p, [](std::string_view) {}, other.services()).empty());
}

// 1000 photos give a progress line at every 250th photo, counting from 1.
TEST(OpenedBurstProbeCachedLookup, IdentityTestsAndProgressEvery250) {
    const auto p = pack();
    std::vector<ImportMediaItem> photos;
    for (int i = 1; i <= 1000; ++i) photos.push_back(verifiedPhoto(i));
    FakeStore store;
    std::vector<std::string> lines;
    auto found = currentCachedAnalyses(photos, &p, [&](std::string_view l) { lines.emplace_back(l); }, store.services());
    EXPECT_EQ(found.size(), 1000u);
    EXPECT_EQ(lines, (std::vector<std::string>{"cached-ai 250/1000", "cached-ai 500/1000", "cached-ai 750/1000",
                                               "cached-ai 1000/1000"}));

    // Photos that fail an identity test at the marks suppress their line.
    photos[249].stablePhotoID.reset();
    // Indices 249, 499, 749 and 999 are the 250th, 500th, 750th and 1000th photos. Each is broken
    // in a different field: no stable id, unknown status, a digest with its last character swapped
    // for G, and an older algorithm version.
    photos[499].identityStatus = ImportPhotoIdentityStatus::unknown;
    photos[749].assetSHA256 = std::string(sha).substr(0, 63) + "G";
    photos[999].identityAlgorithmVersion = "older";
    lines.clear();
    store.lookups = 0;
    found = currentCachedAnalyses(photos, &p, [&](std::string_view l) { lines.emplace_back(l); }, store.services());
    EXPECT_TRUE(lines.empty());
    // Each broken photo is skipped before the store is asked, giving 996 loads and 996 results.
    // The line at each mark belongs to the photo there, so all four lines vanish.
    EXPECT_EQ(store.lookups, 996);
    EXPECT_EQ(found.size(), 996u);
}

// The cases fit rounding to whole gigabytes and clamping to 1..3 GB: 0.4 rises to 1, 1.49 rounds
// to 1, 2.5 goes to 3, and the infinities clamp to the ends. NaN gives no limit at all.
TEST(OpenedBurstProbeCacheLimit, RequestedBytesFollowTheCacheRule) {
    constexpr std::int64_t gb = ImageMemoryCache::gigabyte;
    EXPECT_EQ(requestedCacheLimitBytes(0.4), gb);
    EXPECT_EQ(requestedCacheLimitBytes(2.5), 3 * gb);
    EXPECT_EQ(requestedCacheLimitBytes(1.49), gb);
    EXPECT_EQ(requestedCacheLimitBytes(std::numeric_limits<double>::infinity()), 3 * gb);
    EXPECT_EQ(requestedCacheLimitBytes(-std::numeric_limits<double>::infinity()), gb);
    EXPECT_FALSE(requestedCacheLimitBytes(std::nan("")));
}

// ---------------------------------------------------------------- whole runs

// Sets a file's modification (and access) time, in seconds since 1970.
void setModificationTime(const std::filesystem::path& path, double seconds) {
    // Splits the time into whole seconds and a fraction in nanoseconds, so 1700000000.2 becomes
    // tv_sec 1700000000 and tv_nsec of about 2e8.
    const auto whole = static_cast<std::time_t>(seconds);
    const timespec time{.tv_sec = whole, .tv_nsec = static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    // utimensat takes the access time and then the modification time; both get the same value, and
    // flag 0 follows symlinks.
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Fills every byte of an rgb8 image (three bytes per pixel, hence width * 3) from a seeded
// generator. The same seed gives the same file, and the noise keeps the JPEG from compressing to
// almost nothing.
std::string noisyJpeg(int width, int height, unsigned seed) {
    auto image = Image::allocate(width, height, Image::Format::rgb8);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) image->mutableRow(y)[x] = static_cast<std::uint8_t>(random());
    // value() turns an encoding failure into an exception, which fails the test.
    return encodeJPEG(*image, 90).value();
}

class OpenedBurstProbeRun : public ::testing::Test {
protected:
    // tmp_ is declared before storage_, so it exists when this initializer reads its path; the
    // environment variable then sends the run's runtime storage into the temp folder. The cache is
    // told of 16 GiB of physical memory, so its automatic limit does not depend on the machine.
    OpenedBurstProbeRun()
        : storage_("KELVORA_RUNTIME_STORAGE_ROOT", (tmp_ / "runtime").string()),
          cache_(ImageMemoryCache::Dependencies{.physicalMemoryBytes = std::int64_t{16} << 30}) {
        fs::create_directories(source());
        // With no model pack and empty lookup services, whole runs find no cached analyses and
        // leave the score tools off.
        services_.activeModelPack = [] { return std::optional<ActiveModelPack>{}; };
        services_.lookup = [] { return LookupServices{}; };
        // Every run in a test is handed the same fixture cache.
        services_.imageCache = [this]() -> ImageMemoryCache& { return cache_; };
        services_.thumbnailFolder = [this] { return tmp_ / "thumbs"; };
    }
    // A card folder, so the scanner trusts the files' times as capture times.
    fs::path source() const { return tmp_ / "card" / "DCIM" / "100TEST"; }
    // Photos 1 s apart: one burst (gaps up to 2 s), but every photo its own
    // moment (moments need 0.85 s or less), so nothing is folded.
    void addBurst(int count, const std::string& prefix, double startSeconds, bool broken = false) {
        for (int i = 0; i < count; ++i) {
            // Names are the prefix plus 100 + i, e.g. A_100.jpg to A_139.jpg for a burst of 40, so
            // they sort by prefix and then by number.
            const auto path = source() / (prefix + std::to_string(100 + i) + ".jpg");
            // A broken burst writes the text broken instead of JPEG data, so its photos are
            // scanned but fail to decode.
            test::writeFile(path, broken ? std::string("broken") : noisyJpeg(48, 32, static_cast<unsigned>(i)));
            setModificationTime(path, startSeconds + i * 1.0);
        }
    }
    // Always scans the fixture's card folder; progress lines are collected only when a vector is
    // passed.
    std::expected<Summary, std::string> run(Options options, std::vector<std::string>* lines = nullptr) {
        options.sourceURL = source();
        return ImportOpenedBurstProbe::run(options, [&](std::string_view l) { if (lines) lines->emplace_back(l); },
                                           services_);
    }
    test::ScopedTempDir tmp_;
    test::ScopedEnv storage_;
    ImageMemoryCache cache_;
    RunServices services_;
};

TEST_F(OpenedBurstProbeRun, EmptyFolderAndMissingSourceFail) {
    auto empty = run({});
    ASSERT_FALSE(empty);
    // The card folder exists but holds no photos, which fails with a different message than a path
    // that does not exist.
    EXPECT_EQ(empty.error(), "No burst or photo group could be built for the selected source.");
    Options missing;
    missing.sourceURL = tmp_ / "nowhere";
    auto gone = ImportOpenedBurstProbe::run(missing, [](std::string_view) {}, services_);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Source folder or file not found: " + (tmp_ / "nowhere").string());
}

TEST_F(OpenedBurstProbeRun, ReportCountsWindowsAndRates) {
    // The two bursts start 1000 s apart, so they stay separate: one of 40 photos and one of 3.
    addBurst(40, "A_", 1'700'000'000);
    addBurst(3, "B_", 1'700'001'000);
    std::vector<std::string> lines;
    Options options;
    // No repeated list builds, and every scroll window is kept in the summary.
    options.listRepeatCount = 0;
    options.includeWindows = true;
    options.viewportItems = 4;
    options.scrollStepItems = 2;
    auto s = run(options, &lines);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->scannedPhotoCount, 43);
    EXPECT_EQ(s->burstCount, 2);
    EXPECT_EQ(s->selectedBurstSize, 40);
    EXPECT_EQ(s->selectedBurstAnalyzedCount, 0);
    EXPECT_FALSE(s->scoreToolsEnabled);
    EXPECT_EQ(s->visibleDisplayCount, 40);
    // 40 photos, viewport 4, step 2: 19 windows, all listed, ten slowest.
    ASSERT_TRUE(s->windows);
    // Windows start at 0, 2, ..., 36, so there are (40 − 4) / 2 + 1 = 19. Each one writes a
    // progress line, numbered from 1.
    EXPECT_EQ(s->windows->size(), 19u);
    EXPECT_EQ(s->slowestWindows.size(), 10u);
    for (std::size_t i = 1; i < s->slowestWindows.size(); ++i)
        EXPECT_GE(s->slowestWindows[i - 1].totalSeconds, s->slowestWindows[i].totalSeconds);
    EXPECT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines.front(), "scroll-window 1/19 start=0 items=4");
    // listRepeatCount 0: the rate is 0, or absent when the time was exactly 0.
    if (s->rates.repeatedDisplayModelsPerSecond) {
        EXPECT_EQ(*s->rates.repeatedDisplayModelsPerSecond, 0.0);
    }
    EXPECT_EQ(exitStatus(*s), 0);
    // The safety lines are exactly the fixed set that safetyLines returns.
    EXPECT_EQ(s->safety, safetyLines());

    // The JSON: no null, "windows" only when asked, and it reads back.
    const auto json = toJson(*s);
    EXPECT_EQ(json["leftOutMode"], "auto");
    EXPECT_EQ(json["scoreLockedMode"], "windowed");
    // The expected value clears notes and scrollFailedCount, since the summary read back from JSON
    // leaves them at their defaults.
    auto back = summaryFromJson(json);
    ASSERT_TRUE(back) << back.error().description();
    auto expected = *s;
    expected.notes.clear();
    expected.scrollFailedCount = 0;
    EXPECT_EQ(*back, expected);

    options.includeWindows = false;
    auto without = run(options);
    ASSERT_TRUE(without);
    EXPECT_FALSE(toJson(*without).contains("windows"));
}

TEST_F(OpenedBurstProbeRun, AFailureOutsideTheSlowestTenStillFails) {
    // 20 photos, one window per photo: the first is undecodable and fast.
    addBurst(1, "A_", 1'700'000'000, /*broken=*/true);
    addBurst(19, "B_", 1'700'000'001);
    Options options;
    options.viewportItems = 1;
    options.scrollStepItems = 1;
    options.listRepeatCount = 1;
    auto s = run(options);
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->selectedBurstSize, 20);
    // One undecodable photo makes one failed window and gives exit status 1.
    EXPECT_EQ(s->scrollFailedCount, 1);
    EXPECT_EQ(exitStatus(*s), 1);
    // Whether or not the broken window is among the ten slowest.
    auto withoutFailureInSlowest = *s;
    // Dropping the failed windows from the slowest list still leaves exitStatus at 1, so the
    // status comes from scrollFailedCount and not from the list.
    std::erase_if(withoutFailureInSlowest.slowestWindows, [](const auto& w) { return w.failedCount > 0; });
    EXPECT_EQ(exitStatus(withoutFailureInSlowest), 1);
}

TEST_F(OpenedBurstProbeRun, CacheLimitBelowTheAskedSizeIsNoted) {
    addBurst(2, "A_", 1'700'000'000);
    Options options;
    // 2 GB asked is 2048 MB. The 16 GiB given to the cache yields an automatic limit of 256 MiB,
    // which wins, and the note names both figures.
    options.cacheLimitGB = 2;
    auto s = run(options);
    ASSERT_TRUE(s) << s.error();
    // The automatic limit (256 MiB here) caps the 2 GB asked for.
    EXPECT_EQ(s->cache.memoryLimitMB, 256.0);
    ASSERT_EQ(s->notes.size(), 1u);
    EXPECT_NE(s->notes[0].find("256 MB"), std::string::npos) << s->notes[0];
    EXPECT_NE(s->notes[0].find("2048 MB"), std::string::npos) << s->notes[0];
    // Not a number: treated as absent, no note, the run does not fail.
    options.cacheLimitGB = std::nan("");
    auto nan = run(options);
    ASSERT_TRUE(nan) << nan.error();
    EXPECT_TRUE(nan->notes.empty());
}

}  // namespace
}  // namespace opened_burst_probe_test
}  // namespace kelvora
