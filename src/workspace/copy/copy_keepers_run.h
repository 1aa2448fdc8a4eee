#pragma once
// CopyKeepersRun: the window's side of Copy Keepers. It starts a copy of the
// keepers through the earlier-marks gate, runs it on a thread of its own,
// relays its progress and outcome into the workspace's Copy Keepers fields
// (isImporting, importStatus, importProgress, importSummary, importTask,
// showImportCopyDetails), hands a verified copy to the photo editor, and
// carries the destination row's folder actions.
//
// - Start (`importKeepers`): refused while a copy runs; a blocker of the
//   current audit only becomes the status. Otherwise the fields reset and the
//   gate decides when the copy starts; while it waits the status says so and
//   Cancel ends the wait; a new scan ends it too. When it starts, the blocker
//   is read again, then the list the gate hands over, the source root, the
//   destination and the editor flag are captured: edits after that do not
//   reach this copy.
// - Thread and channel: the copy blocks on the disk for minutes, so it runs
//   on its own std::jthread, never a pool thread. Its reports are coalesced
//   (the latest wins) and at most one hand-over is queued on the main-thread
//   hook at a time; the outcome rides the same hand-over after the last
//   report, so no report lands after it. Each run has its own channel and
//   generation; hand-overs of an older run are dropped.
// - Cancel: "Cancelling copy..." at once (reports no longer replace it),
//   then the stop request; the copy stops at its next checkpoint (one 16 MiB
//   chunk at most). `importTask` holds the run's stop source, so the
//   workspace's own cancel on disappearing reaches the copy too. Destroying
//   the run requests the stop and joins the thread.
// - Reveal: only an absolute path naming an existing folder, or a missing
//   folder whose parent exists (then made), never inside the source or on its
//   removable volume; anything else sets "Choose an absolute folder outside
//   the source." and makes nothing. The checks and the folder are made off
//   the main thread.
//
// Main thread only (the copy's thread touches only its captured values and
// the channel). The fields' owner, the store and the folder access must outlive it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/review/import_service.h"
#include "workspace/copy/photo_editor_hand_off.h"
#include "workspace/import_view_values.h"
#include "workspace/workspace_state.h"

namespace kelvora {

class Executor;
class FolderAccess;
class SelvaneSettingsStore;
class WorkspaceLegacyState;

// The workspace's Copy Keepers fields: read all at once, each written
// through the workspace's own store (so its flush sees the change).
struct CopyKeepersFields {
    std::function<const WorkspaceState&()> state;
    std::function<void(std::string)> status;
    std::function<void(std::optional<ImportCopyProgress>)> progress;
    std::function<void(std::optional<ImportCopySummary>)> summary;
    std::function<void(std::optional<ImportViewTaskHandle>)> task;
    std::function<void(bool)> importing;
    std::function<void(bool)> showDetails;
};
// The legacy store's Copy Keepers fields, written through the store.
CopyKeepersFields copyKeepersFieldsOf(WorkspaceLegacyState& legacy);

class CopyKeepersRun {
public:
    using Items = std::shared_ptr<const std::vector<ImportMediaItem>>;
    // Runs the start with the photo list once the earlier-marks match is
    // over (true when at once); a new scan meanwhile calls the second instead.
    using EarlierMarksGate = std::function<bool(std::function<void(Items)>, std::function<void()>)>;

    struct Inputs {
        CopyKeepersFields fields;
        SelvaneSettingsStore& store;
        EarlierMarksGate whenEarlierMarksMatched;
        // The current audit's blocker; none when a copy may start.
        std::function<std::optional<std::string>()> exportBlocker;
        // The folder chooser and the file manager as installed now (null: none).
        std::function<FolderAccess*()> folders;
        // The editor command of the user defaults; none when absent.
        std::function<std::optional<nlohmann::ordered_json>()> storedEditorCommand;
    };
    struct Options {
        // The copy's options; the stop token is the run's own.
        ImportCopyOptions copy;
        // The editor hand-off's outside steps (its reveal defaults to the seam).
        PhotoEditorHandOff::Environment handOff;
        // Where the reveal's checks run; null: the utility pool.
        Executor* revealExecutor = nullptr;
        // In place of the inputs' gate when set (tests).
        EarlierMarksGate earlierMarksGate;
    };

    CopyKeepersRun(Inputs inputs, Options options);
    ~CopyKeepersRun();
    CopyKeepersRun(const CopyKeepersRun&) = delete;
    CopyKeepersRun& operator=(const CopyKeepersRun&) = delete;

    void importKeepers();
    void cancelImport();
    void chooseDestination();
    void openDestinationInFileManager();

    // The gate holds the start.
    bool isWaitingForEarlierMarks() const { return waiting_; }
    // Reports the copies sent, and those applied to the state (tests, benchmarks).
    std::uint64_t reportsReceived() const { return reportsReceived_->load(); }
    std::uint64_t reportsApplied() const { return reportsApplied_; }
    // Waits for the copy's thread to end, its outcome not yet applied (tests).
    void joinCopyThreadForTesting() {
        if (thread_.joinable()) thread_.join();
    }
    // Replaces the options for later copies and hand-offs (tests).
    void setOptions(Options options);

    // The reveal's decision for `destination`: the folder to reveal, made
    // when `create`, or none when it is refused. Any thread.
    static std::optional<std::string> revealableDestination(
        const std::string& destination, const std::string& sourceRoot,
        const std::vector<std::filesystem::path>& removableVolumeRoots, bool create);

private:
    struct Channel;
    using Outcome = std::expected<ImportCopySummary, ImportCopyError>;
    void begin(Items items);
    void endWithoutCopy(std::string status);
    void drain(Channel& channel);
    void applyOutcome(Outcome outcome);
    std::unique_ptr<PhotoEditorHandOff> makeHandOff() const;

    Inputs inputs_;
    Options options_;
    std::unique_ptr<PhotoEditorHandOff> handOff_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::uint64_t generation_ = 0;
    bool waiting_ = false;
    bool cancelRequested_ = false;
    bool openEditorAfterCopy_ = false;
    std::string destination_;
    std::optional<ImportViewTaskHandle> task_;
    std::shared_ptr<Channel> channel_;
    std::uint64_t reportsApplied_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> reportsReceived_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Last member: destroyed (joined) first.
    std::jthread thread_;
};

}  // namespace kelvora
