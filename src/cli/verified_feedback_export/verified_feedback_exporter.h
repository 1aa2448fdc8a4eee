#pragma once
// The verified feedback export: from the installed production application's
// analysis database, every decision feedback event whose photo identity still
// verifies, written as byte-exact JSON Lines. The live database is never
// opened (SQLite reads a sealed private copy), nothing is written into the
// product's stores or next to the database, identity lookups are read-only,
// and a database that changed while it was read ends the export with an
// error instead of an output. The application should be closed: a rollback
// journal, or any write during the run, ends it.
//
// Synchronous on the calling thread, no lock of its own; blocks on the disk
// (each source file is read twice, three times when a hook runs between the
// first manifest and the copy; each copy twice). Every failure is
// one ImportAIVerifiedFeedbackV2ExporterError; a failed run leaves neither an
// output file nor a snapshot folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "cli/verified_feedback_export/export_output_protection.h"
#include "cli/verified_feedback_export/feedback_database_snapshot.h"
#include "cli/verified_feedback_export/secure_export_output.h"
#include "cli/verified_feedback_export/verified_feedback_export_formats.h"
#include "cli/verified_feedback_export/verified_feedback_rows.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/runtime/runtime_file_manager.h"

namespace kelvora::ImportAIVerifiedFeedbackV2Exporter {

// A test seam run at one moment of the export; an error it returns ends the
// export like any other.
using ExportHook = std::function<Result<void>()>;

// The core's settings beyond the database, output and registry.
struct SnapshotExportOptions {
    // Rules added to the production defaults.
    ImportAIVerifiedFeedbackV2OutputProtection additionalOutputProtection;
    // Demands that the database is the canonical production database.
    bool requireCanonicalProductionSource = false;
    ExportHook beforeSnapshotCopy;        // after the first manifest, before the copy
    ExportHook beforeSecureOutputWrite;   // after the snapshot is removed, before the write
    // An extra home folder whose product stores also count as protected.
    std::optional<std::filesystem::path> protectedStoreFixtureHomeDirectory;
    // The account home the canonical database is derived from; none: the
    // process's account home (production always uses that).
    std::optional<std::filesystem::path> canonicalAccountHomeDirectory;
    // Where the snapshot folder is made (its per-user temporary folder).
    const RuntimeFileManager* fileManager = &RuntimeFileManager::defaultManager();
};

// The installed production export: refuses with installedProductionRequired
// unless this process is the installed production application
// (/opt/kelvora/bin/kelvora, channel prod, environment prod) with an account
// home; then exports the canonical database of that home. A relative
// `outputURL` is taken against the current folder. `identityRegistry` is the
// process-wide registry; `additionalOutputProtection` adds rules to the
// production defaults (the command line passes
// ImportAIVerifiedFeedbackV2OutputProtection::none).
Result<ImportAIVerifiedFeedbackV2Summary> exportInstalledProduction(
    const std::filesystem::path& outputURL, ImportPhotoIdentityRegistry& identityRegistry,
    const ImportAIVerifiedFeedbackV2OutputProtection& additionalOutputProtection);

// The export of any database (the core of the above).
Result<ImportAIVerifiedFeedbackV2Summary> exportSnapshot(const std::filesystem::path& databaseURL,
                                                         const std::filesystem::path& outputURL,
                                                         ImportPhotoIdentityRegistry& identityRegistry,
                                                         const SnapshotExportOptions& options = {});

// <account home>/.local/share/Kelvora/AIData/import-ai.sqlite, built from the
// account home itself (absolute only), or none.
std::optional<std::filesystem::path> independentlyDerivedCanonicalProductionDatabaseURL(
    const std::optional<std::filesystem::path>& accountHomeDirectory);
std::optional<std::filesystem::path> independentlyDerivedCanonicalProductionDatabaseURL();

}  // namespace kelvora::ImportAIVerifiedFeedbackV2Exporter
