// The store manifest and the private read-only snapshot.

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/write_all.h"
#include "export_fixtures.h"

namespace kelvora::test::verified_export {
namespace feedback_database_snapshot_test {
namespace {

// Checks how the exporter reads the feedback database and makes a private read-only copy of it.
// storeManifest records four entries: the database first, then side files, with the WAL at index 1
// and the rollback journal at index 3, each with presence, byte count and SHA-256.
// createReadOnlySnapshot copies into a new owner-only folder in the test's PrivateTemporaryArea
// and proves the copy against that manifest. storeManifestWithEarlySnapshot starts a copy while
// the manifest is read and hands it over only once proved. Links, second hard links, appends
// during a copy, digest mismatches and a listed rollback journal must each give
// snapshotIntegrityFailed and leave no snapshot folder or partial file.
struct SnapshotFixture : ::testing::Test {
    ScopedTempDir temp;
    // Declared after temp because members are initialised in declaration order, so temp already
    // exists when this path is built.
    ScopedEnv storageRoot{"KELVORA_RUNTIME_STORAGE_ROOT", (temp / "runtime").native()};
    PrivateTemporaryArea area{temp / "tmp"};
    fs::path database = temp / "data" / "import-ai.sqlite";

    // Each test starts from a store file holding events 1 and 2, written by the store's own
    // writer.
    void SetUp() override { writeStoreDatabase(database, {makeEvent(1), makeEvent(2)}); }

    Exporter::Result<Exporter::ReadOnlySnapshot> snapshot() {
        auto manifest = Exporter::storeManifest(database);
        if (!manifest) return std::unexpected(manifest.error());
        // The digest passed in is computed from the very manifest just read, so the snapshot is
        // proved against that state.
        return Exporter::createReadOnlySnapshot(database, *manifest, Exporter::manifestSHA256(*manifest), area.manager());
    }
};

TEST_F(SnapshotFixture, DatabaseWithoutSideFilesCopiesOneSealedFile) {
    auto manifest = Exporter::storeManifest(database);
    ASSERT_TRUE(manifest.has_value());
    // Four entries, the database and then its side files; here only the database exists.
    ASSERT_EQ(manifest->size(), 4u);
    EXPECT_TRUE((*manifest)[0].present);
    EXPECT_EQ((*manifest)[0].byteCount, static_cast<std::int64_t>(fs::file_size(database)));
    EXPECT_EQ((*manifest)[0].sha256, sha256Hex(readFile(database)));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE((*manifest)[i].present);
        // An absent side file carries no byte count at all, not zero.
        EXPECT_FALSE((*manifest)[i].byteCount.has_value());
    }
    EXPECT_EQ((*manifest)[1].filename, "import-ai.sqlite-wal");
    EXPECT_EQ((*manifest)[3].component, "rollbackJournal");

    auto copy = snapshot();
    ASSERT_TRUE(copy.has_value()) << copy.error().description();
    EXPECT_TRUE(copy->directoryURL.filename().native().starts_with("Kelvora-verified-feedback-v2-"));
    EXPECT_EQ(copy->manifestBeforeOpen, *manifest);
    struct stat folder {}, file {};
    ASSERT_EQ(::stat(copy->directoryURL.c_str(), &folder), 0);
    // Mode 0700 leaves the folder to its owner alone, and 0400 below makes the copy read-only for
    // the owner.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    ASSERT_EQ(::stat(copy->databaseURL.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0400u);
    // Exactly one entry in the folder: with no side files present, none are copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy->directoryURL), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(copy->databaseURL), readFile(database));
    ASSERT_TRUE(Exporter::removeSnapshotDirectory(copy->directoryURL).has_value());
    // After removeSnapshotDirectory no snapshot folder remains.
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

// Files of several 1 MiB chunks are hashed on a helper thread while the next
// chunks are read and written: digests, byte counts and copies must still be
// exact at every chunk boundary and at a partial last chunk.
TEST_F(SnapshotFixture, MultiChunkFilesHashAndCopyExactly) {
    constexpr std::size_t kChunk = 1 << 20;
    // Sizes of exactly one chunk, one byte past it, several whole chunks, and several chunks plus
    // a partial one: the edges where overlapped hashing could drop or repeat bytes.
    for (const std::size_t size : {kChunk, kChunk + 1, 3 * kChunk, 5 * kChunk + 12345}) {
        SCOPED_TRACE(size);
        const fs::path source = temp / ("large-" + std::to_string(size));
        std::string bytes(size, '\0');
        // A pattern that varies along the file, so a shifted or repeated chunk would change the
        // digest.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        writeFile(source, bytes);
        const std::string expected = sha256Hex(bytes);

        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto digest = Exporter::digestDescriptor(fd, "database");
        ::close(fd);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(digest->byteCount, static_cast<std::int64_t>(size));
        EXPECT_EQ(digest->sha256, expected);

        const fs::path destination = temp / ("copy-" + std::to_string(size));
        ImportAIVerifiedFeedbackV2StoreFileEvidence evidence{"database", source.filename().native(), true,
                                                             static_cast<std::int64_t>(size), expected};
        auto copied = Exporter::copyRegularFileReadOnly(source, destination, evidence);
        ASSERT_TRUE(copied.has_value()) << copied.error().description();
        EXPECT_TRUE(readFile(destination) == bytes);

        // One flipped byte in the last chunk is found.
        evidence.sha256 = sha256Hex(bytes.substr(0, size - 1) + static_cast<char>(bytes.back() ^ 1));
        // The evidence now claims the digest of the same bytes with the last byte's low bit
        // flipped, so only the final chunk differs.
        auto differing = Exporter::copyRegularFileReadOnly(source, temp / "differing", evidence);
        ASSERT_FALSE(differing.has_value());
        EXPECT_EQ(differing.error(),
                  ExportError::snapshotIntegrityFailed("copied database differs from the pre-copy manifest"));
        // A copy that fails its proof is removed.
        EXPECT_FALSE(fs::exists(temp / "differing"));
    }
}

TEST_F(SnapshotFixture, ManifestRefusesLinksAndSecondHardLinks) {
    const fs::path linked = temp / "data" / "linked.sqlite";
    // A symbolic link to the database is refused even though it points at a valid store.
    fs::create_symlink(database, linked);
    auto viaLink = Exporter::storeManifest(linked);
    ASSERT_FALSE(viaLink.has_value());
    EXPECT_EQ(viaLink.error(),
              ExportError::snapshotIntegrityFailed("source database must be a regular non-symbolic-link file"));

    // Once the file has a second hard link, the manifest of the real path fails too.
    fs::create_hard_link(database, temp / "data" / "second-name");
    auto twoLinks = Exporter::storeManifest(database);
    ASSERT_FALSE(twoLinks.has_value());
    EXPECT_EQ(twoLinks.error(),
              ExportError::snapshotIntegrityFailed("source database must have exactly one physical link"));
}

// Appends a byte to the source database the first time the copy writes.
fs::path gAppendTarget;
// Uses gAppendTarget and clears it, so only the first write appends one byte to the source before
// writing as asked. Installed through ScopedWriteCallForTesting in the tests below.
ssize_t appendingWrite(int fd, const void* buffer, std::size_t count) {
    if (!gAppendTarget.empty()) {
        const int source = ::open(gAppendTarget.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (source >= 0) {
            (void)!::write(source, "x", 1);
            ::close(source);
        }
        gAppendTarget.clear();
    }
    return ::write(fd, buffer, count);
}

TEST_F(SnapshotFixture, AppendWhileCopyingFailsAndLeavesNoPartialCopy) {
    auto manifest = Exporter::storeManifest(database);
    ASSERT_TRUE(manifest.has_value());
    gAppendTarget = database;
    // The hook lasts to the end of this scope, so the append lands while the snapshot copy is
    // being written.
    ScopedWriteCallForTesting hook(&appendingWrite);
    auto copy = Exporter::createReadOnlySnapshot(database, *manifest, Exporter::manifestSHA256(*manifest),
                                                 area.manager());
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error(), ExportError::snapshotIntegrityFailed("source database changed while copying"));
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

TEST_F(SnapshotFixture, CopyOfAFileThatDiffersFromTheManifestIsRemoved) {
    const fs::path destination = temp / "copy.sqlite";
    // Evidence that does not match the database, so the copy is refused and deleted.
    ImportAIVerifiedFeedbackV2StoreFileEvidence stale{"database", "import-ai.sqlite", true, 5, hex64('0')};
    auto copied = Exporter::copyRegularFileReadOnly(database, destination, stale);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), ExportError::snapshotIntegrityFailed("copied database differs from the pre-copy manifest"));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(SnapshotFixture, ListedRollbackJournalEndsTheSnapshotAndRemovesItsFolder) {
    auto manifest = Exporter::storeManifest(database);
    ASSERT_TRUE(manifest.has_value());
    (*manifest)[3].present = true;
    (*manifest)[3].byteCount = 0;
    (*manifest)[3].sha256 = sha256Hex("");
    // The manifest was edited to list an empty rollback journal that does not exist on disk; the
    // snapshot is refused on the manifest's entry alone, and its folder is removed.
    auto copy = Exporter::createReadOnlySnapshot(database, *manifest, Exporter::manifestSHA256(*manifest),
                                                 area.manager());
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error(), ExportError::snapshotIntegrityFailed("rollback journal cannot be exported safely"));
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

// The copy made beside the first manifest: proved against it exactly as a
// copy made after it, and only when the manifest's checks will accept what is
// there. Whatever is not handed over is removed.
TEST_F(SnapshotFixture, EarlyCopyBesideTheManifestIsProvedAgainstIt) {
    {
        // Reads the manifest while a copy is made; the manifest must equal a plain storeManifest
        // call.
        auto both = Exporter::storeManifestWithEarlySnapshot(database, area.manager());
        ASSERT_TRUE(both.manifest.has_value());
        EXPECT_EQ(*both.manifest, *Exporter::storeManifest(database));
        // The outer optional is empty when no copy was started; the inner result holds the copy or
        // the error from its proof.
        auto early = both.takeSnapshot();
        ASSERT_TRUE(early.has_value());
        ASSERT_TRUE(early->has_value()) << (*early).error().description();
        const auto& copy = **early;
        EXPECT_EQ(copy.manifestBeforeOpen, *both.manifest);
        EXPECT_EQ(copy.manifestSHA256BeforeOpen, Exporter::manifestSHA256(*both.manifest));
        EXPECT_EQ(readFile(copy.databaseURL), readFile(database));
        struct stat file {};
        ASSERT_EQ(::stat(copy.databaseURL.c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0400u);
        ASSERT_TRUE(Exporter::removeSnapshotDirectory(copy.directoryURL).has_value());
    }
    {
        // Not taken: removed with the result.
        auto both = Exporter::storeManifestWithEarlySnapshot(database, area.manager());
        ASSERT_TRUE(both.snapshot.has_value());
        // One folder exists while the result is alive and none after its scope ends.
        EXPECT_EQ(area.snapshotFolderCount(), 1);
    }
    EXPECT_EQ(area.snapshotFolderCount(), 0);

    // States the manifest's checks refuse: no copy is started at all.
    const fs::path wal = fs::path(database.native() + "-wal");
    const fs::path journal = fs::path(database.native() + "-journal");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> undo;
        // Whether storeManifest itself succeeds in this state; in no case is a copy started.
        bool manifestSucceeds;
    };
    const std::vector<Case> cases = {
        {"WAL without SHM", [&] { writeFile(wal, "w"); }, [&] { fs::remove(wal); }, true},
        {"rollback journal", [&] { writeFile(journal, "j"); }, [&] { fs::remove(journal); }, true},
        {"database missing", [&] { fs::rename(database, temp / "aside"); },
         [&] { fs::rename(temp / "aside", database); }, true},
        {"database is a link",
         [&] {
             fs::rename(database, temp / "aside");
             fs::create_symlink(temp / "aside", database);
         },
         [&] {
             fs::remove(database);
             fs::rename(temp / "aside", database);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto both = Exporter::storeManifestWithEarlySnapshot(database, area.manager());
        auto alone = Exporter::storeManifest(database);
        EXPECT_EQ(both.manifest.has_value(), c.manifestSucceeds);
        // Both reads agree in every case, errors included.
        EXPECT_EQ(both.manifest, alone);
        EXPECT_FALSE(both.snapshot.has_value());
        EXPECT_EQ(area.snapshotFolderCount(), 0);
        c.undo();
    }
}

// A manifest opened now and hashed beside the caller gives what
// storeManifest gives, errors included. Held until finish(), it stands for
// that moment: whatever changed after the files were opened (content, a new
// side file, a replaced file) is in the result, as a manifest taken then.
TEST_F(SnapshotFixture, ManifestReadingInTwoHalvesEqualsTheManifestAtItsEnd) {
    const fs::path wal = fs::path(database.native() + "-wal");
    const fs::path shm = fs::path(database.native() + "-shm");
    struct Case {
        std::string name;
        std::function<void()> arrange;  // before the reading starts
        std::function<void()> change;   // between start and finish
    };
    const std::vector<Case> cases = {
        {"unchanged", nullptr, nullptr},
        {"WAL and SHM unchanged",
         [&] {
             writeFile(wal, std::string((1 << 20) + 5, 'w'));  // more than one chunk
             writeFile(shm, "s");
         },
         nullptr},
        {"database appended to", nullptr, [&] { writeFile(database, readFile(database) + "x"); }},
        {"WAL rewritten in place",
         [&] { writeFile(wal, "one"); writeFile(shm, "s"); },
         [&] {
             const int fd = ::open(wal.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "two", 3, 0), 3);
             ::close(fd);
         }},
        {"side files appear", nullptr, [&] { writeFile(wal, "w"); writeFile(shm, "s"); }},
        {"SHM disappears", [&] { writeFile(wal, "w"); writeFile(shm, "s"); }, [&] { fs::remove(shm); }},
        {"database replaced",
         nullptr,
         [&] {
             writeFile(temp / "other", readFile(database).substr(1) + "y");
             fs::rename(temp / "other", database);
         }},
        {"database gets a second link", nullptr, [&] { fs::create_hard_link(database, temp / "second"); }},
        // Errors: the first file in table order wins, whatever order they are hashed in.
        {"database with two links, WAL a link",
         [&] {
             fs::create_hard_link(database, temp / "second");
             fs::create_symlink(temp / "elsewhere", wal);
         },
         nullptr},
        {"SHM a link", [&] { writeFile(wal, "w"); fs::create_symlink(temp / "elsewhere", shm); }, nullptr},
    };
    const std::string original = readFile(database);
    auto reset = [&] {
        for (const auto& extra : {wal, shm, temp / "second"}) fs::remove(extra);
        writeFile(temp / "restore", original);
        fs::rename(temp / "restore", database);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool hold : {false, true}) {
            for (const bool sideFilesFirst : {false, true}) {
                // A change needs the held reading, so change cases run only with hold true.
                if (c.change && !hold) continue;
                // reset removes the side files and the second link and puts the database back by
                // rename, so each combination starts from the same bytes.
                reset();
                if (c.arrange) c.arrange();
                const auto before = Exporter::storeManifest(database);
                Exporter::StoreManifestReading reading(database, hold, sideFilesFirst);
                if (sideFilesFirst) reading.waitForSideFiles();
                if (c.change) c.change();
                const auto finished = reading.finish();
                // The finished result must equal a manifest taken after the change and, when
                // something changed, differ from the one taken before.
                EXPECT_EQ(finished, Exporter::storeManifest(database)) << hold << sideFilesFirst;
                if (c.change) {
                    EXPECT_NE(finished, before);
                }
            }
        }
    }
    reset();
}

// Proved beside the caller: the snapshot is handed over at once and its
// manifest is filled in when the proof is finished.
TEST_F(SnapshotFixture, EarlyCopyProvedBesideTheCaller) {
    const fs::path wal = fs::path(database.native() + "-wal");
    const fs::path shm = fs::path(database.native() + "-shm");
    // A WAL of more than two chunks, plus an SHM, so the snapshot has side files to copy too.
    writeFile(wal, std::string((2 << 20) + 7, 'w'));
    writeFile(shm, "s");
    // With proof beside the caller, the snapshot can be taken before its proof ends; its manifest
    // fields stay empty until finishProof.
    auto both =
        Exporter::storeManifestWithEarlySnapshot(database, area.manager(), Exporter::EarlySnapshotProof::beside);
    ASSERT_TRUE(both.manifest.has_value());
    EXPECT_EQ(*both.manifest, *Exporter::storeManifest(database));
    both.waitBeforeOpen();
    auto early = both.takeSnapshot();
    ASSERT_TRUE(early.has_value() && early->has_value());
    auto& copy = **early;
    EXPECT_TRUE(copy.manifestBeforeOpen.empty());
    ASSERT_TRUE(both.finishProof(copy).has_value());
    EXPECT_EQ(copy.manifestBeforeOpen, *both.manifest);
    EXPECT_EQ(copy.manifestSHA256BeforeOpen, Exporter::manifestSHA256(*both.manifest));
    // The WAL is copied beside the snapshot database, under the database's name plus -wal.
    EXPECT_EQ(readFile(fs::path(copy.databaseURL.native() + "-wal")), readFile(wal));
    ASSERT_TRUE(Exporter::removeSnapshotDirectory(copy.directoryURL).has_value());
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

TEST_F(SnapshotFixture, AppendDuringTheEarlyCopyFailsAndLeavesNothing) {
    gAppendTarget = database;
    ScopedWriteCallForTesting hook(&appendingWrite);
    auto both = Exporter::storeManifestWithEarlySnapshot(database, area.manager());
    // The manifest may have read the file before or after the append, or
    // caught it while hashing; either way nothing unproved is handed over.
    if (!both.manifest) {
        EXPECT_EQ(both.manifest.error().kind, ErrorCase::snapshotIntegrityFailed);
        EXPECT_FALSE(both.snapshot.has_value());
    } else {
        ASSERT_TRUE(both.snapshot.has_value());
        ASSERT_FALSE(both.snapshot->has_value());
        EXPECT_EQ(both.snapshot->error().kind, ErrorCase::snapshotIntegrityFailed);
    }
    // Whichever branch ran, which depends on timing, no snapshot folder is left.
    EXPECT_EQ(area.snapshotFolderCount(), 0);
}

}  // namespace
}  // namespace feedback_database_snapshot_test
}  // namespace kelvora::test::verified_export
