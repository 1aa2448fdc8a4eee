/*
 * Runs the Qt application's lifecycle: it logs launch and activation, prepares feedback storage
 * off the main thread, and uses short single-shot timers to show the main window if none appeared.
 * Quitting goes through the pending writers: `requestQuit` and `terminateForSignal` both call
 * `flushAll`, which gathers every writer's result through a shared counter and answers once, after
 * the last writer reports. A user quit is refused with an alert while anything stays unsaved; a
 * signal quit is bounded in time and exits anyway. The file also holds the alert presenters: a
 * base that shows nothing and a `QMessageBox` one.
 */
#include "ui/app/app_delegate.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/ui_scheduler.h"

namespace kelvora {

// Forwards to the feedback write coordinator.
bool FeedbackPendingWriter::hasPendingWork() const { return coordinator_.hasPendingWork(); }

void FeedbackPendingWriter::flush(std::function<void(PendingWriterFlushResult)> completion) {
    // Converts the coordinator's result. The unsaved count is the number of unsaved event IDs, and
    // a failure text is made only when that count is above zero; for example, 3 gives "App
    // termination cancelled: 3 AI feedback event(s) remain unsaved."
    coordinator_.flush([completion = std::move(completion)](ImportAIFeedbackFlushResult result) {
        PendingWriterFlushResult answer;
        answer.unsavedCount = result.unsavedEventIDs.size();
        if (answer.unsavedCount > 0) answer.failureText = terminationCancelledLine(answer.unsavedCount);
        completion(std::move(answer));
    });
}

// Shows nothing and answers as if the last button had been chosen: {"Install", "Later"} gives 1,
// and an empty list gives 0.
std::size_t AlertPresenter::showInformationalAlert(const std::string&, const std::string&,
                                                   const std::vector<std::string>& buttons) {
    return buttons.empty() ? 0 : buttons.size() - 1;
}

void AlertPresenter::showStatusText(const std::string&) {}

// A `QPointer` turns null when Qt destroys the box, so a box deleted elsewhere is rebuilt rather
// than used.
struct MessageBoxAlertPresenter::StatusBox {
    QPointer<QMessageBox> box;
};

MessageBoxAlertPresenter::MessageBoxAlertPresenter() : status_(std::make_unique<StatusBox>()) {}

MessageBoxAlertPresenter::~MessageBoxAlertPresenter() {
    // Deletes the status box only if it still exists.
    if (status_->box) delete status_->box.data();
}

void MessageBoxAlertPresenter::showCriticalAlert(const std::string& message, const std::string& informativeText) {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informativeText));
    box.setStandardButtons(QMessageBox::Ok);
    // Blocks in a modal loop until the user dismisses the box.
    box.exec();
}

std::size_t MessageBoxAlertPresenter::showInformationalAlert(const std::string& message,
                                                             const std::string& informativeText,
                                                             const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(BuildInfo::appName()));
    // Server messages appear here: never interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informativeText));
    std::vector<QAbstractButton*> added;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The first button accepts and every later one rejects. For {"Update", "Skip", "Later"},
        // "Update" is the default, Escape presses "Later", and the call returns 0, 1 or 2.
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        added.push_back(box.addButton(actionText(QString::fromStdString(buttons[i])), role));
    }
    if (!added.empty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        box.setEscapeButton(added.back());
    }
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return i;
    // If no added button was clicked, the answer is the last button, the same one Escape would
    // press.
    return added.empty() ? 0 : added.size() - 1;
}

// A single non-modal box is built on first use and kept. Later calls only replace its text and
// bring it to the front, so repeated status updates never stack windows.
void MessageBoxAlertPresenter::showStatusText(const std::string& text) {
    QPointer<QMessageBox>& box = status_->box;
    if (!box) {
        box = plainMessageBox(QMessageBox::Information, QString::fromStdString(BuildInfo::appName()), QString(),
                              QMessageBox::Ok);
        box->setObjectName(QString::fromLatin1(updateStatusObjectName));
        box->setModal(false);
        box->setWindowModality(Qt::NonModal);
    }
    box->setText(QString::fromStdString(text));
    box->show();
    box->raise();
    box->activateWindow();
}

std::string terminationCancelledLine(std::size_t unsavedCount) {
    return "App termination cancelled: " + std::to_string(unsavedCount) + " AI feedback event(s) remain unsaved.";
}

std::string unsavedFeedbackAlertText(std::size_t unsavedCount) {
    return std::to_string(unsavedCount) +
           " culling decision(s) remain unsaved. Kelvora stayed open so you can free disk space or fix storage "
           "access, then quit again.";
}

// The signal-bound timer and all later timers use the injected scheduler, or `uiScheduler()` when
// none is given. The stored pointer is filled in so later code can dereference it without a check.
AppDelegate::AppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      dependencies_(std::move(dependencies)),
      signalBound_(dependencies_.scheduler ? *dependencies_.scheduler : uiScheduler()) {
    if (!dependencies_.scheduler) dependencies_.scheduler = &uiScheduler();
}

// Flush callbacks hold only a weak copy of `alive_`. Once this object and its shared flag are
// gone, those callbacks find it expired and return without touching the delegate.
AppDelegate::~AppDelegate() { *alive_ = false; }

void AppDelegate::log(std::string line) const {
    // Falls back to the build log when no log sink was injected.
    if (dependencies_.log)
        dependencies_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

void AppDelegate::applicationWillFinishLaunching() { log("App will finish launching"); }

void AppDelegate::applicationDidFinishLaunching() {
    // With no window-count callback, 0 is logged.
    const int windows = dependencies_.windowCount ? dependencies_.windowCount() : 0;
    log("App did finish launching windows=" + std::to_string(windows));
    // Opening and migrating the analysis database blocks on the disk: the
    // utility pool does it, and launching does not wait.
    if (dependencies_.prepareFeedbackStorage) {
        utilityPool().post(dependencies_.prepareFeedbackStorage);
    } else {
        // The default preparation logs either the number of preserved legacy rows or the error
        // description.
        utilityPool().post([] {
            auto prepared = KelvoraImportRuntime::aiAnalysisStore()->prepareDurableFeedbackStorage();
            if (prepared)
                BuildInfo::appendLog("Durable AI feedback storage ready; preserved legacy rows=" + std::to_string(*prepared) +
                          ".");
            else
                BuildInfo::appendLog("Durable AI feedback storage preparation failed: " + prepared.error().description());
        });
    }
    if (dependencies_.presentSplash) dependencies_.presentSplash();
    // The timer is kept in `timers_` so it lives until it fires. Its lambda captures `this`, and
    // it is destroyed along with the delegate. A UI-probe launch shows the window but is not
    // activated.
    auto timer = std::make_unique<MainThreadTimer>(*dependencies_.scheduler);
    timer->startSingleShot(std::chrono::milliseconds(200), [this] {
        const int count = dependencies_.windowCount ? dependencies_.windowCount() : 0;
        log("App launch fallback check windows=" + std::to_string(count));
        if (dependencies_.showMainWindowIfNeeded) dependencies_.showMainWindowIfNeeded();
        if (!dependencies_.isUIProbeLaunch && dependencies_.activate) dependencies_.activate();
    });
    timers_.push_back(std::move(timer));
}

void AppDelegate::applicationDidBecomeActive() {
    auto timer = std::make_unique<MainThreadTimer>(*dependencies_.scheduler);
    timer->startSingleShot(std::chrono::milliseconds(100), [this] {
        const int count = dependencies_.windowCount ? dependencies_.windowCount() : 0;
        log("App did become active fallback check windows=" + std::to_string(count));
        if (dependencies_.showMainWindowIfNeeded) dependencies_.showMainWindowIfNeeded();
    });
    // Finished checks are dropped so repeated activations keep no garbage.
    std::erase_if(timers_, [](const auto& t) { return !t->isActive(); });
    timers_.push_back(std::move(timer));
}

void AppDelegate::flushAll(std::function<void(std::size_t, std::vector<std::string>)> done) {
    struct Gather {
        std::size_t remaining = 0;
        std::size_t unsavedFeedback = 0;
        std::vector<std::string> failures;
        std::function<void(std::size_t, std::vector<std::string>)> done;
    };
    // All writer callbacks share one gather state. Feedback writers add to an unsaved count, and
    // every other writer adds its failure text. With three writers (feedback reports 2 unsaved,
    // one reports "X", one reports nothing), `done(2, {"X"})` runs when the third answer arrives,
    // in whatever order they come.
    auto gather = std::make_shared<Gather>();
    gather->remaining = dependencies_.writers.size();
    gather->done = std::move(done);
    if (gather->remaining == 0) {
        // With no writers, `done` is called at once, before returning.
        gather->done(0, {});
        return;
    }
    for (const auto& writer : dependencies_.writers) {
        const bool isFeedback = writer->isFeedback();
        writer->flush([gather, isFeedback, alive = std::weak_ptr<bool>(alive_)](PendingWriterFlushResult result) {
            if (alive.expired()) return;
            if (result.unsavedCount > 0) {
                if (isFeedback)
                    gather->unsavedFeedback += result.unsavedCount;
                else
                    gather->failures.push_back(result.failureText);
            }
            if (--gather->remaining == 0) gather->done(gather->unsavedFeedback, std::move(gather->failures));
        });
    }
}

void AppDelegate::requestQuit() {
    bool anyPending = false;
    for (const auto& writer : dependencies_.writers) anyPending = anyPending || writer->hasPendingWork();
    // With nothing pending, the app quits immediately and any earlier flush flag is cleared.
    if (!anyPending) {
        terminationFlushInProgress_ = false;
        dependencies_.quit();
        return;
    }
    // A quit requested while a flush is running is ignored; the running flush decides.
    if (terminationFlushInProgress_) return;
    terminationFlushInProgress_ = true;
    flushAll([this](std::size_t unsavedFeedback, std::vector<std::string> failures) {
        if (signalTerminationStarted_) return;  // the signal path answers
        if (unsavedFeedback == 0 && failures.empty()) {
            dependencies_.quit();
            return;
        }
        // The flag is cleared before the alert, so the user can try to quit again after freeing
        // space or fixing access.
        terminationFlushInProgress_ = false;
        std::string informative;
        if (unsavedFeedback > 0) {
            log(terminationCancelledLine(unsavedFeedback));
            informative = unsavedFeedbackAlertText(unsavedFeedback);
        }
        // Marks and review states that could not be written are refused like
        // unsaved feedback, never dropped.
        for (const auto& failure : failures) {
            log("App termination cancelled: " + failure);
            if (!informative.empty()) informative += "\n";
            informative += failure;
        }
        // The message lists unsaved feedback first, then each other failure on its own line.
        if (dependencies_.alerts) dependencies_.alerts->showCriticalAlert(unsavedFeedbackAlertMessage, informative);
    });
}

// Runs once. A timer of `signalFlushBound` races the flush, and `finish` acts only for whichever
// ends first: it stops the timer, logs what stayed unsaved and quits. Unlike `requestQuit`, it
// quits even when writes failed, and a timeout quits with nothing reported as unsaved.
void AppDelegate::terminateForSignal() {
    if (signalTerminationStarted_) return;
    signalTerminationStarted_ = true;
    auto finished = std::make_shared<bool>(false);
    auto finish = [this, finished](std::size_t unsavedFeedback, const std::vector<std::string>& failures) {
        if (*finished) return;
        *finished = true;
        signalBound_.stop();
        if (unsavedFeedback > 0) log(terminationCancelledLine(unsavedFeedback));
        for (const auto& failure : failures) log("App termination cancelled: " + failure);
        dependencies_.quit();
    };
    signalBound_.startSingleShot(signalFlushBound, [this, finish] {
        log("App termination by signal: pending writes still running after " +
            std::to_string(signalFlushBound.count()) + " s; exiting");
        finish(0, {});
    });
    flushAll([finish](std::size_t unsavedFeedback, std::vector<std::string> failures) {
        finish(unsavedFeedback, failures);
    });
}

}  // namespace kelvora
