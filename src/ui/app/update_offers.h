#pragma once
// The update offers of the application: a newer application build (through
// UpdateChecker) and a newer model pack (through the model-update client),
// each reached two ways:
//  - at start-up, once per process (DoviSelvaneApp runs the application
//    offer, then the model offer): quiet; a failure is only logged and the
//    person sees something only when an update exists, as an alert with a
//    choice;
//  - from the menu ("Check for Updates...", "Check for AI Model Updates..."):
//    the outcome is an address opened in the browser or a status text.
// An application build is offered only by the installed production
// application, and only when the service names a later build. A build
// without an update service address skips the start-up checks with one log
// line each, and its menu commands say "Updates are not available in this
// build.".
//
// Every operation returns at once; network work runs on the utility pool
// and its result comes back on the main thread, where alerts run modally.
// `done` runs on the main thread when the operation (its alert and the
// install it started included) has finished; never when the offers were
// destroyed first. Main thread only.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/modelpacks/model_update_manager.h"
#include "ui/app/update_checker.h"

namespace kelvora {

class AlertPresenter;
class DesktopOpener;
class Executor;

// The three model-update operations the offers use, each running off the
// main thread and answering on it. Errors arrive as their descriptions.
class ModelUpdateClient {
public:
    using CheckOutcome = std::expected<std::optional<ModelUpdateAvailableRelease>, std::string>;
    using InstallOutcome = std::expected<ModelUpdateInstallResult, std::string>;

    virtual ~ModelUpdateClient() = default;
    // False when this build has no model-update service.
    virtual bool isAvailable() const = 0;
    virtual void checkForAvailableUpdate(std::function<void(CheckOutcome)> completion) = 0;
    virtual void install(const ModelUpdateAvailableRelease& release, std::function<void(InstallOutcome)> completion) = 0;
    virtual void checkAndInstallIfAvailable(std::function<void(InstallOutcome)> completion) = 0;
};

// The client over ModelUpdateManager: a manager made for each operation on
// the executor (the utility pool when null) from the configuration (this
// build's, ModelUpdateManagerConfiguration::defaults(), when empty; it is
// then available when the build names a model-update address).
class ManagerModelUpdateClient final : public ModelUpdateClient {
public:
    explicit ManagerModelUpdateClient(std::function<ModelUpdateManagerConfiguration()> configuration = {},
                                      ModelUpdateManagerDependencies dependencies = {}, Executor* executor = nullptr);

    bool isAvailable() const override;
    void checkForAvailableUpdate(std::function<void(CheckOutcome)> completion) override;
    void install(const ModelUpdateAvailableRelease& release, std::function<void(InstallOutcome)> completion) override;
    void checkAndInstallIfAvailable(std::function<void(InstallOutcome)> completion) override;

private:
    template <class Outcome, class Work> void run(Work work, std::function<void(Outcome)> completion);

    std::function<ModelUpdateManagerConfiguration()> configuration_;
    ModelUpdateManagerDependencies dependencies_;
    Executor* executor_;
    bool available_ = false;
};

class UpdateOffers {
public:
    struct Dependencies {
        std::string appName;  // BuildInfo::appName() when empty
        bool isInstalledProductionBundle = false;
        // The application check's facts and address; the running build number
        // is its `buildNumber`. An empty address: no update service.
        UpdateCheckerConfiguration appUpdates;
        Executor* checkExecutor = nullptr;  // the utility pool when null
        std::shared_ptr<ModelUpdateClient> modelUpdates;
        std::shared_ptr<AlertPresenter> alerts;
        DesktopOpener* opener = nullptr;  // DesktopOpener::system() when null
        std::function<void(std::string)> log;  // the file log when empty
        bool isUIProbeLaunch = false;
        // Brings the application forward before an alert (not on a probe launch).
        std::function<void()> activate;

        // This process: BuildInfo's facts, the real clients, the given alerts.
        static Dependencies process(std::shared_ptr<AlertPresenter> alerts, bool isUIProbeLaunch,
                                    std::function<void()> activate, std::function<void(std::string)> log);
    };

    explicit UpdateOffers(Dependencies dependencies);
    ~UpdateOffers();
    UpdateOffers(const UpdateOffers&) = delete;
    UpdateOffers& operator=(const UpdateOffers&) = delete;

    void checkForUpdates(std::function<void()> done = {});
    void checkForModelUpdates(std::function<void()> done = {});
    void offerAppUpdateIfAvailable(std::function<void()> done = {});
    void offerModelUpdateIfAvailable(std::function<void()> done = {});

    static constexpr const char* notAvailableText = "Updates are not available in this build.";

    // The offer condition: the installed production application and a later build.
    bool offersApplicationUpdate(const UpdateCheckResponse& reply) const;
    // The start-up alert's informative text for a reply.
    std::string appUpdateInformativeText(const UpdateCheckResponse& reply) const;

private:
    void log(std::string line) const;
    void status(const std::string& text) const;
    void activateForAlert() const;

    Dependencies dependencies_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The start-up model alert's informative text.
std::string modelUpdateInformativeText(const ModelUpdateAvailableRelease& release);

}  // namespace kelvora
