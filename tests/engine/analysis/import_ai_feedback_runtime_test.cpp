/*
 * Tests cover three things: how the runtime turns a home folder into the production feedback
 * database path, which older cache databases count as import sources in each environment, and that
 * those sources feed a production store's import exactly once. The path cases show that only an
 * absolute home gives a path, and that a home with dot segments gives the same path as the plain
 * one. The fixture test builds one older file and opens the production database. It imports twice,
 * checking that the second run brings in nothing new.
 */
#include "engine/analysis/import_ai_feedback_runtime.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_database_test_support.h"
#include "base/sha256.h"

namespace kelvora {
namespace import_ai_feedback_runtime_test {
namespace {

namespace fs = std::filesystem;
using Env = ImportAIFeedbackEnvironment;
namespace Runtime = ImportAIFeedbackRuntime;

TEST(ImportAIFeedbackRuntime, ProductionDatabaseURL) {
    const struct {
        std::optional<fs::path> home;
        std::optional<fs::path> expected;
    } cases[] = {
        {fs::path("/home/ada"), fs::path("/home/ada/.local/share/Kelvora/AIData/import-ai.sqlite")},
        {fs::path("/home/ada/./x/../"), fs::path("/home/ada/.local/share/Kelvora/AIData/import-ai.sqlite")},
        {fs::path("home/ada"), std::nullopt},
        {fs::path(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("<none>").string());
        EXPECT_EQ(Runtime::productionDatabaseURL(c.home), c.expected);
    }
}

TEST(ImportAIFeedbackRuntime, LegacySourcesOnlyInProduction) {
    const fs::path home = "/home/ada";
    for (Env environment : {Env::dev, Env::test, Env::probe}) {
        SCOPED_TRACE(std::string(toString(environment)));
        // Development, test and probe environments get no legacy sources even when the home is
        // valid.
        EXPECT_TRUE(Runtime::legacyCacheDatabaseSources(environment, home, "Kelvora").empty());
    }
    // In production, a relative home or no home also yields an empty list rather than a guessed
    // path.
    EXPECT_TRUE(Runtime::legacyCacheDatabaseSources(Env::prod, fs::path("relative/home"), "Kelvora").empty());
    EXPECT_TRUE(Runtime::legacyCacheDatabaseSources(Env::prod, std::nullopt, "Kelvora").empty());

    // With the app name Kelvora, both cache folders are listed in this order, each with its own
    // store id and label, and the final flag is false for both.
    EXPECT_EQ(Runtime::legacyCacheDatabaseSources(Env::prod, home, "Kelvora"),
              (std::vector<ImportAIFeedbackSource>{
                  {"/home/ada/.cache/Kelvora/ImportAI/import-ai.sqlite", "kelvora-legacy-prod-v1", "kelvora-cache",
                   false},
                  {"/home/ada/.cache/DoviSelvane/ImportAI/import-ai.sqlite", "doviselvane-legacy-prod-v1",
                   "doviselvane-cache", false},
              }));
    // With the name DoviSelvane, only one entry comes back: it points at the DoviSelvane folder
    // but carries the kelvora store id and label.
    EXPECT_EQ(Runtime::legacyCacheDatabaseSources(Env::prod, home, "DoviSelvane"),
              (std::vector<ImportAIFeedbackSource>{
                  {"/home/ada/.cache/DoviSelvane/ImportAI/import-ai.sqlite", "kelvora-legacy-prod-v1",
                   "kelvora-cache", false},
              }));
}

// The production source list feeds the import: an older build's feedback
// file in the account's cache folder ends up in the production store.
class LegacySourcesFeedImport : public test::AnalysisDatabaseTest {};

TEST_F(LegacySourcesFeedImport, AnOlderCacheDatabaseIsImportedOnce) {
    const fs::path home = temp.path() / "home";
    const auto sources = Runtime::legacyCacheDatabaseSources(Env::prod, home, "Kelvora");
    // Only the first source, the Kelvora cache file, gets a fixture, so the import must cope with
    // a listed source whose file does not exist.
    ASSERT_EQ(sources.size(), 2u);
    fs::create_directories(sources[0].url.parent_path());
    test::buildFixture(sources[0].url, "previous_schema_store.sql");  // the second one is missing

    const auto target = Runtime::productionDatabaseURL(home);
    ASSERT_TRUE(target);
    auto database = openOrFail(*target, Env::prod);
    ASSERT_TRUE(database);
    const auto summary = database->importFeedbackSources(sources);
    ASSERT_TRUE(summary) << summary.error().description();
    // The fixture holds four events. They appear in the second count here, and on the repeat run
    // they move to the third count, so nothing is imported twice.
    EXPECT_EQ(*summary, (ImportAIFeedbackMigrationSummary{1, 4, 0, 0}));
    // Each imported row keeps the store id of the source it came from, so all four rows group
    // under the first source's id.
    EXPECT_EQ(test::sqlite(*target, "SELECT source_store_id, COUNT(*) FROM feedback_events_v3 "
                                    "GROUP BY source_store_id ORDER BY 1"),
              "kelvora-legacy-prod-v1|4\n");
    // The missing second source leaves no line in the log.
    EXPECT_TRUE(logLines.empty());

    const auto again = database->importFeedbackSources(sources);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (ImportAIFeedbackMigrationSummary{1, 0, 4, 0}));
}

}  // namespace
}  // namespace import_ai_feedback_runtime_test
}  // namespace kelvora
