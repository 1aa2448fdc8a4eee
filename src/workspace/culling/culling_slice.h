#pragma once
// CullingSlice: the core loop of culling. It owns the culling part of the
// workspace state (culling_state.h: the viewer and the main photo of Photo
// Review, the rail review modes, compare), the keyboard actions behind the
// key table and the compare marks; where the photographer is (the
// selections, the opened burst, the keyboard focus) is the review
// position's, which the slice moves through its verbs. `handleImportKey` runs the key table (key_table.h) for one key
// press against the keyboard actions. The guidance, the burst navigation and
// the review surfaces' controls (culling_actions.h) are connected once the
// workspace has built their providers; until then each call is traced and
// does nothing. The parts it reads that are built after it (the model, the
// sessions and guidance slices, Best Shots) come in `Peers`, connected once.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/culling/culling_actions.h"
#include "workspace/culling/culling_state.h"
#include "workspace/position/position_state.h"

namespace kelvora {

class BestShots;
class BurstsSlice;
class CompareMarks;
class GuidanceSlice;
class ImportViewerSidebarContext;
class KeyboardActions;
class ReviewPosition;
class ScannerView;
class SelvaneSettingsStore;
class SessionsSlice;
class WorkspaceCore;
class WorkspaceModel;
struct ImportViewCaches;

class CullingSlice final : public WorkspaceSliceState<CullingField> {
public:
    // The parts of the workspace built after the slice.
    struct Peers {
        const WorkspaceModel* model = nullptr;
        SessionsSlice* sessions = nullptr;
        const GuidanceSlice* guidance = nullptr;
        // Made on first use by its owner.
        std::function<BestShots&()> bestShots;
        // Whether a burst opened from a Best Shots card is analysed when it
        // needs it (the UI workflow probe may turn it off).
        bool autoAnalyzeOpenings = true;
    };

    CullingSlice(WorkspaceCore& core, ReviewPosition& position, BurstsSlice& bursts);
    ~CullingSlice();
    CullingSlice(const CullingSlice&) = delete;
    CullingSlice& operator=(const CullingSlice&) = delete;

    // Connects the parts built after the slice; every read below of one of
    // them needs it.
    void connectPeers(Peers peers) { peers_ = std::move(peers); }

    // ------------------------------------------------------------ what the slice reads
    WorkspaceCore& core() const { return core_; }
    ScannerView& scanner() const;
    SelvaneSettingsStore& store() const;
    ImportViewCaches& caches() const;
    ImportViewerSidebarContext* viewerSidebarContext() const;
    ReviewPosition& position() const { return position_; }
    BurstsSlice& bursts() const { return bursts_; }
    const WorkspaceModel& model() const { return *peers_.model; }
    SessionsSlice& sessions() const { return *peers_.sessions; }
    const GuidanceSlice& guidance() const { return *peers_.guidance; }
    BestShots& bestShots() const { return peers_.bestShots(); }
    bool autoAnalyzeOpenings() const { return peers_.autoAnalyzeOpenings; }

    // ------------------------------------------------------------ parts
    KeyboardActions& keyboardActions() { return *keyboardActions_; }
    CompareMarks& compare() { return *compare_; }
    const CompareMarks& compare() const { return *compare_; }

    // The connected providers (a stand-in that traces each call while none
    // is); the references stay valid across connections.
    GuidanceActions& guidanceActions();
    BurstNavigationActions& burstNavigation();
    ReviewSurfaceControls& surfaceControls();
    // Connects a provider (null: back to the tracing stand-in).
    void connectActions(GuidanceActions* provider);
    void connectActions(BurstNavigationActions* provider);
    void connectActions(ReviewSurfaceControls* provider);

    // Runs the key table for one key press (none: a key with no mapping);
    // true when the press was consumed.
    bool handleImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);
    // Whether the key table would consume the press (runs nothing): the
    // window keeps such keys from menu and action shortcuts.
    bool claimsImportKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);

    // ------------------------------------------------------------ verbs of other folders
    void setShowsReviewCompletion(bool shows) { set<CullingField::showPrimaryReviewCompletion>(shows); }
    void setCompareSelection(std::optional<ImportCompareSelection> selection) {
        set<CullingField::compareSelection>(std::move(selection));
    }
    // Forgets the compare pane ids whose photos `gone` says left the shoot.
    template <class Gone> void forgetGoneComparePhotos(Gone&& gone) {
        if (gone(state().compareLeftID)) set<CullingField::compareLeftID>(std::nullopt);
        if (gone(state().compareRightID)) set<CullingField::compareRightID>(std::nullopt);
    }
    void setEyeSheetMode(bool on) { set<CullingField::eyeSheetMode>(on); }
    void closeViewerItem() { set<CullingField::viewerItem>(std::nullopt); }
    // What the viewer shows: `item` among `items`, inside `stack` (a Moment) when set.
    void showInViewer(ImportMediaItem item, ImportMediaItemList items, std::optional<ImportBurstStack> stack,
                      ImportPhotoIDSet leftOutIDs) {
        set<CullingField::viewerItemsSnapshot>(std::move(items));
        set<CullingField::viewerStackContext>(std::move(stack));
        set<CullingField::viewerStackLeftOutIDs>(std::move(leftOutIDs));
        set<CullingField::viewerItem>(std::move(item));
    }
    // The main photo pane reports its zoom and pan, and a command it carried out.
    void notePrimaryPhotoTransform(const PhotoViewportTransform& transform) {
        set<CullingField::primaryPhotoTransform>(transform);
    }
    void notePrimaryPhotoCommandDone(const Uuid& id) {
        const auto& command = state().primaryPhotoCommand;
        if (command && command->id == id) set<CullingField::primaryPhotoCommand>(std::nullopt);
    }

private:
    class ActionLinks;

    WorkspaceCore& core_;
    ReviewPosition& position_;
    BurstsSlice& bursts_;
    Peers peers_;
    std::unique_ptr<ActionLinks> links_;
    std::unique_ptr<CompareMarks> compare_;
    std::unique_ptr<KeyboardActions> keyboardActions_;
};

}  // namespace kelvora
