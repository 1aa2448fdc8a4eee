#pragma once
// BurstNavigation: the list the opened burst moves through, frozen
// when it was opened, its anchor photos, the relink to the burst that holds
// most of them after a rescan or regrouping, and the reset of the opened
// burst's keep-rule draft. It writes the bursts slice and, on a relink, the
// review position's photo selection and the scanner's selected photo.
//
// Main thread only. The slices, the model and the scanner view must outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"

namespace kelvora {

class BurstsSlice;
class ScanBurstGrouping;
class ScannerView;
class WorkspaceModel;

class BurstNavigation {
public:
    struct Collaborators {
        BurstsSlice& bursts;
        const WorkspaceModel& model;
        ScannerView& scanner;
        // The scan's burst grouping when one was made (its listed ids are
        // taken instead of listing them again); may return null.
        std::function<const ScanBurstGrouping*()> scanGrouping;
    };

    explicit BurstNavigation(Collaborators collaborators);

    // Cancels the burst-rule commit task and discards the rule draft.
    void resetOpenedBurstRuleDraft();
    // The burst's photo ids become the opened burst's anchors.
    void rememberOpenedBurstAnchors(const ImportBurstSummary& burst);
    // Freezes `summaries` as the list the opened burst moves through.
    void updateOpenedBurstNavigationContext(const std::string& openedID,
                                            const std::vector<ImportBurstSummary>& summaries);
    // The same without a copy: the list is held shared.
    void updateOpenedBurstNavigationContext(const std::string& openedID,
                                            const std::shared_ptr<const std::vector<ImportBurstSummary>>& summaries);
    void clearOpenedBurstNavigationContext();
    // Re-attaches the opened burst to `summaries`: by its id, else to the
    // burst holding most of its anchor photos (moving the burst and photo
    // selections, and the scanner's selected photo, with it). False, with
    // nothing changed, when no burst is open or no anchor photo is found.
    bool relinkOpenedBurstIfNeeded(const std::vector<ImportBurstSummary>& summaries);
    bool relinkOpenedBurstIfNeeded(const std::shared_ptr<const std::vector<ImportBurstSummary>>& summaries);

private:
    // Notes that the held ids are `list`'s, as of the fields' revisions now.
    void noteIDsMatch(const std::vector<ImportBurstSummary>* list);

    Collaborators c_;
    // The list the held ids were last found equal to, and the revisions of
    // the held list and ids then: while neither field was written since, the
    // same list has the same ids (a patch of its records keeps its ids and
    // order) and nothing needs comparing.
    struct Matched {
        const void* list = nullptr;
        std::uint64_t summariesRevision = 0;
        std::uint64_t idsRevision = 0;
    } matched_;
};

}  // namespace kelvora
