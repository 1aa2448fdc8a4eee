/*
 * Implements a model-update client over ModelUpdateManager, and the UpdateOffers flows that turn
 * check results into status text, log lines, alerts and opened addresses. Each client operation
 * posts work to an executor, builds a fresh manager there from the configuration function, and
 * posts the outcome back to the main thread. UpdateOffers fills in missing dependencies in its
 * constructor. Each of its four entry points either stops early when no service exists or starts
 * one asynchronous operation whose completion is wrapped by whileAlive. The shared alive_ flag,
 * cleared in the destructor, makes completions that arrive later return without touching this or
 * running done.
 */
#include "ui/app/update_offers.h"

#include <utility>

#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/file_log.h"
#include "ui/app/app_delegate.h"
#include "ui/kit/desktop_opener.h"

namespace kelvora {

namespace {

// Runs `action(args...)` only while the owner behind `alive` exists.
template <class Action> auto whileAlive(const std::shared_ptr<bool>& alive, Action action) {
    // The wrapper holds only a weak_ptr, so it never keeps the flag alive. It returns when the
    // flag is gone or was set false, and the captured this is reached only after that check
    // passes.
    return [alive = std::weak_ptr<bool>(alive), action = std::move(action)](auto&&... args) mutable {
        const auto owner = alive.lock();
        if (!owner || !*owner) return;
        action(std::forward<decltype(args)>(args)...);
    };
}

// Lets each path end with "return finish(done)". An empty done is skipped.
void finish(const std::function<void()>& done) {
    if (done) done();
}

}  // namespace

// ---------------------------------------------------------------- model client

ManagerModelUpdateClient::ManagerModelUpdateClient(std::function<ModelUpdateManagerConfiguration()> configuration,
                                                   ModelUpdateManagerDependencies dependencies, Executor* executor)
    : configuration_(std::move(configuration)), dependencies_(std::move(dependencies)), executor_(executor) {
    // The process's configuration reads the configuration folder, so it is
    // made on the executor; its address is a build fact.
    if (configuration_) {
        // The given function is called once here, on the constructing thread, to fix availability.
        // run calls it again for each operation.
        available_ = !configuration_().serviceBaseAddress.empty();
    } else {
        // Without a function, the defaults are built only inside run on the executor. Availability
        // then rests on the build's model-update address alone.
        configuration_ = &ModelUpdateManagerConfiguration::defaults;
        available_ = !BuildInfo::modelUpdateServiceURL().empty();
    }
}

bool ManagerModelUpdateClient::isAvailable() const { return available_; }

template <class Outcome, class Work>
void ManagerModelUpdateClient::run(Work work, std::function<void(Outcome)> completion) {
    Executor& executor = executor_ ? *executor_ : static_cast<Executor&>(utilityPool());
    // The task copies configuration_ and dependencies_, not this, so it does not rely on the
    // client object still existing when it runs.
    executor.post([configuration = configuration_, dependencies = dependencies_, work = std::move(work),
                   completion = std::move(completion)]() mutable {
        // A manager per operation: it keeps no state between calls.
        const ModelUpdateManager manager(configuration(), dependencies);
        // work turns the manager's result into Outcome. Errors become description strings before
        // they cross to the main thread.
        Outcome outcome = work(manager);
        postToMainThread([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
            if (completion) completion(std::move(outcome));
        });
    });
}

void ManagerModelUpdateClient::checkForAvailableUpdate(std::function<void(CheckOutcome)> completion) {
    run<CheckOutcome>(
        [](const ModelUpdateManager& manager) -> CheckOutcome {
            // Each operation maps the manager's error to its description and moves the success
            // value through unchanged.
            auto result = manager.checkForAvailableUpdate();
            if (!result) return std::unexpected(result.error().description());
            return std::move(*result);
        },
        std::move(completion));
}

void ManagerModelUpdateClient::install(const ModelUpdateAvailableRelease& release,
                                       std::function<void(InstallOutcome)> completion) {
    run<InstallOutcome>(
        [release](const ModelUpdateManager& manager) -> InstallOutcome {
            auto result = manager.install(release);
            if (!result) return std::unexpected(result.error().description());
            return std::move(*result);
        },
        std::move(completion));
}

void ManagerModelUpdateClient::checkAndInstallIfAvailable(std::function<void(InstallOutcome)> completion) {
    run<InstallOutcome>(
        [](const ModelUpdateManager& manager) -> InstallOutcome {
            auto result = manager.checkAndInstallIfAvailable();
            if (!result) return std::unexpected(result.error().description());
            return std::move(*result);
        },
        std::move(completion));
}

// ---------------------------------------------------------------- offers

UpdateOffers::Dependencies UpdateOffers::Dependencies::process(std::shared_ptr<AlertPresenter> alerts,
                                                               bool isUIProbeLaunch, std::function<void()> activate,
                                                               std::function<void(std::string)> log) {
    // Unlike the constructor, this fills appUpdates from the build's defaults. It leaves opener
    // null, and the constructor then replaces it with the system opener.
    Dependencies d;
    d.appName = BuildInfo::appName();
    d.isInstalledProductionBundle = BuildInfo::isInstalledProductionBundle();
    d.appUpdates = UpdateCheckerConfiguration::defaults();
    d.modelUpdates = std::make_shared<ManagerModelUpdateClient>();
    d.alerts = std::move(alerts);
    d.isUIProbeLaunch = isUIProbeLaunch;
    d.activate = std::move(activate);
    d.log = std::move(log);
    return d;
}

// Only empty or null members are filled in, so a caller's log, alerts or opener stay. appUpdates
// gets no default here: an empty address in it means there is no application service.
UpdateOffers::UpdateOffers(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (dependencies_.appName.empty()) dependencies_.appName = BuildInfo::appName();
    if (!dependencies_.opener) dependencies_.opener = &DesktopOpener::system();
    if (!dependencies_.modelUpdates) dependencies_.modelUpdates = std::make_shared<ManagerModelUpdateClient>();
    if (!dependencies_.alerts) dependencies_.alerts = std::make_shared<MessageBoxAlertPresenter>();
}

// Sets the flag false so that a completion still holding the flag through its lock sees false and
// returns.
UpdateOffers::~UpdateOffers() { *alive_ = false; }

void UpdateOffers::log(std::string line) const {
    if (dependencies_.log)
        dependencies_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

void UpdateOffers::status(const std::string& text) const { dependencies_.alerts->showStatusText(text); }

void UpdateOffers::activateForAlert() const {
    // On a probe launch the application is never activated, even when an activate function is set.
    if (!dependencies_.isUIProbeLaunch && dependencies_.activate) dependencies_.activate();
}

bool UpdateOffers::offersApplicationUpdate(const UpdateCheckResponse& reply) const {
    // Example: latestBuild "120" against buildNumber "119" offers an update. "119", or a
    // non-numeric "beta" that reads as 0, does not. Nothing is offered outside the installed
    // production bundle.
    return dependencies_.isInstalledProductionBundle &&
           UpdateCheckResponse::isBuild(reply.latestBuild, dependencies_.appUpdates.buildNumber);
}

std::string UpdateOffers::appUpdateInformativeText(const UpdateCheckResponse& reply) const {
    // A present message replaces the default first paragraph, even when it is an empty string.
    const std::string first =
        reply.message ? *reply.message : "A new " + dependencies_.appName + " installer is available.";
    return first + "\n\nVersion " + reply.latestVersion + " build " + reply.latestBuild;
}

std::string modelUpdateInformativeText(const ModelUpdateAvailableRelease& release) {
    return release.message + "\n\nRelease " + release.releaseID;
}

void UpdateOffers::checkForUpdates(std::function<void()> done) {
    // Only the configured address is tested here. A malformed address still goes to the checker
    // and comes back as an invalidURL status.
    if (dependencies_.appUpdates.serviceBaseAddress.empty()) {
        status(notAvailableText);
        return finish(done);
    }
    UpdateChecker(dependencies_.appUpdates, dependencies_.checkExecutor)
        .check(whileAlive(alive_, [this, done = std::move(done)](UpdateCheckOutcome outcome) {
            if (!outcome) {
                status("Update check failed: " + outcome.error().description());
                return finish(done);
            }
            const UpdateCheckResponse& reply = *outcome;
            if (!offersApplicationUpdate(reply)) {
                status(dependencies_.appName + " is up to date.");
                return finish(done);
            }
            // The release page first; the download itself when the release
            // page forms no address the desktop may open.
            bool opened = !reply.releaseURL.empty() && dependencies_.opener->openWebURL(reply.releaseURL);
            if (!opened && !reply.downloadURL.empty()) opened = dependencies_.opener->openWebURL(reply.downloadURL);
            if (!opened)
                status("Update available: version " + reply.latestVersion + " build " + reply.latestBuild +
                       ", but the service gave no download address.");
            finish(done);
        }));
}

void UpdateOffers::offerAppUpdateIfAvailable(std::function<void()> done) {
    // On the start-up path, failures and skips are only logged and never shown.
    if (dependencies_.appUpdates.serviceBaseAddress.empty()) {
        log("Startup app update check skipped: this build has no update service");
        return finish(done);
    }
    UpdateChecker(dependencies_.appUpdates, dependencies_.checkExecutor)
        .check(whileAlive(alive_, [this, done = std::move(done)](UpdateCheckOutcome outcome) {
            if (!outcome) {
                log("Startup app update check failed error=" + outcome.error().description());
                return finish(done);
            }
            const UpdateCheckResponse reply = std::move(*outcome);
            if (!offersApplicationUpdate(reply)) return finish(done);
            activateForAlert();
            const std::size_t answer = dependencies_.alerts->showInformationalAlert(
                dependencies_.appName + " update available", appUpdateInformativeText(reply),
                {"Open Download", "Later"});
            // Index 0 is the first button, "Open Download". Any other answer opens nothing.
            if (answer == 0) {
                // Only one address is tried here, with no fallback if opening fails: the release
                // page when it is non-empty, else the download.
                const std::string& address = reply.releaseURL.empty() ? reply.downloadURL : reply.releaseURL;
                // A refused address is logged by the opener; nothing opens.
                if (!address.empty()) dependencies_.opener->openWebURL(address);
            }
            finish(done);
        }));
}

void UpdateOffers::checkForModelUpdates(std::function<void()> done) {
    // Availability comes from the model client and does not depend on the application checker's
    // address.
    if (!dependencies_.modelUpdates->isAvailable()) {
        status(notAvailableText);
        return finish(done);
    }
    // The menu path checks and installs in one operation without asking. Its outcome's message, or
    // its error, becomes the status text.
    dependencies_.modelUpdates->checkAndInstallIfAvailable(
        whileAlive(alive_, [this, done = std::move(done)](ModelUpdateClient::InstallOutcome outcome) {
            if (outcome) {
                status(outcome->message);
            } else {
                log("Manual AI model update failed: " + outcome.error());
                status("AI model update failed: " + outcome.error());
            }
            finish(done);
        }));
}

void UpdateOffers::offerModelUpdateIfAvailable(std::function<void()> done) {
    if (!dependencies_.modelUpdates->isAvailable()) {
        log("Startup AI model update check skipped: this build has no update service");
        return finish(done);
    }
    dependencies_.modelUpdates->checkForAvailableUpdate(
        whileAlive(alive_, [this, done = std::move(done)](ModelUpdateClient::CheckOutcome outcome) mutable {
            if (!outcome) {
                log("Startup AI model update check failed error=" + outcome.error());
                return finish(done);
            }
            // An empty optional means there is no newer release, so nothing is shown or logged.
            if (!*outcome) return finish(done);
            const ModelUpdateAvailableRelease release = std::move(**outcome);
            activateForAlert();
            const std::size_t answer = dependencies_.alerts->showInformationalAlert(
                "AI model update available", modelUpdateInformativeText(release), {"Install", "Later"});
            // Index 0 is "Install". Any other answer ends the operation with done.
            if (answer != 0) return finish(done);
            status("Downloading AI model update...");
            // The install completion is wrapped again, because the offers may be destroyed while
            // the install runs. In that case done is never called.
            dependencies_.modelUpdates->install(
                release, whileAlive(alive_, [this, done = std::move(done)](ModelUpdateClient::InstallOutcome installed) {
                    if (installed) {
                        status(installed->message);
                    } else {
                        log("Startup AI model update check failed error=" + installed.error());
                        // Replaces "Downloading AI model update...", which would otherwise stay.
                        status("AI model update failed: " + installed.error());
                    }
                    finish(done);
                }));
        }));
}

}  // namespace kelvora
