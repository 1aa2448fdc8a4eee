#pragma once
// SecondaryReviewWindowModel: what the detached review window shows and
// does, without widgets. It reads the shared secondary review context and
// the scanner, holds the window's own view state (the loupe's and the three
// compare panes' transforms and commands, the active pane, the photo
// selected in the burst inspector), and runs the burst inspector's
// selection and culling operations and its keys.
//
// Every photo is read as the scanner's current copy when the scanner still
// holds its id, else as the snapshot the context carries, so no list ever
// drops a photo. Culling goes to the scanner with the photo's id (a photo it
// no longer holds changes nothing there) and is then reported through the
// window's callbacks.
//
// Change handlers follow the context: a new followed photo (while following)
// fits the loupe again at once; a new inspected burst resets the inspector's
// selection and a new selected moment re-selects the inspector's photo, both
// at the end of the sync that changed them (the context's next `revision`),
// when the burst's snapshots are written too.
// `changed` is emitted after every change of the view state, for the widgets.
//
// Main thread only. The context, the scanner and the store must outlive it.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>

#include "engine/core/dovi_key.h"
#include "engine/core/import_media_item.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "workspace/culling/key_table.h"
#include "workspace/secondary/import_secondary_review_context.h"

namespace kelvora {

class ScannerView;
class SelvaneSettingsStore;

// The window's ways into the workspace (each may be empty).
struct SecondaryReviewActions {
    using Path = std::filesystem::path;
    // A photo was picked or rated / cleared in the window.
    std::function<void(const Path&)> onKeeperMarked;
    std::function<void(const Path&)> onKeeperCleared;
    // The compare surface or the focus sheet made a photo current.
    std::function<void(const Path&)> onSelectPhoto;
    // The burst inspector moved to a photo with the arrow keys.
    std::function<void(const Path&)> onOpenBurstPhoto;
    // Carried for the burst inspector's content; the window never calls it.
    std::function<void()> onReturnToPhotoReview;
    std::function<void()> onMarkSuggestedKeepers;
    std::function<void()> onToggleNotPrioritized;
};

// What a key press in the burst inspector does.
enum class SecondaryBurstKeyAction {
    none,
    stepFocusMode,  // value: +1 forward, -1 backward
    markSuggestedKeepers,
    toggleNotPrioritized,
    move,  // value: step
    clear,
    rate,  // value: rating
    pick,
};

struct SecondaryBurstKeyCommand {
    SecondaryBurstKeyAction action = SecondaryBurstKeyAction::none;
    int value = 0;
    bool consumed = false;
    friend bool operator==(const SecondaryBurstKeyCommand&, const SecondaryBurstKeyCommand&) = default;
};

// The burst inspector's key table (pure). Rows in order: no key or any
// Ctrl/Alt/Meta combination passes; the focus, mark-suggested-keepers and
// toggle-not-prioritized keys act with or without Shift; any other key with
// Shift passes, except the pick key when it is a symbol that needs Shift to
// be typed ("*"); the arrows move by 1 (left/right) and 4 (up/down); "0"
// clears; "1"-"5" rate; the pick key picks; anything else passes.
SecondaryBurstKeyCommand secondaryBurstInspectorKeyCommand(const std::optional<DoviKey>& key,
                                                           ModifierFlags modifiers,
                                                           const ImportKeyShortcuts& shortcuts);

// The next crop mode: normal, head, eye, sheet and round again; backward the other way.
ImportSecondaryBurstFocusMode steppedBurstFocusMode(ImportSecondaryBurstFocusMode mode, bool backward);

// The loupe's starting and reset transform: fit, centred, no empty margins.
PhotoViewportTransform secondaryFitTransform();

class SecondaryReviewWindowModel final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using Items = std::vector<ImportMediaItem>;

    // The compare panes the window shows at most.
    static constexpr std::size_t comparePaneCount = 3;

    SecondaryReviewWindowModel(ImportSecondaryReviewContext& context, ScannerView& scanner,
                               const SelvaneSettingsStore& store, SecondaryReviewActions actions,
                               QObject* parent = nullptr);

    ImportSecondaryReviewContext& context() const { return context_; }
    ScannerView& scanner() const { return scanner_; }
    const SecondaryReviewActions& actions() const { return actions_; }

    // ------------------------------------------------------------ photos
    // The scanner's copy of `item`, or `item` itself when the scanner lost it.
    ImportMediaItem currentItem(const ImportMediaItem& item) const;
    std::optional<ImportMediaItem> selectedItem() const;
    Items inspectedBurstItems() const;
    // The ranked photos, or all of them when none is ranked.
    Items inspectedBurstRankedItems() const;
    Items burstReviewPrimaryItems() const;
    Items burstReviewLeftOutItems() const;
    Items compareItems() const;
    Items focusItems() const;
    // The primary photos, then the left-out ones while shown, each id once
    // (at its first place); when that is empty, the ranked photos.
    Items burstReviewDisplayItems() const;
    // The display photo under the stored id, else the first; none without photos.
    std::optional<ImportMediaItem> burstInspectorSelectedItem() const;
    const std::optional<Path>& burstInspectorSelectedItemID() const { return burstInspectorSelectedItemID_; }

    // ------------------------------------------------------------ burst inspector
    void selectBurstInspectorItem(const ImportMediaItem& item, bool opensInPrimary);
    void moveBurstInspectorSelection(int step);
    void clearBurstInspectorSelection();
    void setBurstInspectorRating(int rating);
    void pickBurstInspectorSelection();
    void resetBurstInspectorSelection();
    // The inspector's content came on screen: its selected photo becomes the followed one.
    void burstInspectorShown();

    // A key press in the window: offered to the burst inspector only while
    // that is the surface; true when consumed.
    bool handleKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);
    bool handleBurstInspectorKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);

    // ------------------------------------------------------------ focus sheet
    // A card's "Loupe": the photo becomes current here and in the workspace, shown in the loupe.
    void inspectFocusPhoto(const ImportMediaItem& item);
    // A card's "Pick".
    void pickFocusPhoto(const ImportMediaItem& item);

    // ------------------------------------------------------------ photo views
    // The scanner's analysis of a photo; none when it has none.
    std::optional<ImportAIAnalysis> analysis(const Path& id) const;
    // The inspector panel's and compare panes' culling: to the scanner with
    // the photo's id, then reported through the window's callbacks (a photo
    // the scanner no longer lists changes nothing there and is still
    // reported). A rating never toggles off: pressing the current star sets
    // it again.
    void pickPhoto(const ImportMediaItem& item);
    void clearPhoto(const ImportMediaItem& item);
    void ratePhoto(const ImportMediaItem& item, int rating);
    // The scanner's photos or analyses changed elsewhere: the views read again.
    void noteScannerChanged() { emit changed(); }

    // ------------------------------------------------------------ loupe
    const PhotoViewportTransform& loupeTransform() const { return loupeTransform_; }
    void setLoupeTransform(const PhotoViewportTransform& transform);
    const std::optional<PhotoViewportCommand>& loupeCommand() const { return loupeCommand_; }
    // A zoom button: a fresh command to go to `preset`.
    void setLoupeZoomPreset(PhotoZoomPreset preset);
    // The loupe applied the command `id`: its slot empties (a newer command stays).
    void consumeLoupeCommand(const Uuid& id);

    // ------------------------------------------------------------ compare
    std::size_t compareActiveIndex() const { return compareActiveIndex_; }
    // The pane becomes active, then its photo current in the workspace.
    void activateComparePane(std::size_t index);
    // Reads outside the panes give the fit transform and no command; writes there are lost.
    PhotoViewportTransform compareTransform(std::size_t index) const;
    void setCompareTransform(std::size_t index, const PhotoViewportTransform& transform);
    std::optional<PhotoViewportCommand> compareCommand(std::size_t index) const;
    void setCompareCommand(std::size_t index, std::optional<PhotoViewportCommand> command);
    // A pane's zoom button: a fresh command (its own id) to go to `preset`.
    void setCompareZoomPreset(std::size_t index, PhotoZoomPreset preset);
    // "A", "B", "C", then the position counted from 1.
    static std::string comparePaneTitle(std::size_t index);

signals:
    void changed();

private:
    void contextChanged(ImportSecondaryReviewContext::Field field);
    // Culls the inspector's photo, reports it, and selects its new copy.
    void cullBurstInspectorSelection(const std::function<void(const Path&)>& write,
                                     const std::function<void(const Path&)>& report);
    Items currentItems(const Items& items) const;

    ImportSecondaryReviewContext& context_;
    ScannerView& scanner_;
    const SelvaneSettingsStore& store_;
    SecondaryReviewActions actions_;

    PhotoViewportTransform loupeTransform_ = secondaryFitTransform();
    std::optional<PhotoViewportCommand> loupeCommand_;
    std::size_t compareActiveIndex_ = 0;
    std::array<PhotoViewportTransform, comparePaneCount> compareTransforms_;
    std::array<std::optional<PhotoViewportCommand>, comparePaneCount> compareCommands_;
    std::optional<Path> burstInspectorSelectedItemID_;
    bool pendingBurstReset_ = false;
    bool pendingMomentReselect_ = false;
};

}  // namespace kelvora
