#pragma once
// ImportCullWorkflowGuide: the next step of a cull that the workspace shows
// the photographer (choose a source, scan, wait for the scan or the on-device
// analysis, review pending bursts, review and export the keepers, done), with
// the texts and symbol of its control. Plain value; any thread. The workspace
// decides which step applies; the steps' values live here.

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/enum_strings.h"

namespace kelvora {

struct ImportCullWorkflowGuide {
    // What the next-step control does. The guide never produces `analyzeAI`;
    // given that action the control starts an analysis of the pending photos.
    enum class Action { chooseSource, scanSource, waitForScan, analyzeAI, waitForAI, reviewPendingBursts, reviewKeepers, complete };

    Action action = Action::chooseSource;
    std::string title;
    std::string detail;       // one line, shown as the control's help
    std::string systemImage;  // symbol name; the widget layer maps it to a bundled icon
    bool isEnabled = false;

    bool operator==(const ImportCullWorkflowGuide&) const = default;

    // The steps. Counts are plain decimals without grouping.
    static ImportCullWorkflowGuide chooseSourceStep();
    static ImportCullWorkflowGuide scanStep();
    static ImportCullWorkflowGuide scanningStep();
    // "N photos left; R ready" while N >= 1, "--" otherwise.
    static ImportCullWorkflowGuide analyzingStep(std::int64_t photosLeft, std::int64_t readyCount);
    // "N photos queued for local scoring".
    static ImportCullWorkflowGuide aiStartingStep(std::int64_t pendingCount);
    // "N photos left; R ready".
    static ImportCullWorkflowGuide aiFinishingStep(std::int64_t pendingCount, std::int64_t analyzedCount);
    static ImportCullWorkflowGuide startReviewStep();
    // "K selected".
    static ImportCullWorkflowGuide reviewAndExportStep(std::int64_t keeperCount);
    static ImportCullWorkflowGuide cullCompleteStep();

    // The short label of the toolbar's next-step control.
    std::string toolbarTitle() const;
};

template <> struct EnumStrings<ImportCullWorkflowGuide::Action> {
    using E = ImportCullWorkflowGuide::Action;
    static constexpr std::string_view typeName = "ImportCullWorkflowGuide.Action";
    static constexpr std::array<EnumCase<E>, 8> cases{{
        {E::chooseSource, "chooseSource"},
        {E::scanSource, "scanSource"},
        {E::waitForScan, "waitForScan"},
        {E::analyzeAI, "analyzeAI"},
        {E::waitForAI, "waitForAI"},
        {E::reviewPendingBursts, "reviewPendingBursts"},
        {E::reviewKeepers, "reviewKeepers"},
        {E::complete, "complete"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

}  // namespace kelvora
