/*
 * Builds and runs the windowed application from a set of replaceable services. The constructor
 * fills any missing service with the process's own, then creates the delegate, the settings store,
 * the scanner, the update offers and the main-window fallback, and starts a 550 ms check that
 * shows the window. The fallback calls createMainWindow, which builds the import workspace, its
 * view and overlays, and the window, all on the same store and scanner. The window's first showing
 * starts the update offers once. `exited_` is shared by the timer callbacks and prepareForExit, so
 * nothing scheduled starts after exit has begun.
 */
#include "ui/app/dovi_selvane_app.h"

#include <filesystem>
#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "base/work_pools.h"
#include "engine/analysis/import_ai_feedback_write_coordinator.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/file_log.h"
#include "engine/runtime/user_defaults.h"
#include "engine/sources/import_culling_state_store.h"
#include "scanner/import_scanner.h"
#include "ui/app/app_delegate.h"
#include "ui/app/content_view.h"
#include "ui/app/dovi_settings_view.h"
#include "ui/app/file_manager_opener.h"
#include "ui/app/import_content_pages.h"
#include "ui/app/import_view.h"
#include "ui/app/workspace_status_hosts.h"
#include "ui/review/import_content_area.h"
#include "ui/review/import_quickstart_card.h"
#include "ui/tour/import_tour_overlay.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/app/startup_splash.h"
#include "ui/app/update_offers.h"
#include "ui/kit/screen_fit.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/app/import_compare_overlay.h"
#include "ui/app/import_viewer_overlay.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "ui/app/secondary_burst_inspector.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/position/photo_selection.h"
#include "workspace/secondary/secondary_review_frame.h"
#include "workspace/secondary/secondary_review_sync.h"
#include "workspace/toolbar/toolbar_actions.h"
#include "workspace/position/review_position.h"

namespace kelvora {

// Whole-argument, case-sensitive match: an argument with the flag plus a suffix such as "=1" does
// not count.
bool isUIProbeLaunch(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--import-ui-scroll-probe"));
}

namespace {

// The arguments as the process got them: file names in the local encoding.
std::vector<std::string> argumentBytes(const QStringList& arguments) {
    // One entry per argument in the same order, program name first, each converted with
    // QFile::encodeName to the local 8-bit encoding.
    std::vector<std::string> bytes;
    bytes.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) bytes.push_back(QFile::encodeName(argument).toStdString());
    return bytes;
}

// Fills only the services the caller left empty, so a supplied service always wins over the
// process default.
void fillDefaults(DoviSelvaneApp::Services& services) {
    if (!services.defaults) services.defaults = &UserDefaults::standard();
    if (!services.makeStore) {
        // Reads `defaults` after the line above has filled it, so the store factory never captures
        // a null pointer.
        UserDefaults* defaults = services.defaults;
        services.makeStore = [defaults] { return std::make_unique<SelvaneSettingsStore>(*defaults); };
    }
    if (!services.identityRegistry) services.identityRegistry = [] { return KelvoraImportRuntime::identityRegistry(); };
    if (!services.cullingStateStore)
        services.cullingStateStore = [] { return KelvoraImportRuntime::cullingStateStore(); };
    if (!services.aiAnalysisStore) services.aiAnalysisStore = [] { return KelvoraImportRuntime::aiAnalysisStore(); };
    if (!services.makeScanner)
        services.makeScanner = [](std::shared_ptr<ImportPhotoIdentityResolver> registry,
                                  std::shared_ptr<ImportCullingStateStore> culling,
                                  std::shared_ptr<ImportAIAnalysisStore> analysis) {
            return std::make_unique<ImportScanner>(std::move(registry), std::move(culling), std::move(analysis));
        };
    // The three writers are added only when the caller supplied none; a non-empty caller list
    // replaces all three.
    if (services.pendingWriters.empty()) {
        services.pendingWriters.push_back(
            std::make_shared<FeedbackPendingWriter>(ImportAIFeedbackWriteCoordinator::shared()));
        services.pendingWriters.push_back(std::make_shared<DecisionStorePendingWriter<ImportCullingStateStore>>(
            KelvoraImportRuntime::cullingStateStore(), "Photo marks"));
        // The aliasing constructor with an empty owner yields a shared_ptr to the singleton that
        // owns nothing, so no deleter ever runs on it.
        services.pendingWriters.push_back(std::make_shared<DecisionStorePendingWriter<ImportBurstReviewStateStore>>(
            std::shared_ptr<ImportBurstReviewStateStore>(std::shared_ptr<void>(), &ImportBurstReviewStateStore::shared()),
            "Burst review states"));
    }
    if (!services.alerts) services.alerts = std::make_shared<MessageBoxAlertPresenter>();
    if (!services.scheduler) services.scheduler = &uiScheduler();
    if (!services.quit) services.quit = [] { QCoreApplication::quit(); };
    // When either geometry function is missing, both are taken from the application's screens, so
    // the pair always comes from one source.
    if (!services.availableGeometries || !services.primaryAvailableGeometry) {
        auto screens = KelvoraMainWindow::Screens::application();
        services.availableGeometries = std::move(screens.availableGeometries);
        services.primaryAvailableGeometry = std::move(screens.primaryAvailableGeometry);
    }
    // A null scanner yields no view; createMainWindow then builds a window without a workspace.
    if (!services.makeScannerView)
        services.makeScannerView = [](ImportScanner* scanner) -> std::unique_ptr<ScannerView> {
            if (!scanner) return nullptr;
            return std::make_unique<ImportScannerView>(*scanner);
        };
}

}  // namespace

// Members initialize in declaration order: `arguments_` is set before the probe flag and
// configuration read it, and `services_` before the timers use its scheduler.
DoviSelvaneApp::DoviSelvaneApp(QStringList arguments, std::optional<std::string> chosenSource, Services services,
                               QObject* parent)
    : QObject(parent),
      arguments_(std::move(arguments)),
      isUIProbeLaunch_(isUIProbeLaunch(arguments_)),
      uiScrollProbeConfiguration_(ImportUIScrollProbeConfiguration::parse(argumentBytes(arguments_))),
      services_((fillDefaults(services), std::move(services))),
      mainWindowCheck_(*services_.scheduler),
      updateTask_(*services_.scheduler),
      maximizeTimer_(*services_.scheduler) {
    // The built-in splash exists only when no presentSplash was supplied; otherwise `splash_`
    // stays null and every keepAbove call is skipped.
    if (!services_.presentSplash) {
        StartupSplashWindowController::Dependencies splash;
        splash.isUIProbeLaunch = isUIProbeLaunch_;
        splash.log = services_.log;
        splash.scheduler = services_.scheduler;
        splash_ = std::make_unique<StartupSplashWindowController>(std::move(splash));
        services_.presentSplash = [this] { splash_->presentIfAppropriate(); };
    }

    // 1. The delegate.
    AppDelegate::Dependencies delegateDependencies;
    delegateDependencies.writers = services_.pendingWriters;
    delegateDependencies.alerts = services_.alerts;
    delegateDependencies.quit = services_.quit;
    delegateDependencies.log = services_.log;
    delegateDependencies.scheduler = services_.scheduler;
    // Dereferences `fallback_` only when called; it is set by the end of this constructor.
    delegateDependencies.showMainWindowIfNeeded = [this] { fallback_->showIfNeeded(); };
    delegateDependencies.windowCount = [] { return applicationWindowCount(); };
    delegateDependencies.presentSplash = services_.presentSplash;
    delegateDependencies.prepareFeedbackStorage = services_.prepareFeedbackStorage;
    delegateDependencies.isUIProbeLaunch = isUIProbeLaunch_;
    delegateDependencies.activate = [this] { bringMainWindowForward(); };
    delegate_ = std::make_unique<AppDelegate>(std::move(delegateDependencies));

    // 2. The settings store, then 3. the three runtime services in order and
    // the one scanner over them.
    store_ = services_.makeStore();
    // Separate statements fix the creation order; as arguments to one call their evaluation order
    // would be unspecified.
    auto registry = services_.identityRegistry();
    auto culling = services_.cullingStateStore();
    auto analysis = services_.aiAnalysisStore();
    scanner_ = services_.makeScanner(std::move(registry), std::move(culling), std::move(analysis));

    // If absolute() fails, the path is kept as given. Otherwise, for example, "./shots/../raw"
    // with working directory "/data" becomes "/data/raw".
    if (chosenSource) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(*chosenSource, error);
        const std::string path = error ? *chosenSource : absolute.lexically_normal().string();
        store_->update([&](SelvaneSettings& settings) {
            settings.mode = SelvaneMode::importCull;
            settings.rootPath = path;
        });
    }
    // A probe run imports its source: the workspace's first appearance then
    // finds it as the current source.
    if (uiScrollProbeConfiguration_) {
        store_->update([&](SelvaneSettings& settings) {
            settings.mode = SelvaneMode::importCull;
            settings.rootPath = uiScrollProbeConfiguration_->sourceURL.string();
        });
    }

    // A supplied factory replaces the whole UpdateOffers object; the four single-operation
    // overrides are checked separately in the methods below.
    if (services_.makeUpdateOffers) {
        updateOffers_ = services_.makeUpdateOffers();
    } else {
        updateOffers_ = std::make_unique<UpdateOffers>(UpdateOffers::Dependencies::process(
            services_.alerts, isUIProbeLaunch_,
            [this] { bringMainWindowForward(); },
            services_.log));
    }

    // The fallback serves the one window, on the same store and scanner.
    KelvoraMainWindowFallback::Dependencies fallbackDependencies;
    // Every call builds a new window, replacing the previous window, workspace and probe.
    fallbackDependencies.createWindow = [this]() -> QMainWindow* { return createMainWindow(); };
    fallbackDependencies.log = services_.log;
    fallbackDependencies.isUIProbeLaunch = isUIProbeLaunch_;
    fallbackDependencies.splashObjectName = splashObjectName;
    // The fallback raises the window, so the splash is put back on top afterwards.
    fallbackDependencies.afterBringToFront = [this] {
        if (splash_) splash_->keepAbove();
    };
    fallbackDependencies.visibleFrames = services_.availableGeometries;
    fallbackDependencies.mainVisibleFrame = services_.primaryAvailableGeometry;
    fallback_ = std::make_unique<KelvoraMainWindowFallback>(std::move(fallbackDependencies));

    // 6. The main-window check.
    mainWindowCheck_.startSingleShot(std::chrono::milliseconds(550), [this] {
        fallback_->showIfNeeded();
        if (!isUIProbeLaunch_) bringMainWindowForward();
    });
}

// The probe goes first because it holds the window and the workspace. The settings window has no
// parent, so it is deleted here; the QPointer is null if WA_DeleteOnClose already deleted it.
DoviSelvaneApp::~DoviSelvaneApp() {
    uiProbe_.reset();
    if (settingsWindow_) delete settingsWindow_.data();
}

void DoviSelvaneApp::bringMainWindowForward() {
    // Does nothing before the first window exists.
    if (!mainWindow_) return;
    mainWindow_->raise();
    mainWindow_->activateWindow();
    if (splash_) splash_->keepAbove();
}

// Uses the log service when one was given, otherwise appends to the build log.
void DoviSelvaneApp::log(std::string line) const {
    if (services_.log)
        services_.log(std::move(line));
    else
        BuildInfo::appendLog(std::move(line));
}

void DoviSelvaneApp::launch() {
    // Closing the last window does not end the event loop; quitting goes through the delegate,
    // which holds the quit service.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Under a plain QCoreApplication the cast fails, so no state or session signals are connected,
    // but the launch callbacks below still run.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) delegate_->applicationDidBecomeActive();
        });
        // The session manager's commit is a quit request like any other.
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { delegate_->requestQuit(); });
    }
    // The delegate gets its will-finish callback before its did-finish callback, the same order as
    // a normal launch.
    delegate_->applicationWillFinishLaunching();
    delegate_->applicationDidFinishLaunching();
}

KelvoraMainWindow* DoviSelvaneApp::createMainWindow() {
    // A probe holds the workspace it runs on: it goes before a new window replaces that.
    uiProbe_.reset();
    auto* content = new ContentView(*store_);
    // The import workspace: one controller over the one scanner, shown by the
    // window's content view.
    scannerView_ = services_.makeScannerView(scanner_.get());
    if (scannerView_) {
        WorkspaceController::Options options;
        options.scheduler = services_.scheduler;
        // One executor serves grouping, review states and export, either the supplied pool or the
        // shared utility pool.
        Executor* workers = services_.workspaceWorkers ? services_.workspaceWorkers : &utilityPool();
        options.scanGroupingExecutor = workers;
        options.reviewStatesExecutor = workers;
        options.reviewExportExecutor = workers;
        // The window's own viewer sidebar context, for the viewer it opens. A
        // previous window's controller goes before the context it holds.
        ImportViewerSidebarContext::Options contextOptions;
        contextOptions.scheduler = services_.scheduler;
        auto context = std::make_unique<ImportViewerSidebarContext>(std::move(contextOptions));
        // The detached review controller holds the old workspace's context, so it is destroyed
        // before that workspace is replaced.
        detachedReview_.reset();
        // `context.get()` is taken before the move on the next line; moving the unique_ptr keeps
        // the object at the same address.
        workspace_ = std::make_unique<WorkspaceController>(*store_, *scannerView_, context.get(),
                                                           uiScrollProbeConfiguration_, options);
        viewerSidebarContext_ = std::move(context);
        ImportView::Dependencies viewDependencies;
        viewDependencies.desktopOpener = &FileManagerDesktopOpener::shared();
        viewDependencies.folderChooser = services_.folderChooser;
        importView_ = new ImportView(*workspace_, std::move(viewDependencies));
        auto pages = std::make_unique<ImportContentPages>(*workspace_);
        pages->setTourTargets(&importView_->tourTargets());
        importView_->setContentArea(new ImportContentArea(importContentWorkspace(*workspace_), std::move(pages)));
        // If the content area is not an ImportContentArea, the cast yields null and neither the
        // status strips nor the tour targets are installed.
        if (auto* area = qobject_cast<ImportContentArea*>(importView_->contentArea())) {
            installWorkspaceStatusStrips(*importView_, *area, *workspace_);
            area->registerTourTargets(importView_->tourTargets());
        }
        new ImportViewerOverlay(*workspace_, *importView_);
        new ImportCompareOverlay(*workspace_, *importView_);
        importView_->setOverlay(ImportView::Overlay::quickstart, new ImportQuickstartCard(workspace_->guidance()));
        importView_->setOverlay(ImportView::Overlay::tour,
                                new ImportTourOverlay(workspace_->guidance(), importView_->tourTargets()));
        content->setWorkspace(importView_);
    }
    KelvoraMainWindow::Commands commands;
    commands.checkForUpdates = [this] { checkForUpdates(); };
    commands.checkForModelUpdates = [this] { checkForModelUpdates(); };
    commands.showSettings = [this] { showSettings(); };
    commands.requestQuit = [this] { delegate_->requestQuit(); };
    // Left empty without a workspace, so the command is present only when a detached review can
    // open.
    if (workspace_) commands.toggleDetachedReview = [this] { return toggleDetachedReview(); };
    // Assigning destroys any previous window this object owned.
    ownedWindow_ = std::make_unique<KelvoraMainWindow>(content, std::move(commands));
    mainWindow_ = ownedWindow_.get();
    // The first window is centred on the primary screen; a restored frame
    // stays where it was. Either is fitted to the screen it opens on.
    const bool restored = mainWindow_->restoreFrame(*services_.defaults);
    mainWindow_->placeOnScreen(!restored, {services_.availableGeometries, services_.primaryAvailableGeometry},
                               services_.log);
    mainWindow_->keepFrameIn(*services_.defaults, *services_.scheduler);
    // Each new window connects this, but runFirstAppearanceTask's flag lets the offers start only
    // once per process.
    connect(mainWindow_, &KelvoraMainWindow::firstShown, this, [this] { runFirstAppearanceTask(); });
    if (workspace_) {
        // The menu's check follows the window, however it opens or closes.
        connect(&workspace_->secondary().context(), &ImportSecondaryReviewContext::changed, mainWindow_,
                [this](ImportSecondaryReviewContext::Field field) {
                    // Re-checks `workspace_` because the signal can arrive while the workspace is
                    // being replaced.
                    if (field == ImportSecondaryReviewContext::Field::isWindowOpen && workspace_)
                        mainWindow_->setDetachedReviewOpen(workspace_->secondary().context().isWindowOpen());
                });
    }
    if (uiScrollProbeConfiguration_ && uiScrollProbeConfiguration_->maximizeWindow) maximizeUIProbeWindowSoon();
    // Needs a probe configuration, a workspace and a factory; the probe reset at the start of this
    // method is remade here for the new window.
    if (workspace_ && workspace_->probe().configuration() && services_.makeUIProbe)
        uiProbe_ = services_.makeUIProbe(*this);
    return mainWindow_;
}

bool DoviSelvaneApp::toggleDetachedReview() {
    if (!workspace_ || !scannerView_) return false;
    auto& sync = workspace_->secondary();
    // Returns the open state read after the close request, not an assumed false.
    if (sync.context().isWindowOpen()) {
        workspace_->secondary().closeSecondaryReview();
        return sync.context().isWindowOpen();
    }
    // Built on first opening and reused for later openings of the same workspace.
    if (!detachedReview_) {
        WorkspaceController& workspace = *workspace_;
        SecondaryReviewWindowController::Actions actions;
        // Captures the workspace by reference; this holds because the controller is destroyed
        // before `workspace_` is replaced.
        const auto reviewed = [&workspace](const std::filesystem::path&) {
            workspace.culling().compare().noteKeeperReviewed();
        };
        actions.onKeeperMarked = reviewed;
        actions.onKeeperCleared = reviewed;
        const auto select = [&workspace](const std::filesystem::path& id) {
            workspace.position().photos().selectSinglePhoto(id, ImportSelectionVisualDelivery::immediate, true);
            workspace.position().requestPhotoSelectionScroll(id, ImportPhotoSelectionOrigin::navigation);
        };
        actions.onSelectPhoto = select;
        actions.onOpenBurstPhoto = select;
        actions.onMarkSuggestedKeepers = [&workspace] { workspace.toolbarActions().keepOpenedBurstShortlist(); };
        actions.onToggleNotPrioritized = [&workspace] {
            workspace.culling().surfaceControls().toggleOpenedBurstLeftOutVisibility();
        };
        // Deliberately a no-op in this window.
        actions.onReturnToPhotoReview = [] {};
        // Every frame change is stored as text in the settings.
        actions.onWindowFrameChanged = [this](const SecondaryReviewRect& frame) {
            store_->update([&frame](SelvaneSettings& s) { s.importSecondaryReviewWindowFrame = secondaryReviewFrameText(frame); });
        };
        actions.onWindowClosed = [&sync] { sync.noteSecondaryReviewWindowClosed(); };
        actions.changes = &workspace.core().flush();
        actions.burstInspectorContent = [](SecondaryReviewWindow& window, QWidget* parent) -> QWidget* {
            return new SecondaryBurstInspectorContent(window, parent);
        };
        detachedReview_ = std::make_unique<SecondaryReviewWindowController>(sync.context(), *scannerView_, *store_,
                                                                           std::move(actions));
    }
    // Shown first, then reported to the sync object, so the sync sees a window that is already
    // visible.
    detachedReview_->show();
    sync.noteSecondaryReviewWindowOpened(detachedReview_.get());
    return true;
}

void DoviSelvaneApp::maximizeUIProbeWindowSoon() {
    maximizeTimer_.startSingleShot(std::chrono::milliseconds(150), [this] {
        if (!mainWindow_ || exited_) return;
        // The configured index may be absent, negative or past the last screen, and each case is
        // checked below.
        const std::optional<std::int64_t> index = uiScrollProbeConfiguration_->windowScreenIndex;
        std::optional<QRect> area;
        // The screens may have changed since the launch: every index is checked.
        const std::vector<QRect> screens = services_.availableGeometries();
        // For example, index 2 with two screens fails the bound, so the window's own screen is
        // used, then the primary screen.
        if (index && *index >= 0 && static_cast<std::size_t>(*index) < screens.size())
            area = screens[static_cast<std::size_t>(*index)];
        else if (QScreen* own = mainWindow_->screen())
            area = own->availableGeometry();
        else
            area = services_.primaryAvailableGeometry();
        // With no usable area the window keeps its size and is not raised.
        if (!area || area->isEmpty()) return;
        // The whole frame, title bar included, fills the area.
        const QRect frame = mainWindow_->frameGeometry();
        const QRect content = mainWindow_->geometry();
        // For example, frame (0,0) 1000x800 and content (0,30) 1000x770 give a top margin of 30
        // and zero elsewhere; with area 1920x1080, the content becomes (0,30) 1920x1050, so the
        // frame fills the area.
        const QMargins margins(content.left() - frame.left(), content.top() - frame.top(),
                               frame.right() - content.right(), frame.bottom() - content.bottom());
        mainWindow_->setGeometry(area->marginsRemoved(margins));
        // The one time a probe run brings the window forward.
        mainWindow_->raise();
        mainWindow_->activateWindow();
    });
}

void DoviSelvaneApp::runFirstAppearanceTask() {
    // The flag is set before scheduling, so a second firstShown signal schedules nothing.
    if (didRunStartupUpdateChecks_) return;
    didRunStartupUpdateChecks_ = true;
    // The model-pack offer starts only after the application offer, its
    // alert included, has finished.
    updateTask_.startSingleShot(std::chrono::milliseconds(1200), [this] {
        if (exited_) return;
        // The model offer is passed as the app offer's completion, so it starts only after that
        // offer has finished, and never once exit has begun.
        offerAppUpdateIfAvailable([this] {
            if (!exited_) offerModelUpdateIfAvailable();
        });
    });
}

// A supplied check replaces the update offers' own check.
void DoviSelvaneApp::checkForUpdates() {
    if (services_.checkForUpdates)
        services_.checkForUpdates();
    else
        updateOffers_->checkForUpdates();
}

void DoviSelvaneApp::checkForModelUpdates() {
    if (services_.checkForModelUpdates)
        services_.checkForModelUpdates();
    else
        updateOffers_->checkForModelUpdates();
}

void DoviSelvaneApp::offerAppUpdateIfAvailable(std::function<void()> done) {
    // A supplied offer is treated as finished when it returns, so `done` runs right away.
    if (services_.offerAppUpdateIfAvailable) {
        services_.offerAppUpdateIfAvailable();
        if (done) done();
        return;
    }
    updateOffers_->offerAppUpdateIfAvailable(std::move(done));
}

void DoviSelvaneApp::offerModelUpdateIfAvailable(std::function<void()> done) {
    if (services_.offerModelUpdateIfAvailable) {
        services_.offerModelUpdateIfAvailable();
        if (done) done();
        return;
    }
    updateOffers_->offerModelUpdateIfAvailable(std::move(done));
}

DoviSettingsView* DoviSelvaneApp::settingsWindow() const { return settingsWindow_.data(); }

void DoviSelvaneApp::showSettings() {
    // After WA_DeleteOnClose deletes the window, the QPointer is null, so a closed window is
    // rebuilt here.
    if (!settingsWindow_) {
        std::unique_ptr<DoviSettingsView> view =
            services_.makeSettingsView ? services_.makeSettingsView(*store_) : std::make_unique<DoviSettingsView>(*store_);
        view->setAttribute(Qt::WA_DeleteOnClose);
        // A non-modal dialog-type window: the main-window checks never take
        // it for the main window.
        view->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // Centred on the main window's screen (else the primary), its frame
        // wholly on that screen, now and once the window system framed it.
        const auto screens = [this] {
            std::vector<QRect> rects;
            if (const auto primary = services_.primaryAvailableGeometry()) rects.push_back(*primary);
            for (const QRect& rect : services_.availableGeometries())
                if (rects.empty() || rect != rects.front()) rects.push_back(rect);
            return rects;
        };
        const std::vector<QRect> rects = screens();
        if (!rects.empty()) {
            // Anchored to the main window's frame when one exists, otherwise to the first rect.
            const QRect anchor = mainWindow_ ? mainWindow_->frameGeometry() : rects.front();
            if (const auto available = availableGeometryFor(anchor, rects, rects.front()))
                view->setGeometry(centredContentGeometry(view->size(), {}, *available));
        }
        (new ScreenFit(*view, screens))->fit();
        // From here the window owns itself through WA_DeleteOnClose; the destructor deletes it
        // only if it is still alive.
        settingsWindow_ = view.release();
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void DoviSelvaneApp::prepareForExit() {
    // Runs once; the timer callbacks also check `exited_`, and the probe maximize timer, which is
    // not stopped here, returns early on it.
    if (exited_) return;
    exited_ = true;
    // Stopping the timers keeps a pending offer or window check from running during shutdown.
    updateTask_.stop();
    mainWindowCheck_.stop();
    // No hide event comes at quit: the workspace leaves the screen here, so
    // its remembered position reaches the defaults before their last write.
    if (workspace_) workspace_->disappear();
    // Saved after the workspace has written its position and before the flush, so the single final
    // write includes both.
    if (mainWindow_) mainWindow_->saveFrame(*services_.defaults);
    // Writes the file on this thread: the process is ending and nothing else waits.
    services_.defaults->flush();
}

}  // namespace kelvora
