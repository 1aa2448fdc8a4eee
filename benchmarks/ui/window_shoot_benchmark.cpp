// The window the photographer uses, over a shoot on disk while analysis
// runs: DoviSelvaneApp composes its main window (offscreen or on the
// platform given, 1600 x 1000) over the real scanner, which scans a folder
// of small generated JPEGs (bursts of 10 photos half a second apart, 30 s
// between bursts, an EXIF capture date each). Analysis then runs on the
// active model pack; without one, a stand-in pack whose analyser spends
// 300 ms of CPU per photo keeps the four analysis workers busy. Every
// other burst holds analyses from an earlier session; the run analyses the
// rest.
//
// Rows (each reports worst_gap_ms, the main thread's longest gap while
// measured, and load, the 1-minute load average at the start):
// - BM_WindowRatingKeyTurn/N: "3" (rate and advance) in Photo Review with a
//   burst open; turn_ms (median) and turn_max_ms, from the key entering the
//   window to two main-loop turns after it (the redraw it causes is in
//   between). Keys come in groups of four, 150 ms apart, each group once
//   an analysis run is active (a paused one resumed); groups_during_runs
//   and keys_pausing (keys after which no run was active).
// - BM_WindowHeldArrow/20000: 300 Down keys at 25 per second (auto-repeat,
//   posted from another thread as the platform queues them) in Photo
//   Review; moved (bursts the opened burst moved), settle_ms (last key to
//   the last burst opened), main_cpu_ms_per_key (the main thread's CPU time
//   from the first key to then, per key); resume_gap_ms, the longest gap from then until
//   half a second after the paused run resumed (resumed: it did).
// - BM_WindowBestShotsWheel/20000: 200 wheel steps down on Best Shots;
//   step_ms (median) and step_max_ms, from the wheel event to the grid's
//   next paint done.
// - BM_WindowBestShotsScrollMemory/20000: resident memory per minute while
//   Best Shots scrolls for KELVORA_SCROLL_MEMORY_MINUTES minutes (skipped
//   without it); with KELVORA_MAIN_WATCHDOG_MS set, the main thread's
//   stacks during gaps longer than that go to standard error.
//
// The JPEGs are made once per photo count under the temporary folder
// (kelvora-window-shoot-cache/<count>, complete when its marker exists) and
// reused by later runs; everything else (storage, previews, databases)
// lives in a folder of this process, removed at the end.
//
// Run in Release: ui_benchmarks --benchmark_filter=BM_Window
#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/main_thread.h"
#include "base/work_pools.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runs/held_model_pack.h"
#include "scanner/import_scanner.h"
#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "workspace/analysis_orchestrator.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_analysis.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "main_thread_watchdog.h"
#include "ui_bench_timing.h"
#include "workspace_bench_window.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

constexpr int burstLength = 10;

// The calling thread's CPU time in milliseconds: the main thread's own
// work, whatever else the machine runs.
double threadCpuMilliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A little-endian TIFF block with one EXIF date (DateTimeOriginal), wrapped
// as the APP1 segment that follows a JPEG's start marker.
std::string exifSegment(const std::string& date) {
    std::string tiff;
    auto u16 = [&tiff](unsigned v) {
        tiff.push_back(static_cast<char>(v & 0xFF));
        tiff.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    tiff += "II";
    u16(42);
    u32(8);
    // IFD0 at 8: the EXIF IFD's pointer.
    u16(1);
    u16(0x8769), u16(4), u32(1), u32(26);
    u32(0);
    // The EXIF IFD at 26: DateTimeOriginal, 20 bytes at 44.
    u16(1);
    u16(0x9003), u16(2), u32(20), u32(44);
    u32(0);
    tiff += date;
    tiff.push_back('\0');
    std::string segment = "\xFF\xE1";
    const std::size_t length = 2 + 6 + tiff.size();
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xFF));
    segment += std::string("Exif\0\0", 6);
    segment += tiff;
    return segment;
}

// A few small frames (sky and a dark bird that moves), encoded once.
std::vector<std::string> encodedFrames() {
    std::vector<std::string> frames;
    for (int n = 0; n < 4; ++n) {
        QImage picture(192, 128, QImage::Format_RGB32);
        {
            QPainter painter(&picture);
            painter.fillRect(picture.rect(), QColor(130 + 10 * n, 165, 205));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(40, 36, 30));
            painter.drawEllipse(QRect(60 + 8 * n, 52, 56, 24));
            painter.drawEllipse(QRect(104 + 8 * n, 45, 18, 16));
        }
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 80);
        frames.emplace_back(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    return frames;
}

// The shoot of `count` photos, made once into the cache (a folder made
// under a name of this process, then renamed into place).
fs::path cachedShoot(std::size_t count) {
    const fs::path cache = fs::temp_directory_path() / "kelvora-window-shoot-cache";
    const fs::path folder = cache / std::to_string(count);
    if (fs::exists(folder / ".complete")) return folder;
    const fs::path making = cache / fmt::format("making-{}-{}", count, ::getpid());
    std::error_code ignored;
    fs::remove_all(making, ignored);
    fs::create_directories(making);
    const auto frames = encodedFrames();
    const std::time_t start = 1'777'000'000;  // a spring morning of 2026
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t burst = n / burstLength, within = n % burstLength;
        const std::time_t seconds = start + static_cast<std::time_t>(burst * 30 + within / 2);
        std::tm fields{};
        gmtime_r(&seconds, &fields);
        char date[32];
        std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &fields);
        const std::string& frame = frames[within % frames.size()];
        std::ofstream out(making / fmt::format("IMG_{:05}.JPG", n), std::ios::binary);
        out.write(frame.data(), 2);
        const std::string exif = exifSegment(date);
        out.write(exif.data(), static_cast<std::streamsize>(exif.size()));
        out.write(frame.data() + 2, static_cast<std::streamsize>(frame.size() - 2));
    }
    std::ofstream(making / ".complete") << count;
    fs::rename(making, folder, ignored);
    if (ignored) fs::remove_all(making, ignored);  // another process made it first
    return folder;
}

// The process's storage folder, removed again when the process ends: the
// application's process-wide stores may still make folders in it after a
// row removed it.
const fs::path& storageRootRemovedAtExit() {
    // Never destroyed: the exit handler runs after function statics are gone.
    static const fs::path* const root = [] {
        const auto* made = new fs::path(benchmarks::benchmarkStorageRoot("window-shoot"));
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*root, ignored);
        });
        return made;
    }();
    fs::create_directories(*root);
    return *root;
}

class NothingPending final : public PendingWriter {
public:
    bool hasPendingWork() const override { return false; }
    void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({}); }
};

// The composed window over the scanned shoot, with analysis running.
class WindowShoot {
public:
    WindowShoot(std::size_t count, benchmark::State& state)
        : root_(storageRootRemovedAtExit()), defaults_(root_ / "defaults.json") {
        const fs::path shoot = cachedShoot(count);
        DoviSelvaneApp::Services s;
        s.defaults = &defaults_;
        s.makeStore = [this, shoot] {
            auto store = std::make_unique<SelvaneSettingsStore>(defaults_);
            store->update([&shoot](SelvaneSettings& settings) {
                settings.importIntoLightroom = false;
                settings.mode = SelvaneMode::importCull;
                settings.rootPath = shoot.string();
            });
            return store;
        };
        s.makeScanner = [this](std::shared_ptr<ImportPhotoIdentityResolver> registry,
                               std::shared_ptr<ImportCullingStateStore> culling,
                               std::shared_ptr<ImportAIAnalysisStore> analyses) {
            auto scanner = std::make_unique<ImportScanner>(
                std::move(registry), std::move(culling), std::move(analyses),
                ImportScannerOptions{.thumbnailCacheURL = root_ / "ImportPreviews"});
            useStandInPackWhereNoneIsActive(*scanner);
            return scanner;
        };
        s.pendingWriters = {std::make_shared<NothingPending>()};
        s.log = [](std::string) {};
        s.quit = [] {};
        s.offerAppUpdateIfAvailable = [] {};
        s.offerModelUpdateIfAvailable = [] {};
        s.prepareFeedbackStorage = [] {};
        s.presentSplash = [] {};
        app_ = std::make_unique<DoviSelvaneApp>(QStringList{"kelvora"}, std::nullopt, std::move(s));
        app_->launch();
        if (!ui_bench::waitFor([this] { return app_->mainWindow() && app_->workspace(); }, 10'000)) {
            state.SkipWithError("the main window was not composed");
            return;
        }
        window().resize(1600, 1000);
        if (!ui_bench::activateWindow(window())) {
            state.SkipWithError("the window cannot be activated: no key would reach it");
            return;
        }
        ImportScanner& scanner = *app_->scanner();
        workspace().analysis().orchestrator().scanCurrentSource();
        if (!ui_bench::waitFor([&] { return !scanner.isScanning() && scanner.items().size() == count; }, 600'000)) {
            state.SkipWithError(fmt::format("the scan listed {} of {} photos", scanner.items().size(), count).c_str());
            return;
        }
        ui_bench::runFor(std::chrono::milliseconds(300));
        // Every other burst analysed in an earlier session: what remains is
        // the other half, requested once the paused run resumes.
        seedEveryOtherBurst();
        workspace().analysis().orchestrator().notePhotoReviewInteractionForAI();
        if (!waitForRunningAnalysis()) {
            workspace().analysis().orchestrator().startAutomaticAIAnalysisIfNeeded("benchmark");
            if (!waitForRunningAnalysis()) {
                state.SkipWithError("no analysis run started");
                return;
            }
        }
        ready_ = true;
    }
    ~WindowShoot() {
        if (app_) app_->prepareForExit();
        app_.reset();
        utilityPool().waitIdle();
        backgroundPool().waitIdle();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    bool ready() const { return ready_; }
    DoviSelvaneApp& app() const { return *app_; }
    KelvoraMainWindow& window() const { return *app_->mainWindow(); }
    WorkspaceController& workspace() const { return *app_->workspace(); }
    ImportScanner& scanner() const { return *app_->scanner(); }

    bool analysisRuns() const { return scanner().aiProgress().isActive; }
    // Waits (up to 10 s) until an analysis run is active, as the idle resume starts one.
    bool waitForRunningAnalysis() const {
        return ui_bench::waitFor([this] { return analysisRuns(); }, 10'000);
    }

    // Opens the first burst in Photo Review and lets the opening settle.
    bool openFirstBurst() {
        const auto& summaries = workspace().model().primaryReviewBurstSummaries();
        if (summaries.empty()) return false;
        workspace().bursts().opening().openBurst(summaries.front().id, false, false);
        ui_bench::runFor(std::chrono::milliseconds(500));
        return workspace().model().openedBurst().has_value();
    }

    // A key as the platform delivers it to the window.
    void press(Qt::Key key, const QString& text, bool autoRepeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text, autoRepeat);
        QCoreApplication::sendEvent(window().windowHandle(), &event);
    }

private:
    // The active pack's real analysis when there is one; otherwise a
    // stand-in pack whose analyser spends 300 ms of CPU per photo and
    // returns a complete analysis in the workspace's model version.
    void useStandInPackWhereNoneIsActive(ImportScanner& scanner) {
        const auto held = HeldModelPack::locator().heldActiveModelPack();
        if (held && held->pack) return;
        const std::string version = held ? held->modelVersion : std::string();
        scanner.activeModelPackProvider = [] {
            ActiveModelPack pack;
            pack.releaseID = "stand-in";
            pack.generationID = "stand-in-1";
            pack.birdness.url = "/stand-in/birdness.kmodel";
            pack.subject.url = "/stand-in/subject.kmodel";
            return std::optional<ActiveModelPack>(pack);
        };
        scanner.aiModelPreloader = [](std::span<const std::optional<fs::path>>) {};
        scanner.aiAnalyzer = [version](const ImportMediaItem& item, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                                       ImportPhotoDecodedVisualHandoff::TokenRef) {
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t spin = 0;
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) benchmark::DoNotOptimize(++spin);
            ImportAIAnalysis analysis = ImportAIAnalysis::processing(item);
            analysis.status = ImportAIAnalysisStatus::complete;
            analysis.modelVersion = version;
            analysis.scores.technicalScore = 60 + static_cast<double>(std::hash<std::string>{}(item.id.string()) % 40);
            return analysis;
        };
    }

    void seedEveryOtherBurst() {
        ImportScanner& scanner = *app_->scanner();
        ImportAIAnalysesByID analyses = scanner.aiAnalyses();
        for (const auto& item : scanner.items()) {
            const auto name = item.url.stem().string();  // IMG_<n>
            const auto n = std::stoul(name.substr(4));
            if ((n / burstLength) % 2 != 0) continue;
            auto analysis = std::make_shared<ImportAIAnalysis>(ImportAIAnalysis::processing(item));
            analysis->status = ImportAIAnalysisStatus::complete;
            analysis->modelVersion = workspace().model().currentModelVersion();
            analysis->scores.technicalScore = 60 + static_cast<double>(n % 37);
            analyses[item.id] = std::move(analysis);
        }
        scanner.setAIAnalyses(std::move(analyses));
    }

    fs::path root_;
    UserDefaults defaults_;
    std::unique_ptr<DoviSelvaneApp> app_;
    bool ready_ = false;
};

// Runs the event loop until `done` or `limitMs` passed, sleeping between
// events (a timer wakes it), so the main thread's CPU time is the window's
// own work, not this wait's. False on the limit.
bool idleUntil(const std::function<bool()>& done, double limitMs) {
    QTimer wake;
    wake.start(5);
    const auto start = systemClock().uptimeNanoseconds();
    while (!done()) {
        if (ui_bench::since(start) > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Milliseconds from `start` until two main-loop turns after now have run.
double untilTwoTurns(std::uint64_t start) {
    bool turned = false;
    double ms = 0;
    postToMainThread([&] {
        postToMainThread([&] {
            ms = ui_bench::since(start);
            turned = true;
        });
    });
    while (!turned) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return ms;
}

void BM_WindowRatingKeyTurn(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const double load = loadAverage();
    WindowShoot shoot(count, state);
    if (!shoot.ready()) return;
    if (!shoot.openFirstBurst()) {
        state.SkipWithError("no burst could be opened");
        return;
    }
    std::vector<double> turns;
    double worstGap = 0;
    int duringRuns = 0, paused = 0;
    for (auto _ : state) {
        for (int group = 0; group < 4; ++group) {
            // Each group starts once the run paused by the last one resumed.
            duringRuns += shoot.waitForRunningAnalysis() ? 1 : 0;
            MainThreadStallMeter meter;
            meter.start();
            for (int key = 0; key < 4; ++key) {
                const auto start = systemClock().uptimeNanoseconds();
                shoot.press(Qt::Key_3, QStringLiteral("3"));
                turns.push_back(untilTwoTurns(start));
                if (!shoot.analysisRuns()) ++paused;
                ui_bench::runFor(std::chrono::milliseconds(150));
            }
            meter.stop();
            worstGap = std::max(worstGap, meter.worstGapMilliseconds());
        }
    }
    state.counters["photos"] = static_cast<double>(shoot.scanner().items().size());
    state.counters["turn_ms"] = ui_bench::percentile(turns, 0.5);
    state.counters["turn_max_ms"] = *std::ranges::max_element(turns);
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["groups_during_runs"] = duringRuns;
    state.counters["keys_pausing"] = paused;
    state.counters["load"] = load;
}
BENCHMARK(BM_WindowRatingKeyTurn)->Arg(200)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowHeldArrow(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const double load = loadAverage();
    WindowShoot shoot(count, state);
    if (!shoot.ready()) return;
    if (!shoot.openFirstBurst()) {
        state.SkipWithError("no burst could be opened");
        return;
    }
    constexpr int presses = 300;
    double worstGap = 0, settleMs = 0, resumeGap = 0, mainCpuPerKey = 0;
    std::int64_t moved = 0;
    bool running = false, resumed = false;
    for (auto _ : state) {
        const auto& summaries = shoot.workspace().model().primaryReviewBurstSummaries();
        const auto firstBurst = shoot.workspace().model().openedBurst()->id;
        const auto rowOf = [&summaries](const std::string& id) {
            const auto found = std::ranges::find(summaries, id, &ImportBurstSummary::id);
            return static_cast<std::int64_t>(found - summaries.begin());
        };
        const auto firstRow = rowOf(firstBurst);
        running = shoot.waitForRunningAnalysis();
        QWindow* target = shoot.window().windowHandle();
        // Gaps of 34 ms or more (over the 16 ms beat: 50 ms), with the keys
        // sent by then, printed with KELVORA_BENCH_GAPS set.
        std::atomic<int> keysSent{0};
        std::vector<std::pair<double, int>> longGaps;
        MainThreadStallMeter meter(systemScheduler(), [&](std::uint64_t gapNs, std::uint64_t, std::uint64_t) {
            if (gapNs >= 34'000'000) longGaps.emplace_back(static_cast<double>(gapNs) / 1e6, keysSent.load());
        });
        meter.start();
        const double cpuStart = threadCpuMilliseconds();
        // The platform queues the keys at 25 a second whatever the main thread does.
        std::atomic<bool> sent{false};
        std::atomic<std::uint64_t> lastSent{0};
        std::thread keys([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int press = 0; press < presses; ++press) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * press);
                QCoreApplication::postEvent(
                    target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), press > 0));
                keysSent = press + 1;
            }
            lastSent = systemClock().uptimeNanoseconds();
            sent = true;
        });
        const auto expected = std::min<std::int64_t>(firstRow + presses, static_cast<std::int64_t>(summaries.size()) - 1);
        const auto current = [&] {
            const auto opened = shoot.workspace().model().openedBurst();
            return opened ? rowOf(opened->id) : -1;
        };
        idleUntil([&] { return sent && current() == expected; }, 60'000);
        keys.join();
        settleMs = std::max(0.0, ui_bench::since(lastSent));
        mainCpuPerKey = (threadCpuMilliseconds() - cpuStart) / presses;
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
        if (std::getenv("KELVORA_BENCH_GAPS"))
            for (const auto& [gap, sentBy] : longGaps) std::fprintf(stderr, "gap %.1f ms after key %d\n", gap, sentBy);
        moved = current() - firstRow;
        // The paused run resumes once the keys stopped: that turn's gap too.
        MainThreadStallMeter resume;
        resume.start();
        resumed = shoot.waitForRunningAnalysis();
        ui_bench::runFor(std::chrono::milliseconds(500));
        resume.stop();
        resumeGap = resume.worstGapMilliseconds();
    }
    state.counters["photos"] = static_cast<double>(shoot.scanner().items().size());
    state.counters["moved"] = static_cast<double>(moved);
    state.counters["settle_ms"] = settleMs;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["during_run"] = running ? 1 : 0;
    state.counters["resumed"] = resumed ? 1 : 0;
    state.counters["resume_gap_ms"] = resumeGap;
    state.counters["main_cpu_ms_per_key"] = mainCpuPerKey;
    state.counters["load"] = load;
}
BENCHMARK(BM_WindowHeldArrow)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Notes each paint of a widget.
class PaintWatch final : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Leaves the opened burst for Best Shots and returns its grid once shown
// (none, with the row skipped, when it is not).
QAbstractScrollArea* showBestShots(WindowShoot& shoot, benchmark::State& state) {
    shoot.workspace().bursts().opening().closeBurst(ImportReviewSurfaceMode::bestShots);
    ui_bench::runFor(std::chrono::milliseconds(800));
    auto* grid = shoot.window().findChild<QAbstractScrollArea*>(QStringLiteral("dovi.import.best-shots"));
    if (!grid || !grid->isVisible()) {
        state.SkipWithError("Best Shots is not shown");
        return nullptr;
    }
    return grid;
}

void BM_WindowBestShotsWheel(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const double load = loadAverage();
    WindowShoot shoot(count, state);
    if (!shoot.ready()) return;
    auto* grid = showBestShots(shoot, state);
    if (!grid) return;
    QWidget* port = grid->viewport();
    PaintWatch watch;
    port->installEventFilter(&watch);
    std::vector<double> steps;
    double worstGap = 0;
    int unchanged = 0;
    for (auto _ : state) {
        MainThreadStallMeter meter;
        meter.start();
        for (int step = 0; step < 200 && unchanged < 5; ++step) {
            const QPointF at(port->width() / 2.0, port->height() / 2.0);
            QWheelEvent wheel(at, port->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            watch.painted = false;
            const auto start = systemClock().uptimeNanoseconds();
            QCoreApplication::sendEvent(port, &wheel);
            if (ui_bench::waitFor([&] { return watch.painted; }, 3'000)) {
                steps.push_back(ui_bench::since(start));
                unchanged = 0;
            } else {
                ++unchanged;  // the end of the grid: nothing to change
            }
            ui_bench::runFor(std::chrono::milliseconds(20));
        }
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
    }
    port->removeEventFilter(&watch);
    state.counters["photos"] = static_cast<double>(shoot.scanner().items().size());
    state.counters["steps"] = static_cast<double>(steps.size());
    state.counters["step_ms"] = ui_bench::percentile(steps, 0.5);
    state.counters["step_max_ms"] = steps.empty() ? 0 : *std::ranges::max_element(steps);
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["during_run"] = shoot.analysisRuns() ? 1 : 0;
    state.counters["load"] = load;
}
BENCHMARK(BM_WindowBestShotsWheel)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's resident memory (VmRSS) in megabytes; -1 when unreadable.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmRSS:")) continue;
        return std::strtod(line.c_str() + 6, nullptr) / 1024.0;  // the field is in kB
    }
    return -1;
}

// Scrolls Best Shots for KELVORA_SCROLL_MEMORY_MINUTES minutes (skipped
// without it: a run takes that long) while analysis runs: wheel steps 20 ms
// apart, down to the end of the grid and back up, and so on. Reports the
// resident memory after setup (rss_start_mb) and after each minute
// (rss_min<N>_mb), the allocator's bytes in use and held free
// (heap_used_min<N>_mb, heap_free_min<N>_mb), the image-cache setting
// (image_cache_mb), the rise
// between the last two minutes in percent (last_minute_rise_pct) and the
// main thread's longest gap.
void BM_WindowBestShotsScrollMemory(benchmark::State& state) {
    const char* minutesText = std::getenv("KELVORA_SCROLL_MEMORY_MINUTES");
    const int minutes = minutesText ? std::atoi(minutesText) : 0;
    if (minutes < 1) {
        state.SkipWithError("set KELVORA_SCROLL_MEMORY_MINUTES to scroll for that many minutes");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    const double load = loadAverage();
    WindowShoot shoot(count, state);
    if (!shoot.ready()) return;
    auto* grid = showBestShots(shoot, state);
    if (!grid) return;
    QWidget* port = grid->viewport();
    std::vector<double> perMinute;
    // The shared image cache's own cost per minute: RSS that follows it is
    // the cache filling toward its setting, not a leak.
    std::vector<double> cachePerMinute;
    // Photos with an analysis per minute: the analysis running beside the
    // scroll adds a record per photo, which grows memory until it ends.
    std::vector<double> analysedPerMinute;
    // The allocator's view each minute: bytes handed out (live data) and
    // bytes it holds free (fragmentation or pooled), in megabytes.
    std::vector<double> heapUsedPerMinute, heapFreePerMinute;
    const double startMb = residentMegabytes();
    double worstGap = 0;
    std::optional<ui_bench::MainThreadWatchdog> watchdog;
    if (const char* watch = std::getenv("KELVORA_MAIN_WATCHDOG_MS")) watchdog.emplace(std::atof(watch));
    for (auto _ : state) {
        MainThreadStallMeter meter;
        meter.start();
        int direction = -120;  // down first
        const auto began = std::chrono::steady_clock::now();
        for (int minute = 1; minute <= minutes; ++minute) {
            while (std::chrono::steady_clock::now() - began < std::chrono::minutes(minute)) {
                auto* bar = grid->verticalScrollBar();
                if (direction < 0 && bar->value() >= bar->maximum()) direction = 120;
                else if (direction > 0 && bar->value() <= bar->minimum()) direction = -120;
                const QPointF at(port->width() / 2.0, port->height() / 2.0);
                QWheelEvent wheel(at, port->mapToGlobal(at), QPoint(), QPoint(0, direction), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(port, &wheel);
                ui_bench::runFor(std::chrono::milliseconds(20));
            }
            perMinute.push_back(residentMegabytes());
            cachePerMinute.push_back(static_cast<double>(ImageMemoryCache::shared().snapshot().currentCostBytes) /
                                     (1024.0 * 1024.0));
            analysedPerMinute.push_back(static_cast<double>(shoot.scanner().aiAnalyses().size()));
            const struct mallinfo2 heap = ::mallinfo2();
            heapUsedPerMinute.push_back(static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0));
            heapFreePerMinute.push_back(static_cast<double>(heap.fordblks) / (1024.0 * 1024.0));
        }
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
    }
    watchdog.reset();
    state.counters["photos"] = static_cast<double>(shoot.scanner().items().size());
    state.counters["rss_start_mb"] = startMb;
    for (std::size_t m = 0; m < perMinute.size(); ++m) {
        state.counters[fmt::format("rss_min{}_mb", m + 1)] = perMinute[m];
        state.counters[fmt::format("cache_min{}_mb", m + 1)] = cachePerMinute[m];
        state.counters[fmt::format("analysed_min{}", m + 1)] = analysedPerMinute[m];
        state.counters[fmt::format("heap_used_min{}_mb", m + 1)] = heapUsedPerMinute[m];
        state.counters[fmt::format("heap_free_min{}_mb", m + 1)] = heapFreePerMinute[m];
    }
    if (perMinute.size() >= 2) {
        const double before = perMinute[perMinute.size() - 2], after = perMinute.back();
        state.counters["last_minute_rise_pct"] = before > 0 ? (after - before) * 100.0 / before : 0;
    }
    state.counters["image_cache_mb"] = shoot.app().store().settings().imageCacheLimitGB * 1024.0;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["during_run"] = shoot.analysisRuns() ? 1 : 0;
    state.counters["load"] = load;
}
BENCHMARK(BM_WindowBestShotsScrollMemory)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvora
