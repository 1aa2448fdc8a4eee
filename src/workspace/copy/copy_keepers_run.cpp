/*
 * Runs the copy-keepers job. importKeepers marks the workspace as importing and waits through a
 * gate for earlier marks to be matched; begin then starts a worker thread that calls
 * ImportService::importKeepers. The thread reports progress and its outcome through a shared
 * Channel, which coalesces them into one queued main-thread drain. drain and applyOutcome write
 * status, progress and summary through the CopyKeepersFields setters. A generation counter, bumped
 * at each start and each end, silences callbacks and drains from older attempts, and the weak
 * alive_ token lets posted work notice that the run is gone.
 */
#include "workspace/copy/copy_keepers_run.h"

#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "base/blank_text.h"
#include "base/executor.h"
#include "base/main_thread.h"
#include "base/work_pools.h"
#include "workspace/copy/copy_keepers_texts.h"
#include "workspace/copy/legacy_state.h"
#include "workspace/copy/legacy_writes.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/folder_access.h"

namespace kelvora {

namespace fs = std::filesystem;

// Each setter captures legacy by reference, so the returned fields must not outlive it.
CopyKeepersFields copyKeepersFieldsOf(WorkspaceLegacyState& legacy) {
    using F = WorkspaceField;
    return {
        [&legacy]() -> const WorkspaceState& { return legacy.state(); },
        [&legacy](std::string v) { writesTo(legacy).set<F::importStatus>(std::move(v)); },
        [&legacy](std::optional<ImportCopyProgress> v) { writesTo(legacy).set<F::importProgress>(std::move(v)); },
        [&legacy](std::optional<ImportCopySummary> v) { writesTo(legacy).set<F::importSummary>(std::move(v)); },
        [&legacy](std::optional<ImportViewTaskHandle> v) { writesTo(legacy).set<F::importTask>(std::move(v)); },
        [&legacy](bool v) { writesTo(legacy).set<F::isImporting>(v); },
        [&legacy](bool v) { writesTo(legacy).set<F::showImportCopyDetails>(v); },
    };
}

// What the copy's thread hands the main thread: the latest report and the
// outcome, taken together by one queued hand-over.
struct CopyKeepersRun::Channel : std::enable_shared_from_this<Channel> {
    Channel(std::uint64_t generation, std::weak_ptr<int> alive, CopyKeepersRun* run,
            std::shared_ptr<std::atomic<std::uint64_t>> received)
        : generation(generation), alive(std::move(alive)), run(run), received(std::move(received)) {}

    // Compared with the run's generation in drain, so a channel from an older attempt is dropped.
    const std::uint64_t generation;
    // Expires when the run is destroyed, so a drain posted earlier never dereferences run.
    const std::weak_ptr<int> alive;
    CopyKeepersRun* const run;
    // Counts every report from the copy thread, including ones a later report overwrites before a
    // drain.
    const std::shared_ptr<std::atomic<std::uint64_t>> received;

    std::mutex mutex;
    std::optional<ImportCopyProgress> latest;
    std::optional<Outcome> outcome;
    // True while a drain is posted but not yet run. During that time new reports only overwrite
    // latest, so a burst of reports costs one post.
    bool queued = false;

    // Copy thread.
    void report(const ImportCopyProgress& progress) {
        // A relaxed tally taken outside the lock; nothing is ordered by it.
        received->fetch_add(1, std::memory_order_relaxed);
        std::scoped_lock lock(mutex);
        latest = progress;
        queueLocked();
    }
    void finish(Outcome result) {
        std::scoped_lock lock(mutex);
        outcome = std::move(result);
        queueLocked();
    }

private:
    // Must be called with mutex held, so that queued and the pending values change together.
    void queueLocked() {
        if (queued) return;
        queued = true;
        // The lambda holds the channel by shared_from_this, so it stays valid even after begin
        // replaces channel_.
        postToMainThread([self = shared_from_this()] {
            if (self->alive.expired()) return;
            self->run->drain(*self);
        });
    }
    friend class CopyKeepersRun;
};

CopyKeepersRun::CopyKeepersRun(Inputs inputs, Options options)
    : inputs_(std::move(inputs)), options_(std::move(options)), handOff_(makeHandOff()) {}

std::unique_ptr<PhotoEditorHandOff> CopyKeepersRun::makeHandOff() const {
    auto environment = options_.handOff;
    if (!environment.storedCommand) environment.storedCommand = inputs_.storedEditorCommand;
    if (!environment.revealFolder) {
        environment.revealFolder = [folders = inputs_.folders](const std::string& folder) {
            if (FolderAccess* access = folders ? folders() : nullptr) access->revealFolder(folder);
        };
    }
    return std::make_unique<PhotoEditorHandOff>(std::move(environment));
}

void CopyKeepersRun::setOptions(Options options) {
    options_ = std::move(options);
    handOff_ = makeHandOff();
}

CopyKeepersRun::~CopyKeepersRun() {
    // Cancels the task before joining, so the join waits on a copy whose stop token has already
    // been asked to stop.
    if (task_) task_->cancel();
    if (thread_.joinable()) thread_.join();
}

void CopyKeepersRun::importKeepers() {
    auto& fields = inputs_.fields;
    // A second call during an import does nothing.
    if (fields.state().isImporting) return;
    if (auto blocker = inputs_.exportBlocker ? inputs_.exportBlocker() : std::nullopt) {
        fields.status(std::move(*blocker));
        return;
    }
    // Both gate callbacks capture this generation; any later start or end makes them fall silent.
    const std::uint64_t generation = ++generation_;
    task_ = ImportViewTaskHandle();
    cancelRequested_ = false;
    fields.importing(true);
    fields.progress(std::nullopt);
    fields.summary(std::nullopt);
    fields.showDetails(true);
    fields.task(task_);
    fields.status(std::string(copyKeepersPreparingText));

    // Set before the gate runs, because the gate may call back synchronously and each callback
    // requires waiting_.
    waiting_ = true;
    std::weak_ptr<int> alive = alive_;
    // The options' gate, when set, replaces the inputs' gate.
    const auto& gate = options_.earlierMarksGate ? options_.earlierMarksGate : inputs_.whenEarlierMarksMatched;
    const bool started = gate(
        [this, alive, generation](std::shared_ptr<const std::vector<ImportMediaItem>> items) {
            // Ignored when the run is gone, a newer attempt began, or a cancel already ended the
            // wait.
            if (alive.expired() || generation != generation_ || !waiting_) return;
            begin(std::move(items));
        },
        [this, alive, generation] {
            if (alive.expired() || generation != generation_ || !waiting_) return;
            endWithoutCopy(std::string(copyKeepersNewScanText));
        });
    // Shows the waiting text only when the gate did not start the job and no callback has already
    // ended the wait.
    if (!started && waiting_ && generation == generation_) {
        fields.status(std::string(copyKeepersWaitingText));
    }
}

void CopyKeepersRun::endWithoutCopy(std::string status) {
    waiting_ = false;
    // Bumps the generation so any gate callback or drain still pending from this attempt is
    // ignored.
    ++generation_;
    task_.reset();
    auto& fields = inputs_.fields;
    fields.status(std::move(status));
    fields.importing(false);
    fields.task(std::nullopt);
}

void CopyKeepersRun::begin(std::shared_ptr<const std::vector<ImportMediaItem>> items) {
    waiting_ = false;
    // A task cancelled before the match arrived ends the run here with no thread started.
    if (!task_ || task_->isCancelled()) {
        endWithoutCopy(std::string(copyKeepersCancelledText));
        return;
    }
    // The match may have changed the keepers: the blocker is asked again.
    if (auto blocker = inputs_.exportBlocker ? inputs_.exportBlocker() : std::nullopt) {
        endWithoutCopy(std::move(*blocker));
        return;
    }
    const SelvaneSettings& settings = inputs_.store.settings();
    std::optional<std::string> sourceRoot;
    if (!settings.rootPath.empty()) sourceRoot = settings.rootPath;
    destination_ = settings.importDestinationPath;
    openEditorAfterCopy_ = settings.importIntoLightroom;
    inputs_.fields.status(std::string(copyKeepersPreparingText));

    // The previous copy already handed its outcome over: its thread is ending.
    if (thread_.joinable()) thread_.join();
    channel_ = std::make_shared<Channel>(generation_, alive_, this, reportsReceived_);
    ImportCopyOptions copyOptions = options_.copy;
    copyOptions.stopToken = task_->stopToken();
    // A null list becomes an empty one, so the thread can always dereference items.
    if (!items) items = std::make_shared<const std::vector<ImportMediaItem>>();
    // The thread captures the channel, never this, and talks to the run only through the posted
    // drain.
    thread_ = std::jthread([channel = channel_, items = std::move(items), sourceRoot = std::move(sourceRoot),
                            destination = destination_, copyOptions = std::move(copyOptions)] {
        auto outcome = ImportService::importKeepers(
            *items, sourceRoot, destination, [&channel](const ImportCopyProgress& p) { channel->report(p); },
            copyOptions);
        channel->finish(std::move(outcome));
    });
}

void CopyKeepersRun::drain(Channel& channel) {
    std::optional<ImportCopyProgress> latest;
    std::optional<Outcome> outcome;
    {
        std::scoped_lock lock(channel.mutex);
        latest = std::exchange(channel.latest, std::nullopt);
        outcome = std::exchange(channel.outcome, std::nullopt);
        // Cleared under the lock, so a report arriving after this point posts a fresh drain.
        channel.queued = false;
    }
    // Drops the contents once applyOutcome or a newer attempt has moved the generation on.
    if (channel.generation != generation_) return;
    auto& fields = inputs_.fields;
    if (latest) {
        ++reportsApplied_;
        // After a cancel request the "cancelling" status stays, while progress keeps updating.
        if (!cancelRequested_) fields.status(importStatusText(*latest));
        fields.progress(std::move(*latest));
    }
    if (outcome) applyOutcome(std::move(*outcome));
}

void CopyKeepersRun::applyOutcome(Outcome outcome) {
    auto& fields = inputs_.fields;
    // Ends the attempt: any later drain of this channel is dropped by the generation check.
    ++generation_;
    task_.reset();
    if (outcome) {
        fields.progress(std::nullopt);
        fields.status(importCopySummaryTitle(*outcome));
        fields.summary(std::move(*outcome));
        fields.importing(false);
        fields.task(std::nullopt);
        // After the state, once, and only after a verified copy.
        if (openEditorAfterCopy_) handOff_->handOff(destination_);
        return;
    }
    const ImportCopyError& error = outcome.error();
    // Only these two error kinds carry a summary to show; any other error leaves the summary
    // cleared at start.
    if (error.kind == ImportCopyError::Case::cancelled || error.kind == ImportCopyError::Case::verificationFailed) {
        fields.summary(error.summary);
    }
    fields.status(error.description());
    fields.importing(false);
    fields.task(std::nullopt);
}

void CopyKeepersRun::cancelImport() {
    auto& fields = inputs_.fields;
    if (!fields.state().isImporting) return;
    // While still waiting no thread exists, so the run ends at once. Otherwise cancellation is
    // requested, and the thread's outcome ends the run through applyOutcome.
    if (waiting_) {
        if (task_) task_->cancel();
        endWithoutCopy(std::string(copyKeepersCancelledText));
        return;
    }
    cancelRequested_ = true;
    fields.status(std::string(copyKeepersCancellingText));
    if (task_) task_->cancel();
}

void CopyKeepersRun::chooseDestination() {
    if (inputs_.fields.state().isImporting) return;
    FolderAccess* access = inputs_.folders ? inputs_.folders() : nullptr;
    if (!access) return;
    auto chosen = access->chooseDestinationFolder();
    // A dismissed chooser or an empty path leaves the setting unchanged.
    if (!chosen || chosen->empty()) return;
    inputs_.store.update([&](SelvaneSettings& s) { s.importDestinationPath = *chosen; });
}

std::optional<std::string> CopyKeepersRun::revealableDestination(const std::string& destination,
                                                                 const std::string& sourceRoot,
                                                                 const std::vector<fs::path>& removableVolumeRoots,
                                                                 bool create) {
    // Only an absolute path: a relative one would land under whatever the working folder is.
    if (!destination.starts_with('/')) return std::nullopt;
    // Normalised lexically, so "/a/b/../c" is checked and returned as "/a/c".
    const fs::path path = fs::path(destination).lexically_normal();
    std::error_code error;
    const auto status = fs::status(path, error);
    const bool exists = fs::exists(status);
    if (exists && !fs::is_directory(status)) return std::nullopt;
    // A missing destination needs an existing parent, so at most one folder level is ever created.
    if (!exists && !fs::is_directory(path.parent_path(), error)) return std::nullopt;
    // A blank source root skips the refused-root check entirely.
    if (!isBlankText(sourceRoot) &&
        ImportService::refusedDestinationRoot(path.string(), sourceRoot, removableVolumeRoots)) {
        return std::nullopt;
    }
    if (!exists && create) {
        // A create that fails because the folder now exists is still accepted.
        if (!fs::create_directory(path, error) && !fs::is_directory(path, error)) return std::nullopt;
    }
    return path.string();
}

void CopyKeepersRun::openDestinationInFileManager() {
    const std::string destination = inputs_.store.settings().importDestinationPath;
    if (destination.empty()) return;
    const std::string sourceRoot = inputs_.store.settings().rootPath;
    // The path checks and folder creation run on the executor, off the main thread.
    Executor* executor = options_.revealExecutor ? options_.revealExecutor : &utilityPool();
    auto roots = options_.copy.removableVolumeRoots;
    executor->post([this, alive = std::weak_ptr<int>(alive_), destination, sourceRoot, roots = std::move(roots)] {
        auto folder = revealableDestination(destination, sourceRoot,
                                            roots ? *roots : ImportService::removableVolumeRoots(), true);
        // The result returns to the main thread, which checks alive before touching this.
        postToMainThread([this, alive, folder = std::move(folder)] {
            if (alive.expired()) return;
            if (!folder) {
                inputs_.fields.status(std::string(copyKeepersRevealRefusedText));
                return;
            }
            if (FolderAccess* access = inputs_.folders ? inputs_.folders() : nullptr) access->revealFolder(*folder);
        });
    });
}

}  // namespace kelvora
