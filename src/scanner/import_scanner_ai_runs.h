#pragma once
// The scanner's seam to the AI runs and to decision-feedback recording.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/uuid.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_feedback_event.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"
#include "scanner/import_item_list.h"

namespace kelvora {

class ImportAIAnalysisStore;
class ImportScanner;

// A scan's cached analyses, readied off the main thread for publishing: the
// analyses of the scan's photos and, when there are any, the analysis of
// each row of the scan's list (see ImportItemList::lineage).
struct ImportCachedAIPublication {
    ImportAIAnalysesByID analyses;
    std::shared_ptr<ImportAIAnalysisRows> analysisByRow;
    std::uint64_t listLineage = 0;
};

// What the scanner needs of the AI runs and of decision-feedback recording.
// The scanner calls these at the documented moments; the default does
// nothing (no feedback, no cached analyses, no run to cancel), except the
// publication of cached analyses, which it performs itself. The analysis-run
// layer installs its own implementation with `ImportScanner::setAIRuns`.
class ImportScannerAIRuns {
public:
    virtual ~ImportScannerAIRuns() = default;

    // Main thread. Records one decision of the item at `position` of
    // `scanner.items()` (stamped with the scanner's feedback session and the
    // next sequence number). A position outside the list records nothing.
    // Reports nothing back; never undoes a mark.
    virtual void recordAIFeedback(ImportScanner& scanner, std::size_t position, ImportAIUserDecision decision,
                                  std::optional<ImportAIDecisionOrigin> origin,
                                  std::optional<ImportPhotoIdentity> preResolvedIdentity,
                                  std::optional<ImportPhotoIdentityStatus> preResolvedIdentityStatus,
                                  bool identityResolutionWasAttempted);

    // A background thread (never the main thread): the scanner calls it on
    // its one cache-loading thread while the scan waits. The reusable cached
    // analyses of the scanned items, by item id; empty without a pack.
    // `stop` is requested when the scan is superseded. `firstFound` (when
    // set) is called once, on the calling thread, as soon as the result is
    // known not to be empty (at the first reusable analysis, before the
    // rest are loaded and ranked): the scan shows its final list then.
    virtual ImportAIAnalysesByID currentCachedAIAnalyses(const ImportItemList& items,
                                                         ImportAIAnalysisStore& store,
                                                         const std::optional<ActiveModelPack>& pack,
                                                         ImportPhotoIdentityRegistry& identityRegistry,
                                                         std::stop_token stop,
                                                         const std::function<void()>& firstFound);

    // Any thread (the scan's, off the main thread). Readies cached analyses
    // for publishing: keeps those of the given items (and not null) and
    // tables each row's analysis for the items' lineage.
    static ImportCachedAIPublication cachedAIPublication(ImportAIAnalysesByID analyses, const ImportItemList& items);

    // Main thread. Publishes cached analyses for a scan: when any were kept
    // and `scanID` is still current, sets `aiAnalyses` (handing the row table
    // on while the scanner's list is of the lineage it was made for) and
    // rewrites the status to "<text before ' AI cache:'> AI cache: N ready.".
    // The default does exactly that.
    virtual void publishCachedAIAnalyses(ImportScanner& scanner, ImportCachedAIPublication publication,
                                         const Uuid& scanID);

    // Main thread. Cancels the running AI run's task, if any (a new scan
    // calls it; the scan then renews `activeAIAnalysisID` itself).
    virtual void cancelAIAnalysisTask();
};

}  // namespace kelvora
