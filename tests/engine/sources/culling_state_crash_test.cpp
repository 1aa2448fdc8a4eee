// A process recording culling marks (single marks, bulk updates, waits for
// durability and snapshot rewrites) is killed with SIGKILL at 32 random
// moments; after every kill the store reloads without failing, its snapshot
// parses, and every mark whose flush had returned is there (or a later mark
// of the same photo).

#include <signal.h>

#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/persistent_process.h"
#include "engine/sources/import_culling_state_store.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace culling_state_crash_test {
namespace {

using namespace std::chrono_literals;

TEST(CullingStateCrashTest, EveryMarkWhoseFlushReturnedSurvivesAKillAtAnyMoment) {
    test::ScopedTempDir root;
    test::ScopedEnv env("KELVORA_RUNTIME_STORAGE_ROOT", (root / "runtime").string());
    const auto stateFile = root / "runtime" / "ImportCulling" / "culling-state.json";
    const auto photo = root / "DSC_0001.NEF";
    test::writeFile(photo, "photo");

    std::mt19937 random(20261213);  // fixed seed: the same kill moments every run
    std::map<std::string, std::int64_t> durable;  // key -> latest sequence reported durable
    std::size_t reports = 0;
    for (int round = 0; round < 32; ++round) {
        SCOPED_TRACE(round);
        const int stepsBeforeKill = 1 + static_cast<int>(random() % 150);
        auto helper = PersistentProcess::start(
            std::string(KELVORA_BINARY_DIR) + "/culling_journal_crash_test_helper",
            {stateFile.string(), photo.string(), std::to_string(static_cast<std::int64_t>(round) * 1'000'000),
             std::to_string(random())},
            {"PATH=/usr/bin:/bin", "KELVORA_RUNTIME_STORAGE_ROOT=" + (root / "runtime").string()}, 200ms);
        ASSERT_TRUE(helper);
        std::string output;
        for (int step = 0; step < stepsBeforeKill; ++step) {
            // Each answer ends with "step\n"; a read may hold several steps.
            const auto answer =
                helper->receive("step\n", output, 64 << 20, std::chrono::steady_clock::now() + 60s);
            ASSERT_EQ(answer, PersistentProcess::Answer::complete) << output.substr(0, 500);
            output += '\x1f';  // the next answer must end anew
        }
        ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
        // Whatever it printed before it died counts too.
        (void)helper->receive("\x1e", output, 64 << 20, std::chrono::steady_clock::now() + 10s);
        helper->stop();

        std::istringstream lines(output);
        std::string word, key;
        std::int64_t sequence = 0;
        while (lines >> word) {
            if (word.find("durable") == std::string::npos) continue;
            if (!(lines >> key >> sequence)) break;
            durable[key] = std::max(durable[key], sequence);
            ++reports;
        }

        if (std::filesystem::exists(stateFile)) {
            auto parsed = json::parse(test::readFile(stateFile));
            ASSERT_TRUE(parsed) << "the snapshot parses";
            EXPECT_TRUE(parsed->is_object());
        }
        ImportCullingStateStore reloaded(stateFile, nullptr);
        for (const auto& [mark, latest] : durable) {
            auto state = reloaded.load(mark, photo.string());
            ASSERT_TRUE(state) << mark << " was durable at " << latest;
            EXPECT_GE(state->updatedAt.secondsSinceReferenceDate, static_cast<double>(latest)) << mark;
        }
    }
    EXPECT_GT(reports, 50u) << "the helper reported durable marks";

    // Snapshot copies that killed writers left behind are gone once a new
    // process has opened the store.
    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(stateFile.parent_path())) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".culling-state.json.") && name.ends_with(".tmp")) leftovers.push_back(entry.path());
    }
    auto helper = PersistentProcess::start(
        std::string(KELVORA_BINARY_DIR) + "/culling_journal_crash_test_helper",
        {stateFile.string(), photo.string(), "999000000", "1"},
        {"PATH=/usr/bin:/bin", "KELVORA_RUNTIME_STORAGE_ROOT=" + (root / "runtime").string()}, 200ms);
    ASSERT_TRUE(helper);
    std::string output;
    ASSERT_EQ(helper->receive("step\n", output, 64 << 20, std::chrono::steady_clock::now() + 60s),
              PersistentProcess::Answer::complete);
    ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
    helper->stop();
    for (const auto& path : leftovers) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    std::cout << "[          ] temporaries left by killed writers and removed: " << leftovers.size() << "\n";
}

}  // namespace
}  // namespace culling_state_crash_test
}  // namespace kelvora
