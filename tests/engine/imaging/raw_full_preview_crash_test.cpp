// A process preparing previews is killed with SIGKILL at several points of its
// work; afterwards every preview the cache serves is complete, and every one
// served on the identity route matches its provenance (the lookup checks the
// digest) and its source's embedded JPEG.

#include <signal.h>

#include <map>

#include <gtest/gtest.h>

#include "base/persistent_process.h"
#include "base/sha256.h"
#include "engine/imaging/disk_preview_cache_manager.h"
#include "engine/imaging/imaging_fixtures.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace raw_full_preview_crash_test {
namespace {

using namespace std::chrono_literals;
using Entry = test::TiffBuilder::Entry;

// A NEF whose SubIFD declares one 3 MiB embedded JPEG (large enough that a
// kill often lands inside a copy or a flush).
test::Bytes nefWith(const test::Bytes& jpeg) {
    test::TiffBuilder t;
    t.setFirstIFD(8);
    t.ifd(8, {{0x14A, 4, 1, 100}});
    t.ifd(100, {{0x201, 4, 1, 4096}, {0x202, 4, 1, static_cast<std::uint32_t>(jpeg.size())}});
    t.raw(4096, jpeg);
    return t.bytes;
}

std::string asString(const test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RawFullPreviewCrashTest, AfterAKillEveryServedPreviewIsCompleteAndMatchesItsProvenance) {
    test::ScopedTempDir root;
    test::ScopedEnv env("KELVORA_RUNTIME_STORAGE_ROOT", (root / "runtime").string());
    DiskPreviewCacheManager::shared().noteAllCachesCleared(0);
    const auto photos = root / "photos";
    const auto cache = root / "cache";
    std::filesystem::create_directories(photos);
    std::vector<std::filesystem::path> sources;
    std::map<std::string, std::string> jpegOfStem;
    for (int i = 0; i < 4; ++i) {
        const std::string stem = "DSC_000" + std::to_string(i);
        const auto jpeg = test::fakeJpeg(3u << 20, static_cast<std::uint8_t>(0x21 + i));
        test::writeBytes(photos / (stem + ".NEF"), nefWith(jpeg));
        sources.push_back(photos / (stem + ".NEF"));
        jpegOfStem[stem] = asString(jpeg);
    }

    int lastRound = 0;
    // Killed after its first batch, inside the identity preparations, and later.
    for (int linesBeforeKill : {1, 3, 8, 13}) {
        SCOPED_TRACE(linesBeforeKill);
        auto helper = PersistentProcess::start(
            std::string(KELVORA_BINARY_DIR) + "/raw_preview_crash_test_helper", {cache.string(), photos.string()},
            {"PATH=/usr/bin:/bin", "KELVORA_RUNTIME_STORAGE_ROOT=" + (root / "runtime").string()}, 200ms);
        ASSERT_TRUE(helper);
        std::string output;
        for (int line = 0; line < linesBeforeKill; ++line) {
            ASSERT_EQ(helper->receive("\n", output, 1 << 20, std::chrono::steady_clock::now() + 60s),
                      PersistentProcess::Answer::complete)
                << output;
            output += '\x1f';  // the next line must end anew
        }
        ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
        helper->stop();
        lastRound = std::max(lastRound, linesBeforeKill / 5 + 1);
    }

    std::size_t servedPlain = 0, servedProven = 0;
    RawFullPreviewCache::withFullPreviewCacheDirectory(cache, [&] {
        RawFullPreviewCache::clearRememberedPreviews();
        // Every file under a preview's final name is the complete JPEG of its source.
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".") || !name.ends_with(".jpg")) continue;
            const std::string stem = name.substr(0, name.find("__"));
            ASSERT_TRUE(jpegOfStem.contains(stem)) << name;
            EXPECT_EQ(test::readFile(entry.path()), jpegOfStem[stem]) << name;
        }
        for (int round = 0; round <= lastRound; ++round) {
            for (const auto& source : sources) {
                const std::string& jpeg = jpegOfStem[source.stem().string()];
                if (auto plain = RawFullPreviewCache::rememberedFullPreview(source, "batch" + std::to_string(round),
                                                                            std::nullopt)) {
                    ++servedPlain;
                    EXPECT_EQ(test::readFile(plain->url), jpeg);
                }
                const std::string asset = sha256Hex(test::readFile(source));
                if (auto proven = RawFullPreviewCache::rememberedFullPreview(
                        source, "identity" + std::to_string(round), asset)) {
                    ++servedProven;
                    EXPECT_EQ(test::readFile(proven->url), jpeg);
                }
            }
        }
    });
    RawFullPreviewCache::clearRememberedPreviews();
    // Each run finished its first batch, and one got through identity preparations.
    EXPECT_GE(servedPlain, sources.size());
    EXPECT_GE(servedProven, 1u);
}

}  // namespace
}  // namespace raw_full_preview_crash_test
}  // namespace kelvora
