// The whole export flow on fixture databases from the real analysis store.

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_split.h"
#include "export_fixtures.h"

namespace kelvora::test::verified_export {
namespace verified_feedback_exporter_test {
namespace {

struct ExporterFixture : ::testing::Test {
    ScopedTempDir temp;
    // The variable is set to a folder inside the test's own temporary directory, so any runtime
    // storage the exporter resolves through it points into that directory.
    ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "runtime").native()};
    // The area's manager is passed to the exporter in options(), and snapshotFolderCount() on the
    // same area lets each test prove that no snapshot folder is left after success or failure.
    PrivateTemporaryArea area{temp / "tmp"};
    fs::path database = temp / "data" / "import-ai.sqlite";
    fs::path output = temp / "out" / "feedback.jsonl";
    PerPhotoRegistry registry;
    // Counts calls of the default beforeSnapshotCopy hook; tests reset it to 0 and expect it to
    // stay 0 whenever a refusal must come before the copy.
    int hookRuns = 0;

    // Builds the default options: the area's file manager and a copy hook that only counts and
    // succeeds. Tests take this value and override single fields.
    Exporter::SnapshotExportOptions options() {
        Exporter::SnapshotExportOptions o;
        o.fileManager = &area.manager();
        // An empty Result<void> means success, so the export goes on to the copy after the count.
        o.beforeSnapshotCopy = [this]() -> Exporter::Result<void> {
            ++hookRuns;
            return {};
        };
        return o;
    }
    // Every run reads the fixture's database and writes the fixture's output, with verification
    // answers from the fixture's registry.
    Exporter::Result<ImportAIVerifiedFeedbackV2Summary> run(const Exporter::SnapshotExportOptions& o) {
        return Exporter::exportSnapshot(database, output, registry, o);
    }
    Exporter::Result<ImportAIVerifiedFeedbackV2Summary> run() { return run(options()); }
};

// Six stored events: event 2 stores ambiguous, event 3 is a dev event (legacy), and photo 4 is
// unknown by the registry's answer, which leaves events 1, 5 and 6 to be exported.
TEST_F(ExporterFixture, SuccessWritesTheVerifiedEventsAndLeavesNoSnapshot) {
    std::vector<ImportAIFeedbackEvent> events;
    for (int n = 1; n <= 6; ++n) events.push_back(makeEvent(n));
    events[1].identityStatus = ImportPhotoIdentityStatus::ambiguous;
    events[2].environment = ImportAIFeedbackEnvironment::dev;
    // Only events whose stored data passes the local checks reach the registry, so this answer
    // turns event 4 into an unknown event.
    registry.statusByPhoto[photoID(4)] = ImportPhotoIdentityStatus::unknown;
    writeStoreDatabase(database, events);
    // The raw bytes before the export, to prove afterwards that nothing wrote to the source.
    const std::string before = readFile(database);

    auto summary = run();
    ASSERT_TRUE(summary.has_value()) << summary.error().description();
    EXPECT_EQ(summary->scannedEvents, 6);
    EXPECT_EQ(summary->exportedEvents, 3);
    EXPECT_EQ(summary->unknownEvents, 1);
    EXPECT_EQ(summary->ambiguousEvents, 1);
    EXPECT_EQ(summary->legacyEvents, 1);
    // Every scanned event falls in exactly one of the four counts: 6 = 3 + 1 + 1 + 1.
    EXPECT_EQ(summary->scannedEvents,
              summary->exportedEvents + summary->unknownEvents + summary->ambiguousEvents + summary->legacyEvents);
    EXPECT_EQ(summary->databasePath, database.native());
    EXPECT_EQ(summary->outputPath, output.native());
    EXPECT_EQ(summary->databaseSHA256Before, sha256Hex(before));
    EXPECT_EQ(summary->databaseSHA256After, summary->databaseSHA256Before);
    // With the default hook nothing changes the source between the first manifest, the copy and
    // the read, so all three manifests must be equal.
    EXPECT_EQ(summary->sourceStoreManifestBefore, summary->snapshotManifestBeforeOpen);
    EXPECT_EQ(summary->snapshotManifestAfterRead, summary->snapshotManifestBeforeOpen);
    // The recorded digest must be the digest of the recorded manifest, computed by the exporter's
    // own function.
    EXPECT_EQ(summary->sourceStoreManifestSHA256Before,
              Exporter::manifestSHA256(summary->sourceStoreManifestBefore));
    EXPECT_TRUE(summary->snapshotRemoved);
    EXPECT_EQ(area.snapshotFolderCount(), 0);
    EXPECT_EQ(readFile(database), before);  // the product is untouched

    // The lines are the verified events, in order, byte for byte.
    std::vector<ImportAIVerifiedFeedbackV2Record> expected;
    // The expected lines are rebuilt from events 1, 5 and 6 and encoded by the same encoder, so
    // the byte comparison checks both their order and their encoding.
    for (int n : {1, 5, 6}) {
        ImportAIVerifiedFeedbackV2Record record;
        record.sourceTable = "feedback_events_v3";
        record.sourceEventID = "event-" + std::to_string(n);
        record.assetSHA256 = assetSHA(n);
        record.event = makeEvent(n);
        expected.push_back(record);
    }
    EXPECT_EQ(readFile(output), *Exporter::encodeOutputLines(expected));
    // Only the permission bits are compared: the output must be readable and writable by its owner
    // and by no one else.
    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A database without the feedback table is not an error: nothing is scanned, and an empty output
// file is still created.
TEST_F(ExporterFixture, DatabaseWithoutFeedbackTableGivesAnEmptyFile) {
    fs::create_directories(database.parent_path());
    { RawDatabase raw(database); raw.exec("CREATE TABLE analyses(x)"); }
    auto summary = run();
    ASSERT_TRUE(summary.has_value()) << summary.error().description();
    EXPECT_EQ(summary->scannedEvents, 0);
    EXPECT_EQ(summary->exportedEvents, 0);
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(fs::file_size(output), 0u);
}

// The hook runs after the first manifest and before the copy. A row written there changes the
// source, so the export fails with databaseChangedDuringExport and leaves neither a snapshot nor
// an output.
TEST_F(ExporterFixture, RowAppendedBeforeTheCopyEndsTheExportWithoutTraces) {
    writeStoreDatabase(database, {makeEvent(1)});
    auto o = options();
    o.beforeSnapshotCopy = [this]() -> Exporter::Result<void> {
        // The application records one more decision through its own store.
        writeStoreDatabase(database, {makeEvent(2)});
        return {};
    };
    auto summary = run(o);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), ExportError::databaseChangedDuringExport());
    EXPECT_EQ(area.snapshotFolderCount(), 0);
    EXPECT_FALSE(fs::exists(output));
}

// The source must stay unchanged until every row is verified, not only
// until the copy or the last row is read: a decision recorded while the rows
// are checked ends the export too, with and without the early copy.
TEST_F(ExporterFixture, RowAppendedWhileTheRowsAreVerifiedEndsTheExport) {
    // One pass with the counting hook and one with no hook at all, where the copy is taken right
    // after the manifest.
    for (const bool hook : {true, false}) {
        SCOPED_TRACE(hook);
        // Each pass starts from a fresh database, because the previous pass appended event 3.
        fs::remove_all(database.parent_path());
        writeStoreDatabase(database, {makeEvent(1), makeEvent(2)});
        // The callback fires on each read-only status lookup, and there may be several of them;
        // call_once appends event 3 on the first lookup only, even if lookups run concurrently.
        std::once_flag appended;
        registry.onReadOnlyStatus = [&] {
            std::call_once(appended, [&] { writeStoreDatabase(database, {makeEvent(3)}); });
        };
        auto o = options();
        if (!hook) o.beforeSnapshotCopy = nullptr;
        auto summary = run(o);
        // Cleared before the next pass, because the callback captures this pass's once_flag by
        // reference.
        registry.onReadOnlyStatus = nullptr;
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error(), ExportError::databaseChangedDuringExport()) << summary.error().description();
        EXPECT_EQ(area.snapshotFolderCount(), 0);
        EXPECT_FALSE(fs::exists(output));
    }
}

// An output that already exists is never replaced: the install is exclusive, so it fails, the old
// contents stay, and the snapshot is still removed.
TEST_F(ExporterFixture, ExistingOutputStaysUnchanged) {
    writeStoreDatabase(database, {makeEvent(1)});
    fs::create_directories(output.parent_path());
    writeFile(output, "keep me");
    auto summary = run();
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(),
              ExportError::secureOutputWriteFailed("atomically install exclusive output [17] File exists"));
    EXPECT_EQ(readFile(output), "keep me");
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

TEST_F(ExporterFixture, RefusalsBeforeAnythingIsCopied) {
    writeStoreDatabase(database, {makeEvent(1)});
    const fs::path home = temp / "home";
    // HOME points into the temporary directory, so the product store folders the exporter protects
    // resolve inside it.
    ScopedEnv homeVariable("HOME", home.native());
    struct Case {
        std::string name;
        fs::path output;
        ExportError error;
    };
    // Outputs that name a side file of the database in other letter case, the database itself,
    // product data and log folders under HOME (one of them in other letter case), and a relative
    // path. Each has its own expected refusal.
    const std::vector<Case> cases = {
        {"WAL side file in upper case", fs::path(database.native() + "-WAL"), ExportError::unsafePathCollision()},
        {"the database itself", database, ExportError::unsafePathCollision()},
        {"Kelvora data folder", home / ".local/share/Kelvora/exports/x.jsonl",
         ExportError::unsafeProductStoreOutput((home / ".local/share/Kelvora/exports/x.jsonl").native(),
                                               "Application Support/Kelvora")},
        {"Kelvora logs in other case", home / ".local/state/kelvora/Logs/x.jsonl",
         ExportError::unsafeProductStoreOutput((home / ".local/state/kelvora/Logs/x.jsonl").native(), "Logs/Kelvora")},
        // A relative path names no place: refused as such, not as a protected store.
        {"a relative output", "exports/x.jsonl",
         ExportError::secureOutputWriteFailed("output must be an absolute file path")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hookRuns = 0;
        // Each case is refused before the copy, so the counting hook must not run.
        auto summary = Exporter::exportSnapshot(database, c.output, registry, options());
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error(), c.error) << summary.error().description();
        EXPECT_EQ(hookRuns, 0);
        // The database case names a file that already exists; the check is that no other output
        // was created.
        EXPECT_FALSE(fs::exists(c.output) && c.output != database);
    }
    // An extra fixture home's stores count as protected too.
    auto o = options();
    // Setting a fixture home adds that home's product stores to the protected set, so an output
    // under its .cache/Kelvora is refused as the canonical store.
    o.protectedStoreFixtureHomeDirectory = temp / "fixture-home";
    auto summary = Exporter::exportSnapshot(database, temp / "fixture-home/.cache/Kelvora/x.jsonl", registry, o);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().protectedStore, "canonical account/Foundation product store");
}

TEST_F(ExporterFixture, OutsideTheInstalledProductionApplicationNothingIsRead) {
    writeStoreDatabase(database, {makeEvent(1)});
    // Outside the installed application this entry point refuses before any read, so not even the
    // output's parent folder is created.
    auto summary = Exporter::exportInstalledProduction(output, registry, ImportAIVerifiedFeedbackV2OutputProtection::none);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), ExportError::installedProductionRequired());
    EXPECT_FALSE(fs::exists(output.parent_path()));
}

// With requireCanonicalProductionSource set, only the file at
// home/.local/share/Kelvora/AIData/import-ai.sqlite is accepted, compared exactly and without
// following links.
TEST_F(ExporterFixture, CanonicalSourceMustMatchByteForByte) {
    const fs::path home = temp / "account";
    const fs::path canonical = home / ".local/share/Kelvora/AIData/import-ai.sqlite";
    writeStoreDatabase(canonical, {makeEvent(1)});
    auto o = options();
    o.requireCanonicalProductionSource = true;
    o.canonicalAccountHomeDirectory = home;

    // The canonical database itself is accepted.
    auto accepted = Exporter::exportSnapshot(canonical, output, registry, o);
    ASSERT_TRUE(accepted.has_value()) << accepted.error().description();
    EXPECT_EQ(accepted->exportedEvents, 1);

    // The same name in other letter case is another file on Linux.
    const fs::path otherCase = home / ".local/share/kelvora/aidata/import-ai.sqlite";
    writeStoreDatabase(otherCase, {makeEvent(2)});
    // A database folder reached through a link.
    const fs::path elsewhere = temp / "elsewhere" / "AIData";
    writeStoreDatabase(elsewhere / "import-ai.sqlite", {makeEvent(3)});
    const fs::path linkedHome = temp / "linked";
    fs::create_directories(linkedHome / ".local/share/Kelvora");
    // The link makes the path text match the canonical layout while the file lives elsewhere, and
    // the exporter must refuse it.
    fs::create_directory_symlink(elsewhere, linkedHome / ".local/share/Kelvora/AIData");
    struct Case {
        std::string name;
        fs::path database;
        fs::path home;
    };
    for (const Case& c : {Case{"other case", otherCase, home},
                          Case{"folder behind a link", linkedHome / ".local/share/Kelvora/AIData/import-ai.sqlite",
                               linkedHome},
                          Case{"not the canonical file", database, home}}) {
        SCOPED_TRACE(c.name);
        // The database for the last case is created only when that case runs.
        if (c.database == database) writeStoreDatabase(database, {makeEvent(4)});
        o.canonicalAccountHomeDirectory = c.home;
        hookRuns = 0;
        auto refused = Exporter::exportSnapshot(c.database, temp / "out" / "refused.jsonl", registry, o);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), ExportError::installedProductionRequired());
        // Each refusal comes before the copy hook.
        EXPECT_EQ(hookRuns, 0);
    }
    // No refused case left a file at the shared output path.
    EXPECT_FALSE(fs::exists(temp / "out" / "refused.jsonl"));
}

// WAL and SHM must both be present or both be absent, and a rollback journal present at the start
// is refused. A journal that appears only before the copy counts as a change during the export,
// and a missing database is refused by name.
TEST_F(ExporterFixture, StoreFileStatesAtStartAndEnd) {
    writeStoreDatabase(database, {makeEvent(1)});
    const fs::path wal = fs::path(database.native() + "-wal");
    const fs::path shm = fs::path(database.native() + "-shm");
    const fs::path journal = fs::path(database.native() + "-journal");
    struct Case {
        std::string name;
        std::function<void()> atStart;
        std::function<void()> beforeCopy;
        ExportError error;
    };
    const std::vector<Case> cases = {
        {"WAL without SHM", [&] { writeFile(wal, ""); }, nullptr,
         ExportError::snapshotIntegrityFailed("WAL and SHM must either both be present or both be absent")},
        {"SHM without WAL", [&] { writeFile(shm, ""); }, nullptr,
         ExportError::snapshotIntegrityFailed("WAL and SHM must either both be present or both be absent")},
        {"journal at start", [&] { writeFile(journal, ""); }, nullptr,
         ExportError::snapshotIntegrityFailed("a rollback journal is present; close the writer and retry")},
        {"journal only at the end", nullptr, [&] { writeFile(journal, ""); },
         ExportError::databaseChangedDuringExport()},
        {"database missing", [&] { fs::rename(database, temp / "aside"); }, nullptr,
         ExportError::databaseMissing(database.native())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.atStart) c.atStart();
        auto o = options();
        hookRuns = 0;
        // The hook counts and then runs the case's mid-export change, if the case has one.
        o.beforeSnapshotCopy = [&]() -> Exporter::Result<void> {
            ++hookRuns;
            if (c.beforeCopy) c.beforeCopy();
            return {};
        };
        auto summary = run(o);
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error(), c.error) << summary.error().description();
        // Refusals of the start state come before the copy, so the hook runs only in the case that
        // changes the store before the copy.
        EXPECT_EQ(hookRuns, c.beforeCopy ? 1 : 0);
        EXPECT_EQ(area.snapshotFolderCount(), 0);
        EXPECT_FALSE(fs::exists(output));
        // Cleans up so that the next case starts from the database alone; fs::remove on an absent
        // path is not an error, and the database moved aside by the missing case is put back.
        for (const auto& side : {wal, shm, journal}) fs::remove(side);
        if (fs::exists(temp / "aside")) fs::rename(temp / "aside", database);
    }
}

TEST_F(ExporterFixture, LiveWalDatabaseIsExportedFromItsSealedCopy) {
    fs::create_directories(database.parent_path());
    writeStoreDatabase(database, {});
    // The writer stays open for the whole test, so the committed rows stay in the -wal file beside
    // the database while the export runs.
    RawDatabase writer(database);
    writer.exec("PRAGMA journal_mode=WAL");
    writer.insert(RawDatabase::rowFor(makeEvent(1)));
    writer.insert(RawDatabase::rowFor(makeEvent(2)));
    ASSERT_TRUE(fs::exists(fs::path(database.native() + "-wal")));
    ASSERT_TRUE(fs::exists(fs::path(database.native() + "-shm")));

    auto summary = run();
    ASSERT_TRUE(summary.has_value()) << summary.error().description();
    EXPECT_EQ(summary->exportedEvents, 2);
    // Entries 1 and 2 of the snapshot manifest record the side files as present, so the copy took
    // the WAL content along with the database.
    EXPECT_TRUE(summary->snapshotManifestBeforeOpen[1].present);
    EXPECT_TRUE(summary->snapshotManifestBeforeOpen[2].present);
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

// Without a hook between the first manifest and the copy (as the installed
// application runs it) the copy is made beside the manifest: same results,
// same refusals, nothing left behind.
TEST_F(ExporterFixture, WithoutAHookTheCopyRunsBesideTheManifest) {
    fs::create_directories(database.parent_path());
    writeStoreDatabase(database, {});
    {
        RawDatabase writer(database);
        writer.exec("PRAGMA journal_mode=WAL");
        writer.insert(RawDatabase::rowFor(makeEvent(1)));
        writer.insert(RawDatabase::rowFor(makeEvent(2)));
        auto o = options();
        // With no hook there is no gap between the first manifest and the copy, so both manifests
        // must be equal.
        o.beforeSnapshotCopy = nullptr;
        auto summary = run(o);
        ASSERT_TRUE(summary.has_value()) << summary.error().description();
        EXPECT_EQ(summary->exportedEvents, 2);
        EXPECT_EQ(summary->snapshotManifestBeforeOpen, summary->sourceStoreManifestBefore);
        EXPECT_TRUE(summary->snapshotManifestBeforeOpen[1].present);
        EXPECT_EQ(area.snapshotFolderCount(), 0);
    }
    // The output of the successful run is removed so the refusal cases can check that none is
    // created; the writer is closed at this point, so the side files are removed by hand.
    fs::remove(output);
    const fs::path wal = fs::path(database.native() + "-wal");
    const fs::path shm = fs::path(database.native() + "-shm");
    const fs::path journal = fs::path(database.native() + "-journal");
    fs::remove(wal);
    fs::remove(shm);
    struct Case {
        std::string name;
        std::function<void()> arrange;
        ExportError error;
    };
    const std::vector<Case> cases = {
        {"WAL without SHM", [&] { writeFile(wal, ""); },
         ExportError::snapshotIntegrityFailed("WAL and SHM must either both be present or both be absent")},
        {"journal at start", [&] { writeFile(journal, ""); },
         ExportError::snapshotIntegrityFailed("a rollback journal is present; close the writer and retry")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto o = options();
        o.beforeSnapshotCopy = nullptr;
        auto summary = run(o);
        ASSERT_FALSE(summary.has_value());
        // The same side-file rules apply without the hook, with the same error texts.
        EXPECT_EQ(summary.error(), c.error) << summary.error().description();
        EXPECT_EQ(area.snapshotFolderCount(), 0);
        EXPECT_FALSE(fs::exists(output));
        for (const auto& side : {wal, shm, journal}) fs::remove(side);
    }
}

// beforeSecureOutputWrite runs after the output policy check. It swaps the output's parent folder
// for a link to another folder, and the exporter must notice that the path changed and write
// nothing into the linked folder.
TEST_F(ExporterFixture, ParentSwappedForALinkBeforeTheWriteIsRefused) {
    writeStoreDatabase(database, {makeEvent(1)});
    fs::create_directories(output.parent_path());
    fs::create_directories(temp / "attacker");
    auto o = options();
    o.beforeSecureOutputWrite = [&]() -> Exporter::Result<void> {
        // The folder is still empty because nothing has been written yet, so remove succeeds and
        // the link can take its name.
        fs::remove(output.parent_path());
        fs::create_directory_symlink(temp / "attacker", output.parent_path());
        return {};
    };
    auto summary = run(o);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), ExportError::unsafeProductStoreOutput(
                                   (temp / "attacker" / "feedback.jsonl").native(),
                                   "output path changed after policy validation"));
    // The refusal is reported with the resolved path, and the linked folder must stay empty.
    EXPECT_TRUE(fs::is_empty(temp / "attacker"));

    // An error from a hook ends the export like any other, snapshot removed.
    auto failing = options();
    // A hook that returns an error ends the export with that same error, and the snapshot must
    // still be removed.
    failing.beforeSnapshotCopy = []() -> Exporter::Result<void> {
        return std::unexpected(ExportError::openFailed("injected"));
    };
    // A different output path is used because the fixture's output folder is now a link.
    auto injected = Exporter::exportSnapshot(database, temp / "other.jsonl", registry, failing);
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error(), ExportError::openFailed("injected"));
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

}  // namespace
}  // namespace verified_feedback_exporter_test
}  // namespace kelvora::test::verified_export
