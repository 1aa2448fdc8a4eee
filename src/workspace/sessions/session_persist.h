#pragma once
// ImportSessionPersistCoordinator: remembers where the photographer was (the
// selected photo's cache revision key, the selected burst and the opened
// burst) in the settings record, and restores it once after the next scan.
//
// Writes are debounced: at most one persist is pending, and scheduling a new
// one replaces it. The wait runs on the Scheduler; when it ends the write hops
// to the main thread and runs only if that schedule is still the current one.
// A flush writes at once. A write compares the three values with the record
// first and assigns nothing when they are equal, so a repeated write is
// harmless.
//
// Main thread only (the scheduler's task only posts). The sessions slice
// (and what it reads), the scheduler and the settings store must outlive
// the coordinator.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "engine/core/import_media_item.h"
#include "workspace/sessions/sessions_seams.h"

namespace kelvora {

class SessionsSlice;

class ImportSessionPersistCoordinator {
public:
    static constexpr std::uint64_t selectionDelayNanoseconds = 900'000'000;
    static constexpr std::uint64_t openedBurstDelayNanoseconds = 80'000'000;

    // What a restore asks of the rest of the workspace (sessions_seams.h).
    using RestoreActions = ImportSessionRestoreActions;

    ImportSessionPersistCoordinator(SessionsSlice& sessions, Scheduler& scheduler, RestoreActions actions);
    ~ImportSessionPersistCoordinator();
    ImportSessionPersistCoordinator(const ImportSessionPersistCoordinator&) = delete;
    ImportSessionPersistCoordinator& operator=(const ImportSessionPersistCoordinator&) = delete;

    void setRestoreActions(RestoreActions actions) { actions_ = std::move(actions); }

    // Cancels the pending persist and schedules a new one `delayNanoseconds` from now.
    void scheduleImportSessionStatePersist(std::uint64_t delayNanoseconds);
    // Cancels the pending persist and writes at once.
    void flushImportSessionStatePersist();
    // Writes the three values when any differs from the record.
    void persistImportSessionState();
    // Once per source choice: reopens or selects the remembered burst and
    // selects the remembered photo.
    void restoreImportSessionIfAvailable();
    // Makes `item` the scanner's selection, the photo selection and its anchor.
    void restoreSelectedPhoto(const std::optional<ImportMediaItem>& item);

    bool hasPendingTask() const { return task_.has_value(); }
    // Record assignments made by persists since creation.
    std::uint64_t writeCount() const { return writeCount_; }

private:
    void finishScheduled(std::uint64_t generation);

    SessionsSlice& sessions_;
    Scheduler& scheduler_;
    RestoreActions actions_;
    // The pending persist: its scheduler handle and its generation.
    std::optional<ScheduledTask> task_;
    std::uint64_t generation_ = 0;
    std::uint64_t writeCount_ = 0;
    // Lets a posted write find out that the coordinator is gone.
    std::shared_ptr<ImportSessionPersistCoordinator*> alive_;
};

}  // namespace kelvora
