#pragma once
// The small value types of the import workspace's state: surface and mode
// enumerations, scroll and analysis request records, the quickstart and
// shortcut-coach records, and the handle of a cancellable workspace task.
// Plain values; main thread (the task handle may be cancelled from any thread).

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "engine/core/enum_strings.h"
#include "engine/core/import_secondary_review_mode.h"
#include "engine/core/shared_enumerations.h"
#include "workspace/import_cache_keys.h"

namespace kelvora {

class ScheduledTask;

using ImportPhotoID = std::filesystem::path;
using ImportPhotoIDSet = std::set<std::filesystem::path>;
using ImportTextSet = std::set<std::string>;

enum class ImportReviewSurfaceMode { photoReview, bestShots };
enum class ImportPrimaryPhotoFocusKind { subject, eye };
enum class ImportFocusCycleDirection { forward, backward };
enum class ImportAIIndicatorMode { hidden, focusLabels, boxes };
enum class ImportBurstOverviewReviewMode { normal, keepers, heads, eyes };
enum class ImportBurstRuleScoreDraftSource { score, percent };
// The gallery of the workspace: bursts or single photos.
enum class ImportGalleryMode { bursts, photos };
// The capture-date filter: every photo, one day, or a range of days.
enum class ImportDateFilterMode { all, day, range };

template <> struct EnumStrings<ImportReviewSurfaceMode> {
    using E = ImportReviewSurfaceMode;
    static constexpr std::string_view typeName = "ImportReviewSurfaceMode";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::photoReview, "photoReview"}, {E::bestShots, "bestShots"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportPrimaryPhotoFocusKind> {
    using E = ImportPrimaryPhotoFocusKind;
    static constexpr std::string_view typeName = "ImportPrimaryPhotoFocusKind";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::subject, "subject"}, {E::eye, "eye"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportFocusCycleDirection> {
    using E = ImportFocusCycleDirection;
    static constexpr std::string_view typeName = "ImportFocusCycleDirection";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::forward, "forward"}, {E::backward, "backward"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportAIIndicatorMode> {
    using E = ImportAIIndicatorMode;
    static constexpr std::string_view typeName = "ImportAIIndicatorMode";
    static constexpr std::array<EnumCase<E>, 3> cases{
        {{E::hidden, "hidden"}, {E::focusLabels, "focusLabels"}, {E::boxes, "boxes"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportBurstOverviewReviewMode> {
    using E = ImportBurstOverviewReviewMode;
    static constexpr std::string_view typeName = "ImportBurstOverviewReviewMode";
    static constexpr std::array<EnumCase<E>, 4> cases{
        {{E::normal, "normal"}, {E::keepers, "keepers"}, {E::heads, "heads"}, {E::eyes, "eyes"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportBurstRuleScoreDraftSource> {
    using E = ImportBurstRuleScoreDraftSource;
    static constexpr std::string_view typeName = "ImportBurstRuleScoreDraftSource";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::score, "score"}, {E::percent, "percent"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportGalleryMode> {
    using E = ImportGalleryMode;
    static constexpr std::string_view typeName = "ImportGalleryMode";
    static constexpr std::array<EnumCase<E>, 2> cases{{{E::bursts, "bursts"}, {E::photos, "photos"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};
template <> struct EnumStrings<ImportDateFilterMode> {
    using E = ImportDateFilterMode;
    static constexpr std::string_view typeName = "ImportDateFilterMode";
    static constexpr std::array<EnumCase<E>, 3> cases{{{E::all, "all"}, {E::day, "day"}, {E::range, "range"}}};
    static constexpr auto allCases = enumCaseValues(cases);
};

// A one-shot scroll target; `revision` makes a repeated request for the same photo differ.
struct ImportPhotoScrollRequest {
    ImportPhotoID id;
    std::int64_t revision = 0;
    bool operator==(const ImportPhotoScrollRequest&) const = default;
};

// The key of the last moment computation of the opened burst.
struct ImportBurstStackComputationKey {
    std::string burstID;
    std::int64_t signature = 0;  // item-list signature of the burst's photos
    bool operator==(const ImportBurstStackComputationKey&) const = default;
};

// The inputs of the last automatic analysis request.
struct ImportAutomaticAIAnalysisSignature {
    std::string sourceRootPath;
    std::string modelVersion;
    // Read from the scope's photos, held shared: storing a signature copies no key.
    ImportCacheKeys sourceCacheKeys;
    bool operator==(const ImportAutomaticAIAnalysisSignature&) const = default;
};

// A burst whose pending photos are analysed after the current run.
struct QueuedBurstAIAnalysis {
    std::string burstID;
    std::int64_t pendingCount = 0;
    bool operator==(const QueuedBurstAIAnalysis&) const = default;
};

// A shortcut hint being shown; `id` is its identity.
struct ImportShortcutCoachToast {
    Uuid id = Uuid::random();
    std::string action;
    std::string keyTitle;
    std::string detail;
    bool operator==(const ImportShortcutCoachToast&) const = default;
};

enum class ImportQuickstartStep : int {
    movePhoto = 0,
    moveBurst = 1,
    compareTop = 2,
    markKeeper = 3,
    rejectPhoto = 4,
    togglePhotoFilter = 5,
    advanceBurst = 6,
    complete = 7,
};

// The step of a raw value; none for any other integer.
std::optional<ImportQuickstartStep> importQuickstartStep(int rawValue);

struct ImportQuickstartState {
    bool isActive = false;
    ImportQuickstartStep step = ImportQuickstartStep::movePhoto;
    std::set<ImportQuickstartStep> completedSteps;
    ImportPhotoIDSet practiceKeeperIDs;
    ImportPhotoIDSet practiceRejectedIDs;
    ImportTextSet reviewedBurstIDs;
    bool operator==(const ImportQuickstartState&) const = default;
};

// Where a photo selection came from.
enum class ImportPhotoSelectionOrigin { grid, bestShots, linearNavigation, navigation };
// When the selection's visual state is published.
enum class ImportSelectionVisualDelivery { immediate, nextMainTurn };

ImportSelectionVisualDelivery visualDelivery(ImportPhotoSelectionOrigin origin);

// What the secondary review window reports: open or not, and its mode.
struct ImportSecondaryReviewWindowState {
    bool isWindowOpen = false;
    ImportSecondaryReviewMode mode = ImportSecondaryReviewMode::burstInspector;
};

// The handle of a cancellable workspace task (a debounce, a copy, a
// warm-up): a stop source, and optionally the scheduler entry that starts
// it. Copies share one task; two handles are equal when they hold the same
// task. Cancelling requests the stop and cancels the scheduled start. Any thread.
class ImportViewTaskHandle {
public:
    ImportViewTaskHandle();
    explicit ImportViewTaskHandle(ScheduledTask scheduled);

    void cancel() const;
    bool isCancelled() const;
    std::stop_token stopToken() const;

    bool operator==(const ImportViewTaskHandle& other) const { return state_ == other.state_; }

private:
    // The stop source and the scheduled start (import_view_values.cpp).
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kelvora
