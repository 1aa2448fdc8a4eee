#pragma once
// The key table of the import workspace: which row of the table a key press
// falls under (`importKeyRow`, a pure function of the key, the modifiers and
// a few facts of the workspace), and the running of that row against the
// actions it names (`performImportKeyRow`). The controller's
// `handleImportKey` joins the two; tests drive either half alone.
//
// Rows are tested strictly in table order; the first whose key and condition
// hold decides. Configurable keys may collide with each other or with "z"
// and "o": the first matching row wins, with no conflict check.
//
// Main thread only (the facts are read from the workspace as asked).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/dovi_key.h"
#include "engine/core/modifier_flags.h"
#include "workspace/import_key_shortcuts.h"

namespace kelvora {

// The grid's row length for up/down: the column count of `viewportWidth`
// with the thumbnail size clamped to 150...340; at least 1.
std::int64_t importKeyColumnStep(double viewportWidth, double thumbnailSize);

// What the table reads of the workspace. The costly facts are asked only
// when a row needs them, so a held arrow never builds burst lists.
struct ImportKeyState {
    ImportKeyShortcuts shortcuts;
    bool opened = false;     // a burst is opened
    bool bestShots = false;  // the Best Shots surface is shown
    std::function<std::int64_t()> columns;
    std::function<bool()> hasScopedReviewBursts;
    std::function<bool()> hasScannerItems;
    std::function<bool()> showsOpenedBurstSplit;
    std::function<bool()> hasFocusedBestShotCandidate;
    std::function<bool()> hasSelectedItem;
};

// The actions a row can run, one per row.
enum class ImportKeyAction {
    none,
    keepOpenedBurstShortlist,       // 2
    compareTopOfOpenedBurst,        // 3
    cyclePrimaryPhotoFocusMode,     // 6
    moveBestShotsFocus,             // 7, 9, 26, 28 (step)
    extendPhotoSelection,           // 8, 10 (step)
    toggleReviewSurface,            // 12
    clearCurrentDecision,           // 13
    setRatingAndAdvance,            // 14 (rating)
    togglePickSelected,             // 15
    openFocusedBestShotCandidate,   // 16
    showSelectedPhoto,              // 18
    togglePrimaryPhotoZoom,         // 19
    togglePrimaryAIIndicators,      // 20
    compareSelectedPair,            // 22
    toggleOpenedBurstLeftOut,       // 23
    cyclePhotoThumbnailReviewMode,  // 25
    moveSelection,                  // 27, 30 (step)
    moveOpenedBurst,                // 29 (step)
};

struct ImportKeyRow {
    int number = 31;  // the row of the table, 1...31
    ImportKeyAction action = ImportKeyAction::none;
    std::int64_t step = 0;    // arrows: ±1 or ± columns; row 29: ±1
    std::int64_t rating = 0;  // row 14: 1...5
    bool consumed = false;

    friend bool operator==(const ImportKeyRow&, const ImportKeyRow&) = default;
};

// The row a key press falls under; none is row 1.
ImportKeyRow importKeyRow(const std::optional<DoviKey>& key, ModifierFlags modifiers, const ImportKeyState& state);

// The actions behind the rows; the workspace's are KeyboardActions.
class ImportKeyActions {
public:
    virtual ~ImportKeyActions() = default;
    virtual void keepOpenedBurstShortlist() = 0;
    // "compare_top" noted, the quickstart step, then the top-3 compare.
    virtual void compareTopOfOpenedBurst() = 0;
    // "main_photo_focus" noted, then the main photo's focus cycle.
    virtual void cyclePrimaryPhotoFocusFromShortcut() = 0;
    virtual void moveBestShotsFocusByKeyboard(std::int64_t step) = 0;
    virtual void extendPhotoSelectionByKeyboard(std::int64_t step) = 0;
    // Best Shots: back to Photo Review; else show Best Shots.
    virtual void toggleReviewSurface() = 0;
    virtual void clearCurrentDecision() = 0;
    virtual void setRatingAndAdvance(std::int64_t rating) = 0;
    virtual void togglePickSelected() = 0;
    virtual void openFocusedBestShotCandidate() = 0;
    // Return: the current photo selected, scrolled to, and the details status.
    virtual void showSelectedPhoto() = 0;
    virtual void togglePrimaryPhotoZoom() = 0;
    virtual void togglePrimaryAIIndicators() = 0;
    virtual void compareSelectedPair() = 0;
    virtual void toggleOpenedBurstLeftOutVisibility() = 0;
    // "rail_focus" noted, then the next rail review mode.
    virtual void cycleRailReviewModeFromShortcut() = 0;
    virtual void moveSelectionByKeyboard(std::int64_t step) = 0;
    virtual void moveOpenedBurst(std::int64_t delta, bool autoAnalyzeIfNeeded) = 0;
};

// Runs the row's action (none for rows without one); returns `consumed`.
bool performImportKeyRow(const ImportKeyRow& row, ImportKeyActions& actions);

}  // namespace kelvora
