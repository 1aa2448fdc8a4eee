/*
 * Builds the next-step values the cull workspace shows, one factory per step, each a braced
 * aggregate in field order: action, title, detail, symbol name, enabled flag. Only the scan,
 * review and choose-source steps come out enabled; the waiting and completed steps are shown but
 * cannot be pressed. Counts go through fmt without grouping. toolbarTitle then maps a step's
 * action to a shorter label, keeping the step's own title only where the action alone does not say
 * enough.
 */
#include "engine/analysis/import_cull_workflow_guide.h"

#include <fmt/format.h>

namespace kelvora {

namespace {

// One symbol for the three AI waiting steps, so starting, analysing and finishing show the same
// icon.
constexpr const char* brainSymbol = "brain.head.profile";

// Shared by analyzingStep and aiFinishingStep, so both read alike: left 12 and ready 5 give "12
// photos left; 5 ready".
std::string photosLeftDetail(std::int64_t left, std::int64_t ready) {
    return fmt::format("{} photos left; {} ready", left, ready);
}

}  // namespace

ImportCullWorkflowGuide ImportCullWorkflowGuide::chooseSourceStep() {
    return {Action::chooseSource, "Choose Source", "No source selected", "externaldrive", true};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::scanStep() {
    return {Action::scanSource, "Scan", "Source ready", "arrow.clockwise", true};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::scanningStep() {
    return {Action::waitForScan, "Scanning", "Reading photos", "arrow.clockwise", false};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::analyzingStep(std::int64_t photosLeft, std::int64_t readyCount) {
    // A count of 0 or below gives "--" instead of "0 photos left; R ready".
    return {Action::waitForAI, "Analyzing AI", photosLeft >= 1 ? photosLeftDetail(photosLeft, readyCount) : "--",
            brainSymbol, false};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::aiStartingStep(std::int64_t pendingCount) {
    return {Action::waitForAI, "AI Starting", fmt::format("{} photos queued for local scoring", pendingCount),
            brainSymbol, false};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::aiFinishingStep(std::int64_t pendingCount,
                                                                 std::int64_t analyzedCount) {
    // The analysed count fills the "ready" part of the shared text.
    return {Action::waitForAI, "AI Finishing", photosLeftDetail(pendingCount, analyzedCount), brainSymbol, false};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::startReviewStep() {
    return {Action::reviewPendingBursts, "Start Review",
            "Open the next review group that still needs a keeper, no-keeper, or attention decision.",
            "play.circle.fill", true};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::reviewAndExportStep(std::int64_t keeperCount) {
    return {Action::reviewKeepers, "Review & Export", fmt::format("{} selected", keeperCount), "checkmark.seal", true};
}

ImportCullWorkflowGuide ImportCullWorkflowGuide::cullCompleteStep() {
    return {Action::complete, "Cull Complete", "No bursts need review", "checkmark.circle", false};
}

std::string ImportCullWorkflowGuide::toolbarTitle() const {
    // All three waitForAI steps show "Analyzing" here whatever their title. analyzeAI and
    // reviewPendingBursts keep the step's title, so startReviewStep shows "Start Review".
    switch (action) {
        case Action::chooseSource: return "Choose Source";
        case Action::scanSource: return "Scan Source";
        case Action::waitForScan: return "Scanning";
        case Action::analyzeAI: return title;
        case Action::waitForAI: return "Analyzing";
        case Action::reviewPendingBursts: return title;
        case Action::reviewKeepers: return "Review & Export";
        case Action::complete: return "Done";
    }
    // Reached only for a value outside the enumerators.
    return title;
}

}  // namespace kelvora
