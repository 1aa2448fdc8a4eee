#pragma once
// CompareSession: one presentation of the compare view, without widgets.
// The app makes one each time the workspace's compare selection becomes set
// (two or three photos; a shorter selection is refused) and drops it when
// the selection is cleared. It holds what the view shows besides the photos:
// the active pane, each pane's transform, pending one-shot command and last
// reported geometry (always three entries; a pane index outside them reads
// fit and drops writes), and the AI focus cycle. Picks, ratings and clears
// go straight to the scanner, then to the keeper callbacks; the session
// itself stores no decision.
//
// Each photo is read as the scanner's current copy, or the selection's copy
// when the scanner no longer holds it (then a pick, rating or clear changes
// nothing in the scanner and the callback still runs).
//
// Zoom: "z" toggles the active pane between fit and 100 %; Fit sends every
// pane a fit command; 100% writes 100 % into every entry; Focus cycles all
// panes through subject, head or eye, and fit, each pane by its own photo's
// analysis and its own geometry (focus_targets.h). Each resets the cycle
// except a Focus step that found a target.
//
// `changed` is emitted after each call that changed what the view shows.
// A close runs the owner's callback last: the session may be gone after it.
//
// Main thread only. The scanner must outlive the session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "base/uuid.h"
#include "engine/core/dovi_key.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_review_color.h"
#include "engine/core/import_viewer_focus_mode_state.h"
#include "engine/core/modifier_flags.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/core/selvane_settings.h"
#include "workspace/focus_targets.h"

namespace kelvora {

class ScannerView;

// What the workspace hands the compare view.
struct CompareInputs {
    using Path = std::filesystem::path;

    ImportCompareSelection selection;
    // Only the pick shortcut is read.
    SelvaneSettings settings;
    std::function<void(const Path&)> onKeeperMarked;
    std::function<void(const Path&)> onKeeperCleared;
    std::function<void()> onClose;
};

// The AI line of a pane's badge.
struct CompareBadgeAILine {
    bool isTopSuggestion = false;  // "sparkles", else "brain.head.profile"
    std::string title;
    std::string technicalScoreTitle;
    // "Top 1/6" / "Tech 3/6" and "win 80%" / "rel 92%"; none without a rank.
    std::optional<std::string> rankTitle;
    std::optional<std::string> confidenceTitle;
    std::string help;
    ImportReviewColor color;
    bool operator==(const CompareBadgeAILine&) const = default;
};

// The corner badge of a pane.
struct CompareBadge {
    std::string slotTitle;
    std::string fileName;
    std::int64_t rating = 0;
    bool isPicked = false;
    std::optional<CompareBadgeAILine> aiLine;
    bool operator==(const CompareBadge&) const = default;
};

class CompareSession final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using PixelSize = PhotoViewportSize;

    static constexpr std::size_t paneEntryCount = 3;
    static constexpr std::size_t minimumPhotoCount = 2;
    // A decoded full image at least this long was scaled down on load, so
    // its size is not the file's.
    static constexpr int decodedSizeLimit = 12000;

    struct Environment {
        // A RAW photo's full-size preview prepared earlier (none:
        // RawFullPreviewCache's remembered one).
        std::function<std::optional<Path>(const ImportMediaItem&)> rememberedFullPreview;
        // The upright pixel size of a file from its headers (none:
        // photo_metadata's bounded header reader).
        std::function<std::optional<PixelSize>(const Path&)> pixelSize;
    };

    // None for a selection of fewer than two photos.
    static std::unique_ptr<CompareSession> create(ScannerView& scanner, CompareInputs inputs,
                                                  Environment environment = {});
    ~CompareSession() override;

    const CompareInputs& inputs() const { return inputs_; }
    std::size_t photoCount() const { return inputs_.selection.items.size(); }
    // "A", "B", "C", then the decimal position from 1.
    static std::string slotTitle(std::int64_t index);
    // The normalised pick shortcut.
    const std::string& pickKey() const { return pickKey_; }

    // ------------------------------------------------------------ photos
    // The scanner's copy of `item`, else `item`.
    ImportMediaItem current(const ImportMediaItem& item) const;
    // The current copy of pane `index` (index below photoCount()).
    ImportMediaItem paneItem(std::size_t index) const;
    std::optional<ImportAIAnalysis> analysis(const ImportMediaItem& item) const;
    // The photo of the active pane, its index clamped.
    ImportMediaItem activeItem() const;

    // ------------------------------------------------------------ active pane
    std::int64_t activeIndex() const { return activeIndex_; }
    void setActiveIndex(std::int64_t index);
    void activateNextPane();
    // The first pane whose lower-cased title is `key`: activates it / picks
    // its photo; false when none matches.
    bool activateShortcut(const std::string& key);
    bool pickShortcut(const std::string& key);

    // ------------------------------------------------------------ decisions
    void pick(std::int64_t index);
    void markActiveKeeper();
    void setRating(int rating);
    void clearActiveKeeperState();
    void close();

    // ------------------------------------------------------------ keys
    // The key-down table run against this session; true when consumed.
    bool handleCompareKey(const std::optional<DoviKey>& key, ModifierFlags modifiers);
    // The focused surface's fallback; true when handled.
    bool handleFocusedKey(const std::optional<DoviKey>& key);
    // Whether the key-down table would consume the key (nothing is run).
    bool consumesKey(const std::optional<DoviKey>& key, ModifierFlags modifiers) const;

    // ------------------------------------------------------------ pane entries
    PhotoViewportTransform transform(std::int64_t index) const;
    void setTransform(std::int64_t index, const PhotoViewportTransform& transform);
    const std::optional<PhotoViewportCommand>& command(std::int64_t index) const;
    void setCommand(std::int64_t index, std::optional<PhotoViewportCommand> command);
    // The pane applied the command `id`: the slot is emptied when it still holds it.
    void commandConsumed(std::int64_t index, const Uuid& id);
    const std::optional<PhotoViewportSnapshot>& snapshot(std::int64_t index) const;
    void setViewportSnapshot(std::optional<PhotoViewportSnapshot> snapshot, std::int64_t index);
    // The pane decoded the photo `itemID` from its primary file (a RAW's
    // full preview) at this size, so a focus zoom reads no header for it.
    void setPaneImageSize(std::int64_t index, const Path& itemID, PixelSize size);

    // ------------------------------------------------------------ zoom and focus
    const ImportViewerFocusModeState& focusMode() const { return focusMode_; }
    PhotoViewportTransform currentTransform() const;
    void setCurrentTransform(const PhotoViewportTransform& transform);
    void toggleZoom();
    void resetAllTransforms(const PhotoViewportTransform& transform);
    void fitAllPanes();
    void showAllAtHundred();
    void focusComparePanes();
    PhotoViewportTransform focusTransform(const FocusTarget& target, const ImportMediaItem& item,
                                          std::int64_t paneIndex);
    // The upright pixel size of the photo as displayed: the pane's decoded
    // size when known, else the primary file's headers (a RAW's remembered
    // full preview, else its preview, else the RAW), else the preview's,
    // else `fallback`.
    PixelSize focusDisplaySize(const ImportMediaItem& item, PixelSize fallback, std::int64_t paneIndex = -1);
    // Header reads made by focus zooms (benchmarks, tests).
    std::size_t headerReads() const { return headerReads_; }

    // ------------------------------------------------------------ texts
    // "Compare Top 2" / "Compare Top 3" and the header symbol.
    std::string headerTitle() const;
    std::string headerSymbol() const;
    // "B active".
    std::string activeTitle() const;
    CompareBadge badge(std::size_t index) const;
    static ImportReviewColor aiColor(const ImportAIAnalysis& analysis);
    // 240 points with two photos, 210 with more.
    int badgeMaximumWidth() const;
    bool compactEvidence() const { return photoCount() > 2; }

    // The scanner's photos or analyses changed: the view reads them again.
    void refresh();

signals:
    void changed();

private:
    CompareSession(ScannerView& scanner, CompareInputs inputs, Environment environment);

    static bool isValid(std::int64_t index) { return index >= 0 && index < static_cast<std::int64_t>(paneEntryCount); }
    std::optional<PixelSize> readPixelSize(const Path& path);
    void notifyChanged() { emit changed(); }

    ScannerView& scanner_;
    CompareInputs inputs_;
    Environment environment_;
    std::string pickKey_;

    std::int64_t activeIndex_ = 0;
    std::array<PhotoViewportTransform, paneEntryCount> transforms_{};
    std::array<std::optional<PhotoViewportCommand>, paneEntryCount> commands_{};
    std::array<std::optional<PhotoViewportSnapshot>, paneEntryCount> snapshots_{};
    struct KnownSize {
        Path itemID;
        PixelSize size;
    };
    std::array<std::optional<KnownSize>, paneEntryCount> knownSizes_{};
    ImportViewerFocusModeState focusMode_;
    std::size_t headerReads_ = 0;
};

}  // namespace kelvora
