#pragma once
// The logic behind the onboarding tours: which steps of a tour make sense in
// the workspace's present state, which tour starts by itself and when, which
// tour a request without a kind opens, how a tour is closed, postponed or
// marked as seen (seen flags live in the settings record; postponed kinds
// only in the workspace state, for this run), how the step index moves, and
// what the card's primary button says, whether it is enabled and what it does.
//
// The rules are pure functions of `ImportTourFacts` (ImportTourRules); the
// facts are read from the workspace only when a rule asks for them, so a
// question about the step list never builds the Review & Export audit or the
// left-out list unless that step needs it. `TourLogic` applies the rules to
// one workspace's state. Main thread only; nothing here blocks or fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "workspace/onboarding_tour.h"

namespace kelvora {

struct SelvaneSettings;
class CopyKeepersRun;
class GuidanceSlice;

// What the tour rules read about the workspace, one question per member.
class ImportTourFacts {
public:
    virtual ~ImportTourFacts() = default;
    virtual bool reviewExportShown() const = 0;
    virtual bool burstOpened() const = 0;         // an opened burst id is set
    virtual bool openedBurstExists() const = 0;   // its summary is found
    virtual bool openedBurstReady() const = 0;    // no analysis pending (only read when it exists)
    virtual bool scoreToolsOn() const = 0;        // score tools of the opened burst
    virtual bool analysisActive() const = 0;
    virtual bool scanning() const = 0;
    virtual bool hasBackgroundTasks() const = 0;
    virtual bool hasPhotos() const = 0;
    virtual bool showsLeftOutItems() const = 0;   // left-out section shown and not empty once compacted
    virtual bool isImporting() const = 0;         // a copy runs
    virtual bool hasExportBlocker() const = 0;    // the Review & Export audit blocks the copy
    virtual bool hasCopySummary() const = 0;
    virtual bool hasSessionSelection() const = 0;
    virtual bool hasTwoCompareCandidates() const = 0;
    virtual bool manualMode() const = 0;          // the opened burst's keep rules are manual
    virtual bool sourceChosen() const = 0;        // the settings' rootPath is not empty
    virtual bool coachMarksDisabled() const = 0;  // "dovi.import.coachMarks.disabled"
    virtual bool hasOpenableBurst() const = 0;    // a burst for the `openFirstGroup` action exists
    virtual bool seen(ImportOnboardingTourKind kind) const = 0;
};

// Facts as plain values, for tests and benchmarks.
struct ImportTourFactValues final : ImportTourFacts {
    bool reviewExport = false, burst = false, burstExists = false, burstReady = false, scoreTools = false,
         analysis = false, isScanningNow = false, backgroundTasks = false, photos = false, leftOut = false,
         importing = false, exportBlocker = false, copySummary = false, sessionSelection = false,
         compareCandidates = false, manual = false, source = false, coachMarksOff = false, openableBurst = false;
    std::set<ImportOnboardingTourKind> seenKinds;

    bool reviewExportShown() const override { return reviewExport; }
    bool burstOpened() const override { return burst; }
    bool openedBurstExists() const override { return burstExists; }
    bool openedBurstReady() const override { return burstReady; }
    bool scoreToolsOn() const override { return scoreTools; }
    bool analysisActive() const override { return analysis; }
    bool scanning() const override { return isScanningNow; }
    bool hasBackgroundTasks() const override { return backgroundTasks; }
    bool hasPhotos() const override { return photos; }
    bool showsLeftOutItems() const override { return leftOut; }
    bool isImporting() const override { return importing; }
    bool hasExportBlocker() const override { return exportBlocker; }
    bool hasCopySummary() const override { return copySummary; }
    bool hasSessionSelection() const override { return sessionSelection; }
    bool hasTwoCompareCandidates() const override { return compareCandidates; }
    bool manualMode() const override { return manual; }
    bool sourceChosen() const override { return source; }
    bool coachMarksDisabled() const override { return coachMarksOff; }
    bool hasOpenableBurst() const override { return openableBurst; }
    bool seen(ImportOnboardingTourKind kind) const override { return seenKinds.contains(kind); }
};

namespace ImportTourRules {

// Whether a step makes sense now, decided by its id alone.
bool stepIsStateAvailable(ImportOnboardingTourStepID id, const ImportTourFacts& facts);
// The available steps of `kind`, in content order (step offsets and the
// step index refer to positions in this list).
std::vector<ImportOnboardingTourStep> availableSteps(ImportOnboardingTourKind kind, const ImportTourFacts& facts);
// The kind the workspace should start by itself now; none for none.
std::optional<ImportOnboardingTourKind> nextAutomaticKind(const ImportTourFacts& facts);
// The kind a tour request without a kind opens; seen flags play no part.
ImportOnboardingTourKind preferredManualKind(const ImportTourFacts& facts);
// The six single-topic tips (the others are full tours).
bool isTip(ImportOnboardingTourKind kind);
// The kind's seen flag in the settings record.
bool SelvaneSettings::*seenFlag(ImportOnboardingTourKind kind);
// The primary button's title: "Done" for a single visible step and for
// `next` on the last visible step; otherwise the action's title.
std::string primaryTitle(const ImportOnboardingTourStep& step, std::int64_t visibleIndex, std::int64_t visibleCount);
bool primaryActionDisabled(ImportOnboardingTourAction action, const ImportTourFacts& facts);

}  // namespace ImportTourRules

// The tour operations of one workspace. Made by the guidance slice on
// first use; reads and writes the slice's tour state, the settings store
// and the user defaults. Main thread only.
class TourLogic {
public:
    // Operations other parts of the workspace provide; an empty slot runs the
    // workspace's own (`exportBlocker` then reads the Review & Export audit of
    // the current source).
    struct Hooks {
        std::function<void()> chooseSource;       // default: the workspace's source chooser
        std::function<void()> showReviewExport;   // default: the workspace's Review & Export entry
        std::function<void()> chooseDestination;  // default: Copy Keepers' destination chooser
        std::function<void()> importKeepers;      // default: starts Copy Keepers
        std::function<std::optional<std::string>()> exportBlocker;
    };

    explicit TourLogic(GuidanceSlice& guidance);
    ~TourLogic();
    TourLogic(const TourLogic&) = delete;
    TourLogic& operator=(const TourLogic&) = delete;

    // Replaces the hooks that are set in `hooks`.
    void setHooks(Hooks hooks);

    // The workspace's facts, read lazily (valid for one question: the state
    // may change between two calls).
    std::unique_ptr<ImportTourFacts> facts() const;

    std::vector<ImportOnboardingTourStep> importTourSteps(ImportOnboardingTourKind kind) const;
    bool importTourStepIsStateAvailable(const ImportOnboardingTourStep& step) const;
    std::optional<ImportOnboardingTourKind> nextAutomaticImportTourKind() const;
    ImportOnboardingTourKind preferredManualImportTourKind() const;

    // Starts `kind` (none: the preferred manual kind) unless it has no
    // available step; `emptyImport` first shows the first-use guide again.
    void startImportTour(std::optional<ImportOnboardingTourKind> kind, bool automatic);
    // First closes a showing tour that has no available step left (see
    // below); then the next automatic kind, unless a tour, the viewer or the
    // compare view shows, the probe runs, or the kind was postponed in this run.
    void maybeStartAutomaticImportTour();
    // Closes the showing tour as its close button would (an automatic one is
    // postponed for the run, nothing is marked seen) when no step of its kind
    // is available any more: nothing could be drawn for it, and while it
    // shows no other automatic tour starts and the shortcut coach is quiet.
    // Nothing closes while an opened burst's summary is missing (a regrouping).
    void closeImportTourWithoutAvailableSteps();
    // A tip, once, on behalf of the feature it explains (a manual start).
    void maybeStartMiniTour(ImportOnboardingTourKind kind);
    // Closes an automatic Review & Export or copy tour when its screen went away.
    void closeAutomaticReviewExportTourIfNeeded(bool isShowingReviewExportScreen);

    bool importTourSeen(ImportOnboardingTourKind kind) const;
    // Sets the kind's flag (and `importOnboardingTourSeen` for a full tour)
    // in one write of the settings record.
    void markImportTourSeen(ImportOnboardingTourKind kind);
    // Hides the tour; marks it seen, or postpones an automatic one until restart.
    void closeImportTour(bool markSeen);
    // Moves to a step, clamped to the available steps (0 with none).
    void setImportTourStepIndex(std::int64_t index);

    std::string importTourPrimaryTitle(const ImportOnboardingTourStep& step, std::int64_t visibleIndex,
                                       std::int64_t visibleCount) const;
    bool importTourPrimaryActionDisabled(ImportOnboardingTourAction action) const;
    void performImportTourPrimaryAction(ImportOnboardingTourAction action, const std::vector<std::int64_t>& visibleOffsets,
                                        std::int64_t visibleIndex);

    // The first pending burst, else the first listed burst; none without bursts.
    std::optional<std::string> firstTourOpenableBurstID() const;
    void openFirstTourGroup();

    // Records the step's first target as the scroll request: none now, the
    // target on the next turn of the main thread (a later request wins).
    void scheduleImportTourScroll(const ImportOnboardingTourStep& step);

private:
    class Facts;
    // Copy Keepers of the Review & Export screen; none (traced) without one.
    CopyKeepersRun* copyKeepers() const;

    GuidanceSlice& guidance_;
    Hooks hooks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::uint64_t scrollGeneration_ = 0;
};

}  // namespace kelvora
