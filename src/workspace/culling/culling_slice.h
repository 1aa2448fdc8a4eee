#pragma once
// CullingSlice: the core loop of culling. It owns the culling part of the
// workspace state (culling_state.h: the viewer and the main photo of Photo
// Review, the rail review modes, compare), the keyboard actions behind the
// key table and the compare marks; where the photographer is (the
// selections, the opened burst, the keyboard focus) is the review
// position's, which the slice moves through its verbs. `handleImportKey` runs the key table (key_table.h) for one key
// press against the keyboard actions. The guidance, the burst navigation and
// the review surfaces' controls (culling_actions.h) are the providers the
// workspace builds before the slice and passes to its constructor. The parts
// it reads that are built after it (the model, the sessions slice's review
// note, the guidance slice's practice, Best Shots) come in `Peers`,
// connected once.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "workspace/culling/culling_actions.h"
#include "workspace/culling/culling_state.h"

namespace kelvora {

class BurstsSlice;
class CompareMarks;
struct DoviKey;
class ImportViewerSidebarContext;
class KeyboardActions;
struct ModifierFlags;
class ReviewPosition;
class ScannerView;
class SelvaneSettingsStore;
class WorkspaceCore;
class WorkspaceModel;
struct ImportViewCaches;

class CullingSlice final : public WorkspaceSliceState<CullingField> {
public:
    // The parts of the workspace built after the slice.
    struct Peers {
        const WorkspaceModel* model = nullptr;
        // A burst's photo got a decision: the sessions slice notes the burst as reviewed.
        std::function<void()> noteBurstReviewed;
        // Whether the quickstart practice runs (the guidance slice's state).
        std::function<bool()> quickstartActive;
        // Made on first use by its owner.
        std::function<BestShotsFocus&()> bestShots;
        // Whether a burst opened from a Best Shots card is analysed when it
        // needs it (the UI workflow probe may turn it off).
        bool autoAnalyzeOpenings = true;
    };

    // What the keys, the selections and the review surfaces ask of parts
    // built after the slice; each must outlive the slice.
    struct Actions {
        GuidanceActions& guidance;
        BurstNavigationActions& navigation;
        ReviewSurfaceControls& surface;
    };

    CullingSlice(WorkspaceCore& core, ReviewPosition& position, BurstsSlice& bursts, Actions actions);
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
    void noteBurstReviewed() const { peers_.noteBurstReviewed(); }
    bool quickstartActive() const { return peers_.quickstartActive(); }
    BestShotsFocus& bestShots() const { return peers_.bestShots(); }
    bool autoAnalyzeOpenings() const { return peers_.autoAnalyzeOpenings; }

    // ------------------------------------------------------------ parts
    KeyboardActions& keyboardActions() { return *keyboardActions_; }
    CompareMarks& compare() { return *compare_; }
    const CompareMarks& compare() const { return *compare_; }

    // The providers; read them at each call, not once: a provider may be
    // put in place of another.
    GuidanceActions& guidanceActions() { return *guidance_; }
    BurstNavigationActions& burstNavigation() { return *navigation_; }
    ReviewSurfaceControls& surfaceControls() { return *surface_; }
    // Puts `provider` in place of the current one (tests record the calls
    // this way); it must outlive the slice or be replaced first.
    void connectActions(GuidanceActions& provider) { guidance_ = &provider; }
    void connectActions(BurstNavigationActions& provider) { navigation_ = &provider; }
    void connectActions(ReviewSurfaceControls& provider) { surface_ = &provider; }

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
    WorkspaceCore& core_;
    ReviewPosition& position_;
    BurstsSlice& bursts_;
    Peers peers_;
    GuidanceActions* guidance_;
    BurstNavigationActions* navigation_;
    ReviewSurfaceControls* surface_;
    std::unique_ptr<CompareMarks> compare_;
    std::unique_ptr<KeyboardActions> keyboardActions_;
};

}  // namespace kelvora
