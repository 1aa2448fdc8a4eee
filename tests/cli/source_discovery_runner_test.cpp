/*
 * Runs the source-discovery command end to end through dispatch on a fake memory card and reads
 * back its JSON report. It checks the searched roots, the three candidates found and their photo
 * counts, and the safety lines. It also checks that the report written to --output equals the one
 * printed, and that discovery leaves the card untouched.
 */
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/dovi_selvane_command_line.h"
#include "engine/sources/source_discovery.h"
#include "support/temp_dir.h"

namespace kelvora::DoviSelvaneCommandLine {
namespace source_discovery_runner_test {
namespace {

namespace fs = std::filesystem;

TEST(SourceDiscoveryRunnerTest, NamedRootsAreSearchedAndReportedAsJSON) {
    test::ScopedTempDir tmp;
    // Runtime storage is pointed into the temp dir for the test's duration.
    test::ScopedEnv storage("KELVORA_RUNTIME_STORAGE_ROOT", tmp.path().string());
    const fs::path card = tmp / "CARD";
    fs::create_directories(card / "DCIM" / "100NCZ_9");
    for (int i = 0; i < 3; ++i) test::writeFile(card / "DCIM" / "100NCZ_9" / fmt::format("DSC_{}.NEF", i), "n");
    // Three NEF files and one JPG make four photos, three of them raw, above the minimum of 2
    // passed below.
    test::writeFile(card / "DCIM" / "100NCZ_9" / "DSC_9.JPG", "j");

    std::ostringstream out, err;
    auto status = dispatch({"/opt/kelvora/bin/kelvora", "--import-source-discovery", "--source-root", card.string(),
                            "--minimum-photos", "2", "--output", (tmp / "report.json").string()},
                           out, err);
    ASSERT_EQ(status, 0) << err.str();
    EXPECT_EQ(err.str(), "");
    auto report = nlohmann::json::parse(out.str());
    auto summary = summaryFromJson(report);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->searchedRoots, std::vector<std::string>{card.string()});
    // Candidates come in order from the named root down: the root itself, DCIM, then the camera
    // folder inside it.
    ASSERT_EQ(summary->candidates.size(), 3u);
    EXPECT_EQ(summary->candidates[0].reason, "explicit-root") << "a named root is a candidate itself";
    EXPECT_EQ(summary->candidates[0].photoCount, 4);
    EXPECT_EQ(summary->candidates[0].rawPhotoCount, 3);
    EXPECT_EQ(summary->candidates[1].reason, "dcim");
    EXPECT_EQ(summary->candidates[2].reason, "dcim-child");
    EXPECT_EQ(summary->safety, ImportSourceDiscovery::safetyLines());
    EXPECT_EQ(nlohmann::json::parse(test::readFile(tmp / "report.json")), report);
    EXPECT_FALSE(fs::exists(card / "DCIM" / "100NCZ_9" / "DSC_0.xmp")) << "discovery writes nothing";
}

}  // namespace
}  // namespace source_discovery_runner_test
}  // namespace kelvora::DoviSelvaneCommandLine
