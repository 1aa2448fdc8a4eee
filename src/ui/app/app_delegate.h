#pragma once
// The application delegate: the launch steps (log lines, the feedback
// database prepared on the utility pool, the splash, the main-window checks
// 0.2 s after launch and 0.1 s after every activation) and the deferred
// quit.
//
// Every quit request (the Quit command, closing the main window, the session
// manager's commit) calls `requestQuit()`. With nothing pending in any
// writer the application quits at once. Otherwise every writer flushes; when
// all have answered and nothing stayed unsaved the application quits, else
// it stays open, logs the count and shows one alert. A request while a
// flush runs starts none. A termination signal (`terminateForSignal()`)
// flushes for at most `signalFlushBound`, shows no alert, logs what stayed
// unsaved and quits.
//
// Main thread only; writers hand their results back on the main thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "base/main_thread_timer.h"
#include "base/scheduler.h"
#include "engine/runtime/decision_journal.h"

namespace kelvora {

class ImportAIFeedbackWriteCoordinator;

// What a pending writer reports after a flush: how many of its records stay
// unsaved and, when some do, one line naming the cause.
struct PendingWriterFlushResult {
    std::size_t unsavedCount = 0;
    std::string failureText;
};

// Something that holds decisions not yet on disk and can be asked to write
// them before the process ends.
class PendingWriter {
public:
    virtual ~PendingWriter() = default;
    // True while writes are queued or running, or failed writes are kept.
    virtual bool hasPendingWork() const = 0;
    // Writes everything pending, retries kept failures, and hands the
    // result to `completion` on the main thread. Returns at once.
    virtual void flush(std::function<void(PendingWriterFlushResult)> completion) = 0;
    // True for the feedback events, whose unsaved count the alert names.
    virtual bool isFeedback() const { return false; }
};

// The feedback write coordinator as a pending writer.
class FeedbackPendingWriter final : public PendingWriter {
public:
    explicit FeedbackPendingWriter(ImportAIFeedbackWriteCoordinator& coordinator) : coordinator_(coordinator) {}
    bool hasPendingWork() const override;
    void flush(std::function<void(PendingWriterFlushResult)> completion) override;
    bool isFeedback() const override { return true; }

private:
    ImportAIFeedbackWriteCoordinator& coordinator_;
};

// A decision store (the culling marks or the burst review states) as a
// pending writer: its journal's flush, with a failed write as the failure
// line. `Store` has hasPendingChanges() and flush(DecisionJournal::Completion).
template <class Store>
class DecisionStorePendingWriter final : public PendingWriter {
public:
    DecisionStorePendingWriter(std::shared_ptr<Store> store, std::string what)
        : store_(std::move(store)), what_(std::move(what)) {}
    bool hasPendingWork() const override { return store_->hasPendingChanges(); }
    void flush(std::function<void(PendingWriterFlushResult)> completion) override {
        store_->flush([completion = std::move(completion), what = what_](DecisionJournalResult result) {
            PendingWriterFlushResult answer;
            if (!result) {
                answer.unsavedCount = 1;
                answer.failureText = what + " could not be saved: " + result.error().description();
            }
            completion(std::move(answer));
        });
    }

private:
    std::shared_ptr<Store> store_;
    std::string what_;
};

// Shows a blocking critical alert; a seam so tests record instead.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void showCriticalAlert(const std::string& message, const std::string& informativeText) = 0;
    // Shows an informational alert with `buttons` in order, waits for the
    // answer and returns the index of the pressed button (the last one when
    // the alert is dismissed otherwise). A presenter that offers no choice
    // answers with the last button.
    virtual std::size_t showInformationalAlert(const std::string& message, const std::string& informativeText,
                                               const std::vector<std::string>& buttons);
    // Shows a one-line status text at once, replacing the previous status
    // text; returns without waiting. Nothing here by default.
    virtual void showStatusText(const std::string& text);
};

// The alerts as QMessageBoxes with plain text: the critical one modal with
// one "OK" button, the informational one modal with the given buttons, and
// one reused non-modal box (objectName "kelvora.update-status") for the
// status texts.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    MessageBoxAlertPresenter();
    ~MessageBoxAlertPresenter() override;
    void showCriticalAlert(const std::string& message, const std::string& informativeText) override;
    std::size_t showInformationalAlert(const std::string& message, const std::string& informativeText,
                                       const std::vector<std::string>& buttons) override;
    void showStatusText(const std::string& text) override;

private:
    struct StatusBox;
    std::unique_ptr<StatusBox> status_;
};

inline constexpr const char* updateStatusObjectName = "kelvora.update-status";

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds signalFlushBound{10};

    struct Dependencies {
        std::vector<std::shared_ptr<PendingWriter>> writers;
        std::shared_ptr<AlertPresenter> alerts;
        // Ends the event loop (the exit steps run after it returns).
        std::function<void()> quit;
        // One log line; the file log when empty.
        std::function<void(std::string)> log;
        // Times the signal bound and the main-window checks.
        Scheduler* scheduler = nullptr;
        // The main-window check (the fallback's showIfNeeded) and the window count.
        std::function<void()> showMainWindowIfNeeded;
        std::function<int()> windowCount;
        // Shows the splash when appropriate; may be empty.
        std::function<void()> presentSplash;
        // Prepares the durable feedback storage on the utility pool; empty
        // means the process's analysis store.
        std::function<void()> prepareFeedbackStorage;
        bool isUIProbeLaunch = false;
        // Raises and activates the main window (never on a probe launch).
        std::function<void()> activate;
    };

    explicit AppDelegate(Dependencies dependencies, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();

    // The one quit path of the window, the Quit command and the session manager.
    void requestQuit();
    // A termination signal: flush for at most the bound, no alert, then quit.
    void terminateForSignal();

    bool terminationFlushInProgress() const { return terminationFlushInProgress_; }

private:
    void log(std::string line) const;
    void flushAll(std::function<void(std::size_t unsavedFeedback, std::vector<std::string> failures)> done);

    Dependencies dependencies_;
    bool terminationFlushInProgress_ = false;
    bool signalTerminationStarted_ = false;
    std::vector<std::unique_ptr<MainThreadTimer>> timers_;
    MainThreadTimer signalBound_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "App termination cancelled: n AI feedback event(s) remain unsaved."
std::string terminationCancelledLine(std::size_t unsavedCount);
// The alert's informative text for `unsavedCount` feedback events.
std::string unsavedFeedbackAlertText(std::size_t unsavedCount);
inline constexpr const char* unsavedFeedbackAlertMessage = "Kelvora could not save feedback history";

}  // namespace kelvora
