#include "scanner/import_scanner_ai_runs.h"

#include <string>
#include <utility>

#include "scanner/import_scanner.h"

namespace kelvora {

void ImportScannerAIRuns::recordAIFeedback(ImportScanner&, std::size_t, ImportAIUserDecision,
                                           std::optional<ImportAIDecisionOrigin>, std::optional<ImportPhotoIdentity>,
                                           std::optional<ImportPhotoIdentityStatus>, bool) {}

ImportAIAnalysesByID ImportScannerAIRuns::currentCachedAIAnalyses(const ImportItemList&,
                                                                  ImportAIAnalysisStore&,
                                                                  const std::optional<ActiveModelPack>&,
                                                                  ImportPhotoIdentityRegistry&, std::stop_token,
                                                                  const std::function<void()>&) {
    return {};
}

ImportCachedAIPublication ImportScannerAIRuns::cachedAIPublication(ImportAIAnalysesByID analyses,
                                                                     const ImportItemList& items) {
    ImportCachedAIPublication publication;
    publication.listLineage = items.lineage();
    // Kept in place, not copied: the map is handed over whole.
    std::erase_if(analyses, [&](const auto& entry) { return !entry.second || !items.position(entry.first); });
    if (analyses.empty()) return publication;
    // Each row's analysis as a reader of the published map finds it by the row's id.
    auto rows = std::make_shared<ImportAIAnalysisRows>(items.size());
    for (std::size_t row = 0; row < items.size(); ++row) {
        if (const auto found = analyses.find(items[row].id); found != analyses.end()) (*rows)[row] = found->second;
    }
    publication.analyses = std::move(analyses);
    publication.analysisByRow = std::move(rows);
    return publication;
}

void ImportScannerAIRuns::publishCachedAIAnalyses(ImportScanner& scanner, ImportCachedAIPublication publication,
                                                  const Uuid& scanID) {
    if (publication.analyses.empty() || scanner.activeScanID() != scanID) return;
    // The table holds for the list it was made for, which marks change
    // entry by entry but never in ids or order; for any other list the
    // workspace looks the analyses up.
    auto rows = publication.listLineage == scanner.list().lineage() ? std::move(publication.analysisByRow) : nullptr;
    const auto count = static_cast<std::int64_t>(publication.analyses.size());
    scanner.setAIAnalyses(std::move(publication.analyses), std::move(rows));
    std::string text = scanner.status();
    if (auto cut = text.find(" AI cache:"); cut != std::string::npos) text.resize(cut);
    scanner.setStatus(text + " AI cache: " + std::to_string(count) + " ready.");
}

void ImportScannerAIRuns::cancelAIAnalysisTask() {}

}  // namespace kelvora
