#include "cli/verified_feedback_export/verified_feedback_exporter.h"

#include "cli/verified_feedback_export/chunked_work.h"
#include "cli/verified_feedback_export/verified_line_stream.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

namespace fs = std::filesystem;
namespace Storage = KelvoraRuntimeStorage;

namespace {

const ImportAIVerifiedFeedbackV2StoreFileEvidence* databaseEvidence(
    const ImportAIVerifiedFeedbackV2StoreManifest& manifest) {
    for (const auto& evidence : manifest)
        if (evidence.component == "database") return &evidence;
    return nullptr;
}

const ImportAIVerifiedFeedbackV2StoreFileEvidence* evidenceOf(const ImportAIVerifiedFeedbackV2StoreManifest& manifest,
                                                               std::string_view component) {
    for (const auto& evidence : manifest)
        if (evidence.component == component) return &evidence;
    return nullptr;
}

bool isPresent(const ImportAIVerifiedFeedbackV2StoreManifest& manifest, std::string_view component) {
    const auto* evidence = evidenceOf(manifest, component);
    return evidence && evidence->present;
}

// Removes the snapshot folder on the way out of a failed run (a failure to
// remove it then is ignored: the error that ended the run is reported).
class SnapshotGuard {
public:
    void hold(fs::path directory) { directory_ = std::move(directory); }
    std::expected<void, std::string> removeNow() {
        if (!directory_) return {};
        auto removed = removeSnapshotDirectory(*directory_);
        directory_.reset();
        return removed;
    }
    ~SnapshotGuard() {
        if (directory_) (void)removeSnapshotDirectory(*directory_);
    }

private:
    std::optional<fs::path> directory_;
};

}  // namespace

std::optional<fs::path> independentlyDerivedCanonicalProductionDatabaseURL(const std::optional<fs::path>& home) {
    if (!home || home->empty() || !home->is_absolute()) return std::nullopt;
    return *home / ".local" / "share" / "Kelvora" / "AIData" / "import-ai.sqlite";
}

std::optional<fs::path> independentlyDerivedCanonicalProductionDatabaseURL() {
    return independentlyDerivedCanonicalProductionDatabaseURL(Storage::currentAccountHomeDirectory());
}

Result<ImportAIVerifiedFeedbackV2Summary> exportInstalledProduction(
    const fs::path& outputURL, ImportPhotoIdentityRegistry& identityRegistry,
    const ImportAIVerifiedFeedbackV2OutputProtection& additionalOutputProtection) {
    if (!BuildInfo::isInstalledProductionBundle()) return std::unexpected(Error::installedProductionRequired());
    if (Storage::currentEnvironment() != ImportAIFeedbackEnvironment::prod)
        return std::unexpected(Error::installedProductionRequired());
    const auto executable = BuildInfo::executablePath();
    if (!executable ||
        lexicallyStandardizedURL(*executable).native() != BuildInfo::installedProductionBundlePath)
        return std::unexpected(Error::installedProductionRequired());
    const auto home = Storage::currentAccountHomeDirectory();
    if (!home) return std::unexpected(Error::installedProductionRequired());
    const auto database = ImportAIFeedbackRuntime::productionDatabaseURL(home);
    if (!database) return std::unexpected(Error::installedProductionRequired());

    std::error_code error;
    const fs::path output = outputURL.is_absolute() ? outputURL : fs::absolute(outputURL, error);
    if (error || output.empty())
        return std::unexpected(
            Error::unsafeProductStoreOutput(outputURL.native(), "unresolvable or cyclic symbolic-link output"));

    SnapshotExportOptions options;
    options.additionalOutputProtection = additionalOutputProtection;
    options.requireCanonicalProductionSource = true;
    return exportSnapshot(*database, output, identityRegistry, options);
}

Result<ImportAIVerifiedFeedbackV2Summary> exportSnapshot(const fs::path& databaseURL, const fs::path& outputURL,
                                                         ImportPhotoIdentityRegistry& identityRegistry,
                                                         const SnapshotExportOptions& options) {
    // 1. The source database: its folder resolved, its own name kept (the file
    // itself is never followed).
    const fs::path standardizedDatabase = lexicallyStandardizedURL(databaseURL);
    const auto resolvedParent = canonicalOutputURL(standardizedDatabase.parent_path());
    if (!resolvedParent)
        return std::unexpected(
            Error::snapshotIntegrityFailed("source database parent is unresolvable or cyclic symbolic-linked"));
    const fs::path sourceDatabase = *resolvedParent / standardizedDatabase.filename();

    // 2. Only the canonical production database, byte for byte: Linux paths
    // are case-sensitive, so a path differing in case is another file.
    if (options.requireCanonicalProductionSource) {
        const auto canonical = independentlyDerivedCanonicalProductionDatabaseURL(
            options.canonicalAccountHomeDirectory ? options.canonicalAccountHomeDirectory
                                                  : Storage::currentAccountHomeDirectory());
        if (!canonical) return std::unexpected(Error::installedProductionRequired());
        const fs::path expected = lexicallyStandardizedURL(*canonical);
        if (sourceDatabase.native() != expected.native() ||
            resolvedParent->native() != expected.parent_path().native())
            return std::unexpected(Error::installedProductionRequired());
    }

    // 3. The output, resolved; a relative path names no place here and is
    // refused in the secure writer's words (the command line makes its path
    // absolute first).
    if (!outputURL.is_absolute())
        return std::unexpected(Error::secureOutputWriteFailed("output must be an absolute file path"));
    const auto resolvedOutput = canonicalOutputURL(outputURL);
    if (!resolvedOutput)
        return std::unexpected(
            Error::unsafeProductStoreOutput(outputURL.native(), "unresolvable or cyclic symbolic-link output"));
    const fs::path output = *resolvedOutput;

    // 4. Never the database or a side file.
    std::vector<fs::path> protectedDatabasePaths;
    for (std::string_view suffix : {"", "-journal", "-shm", "-wal"})
        protectedDatabasePaths.push_back(fs::path(sourceDatabase.native() + std::string(suffix)));
    const std::string loweredOutput = lowercasedPath(output.native());
    for (const auto& path : protectedDatabasePaths)
        if (loweredOutput == lowercasedPath(path.native())) return std::unexpected(Error::unsafePathCollision());

    // 5.-6. Never a protected location.
    auto protection = ImportAIVerifiedFeedbackV2OutputProtection::productionDefaults(*options.fileManager);
    protection.rules.insert(protection.rules.end(), options.additionalOutputProtection.rules.begin(),
                            options.additionalOutputProtection.rules.end());
    if (auto rule = protectedOutputRule(output, protection))
        return std::unexpected(Error::unsafeProductStoreOutput(output.native(), rule->label));
    {
        const auto& fileManager = RuntimeFileManager::defaultManager();
        const auto canonical = Storage::canonicalFileURL(output, fileManager, 0);
        if (!canonical ||
            Storage::isInsideProtectedProductStore(
                *canonical, Storage::protectedProductStoreRoots(fileManager, options.protectedStoreFixtureHomeDirectory),
                fileManager))
            return std::unexpected(
                Error::unsafeProductStoreOutput(output.native(), "canonical account/Foundation product store"));
    }

    // 7. The first source manifest. Without a hook to run between it and the
    // copy, the copy is made during it (one read of each file for both) and
    // its proof goes on beside the rows until step 9's verdict is due.
    std::optional<ManifestWithEarlySnapshot> early;
    if (!options.beforeSnapshotCopy)
        early.emplace(
            storeManifestWithEarlySnapshot(sourceDatabase, *options.fileManager, EarlySnapshotProof::beside));
    auto sourceBefore = early ? std::move(early->manifest) : storeManifest(sourceDatabase);
    if (!sourceBefore) return std::unexpected(sourceBefore.error());
    const std::string sourceBeforeSHA = manifestSHA256(*sourceBefore);
    const auto* databaseBefore = databaseEvidence(*sourceBefore);
    if (!databaseBefore || !databaseBefore->present || !databaseBefore->sha256)
        return std::unexpected(Error::databaseMissing(sourceDatabase.native()));
    if (isPresent(*sourceBefore, "rollbackJournal"))
        return std::unexpected(
            Error::snapshotIntegrityFailed("a rollback journal is present; close the writer and retry"));
    if (isPresent(*sourceBefore, "wal") != isPresent(*sourceBefore, "shm"))
        return std::unexpected(
            Error::snapshotIntegrityFailed("WAL and SHM must either both be present or both be absent"));

    // 8.
    if (options.beforeSnapshotCopy)
        if (auto ok = options.beforeSnapshotCopy(); !ok) return std::unexpected(ok.error());

    // 9. The private snapshot.
    // A copy that does not match the first manifest usually means the
    // application wrote the database meanwhile; say so when the source
    // itself no longer matches.
    auto snapshotFailure = [&](const Error& error) -> Error {
        if (error.kind == Error::Case::snapshotIntegrityFailed) {
            auto now = storeManifest(sourceDatabase);
            if (!now || *now != *sourceBefore) return Error::databaseChangedDuringExport();
        }
        return error;
    };
    SnapshotGuard guard;
    auto earlySnapshot = early ? early->takeSnapshot() : std::nullopt;
    auto snapshot = earlySnapshot
                        ? std::move(*earlySnapshot)
                        : createReadOnlySnapshot(sourceDatabase, *sourceBefore, sourceBeforeSHA, *options.fileManager);
    if (!snapshot) return std::unexpected(snapshotFailure(snapshot.error()));
    guard.hold(snapshot->directoryURL);

    // 10.-13. The rows, from the copy only, checked and encoded while SQLite
    // reads them. Nothing reads the source any more, so its last manifest
    // (14) is read from now on and proved unchanged once the rows are
    // verified; the copy's manifest after reading (11) is opened before
    // SQLite and proved unchanged once the connection is closed. Either is
    // taken again at its own step when anything changed. The verdicts keep
    // the steps' order: the copy, the read, the copy unchanged, the rows, the
    // encoding, the source.
    const std::string openMode = "mode=ro";
    StoreManifestReading sourceAfterReading(sourceDatabase, true);
    StoreManifestReading snapshotAfterReading(snapshot->databaseURL, true);
    if (early) early->waitBeforeOpen();
    auto lines = readVerifiedLines(snapshot->databaseURL, openMode, identityRegistry);
    if (early)
        if (auto proved = early->finishProof(*snapshot); !proved)
            return std::unexpected(snapshotFailure(proved.error()));
    if (!lines) return std::unexpected(lines.error());

    // 11. Reading changed nothing in the copy.
    auto snapshotAfter = snapshotAfterReading.finish();
    if (!snapshotAfter) return std::unexpected(snapshotAfter.error());
    const std::string snapshotAfterSHA = manifestSHA256(*snapshotAfter);
    if (*snapshotAfter != snapshot->manifestBeforeOpen || snapshotAfterSHA != snapshot->manifestSHA256BeforeOpen)
        return std::unexpected(Error::snapshotIntegrityFailed("SQLite changed the private snapshot opened as read-only"));

    // 12.-13. Verified records and the file content.
    if (lines->rowError) return std::unexpected(*lines->rowError);
    if (lines->encodeError) return std::unexpected(*lines->encodeError);
    // 14. The source did not change during the whole export.
    auto sourceAfter = sourceAfterReading.finish();
    if (!sourceAfter) return std::unexpected(sourceAfter.error());
    const std::string sourceAfterSHA = manifestSHA256(*sourceAfter);
    const auto* databaseAfter = databaseEvidence(*sourceAfter);
    if (*sourceAfter != *sourceBefore || sourceAfterSHA != sourceBeforeSHA || !databaseAfter ||
        databaseAfter->sha256 != databaseBefore->sha256)
        return std::unexpected(Error::databaseChangedDuringExport());

    // 15. The snapshot goes before anything is written.
    if (auto removed = guard.removeNow(); !removed)
        return std::unexpected(Error::snapshotCleanupFailed(removed.error()));
    // The removed copy's pages are freed when its last descriptors (those of
    // its manifest after reading) close, which takes a while for a large
    // file: that happens beside the write.
    Lane<bool> copyReleased([&] {
        snapshotAfterReading.closeFiles();
        return true;
    });

    // 16.-17.
    if (options.beforeSecureOutputWrite)
        if (auto ok = options.beforeSecureOutputWrite(); !ok) return std::unexpected(ok.error());
    if (auto written = securelyWriteOutput(lines->pieces, output, protectedDatabasePaths, protection,
                                           options.protectedStoreFixtureHomeDirectory);
        !written)
        return std::unexpected(written.error());

    // 18.
    ImportAIVerifiedFeedbackV2Summary summary;
    summary.databasePath = sourceDatabase.native();
    summary.outputPath = output.native();
    summary.databaseSHA256Before = *databaseBefore->sha256;
    summary.databaseSHA256After = *databaseAfter->sha256;
    summary.scannedEvents = lines->scannedEvents;
    summary.exportedEvents = lines->exportedEvents;
    summary.unknownEvents = lines->unknownEvents;
    summary.ambiguousEvents = lines->ambiguousEvents;
    summary.legacyEvents = lines->legacyEvents;
    summary.sqliteOpenMode = openMode;
    summary.sourceStoreManifestBefore = std::move(*sourceBefore);
    summary.sourceStoreManifestAfter = std::move(*sourceAfter);
    summary.sourceStoreManifestSHA256Before = sourceBeforeSHA;
    summary.sourceStoreManifestSHA256After = sourceAfterSHA;
    summary.snapshotManifestBeforeOpen = std::move(snapshot->manifestBeforeOpen);
    summary.snapshotManifestAfterRead = std::move(*snapshotAfter);
    summary.snapshotManifestSHA256BeforeOpen = snapshot->manifestSHA256BeforeOpen;
    summary.snapshotManifestSHA256AfterRead = snapshotAfterSHA;
    summary.snapshotRemoved = true;
    return summary;
}

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
