/*
 * Keeps the settings record's three last-position values in step with the scanner and burst
 * selection, and replays them once after a scan. A scheduled persist waits on the scheduler, posts
 * to the main thread, and there checks both the alive handle and that its generation still equals
 * `generation_` before writing. Scheduling again or flushing bumps the generation, so older posts
 * drop out. The restore copies the settings, finds the photo by cache revision key, reopens or
 * selects a burst through the restore actions, then selects the photo.
 */
#include "workspace/sessions/session_persist.h"

#include <utility>

#include "base/main_thread.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/sessions/sessions_writes.h"
#include "workspace/workspace_core.h"
#include "workspace/workspace_model.h"
#include "workspace/position/review_position.h"

namespace kelvora {

ImportSessionPersistCoordinator::ImportSessionPersistCoordinator(SessionsSlice& sessions, Scheduler& scheduler,
                                                                 RestoreActions actions)
    : sessions_(sessions),
      scheduler_(scheduler),
      actions_(std::move(actions)),
      alive_(std::make_shared<ImportSessionPersistCoordinator*>(this)) {}

// Nulling the shared pointer is what stops a write that had already been posted before
// destruction, since cancelling the task does not reach that separate posted closure.
ImportSessionPersistCoordinator::~ImportSessionPersistCoordinator() {
    *alive_ = nullptr;
    if (task_) task_->cancel();
}

void ImportSessionPersistCoordinator::scheduleImportSessionStatePersist(std::uint64_t delayNanoseconds) {
    if (task_) task_->cancel();
    // Each schedule carries a fresh number: scheduling twice gives 1 then 2, and a late post still
    // carrying 1 is dropped in `finishScheduled`.
    const auto generation = ++generation_;
    task_ = scheduler_.scheduleAfter(
        std::chrono::nanoseconds(delayNanoseconds),
        [alive = std::weak_ptr<ImportSessionPersistCoordinator*>(alive_), generation] {
            // The scheduler's callback only posts, because the write reads slices that are
            // main-thread only.
            postToMainThread([alive, generation] {
                const auto owner = alive.lock();
                if (!owner || !*owner) return;
                (*owner)->finishScheduled(generation);
            });
        });
}

void ImportSessionPersistCoordinator::finishScheduled(std::uint64_t generation) {
    // A newer schedule or a flush replaced this one while it hopped here.
    if (!task_ || generation != generation_) return;
    // Cleared before writing, so `hasPendingTask` is false once the write runs.
    task_.reset();
    persistImportSessionState();
}

void ImportSessionPersistCoordinator::flushImportSessionStatePersist() {
    if (task_) task_->cancel();
    task_.reset();
    // Bumping the generation makes an already-posted write of the cancelled schedule mismatch,
    // even if a later schedule refills `task_`.
    ++generation_;
    persistImportSessionState();
}

void ImportSessionPersistCoordinator::persistImportSessionState() {
    auto& scanner = sessions_.host().core.scanner();
    auto& store = sessions_.host().core.store();
    const auto& settings = store.settings();

    // Falls back to the stored key when nothing is selected or the index is past the list, so a
    // missing selection keeps the remembered photo instead of erasing it.
    std::string key = settings.importLastSelectedSourceCacheKey;
    if (const auto position = scanner.index(scanner.selectedID())) {
        if (*position < scanner.list().size()) key = scanner.list()[*position].cacheRevisionKey;
    }
    const std::string burst = sessions_.host().bursts.position().state().selectedBurstID.value_or(std::string());
    const std::string opened = sessions_.host().bursts.position().state().openedBurstID.value_or(std::string());
    // Equal values write nothing and leave `writeCount_` unchanged.
    if (key == settings.importLastSelectedSourceCacheKey && burst == settings.importLastSelectedBurstID &&
        opened == settings.importLastOpenedBurstID) {
        return;
    }
    // The whole record is copied so every other setting survives the write.
    auto record = settings;
    record.importLastSelectedSourceCacheKey = std::move(key);
    record.importLastSelectedBurstID = burst;
    record.importLastOpenedBurstID = opened;
    ++writeCount_;
    store.setSettings(std::move(record));
}

void ImportSessionPersistCoordinator::restoreImportSessionIfAvailable() {
    auto& scanner = sessions_.host().core.scanner();
    // Waits for a finished scan with photos, and sets the flag before doing anything, so actions
    // below that start another restore call return early.
    if (sessions_.state().didRestoreImportSession || scanner.isScanning() || scanner.list().empty()) return;
    writesTo(sessions_).set<SessionsField::didRestoreImportSession>(true);

    // Copies: the actions below may change the record and the lists.
    const auto settings = sessions_.host().core.store().settings();
    std::optional<ImportMediaItem> photo;
    // An empty stored key skips the search and leaves `photo` empty.
    if (!settings.importLastSelectedSourceCacheKey.empty()) {
        for (const auto& item : scanner.list()) {
            if (item.cacheRevisionKey == settings.importLastSelectedSourceCacheKey) {
                photo = item;
                break;
            }
        }
    }

    // In the Best Shots workspace no burst is reopened, but the photo is still selected.
    if (!sessions_.host().model.isBestShotsWorkspaceActive()) {
        const auto holds = [&](const std::string& id) {
            if (id.empty()) return false;
            for (const auto& burst : sessions_.host().model.allBurstSummaries()) {
                if (burst.id == id) return true;
            }
            return false;
        };
        // The opened burst wins over the selected one, and either is used only while the model
        // still lists that id.
        if (holds(settings.importLastOpenedBurstID)) {
            if (actions_.openBurst) actions_.openBurst(settings.importLastOpenedBurstID, true, false);
        } else if (holds(settings.importLastSelectedBurstID)) {
            if (actions_.selectBurst) actions_.selectBurst(settings.importLastSelectedBurstID);
        }
    }
    restoreSelectedPhoto(photo);
}

void ImportSessionPersistCoordinator::restoreSelectedPhoto(const std::optional<ImportMediaItem>& item) {
    if (!item) return;
    sessions_.host().culling.position().selectPhotoAlone(item->id);
}

}  // namespace kelvora
