#pragma once
// Shared pieces of the analysis database tests: a private runtime root, the
// sqlite3 command-line tool to build fixtures and to check what we wrote from
// outside, and events and analyses that satisfy the row contracts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/analysis/import_ai_analysis_database.h"
#include "support/temp_dir.h"

namespace kelvora::test {

// Runs /usr/bin/sqlite3 on `database` with one SQL text (or a dot command);
// rows come back "|"-separated, one per line. A failing run fails the test.
std::string sqlite(const std::filesystem::path& database, const std::string& sql);
// Builds a database from a committed script below tests/fixtures/analysis.
void buildFixture(const std::filesystem::path& database, const std::string& scriptName);

std::string fileSHA256(const std::filesystem::path& path);
unsigned fileMode(const std::filesystem::path& path);

// An event that satisfies the provenance contract.
ImportAIFeedbackEvent contractEvent(const std::string& eventID, std::int64_t sequence,
                                    const std::string& sessionID = "session-a");
// An analysis whose identity passes the cache write checks.
ImportAIAnalysis verifiedAnalysis(const std::string& sourcePath, const std::string& scorerVersion = "scorer-1");

// A temporary runtime root for the test, with the database options of one shape.
class AnalysisDatabaseTest : public ::testing::Test {
protected:
    ScopedTempDir temp;
    ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", temp.path().native()};
    std::vector<std::string> logLines;

    std::filesystem::path databasePath() const { return temp.path() / "AIData" / "import-ai.sqlite"; }
    ImportAIAnalysisDatabaseOptions options(ImportAIFeedbackEnvironment environment);
    std::unique_ptr<ImportAIAnalysisDatabase> openOrFail(ImportAIFeedbackEnvironment environment);
    std::unique_ptr<ImportAIAnalysisDatabase> openOrFail(const std::filesystem::path& path,
                                                         ImportAIFeedbackEnvironment environment);
};

}  // namespace kelvora::test
