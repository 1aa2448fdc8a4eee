#pragma once
// The scanner's analysis runs and decision feedback: the analysis-run
// controller and the feedback recorder working on an `ImportScanner`'s
// observable state, installed as the scanner's AI-run collaborator.
//
// Threads: main thread, except `currentCachedAIAnalyses` (the scan's
// background thread). The object lives as long as the scanner holds it.

#include <memory>

#include "engine/runs/analysis_feedback_recorder.h"
#include "engine/runs/analysis_run_controller.h"
#include "scanner/import_scanner.h"

namespace kelvora {

class ScannerAnalysisRuns final : public ImportScannerAIRuns, private AnalysisRunHost {
public:
    // Installs a new instance as `scanner`'s AI-run collaborator and returns it.
    static std::shared_ptr<ScannerAnalysisRuns> install(ImportScanner& scanner,
                                                        AnalysisRunController::Options options = {},
                                                        ImportAIFeedbackWriteCoordinator* feedbackCoordinator = nullptr);

    // The scanner's collaborator when it is one of these (the default), else null.
    static ScannerAnalysisRuns* of(ImportScanner& scanner) {
        return dynamic_cast<ScannerAnalysisRuns*>(&scanner.aiRuns());
    }

    ScannerAnalysisRuns(ImportScanner& scanner, AnalysisRunController::Options options,
                        ImportAIFeedbackWriteCoordinator* feedbackCoordinator);
    ~ScannerAnalysisRuns() override;

    // The run entry points of the scanner.
    void analyzeAI(const std::optional<std::vector<std::filesystem::path>>& ids, bool force);
    // The same for a list of ids, read in place.
    void analyzeAIFor(const std::vector<std::filesystem::path>& ids, bool force);
    void cancelAIAnalysis(const std::optional<std::string>& statusMessage, bool recomputeRankings);
    AnalysisRunController& controller() { return *controller_; }

    // ImportScannerAIRuns
    void recordAIFeedback(ImportScanner& scanner, std::size_t position, ImportAIUserDecision decision,
                          std::optional<ImportAIDecisionOrigin> origin,
                          std::optional<ImportPhotoIdentity> preResolvedIdentity,
                          std::optional<ImportPhotoIdentityStatus> preResolvedIdentityStatus,
                          bool identityResolutionWasAttempted) override;
    ImportAIAnalysesByID currentCachedAIAnalyses(const ImportItemList& items,
                                                 ImportAIAnalysisStore& store,
                                                 const std::optional<ActiveModelPack>& pack,
                                                 ImportPhotoIdentityRegistry& identityRegistry,
                                                 std::stop_token stop,
                                                 const std::function<void()>& firstFound) override;
    void cancelAIAnalysisTask() override;

private:
    // AnalysisRunHost over the scanner.
    const std::vector<ImportMediaItem>& items() const override { return scanner_.items(); }
    std::size_t itemCount() const override { return scanner_.list().size(); }
    const ImportMediaItem& itemAt(std::size_t index) const override { return scanner_.list()[index]; }
    std::shared_ptr<const ImportMediaItem> sharedItemAt(std::size_t index) const override {
        return scanner_.list().entries()[index];
    }
    std::shared_ptr<const std::vector<std::shared_ptr<const ImportMediaItem>>> sharedItems() const override {
        return scanner_.list().sharedEntries();
    }
    std::optional<std::size_t> index(const std::filesystem::path& id) override {
        // The list's own table first: the scanner's lookup takes its id as a copy.
        if (auto position = scanner_.list().position(id)) return position;
        return scanner_.index(id);
    }
    void replaceItem(std::size_t index, ImportMediaItem item) override;
    const ImportAIAnalysesByID& aiAnalyses() const override { return scanner_.aiAnalyses(); }
    std::shared_ptr<const ImportAIAnalysesByID> sharedAIAnalyses() const override { return scanner_.sharedAIAnalyses(); }
    std::optional<std::int64_t> aiAnalysesRevision() const override { return scanner_.aiAnalysesRevision(); }
    void setAIAnalyses(ImportAIAnalysesByID analyses) override { scanner_.setAIAnalyses(std::move(analyses)); }
    void rewriteAIAnalyses(const AnalysesRewrite& rewrite) override { scanner_.rewriteAIAnalyses(rewrite); }
    void setAIAnalysis(const std::filesystem::path& id, std::shared_ptr<const ImportAIAnalysis> analysis) override {
        scanner_.setAIAnalysis(id, std::move(analysis));
    }
    void setAIAnalysisEntries(AnalysisEntries entries) override { scanner_.setAIAnalysisEntries(std::move(entries)); }
    const ImportAIProgress& aiProgress() const override { return scanner_.aiProgress(); }
    void setAIProgress(const ImportAIProgress& progress) override { scanner_.setAIProgress(progress); }
    const std::string& status() const override { return scanner_.status(); }
    void setStatus(const std::string& status) override { scanner_.setStatus(status); }
    Uuid activeAIAnalysisID() const override { return scanner_.activeAIAnalysisID(); }
    Uuid renewActiveAIAnalysisID() override { return scanner_.renewActiveAIAnalysisID(); }
    void cancelStableCullingStateRecovery() override { scanner_.cancelStableCullingStateRecovery(); }
    ImportAIFeedbackEnvironment feedbackEnvironment() const override { return scanner_.feedbackEnvironment(); }
    std::string feedbackSessionID() const override { return scanner_.feedbackSessionID(); }
    std::int64_t nextFeedbackEventSequence() override { return scanner_.nextFeedbackEventSequence(); }

    // The scanner's current services (they may be replaced at any time).
    void refreshServices();

    ImportScanner& scanner_;
    std::unique_ptr<AnalysisRunController> controller_;
    std::unique_ptr<AnalysisFeedbackRecorder> recorder_;
};

}  // namespace kelvora
