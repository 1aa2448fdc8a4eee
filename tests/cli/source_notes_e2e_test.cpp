// The built executable over sources photographers really have: names that
// are not UTF-8 never stop a report, and a run that finds nothing says so on
// standard error while its exit status stays what it was.

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/process_runner.h"
#include "support/exif_fixtures.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace source_notes_e2e_test {
namespace {

namespace fs = std::filesystem;

// Runs the built executable as a child process on folders and files made in a per-test temporary
// directory, then checks three things together: its JSON report on standard output, its exit
// status and its messages on standard error. run builds each request with a minimal environment
// plus a runtime storage root inside that directory, captures standard error and stops the run
// after two minutes. discovery and pipeline only pick the mode and its arguments. Each test
// arranges the files first and then reads the fields of the returned Outcome.
struct Outcome {
    // Stays -1 when the process could not be started or did not exit normally, so a status check
    // fails instead of passing on a default zero.
    int status = -1;
    nlohmann::json report;
    std::string err;
};

class SourceNotesEndToEnd : public ::testing::Test {
protected:
    Outcome run(std::vector<std::string> arguments) {
        ProcessRequest request{.program = (fs::path(KELVORA_BINARY_DIR) / "kelvora").string(),
                               .arguments = std::move(arguments)};
        request.environment = ProcessRunner::minimalEnvironment();
        // Puts runtime storage under the test's temporary directory instead of the account's own.
        request.environment->push_back("KELVORA_RUNTIME_STORAGE_ROOT=" + (tmp_ / "runtime").string());
        request.standardError = ProcessOutput::capture();
        request.limits.timeout = std::chrono::minutes(2);
        auto result = ProcessRunner::run(request);
        Outcome o;
        // A failure to launch is recorded without aborting the test. The returned Outcome then
        // keeps status -1 and a null report, so the later checks also fail.
        if (!result) {
            ADD_FAILURE() << result.error().description();
            return o;
        }
        o.status = result->exited ? result->exitCode : -1;
        o.err = result->standardError;
        // Parsing with exceptions off gives a discarded value instead of throwing on output that
        // is not JSON, which is why tests check is_discarded before reading any field.
        o.report = nlohmann::json::parse(result->standardOutput, nullptr, false);
        return o;
    }
    Outcome discovery(const fs::path& root) {
        // A minimum of one photo lets a folder holding a single photo count as a candidate, as the
        // first test's folder needs.
        return run({"--import-source-discovery", "--source-root", root.string(), "--minimum-photos", "1"});
    }
    Outcome pipeline(const fs::path& source) {
        // --include-items asks for one row per photo, which the first test reads from items.
        return run({"--import-pipeline-probe", "--source", source.string(), "--include-items"});
    }

    // Every path the tests create lives under this directory.
    test::ScopedTempDir tmp_;
};

// Latin-1 "Café" as a folder and "Vogel_é.jpg" as a file: bytes that are not UTF-8.
TEST_F(SourceNotesEndToEnd, NamesThatAreNotUtf8StillGiveAWholeReport) {
    // The raw byte goes into the path unchanged, so the name on disk is not valid UTF-8.
    const fs::path folder = tmp_ / "Caf\xE9";
    fs::create_directories(folder);
    const fs::path photo = folder / "Vogel_\xE9.jpg";
    test::writeBytes(photo, test::plainJpeg());

    auto found = discovery(folder);
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_FALSE(found.report.is_discarded()) << "the report is JSON";
    ASSERT_EQ(found.report["candidates"].size(), 1u);
    // Paths in the report are encoded, and decodePath must turn them back into exactly the bytes
    // on disk, so each is compared with the undecoded filesystem string.
    EXPECT_EQ(json::decodePath(found.report["candidates"][0]["sourcePath"].get<std::string>(), "sourcePath").value(),
              folder.string());
    EXPECT_EQ(json::decodePath(found.report["searchedRoots"][0].get<std::string>(), "root").value(), folder.string());

    auto probed = pipeline(folder);
    ASSERT_EQ(probed.status, 0) << probed.err;
    ASSERT_FALSE(probed.report.is_discarded());
    EXPECT_EQ(json::decodePath(probed.report["sourcePath"].get<std::string>(), "sourcePath").value(), folder.string());
    ASSERT_EQ(probed.report["items"].size(), 1u);
    const auto& row = probed.report["items"][0];
    EXPECT_EQ(json::decodePath(row["path"].get<std::string>(), "path").value(), photo.string());
    EXPECT_EQ(json::decodePath(row["filename"].get<std::string>(), "filename").value(), photo.filename().string());
}

TEST_F(SourceNotesEndToEnd, NothingFoundIsSaidAndTheStatusStays) {
    const fs::path empty = tmp_ / "empty";
    fs::create_directories(empty);
    const fs::path notes = tmp_ / "notes.txt";
    test::writeFile(notes, "not a photo");
    const fs::path missing = tmp_ / "gone";

    auto emptyProbe = pipeline(empty);
    EXPECT_EQ(emptyProbe.status, 0);
    EXPECT_EQ(emptyProbe.report["scannedPhotoCount"], 0);
    EXPECT_EQ(emptyProbe.report["unreadableFolderCount"], 0);
    // The test searches for the message instead of comparing all of standard error, so other lines
    // may appear around it.
    EXPECT_NE(emptyProbe.err.find("No supported photos found in " + empty.string() + ".\n"), std::string::npos)
        << emptyProbe.err;

    auto fileProbe = pipeline(notes);
    EXPECT_EQ(fileProbe.status, 0);
    EXPECT_NE(fileProbe.err.find("Cannot read " + notes.string() + ": it is not a folder or a supported photo.\n"),
              std::string::npos)
        << fileProbe.err;

    auto emptyDiscovery = discovery(empty);
    EXPECT_EQ(emptyDiscovery.status, 0);
    EXPECT_TRUE(emptyDiscovery.report["candidates"].empty());
    EXPECT_NE(emptyDiscovery.err.find("No supported photos found in " + empty.string() + ".\n"), std::string::npos)
        << emptyDiscovery.err;

    // A root that does not exist and a file given as a root both keep status 0, each with its own
    // reason after the path.
    for (const auto& [root, reason] :
         {std::pair{missing, std::string("no such file or folder")}, {notes, std::string("it is not a folder")}}) {
        auto o = discovery(root);
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.err.find("Cannot read " + root.string() + ": " + reason + ".\n"), std::string::npos) << o.err;
    }
}

TEST_F(SourceNotesEndToEnd, UnreadableSourceAndSubFoldersAreSaidAndCounted) {
    // Running as root ignores the mode bits set below, so the locked folder would be readable and
    // the counts would differ.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const fs::path source = tmp_ / "shoot";
    fs::create_directories(source / "locked");
    fs::create_directories(source / "open");
    test::writeBytes(source / "open" / "a.jpg", test::plainJpeg());
    fs::permissions(source / "locked", fs::perms::none);
    // Both runs happen while the sub-folder is locked. Permissions are put back before any check,
    // so the temporary directory can be removed whatever the checks find.
    auto probed = pipeline(source);
    auto lockedDiscovery = discovery(source);
    fs::permissions(source / "locked", fs::perms::owner_all);
    EXPECT_EQ(probed.status, 0) << probed.err;
    // The photo in the open sub-folder is still scanned: one unreadable folder does not stop the
    // scan, it only adds to the count.
    EXPECT_EQ(probed.report["scannedPhotoCount"], 1);
    EXPECT_EQ(probed.report["unreadableFolderCount"], 1);
    EXPECT_EQ(lockedDiscovery.status, 0) << lockedDiscovery.err;
    EXPECT_EQ(lockedDiscovery.report["unreadableFolderCount"], 1);

    // A run after permissions are restored shows the count follows the folder's current state.
    auto found = discovery(source);
    EXPECT_EQ(found.report["unreadableFolderCount"], 0) << "readable again";

    // Now the source folder itself is unreadable. Only the message up to the colon is checked, so
    // the reason text after it is left free.
    fs::permissions(source, fs::perms::none);
    auto unreadable = pipeline(source);
    fs::permissions(source, fs::perms::owner_all);
    EXPECT_EQ(unreadable.status, 0);
    EXPECT_NE(unreadable.err.find("Cannot read " + source.string() + ": "), std::string::npos) << unreadable.err;
}

}  // namespace
}  // namespace source_notes_e2e_test
}  // namespace kelvora
