// A diagnostic mode's "--output" never replaces what it did not write: every
// mode with a JSON report refuses a photo, a named pipe and a folder at the
// path before any work, and the report itself is created at a free name or
// replaces only an earlier report of the same mode.

#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/dovi_selvane_command_line.h"
#include "cli/report_output.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace report_output_test {
namespace {

namespace fs = std::filesystem;
using namespace DoviSelvaneCommandLine;

TEST(ReportOutput, EveryModeRefusesAPhotoAPipeAndAFolderAtTheOutputPathBeforeAnyWork) {
    test::ScopedTempDir tmp;
    // For the test's duration, the runtime storage root points inside the temporary folder, so any
    // storage a dispatched mode opens stays there.
    test::ScopedEnv storage("KELVORA_RUNTIME_STORAGE_ROOT", (tmp / "runtime").string());
    // The card folder starts empty. The first obstacle later puts its photo inside it. The refusal
    // is expected whatever the source holds, because it must come before any work.
    fs::create_directories(tmp / "card");
    const std::string photoBytes = "\xFF\xD8\xFF\xE0 a photo the photographer keeps";
    // Each obstacle pairs a way to create something at a path with a check, run after every
    // dispatch, that the thing is still there unchanged.
    struct Obstacle {
        const char* name;
        fs::path path;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> intact;
    };
    // The photo sits inside the card folder itself, so for that obstacle the output path also lies
    // inside every mode's source.
    const Obstacle obstacles[] = {
        {"a photo", tmp / "card" / "IMG_9999.JPG",
         [&](const fs::path& p) { test::writeFile(p, photoBytes); },
         [&](const fs::path& p) { return test::readFile(p) == photoBytes; }},
        {"a named pipe", tmp / "pipe.json", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(p); }},
        {"a folder", tmp / "reports",
         [](const fs::path& p) {
             // The folder holds a file so that the intact check can catch the folder being
             // emptied, removed or replaced, not just a missing folder.
             fs::create_directories(p);
             test::writeFile(p / "inside.json", "{}");
         },
         [](const fs::path& p) { return test::readFile(p / "inside.json") == "{}"; }},
    };
    const std::string card = (tmp / "card").string();
    // Each mode gets only the arguments it needs to start. Only the review-export smoke takes a
    // destination, and the "keepers" check below relies on that folder never being created.
    const std::vector<std::vector<std::string>> modes = {
        {"--import-source-discovery", "--source-root", card},
        {"--import-ai-probe", "--source", card},
        {"--import-pipeline-probe", "--source", card},
        {"--import-opened-burst-probe", "--source", card},
        {"--import-qa-probe", "--source", card},
        {"--import-review-export-smoke", "--source", card, "--destination", (tmp / "keepers").string()},
    };
    for (const auto& obstacle : obstacles) {
        // Each obstacle is made once, before all six modes run over it. If an earlier mode damaged
        // it, every later mode's intact check would fail too.
        obstacle.make(obstacle.path);
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode.front() + " over " + obstacle.name);
            // The first argument stands in the program-name slot, as in a process's argv.
            std::vector<std::string> arguments = {"kelvora"};
            arguments.insert(arguments.end(), mode.begin(), mode.end());
            // "--output" is appended after each mode's own arguments, so the same path is tried
            // with every mode.
            arguments.insert(arguments.end(), {"--output", obstacle.path.string()});
            std::ostringstream out, err;
            EXPECT_EQ(dispatch(arguments, out, err), 1);
            // Only the prefix is pinned: the exact path followed by a colon. The reason after it
            // may differ by obstacle.
            EXPECT_TRUE(err.str().starts_with("Error: Refusing to write the report to " + obstacle.path.string() + ":"))
                << err.str();
            EXPECT_TRUE(out.str().empty());
            EXPECT_TRUE(obstacle.intact(obstacle.path));
            // If the review-export smoke had started working before the refusal, its destination
            // folder would exist.
            EXPECT_FALSE(fs::exists(tmp / "keepers")) << "no work was done";
        }
    }
}

// The first write goes to a path whose parent folders do not exist yet. The test expects
// writeReport to create them and to print nothing to the stream when writing to a file.
TEST(ReportOutput, AReportIsCreatedOrReplacesOnlyAnEarlierReportOfTheSameMode) {
    test::ScopedTempDir tmp;
    const nlohmann::json report = {{"items", 2}, {"source", "/card"}};
    const fs::path path = tmp / "deeper" / "report.json";
    std::ostringstream out;
    ASSERT_TRUE(writeReport(report, path, true, out));
    // The comparison parses the file back as JSON, so formatting differences do not matter, only
    // content.
    EXPECT_EQ(nlohmann::json::parse(test::readFile(path)), report);
    EXPECT_TRUE(out.str().empty());

    // The same mode again: the earlier report is replaced.
    const nlohmann::json again = {{"items", 3}, {"source", "/card"}};
    // The file at the path now holds this mode's own earlier report, so the second write is
    // expected to succeed and replace it.
    ASSERT_TRUE(writeReport(again, path, true, out));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(path)), again);

    // Another mode's report, other JSON, or a file with a second name: kept,
    // and the refusal says what is certain about it.
    const std::string notThisMode = "the file there is not an earlier report of this mode";
    const std::string notAReport = "the file there is not a report";
    // Each case plants some bytes at the report path. `reason` is the expected refusal text, and
    // `secondName` adds a hard link before the write.
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
        bool secondName = false;
    } kept[] = {
        {"another mode's report", R"({"verdict":{"passed":true}})", notThisMode},
        {"the photographer's own JSON object", R"({"camera":"R5","notes":"keep"})", notThisMode},
        {"a JSON array", "[1,2]", notAReport},
        {"a text file", "notes\n", notAReport},
        {"an empty file", "", notAReport},
        {"a report with a second name", R"({"items":1,"source":"/card"})", "the file has other names", true},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case so that a file or hard link from the previous case
        // cannot carry over.
        fs::remove_all(tmp / "kept");
        fs::create_directories(tmp / "kept");
        const fs::path at = tmp / "kept" / "report.json";
        test::writeFile(at, c.bytes);
        // This case's bytes have the same shape as a report from this mode, so the hard link's
        // extra name is the only difference the refusal can rest on.
        if (c.secondName) fs::create_hard_link(at, tmp / "kept" / "backup.json");
        std::ostringstream printed;
        auto written = writeReport(report, at, false, printed);
        ASSERT_FALSE(written);
        // The returned error has no "Error: " prefix. That prefix appears only in the dispatched
        // modes' standard error in the test above.
        EXPECT_TRUE(written.error().starts_with("Refusing to write the report to " + at.string() + ": " + c.reason + "."))
            << written.error();
        // None of these refusals may fall back to the "another kind" wording. Each must give the
        // specific reason listed in the table.
        EXPECT_EQ(written.error().find("another kind"), std::string::npos) << written.error();
        EXPECT_EQ(test::readFile(at), c.bytes);
        // A refused write leaves the stream it was given untouched.
        EXPECT_TRUE(printed.str().empty()) << "nothing printed after a refused write";
    }
    // A symbolic link to an earlier report is not followed or replaced.
    fs::create_symlink(path, tmp / "link.json");
    EXPECT_FALSE(writeReport(again, tmp / "link.json", true, out));
    EXPECT_TRUE(fs::is_symlink(tmp / "link.json"));
}

}  // namespace
}  // namespace report_output_test
}  // namespace kelvora
