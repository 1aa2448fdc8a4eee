#pragma once
// The windowed application: created once the command line has declined a
// headless mode and QApplication exists. It creates the long-lived objects
// in a fixed order (the delegate, the settings store, then the identity
// registry, the culling-state store and the analysis store, then the one
// scanner over them), schedules the main-window check 0.55 s later, builds
// the main window (one store and one scanner serve it), and starts the
// update offers 1.2 s after the window is first shown, once (the application
// offer, then the model-pack offer). Its menu opens the settings window and
// runs the two manual update checks. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include "base/main_thread_timer.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class AppDelegate;
class AlertPresenter;
class ContentView;
class DoviSettingsView;
class Executor;
class FolderChooser;
class ImportAIAnalysisStore;
class ImportCullingStateStore;
class ImportPhotoIdentityResolver;
class ImportScanner;
class ImportView;
class ImportViewerSidebarContext;
class ScannerView;
class SecondaryReviewWindowController;
class WorkspaceController;
class KelvoraMainWindow;
class KelvoraMainWindowFallback;
class PendingWriter;
class Scheduler;
class SelvaneSettingsStore;
class StartupSplashWindowController;
class UpdateOffers;
class UserDefaults;

// True when the arguments hold "--import-ui-scroll-probe".
bool isUIProbeLaunch(const QStringList& arguments);

class DoviSelvaneApp final : public QObject {
    Q_OBJECT

public:
    // How the long-lived objects are made; the defaults are the process's
    // own (standard defaults, the import runtime's services).
    struct Services {
        UserDefaults* defaults = nullptr;
        std::function<std::unique_ptr<SelvaneSettingsStore>()> makeStore;
        std::function<std::shared_ptr<ImportPhotoIdentityResolver>()> identityRegistry;
        std::function<std::shared_ptr<ImportCullingStateStore>()> cullingStateStore;
        std::function<std::shared_ptr<ImportAIAnalysisStore>()> aiAnalysisStore;
        std::function<std::unique_ptr<ImportScanner>(std::shared_ptr<ImportPhotoIdentityResolver>,
                                                     std::shared_ptr<ImportCullingStateStore>,
                                                     std::shared_ptr<ImportAIAnalysisStore>)>
            makeScanner;
        // Pending writers the quit waits for; the feedback coordinator when empty.
        std::vector<std::shared_ptr<PendingWriter>> pendingWriters;
        std::shared_ptr<AlertPresenter> alerts;
        Scheduler* scheduler = nullptr;
        std::function<void(std::string)> log;
        // Ends the event loop; QCoreApplication::quit when empty.
        std::function<void()> quit;
        // Makes the update offers; the process's (build facts, the update
        // service, message boxes over `alerts`) when empty.
        std::function<std::unique_ptr<UpdateOffers>()> makeUpdateOffers;
        // Replace one update operation each (it counts as finished when it
        // returns); the update offers' own when empty.
        std::function<void()> offerAppUpdateIfAvailable;
        std::function<void()> offerModelUpdateIfAvailable;
        std::function<void()> checkForUpdates;
        std::function<void()> checkForModelUpdates;
        // Makes the settings window's content on the store; the process's
        // caches when empty.
        std::function<std::unique_ptr<DoviSettingsView>(SelvaneSettingsStore&)> makeSettingsView;
        // Shows the splash; the built-in splash when empty.
        std::function<void()> presentSplash;
        std::function<void()> prepareFeedbackStorage;
        // The available geometries of the screens and the primary screen's,
        // where the main window is placed and fitted; QGuiApplication's when empty.
        std::function<std::vector<QRect>()> availableGeometries;
        std::function<std::optional<QRect>()> primaryAvailableGeometry;
        // The workspace's view of the scanner (given the scanner, which may
        // be null); a view over the real scanner when empty. No view: the
        // main window shows no workspace.
        std::function<std::unique_ptr<ScannerView>(ImportScanner*)> makeScannerView;
        // The folder chooser behind the workspace's folder access (Choose
        // Source, Choose Another Source, the destination's Choose); the
        // system's dialog when null.
        FolderChooser* folderChooser = nullptr;
        // The workspace's worker pool (the scan's grouping, the review
        // states, the Review & Export audit); the utility pool when null.
        Executor* workspaceWorkers = nullptr;
        // Makes the in-app UI probe once a main window and its workspace
        // exist (once per window), on a probe launch with a configuration;
        // the application owns the object and knows nothing else of it. No
        // probe when empty.
        std::function<std::unique_ptr<QObject>(DoviSelvaneApp&)> makeUIProbe;
    };

    // `arguments` are the process arguments (program first); `chosenSource`
    // a folder given on the command line.
    DoviSelvaneApp(QStringList arguments, std::optional<std::string> chosenSource, Services services,
                   QObject* parent = nullptr);
    ~DoviSelvaneApp() override;

    // The launch callbacks, once the event loop is about to run.
    void launch();

    AppDelegate& delegate() const { return *delegate_; }
    SelvaneSettingsStore& store() const { return *store_; }
    ImportScanner* scanner() const { return scanner_.get(); }
    KelvoraMainWindowFallback& fallback() const { return *fallback_; }
    StartupSplashWindowController* splash() const { return splash_.get(); }
    KelvoraMainWindow* mainWindow() const { return mainWindow_; }
    // Opens the detached review window over the workspace, or closes it when
    // open; answers whether it is open now (never without a workspace).
    bool toggleDetachedReview();
    SecondaryReviewWindowController* detachedReview() const { return detachedReview_.get(); }
    // The import workspace of the main window; null before the window exists
    // or without a scanner view.
    WorkspaceController* workspace() const { return workspace_.get(); }
    ImportView* importView() const { return importView_; }
    bool didRunStartupUpdateChecks() const { return didRunStartupUpdateChecks_; }
    // The UI probe's launch configuration, parsed once from the arguments;
    // none outside a probe launch with a source.
    const std::optional<ImportUIScrollProbeConfiguration>& uiScrollProbeConfiguration() const {
        return uiScrollProbeConfiguration_;
    }
    // The object `Services::makeUIProbe` made; null before the window or without a probe.
    QObject* uiProbe() const { return uiProbe_.get(); }
    // The services the application runs on (their defaults filled in).
    const Services& services() const { return services_; }
    UpdateOffers& updateOffers() const { return *updateOffers_; }

    // The menu's "Check for Updates..." and "Check for AI Model Updates...".
    void checkForUpdates();
    void checkForModelUpdates();
    // The start-up offers; `done` runs when the offer (its alert included)
    // has finished.
    void offerAppUpdateIfAvailable(std::function<void()> done = {});
    void offerModelUpdateIfAvailable(std::function<void()> done = {});

    // "Settings...": shows the one settings window, creating it when none is
    // open; closing it discards it, so the next one starts afresh.
    void showSettings();
    DoviSettingsView* settingsWindow() const;

    // The exit steps: no update offer starts any more, the workspace leaves
    // the screen (writing its remembered position), the window frame is
    // kept, the defaults are written. Runs once, after the event loop ends.
    void prepareForExit();

private:
    KelvoraMainWindow* createMainWindow();
    // Raises and activates the main window; the splash stays above it.
    void bringMainWindowForward();
    void runFirstAppearanceTask();
    // On a probe launch that asks for it, 150 ms after the window is made:
    // the window fills the configured screen's available area (else its own
    // screen's, else the primary screen's) and comes forward.
    void maximizeUIProbeWindowSoon();
    void log(std::string line) const;

    QStringList arguments_;
    bool isUIProbeLaunch_;
    std::optional<ImportUIScrollProbeConfiguration> uiScrollProbeConfiguration_;
    Services services_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<SelvaneSettingsStore> store_;
    std::unique_ptr<ImportScanner> scanner_;
    std::unique_ptr<KelvoraMainWindowFallback> fallback_;
    std::unique_ptr<StartupSplashWindowController> splash_;
    std::unique_ptr<UpdateOffers> updateOffers_;
    QPointer<DoviSettingsView> settingsWindow_;
    // The workspace outlives the window that shows it.
    std::unique_ptr<ScannerView> scannerView_;
    // Outlives the controller, which holds it.
    std::unique_ptr<ImportViewerSidebarContext> viewerSidebarContext_;
    std::unique_ptr<WorkspaceController> workspace_;
    // The detached review window's controller: made on first use, kept for
    // the next opening; gone before the workspace whose context it holds.
    std::unique_ptr<SecondaryReviewWindowController> detachedReview_;
    ImportView* importView_ = nullptr;
    KelvoraMainWindow* mainWindow_ = nullptr;
    std::unique_ptr<KelvoraMainWindow> ownedWindow_;
    bool didRunStartupUpdateChecks_ = false;
    bool exited_ = false;
    MainThreadTimer mainWindowCheck_;
    MainThreadTimer updateTask_;
    MainThreadTimer maximizeTimer_;
    // Made last, gone first: it holds on to the window and the workspace.
    std::unique_ptr<QObject> uiProbe_;
};

}  // namespace kelvora
