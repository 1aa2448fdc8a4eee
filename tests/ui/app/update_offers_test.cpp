// The update offers with injected build facts, a loopback update service,
// recording alerts and opener, and a model-update client that the tests
// answer by hand: who is offered what, the alert texts and buttons, what
// opens, the status texts, the log lines, and the start-up order.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/runtime/user_defaults.h"
#include "scanner/import_scanner.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/dovi_settings_view.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/app/update_offers.h"
#include "ui/kit/desktop_opener.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace update_offers_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One informational alert as the presenter received it, kept so tests can check its text and
// button labels.
struct RecordedAlert {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
};

// Records alerts and status texts in one event list; answers alerts with
// `answer`.
class RecordingAlerts final : public AlertPresenter {
public:
    // Keeps a reference to the fixture's event list, which must outlive this presenter. The
    // fixture declares that list before the presenter, so it is built first and destroyed last.
    explicit RecordingAlerts(std::vector<std::string>& events) : events_(events) {}
    // A critical alert is only recorded in the event list, and its informative text is dropped.
    void showCriticalAlert(const std::string& message, const std::string&) override {
        events_.push_back("critical:" + message);
    }
    // Returns the preset answer as the index of the pressed button. For Open Download and Later, 0
    // is Open Download and 1 is Later.
    std::size_t showInformationalAlert(const std::string& message, const std::string& informativeText,
                                       const std::vector<std::string>& buttons) override {
        alerts.push_back({message, informativeText, buttons});
        events_.push_back("alert:" + message);
        return answer;
    }
    void showStatusText(const std::string& text) override {
        statusTexts.push_back(text);
        events_.push_back("status:" + text);
    }

    // Defaults to 1, which the tests treat as Later, so an alert no test answers opens nothing.
    std::size_t answer = 1;
    std::vector<RecordedAlert> alerts;
    std::vector<std::string> statusTexts;

private:
    std::vector<std::string>& events_;
};

// A model-update client whose calls wait until the test answers them.
class GatedModelClient final : public ModelUpdateClient {
public:
    // Each call records an event and stores its completion. Nothing finishes until the test calls
    // the stored function, so the test chooses both the outcome and when it arrives.
    explicit GatedModelClient(std::vector<std::string>& events) : events_(events) {}
    // Tests set available to false to make the client report that it cannot update.
    bool isAvailable() const override { return available; }
    void checkForAvailableUpdate(std::function<void(CheckOutcome)> completion) override {
        events_.push_back("model:check");
        checks.push_back(std::move(completion));
    }
    void install(const ModelUpdateAvailableRelease& release, std::function<void(InstallOutcome)> completion) override {
        events_.push_back("model:install " + release.releaseID);
        installs.push_back(std::move(completion));
    }
    // Both install paths append to the same installs list, so its indices count every install-type
    // call in order.
    void checkAndInstallIfAvailable(std::function<void(InstallOutcome)> completion) override {
        events_.push_back("model:checkAndInstall");
        installs.push_back(std::move(completion));
    }

    bool available = true;
    std::vector<std::function<void(CheckOutcome)>> checks;
    std::vector<std::function<void(InstallOutcome)>> installs;

private:
    std::vector<std::string>& events_;
};

// A pending writer that never has work and whose flush completes at once, so application exit does
// not wait on it.
class IdleWriter final : public PendingWriter {
public:
    bool hasPendingWork() const override { return false; }
    void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({}); }
};

// Builds a success reply with product, version and critical fixed, and with the build, addresses
// and optional message chosen per test. Values are inserted unescaped, so they must not contain a
// quote or backslash.
std::string replyBody(const std::string& build, const std::string& releaseURL, const std::string& downloadURL,
                      std::optional<std::string> message = std::nullopt) {
    std::string body = R"({"ok":true,"product":"kelvora","latest_version":"0.2.450","latest_build":")" + build +
                       R"(","latest_release_date":"2026-08-01","download_url":")" + downloadURL +
                       R"(","release_url":")" + releaseURL + R"(","critical":false)";
    // The message key is left out entirely when no message is given, which is not the same as an
    // empty message.
    if (message) body += R"(,"message":")" + *message + "\"";
    return body + "}";
}

// A fixed available model release whose id and message the alert-text checks compare against.
ModelUpdateAvailableRelease release() {
    ModelUpdateAvailableRelease r;
    r.releaseID = "kelvora-models-2026.08.1";
    r.message = "Sharper eye detection for small birds.";
    return r;
}

class UpdateOffersTest : public ::testing::Test {
protected:
    // Build facts of the tests: version 0.2.449, build 524, 2026-07-14.
    UpdateOffers::Dependencies dependencies(bool production = true, std::string base = {}) {
        // The production flag and base address vary per test, and an empty base means the running
        // server. Log lines from the offers and from the opener go into the same lines vector.
        // activations counts each time the offers bring the app forward.
        UpdateOffers::Dependencies d;
        d.appName = "Kelvora";
        d.isInstalledProductionBundle = production;
        d.appUpdates.serviceBaseAddress = base.empty() ? server.baseURL() : base;
        d.appUpdates.productCode = "kelvora";
        d.appUpdates.version = "0.2.449";
        d.appUpdates.buildNumber = "524";
        d.appUpdates.buildReleaseDate = "2026-07-14";
        d.appUpdates.appChannel = "prod";
        d.appUpdates.allowLoopbackHttp = true;
        // Checks run on the manual network executor, so nothing is sent until settle runs it.
        d.checkExecutor = &network;
        // The client and presenter are shared pointers held by the fixture, so they stay alive
        // after an offers object is destroyed.
        d.modelUpdates = model;
        d.alerts = alerts;
        d.opener = &opener;
        d.log = [this](std::string line) { lines.push_back(std::move(line)); };
        d.activate = [this] { ++activations; };
        return d;
    }
    void serve(const std::string& body) {
        server.setReply("/update/check.php", {200, {{"Content-Type", "application/json"}}, body});
    }
    // Runs the queued requests and hands their answers to the main thread.
    void settle() {
        // The order matters: queued requests must run before draining, or there is no answer yet
        // to deliver.
        network.runAll();
        UiTimeDriver::drain();
    }

    test::LoopbackHttpServer server;
    ManualExecutor network;
    std::vector<std::string> events;
    // Declared after events, which both recorders reference.
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>(events);
    std::shared_ptr<GatedModelClient> model = std::make_shared<GatedModelClient>(events);
    // The opener records the addresses it accepts and writes each refusal to lines.
    RecordingDesktopOpener opener{[this](std::string line) { lines.push_back(std::move(line)); }};
    std::vector<std::string> lines;
    int activations = 0;
};

// A build that is not an installed production bundle shows no offer alert, even for build 9999.
// Its manual check reports up to date. Both calls still send a request, as the count of two shows.
TEST_F(UpdateOffersTest, ADevelopmentBuildNeverOffersAndItsManualCheckIsUpToDate) {
    serve(replyBody("9999", "https://kelvora.example/releases/9999", "https://kelvora.example/dl"));
    UpdateOffers offers(dependencies(/*production=*/false));
    bool done = false;
    // The completion runs even though no offer is shown.
    offers.offerAppUpdateIfAvailable([&] { done = true; });
    settle();
    EXPECT_TRUE(done);
    EXPECT_THAT(alerts->alerts, IsEmpty());
    offers.checkForUpdates();
    settle();
    EXPECT_THAT(alerts->statusTexts, ElementsAre("Kelvora is up to date."));
    EXPECT_THAT(opener.opened, IsEmpty());
    EXPECT_EQ(server.requests().size(), 2u);
}

// Build 524 equals the configured build, so it is not newer. Both checks are queued and then
// answered by a single settle.
TEST_F(UpdateOffersTest, TheSameBuildIsNoOffer) {
    serve(replyBody("524", "https://kelvora.example/releases/524", ""));
    UpdateOffers offers(dependencies());
    offers.offerAppUpdateIfAvailable();
    offers.checkForUpdates();
    settle();
    EXPECT_THAT(alerts->alerts, IsEmpty());
    EXPECT_THAT(alerts->statusTexts, ElementsAre("Kelvora is up to date."));
    EXPECT_THAT(opener.opened, IsEmpty());
}

// One offers object is reused for three replies. The alert title and buttons stay fixed, and only
// the informative text changes.
TEST_F(UpdateOffersTest, TheAlertNamesTheVersionAndTheMessageReplacesTheDefaultLine) {
    struct Case {
        std::optional<std::string> message;
        std::string informative;
    };
    // The informative text is the message, or a default line when there is no message. A blank
    // line and the version and build follow, so an empty message leaves only the blank line and
    // the version line.
    const Case cases[] = {
        {std::nullopt, "A new Kelvora installer is available.\n\nVersion 0.2.450 build 525"},
        {"Faster culling of large cards.", "Faster culling of large cards.\n\nVersion 0.2.450 build 525"},
        {"", "\n\nVersion 0.2.450 build 525"},  // an empty message is used as it stands
    };
    UpdateOffers offers(dependencies());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.informative);
        // Clearing before each case shows that each case adds exactly one alert.
        alerts->alerts.clear();
        serve(replyBody("525", "https://kelvora.example/releases/525", "", c.message));
        offers.offerAppUpdateIfAvailable();
        settle();
        ASSERT_EQ(alerts->alerts.size(), 1u);
        EXPECT_EQ(alerts->alerts[0].message, "Kelvora update available");
        EXPECT_EQ(alerts->alerts[0].informativeText, c.informative);
        EXPECT_THAT(alerts->alerts[0].buttons, ElementsAre("Open Download", "Later"));
    }
    // There is one activation per alert shown, three in all.
    EXPECT_EQ(activations, 3);
    EXPECT_THAT(alerts->statusTexts, IsEmpty()) << "the start-up offer shows no status";
}

TEST_F(UpdateOffersTest, OpenDownloadTakesTheReleasePageElseTheDownloadAndOnlyHttps) {
    struct Case {
        const char* name;
        std::string releaseURL;
        std::string downloadURL;
        std::size_t answer;
        std::vector<std::string> opened;
    };
    // An answer of 0 is Open Download and 1 is Later. The release page is used when present and
    // opens only if it is https. A file address as the release page therefore opens nothing, even
    // with an https download. With no release page, the download is used, and a custom scheme
    // there is refused.
    const std::vector<Case> cases{
        {"release page", "https://kelvora.example/releases/525", "https://kelvora.example/dl/k.tar", 0,
         {"https://kelvora.example/releases/525"}},
        {"no release page", "", "https://kelvora.example/dl/k.tar", 0, {"https://kelvora.example/dl/k.tar"}},
        {"neither", "", "", 0, {}},
        {"a file address", "file:///etc/passwd", "https://kelvora.example/dl/k.tar", 0, {}},
        {"a custom scheme", "", "kelvora-helper://run", 0, {}},
        {"later", "https://kelvora.example/releases/525", "", 1, {}},
    };
    UpdateOffers offers(dependencies());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opener.opened.clear();
        lines.clear();
        alerts->answer = c.answer;
        serve(replyBody("525", c.releaseURL, c.downloadURL));
        offers.offerAppUpdateIfAvailable();
        settle();
        EXPECT_EQ(opener.opened, c.opened);
        // The opener logs the refusal with the refused address in quotes.
        if (c.name == std::string("a file address")) {
            EXPECT_THAT(lines, ElementsAre(::testing::StartsWith("Desktop open refused url=\"file:///etc/passwd\"")));
        }
    }
}

TEST_F(UpdateOffersTest, TheManualCheckOpensAnAddressOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::string releaseURL;
        std::string downloadURL;
        std::vector<std::string> opened;
        std::vector<std::string> status;
    };
    // Unlike the alert path, a release page that is not a web address falls back to the download
    // here. With neither address, a status text names the version and build instead.
    const std::vector<Case> cases{
        {"release page", "https://kelvora.example/releases/525", "https://kelvora.example/dl", 
         {"https://kelvora.example/releases/525"}, {}},
        {"empty release page", "", "https://kelvora.example/dl", {"https://kelvora.example/dl"}, {}},
        {"release page that is no web address", "file:/x", "https://kelvora.example/dl",
         {"https://kelvora.example/dl"}, {}},
        {"neither", "", "", {}, {"Update available: version 0.2.450 build 525, but the service gave no download address."}},
    };
    UpdateOffers offers(dependencies());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opener.opened.clear();
        alerts->statusTexts.clear();
        serve(replyBody("525", c.releaseURL, c.downloadURL));
        offers.checkForUpdates();
        settle();
        EXPECT_EQ(opener.opened, c.opened);
        EXPECT_EQ(alerts->statusTexts, c.status);
    }
    EXPECT_THAT(alerts->alerts, IsEmpty()) << "the manual check asks nothing";
}

// The reply has ok false and a message but none of the other required keys, and it is sent without
// a Content-Type header.
TEST_F(UpdateOffersTest, AFailedManualCheckSaysSo) {
    server.setReply("/update/check.php", {200, {}, R"({"ok":false,"message":"Checks are paused."})"});
    UpdateOffers offers(dependencies());
    offers.checkForUpdates();
    settle();
    ASSERT_EQ(alerts->statusTexts.size(), 1u);
    // A reply without the required keys is not a reply: transport, not the message.
    EXPECT_THAT(alerts->statusTexts[0], ::testing::StartsWith("Update check failed: "));
    EXPECT_THAT(alerts->statusTexts[0], ::testing::Not(::testing::HasSubstr("Checks are paused.")));
}

// Both start-up checks run against a closed server. Each failure becomes exactly one log line, and
// nothing is shown to the person.
TEST_F(UpdateOffersTest, WithoutAServerBothStartUpChecksOnlyLog) {
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    std::string closed;
    {
        test::LoopbackHttpServer gone;
        closed = gone.baseURL();
    }
    // The real model-update client over a locator with no active pack.
    ActiveModelPackLocator locator{[] { return std::optional<std::string>(); },
                                   [] {
                                       // This locator finds no active pack: the first function
                                       // gives no value and the second returns an error.
                                       return std::expected<ActiveModelPack, ZuzazadeZidevModelRegistryError>(
                                           std::unexpected(ZuzazadeZidevModelRegistryError{}));
                                   }};
    ModelUpdateManagerDependencies modelDependencies;
    modelDependencies.locator = &locator;
    auto d = dependencies(true, closed);
    // The real client replaces the gated one. Its configuration comes from this function and
    // points at the same closed address, with a models root inside the temporary directory.
    d.modelUpdates = std::make_shared<ManagerModelUpdateClient>(
        [closed, root = dir.path() / "Models"] {
            ModelUpdateManagerConfiguration c;
            c.serviceBaseAddress = closed;
            c.buildFacts = {"kelvora", "0.2.449", "524", "2026-07-14", "prod", std::nullopt, std::nullopt};
            c.modelRoot = root;
            c.allowLoopbackHttp = true;
            return c;
        },
        modelDependencies, &network);
    UpdateOffers offers(std::move(d));
    bool done = false;
    // The model offer starts only from the app offer's completion, in the same order as at
    // start-up.
    offers.offerAppUpdateIfAvailable([&] { offers.offerModelUpdateIfAvailable([&] { done = true; }); });
    // Allows up to three rounds, because each answer can queue further work on the network
    // executor before the chain reaches done.
    for (int i = 0; i < 3 && !done; ++i) settle();
    EXPECT_TRUE(done);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines[0], ::testing::StartsWith("Startup app update check failed error="));
    EXPECT_THAT(lines[1], ::testing::StartsWith("Startup AI model update check failed error="));
    EXPECT_THAT(alerts->alerts, IsEmpty());
    EXPECT_THAT(alerts->statusTexts, IsEmpty());
}

// With no base address, all four entry points complete without any request, and the model client
// also reports unavailable. The start-up checks only log, while the manual checks show a status.
TEST_F(UpdateOffersTest, ABuildWithoutAServiceSkipsTheStartUpChecksAndSaysSoOnRequest) {
    auto d = dependencies();
    d.appUpdates.serviceBaseAddress.clear();
    model->available = false;
    UpdateOffers offers(std::move(d));
    int done = 0;
    offers.offerAppUpdateIfAvailable([&] { ++done; });
    offers.offerModelUpdateIfAvailable([&] { ++done; });
    offers.checkForUpdates([&] { ++done; });
    offers.checkForModelUpdates([&] { ++done; });
    settle();
    EXPECT_EQ(done, 4);
    EXPECT_THAT(lines, ElementsAre("Startup app update check skipped: this build has no update service",
                                   "Startup AI model update check skipped: this build has no update service"));
    EXPECT_THAT(alerts->statusTexts,
                ElementsAre("Updates are not available in this build.", "Updates are not available in this build."));
    EXPECT_EQ(server.requests().size(), 0u);
    // Every event is a status, so no alert was shown and the model client was never called.
    EXPECT_THAT(events, ::testing::Each(::testing::StartsWith("status:")));
}

// One offers object goes through four model offers, answered in turn with install then success,
// install then failure, Later, and no release.
TEST_F(UpdateOffersTest, TheModelOfferInstallsOnRequestAndReportsTheOutcome) {
    UpdateOffers offers(dependencies());
    // Install, then success.
    alerts->answer = 0;
    offers.offerModelUpdateIfAvailable();
    ASSERT_EQ(model->checks.size(), 1u);
    // Answering the check with a release shows the alert. Because the preset answer is 0, Install,
    // the install starts at once and the downloading status appears before it completes.
    model->checks[0](release());
    ASSERT_EQ(alerts->alerts.size(), 1u);
    EXPECT_EQ(alerts->alerts[0].message, "AI model update available");
    EXPECT_EQ(alerts->alerts[0].informativeText,
              "Sharper eye detection for small birds.\n\nRelease kelvora-models-2026.08.1");
    EXPECT_THAT(alerts->alerts[0].buttons, ElementsAre("Install", "Later"));
    EXPECT_THAT(alerts->statusTexts, ElementsAre("Downloading AI model update..."));
    ASSERT_EQ(model->installs.size(), 1u);
    ModelUpdateInstallResult installed;
    installed.installed = true;
    installed.message = "Installed AI models kelvora-models-2026.08.1.";
    // A successful install shows its own message as a status and logs nothing.
    model->installs[0](installed);
    EXPECT_THAT(alerts->statusTexts,
                ElementsAre("Downloading AI model update...", "Installed AI models kelvora-models-2026.08.1."));
    EXPECT_THAT(lines, IsEmpty());

    // Install, then failure: logged, and the status no longer says it downloads.
    alerts->statusTexts.clear();
    offers.offerModelUpdateIfAvailable();
    model->checks[1](release());
    // A failed install is logged under the start-up prefix and shown as a status with the failure
    // prefix.
    model->installs[1](std::unexpected(std::string("The archive's SHA-256 does not match the manifest.")));
    EXPECT_THAT(lines, ElementsAre("Startup AI model update check failed error=The archive's SHA-256 does not match "
                                   "the manifest."));
    EXPECT_THAT(alerts->statusTexts,
                ElementsAre("Downloading AI model update...",
                            "AI model update failed: The archive's SHA-256 does not match the manifest."));

    // Later: nothing is installed. No newer release: nothing is shown.
    alerts->answer = 1;
    alerts->statusTexts.clear();
    offers.offerModelUpdateIfAvailable();
    // With Later chosen, no install starts.
    model->checks[2](release());
    offers.offerModelUpdateIfAvailable();
    // An empty optional means there is no newer release, so no alert appears. Across the test this
    // leaves two installs and three alerts.
    model->checks[3](std::optional<ModelUpdateAvailableRelease>());
    EXPECT_EQ(model->installs.size(), 2u);
    EXPECT_EQ(alerts->alerts.size(), 3u);
    EXPECT_THAT(alerts->statusTexts, IsEmpty());
}

// The manual model check stores its completion in installs, not checks. Success shows the message,
// and failure shows a status plus a log line with the manual prefix.
TEST_F(UpdateOffersTest, TheManualModelCheckReportsItsMessageOrItsFailure) {
    UpdateOffers offers(dependencies());
    offers.checkForModelUpdates();
    ModelUpdateInstallResult upToDate;
    upToDate.message = "Kelvora AI models are up to date.";
    model->installs[0](upToDate);
    offers.checkForModelUpdates();
    model->installs[1](std::unexpected(std::string("The update service could not be reached.")));
    EXPECT_THAT(alerts->statusTexts,
                ElementsAre("Kelvora AI models are up to date.",
                            "AI model update failed: The update service could not be reached."));
    EXPECT_THAT(lines, ElementsAre("Manual AI model update failed: The update service could not be reached."));
    EXPECT_THAT(alerts->alerts, IsEmpty());
}

// A UI probe launch shows both the app alert and the model alert but never activates the app.
TEST_F(UpdateOffersTest, AProbeLaunchStillShowsTheAlertsWithoutActivating) {
    serve(replyBody("525", "https://kelvora.example/releases/525", ""));
    auto d = dependencies();
    d.isUIProbeLaunch = true;
    UpdateOffers offers(std::move(d));
    offers.offerAppUpdateIfAvailable();
    settle();
    offers.offerModelUpdateIfAvailable();
    model->checks[0](release());
    EXPECT_EQ(alerts->alerts.size(), 2u);
    EXPECT_EQ(activations, 0);
}

// The offers are destroyed before any answer arrives. The app answer and the later model answer
// are then dropped: the completion does not run and no alert appears.
TEST_F(UpdateOffersTest, AnswersArrivingAfterTheOffersAreGoneDoNothing) {
    serve(replyBody("525", "https://kelvora.example/releases/525", ""));
    bool done = false;
    {
        UpdateOffers offers(dependencies());
        offers.offerAppUpdateIfAvailable([&] { done = true; });
        offers.offerModelUpdateIfAvailable();
    }
    settle();
    // The model client outlives the offers and still calls the completion it stored.
    model->checks[0](release());
    EXPECT_FALSE(done);
    EXPECT_THAT(alerts->alerts, IsEmpty());
}

// The application type runs the start-up pair 1.2 s after the first show:
// the model check starts only once the application alert has been answered.
TEST_F(UpdateOffersTest, AtStartUpTheAppAlertIsAnsweredBeforeTheModelCheckStarts) {
    // Drives the real application with a manual scheduler, so time moves only when the test
    // advances it.
    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", dir.path().string()};
    UserDefaults defaults(dir / "defaults.json");
    ManualScheduler scheduler;
    UiTimeDriver time{scheduler};
    serve(replyBody("525", "https://kelvora.example/releases/525", ""));

    DoviSelvaneApp::Services s;
    s.defaults = &defaults;
    // Stores the app does not need here return null, and quit, feedback storage and splash do
    // nothing.
    s.identityRegistry = [] { return nullptr; };
    s.cullingStateStore = [] { return nullptr; };
    s.aiAnalysisStore = [] { return nullptr; };
    s.makeScanner = [](auto, auto, auto) { return std::unique_ptr<ImportScanner>(); };
    s.pendingWriters = {std::make_shared<IdleWriter>()};
    s.alerts = alerts;
    s.scheduler = &scheduler;
    s.log = [this](std::string line) { lines.push_back(std::move(line)); };
    s.quit = [] {};
    s.prepareFeedbackStorage = [] {};
    s.presentSplash = [] {};
    // The app builds its offers through this factory, so they use the fixture's server, executor
    // and recorders.
    s.makeUpdateOffers = [this] { return std::make_unique<UpdateOffers>(dependencies()); };
    DoviSelvaneApp app({"kelvora"}, std::nullopt, std::move(s));
    app.launch();
    // The first 600 ms is enough for the main window to exist. The further 1200 ms reaches the
    // start-up offer delay.
    time.advance(std::chrono::milliseconds(600));
    ASSERT_NE(app.mainWindow(), nullptr);
    time.advance(std::chrono::milliseconds(1200));
    EXPECT_EQ(server.requests().size(), 0u) << "the request waits for the network executor";
    EXPECT_THAT(events, IsEmpty());
    // Settling sends the app check and delivers its answer. The alert returns the default answer
    // 1, Later, and only then is model:check recorded.
    settle();
    EXPECT_THAT(events, ElementsAre("alert:Kelvora update available", "model:check"));
    // Answers the pending model check with no release, so nothing is left waiting before exit.
    model->checks[0](std::optional<ModelUpdateAvailableRelease>());
    app.prepareForExit();
}

// Status texts go to one top-level message box found by its object name. It is non-modal and plain
// text, so markup in a server's text is shown as typed.
TEST(MessageBoxAlerts, StatusTextsReuseOneNonModalPlainTextBox) {
    MessageBoxAlertPresenter presenter;
    presenter.showStatusText("Downloading AI model update...");
    // Searches top-level widgets by object name, so a second box or a leftover box would change
    // the count.
    auto boxes = [] {
        std::vector<QMessageBox*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "kelvora.update-status") found.push_back(qobject_cast<QMessageBox*>(widget));
        return found;
    };
    ASSERT_EQ(boxes().size(), 1u);
    QMessageBox* box = boxes()[0];
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // A server's text is shown literally.
    presenter.showStatusText("Update check failed: <b>down</b>");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], box);
    EXPECT_EQ(box->text(), "Update check failed: <b>down</b>");
    // Closed by the person, the next text opens a new box.
    box->close();
    // Draining after close lets the closed box leave the top-level widgets, so the next status
    // text creates a new box.
    UiTimeDriver::drain();
    EXPECT_TRUE(boxes().empty());
    presenter.showStatusText("Kelvora is up to date.");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0]->text(), "Kelvora is up to date.");
}

// Each pass answers a modal alert by clicking one button from a zero-delay timer, which fires
// inside the alert's own event loop. The returned index must match the order in which the buttons
// were given, not the box's display order.
TEST(MessageBoxAlerts, TheChoiceAlertIsPlainTextWithItsButtonsAndAnswersWithThePressedOne) {
    for (const int press : {0, 1}) {
        SCOPED_TRACE(press);
        QStringList buttons;
        QString informative;
        Qt::TextFormat format = Qt::AutoText;
        // Answers the alert from the event loop it runs, once it is up.
        QTimer::singleShot(0, [&] {
            // The active modal widget is the alert opened below, so a null here means no modal box
            // was shown.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            informative = box->informativeText();
            QList<QAbstractButton*> all = box->buttons();
            // The box's own order follows the roles; read the ones it was given.
            for (QAbstractButton* b : all) buttons << b->text();
            for (QAbstractButton* b : all)
                if (b->text() == (press == 0 ? "Open Download" : "Later")) b->click();
        });
        // The timer is set before this blocking call, which returns only after the click.
        MessageBoxAlertPresenter presenter;
        const std::size_t answer = presenter.showInformationalAlert(
            "Kelvora update available", "A new <i>Kelvora</i> installer is available.", {"Open Download", "Later"});
        EXPECT_EQ(answer, std::size_t(press));
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(informative, "A new <i>Kelvora</i> installer is available.");
        EXPECT_EQ(buttons.size(), 2);
        EXPECT_TRUE(buttons.contains("Open Download"));
        EXPECT_TRUE(buttons.contains("Later"));
    }
}

// Only absolute https addresses with a host and no raw space or newline open, and the scheme is
// matched regardless of case. Each refusal writes exactly one log line, so the number of lines
// equals the number of refused cases.
TEST(DesktopOpener, OpensOnlyAbsoluteHttpsAddressesWithAHost) {
    struct Case {
        const char* address;
        bool opens;
    };
    const Case cases[] = {
        {"https://kelvora.example/releases/525", true},
        {"HTTPS://kelvora.example/x?y=1#z", true},
        {"http://kelvora.example/", false},
        {"file:///etc/passwd", false},
        {"https:///no-host", false},
        {"https:relative", false},
        {"/releases/525", false},
        {"kelvora-helper://run", false},
        {"javascript:alert(1)", false},
        {"https://kelvora.example/a b", false},
        {"https://kelvora.example/\n", false},
        {"", false},
    };
    std::vector<std::string> lines;
    RecordingDesktopOpener opener{[&lines](std::string line) { lines.push_back(std::move(line)); }};
    std::size_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(opener.openWebURL(c.address), c.opens);
        if (!c.opens) ++refused;
    }
    // Exactly two addresses in the table open.
    EXPECT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(lines.size(), refused);
    // A refused address never breaks the log's one line per event.
    for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace update_offers_test
}  // namespace kelvora
