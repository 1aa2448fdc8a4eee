#pragma once
// The one worker of the scanner's identity recovery: at most one recovery
// runs at a time, on the utility pool. Two pending slots, each keeping only
// its latest request: the selected photo's and the last thumbnail request's.
// The selection's runs first, and a thumbnail request never displaces it.
// A running recovery completes; `cancelPending` drops both slots and asks
// the running one to stop at its next check (a new scan calls it).
//
// Thread-safe; owned by the scanner through a shared pointer that the drain
// task also holds, so the worker outlives the scanner when it must.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kelvora {

class ImportScannerRecoveryRunner final : public std::enable_shared_from_this<ImportScannerRecoveryRunner> {
public:
    using Job = std::function<void(std::stop_token)>;

    // Any thread.
    void schedule(Job job, bool fromThumbnailRequest);
    void cancelPending();
    // True while a job is pending or running (tests).
    bool isBusy() const;

private:
    void drain();

    mutable std::mutex mutex_;
    std::optional<Job> selectionSlot_;
    std::optional<Job> thumbnailSlot_;
    std::stop_source current_;
    bool running_ = false;
};

}  // namespace kelvora
